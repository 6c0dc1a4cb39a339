#include "elements/quadratic/quadratic_solid.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "elements/quadratic/quadratic_hybrid.hpp"
#include "elements/shapes/continuum_ops.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

using Vec3 = std::array<double, 3>;

double nodal_value(const std::vector<double>& N, const std::vector<double>& values, int n) {
    double v = 0.0;
    for (int i = 0; i < n; ++i)
        v += N[static_cast<std::size_t>(i)] *
             (static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : 0.0);
    return v;
}

// f += w B^T (D eps).
void add_thermal_force(const std::vector<double>& B, const Mat6& D, const Vec6& eps, double w,
                       std::vector<double>& f, int m) {
    const Vec6 s = mul_D(D, eps);
    for (int j = 0; j < m; ++j) {
        double v = 0.0;
        for (int r = 0; r < 6; ++r) v += B[static_cast<std::size_t>(r * m + j)] * s[r];
        f[static_cast<std::size_t>(j)] += w * v;
    }
}

Vec6 strain_of(const std::vector<double>& B, const std::vector<double>& u, int m) {
    Vec6 e{};
    for (int r = 0; r < 6; ++r)
        for (int j = 0; j < m; ++j) e[r] += B[static_cast<std::size_t>(r * m + j)] * u[static_cast<std::size_t>(j)];
    return e;
}

Vec6 thermal_strain(const Vec6& alpha, double T) {
    Vec6 e{};
    for (int k = 0; k < 6; ++k) e[k] = alpha[k] * T;
    return e;
}

// The part of a point's dilatation that the element's pressure field does not
// carry: (row sum of B) - (row sum of B-bar), one value per column.
std::vector<double> unprojected_dilatation(const QuadraticPoint& p, int m) {
    std::vector<double> c(static_cast<std::size_t>(m), 0.0);
    for (int j = 0; j < m; ++j)
        for (int r = 0; r < 3; ++r) {
            const std::size_t at = static_cast<std::size_t>(r * m + j);
            c[static_cast<std::size_t>(j)] += p.B[at] - p.Bbar[at];
        }
    return c;
}

}  // namespace

double hybrid_residual_modulus(const Mat6& D) {
    // Bulk-like and shear-like moduli of D; the smaller keeps the stabilisation
    // below the volumetric stiffness for every material.
    double bulk = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) bulk += D[6 * i + j] / 9.0;
    const double shear = (D[21] + D[28] + D[35]) / 3.0;
    return std::max(0.0, std::min(bulk, shear));
}

namespace {

}  // namespace

double QuadraticPoint::volume_weight() const { return weight * std::abs(detJ); }

QuadraticSolid tet10_solid() {
    QuadraticSolid s;
    s.nodes = 10;
    s.shape = &tet10_shape;
    tet10_rule(s.rule);
    // A linear pressure: a constant one leaves the element three free
    // dilatations (linear in space, zero mean).
    s.pressure_order = 0;
    s.count_message = "C3D10 需要 10 节点";
    s.jacobian_message = "C3D10 Jacobian 不可逆";
    return s;
}

QuadraticSolid hex20_solid(bool reduced) {
    QuadraticSolid s;
    s.nodes = 20;
    s.shape = &hex20_shape;
    hex20_gauss(s.rule, reduced);
    s.pressure_order = 0;
    s.stabilise_dilatation = reduced;
    s.count_message = "C3D20 需要 20 节点";
    s.jacobian_message = "C3D20 Jacobian 不可逆";
    return s;
}

QuadraticSolid wedge15_solid() {
    QuadraticSolid s;
    s.nodes = 15;
    s.shape = &wedge15_shape;
    wedge15_rule(s.rule);
    s.pressure_order = 0;
    s.count_message = "C3D15 需要 15 节点";
    s.jacobian_message = "C3D15 Jacobian 不可逆";
    return s;
}

bool quadratic_solid_of_type(const std::string& type, QuadraticSolid& out) {
    if (element_traits(type).is_one_of(ElementKind::C3D10, ElementKind::DC3D10, ElementKind::C3D10M)) {
        out = tet10_solid();
        return true;
    }
    if (element_traits(type).is_one_of(ElementKind::C3D15, ElementKind::DC3D15)) {
        out = wedge15_solid();
        return true;
    }
    if (element_traits(type).is_one_of(ElementKind::C3D20, ElementKind::DC3D20, ElementKind::C3D20R)) {
        out = hex20_solid(element_traits(type).is(ElementKind::C3D20R));
        return true;
    }
    return false;
}

void check_node_count(const QuadraticSolid& solid, const NodeCoords& coords) {
    if (coords.size() != static_cast<std::size_t>(solid.nodes))
        throw std::runtime_error(solid.count_message);
}

std::vector<QuadraticPoint> quadratic_points(const QuadraticSolid& solid, const NodeCoords& coords,
                                             bool hybrid) {
    const int n = solid.nodes;
    std::vector<QuadraticPoint> pts(solid.rule.size());
    std::vector<Vec3> dN, grads;
    for (std::size_t p = 0; p < solid.rule.size(); ++p) {
        QuadraticPoint& q = pts[p];
        const RulePoint& r = solid.rule[p];
        q.nat = {r[0], r[1], r[2]};
        q.weight = r[3];
        solid.shape(r[0], r[1], r[2], q.N, dN);
        q.ok = map_jacobian(coords, dN, n, q.detJ, grads);
        if (!q.ok) continue;
        q.B.assign(static_cast<std::size_t>(18 * n), 0.0);
        B_from_grad(grads, q.B.data(), n);
    }
    if (hybrid) hybrid_bbar_all(pts, n, solid.pressure_order);
    return pts;
}

bool jacobian_sign_changes(const std::vector<QuadraticPoint>& points) {
    bool pos = false, neg = false;
    for (const QuadraticPoint& p : points) {
        if (!p.ok) continue;
        pos = pos || p.detJ > 0.0;
        neg = neg || p.detJ < 0.0;
    }
    return pos && neg;
}

std::vector<double> quadratic_stiffness(const QuadraticSolid& solid, const NodeCoords& coords,
                                        const Mat6& D, bool hybrid) {
    check_node_count(solid, coords);
    const int m = 3 * solid.nodes;
    const std::vector<QuadraticPoint> pts = quadratic_points(solid, coords, hybrid);
    for (const QuadraticPoint& p : pts)
        if (!p.ok) throw std::runtime_error(solid.jacobian_message);
    // A map whose det J changes sign folds over itself: not an invertible element.
    if (jacobian_sign_changes(pts)) throw std::runtime_error(solid.jacobian_message);
    std::vector<double> K(static_cast<std::size_t>(m * m), 0.0);
    for (const QuadraticPoint& p : pts)
        add_BTDB(hybrid ? p.Bbar.data() : p.B.data(), D, p.volume_weight(), K.data(), m);
    if (!hybrid || !solid.stabilise_dilatation) return K;
    // B-bar alone gives no energy to a dilatation that varies inside the element
    // with zero projection (the reduced brick's eight points admit four such
    // fields against its linear pressure): that part keeps a stiffness of the
    // order of the shear modulus, which no incompressible motion meets.
    const double k = hybrid_residual_modulus(D);
    for (const QuadraticPoint& p : pts) {
        const std::vector<double> c = unprojected_dilatation(p, m);
        const double w = k * p.volume_weight();
        for (int i = 0; i < m; ++i) {
            const double ci = w * c[static_cast<std::size_t>(i)];
            if (ci == 0.0) continue;
            for (int j = 0; j < m; ++j) K[static_cast<std::size_t>(i * m + j)] += ci * c[static_cast<std::size_t>(j)];
        }
    }
    return K;
}

std::vector<double> quadratic_thermal_force(const QuadraticSolid& solid, const NodeCoords& coords,
                                            const Mat6& D, const Vec6& alpha,
                                            const std::vector<double>& nodal_dT, bool hybrid) {
    check_node_count(solid, coords);
    const int m = 3 * solid.nodes;
    std::vector<double> f(static_cast<std::size_t>(m), 0.0);
    const std::vector<QuadraticPoint> pts = quadratic_points(solid, coords, hybrid);
    for (const QuadraticPoint& p : pts) {
        if (!p.ok) continue;
        const double T = nodal_value(p.N, nodal_dT, solid.nodes);
        const Vec6 th = thermal_strain(alpha, T);
        add_thermal_force(hybrid ? p.Bbar : p.B, D, th, p.volume_weight(), f, m);
        if (!hybrid || !solid.stabilise_dilatation) continue;
        // The stabilisation's share, so that a free thermal dilatation stays free.
        const double w = hybrid_residual_modulus(D) * p.volume_weight() * (th[0] + th[1] + th[2]);
        const std::vector<double> c = unprojected_dilatation(p, m);
        for (int j = 0; j < m; ++j) f[static_cast<std::size_t>(j)] += w * c[static_cast<std::size_t>(j)];
    }
    return f;
}

PointStrainStress quadratic_point_strain_stress(const QuadraticSolid& solid,
                                                const NodeCoords& coords,
                                                const std::vector<double>& u, const Mat6& D,
                                                const Vec6& alpha,
                                                const std::vector<double>& nodal_dT, bool hybrid) {
    check_node_count(solid, coords);
    const int m = 3 * solid.nodes;
    if (u.size() != static_cast<std::size_t>(m)) throw std::runtime_error(solid.count_message);
    const std::vector<QuadraticPoint> pts = quadratic_points(solid, coords, hybrid);
    PointStrainStress out;
    out.ok.assign(pts.size(), false);
    out.strain.assign(pts.size(), Vec6{});
    out.stress.assign(pts.size(), Vec6{});
    for (std::size_t p = 0; p < pts.size(); ++p) {
        if (!pts[p].ok) continue;
        out.ok[p] = true;
        const double T = nodal_value(pts[p].N, nodal_dT, solid.nodes);
        out.strain[p] = strain_of(pts[p].B, u, m);
        const Vec6 stressed = hybrid ? strain_of(pts[p].Bbar, u, m) : out.strain[p];
        const Vec6 th = thermal_strain(alpha, T);
        Vec6 mech{};
        for (int k = 0; k < 6; ++k) mech[k] = stressed[k] - th[k];
        out.stress[p] = mul_D(D, mech);
    }
    return out;
}

bool quadratic_jacobian_inverted(const std::string& type, const NodeCoords& coords,
                                 std::array<double, 3>& at, double& detJ) {
    QuadraticSolid solid;
    if (!quadratic_solid_of_type(type, solid)) return false;
    if (coords.size() < static_cast<std::size_t>(solid.nodes)) return false;
    // The full rule (also for the reduced hexahedron) and the nodes themselves,
    // where curved mid-side placements first fold an element over.
    if (element_traits(type).is(ElementKind::C3D20R)) hex20_gauss(solid.rule, false);
    std::vector<Vec3> samples;
    for (const RulePoint& r : solid.rule) samples.push_back({r[0], r[1], r[2]});
    const Vec3* nat = solid.nodes == 10   ? TET10_NAT.data()
                      : solid.nodes == 15 ? WEDGE15_NAT.data()
                                          : HEX20_NAT.data();
    for (int i = 0; i < solid.nodes; ++i) samples.push_back(nat[i]);

    std::vector<double> dets(samples.size(), 0.0);
    std::vector<double> N;
    std::vector<Vec3> dN, grads;
    double scale = 0.0, orientation = 0.0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        solid.shape(samples[k][0], samples[k][1], samples[k][2], N, dN);
        map_jacobian(coords, dN, solid.nodes, dets[k], grads);
        if (!std::isfinite(dets[k])) {
            at = samples[k];
            detJ = dets[k];
            return true;
        }
        scale = std::max(scale, std::abs(dets[k]));
        if (k < solid.rule.size()) orientation += solid.rule[k][3] * dets[k];
    }
    const double sign = orientation < 0.0 ? -1.0 : 1.0;
    std::size_t worst = 0;
    for (std::size_t k = 1; k < samples.size(); ++k)
        if (sign * dets[k] < sign * dets[worst]) worst = k;
    // Zero at a node is allowed (collapsed corners); a value of the opposite sign
    // beyond round-off is a fold.
    if (sign * dets[worst] < -1e-10 * scale) {
        at = samples[worst];
        detJ = dets[worst];
        return true;
    }
    return false;
}

}  // namespace quellarion
