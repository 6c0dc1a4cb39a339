#include "results/solution_validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "materials/linalg.hpp"
#include "model/model.hpp"
#include "base/number_format.hpp"

namespace quellarion {

namespace {

[[noreturn]] void throw_nonfinite(const std::string& locator) {
    throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT, locator);
}

template <std::size_t N>
void require_finite_array(const std::array<double, N>& v, const std::string& locator) {
    for (std::size_t k = 0; k < N; ++k) {
        if (!std::isfinite(v[k])) {
            throw_nonfinite(locator + " component=" + std::to_string(k + 1));
        }
    }
}

struct Box {
    std::array<double, 3> lo{}, hi{};
    bool any = false;
    void extend(const std::array<double, 3>& p) {
        for (int i = 0; i < 3; ++i) {
            lo[i] = any ? std::min(lo[i], p[i]) : p[i];
            hi[i] = any ? std::max(hi[i], p[i]) : p[i];
        }
        any = true;
    }
    double diagonal() const {
        if (!any) return 0.0;
        const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

std::set<std::int32_t> measured_nodes(const Model& model) {
    std::set<std::int32_t> pretension;
    for (const PretensionDef& p : model.pretensions) {
        if (p.node != 0) pretension.insert(p.node);
    }
    std::set<std::int32_t> measured;
    for (const auto& [eid, e] : model.elements) {
        for (std::int32_t n : e.nodes) {
            if (!pretension.count(n)) measured.insert(n);
        }
    }
    if (measured.empty()) {
        for (const auto& [nid, x] : model.nodes) measured.insert(nid);
    }
    return measured;
}

std::string eid_node(std::int32_t eid, std::int32_t nid) {
    return std::to_string(eid) + " node=" + std::to_string(nid);
}

template <class Map>
void check_nodal_vectors(const Map& m, const char* label, const std::string& frame) {
    for (const auto& [nid, v] : m) require_finite_array(v, label + std::to_string(nid) + frame);
}

template <class Map>
void check_element_vectors(const Map& m, const char* label, const std::string& frame) {
    for (const auto& [key, v] : m) {
        require_finite_array(v, label + eid_node(key.first, key.second) + frame);
    }
}

}  // namespace

SolutionValidationReport validate_solution_results(const Model& model,
                                                   const std::vector<FieldResult>& frames,
                                                   bool /*nlgeom*/, double limit) {
    if (!std::isfinite(limit) || !(limit > 0.0)) {
        throw std::invalid_argument("small_deformation_limit 必须为有限正数");
    }
    SolutionValidationReport report;
    report.limit = limit;

    const std::set<std::int32_t> measured = measured_nodes(model);

    Box geometry;
    for (const auto& [nid, x] : model.nodes) {
        require_finite_array(x, "field=COORD node=" + std::to_string(nid));
        if (measured.count(nid)) geometry.extend(x);
    }
    report.characteristic_length = geometry.diagonal();

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FieldResult& fr = frames[i];
        const std::string frame = " frame=" + std::to_string(i + 1);
        if (!std::isfinite(fr.time)) throw_nonfinite("field=TIME" + frame);

        Box span;
        for (const auto& [nid, u] : fr.nodal_u) {
            require_finite_array(u, "field=U node=" + std::to_string(nid) + frame);
            report.max_u = std::max(report.max_u, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
            if (measured.count(nid)) span.extend(u);
        }
        if (span.any) report.displacement_span = std::max(report.displacement_span, span.diagonal());

        check_nodal_vectors(fr.nodal_e, "field=E node=", frame);
        check_nodal_vectors(fr.nodal_s, "field=S node=", frame);
        check_element_vectors(fr.elnodal_e, "field=E_ELNODE eid=", frame);
        check_element_vectors(fr.elnodal_s, "field=S_ELNODE eid=", frame);
        for (const auto& [nid, v] : fr.nodal_peeq) {
            if (!std::isfinite(v)) throw_nonfinite("field=PEEQ node=" + std::to_string(nid) + frame);
        }
        check_nodal_vectors(fr.nodal_plastic_strain, "field=PE node=", frame);
        for (const auto& [key, v] : fr.elnodal_peeq) {
            if (!std::isfinite(v)) {
                throw_nonfinite("field=PEEQ_ELNODE eid=" + eid_node(key.first, key.second) + frame);
            }
        }
        check_element_vectors(fr.elnodal_pe, "field=PE_ELNODE eid=", frame);
    }

    if (report.characteristic_length > 0.0) {
        report.deformation_ratio = report.displacement_span / report.characteristic_length;
    } else if (report.displacement_span > 0.0) {
        throw SolutionValidationError(SolutionErrorCode::SMALL_STRAIN_OUT_OF_RANGE,
                                      "模型特征长度为零但位移场并非常量平移");
    }
    return report;
}

double validate_dense_linear_residual(const Matrix& K, const std::vector<double>& f,
                                      const std::vector<double>& x,
                                      const std::vector<int>& excluded, double limit) {
    const int n = K.rows;
    if (K.cols != n || n < 0 || K.data.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n) ||
        f.size() != static_cast<std::size_t>(n) || x.size() != static_cast<std::size_t>(n)) {
        throw std::invalid_argument("稠密残差检查维度不一致");
    }
    std::vector<char> skip(static_cast<std::size_t>(n), 0);
    for (int idx : excluded) {
        if (idx >= 0 && idx < n) skip[static_cast<std::size_t>(idx)] = 1;
    }
    double xmax = 0.0, kmax = 0.0, fmax = 0.0, rmax = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::size_t ui = static_cast<std::size_t>(i);
        if (!std::isfinite(f[ui])) throw_nonfinite("field=LINEAR_RHS dof=" + std::to_string(i));
        if (!std::isfinite(x[ui])) throw_nonfinite("field=LINEAR_SOLUTION dof=" + std::to_string(i));
        double r = 0.0, a = 0.0;
        const double* row = K.data.data() + ui * static_cast<std::size_t>(n);
        for (int j = 0; j < n; ++j) {
            const double k = row[j];
            if (!std::isfinite(k)) {
                throw_nonfinite("field=LINEAR_MATRIX row=" + std::to_string(i) +
                                " col=" + std::to_string(j));
            }
            r += k * x[static_cast<std::size_t>(j)];
            a += std::abs(k);
        }
        xmax = std::max(xmax, std::abs(x[ui]));
        kmax = std::max(kmax, a);
        if (!skip[ui]) {
            fmax = std::max(fmax, std::abs(f[ui]));
            double d = std::abs(r - f[ui]);
            if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
            rmax = std::max(rmax, d);
        }
    }
    if (n == 0) return 0.0;
    const double denominator = std::max({1.0, fmax, kmax * xmax});
    const double rel = rmax / denominator;
    if (std::isfinite(rel) && rel <= limit) return rel;
    throw SolutionValidationError(
        SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
        "稠密线性方程残差超限 relative_residual=" + format_scientific(rel, 12) +
            " limit=" + format_scientific(limit, 12) + " residual_inf=" + format_scientific(rmax, 12) +
            " denominator=" + format_scientific(denominator, 12));
}

}  // namespace quellarion
