/*
 * Builds the rigid-body modes of a free model and removes their share from loads and
 * displacements. The setup sums the element masses per DOF, finds the centre of mass, fills the
 * modes with their mass-weighted copies and inverts the modal mass. Both projections then run
 * through one routine with the two mode sets exchanged. They rely on a completed setup: while no
 * modes are stored, they leave their vector unchanged. The reference displacement is not set here;
 * it only shifts the displacement projection.
 */
#include "assembly/inertia_relief.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>

#include "assembly/body_loads.hpp"
#include "base/input_diagnostics.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// The nodal forces of unit accelerations along x, y and z on one element: its
// mass as the body loads distribute it, non-structural and point masses
// included, on the translational DOFs (plane elements too: every translation
// mode needs its mass).
void add_unit_acceleration_loads(std::array<std::vector<double>, 3>& W, const Model& model, const DofMap& map,
                                 std::int32_t id, const Element& e, BodyLoadCache& cache) {
    std::vector<double> masses;
    try {
        if (!element_nodal_masses(model, id, e, cache, masses)) return;
    } catch (const InputError&) {
        // The reader refuses these types already; the element's line stands in here.
        throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_KEYWORD, "*INERTIA RELIEF", "",
                                         e.source.empty() ? model.deck_path : e.source, e.line,
                                         "惯性释放尚不能计算单元类型 " + e.type + "（单元 " + std::to_string(id) +
                                             "）的质量，不能求解"});
    }
    for (std::size_t k = 0; k < masses.size() && k < e.nodes.size(); ++k) {
        if (masses[k] == 0.0) continue;
        for (int axis = 0; axis < 3; ++axis) {
            const int g = gdof(map, e.nodes[k], axis + 1);
            // Each axis vector is filled only at DOFs of its own direction, so the three together
            // act as a diagonal mass matrix. A mass of 2 on DOFs 6, 7 and 8 gives W[0][6] =
            // W[1][7] = W[2][8] = 2.
            if (g >= 0) W[static_cast<std::size_t>(axis)][static_cast<std::size_t>(g)] += masses[k];
        }
    }
}

// The reference displacement is left alone, so it survives a new setup.
void clear_inertia_relief(InertiaReliefModes& relief) {
    relief.modes.clear();
    relief.mass_modes.clear();
    relief.inverse.clear();
}

// Gauss-Jordan with partial pivoting; false when singular.
bool invert(std::vector<double> A, std::size_t m, std::vector<double>& G) {
    // G starts as the identity and takes every row operation done on A; once A has become the
    // identity, G is the inverse.
    G.assign(m * m, 0.0);
    for (std::size_t i = 0; i < m; ++i) G[i * m + i] = 1.0;
    double largest = 0.0;
    for (double v : A) largest = std::max(largest, std::abs(v));
    if (!(largest > 0.0)) return false;
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t p = k;
        for (std::size_t r = k + 1; r < m; ++r) {
            if (std::abs(A[r * m + k]) > std::abs(A[p * m + k])) p = r;
        }
        const double pivot = A[p * m + k];
        // The bound is relative to the largest entry of the original matrix: with 1e4 there, a
        // pivot below 1e-8 counts as singular. Masses and inertias share this one bound.
        if (std::abs(pivot) < 1e-12 * largest) return false;
        if (p != k) {
            for (std::size_t c = 0; c < m; ++c) {
                std::swap(A[k * m + c], A[p * m + c]);
                std::swap(G[k * m + c], G[p * m + c]);
            }
        }
        for (std::size_t c = 0; c < m; ++c) {
            A[k * m + c] /= pivot;
            G[k * m + c] /= pivot;
        }
        for (std::size_t r = 0; r < m; ++r) {
            // Copied before the loop, which overwrites this very entry at c = k.
            const double a = A[r * m + k];
            if (r == k || a == 0.0) continue;
            for (std::size_t c = 0; c < m; ++c) {
                A[r * m + c] -= a * A[k * m + c];
                G[r * m + c] -= a * G[k * m + c];
            }
        }
    }
    return true;
}

}  // namespace

int setup_inertia_relief(const Model& model, const DofMap& dof_map, InertiaReliefModes& relief) {
    clear_inertia_relief(relief);
    const std::size_t n = static_cast<std::size_t>(dof_map.ndof > 0 ? dof_map.ndof : 0);
    const int d = dof_map.dofs_per_node;
    if (d < 2) throw std::runtime_error("*INERTIA RELIEF 需要平动自由度");
    constexpr int t = 3;
    std::array<std::vector<double>, t> W;
    for (auto& w : W) w.assign(n, 0.0);
    BodyLoadCache cache;
    for (const auto& [id, e] : model.elements) add_unit_acceleration_loads(W, model, dof_map, id, e, cache);
    // Only nodes of beams and shells get rotation entries in the modes. Other nodes may have those
    // DOFs in the numbering without any element turning with them.
    std::set<std::int32_t> rotational;
    if (d > 5) {
        for (const auto& [id, e] : model.elements) {
            if (is_beam(e.type) || is_shell(e.type)) rotational.insert(e.nodes.begin(), e.nodes.end());
        }
    }
    const std::size_t dpn = static_cast<std::size_t>(d);
    double S = 0.0;
    double C[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < dof_map.node_ids.size(); ++i) {
        auto x = model.nodes.find(dof_map.node_ids[i]);
        if (x == model.nodes.end()) continue;
        // The x entry alone is the node's mass here, as the same mass was added along all three
        // axes.
        const double w = W[0][i * dpn];
        S += w;
        for (int c = 0; c < 3; ++c) C[c] += w * x->second[static_cast<std::size_t>(c)];
    }
    if (!(S > 0.0)) throw std::runtime_error("*INERTIA RELIEF 模型总质量为零（缺 *DENSITY）");
    // Masses of 1 at x = 0 and 3 at x = 4 give S = 4, C = 12 and a centre at 3.
    const double centre[3] = {C[0] / S, C[1] / S, C[2] / S};
    constexpr std::size_t m = t + 3;
    std::vector<std::vector<double>> phi(m, std::vector<double>(n, 0.0));
    std::vector<std::vector<double>> mphi(m, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < dof_map.node_ids.size(); ++i) {
        const std::int32_t node = dof_map.node_ids[i];
        auto xit = model.nodes.find(node);
        if (xit == model.nodes.end()) continue;
        const double r[3] = {xit->second[0] - centre[0], xit->second[1] - centre[1], xit->second[2] - centre[2]};
        const std::size_t o = i * dpn;
        for (std::size_t k = 0; k < t; ++k) {
            phi[k][o + k] = 1.0;
            mphi[k][o + k] = W[k][o + k];
        }
        for (std::size_t l = 0; l < 3; ++l) {
            double a[3] = {0.0, 0.0, 0.0};
            a[l] = 1.0;
            // Small rotation about axis l as the cross product a x r: for l = 2 and r = (2,0,0)
            // the node moves by (0,2,0).
            const double v[3] = {a[1] * r[2] - a[2] * r[1], a[2] * r[0] - a[0] * r[2], a[0] * r[1] - a[1] * r[0]};
            for (std::size_t k = 0; k < t; ++k) {
                phi[t + l][o + k] = v[k];
                mphi[t + l][o + k] = v[k] * W[k][o + k];
            }
            if (rotational.count(node)) {
                // Written to the modes only. The mass-weighted copy stays zero here, so rotational
                // DOFs add no inertia to the modal mass, yet applied moments enter the load
                // projection and nodal rotations are corrected with the displacements.
                for (std::size_t j = 0; j < 3; ++j) phi[t + l][o + 3 + j] = a[j];
            }
        }
    }
    std::vector<double> A(m * m, 0.0);
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t s = 0; s < m; ++s) {
            double sum = 0.0;
            for (std::size_t j = 0; j < n; ++j) sum += phi[r][j] * mphi[s][j];
            // Since the rotations are taken about the centre of mass, the terms coupling them to
            // the translations cancel up to rounding.
            A[r * m + s] = sum;
        }
    }
    std::vector<double> G;
    // Mass lying on a single line ends here: turning about that line moves no mass, which leaves a
    // zero inertia.
    if (!invert(A, m, G)) {
        clear_inertia_relief(relief);
        throw std::runtime_error("*INERTIA RELIEF 刚体质量矩阵 ΦᵀMΦ 奇异");
    }
    // Stored only after the inversion succeeded, so relief holds either a complete set or no
    // modes.
    relief.modes = std::move(phi);
    relief.mass_modes = std::move(mphi);
    relief.inverse = std::move(G);
    return static_cast<int>(m);
}

void ir_apply(const InertiaReliefModes& relief, std::vector<double>& v, const std::vector<std::vector<double>>& B,
              const std::vector<std::vector<double>>& A, const std::vector<double>& r) {
    const std::size_t m = relief.modes.size();
    if (m == 0 || relief.modes[0].size() != v.size()) return;
    if (B.size() < m || A.size() < m || relief.inverse.size() < m * m) return;
    const bool shifted = r.size() == v.size();
    std::vector<double> a(m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        double s = 0.0;
        // All modal amounts are taken from the unchanged v before the second loop subtracts
        // anything; otherwise later modes would see a partly projected vector.
        for (std::size_t j = 0; j < v.size() && j < A[i].size(); ++j) s += A[i][j] * (v[j] - (shifted ? r[j] : 0.0));
        a[i] = s;
    }
    for (std::size_t i = 0; i < m; ++i) {
        double g = 0.0;
        for (std::size_t j = 0; j < m; ++j) g += relief.inverse[i * m + j] * a[j];
        if (g == 0.0) continue;
        for (std::size_t j = 0; j < v.size() && j < B[i].size(); ++j) v[j] -= B[i][j] * g;
    }
}

// The mass-weighted modes are subtracted, so the load is balanced by inertia forces. Taking x
// translation alone with masses 1 and 3, a load (8, 0) sums to 8, the acceleration is 8 / 4 = 2,
// and (6, -6) remains.
void inertia_relief_project_load(const InertiaReliefModes& relief, std::vector<double>& f) {
    ir_apply(relief, f, relief.mass_modes, relief.modes, {});
}

// Here the plain modes are subtracted and the mass-weighted ones measure, so what is removed is
// pure rigid motion and strains stay unchanged to first order.
void inertia_relief_project_disp(const InertiaReliefModes& relief, std::vector<double>& u) {
    ir_apply(relief, u, relief.modes, relief.mass_modes, relief.reference);
}

}  // namespace quellarion
