/*
 * Builds the six rigid-body modes of a mesh as near-nullspace candidates and adapts them to a
 * scaled matrix. The first step works from node coordinates and writes a row-major table with one
 * row per degree of freedom; the second takes that table, undoes the scaling row by row and gives
 * each column unit length. Both check their input and throw rather than return a table with
 * non-finite entries or, after the second step, a zero column.
 */
#include "solvers/multigrid_nullspace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "assembly/rigid_mode_nodes.hpp"
#include "model/dof_map.hpp"

namespace quellarion {

namespace {

// Multiplies by the transpose of t, stored row by row: the first result takes entries 0, 3 and 6,
// the first column.
std::array<double, 3> transposed_times(const std::array<double, 9>& t, const std::array<double, 3>& v) {
    return {t[0] * v[0] + t[3] * v[1] + t[6] * v[2], t[1] * v[0] + t[4] * v[1] + t[7] * v[2],
            t[2] * v[0] + t[5] * v[1] + t[8] * v[2]};
}

}  // namespace

NearNullspace build_rigid_near_nullspace(const RigidModeNodes& mesh, const DofMap& dofs) {
    const int p = dofs.dofs_per_node;
    const std::size_t nodes = dofs.node_ids.size();
    // Coordinates and rotation marks are indexed by node position k, so their lengths must match
    // the layout exactly.
    if ((p != 3 && p != 6) || dofs.ndof < 1 ||
        static_cast<std::size_t>(dofs.ndof) != nodes * static_cast<std::size_t>(p) ||
        mesh.coordinates.size() != nodes || mesh.carries_rotations.size() != nodes) {
        throw std::invalid_argument("刚体候选自由度映射非法");
    }
    NearNullspace ns;
    ns.cols = 6;
    ns.dofs_per_node = p;
    ns.vectors.assign(static_cast<std::size_t>(dofs.ndof) * 6, 0.0);

    std::array<double, 3> lo{}, hi{};
    for (std::size_t k = 0; k < nodes; ++k) {
        const std::array<double, 3>& x = mesh.coordinates[k];
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(x[a])) throw std::invalid_argument("刚体候选坐标非有限");
            if (k == 0) {
                lo[a] = hi[a] = x[a];
            } else {
                lo[a] = std::min(lo[a], x[a]);
                hi[a] = std::max(hi[a], x[a]);
            }
        }
    }
    std::array<double, 3> c{};
    double L = 0.0;
    for (int a = 0; a < 3; ++a) {
        // Halving before adding keeps the sum from overflowing for large coordinates.
        c[a] = 0.5 * lo[a] + 0.5 * hi[a];
        L = std::max(L, hi[a] - lo[a]);
    }
    // Rejects a single node or coincident nodes, since L divides below; an extent that overflowed
    // to infinity is caught as well.
    if (!std::isfinite(L) || !(L > 0.0)) throw std::invalid_argument("刚体候选几何尺度为零或非有限");

    const std::vector<char>& marked = mesh.carries_rotations;
    const NodeTransforms& transforms = mesh.transforms;
    for (std::size_t k = 0; k < nodes; ++k) {
        const std::array<double, 3>& x = mesh.coordinates[k];
        // Centred and divided by L, each component lies within about [-0.5, 0.5], so rotations are
        // of the same size as the unit translations. With x from 0 to 4 and L = 4, a node at x = 4
        // gets 0.5.
        const std::array<double, 3> r = {(x[0] - c[0]) / L, (x[1] - c[1]) / L, (x[2] - c[2]) / L};
        const auto tr = transforms.find(dofs.node_ids[k]);
        for (int j = 0; j < 6; ++j) {
            std::array<double, 3> u{}, t{};
            if (j < 3) {
                u[static_cast<std::size_t>(j)] = 1.0;
            } else {
                std::array<double, 3> w{};
                w[static_cast<std::size_t>(j - 3)] = 1.0;
                // The cross product w x r. As r already carries the factor 1/L, the matching nodal
                // rotation is w / L; unmarked nodes keep zero there.
                u = {w[1] * r[2] - w[2] * r[1], w[2] * r[0] - w[0] * r[2], w[0] * r[1] - w[1] * r[0]};
                if (marked[k]) t = {w[0] / L, w[1] / L, w[2] / L};
            }
            // Displacement and rotation must turn together, or the mode would no longer be rigid
            // in the node's axes.
            if (tr != transforms.end()) {
                u = transposed_times(tr->second, u);
                t = transposed_times(tr->second, t);
            }
            const std::size_t row = static_cast<std::size_t>(p) * k;
            for (std::size_t d = 0; d < 3; ++d) {
                // With p = 6, node k = 2, d = 1 and mode j = 4, the displacement goes to (12 + 1)
                // * 6 + 4 = 82 and the rotation to (12 + 3 + 1) * 6 + 4 = 100.
                ns.vectors[(row + d) * 6 + static_cast<std::size_t>(j)] = u[d];
                if (p == 6) ns.vectors[(row + 3 + d) * 6 + static_cast<std::size_t>(j)] = t[d];
            }
        }
    }
    return ns;
}

// For a matrix S A S with S the diagonal of scale, A v = 0 becomes (S A S)(S^-1 v) = 0, hence the
// division rather than a product. Columns are normalised but not made orthogonal to each other.
std::vector<double> prepare_near_nullspace(const NearNullspace& ns, int n,
                                           const std::vector<double>& scale) {
    if (!(n > 0) || ns.cols != 6 || (ns.dofs_per_node != 3 && ns.dofs_per_node != 6) ||
        n % ns.dofs_per_node != 0 || ns.vectors.size() != static_cast<std::size_t>(n) * 6 ||
        (!scale.empty() && scale.size() != static_cast<std::size_t>(n))) {
        throw std::invalid_argument("近零空间候选维度非法");
    }
    std::vector<double> v = ns.vectors;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        const double s = scale.empty() ? 1.0 : scale[i];
        if (!std::isfinite(s) || !(s > 0.0)) throw std::invalid_argument("近零空间缩放必须正且有限");
        for (std::size_t j = 0; j < 6; ++j) {
            double& e = v[i * 6 + j];
            e /= s;
            if (!std::isfinite(e)) throw std::invalid_argument("近零空间候选非有限");
        }
    }
    for (std::size_t j = 0; j < 6; ++j) {
        double norm = 0.0;
        // hypot accumulates the norm without squaring entries that could overflow or underflow: 3
        // then 4 gives 3, then 5.
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) norm = std::hypot(norm, v[i * 6 + j]);
        // A zero column can come from valid geometry: with three unknowns per node and all nodes
        // on a line along x, the rotation about x moves nothing, and the call throws.
        if (!(norm > 0.0) || !std::isfinite(norm)) {
            throw std::invalid_argument("近零空间候选有零列或非有限列范数");
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) v[i * 6 + j] /= norm;
    }
    return v;
}

}  // namespace quellarion
