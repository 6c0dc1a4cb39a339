#include "results/solution_validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <exception>
#include <set>
#include <type_traits>

#include "materials/linalg.hpp"
#include "model/dense_id_table.hpp"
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

// Measured node ids, ascending.
std::vector<std::int32_t> measured_nodes(const Model& model) {
    std::set<std::int32_t> pretension;
    for (const PretensionDef& p : model.pretensions) {
        if (p.node != 0) pretension.insert(p.node);
    }
    std::vector<std::int32_t> measured;
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    std::size_t listed = 0;
    for (const auto& [eid, e] : model.elements) {
        for (std::int32_t n : e.nodes) {
            lo = std::min<std::int64_t>(lo, n);
            hi = std::max<std::int64_t>(hi, n);
        }
        listed += e.nodes.size();
    }
    // Compact ids are marked in a table and read off in order, without sorting
    // the many repeats of every node.
    const auto keep = [&](std::int32_t n) { return pretension.empty() || !pretension.count(n); };
    if (listed > 0 && ids_compact(lo, hi, listed)) {
        std::vector<unsigned char> seen(static_cast<std::size_t>(hi - lo + 1), 0);
        for (const auto& [eid, e] : model.elements) {
            for (std::int32_t n : e.nodes) seen[static_cast<std::size_t>(n - lo)] = 1;
        }
        for (std::size_t k = 0; k < seen.size(); ++k) {
            const auto n = static_cast<std::int32_t>(lo + static_cast<std::int64_t>(k));
            if (seen[k] && keep(n)) measured.push_back(n);
        }
    } else {
        for (const auto& [eid, e] : model.elements) {
            for (std::int32_t n : e.nodes) {
                if (keep(n)) measured.push_back(n);
            }
        }
        std::sort(measured.begin(), measured.end());
        measured.erase(std::unique(measured.begin(), measured.end()), measured.end());
    }
    if (measured.empty()) {
        for (const auto& [nid, x] : model.nodes) measured.push_back(nid);
    }
    return measured;
}

std::string eid_node(std::int32_t eid, std::int32_t nid) {
    return std::to_string(eid) + " node=" + std::to_string(nid);
}

bool finite_values(const double& v) { return std::isfinite(v); }

template <std::size_t N>
bool finite_values(const std::array<double, N>& v) {
    bool ok = true;
    for (std::size_t k = 0; k < N; ++k) ok = ok && std::isfinite(v[k]);
    return ok;
}

// Locators are built only for the entry that fails, never for the many that pass.
template <class Map, class Locate>
void check_entries(const Map& m, const Locate& locate) {
    for (const auto& [key, v] : m) {
        if (finite_values(v)) continue;
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) {
            throw_nonfinite(locate(key));
        } else {
            require_finite_array(v, locate(key));
        }
    }
}

auto node_locator(const char* label, const std::string& frame) {
    return [label, &frame](std::int32_t nid) { return label + std::to_string(nid) + frame; };
}

auto element_locator(const char* label, const std::string& frame) {
    return [label, &frame](const ElementNodeKey& key) {
        return label + eid_node(key.first, key.second) + frame;
    };
}

// The checks of one frame after another; the first failing frame's error is
// kept and raised by finish, after the coordinate checks.
struct FrameValidation {
    explicit FrameValidation(const Model& model) : measured(measured_nodes(model)) {}
    void add(const FieldResult& frame);
    SolutionValidationReport finish(const Model& model, double limit) const;

    std::vector<std::int32_t> measured;  // measured node ids, ascending
    std::size_t frames = 0;
    double max_u = 0.0;
    double displacement_span = 0.0;
    std::exception_ptr failure;
};

void FrameValidation::add(const FieldResult& fr) {
    ++frames;
    if (failure) return;
    try {
        const std::string frame = " frame=" + std::to_string(frames);
        if (!std::isfinite(fr.time)) throw_nonfinite("field=TIME" + frame);

        Box span;
        auto next = measured.begin();
        for (const auto& [nid, u] : fr.nodal_u) {
            if (!finite_values(u)) require_finite_array(u, "field=U node=" + std::to_string(nid) + frame);
            max_u = std::max(max_u, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
            // Both lists ascend, so one walk finds the measured nodes.
            while (next != measured.end() && *next < nid) ++next;
            if (next != measured.end() && *next == nid) span.extend(u);
        }
        if (span.any) displacement_span = std::max(displacement_span, span.diagonal());

        // The members are scanned side by side; a member with a bad value is
        // then walked again in order to name its first one.
        const auto scan = [](const auto& m) {
            for (const auto& entry : m) {
                if (!finite_values(entry.second)) return false;
            }
            return true;
        };
        unsigned char finite[8];
#pragma omp parallel for schedule(dynamic, 1)
        for (int k = 0; k < 8; ++k) {
            bool ok = true;
            switch (k) {
                case 0: ok = scan(fr.nodal_e); break;
                case 1: ok = scan(fr.nodal_s); break;
                case 2: ok = scan(fr.elnodal_e); break;
                case 3: ok = scan(fr.elnodal_s); break;
                case 4: ok = scan(fr.nodal_peeq); break;
                case 5: ok = scan(fr.nodal_plastic_strain); break;
                case 6: ok = scan(fr.elnodal_peeq); break;
                default: ok = scan(fr.elnodal_pe); break;
            }
            finite[k] = ok ? 1 : 0;
        }
        if (!finite[0]) check_entries(fr.nodal_e, node_locator("field=E node=", frame));
        if (!finite[1]) check_entries(fr.nodal_s, node_locator("field=S node=", frame));
        if (!finite[2]) check_entries(fr.elnodal_e, element_locator("field=E_ELNODE eid=", frame));
        if (!finite[3]) check_entries(fr.elnodal_s, element_locator("field=S_ELNODE eid=", frame));
        if (!finite[4]) check_entries(fr.nodal_peeq, node_locator("field=PEEQ node=", frame));
        if (!finite[5]) check_entries(fr.nodal_plastic_strain, node_locator("field=PE node=", frame));
        if (!finite[6]) check_entries(fr.elnodal_peeq, element_locator("field=PEEQ_ELNODE eid=", frame));
        if (!finite[7]) check_entries(fr.elnodal_pe, element_locator("field=PE_ELNODE eid=", frame));
    } catch (const SolutionValidationError&) {
        failure = std::current_exception();
    }
}

SolutionValidationReport FrameValidation::finish(const Model& model, double limit) const {
    if (!std::isfinite(limit) || !(limit > 0.0)) {
        throw std::invalid_argument("small_deformation_limit 必须为有限正数");
    }
    SolutionValidationReport report;
    report.limit = limit;

    Box geometry;
    auto next = measured.begin();
    for (const auto& [nid, x] : model.nodes) {
        if (!finite_values(x)) require_finite_array(x, "field=COORD node=" + std::to_string(nid));
        while (next != measured.end() && *next < nid) ++next;
        if (next != measured.end() && *next == nid) geometry.extend(x);
    }
    report.characteristic_length = geometry.diagonal();

    if (failure) std::rethrow_exception(failure);
    report.max_u = max_u;
    report.displacement_span = displacement_span;

    if (report.characteristic_length > 0.0) {
        report.deformation_ratio = report.displacement_span / report.characteristic_length;
    } else if (report.displacement_span > 0.0) {
        throw SolutionValidationError(SolutionErrorCode::SMALL_STRAIN_OUT_OF_RANGE,
                                      "模型特征长度为零但位移场并非常量平移");
    }
    return report;
}

}  // namespace

SolutionValidationReport validate_solution_results(const Model& model,
                                                   const std::vector<FieldResult>& frames,
                                                   bool /*nlgeom*/, double limit) {
    FrameValidation checks(model);
    for (const FieldResult& fr : frames) checks.add(fr);
    return checks.finish(model, limit);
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
