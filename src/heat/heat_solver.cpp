/*
 * Assembles and solves the steady conduction system of a model and returns one temperature per
 * node. Element matrices and film terms are gathered as coordinate entries over consecutive
 * equation indices, tied slave rows and columns are folded onto their masters, and only then are
 * fixed temperatures imposed, by a dense or a sparse solve. Both branches end in the same recovery
 * of slave temperatures and the same final checks. The pre-check entry repeats the refusals of the
 * assembly without solving, so the two have to change together.
 */
#include "heat/heat_solver.hpp"

#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "assembly/dense_solve.hpp"
#include "base/input_diagnostics.hpp"
#include "heat/conduction.hpp"
#include "heat/films_ties.hpp"
#include "materials/linalg.hpp"
#include "model/model.hpp"
#include "base/solution_error.hpp"
#include "results/solution_validation.hpp"

namespace quellarion {

namespace heat {

// A section whose set is unknown is passed over, but one that covers the element and names an
// undefined material throws, even if a later section would also cover it. The returned reference
// points into the model, which must outlive it.
const Material& material_of_element(const Model& model, std::int32_t element_id) {
    for (const auto& [set, material] : model.section_materials) {
        const auto sit = model.elsets.find(set);
        if (sit == model.elsets.end()) continue;
        if (std::find(sit->second.begin(), sit->second.end(), element_id) == sit->second.end())
            continue;
        const auto mit = model.materials.find(material);
        if (mit == model.materials.end()) throw std::runtime_error("截面材料未定义: " + material);
        return mit->second;
    }
    if (model.materials.size() == 1) return model.materials.begin()->second;
    throw std::runtime_error("单元未找到材料: " + std::to_string(element_id));
}

}  // namespace heat

namespace {

struct Entry {
    std::int32_t row;
    std::int32_t col;
    double value;
};

[[noreturn]] void refuse_film(const Model& model, const FilmCondition& film, const Element& e,
                              const std::string& what) {
    throw InputError(InputDiagnostic{InputErrorCode::INVALID_INPUT, "*FILM", "", model.deck_path, 0,
                                     what + ": element=" + std::to_string(film.element) +
                                         " type=" + e.type + " face=" + std::to_string(film.face)});
}

// Does not return, so code after a catch that calls it can rely on the element matrix having been
// made. An element without a recorded source is reported against the deck path.
[[noreturn]] void refuse_inverted(const Model& model, std::int32_t eid, const Element& e,
                                  const std::string& what) {
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_ELEMENT_GEOMETRY;
    d.keyword = "*ELEMENT";
    d.source = e.source.empty() ? model.deck_path : e.source;
    d.line = e.line;
    d.detail = "eid=" + std::to_string(eid) + " etype=" + e.type + " " + what;
    throw InputError(d);
}

std::vector<std::array<double, 3>> element_coords(const Model& model, const Element& e) {
    std::vector<std::array<double, 3>> x;
    x.reserve(e.nodes.size());
    for (std::int32_t nid : e.nodes) x.push_back(model.nodes.at(nid));
    return x;
}

using RowMap = std::vector<std::pair<std::int32_t, double>>;

// The limit of the static path's linear solves.
constexpr double kHeatResidualLimit = 1e-8;

std::string sci12(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12e", v);
    return buf;
}

// The sparse static solve's checks on the reduced system A x = b, before the
// factorisation: finite entries and right-hand side. Returns the largest
// absolute row sum of A.
template <class SpMat>
double check_sparse_heat_system(const SpMat& A, const Eigen::VectorXd& b) {
    std::vector<double> row_abs(static_cast<std::size_t>(A.rows()), 0.0);
    for (Eigen::Index c = 0; c < A.outerSize(); ++c)
        for (typename SpMat::InnerIterator it(A, c); it; ++it) {
            if (!std::isfinite(it.value()))
                throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                              "传热稀疏矩阵含非有限项 row=" + std::to_string(it.row()) +
                                                  " col=" + std::to_string(it.col()));
            row_abs[static_cast<std::size_t>(it.row())] += std::abs(it.value());
        }
    for (Eigen::Index i = 0; i < b.size(); ++i)
        if (!std::isfinite(b[i]))
            throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                          "传热右端项含非有限值 dof=" + std::to_string(i));
    double k_inf = 0.0;
    for (double v : row_abs) k_inf = std::max(k_inf, v);
    return k_inf;
}

// After the solve: a finite solution and |A x - b| / max(|A| |x|, |b|, 1)
// within the static path's limit.
template <class SpMat>
void check_sparse_heat_solution(const SpMat& A, const Eigen::VectorXd& b, const Eigen::VectorXd& x,
                                double k_inf) {
    const Eigen::Index n = A.rows();
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]))
            throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                          "传热温度解含非有限值 dof=" + std::to_string(i));
    }
    const Eigen::VectorXd r = A * x - b;
    const double R = n > 0 ? r.template lpNorm<Eigen::Infinity>() : 0.0;
    const double X = n > 0 ? x.template lpNorm<Eigen::Infinity>() : 0.0;
    const double B = n > 0 ? b.template lpNorm<Eigen::Infinity>() : 0.0;
    // The floor of 1 keeps a zero system from dividing by zero. With k_inf 50, a largest
    // temperature of 400 and a smaller right-hand side, the denominator is 20000, so a residual of
    // 1e-6 gives 5e-11 and passes.
    const double denominator = std::max({k_inf * X, B, 1.0});
    const double rel = R / denominator;
    if (!std::isfinite(rel) || rel > kHeatResidualLimit)
        throw SolutionValidationError(SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
                                      "传热线性方程残差超限 relative_residual=" + sci12(rel) +
                                          " limit=1e-8 residual_inf=" + sci12(R) +
                                          " denominator=" + sci12(denominator));
}

// Conduction without heat sources takes its extremes on the boundary: the
// field lies within the held and sink temperatures. Discrete fields may pass
// them a little (quadratic elements, distorted shapes), so only a field far
// outside them is refused; such a field comes from a system that cannot be
// trusted (an absurd geometry, say), however small its residual.
void check_heat_maximum_principle(const Model& model, const std::map<std::int32_t, double>& temperatures) {
    // Starts as an empty interval, so the first value sets both ends; if nothing is collected, lo
    // <= hi stays false and the check is skipped.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const auto& [nid, t] : model.node_values_a) {
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    for (const FilmCondition& film : model.films) {
        lo = std::min(lo, film.film[0]);
        hi = std::max(hi, film.film[0]);
    }
    if (!(lo <= hi)) return;
    // Half the span is allowed on each side: limits of 20 and 100 give a slack of 40 and accept
    // -20 to 140. When all limits are equal the span is zero and the relative term takes over,
    // 3e-4 at 300, to leave room for rounding.
    const double slack = std::max(0.5 * (hi - lo), 1e-6 * std::max({std::abs(lo), std::abs(hi), 1.0}));
    for (const auto& [nid, t] : temperatures) {
        if (t >= lo - slack && t <= hi + slack) continue;
        throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                      "传热温度解超出边界温度范围（模型没有热源，温度应在固定温度与换热环境温度之间）"
                                      " node=" + std::to_string(nid) + " T=" + sci12(t) + " 边界温度范围=[" +
                                          sci12(lo) + ", " + sci12(hi) + "]");
    }
}

}  // namespace

void check_heat_temperatures_finite(const std::map<std::int32_t, double>& temperatures) {
    for (const auto& [nid, t] : temperatures)
        if (!std::isfinite(t)) {
            std::ostringstream os;
            os << "传热温度解含非有限值 node=" << nid << " T=" << t;
            throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT, os.str());
        }
}

void refuse_unsolvable_heat_model(const Model& model, bool element_matrices) {
    for (const auto& [eid, e] : model.elements) {
        const Material& mat = heat::material_of_element(model, eid);
        // Written as a negated comparison so that a NaN conductivity is refused along with zero
        // and negative ones.
        if (!(mat.conductivity > 0.0))
            throw std::runtime_error("材料导热系数 k 必须 > 0: " + mat.name);
        // An element the conduction kernel cannot integrate (a Jacobian that
        // turns over inside it) is found when its matrix is made.
        if (!element_matrices) continue;
        try {
            // Only the exception matters here; the matrix is thrown away and made again during
            // assembly. A std::domain_error becomes an input error that names the element, other
            // exceptions pass through unchanged.
            static_cast<void>(thermal_element_conductivity(e.type, element_coords(model, e), mat.conductivity));
        } catch (const std::domain_error& err) {
            refuse_inverted(model, eid, e, err.what());
        }
    }
    for (const FilmCondition& film : model.films) {
        const auto eit = model.elements.find(film.element);
        if (eit == model.elements.end()) continue;
        const Element& e = eit->second;
        const int shape = conduction_node_count(e.type);
        if (shape == 10 || shape == 15 || shape == 20)
            refuse_film(model, film, e, "表面换热不支持二次单元面");
        if (heat::element_face_local_nodes(e.type, film.face).empty())
            refuse_film(model, film, e, "表面换热面号无效");
    }
    static_cast<void>(heat::build_heat_tie_couplings(model, model.node_values_a));
}

std::map<std::int32_t, double> solve_heat_conduction(const Model& model) {
    return solve_heat_conduction(model, false);
}

std::map<std::int32_t, double> solve_heat_conduction(const Model& model, bool force_sparse) {
    if (model.nodes.empty()) throw std::runtime_error("传热模型无节点");
    // Without a held temperature or a film, adding a constant to a solution gives another
    // solution, so the matrix would be singular.
    if (model.node_values_a.empty() && model.films.empty())
        throw std::runtime_error("传热模型无温度边界或表面换热条件");

    // Node numbers may have gaps, so each node gets a consecutive equation index, and ids maps
    // back. Nodes 5, 9 and 12, visited in that order, become 0, 1 and 2.
    std::map<std::int32_t, std::int32_t> index;
    std::vector<std::int32_t> ids;
    for (const auto& [nid, x] : model.nodes) {
        index.emplace(nid, static_cast<std::int32_t>(ids.size()));
        ids.push_back(nid);
    }
    const std::int32_t n = static_cast<std::int32_t>(ids.size());
    const bool dense = !force_sparse && n <= kHeatDenseNodeLimit;

    std::vector<Entry> entries;
    std::vector<double> f(n, 0.0);

    for (const auto& [eid, e] : model.elements) {
        const Material& mat = heat::material_of_element(model, eid);
        if (!(mat.conductivity > 0.0))
            throw std::runtime_error("材料导热系数 k 必须 > 0: " + mat.name);
        const auto x = element_coords(model, e);
        std::vector<double> Ke;
        try {
            Ke = thermal_element_conductivity(e.type, x, mat.conductivity);
        } catch (const std::domain_error& err) {
            refuse_inverted(model, eid, e, err.what());
        }
        const std::size_t m = e.nodes.size();
        // Ke is stored row by row: with m = 4, a = 1 and b = 2 the value is Ke[6]. Entries at the
        // same position are left as duplicates and summed when either matrix is built.
        for (std::size_t a = 0; a < m; ++a)
            for (std::size_t b = 0; b < m; ++b)
                entries.push_back({index.at(e.nodes[a]), index.at(e.nodes[b]), Ke[a * m + b]});
    }

    for (const FilmCondition& film : model.films) {
        const auto eit = model.elements.find(film.element);
        if (eit == model.elements.end()) continue;
        const Element& e = eit->second;
        const int shape = conduction_node_count(e.type);
        if (shape == 10 || shape == 15 || shape == 20)
            refuse_film(model, film, e, "表面换热不支持二次单元面");
        if (heat::element_face_local_nodes(e.type, film.face).empty())
            refuse_film(model, film, e, "表面换热面号无效");
        const auto x = element_coords(model, e);
        const heat::FaceFilmMatrix r =
            heat::element_face_film(e.type, x, film.face, film.film[1], film.film[0]);
        const std::size_t m = r.local_nodes.size();
        for (std::size_t i = 0; i < m; ++i) {
            // Two lookups are needed: the face's local number selects a node of the element, and
            // that node's id selects the equation.
            const std::int32_t gi = index.at(e.nodes[r.local_nodes[i]]);
            f[gi] += r.load[i];
            for (std::size_t j = 0; j < m; ++j)
                entries.push_back({gi, index.at(e.nodes[r.local_nodes[j]]), r.matrix[i * m + j]});
        }
    }

    std::map<std::int32_t, double> fixed_by_index;
    for (const auto& [nid, t] : model.node_values_a) {
        const auto it = index.find(nid);
        if (it != index.end()) fixed_by_index[it->second] = t;
    }

    // Ties, the same on both paths: every equation and unknown of a slave is
    // distributed onto its masters; the slave row then states T_s = sum w T_m
    // (dense) or is an identity row recovered afterwards (sparse, kept symmetric).
    const heat::TieCouplings ties = heat::build_heat_tie_couplings(model, model.node_values_a);
    std::map<std::int32_t, RowMap> slave_rows;  // by index
    for (const auto& [s, terms] : ties) {
        RowMap row;
        // Masters absent from the node table are left out, here and in the recovery at the end, so
        // both use the same weights. A slave absent from it makes index.at throw.
        for (const auto& [m, w] : terms) {
            const auto it = index.find(m);
            if (it != index.end()) row.emplace_back(it->second, w);
        }
        slave_rows[index.at(s)] = std::move(row);
    }
    if (!slave_rows.empty()) {
        std::vector<const RowMap*> map_of(n, nullptr);
        for (const auto& [i, row] : slave_rows) map_of[i] = &row;
        std::vector<Entry> mapped;
        mapped.reserve(entries.size());
        for (const Entry& t : entries) {
            const RowMap* R = map_of[t.row];
            const RowMap* C = map_of[t.col];
            if (!R && !C) {
                mapped.push_back(t);
                continue;
            }
            // An untied end maps onto itself with weight 1, so one double loop handles the mixed
            // cases. An entry 8 in the row of a slave with weights 0.25 and 0.75 and an untied
            // column becomes 2 and 6 in the masters' rows; if both ends are slaves, the weights
            // multiply. Treating rows and columns alike keeps a symmetric matrix symmetric.
            const RowMap one_r{{t.row, 1.0}}, one_c{{t.col, 1.0}};
            for (const auto& [r, wr] : R ? *R : one_r)
                for (const auto& [c, wc] : C ? *C : one_c) mapped.push_back({r, c, t.value * wr * wc});
        }
        entries.swap(mapped);
        // The slave's own equation is added only after its old entries have been moved, or it
        // would be distributed too. Its load goes to the masters by the same weights and is then
        // cleared, so the new row reads T_s - 0.25 T_1 - 0.75 T_2 = 0 in the dense case and T_s =
        // 0, a placeholder, in the sparse case.
        for (const auto& [i, row] : slave_rows) {
            for (const auto& [m, w] : row) f[m] += w * f[i];
            f[i] = 0.0;
            entries.push_back({i, i, 1.0});
            if (dense)
                for (const auto& [m, w] : row) entries.push_back({i, m, -w});
        }
    }

    std::vector<double> T;
    if (dense) {
        Matrix K;
        K.rows = K.cols = n;
        K.data.assign(static_cast<std::size_t>(n) * n, 0.0);
        for (const Entry& t : entries) K.data[static_cast<std::size_t>(t.row) * n + t.col] += t.value;
        std::vector<int> fi;
        std::vector<double> fv;
        for (const auto& [i, v] : fixed_by_index) {
            fi.push_back(i);
            fv.push_back(v);
        }
        T = solve_linear(K, f, fi, fv);
        // The static path's checks: finite entries and a residual within its limit.
        validate_dense_linear_residual(K, f, T, fi, kHeatResidualLimit);
    } else {
        using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
        std::vector<Eigen::Triplet<double, int>> trip;
        trip.reserve(entries.size());
        for (const Entry& t : entries) trip.emplace_back(t.row, t.col, t.value);
        SpMat A(n, n);
        A.setFromTriplets(trip.begin(), trip.end());
        Eigen::VectorXd b = Eigen::Map<Eigen::VectorXd>(f.data(), n);
        std::vector<char> is_fixed(n, 0);
        for (const auto& [i, v] : fixed_by_index) is_fixed[i] = 1;
        std::vector<Eigen::Triplet<double, int>> reduced;
        reduced.reserve(A.nonZeros() + fixed_by_index.size());
        // Known temperatures move to the right-hand side, and fixed rows and columns are dropped
        // together, which keeps the matrix symmetric. For the matrix [2 -2; -2 2] with the first
        // node held at 100, b of the second becomes 0 + 200, and 2 T = 200 gives 100.
        for (int c = 0; c < A.outerSize(); ++c)
            for (SpMat::InnerIterator it(A, c); it; ++it) {
                const int r = it.row();
                if (!is_fixed[r] && is_fixed[c]) b[r] -= it.value() * fixed_by_index.at(c);
                if (!is_fixed[r] && !is_fixed[c]) reduced.emplace_back(r, c, it.value());
            }
        // Unit rows keep the size at n, so indices stay valid and the solution carries the held
        // values itself. A load gathered on a fixed node is overwritten.
        for (const auto& [i, v] : fixed_by_index) {
            reduced.emplace_back(i, i, 1.0);
            b[i] = v;
        }
        SpMat Ar(n, n);
        Ar.setFromTriplets(reduced.begin(), reduced.end());
        const double k_inf = check_sparse_heat_system(Ar, b);
        Eigen::VectorXd x;
        // This factorisation reads the lower triangle only, so it depends on the symmetry kept
        // above. If it fails, LU gets a second try on the full matrix, which needs no symmetry.
        Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
        ldlt.compute(Ar);
        if (ldlt.info() == Eigen::Success) {
            x = ldlt.solve(b);
        } else {
            Eigen::SparseLU<SpMat, Eigen::COLAMDOrdering<int>> lu;
            lu.analyzePattern(Ar);
            lu.factorize(Ar);
            if (lu.info() != Eigen::Success) throw std::runtime_error("稀疏热传导方程求解失败");
            x = lu.solve(b);
        }
        // A solution of the wrong length would be read out of bounds by the check; NaN of the
        // right length makes it fail there as non-finite instead.
        if (x.size() != n) x = Eigen::VectorXd::Constant(n, std::numeric_limits<double>::quiet_NaN());
        check_sparse_heat_solution(Ar, b, x, k_inf);
        T.assign(x.data(), x.data() + n);
    }

    std::map<std::int32_t, double> out;
    for (std::int32_t k = 0; k < n; ++k) out[ids[k]] = T[k];
    // Replaces the slave values, which the sparse solve leaves at the placeholder, by the weighted
    // master temperatures. With weights 0.25 and 0.75 and masters at 40 and 80 the slave gets 70.
    for (const auto& [s, terms] : ties) {
        double sum = 0.0;
        for (const auto& [m, w] : terms) {
            const auto it = out.find(m);
            if (it != out.end()) sum += w * it->second;
        }
        out[s] = sum;
    }
    // Runs after the recovery so that slave temperatures are covered, and before the range check,
    // which a NaN would also fail but with a message about limits.
    check_heat_temperatures_finite(out);
    check_heat_maximum_principle(model, out);
    return out;
}

}  // namespace quellarion
