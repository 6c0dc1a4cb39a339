/*
 * Loads one pressure record on the deformed face and differentiates that load by the
 * displacements. The forces gather in global axes over the face's integration points, while each
 * point appends its stiffness terms straight to the shared triplet list. Only after the last point
 * are both turned into the nodal axes: the forces node by node, the triplets as one block from the
 * position noted before the loop. That block must therefore hold nothing but this element's
 * entries when it is rewritten.
 */
#include "assembly/follower_pressure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/vec3.hpp"
#include "assembly/face_pressure.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::cross;

bool follows_faces(const std::string& t) {
    if (is_plane2d(t)) return false;  // edges keep their reference-geometry load
    return is_shell(t) || element_traits(t).is_one_of(ElementKind::M3D3, ElementKind::M3D4) || is_solid(t);
}

// A negative number stands for a DOF the node does not have; such a DOF gets neither force nor
// stiffness.
bool in_range(std::int32_t g, std::size_t size) { return g >= 0 && static_cast<std::size_t>(g) < size; }

}  // namespace

// The face number is not checked here, so a record naming a face the element lacks still counts as
// a follower load and later adds nothing. The load routine does not test NLGEOM itself, so callers
// have to ask here first.
bool is_follower_pressure(const Model& model, const FacePressure& p) {
    if (!model.nlgeom || p.traction) return false;
    const auto it = model.elements.find(p.element);
    return it != model.elements.end() && follows_faces(it->second.type);
}

void add_follower_face_pressure_load(std::vector<double>& f, TripletList& triplets, bool& stiffness_added,
                                     const Model& model, const DofMap& dof_map, const FacePressure& p,
                                     const std::vector<double>& u) {
    if (p.traction) return;
    const auto it = model.elements.find(p.element);
    if (it == model.elements.end()) return;
    const Element& e = it->second;
    if (!follows_faces(e.type)) return;
    std::vector<std::int32_t> nodes;
    if (!face_node_ids(e, p.face, nodes)) return;
    const std::size_t n = nodes.size();
    const std::vector<FacePoint> points = solid_face_points(e.type, n);
    if (points.empty()) return;

    const NodeTransforms transforms = build_node_transforms(model);
    // The sign goes into the area vector, not the pressure, so force and stiffness share it
    // through sw.
    const double s = face_pressure_side_factor(e.type, p.side);
    const double pm = p.magnitude;
    const std::size_t ndof = static_cast<std::size_t>(dof_map.ndof > 0 ? dof_map.ndof : 0);

    std::vector<V3> x(n);
    for (std::size_t k = 0; k < n; ++k) x[k] = current_node_position(model, transforms, dof_map, u, nodes[k]);
    std::vector<std::array<std::int32_t, 3>> dof(n);
    for (std::size_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) dof[k][static_cast<std::size_t>(c)] = gdof(dof_map, nodes[k], c + 1);

    // Everything before this position belongs to earlier records and must stay as it is.
    const std::size_t start = triplets.size();
    std::vector<V3> g(n, V3{0.0, 0.0, 0.0});
    for (const FacePoint& q : points) {
        V3 a1{0.0, 0.0, 0.0}, a2{0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t c = 0; c < 3; ++c) {
                // Tangents of the current face: the derivatives are applied to the displaced
                // positions, which makes the normal turn and stretch with the face.
                a1[c] += q.dN1[k] * x[k][c];
                a2[c] += q.dN2[k] * x[k][c];
            }
        const double sw = s * q.weight;
        // Area vector of the point. With a1 = (2,0,0), a2 = (0,3,0), weight 0.5 and s = -1 the
        // cross product (0,0,6) becomes (0,0,-3).
        V3 nv = cross(a1, a2);
        for (double& v : nv) v *= sw;
        // Tested per point, so one collapsed point is enough to throw. At that moment f is still
        // untouched, because the forces wait in g, but earlier points may already have appended
        // triplets.
        if (std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]) < 1e-30) {
            const bool triangle = n == 3 || n == 6;
            throw std::runtime_error(std::string(triangle ? "跟随面压三角形单元 " : "跟随面压四边形单元 ") +
                                     std::to_string(p.element) + " 当前构形面积过小");
        }
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t c = 0; c < 3; ++c) g[k][c] += pm * q.N[k] * nv[c];
        // d n / d x_(b, i) = s w (dN1_b (e_i x a2) + dN2_b (a1 x e_i)).
        for (std::size_t b = 0; b < n; ++b) {
            // Such a node does not move the normal and gets no column, though it can still carry
            // load in the rows below.
            if (q.dN1[b] == 0.0 && q.dN2[b] == 0.0) continue;
            for (std::size_t i = 0; i < 3; ++i) {
                const std::int32_t col = dof[b][i];
                if (!in_range(col, ndof)) continue;
                V3 ei{0.0, 0.0, 0.0};
                ei[i] = 1.0;
                // Moving node b along axis i changes a1 by dN1_b e_i and a2 by dN2_b e_i; the
                // product rule gives these two terms. With a2 = (0,1,0) and i = 0, t1 is (0,0,1):
                // a move along x changes the z part of the normal.
                const V3 t1 = cross(ei, a2), t2 = cross(a1, ei);
                V3 dn;
                for (std::size_t c = 0; c < 3; ++c) dn[c] = sw * (q.dN1[b] * t1[c] + q.dN2[b] * t2[c]);
                for (std::size_t k = 0; k < n; ++k) {
                    if (q.N[k] == 0.0) continue;
                    for (std::size_t j = 0; j < 3; ++j) {
                        const std::int32_t row = dof[k][j];
                        if (!in_range(row, ndof) || dn[j] == 0.0) continue;
                        triplets.push_back({row, col, pm * q.N[k] * dn[j]});
                    }
                }
            }
        }
    }
    // Set once the face has been integrated, even when the magnitude is zero.
    stiffness_added = true;
    for (std::size_t k = 0; k < n; ++k) {
        const V3 v = global_to_local_node_vector(transforms, nodes[k], g[k]);
        for (std::size_t c = 0; c < 3; ++c)
            if (in_range(dof[k][c], f.size())) f[static_cast<std::size_t>(dof[k][c])] += v[c];
    }
    transform_follower_triplets(triplets, start, e, dof_map, transforms);
}

void transform_follower_triplets(TripletList& triplets, std::size_t start, const Element& element,
                                 const DofMap& dof_map, const NodeTransforms& transforms) {
    if (start >= triplets.size() || transforms.empty()) return;
    std::map<std::pair<std::int32_t, std::int32_t>, double> K;
    // Each integration point appends its own entry for the same row and column, so they are summed
    // first; the products below need the complete value of each pair.
    for (std::size_t i = start; i < triplets.size(); ++i) K[{triplets[i].row, triplets[i].col}] += triplets[i].value;
    // Only pairs of this element's nodes are written back, so an entry of other DOFs would be lost
    // here.
    triplets.resize(start);
    static const std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    auto axes = [&](std::int32_t node) -> const std::array<double, 9>& {
        const auto it = transforms.find(node);
        return it == transforms.end() ? kIdentity : it->second;
    };
    const int mq = std::min(3, dof_map.dofs_per_node);
    auto value = [&](std::int32_t r, std::int32_t c) {
        const auto it = K.find({r, c});
        return it == K.end() ? 0.0 : it->second;
    };
    for (std::int32_t a : element.nodes) {
        const auto& Ta = axes(a);
        for (std::int32_t b : element.nodes) {
            const auto& Tb = axes(b);
            for (int j = 1; j <= 3; ++j) {
                const std::int32_t r = gdof(dof_map, a, j);
                if (r < 0) continue;
                for (int k = 1; k <= 3; ++k) {
                    const std::int32_t c = gdof(dof_map, b, k);
                    if (c < 0) continue;
                    double sum = 0.0;
                    for (int m = 1; m <= mq; ++m) {
                        // The matrices are stored row by row and taken transposed on the left: m =
                        // 2, j = 1 reads index 3, the global y part of the node's first axis.
                        const double tmj = Ta[static_cast<std::size_t>((m - 1) * 3 + (j - 1))];
                        // Skipping zero factors saves the map lookups of a whole inner loop, two
                        // of three for an untransformed node.
                        if (std::abs(tmj) < 1e-30) continue;
                        const std::int32_t rm = gdof(dof_map, a, m);
                        for (int q = 1; q <= mq; ++q) {
                            const std::int32_t cq = gdof(dof_map, b, q);
                            sum += tmj * value(rm, cq) * Tb[static_cast<std::size_t>((q - 1) * 3 + (k - 1))];
                        }
                    }
                    if (std::abs(sum) > 1e-30) triplets.push_back({r, c, sum});
                }
            }
        }
    }
}

}  // namespace quellarion
