/*
 * Turns body loads into consistent nodal forces and derives nodal masses on the same basis. A load
 * constant over the element multiplies the weights from element_body_weights, the integrals of the
 * shape functions; a centrifugal or rotary one is evaluated at the points of element_body_rule.
 * Mass-proportional loads are scaled by the material density plus what nonstructural masses add.
 * BodyLoadCache carries element volumes and resolved mass sets from call to call, so a cache
 * belongs to one model whose geometry, sections and sets stay unchanged. Weights and rules choose
 * the element family in two parallel branch chains that have to be kept in step.
 */
#include "assembly/body_loads.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "assembly/element_dofs.hpp"
#include "assembly/load_refusal.hpp"
#include "assembly/element_stiffness.hpp"
#include "base/input_diagnostics.hpp"
#include "elements/linear/c3d8i.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/shapes/linear_shapes.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/quadratic/quadratic_body_force.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "materials/material_eval.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;

// Axisymmetric elements are integrated over the whole circumference, not per radian.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

[[noreturn]] void refuse_type(const Model& model, std::int32_t id, const Element& e) {
    refuse_load_without_kernel(model, id, e, "*DLOAD", "体载荷");
}

// Unit axis of a centrifugal or rotary load, or false for a zero axis.
bool unit_axis(const BodyForce& b, V3& u) {
    const V3& a = b.axis_direction;
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // u stays unset here, so callers must leave before reading it.
    if (l < 1e-30) return false;
    u = {a[0] / l, a[1] / l, a[2] / l};
    return true;
}

// Adds to w, which the caller has already sized and zeroed. The points carry no weight factor of
// their own, so detJ alone is the volume each stands for: 1/8 for a unit cube, whose nodes then
// get 1/8 each.
void hex8_weights(const NodeCoords& c, std::vector<double>& w) {
    Hex8Coords X;
    for (std::size_t k = 0; k < 8; ++k) X[k] = c[k];
    for (const auto& p : gauss_points()) {
        Hex8Grad g;
        double detJ = 0.0;
        jacobian_and_dNdx(X, p[0], p[1], p[2], g, detJ);
        const auto N = shape_functions(p[0], p[1], p[2]);
        for (std::size_t k = 0; k < 8; ++k) w[k] += N[k] * detJ;
    }
}

// A rule point holds three natural coordinates and its weight in p[3]. The absolute determinant
// makes the weights independent of the sense in which the nodes are numbered.
void wedge6_weights(const NodeCoords& c, std::vector<double>& w) {
    std::vector<RulePoint> rule;
    wedge6_rule(rule);
    std::vector<double> N;
    std::vector<ShapeVec3> dN, grads;
    for (const RulePoint& p : rule) {
        double detJ = 0.0;
        // A degenerate point carries nothing, as in the element's own loads.
        if (!wedge6_jac(c, {p[0], p[1], p[2]}, grads, detJ)) continue;
        wedge6_shape(p[0], p[1], p[2], N, dN);
        for (std::size_t k = 0; k < 6; ++k) w[k] += N[k] * p[3] * std::abs(detJ);
    }
}

// Bilinear quadrilaterals: thickness t, or the full revolution when axisymmetric.
void quad4_weights(const NodeCoords& c, bool axisymmetric, double t, std::vector<double>& w) {
    GradList grad;
    double N[4];
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            // This call also fills N, which the radius below is interpolated with, so it has to
            // come first.
            const double det = std::abs(cpe4_dNdx(c, xi, eta, grad, N));
            double scale = t;
            if (axisymmetric) {
                double r = 0.0;
                for (int k = 0; k < 4; ++k) r += N[k] * c[static_cast<std::size_t>(k)][0];
                // The circumference at the point takes the place of the thickness. A radius below
                // zero counts as zero, so no point contributes a negative volume.
                scale = kTwoPi * std::max(r, 0.0);
            }
            for (std::size_t k = 0; k < 4; ++k) w[k] += N[k] * det * scale;
        }
}

// A section value (area, thickness) of the element's set; 1 when it has none.
double section_value(const std::map<std::string, double>& values, const Model& model, std::int32_t id) {
    const auto it = values.find(elset_of_element(model, id));
    return it == values.end() ? 1.0 : it->second;
}

// Uses x and y alone, for plane and axisymmetric triangles. The corners (0, 0), (2, 0) and (0, 3)
// give |2 * 3 - 0| / 2 = 3 for either node order.
double triangle_area(const NodeCoords& c) {
    return 0.5 * std::abs((c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[1][1] - c[0][1]) * (c[2][0] - c[0][0]));
}

// Resolves the set names once per cache. The arrays run parallel to model.nonstructural_masses, so
// that list must not grow or change order while the cache is in use.
void ensure_nsm_entries(const Model& model, BodyLoadCache& cache) {
    if (cache.nsm_ready) return;
    const std::size_t n = model.nonstructural_masses.size();
    cache.nsm_all.assign(n, false);
    cache.nsm_valid.assign(n, true);
    cache.nsm_members.assign(n, {});
    // -1 marks a volume not computed yet; zero could not, since a set of springs has a volume of
    // zero.
    cache.nsm_volume.assign(n, -1.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = model.nonstructural_masses[i].elset;
        if (name.empty() || name == "ALL") {
            cache.nsm_all[i] = true;
            continue;
        }
        const auto it = model.elsets.find(name);
        if (it == model.elsets.end()) {
            // An unknown set is remembered as invalid and passed over later, not refused.
            cache.nsm_valid[i] = false;
            continue;
        }
        cache.nsm_members[i].insert(it->second.begin(), it->second.end());
    }
    cache.nsm_ready = true;
}

// Sums the volumes of the entry's elements through the cache, so later entries and loads reuse
// them. Ids in the set that have no element are passed over.
double nsm_set_volume(const Model& model, std::size_t i, BodyLoadCache& cache) {
    if (cache.nsm_volume[i] >= 0.0) return cache.nsm_volume[i];
    double S = 0.0;
    if (cache.nsm_all[i]) {
        for (const auto& [id, e] : model.elements) S += element_volume(model, id, e, cache);
    } else {
        for (std::int32_t id : cache.nsm_members[i]) {
            const auto it = model.elements.find(id);
            if (it != model.elements.end()) S += element_volume(model, id, it->second, cache);
        }
    }
    cache.nsm_volume[i] = S;
    return S;
}

// Rotary inertia belongs here although it carries no mass: its loads then end in point_mass_of and
// never reach the volume branches.
bool is_point_mass_type(const Element& e) {
    return traits_of(e).is_one_of(ElementKind::MASS, ElementKind::ROTARYI, ElementKind::DCOUP3D);
}

// The mass of a point-mass element: its own entry, else its set's; false without one.
// A rotary inertia is no mass: it takes no load and no share of the mass.
bool point_mass_of(const Model& model, std::int32_t id, const Element& e, double& m) {
    if (e.nodes.empty() || traits_of(e).is(ElementKind::ROTARYI)) return false;
    const auto own = model.element_masses.find(id);
    // An own entry of zero or less counts as absent, and the set's value takes over.
    if (own != model.element_masses.end() && own->second > 0.0) {
        m = own->second;
    } else {
        const auto set = model.set_masses.find(elset_of_element(model, id));
        if (set == model.set_masses.end()) return false;
        m = set->second;
    }
    return m > 0.0;
}

// gdof counts components from 1, hence c + 1. With two components the z part of v is dropped, and
// a DOF with no place in f is passed over.
void add_to(std::vector<double>& f, const DofMap& dof_map, std::int32_t node, int components, const V3& v) {
    for (int c = 0; c < components; ++c) {
        const std::int32_t g = gdof(dof_map, node, c + 1);
        if (g >= 0 && static_cast<std::size_t>(g) < f.size()) f[static_cast<std::size_t>(g)] += v[static_cast<std::size_t>(c)];
    }
}

// Rules for a load that varies over the element (centrifugal, rotary): the
// integral of N_k a(x) over the element, a(x) taken at the points. Each rule
// integrates the products N_k N_j of an undistorted element exactly, so the
// nodal loads are the consistent ones; the weights of the uniform loads above
// are the same rule's integrals of N_k.
void add_point(BodyRule& rule, const double* N, double w) {
    // Values lie flat, rule.n per point, so point p starts at p * rule.n. rule.n has to be set
    // before the first point is added and must not change afterwards.
    rule.N.insert(rule.N.end(), N, N + rule.n);
    rule.w.push_back(w);
}

// Degree 4 on the triangle (six points), area coordinates and weights summing to 1.
constexpr std::array<std::array<double, 4>, 6> kTri6 = {{
    {0.445948490915965, 0.445948490915965, 0.108103018168070, 0.223381589678011},
    {0.445948490915965, 0.108103018168070, 0.445948490915965, 0.223381589678011},
    {0.108103018168070, 0.445948490915965, 0.445948490915965, 0.223381589678011},
    {0.091576213509771, 0.091576213509771, 0.816847572980459, 0.109951743655322},
    {0.091576213509771, 0.816847572980459, 0.091576213509771, 0.109951743655322},
    {0.816847572980459, 0.091576213509771, 0.091576213509771, 0.109951743655322},
}};

// Each of the two points carries half the volume: a length of 2 and an area of 3 give 3 per point.
void line2_rule(const NodeCoords& c, double area, BodyRule& rule) {
    const double L = std::sqrt(std::pow(c[1][0] - c[0][0], 2) + std::pow(c[1][1] - c[0][1], 2) +
                               std::pow(c[1][2] - c[0][2], 2));
    // Sized to all nodes of the element, so those past the first two keep a shape value of zero
    // and take no load.
    std::vector<double> N(rule.n, 0.0);
    for (double s : GAUSS_1D) {
        N[0] = 0.5 * (1.0 - s);
        N[1] = 0.5 * (1.0 + s);
        add_point(rule, N.data(), 0.5 * L * area);
    }
}

// Flat three- and four-node surfaces of thickness t.
void surface_rule(const NodeCoords& c, double t, BodyRule& rule) {
    if (rule.n == 3) {
        // Half the length of the cross product of two edges is the area for any orientation in
        // space, as shells need.
        const V3 u{c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
        const V3 v{c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
        const V3 a{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double area = 0.5 * std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        // The first three numbers of p are the area coordinates, which are the shape functions;
        // with rule.n = 3 the weight behind them is not copied into N.
        for (const auto& p : kTri6) add_point(rule, p.data(), p[3] * area * t);
        return;
    }
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            const double N[4] = {0.25 * (1 - xi) * (1 - eta), 0.25 * (1 + xi) * (1 - eta),
                                 0.25 * (1 + xi) * (1 + eta), 0.25 * (1 - xi) * (1 + eta)};
            const double dxi[4] = {-0.25 * (1 - eta), 0.25 * (1 - eta), 0.25 * (1 + eta), -0.25 * (1 + eta)};
            const double deta[4] = {-0.25 * (1 - xi), -0.25 * (1 + xi), 0.25 * (1 + xi), 0.25 * (1 - xi)};
            // gx and ge are the tangents along xi and eta. The length of their cross product is
            // the surface area per unit of natural area, which can differ from point to point on a
            // distorted element.
            V3 gx{}, ge{};
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t d = 0; d < 3; ++d) {
                    gx[d] += dxi[k] * c[k][d];
                    ge[d] += deta[k] * c[k][d];
                }
            const V3 a{gx[1] * ge[2] - gx[2] * ge[1], gx[2] * ge[0] - gx[0] * ge[2], gx[0] * ge[1] - gx[1] * ge[0]};
            add_point(rule, N, std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * t);
        }
}

// Uses the same points and volumes as hex8_weights but keeps N for each point, so that the load
// may vary between them.
void hex8_rule(const NodeCoords& c, BodyRule& rule) {
    Hex8Coords X;
    for (std::size_t k = 0; k < 8; ++k) X[k] = c[k];
    for (const auto& p : gauss_points()) {
        Hex8Grad g;
        double detJ = 0.0;
        jacobian_and_dNdx(X, p[0], p[1], p[2], g, detJ);
        const auto N = shape_functions(p[0], p[1], p[2]);
        add_point(rule, N.data(), detJ);
    }
}

// Each point lies nearest to one node, with value a there and b at the other three. a + 3 b = 1,
// so a load constant over the element is reproduced, and each point stands for a quarter of the
// volume.
void tet4_rule(const NodeCoords& c, BodyRule& rule) {
    const double V = tet4_vol(c[0], c[1], c[2], c[3]);
    constexpr double a = 0.5854101966249685, b = 0.1381966011250105;
    for (std::size_t p = 0; p < 4; ++p) {
        double N[4] = {b, b, b, b};
        N[p] = a;
        add_point(rule, N, V / 4.0);
    }
}

// Three points over the triangle times two through the height.
void wedge6_rule_exact(const NodeCoords& c, BodyRule& rule) {
    std::vector<double> N;
    std::vector<ShapeVec3> dN, grads;
    for (const auto& t : TRI3_RULE)
        for (double zeta : GAUSS_1D) {
            double detJ = 0.0;
            // A degenerate point leaves the rule shorter, so users must go by rule.points() and
            // not by a fixed count.
            if (!wedge6_jac(c, {t[0], t[1], zeta}, grads, detJ)) continue;
            wedge6_shape(t[0], t[1], zeta, N, dN);
            add_point(rule, N.data(), t[2] * std::abs(detJ));
        }
}

// Mirrors quad4_weights point by point; a change to the thickness or the radius there belongs here
// too.
void quad4_rule(const NodeCoords& c, bool axisymmetric, double t, BodyRule& rule) {
    GradList grad;
    double N[4];
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            const double det = std::abs(cpe4_dNdx(c, xi, eta, grad, N));
            double scale = t;
            if (axisymmetric) {
                double r = 0.0;
                for (int k = 0; k < 4; ++k) r += N[k] * c[static_cast<std::size_t>(k)][0];
                scale = kTwoPi * std::max(r, 0.0);
            }
            add_point(rule, N, det * scale);
        }
}

void tri3_rule(const NodeCoords& c, bool axisymmetric, double t, BodyRule& rule) {
    const double A = triangle_area(c);
    for (const auto& p : kTri6) {
        double scale = t;
        // The radius is interpolated with the area coordinates of the point, so each point gets
        // the circumference at its own place.
        if (axisymmetric) scale = kTwoPi * std::max(p[0] * c[0][0] + p[1] * c[1][0] + p[2] * c[2][0], 0.0);
        add_point(rule, p.data(), p[3] * A * scale);
    }
}

// The rule of every family that element_body_weights knows; false for the
// ones without extent (springs, connectors, point masses, surfaces of other
// node counts).
bool element_body_rule(const Model& model, std::int32_t id, const Element& e, const NodeCoords& c, BodyRule& rule) {
    const std::string& t = e.type;
    const ElementTraits& traits = traits_of(e);
    const std::size_t n = c.size();
    // Starts afresh, so a rule object used before leaves no points behind.
    rule = BodyRule{};
    rule.n = n;
    if ((traits.is_one_of(ElementKind::T3D2, ElementKind::T2D2) || is_beam(t)) && n >= 2) {
        line2_rule(c, section_value(model.section_areas, model, id), rule);
    } else if (is_shell(t) || traits.is_one_of(ElementKind::M3D3, ElementKind::M3D4)) {
        if (n != 3 && n != 4) return false;
        surface_rule(c, section_value(model.section_thicknesses, model, id), rule);
    } else if (is_structural_skip_solid(t)) {
        return false;
    } else if (n == 8 && traits.is_one_of(ElementKind::C3D8, ElementKind::C3D8R, ElementKind::DC3D8, ElementKind::C3D8I,
                                          ElementKind::C3D8RH, ElementKind::C3D8IH)) {
        hex8_rule(c, rule);
    } else if (n == 4 && traits.is_one_of(ElementKind::C3D4, ElementKind::DC3D4)) {
        tet4_rule(c, rule);
    } else if (n == 6 && traits.is_one_of(ElementKind::C3D6, ElementKind::DC3D6)) {
        wedge6_rule_exact(c, rule);
    } else if (n == 4 && traits.is_one_of(ElementKind::CPE4, ElementKind::CPS4, ElementKind::CPE4I, ElementKind::CPS4I,
                                          ElementKind::CPE4R, ElementKind::CPS4R)) {
        quad4_rule(c, false, plane_thickness_factor(model, id, t), rule);
    } else if (n == 4 && traits.is_one_of(ElementKind::CAX4, ElementKind::CAX4R)) {
        quad4_rule(c, true, 1.0, rule);
    } else if (n == 3 && traits.is_one_of(ElementKind::CPE3, ElementKind::CPS3)) {
        tri3_rule(c, false, plane_thickness_factor(model, id, t), rule);
    } else if (n == 3 && traits.is(ElementKind::CAX3)) {
        tri3_rule(c, true, 1.0, rule);
    } else {
        // What no branch above took has to be a quadratic element, otherwise the load is refused.
        // Returning false here would drop the load without a word.
        if (!quadratic_body_rule(t, c, rule)) refuse_type(model, id, e);
        const double th = plane_thickness_factor(model, id, t);
        // quadratic_body_rule sees the type and coordinates alone, so the thickness is applied to
        // its weights afterwards.
        for (double& w : rule.w) w *= th;
    }
    return true;
}

}  // namespace

// A sixth of the scalar triple product of the edges from x0; the absolute value makes the node
// order irrelevant. The origin and the three unit points give 1/6.
double tet4_vol(const V3& x0, const V3& x1, const V3& x2, const V3& x3) {
    const V3 a{x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]};
    const V3 b{x2[0] - x0[0], x2[1] - x0[1], x2[2] - x0[2]};
    const V3 c{x3[0] - x0[0], x3[1] - x0[1], x3[2] - x0[2]};
    const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                       a[2] * (b[0] * c[1] - b[1] * c[0]);
    return std::abs(det) / 6.0;
}

// Takes from the offset its part along the axis and scales the radial rest, so magnitude
// multiplies the radius as it stands. About the z axis through the origin with magnitude 100, the
// point (3, 4, 7) gets (300, 400, 0). A zero axis gives no acceleration.
V3 centrifugal_accel(const BodyForce& b, const V3& x) {
    V3 u;
    if (!unit_axis(b, u)) return {0.0, 0.0, 0.0};
    const V3 d{x[0] - b.axis_point[0], x[1] - b.axis_point[1], x[2] - b.axis_point[2]};
    const double ud = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
    return {b.magnitude * (d[0] - ud * u[0]), b.magnitude * (d[1] - ud * u[1]), b.magnitude * (d[2] - ud * u[2])};
}

// Computes a (d x u), which points against the motion a positive turn about u would start: about z
// with a = 10, the point (1, 0, 0) gets (0, -10, 0). The part of d along the axis drops out of the
// cross product by itself.
V3 rotary_accel(const BodyForce& b, const V3& x) {
    V3 u;
    if (!unit_axis(b, u)) return {0.0, 0.0, 0.0};
    const V3 d{x[0] - b.axis_point[0], x[1] - b.axis_point[1], x[2] - b.axis_point[2]};
    const double a = b.rotary_magnitude;
    return {a * (d[1] * u[2] - d[2] * u[1]), a * (d[2] * u[0] - d[0] * u[2]), a * (d[0] * u[1] - d[1] * u[0])};
}

// Gives one weight per node, the integral of its shape function, with section area, thickness or
// revolution included, so the weights add up to the element's volume. Elements without extent keep
// zeros, while a type with no kernel is refused. A new family needs its branch in
// element_body_rule as well.
void element_body_weights(const Model& model, std::int32_t element_id, const Element& element,
                          std::vector<double>& weights) {
    const std::string& t = element.type;
    const ElementTraits& traits = traits_of(element);
    NodeCoords c;
    fill_coords(model, element, c);
    const std::size_t n = c.size();
    weights.assign(n, 0.0);
    if ((traits.is_one_of(ElementKind::T3D2, ElementKind::T2D2) || is_beam(t)) && n >= 2) {
        const double L = std::sqrt(std::pow(c[1][0] - c[0][0], 2) + std::pow(c[1][1] - c[0][1], 2) +
                                   std::pow(c[1][2] - c[0][2], 2));
        // Nodes past the first two keep zero, as in line2_rule.
        weights[0] = weights[1] = L * section_value(model.section_areas, model, element_id) / 2.0;
    } else if (is_shell(t) || traits.is_one_of(ElementKind::M3D3, ElementKind::M3D4)) {
        if (n != 3 && n != 4) return;
        // For four nodes u and v are the diagonals, for three they are the edges from the first
        // node; half their cross product is the area either way. A unit square has diagonals (1,
        // 1, 0) and (-1, 1, 0), a cross product of length 2 and so an area of 1.
        const V3& o = n == 3 ? c[0] : c[1];
        const V3 u{c[n - 2][0] - c[0][0], c[n - 2][1] - c[0][1], c[n - 2][2] - c[0][2]};
        const V3 v{c[n - 1][0] - o[0], c[n - 1][1] - o[1], c[n - 1][2] - o[2]};
        const V3 a{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double area = 0.5 * std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double w = area * section_value(model.section_thicknesses, model, element_id) / static_cast<double>(n);
        for (double& x : weights) x = w;
    } else if (is_structural_skip_solid(t)) {
        // Springs, connectors and point masses have no volume; point masses
        // carry their own mass.
    } else if (n == 8 && traits.is_one_of(ElementKind::C3D8, ElementKind::C3D8R, ElementKind::DC3D8, ElementKind::C3D8I,
                                          ElementKind::C3D8RH, ElementKind::C3D8IH)) {
        hex8_weights(c, weights);
    } else if (n == 4 && traits.is_one_of(ElementKind::C3D4, ElementKind::DC3D4)) {
        const double V = tet4_vol(c[0], c[1], c[2], c[3]);
        // The linear shape functions of a tetrahedron integrate to equal shares, so no points are
        // needed.
        for (double& w : weights) w = V / 4.0;
    } else if (n == 6 && traits.is_one_of(ElementKind::C3D6, ElementKind::DC3D6)) {
        wedge6_weights(c, weights);
    } else if (n == 4 && traits.is_one_of(ElementKind::CPE4, ElementKind::CPS4, ElementKind::CPE4I, ElementKind::CPS4I,
                                          ElementKind::CPE4R, ElementKind::CPS4R)) {
        quad4_weights(c, false, plane_thickness_factor(model, element_id, t), weights);
    } else if (n == 4 && traits.is_one_of(ElementKind::CAX4, ElementKind::CAX4R)) {
        quad4_weights(c, true, 1.0, weights);
    } else if (n == 3 && traits.is_one_of(ElementKind::CPE3, ElementKind::CPS3)) {
        const double V = triangle_area(c) * plane_thickness_factor(model, element_id, t);
        for (double& w : weights) w = V / 3.0;
    } else if (n == 3 && traits.is(ElementKind::CAX3)) {
        // Exact integral of N_i 2 pi r over the triangle; nothing on the axis.
        const double X = c[0][0] + c[1][0] + c[2][0];
        if (X > 0.0) {
            const double A = triangle_area(c);
            // The three weights add up to 2 pi A X / 3, the area times the circumference at the
            // mean radius. The node farthest out gets the largest share.
            for (std::size_t i = 0; i < 3; ++i) weights[i] = kTwoPi * A * (c[i][0] + X) / 12.0;
        }
    } else {
        std::vector<double> f;
        // With a unit force along x the entries f[3k] are the integrals of N_k themselves, so the
        // load kernel doubles as a weight kernel.
        if (!add_quadratic_body_force(t, c, {1.0, 0.0, 0.0}, f)) refuse_type(model, element_id, element);
        const double th = plane_thickness_factor(model, element_id, t);
        weights.assign(f.size() / 3, 0.0);
        for (std::size_t k = 0; k < weights.size(); ++k) weights[k] = f[3 * k] * th;
    }
}

// Shape functions sum to one at any point, so their integrals sum to the volume. The absolute
// value covers elements whose determinant is negative throughout.
double element_volume(const Model& model, std::int32_t element_id, const Element& element) {
    std::vector<double> w;
    element_body_weights(model, element_id, element, w);
    double V = 0.0;
    for (double x : w) V += x;
    return std::abs(V);
}

// Entries are keyed by the element id alone, so a cache must not outlast a change of coordinates
// or sections, nor serve two models.
double element_volume(const Model& model, std::int32_t element_id, const Element& element,
                      BodyLoadCache& cache) {
    const auto it = cache.volumes.find(element_id);
    if (it != cache.volumes.end()) return it->second;
    const double V = element_volume(model, element_id, element);
    cache.volumes.emplace(element_id, V);
    return V;
}

// Starts from an empty cache, so a total mass has its whole set's volume summed again on each
// call; loops over elements should pass a cache of their own.
double nsm_added_density(const Model& model, std::int32_t element_id, double V) {
    BodyLoadCache cache;
    return nsm_added_density(model, element_id, V, cache);
}

// Adds up, as a density, the nonstructural masses that cover the element; overlapping entries
// accumulate. V serves here just to turn away elements without volume.
double nsm_added_density(const Model& model, std::int32_t element_id, double V, BodyLoadCache& cache) {
    if (V < 1e-30 || model.nonstructural_masses.empty()) return 0.0;
    ensure_nsm_entries(model, cache);
    const auto el = model.elements.find(element_id);
    double added = 0.0;
    for (std::size_t i = 0; i < model.nonstructural_masses.size(); ++i) {
        if (!cache.nsm_valid[i]) continue;
        const bool member = cache.nsm_all[i] ? el != model.elements.end() : cache.nsm_members[i].count(element_id) > 0;
        if (!member) continue;
        const NonstructMass& m = model.nonstructural_masses[i];
        if (m.total_mass) {
            const double S = nsm_set_volume(model, i, cache);
            // A total mass is shared out by volume: 6 over elements of volume 1 and 2 gives a
            // density of 2, hence masses of 2 and 4.
            if (S > 1e-30) added += m.mass / S;
        } else if (el != model.elements.end() &&
                   (is_shell(el->second.type) ||
                    traits_of(el->second).is_one_of(ElementKind::M3D3, ElementKind::M3D4)) &&
                   m.per != NonstructPer::volume) {
            // A mass per area spread through the section's thickness.
            const double t = section_value(model.section_thicknesses, model, element_id);
            // A mass of 5 per area at thickness 0.02 becomes a density of 250, which the volume
            // weights turn back into 5 per area. Without a usable thickness the value is taken as
            // it is.
            added += t > 1e-30 ? m.mass / t : m.mass;
        } else if (el != model.elements.end() && m.per == NonstructPer::length &&
                   (is_beam(el->second.type) ||
                    traits_of(el->second).is_one_of(ElementKind::T3D2, ElementKind::T2D2))) {
            // A mass per length spread over the section's area, whose volume
            // the line's weights carry.
            const double A = section_value(model.section_areas, model, element_id);
            added += A > 1e-30 ? m.mass / A : m.mass;
        } else {
            // Whatever matched no case above is added unchanged, as a mass per volume.
            added += m.mass;
        }
    }
    return added;
}

namespace {

// The element's nodal weights and the density they carry; false without a material.
bool mass_weights(const Model& model, std::int32_t id, const Element& e, BodyLoadCache& cache,
                  std::vector<double>& w, double& density) {
    const Material* material = nullptr;
    if (!try_material_of_element(model, id, material) || material == nullptr) return false;
    element_body_weights(model, id, e, w);
    double V = 0.0;
    for (double x : w) V += x;
    V = std::abs(V);
    // Stored before the density is computed, so that a set volume that includes this element need
    // not integrate it a second time. emplace keeps a value already present.
    cache.volumes.emplace(id, V);
    density = material->density + nsm_added_density(model, id, V, cache);
    return true;
}

}  // namespace

// Indexes by element the loads that are constant over it; the position-dependent ones are left out
// because a single vector cannot express them. The records point into model.body_forces, so the
// model must outlive this object and that list must not be resized.
UniformBodyAccel::UniformBodyAccel(const Model& model) : model_(model) {
    for (const BodyForce& b : model.body_forces)
        if (!b.centrifugal && !b.rotary) records_[b.element].push_back(&b);
}

// Sums the constant loads on the element as a force per volume. The result tells whether a load
// counted, not whether the sum is nonzero: two opposite loads return true with zeros in out.
bool UniformBodyAccel::of(std::int32_t element_id, double out[3]) {
    out[0] = out[1] = out[2] = 0.0;
    const auto el = model_.elements.find(element_id);
    const auto list = records_.find(element_id);
    if (el == model_.elements.end() || list == records_.end()) return false;
    bool any = false;
    for (const BodyForce* b : list->second) {
        // A load not tied to mass is already a force per volume and keeps the factor 1; the others
        // are multiplied by the density.
        double l = 1.0;
        if (b->mass_proportional) {
            const Material* material = nullptr;
            if (!try_material_of_element(model_, element_id, material) || material == nullptr) continue;
            l = material->density +
                nsm_added_density(model_, element_id, element_volume(model_, element_id, el->second, cache_), cache_);
        }
        for (std::size_t k = 0; k < 3; ++k) out[k] += l * b->direction[k];
        any = true;
    }
    return any;
}

// Indexes all body forces for a single query; for many elements keep one UniformBodyAccel and call
// of().
bool element_uniform_body_accel(const Model& model, std::int32_t element_id, double out[3]) {
    return UniformBodyAccel(model).of(element_id, out);
}

namespace {

// The incompatible-mode load of a C3D8I or C3D8IH brick with a material,
// which the switch QLR_C3D8I_BODY_EAS_LEGACY selects; false (nothing added)
// for any other element, so that the hexahedron rule applies.
bool add_c3d8i_eas_body_load(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                             std::int32_t element_id, const Element& e, const V3& g, bool four_point) {
    if (e.nodes.size() != 8 || !traits_of(e).is_one_of(ElementKind::C3D8I, ElementKind::C3D8IH)) return false;
    const Material* material = nullptr;
    if (!try_material_of_element(model, element_id, material) || material == nullptr) return false;
    NodeCoords c;
    fill_coords(model, e, c);
    const std::vector<double> r = c3d8i_eas_body_force(
        c, get_element_constitutive_matrix(model, element_id, e, *material), g, four_point);
    // Eight nodes times three components. With another size nothing has been added to f yet, so
    // the caller can still apply the hexahedron weights.
    if (r.size() != 24) return false;
    for (std::size_t k = 0; k < 8; ++k) add_to(f, dof_map, e.nodes[k], 3, {r[3 * k], r[3 * k + 1], r[3 * k + 2]});
    return true;
}

}  // namespace

void add_body_force_load(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                         const BodyForce& b) {
    BodyLoadCache cache;
    add_body_force_load(f, model, dof_map, b, cache);
}


// Spreads density times weight over the nodes, so the masses add up to the element's mass. On
// false, for want of a mass or a material, masses is left empty.
bool element_nodal_masses(const Model& model, std::int32_t element_id, const Element& element,
                          BodyLoadCache& cache, std::vector<double>& masses) {
    masses.clear();
    double m = 0.0;
    if (is_point_mass_type(element)) {
        if (!point_mass_of(model, element_id, element, m)) return false;
        masses.assign(element.nodes.size(), 0.0);
        // The whole mass sits on the first node, the same one that takes the load in
        // add_body_force_load.
        masses[0] = m;
        return true;
    }
    if (!mass_weights(model, element_id, element, cache, masses, m)) return false;
    for (double& w : masses) w *= m;
    return true;
}

// Adds one body load to f by exactly one of four paths: point mass, incompatible-mode brick,
// constant load by weights, or varying load by points. Each path returns when it is done, which
// keeps a load from being counted twice. f is added to and not cleared, so loads accumulate over
// calls.
void add_body_force_load(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                         const BodyForce& b, BodyLoadCache& cache, const AssemblySwitches& switches) {
    const auto it = model.elements.find(b.element);
    if (it == model.elements.end()) return;
    const Element& e = it->second;
    // A point mass takes its mass times the acceleration at its node: the
    // load vector, or the centrifugal or rotary field there, which would
    // otherwise be lost on it.
    if (is_point_mass_type(e)) {
        double m = 0.0;
        if (!point_mass_of(model, b.element, e, m)) return;
        V3 a = b.direction;
        if (b.centrifugal || b.rotary) {
            const V3& x = model.nodes.at(e.nodes[0]);
            a = b.centrifugal ? centrifugal_accel(b, x) : rotary_accel(b, x);
        }
        add_to(f, dof_map, e.nodes[0], 3, {m * a[0], m * a[1], m * a[2]});
        return;
    }
    std::vector<double> w;
    // Holds the density for a mass-proportional load and 1 otherwise. It enters through g on the
    // constant path and directly in the point sum.
    double l = 1.0;
    if (b.mass_proportional) {
        // Without a material there is no density, so the load is left out altogether.
        if (!mass_weights(model, b.element, e, cache, w, l)) return;
    } else {
        element_body_weights(model, b.element, e, w);
    }
    const bool plane = is_plane2d(e.type);
    const int components = plane ? 2 : 3;
    const bool uniform = !b.centrifugal && !b.rotary;
    V3 g{l * b.direction[0], l * b.direction[1], l * b.direction[2]};
    // Plane meshes lie in x-y: a gravity along z alone acts along y there.
    if (uniform && plane && std::abs(g[1]) < 1e-30 && std::abs(g[2]) > 0.0) {
        // (0, 0, -9.81) becomes (0, -9.81, 0). A load that already has a y part is not turned, and
        // its z part is dropped because two components are added.
        g[1] = g[2];
        g[2] = 0.0;
    }
    // Must come before the weights are applied. A false return has added nothing, so the constant
    // path below still delivers the load in full.
    if (uniform && switches.c3d8i_body_eas_legacy && add_c3d8i_eas_body_load(f, model, dof_map, b.element, e, g,
                                                                             !switches.c3d8i_body_eight_point))
        return;
    if (uniform) {
        // Stops at the shorter of the two lists, as the weights are counted from the coordinates
        // or the kernel and not from e.nodes.
        for (std::size_t k = 0; k < w.size() && k < e.nodes.size(); ++k)
            add_to(f, dof_map, e.nodes[k], components, {w[k] * g[0], w[k] * g[1], w[k] * g[2]});
        return;
    }
    // The acceleration varies over the element: node k takes the integral of
    // N_k rho a(x), a taken at the points of the element's rule.
    NodeCoords c;
    fill_coords(model, e, c);
    BodyRule rule;
    if (!element_body_rule(model, b.element, e, c, rule)) return;
    const std::size_t n = std::min(rule.n, e.nodes.size());
    std::vector<V3> nodal(n, V3{0.0, 0.0, 0.0});
    for (std::size_t p = 0; p < rule.points(); ++p) {
        // The shape values of point p in the flat layout that add_point writes.
        const double* N = rule.N.data() + p * rule.n;
        V3 x{0.0, 0.0, 0.0};
        // Places the point in space by interpolating the nodal coordinates; the field has to be
        // taken there and not at the nodes.
        for (std::size_t k = 0; k < rule.n; ++k)
            for (std::size_t d = 0; d < 3; ++d) x[d] += N[k] * c[k][d];
        const V3 r = b.centrifugal ? centrifugal_accel(b, x) : rotary_accel(b, x);
        // rule.w[p] is a volume and l r a force per volume. As the shape values sum to one, the
        // nodal forces add up to the total force over the points.
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t d = 0; d < 3; ++d) nodal[k][d] += N[k] * rule.w[p] * l * r[d];
    }
    // Plane elements take x and y alone, so an out-of-plane part of the field is dropped here.
    for (std::size_t k = 0; k < n; ++k) add_to(f, dof_map, e.nodes[k], components, nodal[k]);
}

}  // namespace quellarion
