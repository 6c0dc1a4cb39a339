/*
 * Gives the nodes of each transform set a 3 x 3 matrix whose columns are the local axes in global
 * components, and rotates element data with it. build_node_transforms fills the map that the other
 * functions search by node id; a node absent from it keeps global axes. The transpose takes global
 * components to nodal ones and the matrix itself takes them back, so stiffness, loads and
 * recovered vectors must use the same map to stay consistent.
 */
#include "assembly/node_transforms.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "base/vec3.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::cross;
using vec3::norm;
using vec3::scale;

// Columns are the local axes in global components: T maps local to global.
std::array<double, 9> from_columns(const V3& c1, const V3& c2, const V3& c3) {
    // Entry 3*i + j is global component i of local axis j, so T times a local vector gives the
    // global one.
    return {c1[0], c2[0], c3[0], c1[1], c2[1], c3[1], c1[2], c2[2], c3[2]};
}

// Vector a sets local x; b need only lie in the local x-y plane, since z = x × b and y = z × x.
// With a = (0,2,0) and b = (-1,1,0), x is (0,1,0), z is (0,0,1) and y is (-1,0,0). A zero a leaves
// x on the global x axis.
std::array<double, 9> rectangular_axes(const V3& a, const V3& b) {
    V3 x{1.0, 0.0, 0.0};
    const double na = norm(a);
    if (!(na < 1e-30)) {
        const V3 xn = scale(a, 1.0 / na);
        if (!(norm(xn) < 1e-14)) x = xn;
    }
    V3 z = cross(x, b);
    const double nz = norm(z);
    // A zero b, or one parallel to x, spans no plane. The helper axis is chosen well away from x
    // so that the cross product cannot vanish: x = (1,0,0) takes (0,1,0) and ends with the global
    // axes.
    if (nz < 1e-30 || norm(scale(z, 1.0 / nz)) < 1e-14) {
        const V3 h = std::abs(x[0]) >= 0.9 ? V3{0.0, 1.0, 0.0} : V3{1.0, 0.0, 0.0};
        z = cross(x, h);
        const double nh = norm(z);
        z = nh < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(z, 1.0 / nh);
    } else {
        z = scale(z, 1.0 / nz);
    }
    return from_columns(x, cross(z, x), z);
}

}  // namespace

// Transforms apply in model order, so a node in two sets keeps the last one; an unknown set is
// skipped. Type C yields axes per node, any other type one matrix for the whole set.
NodeTransforms build_node_transforms(const Model& model) {
    NodeTransforms out;
    for (const TransformDef& t : model.transforms) {
        auto set = model.nsets.find(t.nset);
        if (set == model.nsets.end()) continue;
        if (t.type == "C") {
            V3 axis{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
            const double n = norm(axis);
            axis = n <= 1e-12 ? V3{0.0, 0.0, 1.0} : scale(axis, 1.0 / n);
            for (std::int32_t node : set->second) {
                auto x = model.nodes.find(node);
                if (x == model.nodes.end()) continue;
                const V3 d{x->second[0] - t.a[0], x->second[1] - t.a[1], x->second[2] - t.a[2]};
                const double along = d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2];
                // Removing the part along the axis leaves the radial offset. For the z axis
                // through the origin, node (3,4,5) has along = 5, r = (3,4,0), er = (0.6,0.8,0)
                // and tangent (-0.8,0.6,0).
                const V3 r{d[0] - along * axis[0], d[1] - along * axis[1], d[2] - along * axis[2]};
                V3 er;
                if (norm(r) > 1e-12) {
                    er = scale(r, 1.0 / norm(r));
                } else {
                    // A node on the axis has no radial direction, so any perpendicular serves; for
                    // the z axis this gives er = (0,1,0).
                    const V3 h = std::abs(axis[0]) < 0.9 ? V3{1.0, 0.0, 0.0} : V3{0.0, 1.0, 0.0};
                    const V3 c = cross(axis, h);
                    er = norm(c) > 1e-12 ? scale(c, 1.0 / norm(c)) : V3{1.0, 0.0, 0.0};
                }
                out[node] = from_columns(er, cross(axis, er), axis);
            }
        } else {
            const auto T = rectangular_axes(t.a, t.b);
            for (std::int32_t node : set->second) out[node] = T;
        }
    }
    return out;
}

// Displacements of a transformed node are stored in its nodal axes, so T turns them to global
// before they are added. A DOF outside the map or past the end of u counts as zero; an unknown
// node id makes at() throw.
std::array<double, 3> current_node_position(const Model& model, const NodeTransforms& transforms,
                                            const DofMap& dof_map, const std::vector<double>& u,
                                            std::int32_t node_id) {
    const auto& X = model.nodes.at(node_id);
    V3 d{0.0, 0.0, 0.0};
    for (int k = 1; k <= 3; ++k) {
        const int g = gdof(dof_map, node_id, k);
        if (g >= 0 && static_cast<std::size_t>(g) < u.size()) d[static_cast<std::size_t>(k - 1)] = u[static_cast<std::size_t>(g)];
    }
    auto it = transforms.find(node_id);
    if (it != transforms.end()) {
        const auto& T = it->second;
        d = {T[0] * d[0] + T[1] * d[1] + T[2] * d[2], T[3] * d[0] + T[4] * d[1] + T[5] * d[2],
             T[6] * d[0] + T[7] * d[1] + T[8] * d[2]};
    }
    return {X[0] + d[0], X[1] + d[1], X[2] + d[2]};
}

// Works in place, one node block at a time; blocks of different nodes are independent, so the
// order of nodes does not matter. Needs at least three DOFs per node, and leaves a matrix smaller
// than m x m untouched.
void transform_element_stiffness(const Model&, const Element& element,
                                 const NodeTransforms& transforms, int dofs_per_node,
                                 std::vector<double>& ke) {
    if (transforms.empty()) return;
    const std::size_t d = static_cast<std::size_t>(dofs_per_node);
    const std::size_t m = d * element.nodes.size();
    if (ke.size() < m * m) return;
    // Block rotation of the triplets at offsets 0 (and 3 with rotations) of each node.
    const std::size_t blocks_per_node = d >= 6 ? 2 : 1;
    for (std::size_t j = 0; j < element.nodes.size(); ++j) {
        auto it = transforms.find(element.nodes[j]);
        if (it == transforms.end()) continue;
        const auto& R = it->second;
        for (std::size_t blk = 0; blk < blocks_per_node; ++blk) {
            const std::size_t o = j * d + 3 * blk;
            // Columns: K[:, o..o+2] <- K[:, o..o+2] R.
            for (std::size_t r = 0; r < m; ++r) {
                double* row = ke.data() + r * m + o;
                // The old triplet is saved first because each of the three results needs all of
                // it.
                const double a0 = row[0], a1 = row[1], a2 = row[2];
                for (std::size_t c = 0; c < 3; ++c) {
                    row[c] = a0 * R[0 * 3 + c] + a1 * R[1 * 3 + c] + a2 * R[2 * 3 + c];
                }
            }
            // Rows: K[o..o+2, :] <- R^T K[o..o+2, :].
            for (std::size_t c = 0; c < m; ++c) {
                // This pass reads the columns already rotated above, so the node's diagonal block
                // ends as R^T K R.
                const double a0 = ke[(o + 0) * m + c], a1 = ke[(o + 1) * m + c],
                             a2 = ke[(o + 2) * m + c];
                for (std::size_t r = 0; r < 3; ++r) {
                    ke[(o + r) * m + c] = R[0 * 3 + r] * a0 + R[1 * 3 + r] * a1 + R[2 * 3 + r] * a2;
                }
            }
        }
    }
}

void transform_element_vector(const Model&, const Element& element,
                              const NodeTransforms& transforms, int dofs_per_node,
                              std::vector<double>& fe) {
    if (transforms.empty()) return;
    const std::size_t d = static_cast<std::size_t>(dofs_per_node);
    const std::size_t blocks_per_node = d >= 6 ? 2 : 1;
    if (fe.size() < d * element.nodes.size()) return;
    for (std::size_t j = 0; j < element.nodes.size(); ++j) {
        auto it = transforms.find(element.nodes[j]);
        if (it == transforms.end()) continue;
        for (std::size_t blk = 0; blk < blocks_per_node; ++blk) {
            const std::size_t o = j * d + 3 * blk;
            const auto v = global_to_local_node_vector(transforms, element.nodes[j],
                                                       {fe[o], fe[o + 1], fe[o + 2]});
            fe[o] = v[0];
            fe[o + 1] = v[1];
            fe[o + 2] = v[2];
        }
    }
}

// Undoes transform_element_vector, because the inverse of an orthonormal T is its transpose.
void untransform_element_vector(const Model&, const Element& element,
                                const NodeTransforms& transforms, int dofs_per_node,
                                std::vector<double>& ve) {
    if (transforms.empty()) return;
    const std::size_t d = static_cast<std::size_t>(dofs_per_node);
    const std::size_t blocks_per_node = d >= 6 ? 2 : 1;
    if (ve.size() < d * element.nodes.size()) return;
    for (std::size_t j = 0; j < element.nodes.size(); ++j) {
        auto it = transforms.find(element.nodes[j]);
        if (it == transforms.end()) continue;
        const auto& T = it->second;
        for (std::size_t blk = 0; blk < blocks_per_node; ++blk) {
            const std::size_t o = j * d + 3 * blk;
            const double a = ve[o], b = ve[o + 1], c = ve[o + 2];
            for (std::size_t r = 0; r < 3; ++r) {
                ve[o + r] = T[3 * r] * a + T[3 * r + 1] * b + T[3 * r + 2] * c;
            }
        }
    }
}

// Each result is the dot product of v with one column of R, that is, with one local axis.
std::array<double, 3> global_to_local_node_vector(const NodeTransforms& transforms,
                                                  std::int32_t node_id,
                                                  const std::array<double, 3>& v) {
    auto it = transforms.find(node_id);
    if (it == transforms.end()) return v;
    const auto& R = it->second;
    return {R[0] * v[0] + R[3] * v[1] + R[6] * v[2], R[1] * v[0] + R[4] * v[1] + R[7] * v[2],
            R[2] * v[0] + R[5] * v[1] + R[8] * v[2]};
}

}  // namespace quellarion
