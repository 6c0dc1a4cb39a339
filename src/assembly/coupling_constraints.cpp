/*
 * Turns couplings into linear constraint lines before a solve and repairs or stiffens the rigid
 * groups around it. Each coupling's nodes and weights are gathered first; a kinematic coupling
 * then writes lines for its coupled nodes, while a distributing one writes lines for its reference
 * node. Two further entry points walk kinematic couplings and rigid bodies through one shared
 * visitor: one overwrites displacements with the exact finite rotation, the other adds the
 * stiffness of the turning arms. Both do nothing unless the model is geometrically nonlinear. DOFs
 * inside masks count from bit 0, so DOF d is bit d - 1.
 */
#include "assembly/coupling_constraints.hpp"

#include <array>
#include <cmath>
#include <map>
#include <string>

#include "base/vec3.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/constraint_building.hpp"
#include "assembly/element_stiffness.hpp"
#include "materials/linalg.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::sub;
using vec3::cross;
using vec3::norm;

// The matrix [v]x, for which skew(v) times w equals the cross product v x w. The distributing fit
// and the arm stiffness both rest on this sign.
Mat3 skew(const V3& v) { return Mat3{{{0.0, -v[2], v[1]}, {v[2], 0.0, -v[0]}, {-v[1], v[0], 0.0}}}; }
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Coordinates of a node, or the caller's fallback when the id is unknown, so a missing node does
// not throw.
V3 position_or(const Model& model, std::int32_t id, const V3& fallback) {
    const auto it = model.nodes.find(id);
    return it == model.nodes.end() ? fallback : it->second;
}

bool is_tetrahedral(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::C3D4, ElementKind::DC3D4, ElementKind::C3D10, ElementKind::DC3D10,
                                       ElementKind::C3D10M);
}

// Edge length times thickness for plane elements, otherwise the face area. Corner nodes must come
// first in f, because midside nodes are ignored. The caller ensures at least two nodes.
double face_measure(const Model& model, std::int32_t eid, const Element& e, const std::vector<std::int32_t>& f) {
    const V3 origin{};
    auto x = [&](std::size_t i) { return position_or(model, f[i], origin); };
    double c = 1.0;
    if (is_plane2d(e.type)) {
        c = norm(sub(x(1), x(0))) * plane_thickness_factor(model, eid, e.type);
    } else if (f.size() == 3 || (f.size() >= 3 && is_tetrahedral(e.type))) {
        // A six-node tetrahedron face has to be caught here: the branch below would take its
        // fourth node for a corner of a quadrilateral.
        c = 0.5 * norm(cross(sub(x(1), x(0)), sub(x(2), x(0))));
    } else if (f.size() >= 4) {
        // Half the cross product of the diagonals. For the unit square (0,0), (1,0), (1,1), (0,1)
        // the diagonals are (1,1) and (-1,1), their cross product is 2 and the area is 1.
        c = 0.5 * norm(cross(sub(x(2), x(0)), sub(x(3), x(1))));
    }
    // A degenerate face counts as 1, so its nodes still receive a weight.
    return c < 1e-30 ? 1.0 : c;
}

// Rotation vector of the reference node when finite rotations apply to its arms.
bool reference_rotation(const Model& model, const DofMap& map, std::int32_t ref, const std::vector<double>* u,
                        V3& theta) {
    if (!u || !model.nlgeom || map.dofs_per_node < 6 || gdof(map, ref, 4) < 0) return false;
    // The DOFs of a node are numbered in sequence, so checking the last rotation against the size
    // of u covers the other two.
    const int g6 = gdof(map, ref, 6);
    if (g6 < 0 || static_cast<std::size_t>(g6) >= u->size()) return false;
    theta = {(*u)[static_cast<std::size_t>(gdof(map, ref, 4))], (*u)[static_cast<std::size_t>(gdof(map, ref, 5))],
             (*u)[static_cast<std::size_t>(g6)]};
    return true;
}

// Writes u_n = u_ref + theta x a for each coupled node, with all terms moved to one side, where a
// is the arm from the reference node to the node. With a = (2, 0, 0) and a third rotation of 0.1,
// the line for d = 2 gives u_ref + 0.2.
void add_kinematic(AffineConstraints& c, const Model& model, const DofMap& map, const std::vector<double>* u,
                   const ConstraintBuildSets& sets, const CouplingDef& cp, const std::vector<std::int32_t>& nodes) {
    const std::int32_t ref = cp.ref_node;
    const V3 xr = position_or(model, ref, V3{});
    V3 theta{};
    const bool rotate = reference_rotation(model, map, ref, u, theta);
    const bool six = map.dofs_per_node >= 6;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::int32_t n = nodes[i];
        const auto xn = model.nodes.find(n);
        // The reference node must not be tied to itself, and an unknown node has no arm. Skipping
        // leaves i unchanged, so the masks stay aligned with the nodes.
        if (n == ref || xn == model.nodes.end()) continue;
        V3 a = sub(xn->second, xr);
        // The lines are linear in theta, so under finite rotation they are taken about the arm
        // already turned by the current rotation instead of the original one.
        if (rotate) a = rodrigues_rotate(a, theta);
        // Masks go by position in the node list; nodes past the end of the mask list use the mask
        // of the coupling.
        const std::uint8_t mask = i < cp.node_masks.size() ? cp.node_masks[i] : cp.dof_mask;
        const int top = std::min(6, static_cast<int>(map.dofs_per_node));
        for (int d = 1; d <= top; ++d) {
            if (!(mask & (1u << (d - 1)))) continue;
            // A rotation line is written only for nodes registered as having rotations.
            if (d > 3 && !sets.rotation_nodes.count(n)) continue;
            std::vector<std::pair<int, double>> terms{{gdof(map, n, d), 1.0}, {gdof(map, ref, d), -1.0}};
            // Components of -(theta x a). With fewer than six DOFs per node there is no theta, and
            // the coupled nodes only translate with the reference node.
            if (six) {
                if (d == 1) terms.insert(terms.end(), {{gdof(map, ref, 5), -a[2]}, {gdof(map, ref, 6), a[1]}});
                if (d == 2) terms.insert(terms.end(), {{gdof(map, ref, 6), -a[0]}, {gdof(map, ref, 4), a[2]}});
                if (d == 3) terms.insert(terms.end(), {{gdof(map, ref, 4), -a[1]}, {gdof(map, ref, 5), a[0]}});
            }
            add_homogeneous_terms(c, terms);
        }
    }
}

// Makes the reference node follow the weighted least-squares rigid motion of the coupled nodes.
// With r_i measured from the weighted centroid, theta = sum of w_i J^-1 [r_i]x u_i, and u_ref =
// sum of w_i u_i + theta x d, d being the offset of the reference node from the centroid. Q and T
// hold the factors of u_i in these two sums.
void add_distributing(AffineConstraints& c, const Model& model, const DofMap& map, const CouplingDef& cp,
                      const std::vector<std::int32_t>& nodes, const std::vector<double>& raw, double total) {
    const std::int32_t ref = cp.ref_node;
    const V3 xr = position_or(model, ref, V3{});
    const std::size_t n = nodes.size();
    std::vector<double> w(n);
    std::vector<V3> X(n);
    V3 centroid{};
    for (std::size_t i = 0; i < n; ++i) {
        // Weights enter by magnitude and are scaled by the total, so a negative weight acts like a
        // positive one.
        w[i] = std::abs(raw[i]) / total;
        X[i] = position_or(model, nodes[i], xr);
        for (int k = 0; k < 3; ++k) centroid[k] += w[i] * X[i][k];
    }
    const V3 d = sub(xr, centroid);
    Mat3 J{};
    std::vector<V3> r(n);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = sub(X[i], centroid);
        const double rr = r[i][0] * r[i][0] + r[i][1] * r[i][1] + r[i][2] * r[i][2];
        // Weighted inertia tensor about the centroid, the sum of w (|r|^2 I - r r^T).
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) J[a][b] += w[i] * ((a == b ? rr : 0.0) - r[i][a] * r[i][b]);
    }
    const double mean = (J[0][0] + J[1][1] + J[2][2]) / 3.0;
    // Nodes on one line give a singular J. For two nodes at x = -1 and x = 1 with weight 0.5 each,
    // J is diag(0, 1, 1), the mean is 2/3 and about 6.7e-9 is added to the diagonal. If the mean
    // itself vanishes, as for a single node, 1e-8 is used.
    const double eps = 1e-8 * (mean < 1e-12 ? 1.0 : mean);
    for (int k = 0; k < 3; ++k) J[k][k] += eps;
    Mat3 Jinv{};
    // When the inversion fails Q becomes zero: the translations then follow the weighted mean
    // alone.
    if (!inv3(J, Jinv)) Jinv = Mat3{};
    std::vector<Mat3> Q(n), T(n);
    const Mat3 dx = skew(d);
    for (std::size_t i = 0; i < n; ++i) {
        Q[i] = mul(Jinv, skew(r[i]));
        for (auto& row : Q[i])
            for (double& v : row) v *= w[i];
        const Mat3 dq = mul(dx, Q[i]);
        // Since theta x d equals -[d]x theta, the rotation part enters T with a minus sign.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) T[i][a][b] = (a == b ? w[i] : 0.0) - dq[a][b];
    }
    // Emits one line, u_ref(dof) minus the sum of the block row times the coupled translations.
    // Coupled rotations take no part. Coefficients up to 1e-12 are dropped to keep the line short.
    auto line = [&](int dof, const std::vector<Mat3>& block, int row) {
        std::vector<std::pair<int, double>> terms{{gdof(map, ref, dof), 1.0}};
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                const double v = block[i][row][k];
                if (std::abs(v) > 1e-12) terms.emplace_back(gdof(map, nodes[i], k + 1), -v);
            }
        add_homogeneous_terms(c, terms);
    };
    for (int dof = 1; dof <= 3; ++dof)
        if (cp.dof_mask & (1u << (dof - 1))) line(dof, T, dof - 1);
    if (map.dofs_per_node >= 6)
        for (int dof = 4; dof <= 6; ++dof)
            if (cp.dof_mask & (1u << (dof - 1))) line(dof, Q, dof - 4);
}

// Replaces the linearised motion of a group by u_ref + R(theta) a - a, with a taken from the
// original coordinates. For a = (1, 0, 0) and a quarter turn about the third axis this gives (-1,
// 1, 0) plus u_ref, whereas the linear form would give (0, 1.571, 0). Values are assigned, not
// added, so a second call with the same reference motion changes nothing.
void correct_group(const Model& model, const DofMap& map, std::vector<double>& u, std::int32_t ref,
                   const std::vector<std::int32_t>& nodes, const std::vector<std::uint8_t>& masks,
                   std::uint8_t mask_default, std::vector<int>* touched) {
    const int g1 = gdof(map, ref, 1), g4 = gdof(map, ref, 4), g6 = gdof(map, ref, 6);
    // A reference node without a full set of rotations leaves its whole group untouched.
    if (g1 < 0 || g4 < 0 || g6 < 0 || static_cast<std::size_t>(g6) >= u.size()) return;
    const V3 u_ref{u[static_cast<std::size_t>(g1)], u[static_cast<std::size_t>(gdof(map, ref, 2))],
                   u[static_cast<std::size_t>(gdof(map, ref, 3))]};
    const V3 theta{u[static_cast<std::size_t>(g4)], u[static_cast<std::size_t>(gdof(map, ref, 5))],
                   u[static_cast<std::size_t>(g6)]};
    const V3 xr = position_or(model, ref, V3{});
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::int32_t n = nodes[i];
        const auto xn = model.nodes.find(n);
        if (n == ref || xn == model.nodes.end()) continue;
        const std::uint8_t mask = i < masks.size() ? masks[i] : mask_default;
        const V3 a = sub(xn->second, xr);
        const V3 ra = rodrigues_rotate(a, theta);
        for (int k = 1; k <= 6; ++k) {
            if (!(mask & (1u << (k - 1)))) continue;
            const int g = gdof(map, n, k);
            // A coupled node may lack some DOFs, for instance rotations; those are passed over and
            // not reported in touched.
            if (g < 0 || static_cast<std::size_t>(g) >= u.size()) continue;
            const std::size_t c = static_cast<std::size_t>(k <= 3 ? k - 1 : k - 4);
            u[static_cast<std::size_t>(g)] = k <= 3 ? ra[c] - a[c] + u_ref[c] : theta[c];
            if (touched) touched->push_back(g);
        }
    }
}

}  // namespace

std::pair<std::vector<std::int32_t>, std::vector<double>> extract_coupling_nodes_and_weights(
    const Model& model, const CouplingDef& cp) {
    std::vector<std::int32_t> nodes;
    std::vector<double> weights;
    if (!cp.nodes.empty()) {
        nodes = cp.nodes;
        weights = cp.weights;
        // The resize also cuts surplus weights, so both lists leave with equal length.
        weights.resize(nodes.size(), 1.0);
        return {nodes, weights};
    }
    if (cp.surface.empty()) return {};
    const auto s = model.surfaces.find(cp.surface);
    if (s == model.surfaces.end()) return {};
    if (s->second.faces.empty()) {
        nodes = s->second.nodes;
        return {nodes, std::vector<double>(nodes.size(), 1.0)};
    }
    // Maps a node id to its place in the output, so a node shared by several faces appears once,
    // in the order first met, and collects the shares of all of them.
    std::map<std::int32_t, std::size_t> position;
    // The returned reference points into weights and a later push_back can invalidate it, so use
    // it at once and do not store it.
    auto slot = [&](std::int32_t id, double initial) -> double& {
        const auto [it, fresh] = position.emplace(id, nodes.size());
        if (fresh) {
            nodes.push_back(id);
            weights.push_back(initial);
        }
        return weights[it->second];
    };
    for (const auto& [eid, face] : s->second.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end()) continue;
        std::vector<std::int32_t> f;
        for (std::int32_t local : element_face_local_nodes(e->second.type, face))
            if (local >= 0 && static_cast<std::size_t>(local) < e->second.nodes.size())
                f.push_back(e->second.nodes[static_cast<std::size_t>(local)]);
        if (f.size() < 2) continue;
        // Each face splits its measure evenly over its nodes. Two unit squares sharing an edge
        // give 0.25 per face and node, so the two shared nodes reach 0.5 and the sum is 2.
        const double share = face_measure(model, eid, e->second, f) / static_cast<double>(f.size());
        for (std::int32_t id : f) slot(id, 0.0) += share;
    }
    // Only nodes not met on a face are added here; the others keep the weight they have.
    for (std::int32_t id : surface_nodes(model, s->second)) slot(id, 1.0);
    return {nodes, weights};
}

void add_coupling_constraints(AffineConstraints& constraints, const Model& model, const DofMap& dof_map,
                              const std::vector<double>* displacement, const ConstraintBuildSets& sets) {
    for (const CouplingDef& cp : model.couplings) {
        if (cp.ref_node == 0) continue;
        auto [nodes, weights] = extract_coupling_nodes_and_weights(model, cp);
        if (nodes.empty()) continue;
        weights.resize(nodes.size(), 1.0);
        double total = 0.0;
        for (double w : weights) total += std::abs(w);
        // Keeps the division by total in the distributing fit away from zero.
        if (total < 1e-30) total = static_cast<double>(nodes.size());
        if (cp.kinematic) add_kinematic(constraints, model, dof_map, displacement, sets, cp, nodes);
        else add_distributing(constraints, model, dof_map, cp, nodes, weights, total);
    }
}

namespace {

// Every kinematic coupling and rigid body: f(ref, nodes, masks, default mask).
template <class F>
void for_each_rigid_group(const Model& model, const F& f) {
    for (const CouplingDef& cp : model.couplings) {
        if (!cp.kinematic || cp.ref_node <= 0) continue;
        std::vector<std::int32_t> nodes = cp.nodes;
        if (nodes.empty()) {
            const auto s = model.surfaces.find(cp.surface);
            if (s != model.surfaces.end()) nodes = surface_nodes(model, s->second);
        }
        // Masks are matched to this list by position, so its order must not change on the way.
        f(cp.ref_node, nodes, cp.node_masks, cp.dof_mask);
    }
    for (const RigidBodyDef& rb : model.rigid_bodies) {
        if (rb.ref_node <= 0) continue;
        std::vector<std::int32_t> nodes;
        // Node set and element set are combined. Nodes shared by elements appear repeatedly, which
        // a visitor that sums over nodes has to allow for.
        if (const auto it = model.nsets.find(rb.nset); !rb.nset.empty() && it != model.nsets.end())
            nodes = it->second;
        if (const auto it = model.elsets.find(rb.elset); !rb.elset.empty() && it != model.elsets.end())
            for (std::int32_t eid : it->second)
                if (const auto e = model.elements.find(eid); e != model.elements.end())
                    nodes.insert(nodes.end(), e->second.nodes.begin(), e->second.nodes.end());
        // An empty mask list makes the default apply to every node; 0x3F sets bits 0 to 5, which
        // ties all six DOFs.
        f(rb.ref_node, nodes, std::vector<std::uint8_t>{}, static_cast<std::uint8_t>(0x3F));
    }
}

}  // namespace

void correct_finite_rotation_couplings(const Model& model, const DofMap& dof_map, std::vector<double>& u,
                                       std::vector<int>* touched) {
    if (!model.nlgeom) return;
    for_each_rigid_group(model, [&](std::int32_t ref, const std::vector<std::int32_t>& nodes,
                                    const std::vector<std::uint8_t>& masks, std::uint8_t mask) {
        correct_group(model, dof_map, u, ref, nodes, masks, mask, touched);
    });
}

void add_turning_arm_stiffness(const Model& model, const DofMap& map, const AffineConstraints& constraints,
                               const std::vector<double>& u, const std::vector<double>& force, TripletList& K) {
    if (!model.nlgeom || map.dofs_per_node < 6) return;
    // Turns an invalid DOF into u.size(), so the single test of g + 2 against the size rejects
    // missing and out-of-range DOFs alike.
    const auto at = [&](int g) { return g >= 0 && static_cast<std::size_t>(g) < u.size() ? static_cast<std::size_t>(g) : u.size(); };
    for_each_rigid_group(model, [&](std::int32_t ref, const std::vector<std::int32_t>& nodes,
                                    const std::vector<std::uint8_t>& masks, std::uint8_t mask_default) {
        const std::size_t r1 = at(gdof(map, ref, 1)), r4 = at(gdof(map, ref, 4));
        if (r1 + 2 >= u.size() || r4 + 2 >= u.size() || force.size() < u.size()) return;
        const V3 xr = position_or(model, ref, V3{});
        const V3 xr_now{xr[0] + u[r1], xr[1] + u[r1 + 1], xr[2] + u[r1 + 2]};
        double A[3][3] = {};
        std::vector<char> seen;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::int32_t n = nodes[i];
            const auto xn = model.nodes.find(n);
            if (n == ref || xn == model.nodes.end()) continue;
            const std::size_t g1 = at(gdof(map, n, 1));
            if (g1 + 2 >= u.size()) continue;
            // A node listed twice (shared by two elements of a body) counts once.
            const std::size_t slot = g1 / static_cast<std::size_t>(map.dofs_per_node);
            // Dividing the first DOF by the DOFs per node gives the node's index: DOF 12 with 6
            // per node is slot 2.
            if (seen.size() <= slot) seen.resize(slot + 1, 0);
            if (seen[slot]) continue;
            seen[slot] = 1;
            const std::uint8_t mask = i < masks.size() ? masks[i] : mask_default;
            V3 a{}, f{};
            for (int c = 0; c < 3; ++c) {
                a[c] = xn->second[c] + u[g1 + c] - xr_now[c];
                // Only the tied components pass their force through the arm.
                f[c] = (mask & (1u << c)) ? force[g1 + c] : 0.0;
            }
            // The moment a x f changes by (dtheta x a) x f, which is [f]x [a]x dtheta.
            const Mat3 fa = mul(skew(f), skew(a));
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) A[p][q] += fa[p][q];
        }
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) {
                // For a = (1, 0, 0) and f = (0, 10, 0) the product has the single entry A[0][1] =
                // 10; its symmetric part puts 5 at (0,1) and 5 at (1,0).
                const double v = 0.5 * (A[p][q] + A[q][p]);
                if (v != 0.0)
                    constraints.add_to_triplets(K, static_cast<int>(r4) + p, static_cast<int>(r4) + q, v);
            }
    });
}

}  // namespace quellarion
