/*
 * Turns a pressure or traction on one element face into nodal forces and adds them to the global
 * vector f. add_face_pressure_load resolves the element and its face nodes, then picks an
 * integration: two- and three-node edges of plane types, the meridian of an axisymmetric shell, or
 * a surface integral over the points of solid_face_points. The edge routines find the inward
 * direction from the element's centre, while the surface and meridian routines take it from the
 * node order and a side factor. Contributions are summed through add_at, so loads on several faces
 * accumulate in f.
 */
#include "assembly/face_pressure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "base/vec3.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/load_refusal.hpp"
#include "base/input_diagnostics.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/shapes/linear_shapes.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::dot;
using vec3::cross;
using vec3::norm;

// Axisymmetric loads stand for the whole ring, so their integrals carry the full circumference 2
// pi r.
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Relative size below which a projected traction direction counts as zero.
constexpr double kDirectionTolerance = 1e-12;

// The face's own nodes taken from an element shape: position k of the face is
// node pick[k] of the element's shape functions.
FacePoint point_from(const std::vector<double>& N, const std::vector<ShapeVec3>& dN,
                     std::initializer_list<int> pick, std::size_t n, double weight) {
    // The arrays have the face's node count n whatever the length of pick: missing positions stay
    // 0 and surplus picks are dropped. The two derivatives are those along the element's first two
    // natural coordinates, which run within the face.
    FacePoint p;
    p.N.assign(n, 0.0);
    p.dN1.assign(n, 0.0);
    p.dN2.assign(n, 0.0);
    std::size_t k = 0;
    for (int a : pick) {
        if (k >= n) break;
        p.N[k] = N[static_cast<std::size_t>(a)];
        p.dN1[k] = dN[static_cast<std::size_t>(a)][0];
        p.dN2[k] = dN[static_cast<std::size_t>(a)][1];
        ++k;
    }
    p.weight = weight;
    return p;
}

// Adds the first components of v to the node's DOFs, which gdof counts from 1. Equation numbers
// that are negative or beyond f are passed over.
void add_at(std::vector<double>& f, const DofMap& dof_map, std::int32_t node, int components, const V3& v) {
    for (int c = 0; c < components; ++c) {
        const std::int32_t g = gdof(dof_map, node, c + 1);
        if (g >= 0 && static_cast<std::size_t>(g) < f.size()) f[static_cast<std::size_t>(g)] += v[static_cast<std::size_t>(c)];
    }
}

// Unit traction direction; TRSHR keeps only its part along the tangent t (unit).
// False when nothing is left.
bool edge_traction_direction(const FacePressure& p, double tx, double ty, double& ex, double& ey) {
    // The length of the given direction has no influence, since the magnitude comes separately.
    // With shear, direction (3, 4) and tangent (1, 0) leave (3, 0), returned as (1, 0); direction
    // (0, 1) leaves nothing and gives false.
    ex = p.direction[0];
    ey = p.direction[1];
    const double given = std::hypot(ex, ey);
    if (p.shear) {
        const double s = ex * tx + ey * ty;
        ex = s * tx;
        ey = s * ty;
    }
    const double l = std::hypot(ex, ey);
    // Comparing with the given length catches a projection that is mere rounding. Without shear l
    // equals given, so this fails just for a direction of practically zero length.
    if (l < 1e-30 || l <= kDirectionTolerance * given) return false;
    ex /= l;
    ey /= l;
    return true;
}

// Straight two-node edge of a plane or axisymmetric element (DOFs 1 and 2).
void straight_edge(std::vector<double>& f, const Model& model, const DofMap& dof_map, const Element& e,
                   const std::vector<std::int32_t>& nodes, const V3& centre, double t, const FacePressure& p) {
    // at throws std::out_of_range for a node without coordinates, here and in the other
    // integrations.
    const V3& x0 = model.nodes.at(nodes[0]);
    const V3& x1 = model.nodes.at(nodes[1]);
    const V3 d{x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]};
    const double L = norm(d);
    if (L < 1e-30) return;
    // A uniform load on a straight edge of constant thickness splits into equal halves.
    double w0 = L * t / 2.0, w1 = w0;
    if (traits_of(e).is_one_of(ElementKind::CAX3, ElementKind::CAX4, ElementKind::CAX4R)) {
        const double r0 = std::max(x0[0], 0.0), r1 = std::max(x1[0], 0.0);
        // Integral of 2 pi r times each linear shape function, with r linear along the edge; it
        // replaces the thickness weights. For L = 3, r0 = 1 and r1 = 4 the weights are 6 pi and 9
        // pi, together 2 pi times the mean radius 2.5 times L. Negative radii count as 0.
        w0 = kTwoPi * L * (2.0 * r0 + r1) / 6.0;
        w1 = kTwoPi * L * (2.0 * r1 + r0) / 6.0;
    }
    double ux = 0.0, uy = 0.0;
    if (p.traction) {
        if (!edge_traction_direction(p, d[0] / L, d[1] / L, ux, uy)) return;
    } else {
        // Outward in-plane normal, found from the side the element lies on.
        const double mx = 0.5 * (x0[0] + x1[0]), my = 0.5 * (x0[1] + x1[1]);
        // The perpendicular is turned away from the centre and then negated, so that positive
        // pressure pushes into the element. For an edge from (0, 0) to (2, 0) with the centre at
        // (1, 1), v = (0, -2) already points outward and the load direction becomes (0, 1).
        double vx = d[1], vy = -d[0];
        if ((centre[0] - mx) * vx + (centre[1] - my) * vy > 0.0) {
            vx = -vx;
            vy = -vy;
        }
        const double lv = std::hypot(vx, vy);
        // L is measured in three coordinates but the normal in two, so an edge running purely
        // along the third axis ends here.
        if (lv < 1e-30) return;
        ux = -vx / lv;
        uy = -vy / lv;
    }
    const double m = p.magnitude;
    add_at(f, dof_map, nodes[0], 2, {m * w0 * ux, m * w0 * uy, 0.0});
    add_at(f, dof_map, nodes[1], 2, {m * w1 * ux, m * w1 * uy, 0.0});
}

// Three-node edge (end, mid-side, end) of a quadratic plane element, 3-point Gauss.
void quadratic_edge(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                    const std::vector<std::int32_t>& nodes, const V3& centre, double t, const FacePressure& p) {
    const V3* x[3] = {&model.nodes.at(nodes[0]), &model.nodes.at(nodes[1]), &model.nodes.at(nodes[2])};
    std::vector<double> N20;
    std::vector<ShapeVec3> dN20;
    for (std::size_t q = 0; q < 3; ++q) {
        // The edge eta = zeta = -1 of the 20-node brick: nodes 0, 8, 1.
        hex20_shape(GAUSS3_1D[q], -1.0, -1.0, N20, dN20);
        const double N[3] = {N20[0], N20[8], N20[1]};
        const double dN[3] = {dN20[0][0], dN20[8][0], dN20[1][0]};
        double gx = 0.0, gy = 0.0, px = 0.0, py = 0.0;
        for (int k = 0; k < 3; ++k) {
            gx += dN[k] * (*x[k])[0];
            gy += dN[k] * (*x[k])[1];
            px += N[k] * (*x[k])[0];
            py += N[k] * (*x[k])[1];
        }
        // The length of the tangent is the edge length per unit of the parameter. It stays inside
        // vx and vy, so the scale s below holds just magnitude, Gauss weight and thickness.
        const double lg = std::hypot(gx, gy);
        if (lg < 1e-30) continue;
        double vx, vy;  // load per unit parameter length, times |g|
        if (p.traction) {
            double ex = 0.0, ey = 0.0;
            if (!edge_traction_direction(p, gx / lg, gy / lg, ex, ey)) continue;
            vx = lg * ex;
            vy = lg * ey;
        } else {
            // The perpendicular (gy, -gx) has the tangent's length, so it needs no scaling. Its
            // side is tested anew at each Gauss point, because the normal turns along a curved
            // edge.
            vx = gy;
            vy = -gx;
            if ((centre[0] - px) * vx + (centre[1] - py) * vy > 0.0) {
                vx = -vx;
                vy = -vy;
            }
            vx = -vx;
            vy = -vy;
        }
        const double s = p.magnitude * GAUSS3_W[q] * t;
        // On a straight edge with a centred mid-side node this shares the total as 1/6, 4/6, 1/6.
        for (int k = 0; k < 3; ++k) add_at(f, dof_map, nodes[static_cast<std::size_t>(k)], 2, {N[k] * s * vx, N[k] * s * vy, 0.0});
    }
}

// Does not return, so the caller goes on with supported types and an unsupported load ends in a
// refusal instead of being dropped.
[[noreturn]] void refuse_type(const Model& model, const Element& e, std::int32_t id) {
    refuse_load_without_kernel(model, id, e, "*DSLOAD", "面载荷");
}

// Three-node meridian of an axisymmetric shell (DOFs 1 and 2), the whole
// revolution, 2-point Gauss.
void shell_meridian(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                    const std::vector<std::int32_t>& nodes, double s, const FacePressure& p) {
    const V3* x[3] = {&model.nodes.at(nodes[0]), &model.nodes.at(nodes[1]), &model.nodes.at(nodes[2])};
    // One unit lower in the last digit than GAUSS_1D, as the shell's own stiffness rule.
    constexpr double kPoints[2] = {-0.5773502691896257, 0.5773502691896257};
    // Both points of the two-point rule have weight 1, which is why no weight appears in the
    // forces.
    for (double xi : kPoints) {
        // Face node 1 is the mid-side node.
        const double N[3] = {xi * (xi - 1.0) / 2.0, 1.0 - xi * xi, xi * (xi + 1.0) / 2.0};
        const double dN[3] = {xi - 0.5, -2.0 * xi, xi + 0.5};
        double r = 0.0, dx = 0.0, dy = 0.0;
        for (int k = 0; k < 3; ++k) {
            r += N[k] * (*x[k])[0];
            dx += dN[k] * (*x[k])[0];
            dy += dN[k] * (*x[k])[1];
        }
        // Keeps the ring's circumference positive for a point on or beyond the axis.
        r = std::max(r, 1e-6);
        // The meridian tangent turned by a right angle, times the circumference. For a vertical
        // meridian with dx = 0, dy > 0 and s = 1, a positive pressure gives Fx < 0, towards the
        // axis; reversing s or the node order reverses the load.
        const double Fx = -p.magnitude * dy * kTwoPi * r * s;
        const double Fy = p.magnitude * dx * kTwoPi * r * s;
        for (int k = 0; k < 3; ++k) add_at(f, dof_map, nodes[static_cast<std::size_t>(k)], 2, {N[k] * Fx, N[k] * Fy, 0.0});
    }
}

}  // namespace

// The node count n selects the face family, and the type matters just for the six-node face.
// Weights add up to the reference area, 0.5 for the three-node triangle and 4 for quadrilaterals;
// the caller's tangents turn them into true area. Fewer than three nodes give no points and so no
// load.
std::vector<FacePoint> solid_face_points(const std::string& type, std::size_t n) {
    std::vector<FacePoint> out;
    std::vector<double> N;
    std::vector<ShapeVec3> dN;
    if (n < 3) return out;
    // This type has a rule of its own: a single centroid point whose area comes from the three
    // corners, the mid-side derivatives staying 0. Each of the six nodes then takes one sixth of
    // the force.
    if (n == 6 && element_traits(type).is(ElementKind::C3D10M)) {
        tet4_shape(1.0 / 3.0, 1.0 / 3.0, 0.0, N, dN);
        FacePoint p = point_from(N, dN, {0, 1, 2}, n, 0.5);
        for (double& v : p.N) v = 1.0 / 6.0;
        out.push_back(std::move(p));
    } else if (n == 3) {
        // One centroid point is enough for a flat triangle under uniform load: the shape functions
        // are 1/3 each and the tangents are constant.
        tet4_shape(1.0 / 3.0, 1.0 / 3.0, 0.0, N, dN);
        out.push_back(point_from(N, dN, {0, 1, 2}, n, 0.5));
    } else if (n == 6) {
        // The face t = 0 of the 10-node tetrahedron: corners 0, 1, 2, mid-sides 4, 5, 6.
        for (const auto& r : TRI3_RULE) {
            tet10_shape(r[0], r[1], 0.0, N, dN);
            out.push_back(point_from(N, dN, {0, 1, 2, 4, 5, 6}, n, r[2]));
        }
    } else if (n < 8) {
        // Four-node faces with 2 x 2 Gauss points. With n of 5 or 7 the four corners carry the
        // load and the further nodes keep zero entries.
        double N4[4], d1[4], d2[4];
        for (double xi : GAUSS_1D)
            for (double eta : GAUSS_1D) {
                quad4_shape(xi, eta, N4, d1, d2);
                FacePoint p;
                p.N.assign(n, 0.0);
                p.dN1.assign(n, 0.0);
                p.dN2.assign(n, 0.0);
                for (std::size_t k = 0; k < 4; ++k) {
                    p.N[k] = N4[k];
                    p.dN1[k] = d1[k];
                    p.dN2[k] = d2[k];
                }
                p.weight = 1.0;
                out.push_back(std::move(p));
            }
    } else {
        // The face zeta = -1 of the 20-node brick: corners 0-3, mid-sides 8-11.
        for (double xi : GAUSS_1D)
            for (double eta : GAUSS_1D) {
                // On a flat rectangular face under uniform pressure this yields -1/12 of the force
                // at each corner and 1/3 at each mid-side node. The negative corner values belong
                // to the quadratic shape functions, and the eight shares sum to 1.
                hex20_shape(xi, eta, -1.0, N, dN);
                out.push_back(point_from(N, dN, {0, 1, 2, 3, 8, 9, 10, 11}, n, 1.0));
            }
    }
    return out;
}

// The two membrane types are named separately from the solid, plane and shell groups.
// add_face_pressure_load refuses a type for which this is false.
bool face_pressure_supported(const std::string& type) {
    return is_solid(type) || is_plane2d(type) || is_shell(type) ||
           element_traits(type).is_one_of(ElementKind::M3D3, ElementKind::M3D4);
}

// Sign applied to the face's area vector. A shell or membrane can be loaded from either side: a
// negative side gives 1, side 0 or above gives -1. Other types get 1, so a positive pressure acts
// along the vector that their face node order produces.
double face_pressure_side_factor(const std::string& type, int side) {
    if (is_shell(type)) return side < 0 ? 1.0 : -1.0;
    if (element_traits(type).is_one_of(ElementKind::M3D3, ElementKind::M3D4)) return side >= 0 ? -1.0 : 1.0;
    return 1.0;
}

// Global node ids in the order of the element's local face list, which later sets the sign of the
// area vector. False for an unknown face or a local number beyond the element's nodes; nodes may
// then hold part of the face and must not be used.
bool face_node_ids(const Element& e, int face, std::vector<std::int32_t>& nodes) {
    nodes.clear();
    const std::vector<std::int32_t> local = element_face_local_nodes(e.type, face);
    if (local.empty()) return false;
    for (std::int32_t l : local) {
        if (l < 0 || static_cast<std::size_t>(l) >= e.nodes.size()) return false;
        nodes.push_back(e.nodes[static_cast<std::size_t>(l)]);
    }
    return true;
}

// An unknown element or face adds nothing, whereas a type without a kernel is refused.
void add_face_pressure_load(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                            const FacePressure& p) {
    const auto it = model.elements.find(p.element);
    if (it == model.elements.end()) return;
    const Element& e = it->second;
    if (!face_pressure_supported(e.type)) refuse_type(model, e, p.element);
    std::vector<std::int32_t> nodes;
    if (!face_node_ids(e, p.face, nodes)) return;
    const std::size_t n = nodes.size();

    if (is_plane2d(e.type) && (n == 2 || n == 3)) {
        // The mean of the element's nodes serves the edge routines solely to tell which side of
        // the edge is the inside.
        V3 centre{0.0, 0.0, 0.0};
        for (std::int32_t id : e.nodes) {
            const V3& x = model.nodes.at(id);
            for (std::size_t c = 0; c < 3; ++c) centre[c] += x[c] / static_cast<double>(e.nodes.size());
        }
        const double t = plane_thickness_factor(model, p.element, e.type);
        if (n == 2) straight_edge(f, model, dof_map, e, nodes, centre, t, p);
        else quadratic_edge(f, model, dof_map, nodes, centre, t, p);
        return;
    }

    const double side = face_pressure_side_factor(e.type, p.side);
    // Has to come before the surface integral, which would take the three meridian nodes for a
    // triangle.
    if (traits_of(e).is_one_of(ElementKind::SAX1, ElementKind::SAX2) && n >= 3) {
        shell_meridian(f, model, dof_map, nodes, side, p);
        return;
    }
    std::vector<const V3*> x;
    for (std::int32_t id : nodes) x.push_back(&model.nodes.at(id));
    for (const FacePoint& q : solid_face_points(e.type, n)) {
        V3 a1{0.0, 0.0, 0.0}, a2{0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t c = 0; c < 3; ++c) {
                a1[c] += q.dN1[k] * (*x[k])[c];
                a2[c] += q.dN2[k] * (*x[k])[c];
            }
        // The cross product of the tangents, times the weight, is the point's area vector: normal
        // to the face, with the point's share of the area as length. A right triangle with unit
        // legs gives length 1 * 0.5 = 0.5.
        V3 a = cross(a1, a2);
        for (double& v : a) v *= q.weight;
        V3 load{side * a[0], side * a[1], side * a[2]};
        if (p.traction) {
            // A traction uses the area alone; neither the side factor nor the node order changes
            // its direction.
            const double J = norm(a);
            V3 dir = p.direction;
            const double given = norm(dir);
            if (p.shear && J > 1e-30) {
                // Removes the normal part; a is not a unit vector, hence the division by J
                // squared. For a = (0, 0, 2) and dir = (3, 0, 4), s = 2 leaves (3, 0, 0), and the
                // load becomes 2 * (1, 0, 0).
                const double s = dot(dir, a) / (J * J);
                for (std::size_t c = 0; c < 3; ++c) dir[c] -= s * a[c];
            }
            // What the projection leaves of a direction along the normal is
            // rounding, not a direction: it carries nothing.
            const double l = norm(dir);
            if (l > 1e-30 && l > kDirectionTolerance * given) {
                for (double& v : dir) v /= l;
            } else {
                dir = {0.0, 0.0, 0.0};
            }
            for (std::size_t c = 0; c < 3; ++c) load[c] = J * dir[c];
        }
        // The point's force is shared by the shape functions and goes to the three translations,
        // so rotational DOFs of shell nodes receive no moment.
        for (std::size_t k = 0; k < n; ++k) {
            const double s = q.N[k] * p.magnitude;
            add_at(f, dof_map, nodes[k], 3, {s * load[0], s * load[1], s * load[2]});
        }
    }
}

}  // namespace quellarion
