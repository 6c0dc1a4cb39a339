// Shell branches of the structural nodal strain and stress recovery: the
// quadratic S8R family and the three- and four-node shells, small-strain or
// corotational (NLGEOM). Values at a position through the thickness, global axes.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/vec3.hpp"
#include "elements/shapes/quad4.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/section_lookup.hpp"
#include "structural/s3_dkt_curvature.hpp"
#include "structural/composite_laminate.hpp"
#include "structural/shell_kernels.hpp"
#include "structural/shell_linear_detail.hpp"
#include "structural/shell_s4_operators.hpp"
#include "structural/shell_stiffness.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::sub;
using vec3::dot;
using vec3::cross;
using vec3::norm;
using V6 = std::array<double, 6>;
// One over the square root of three, the natural coordinate of the two-point Gauss rule.
constexpr double kG = 0.5773502691896258;

// Lengths below 1e-30 give the zero vector instead of a division by zero, so callers detect
// degenerate geometry by testing the norm of the result.
V3 unit_or_zero(const V3& a) {
    const double l = norm(a);
    return l < 1e-30 ? V3{0.0, 0.0, 0.0} : V3{a[0] / l, a[1] / l, a[2] / l};
}

// Orthonormal shell axes in global components: e1 and e2 span the tangent plane and n is the
// normal.
struct Frame {
    V3 e1{}, e2{}, n{};
};

// Local in-plane tensor (11, 22, 12 with the shear as a tensor component) and
// a 33 value to global Voigt; engineering shears when `engineering`.
V6 to_global(const Frame& f, double a11, double a22, double a12, double a33, bool engineering) {
    const double L[3][3] = {{a11, a12, 0.0}, {a12, a22, 0.0}, {0.0, 0.0, a33}};
    const V3 R[3] = {f.e1, f.e2, f.n};  // R[k] = local axis k in global components
    double G[3][3] = {};
    // G = R^T L R. Each row of R is a local axis, so the first index of R is summed over local
    // axes and the second picks the global component.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) G[i][j] += R[k][i] * L[k][l] * R[l][j];
    // G holds tensor shears, so an engineering shear is twice the entry. Callers therefore halve
    // their in-plane engineering shear before passing it in.
    const double s = engineering ? 2.0 : 1.0;
    return {G[0][0], G[1][1], G[2][2], s * G[0][1], s * G[0][2], s * G[1][2]};
}

// dx and dy are shape function derivatives in the local plane. They stay zero when the Jacobian is
// singular, so det has to be checked before they are used.
struct Grad4 {
    Quad4Jacobian J;
    double det = 0.0, dx[4] = {}, dy[4] = {};
};

Grad4 grad4(const std::vector<std::array<double, 2>>& p, double xi, double eta) {
    Grad4 g;
    double dxi[4], deta[4];
    quad4_shape_derivatives(xi, eta, dxi, deta);
    g.J = quad4_jacobian(p, dxi, deta);
    g.det = g.J.det;
    if (std::abs(g.det) < 1e-30) return g;
    quad4_gradients(g.J, dxi, deta, g.dx, g.dy);
    return g;
}

// Gradients of the three linear shape functions, constant over the triangle. Corners (0,0), (1,0),
// (0,1) give A2 = 1, dx = {-1, 1, 0} and dy = {-1, 0, 1}. The node order may run either way,
// because a negative A2 flips the numerators too. Returns false and writes nothing for a collapsed
// triangle.
bool tri_grad(const std::vector<std::array<double, 2>>& p, double dx[3], double dy[3]) {
    const double A2 = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
    if (std::abs(A2) < 1e-30) return false;
    dx[0] = (p[1][1] - p[2][1]) / A2;
    dx[1] = (p[2][1] - p[0][1]) / A2;
    dx[2] = (p[0][1] - p[1][1]) / A2;
    dy[0] = (p[2][0] - p[1][0]) / A2;
    dy[1] = (p[0][0] - p[2][0]) / A2;
    dy[2] = (p[1][0] - p[0][0]) / A2;
    return true;
}

// Admits only eight-node elements with a linear, isotropic, single-temperature material, no
// composite section and no temperature change. The quadratic branch has no thermal strain, ply or
// rotation terms, so relaxing a test here means adding the matching term there.
bool quadratic_branch_applies(const Model& model, const Element& e, const Material& m, const std::string& set) {
    if (!traits_of(e).is_one_of(ElementKind::S8R5, ElementKind::S9R5, ElementKind::S8R) || e.nodes.size() != 8)
        return false;
    if (model.nlgeom || m.inelastic || m.anisotropic) return false;
    if (m.youngs_modulus_table.size() > 1 || m.poisson_ratio_table.size() > 1) return false;
    if (model.composite_sets.count(set) != 0) return false;
    // A node without an entry counts as zero in both maps. With an initial value of 20 and no
    // current value the pair is 20 against 0, and the element is rejected.
    for (std::int32_t id : e.nodes) {
        const auto t = model.temperatures.find(id);
        const auto t0 = model.initial_temperatures.find(id);
        const double a = t == model.temperatures.end() ? 0.0 : t->second;
        const double b = t0 == model.initial_temperatures.end() ? 0.0 : t0->second;
        if (a != b) return false;
    }
    return true;
}

// The strains of the stiffness's own curved kinematics at its 2 x 2 surface
// points, each on its tangent frame, taken to global axes and extrapolated to
// the nodes; a flat frame would mistake the warp of a twisted element for strain.
void quadratic_branch(const Model& model, const Element& e, const Material& m, const std::string& set,
                      const std::vector<double>& ue, std::vector<V6>& strain, std::vector<V6>& stress, double g) {
    std::vector<V3> x;
    for (std::int32_t id : e.nodes) x.push_back(model.nodes.at(id));
    double E = 0, nu = 0;
    eval_elastic(m, element_prop_temperature(model, e), E, nu);
    const double t = section_value_or(model.section_thicknesses, set, 1.0);
    // Position through the thickness as a fraction of t; the top surface by default.
    const double zeta = std::isfinite(g) ? 2.0 * g : 1.0;
    const std::vector<shell_detail::CurvedShellPoint> points = shell_detail::quadratic_shell_point_strains(x, t, zeta, ue);
    // Leaving here, or at an invalid point below, keeps strain and stress exactly as the caller
    // passed them; nodal values are written only after all four points are evaluated.
    if (points.size() != 4) return;
    // Plane stress constants: C couples the two direct strains and G multiplies the engineering
    // shear.
    const double C = E / (1 - nu * nu), G = E / (2 * (1 + nu));
    V6 pe[4], ps[4];
    for (int q = 0; q < 4; ++q) {
        const shell_detail::CurvedShellPoint& pt = points[static_cast<std::size_t>(q)];
        if (!pt.valid) return;
        const Frame f{pt.e1, pt.e2, pt.n};
        const double e11 = pt.strain[0], e22 = pt.strain[1], g12 = pt.strain[2];
        pe[q] = to_global(f, e11, e22, g12 / 2, 0.0, true);
        ps[q] = to_global(f, C * (e11 + nu * e22), C * (nu * e11 + e22), G * g12, 0.0, false);
    }
    // Natural coordinates of the nodes: four corners first, then the midside nodes starting on the
    // edge between the first two corners.
    const double nat[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (int nd = 0; nd < 8; ++nd) {
        V6 es{}, ss{};
        for (int q = 0; q < 4; ++q) {
            const shell_detail::CurvedShellPoint& pt = points[static_cast<std::size_t>(q)];
            const double a = pt.a > 0 ? 1.0 : -1.0, b = pt.b > 0 ? 1.0 : -1.0;
            // Bilinear extrapolation from the 2 x 2 points. A weight is 1 at its own point and 0
            // at the other three, since 3 * kG * kG = 1. At corner (1, 1) the weights are about
            // 1.866, -0.5, -0.5 and 0.134, which sum to 1. Taking the signs from pt.a and pt.b
            // makes the result independent of the order of the points.
            const double wgt = (1 + 3 * a * kG * nat[nd][0]) * (1 + 3 * b * kG * nat[nd][1]) / 4;
            for (int c = 0; c < 6; ++c) {
                es[static_cast<std::size_t>(c)] += wgt * pe[q][static_cast<std::size_t>(c)];
                ss[static_cast<std::size_t>(c)] += wgt * ps[q][static_cast<std::size_t>(c)];
            }
        }
        strain[static_cast<std::size_t>(nd)] = es;
        stress[static_cast<std::size_t>(nd)] = ss;
    }
}

// Recovers strain as membrane part plus z times curvature on a flat local frame, then multiplies
// by a plane stress stiffness. Nodes whose gradients cannot be formed are skipped and keep the
// caller's values.
void small_strain_branch(const KernelContext& ctx, const Model& model, const Element& e, const Material& m, const std::string& set,
                         const std::vector<double>& ue, std::vector<V6>& strain, std::vector<V6>& stress, double g) {
    const std::size_t n = e.nodes.size();
    std::vector<V3> x;
    for (std::int32_t id : e.nodes) x.push_back(model.nodes.at(id));
    Frame f;
    f.e1 = unit_or_zero(sub(x[1], x[0]));
    // The second edge runs from node 0 to the last node, so collinear edges give a zero normal,
    // which ends the branch below.
    f.n = unit_or_zero(cross(sub(x[1], x[0]), sub(x[n == 3 ? 2 : 3], x[0])));
    std::vector<double> zoff(n, 0.0);
    if (n == 4) s4_mean_frame(x, f.e1, f.n, zoff);
    zoff.resize(n, 0.0);
    if (norm(f.n) < 1e-14) return;
    // Formed only now, so that it matches e1 and n as they stand after the mean-frame call for
    // quads.
    f.e2 = cross(f.n, f.e1);
    const double E = m.youngs_modulus, nu = m.poisson_ratio;
    const double C = E / (1 - nu * nu);
    // Row-major 3 x 3 stiffness for (11, 22, engineering 12). Laminate data replaces it when the
    // section supplies them.
    std::array<double, 9> Q{C, nu * C, 0, nu * C, C, 0, 0, 0, E / (2 * (1 + nu))};
    const double t = section_value_or(model.section_thicknesses, set, 1.0);
    ShellLaminateMats lm;
    if (shell_laminate_mats(model, set, t, lm)) Q = lm.Q;
    std::vector<std::array<double, 2>> p(n);
    std::vector<double> u(n), v(n), th1(n), th2(n), w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const V3 d = sub(x[i], x[0]);
        p[i] = {dot(d, f.e1), dot(d, f.e2)};
        const V3 ti{ue[6 * i], ue[6 * i + 1], ue[6 * i + 2]}, ri{ue[6 * i + 3], ue[6 * i + 4], ue[6 * i + 5]};
        th1[i] = dot(ri, f.e1);
        th2[i] = dot(ri, f.e2);
        w[i] = dot(ti, f.n);
        // Moves the in-plane displacement along the normal by the nodal offset, using the small
        // rotation: th2 shifts a point at height z by z * th2 along e1, and th1 shifts it by -z *
        // th1 along e2. With th2 = 0.01 and zoff = 2, u drops by 0.02.
        u[i] = dot(ti, f.e1) - th2[i] * zoff[i];
        v[i] = dot(ti, f.e2) + th1[i] * zoff[i];
    }
    const bool composite_set = model.composite_sets.count(set) != 0;
    const ElementTraits& traits = traits_of(e);
    const bool reduced = traits.is_one_of(ElementKind::S4R, ElementKind::S3R);
    double z;
    // g is a fraction of the thickness measured from the mid-surface: g = 0.25 with t = 2 gives z
    // = 0.5. A non-finite g selects a default face, which depends on element kind and section.
    if (std::isfinite(g)) z = g * t;
    else z = (traits.is(ElementKind::S4R) || composite_set) ? t / 2 : -t / 2;
    std::array<double, 9> Qbar{};
    // Must follow the choice of z, because the ply stiffness is looked up at that height. When
    // found, it takes the place of Q in the stress product.
    const bool ply = composite_Qbar_at(*ctx.structural, model, set, f.e1, f.e2, f.n, z, Qbar);
    const double nu_e33 = nu;
    // Developer switch: the triangle's curvatures from the Kirchhoff
    // rotation field at its centroid instead of the linear one.
    const bool dkt = n == 3 && ctx.shells->s3_kirchhoff_recovery;
    std::array<double, 3> dkt_curvature{};
    if (dkt) {
        std::array<std::array<double, 2>, 3> corners{};
        std::array<double, 9> dofs{};
        for (std::size_t i = 0; i < 3; ++i) {
            corners[i] = p[i];
            // Three degrees of freedom per corner: deflection, then the rotations about e1 and e2.
            dofs[3 * i] = w[i];
            dofs[3 * i + 1] = th1[i];
            dofs[3 * i + 2] = th2[i];
        }
        dkt_curvature = s3_dkt_curvature_centroid(corners, dofs);
    }
    for (std::size_t k = 0; k < n; ++k) {
        // Reduced elements are evaluated once, at the centre, and the first node's result is
        // copied to the others.
        if (reduced && k > 0) {
            strain[k] = strain[0];
            stress[k] = stress[0];
            continue;
        }
        double dx[4] = {}, dy[4] = {};
        if (n == 3) {
            if (!tri_grad(p, dx, dy)) continue;
        } else {
            // Full integration evaluates at the Gauss point on node k's side and assigns that
            // value to the node without extrapolating.
            const double xi = reduced ? 0.0 : QUAD4_XI[k][0] * kG, eta = reduced ? 0.0 : QUAD4_XI[k][1] * kG;
            const Grad4 gr = grad4(p, xi, eta);
            if (std::abs(gr.det) < 1e-30) continue;
            std::copy(gr.dx, gr.dx + 4, dx);
            std::copy(gr.dy, gr.dy + 4, dy);
        }
        double em[3] = {}, kc[3] = {};
        for (std::size_t i = 0; i < n; ++i) {
            em[0] += dx[i] * u[i];
            em[1] += dy[i] * v[i];
            em[2] += dy[i] * u[i] + dx[i] * v[i];
            // Curvatures follow from u(z) = u + z * th2 and v(z) = v - z * th1, which is where the
            // minus signs on th1 come from. The twist is an engineering value, like em[2].
            kc[0] += dx[i] * th2[i];
            kc[1] += -dy[i] * th1[i];
            kc[2] += dy[i] * th2[i] - dx[i] * th1[i];
        }
        if (dkt) std::copy(dkt_curvature.begin(), dkt_curvature.end(), kc);
        const double eps[3] = {em[0] + z * kc[0], em[1] + z * kc[1], em[2] + z * kc[2]};
        const std::array<double, 9>& S = ply ? Qbar : Q;
        double s[3];
        for (int r = 0; r < 3; ++r) s[r] = S[3 * r] * eps[0] + S[3 * r + 1] * eps[1] + S[3 * r + 2] * eps[2];
        // Plane stress thickness strain from zero normal stress. With nu = 0.3 and an in-plane sum
        // of 0.001 it is about -0.00043.
        const double e33 = ctx.shells->thickness_strain ? -nu_e33 / (1 - nu_e33) * (eps[0] + eps[1]) : 0.0;
        strain[k] = to_global(f, eps[0], eps[1], eps[2] / 2, e33, true);
        stress[k] = to_global(f, s[0], s[1], s[2], 0.0, false);
    }
}

// Builds the axes of a triangle or quad from its node positions. Applying the same rule to the
// undeformed and deformed nodes is what lets the rigid rotation be read off as the difference
// between two frames.
Frame nl_frame(const std::vector<V3>& x) {
    Frame f;
    V3 nn, a;
    if (x.size() == 4) {
        // The cross product of the diagonals gives a mean normal for a warped quad. The e1
        // direction joins the midpoints of two opposite sides, which is half the difference of the
        // diagonals, and so is perpendicular to this normal.
        nn = cross(sub(x[2], x[0]), sub(x[3], x[1]));
        for (int j = 0; j < 3; ++j) a[j] = (x[1][j] + x[2][j]) / 2 - (x[0][j] + x[3][j]) / 2;
        // Coincident midpoints give no direction, so the first edge is used instead.
        if (norm(a) < 1e-30 || norm(unit_or_zero(a)) < 1e-14) a = sub(x[1], x[0]);
    } else {
        nn = cross(sub(x[1], x[0]), sub(x[2], x[0]));
        a = sub(x[1], x[0]);
    }
    f.n = unit_or_zero(nn);
    if (norm(f.n) < 1e-14) f.n = {0, 0, 1};
    f.e1 = unit_or_zero(a);
    f.e2 = unit_or_zero(cross(f.n, f.e1));
    return f;
}

// Corotational recovery: the rigid motion between the undeformed and deformed frames is removed,
// and what remains is treated with the small-strain formulas on the undeformed shape. Degenerate
// frames leave the outputs untouched.
void nonlinear_branch(const Model& model, const Element& e, const Material& m, const std::string& set,
                      const std::vector<double>& ue, std::vector<V6>& strain, std::vector<V6>& stress, double g) {
    const std::size_t n = e.nodes.size();
    std::vector<V3> X, x;
    for (std::size_t i = 0; i < n; ++i) {
        X.push_back(model.nodes.at(e.nodes[i]));
        x.push_back({X[i][0] + ue[6 * i], X[i][1] + ue[6 * i + 1], X[i][2] + ue[6 * i + 2]});
    }
    const Frame F = nl_frame(X), f = nl_frame(x);
    for (const V3* v : {&F.e1, &F.e2, &F.n, &f.e1, &f.e2, &f.n})
        if (norm(*v) < 1e-14) return;
    V3 C{}, c{};
    for (std::size_t i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j) {
            C[j] += X[i][j] / static_cast<double>(n);
            c[j] += x[i][j] / static_cast<double>(n);
        }
    std::vector<std::array<double, 2>> P(n);
    // Undeformed coordinates about the centroid; the gradients below are taken on this shape.
    for (std::size_t i = 0; i < n; ++i) P[i] = {dot(sub(X[i], C), F.e1), dot(sub(X[i], C), F.e2)};
    // Sum of the outer products of current and undeformed axes, the rotation that carries F onto
    // f.
    double R[3][3] = {};
    const V3 Fr[3] = {F.e1, F.e2, F.n}, fr[3] = {f.e1, f.e2, f.n};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R[i][j] += fr[k][i] * Fr[k][j];
    // Rounding can push the cosine slightly past 1 in magnitude, where acos would return NaN.
    const double arg = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1) / 2, -1.0, 1.0);
    const double ang = std::acos(arg);
    // Rotation vector from the skew part of R. The factor tends to 0.5 as the angle goes to zero.
    // For a quarter turn about the third axis it is 0.785, the skew difference is 2, and om[2] is
    // 1.571.
    const double fac = (ang <= 1e-6 || arg >= 1.0 || std::abs(std::sin(ang)) < 1e-12) ? 0.5 : ang / (2 * std::sin(ang));
    const V3 om{fac * (R[2][1] - R[1][2]), fac * (R[0][2] - R[2][0]), fac * (R[1][0] - R[0][1])};
    std::vector<double> um(2 * n), th1(n), th2(n);
    for (std::size_t i = 0; i < n; ++i) {
        const V3 rel = sub(x[i], c);
        // Position in the current frame minus position in the undeformed frame: a pure rigid
        // motion gives zero, however large.
        um[2 * i] = dot(rel, f.e1) - P[i][0];
        um[2 * i + 1] = dot(rel, f.e2) - P[i][1];
        const V3 r{ue[6 * i + 3] - om[0], ue[6 * i + 4] - om[1], ue[6 * i + 5] - om[2]};
        th1[i] = dot(r, f.e1);
        th2[i] = dot(r, f.e2);
    }
    const double E = m.youngs_modulus, nu = m.poisson_ratio, Cc = E / (1 - nu * nu);
    std::array<double, 9> Q{Cc, nu * Cc, 0, nu * Cc, Cc, 0, 0, 0, E / (2 * (1 + nu))};
    const double t = section_value_or(model.section_thicknesses, set, 1.0);
    ShellLaminateMats lm;
    std::array<double, 9> Dm{};
    // Membrane stiffness through the thickness, used only to solve for the enhanced modes. A
    // common scale such as t cancels there, but the ratios between its entries matter.
    for (int i = 0; i < 9; ++i) Dm[i] = t * Q[i];
    if (shell_laminate_mats(model, set, t, lm)) {
        Q = lm.Q;
        Dm = lm.A;
    }
    double alpha[4] = {};
    const bool s4 = traits_of(e).is(ElementKind::S4) && n == 4;
    if (s4) {
        // Kaa couples the four internal modes with each other and Kau couples them with the eight
        // in-plane displacements, both summed over the 2 x 2 points.
        double Kaa[16] = {}, Kau[4][8] = {};
        for (int q = 0; q < 4; ++q) {
            const double xi = QUAD4_XI[q][0] * kG, eta = QUAD4_XI[q][1] * kG;
            const Grad4 gr = grad4(P, xi, eta);
            if (std::abs(gr.det) < 1e-30) continue;
            const std::array<double, 4> ji = gr.J.inverse();
            // Gradients of the modes 1 - xi^2 and 1 - eta^2, whose natural derivatives are -2 xi
            // and -2 eta, mapped by the inverse Jacobian. Modes 0 and 1 act along e1, 2 and 3
            // along e2.
            const double ax = ji[0] * (-2 * xi), ae = ji[1] * (-2 * eta), bx = ji[2] * (-2 * xi), be = ji[3] * (-2 * eta);
            const double Gm[12] = {ax, ae, 0, 0, 0, 0, bx, be, bx, be, ax, ae};
            double B[24] = {};
            for (int i = 0; i < 4; ++i) {
                B[2 * i] = gr.dx[i];
                B[8 + 2 * i + 1] = gr.dy[i];
                B[16 + 2 * i] = gr.dy[i];
                B[16 + 2 * i + 1] = gr.dx[i];
            }
            const double w = std::abs(gr.det);
            for (int r = 0; r < 4; ++r) {
                for (int cc = 0; cc < 4; ++cc)
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b) Kaa[4 * r + cc] += Gm[4 * a + r] * Dm[3 * a + b] * Gm[4 * b + cc] * w;
                for (int cc = 0; cc < 8; ++cc)
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b) Kau[r][cc] += Gm[4 * a + r] * Dm[3 * a + b] * B[8 * b + cc] * w;
            }
        }
        double Ki[16];
        // Condenses the modes out: alpha = -Kaa^-1 Kau um. If Kaa is singular alpha stays zero and
        // the plain bilinear strain remains.
        if (invert4(Kaa, Ki))
            for (int r = 0; r < 4; ++r)
                for (int a = 0; a < 4; ++a)
                    for (int cc = 0; cc < 8; ++cc) alpha[r] -= Ki[4 * r + a] * Kau[a][cc] * um[cc];
    }
    const double z = std::isfinite(g) ? g * t : t / 2;
    for (std::size_t k = 0; k < n; ++k) {
        double dx[4] = {}, dy[4] = {}, ge[3] = {};
        if (n == 3) {
            if (!tri_grad(P, dx, dy)) continue;
        } else {
            const double xi = QUAD4_XI[k][0] * kG, eta = QUAD4_XI[k][1] * kG;
            const Grad4 gr = grad4(P, xi, eta);
            if (std::abs(gr.det) < 1e-30) continue;
            std::copy(gr.dx, gr.dx + 4, dx);
            std::copy(gr.dy, gr.dy + 4, dy);
            if (s4) {
                const std::array<double, 4> ji = gr.J.inverse();
                // Must use the same mode gradients as the solve for alpha above; changing one
                // without the other makes the amplitudes meaningless.
                const double ax = ji[0] * (-2 * xi), ae = ji[1] * (-2 * eta), bx = ji[2] * (-2 * xi), be = ji[3] * (-2 * eta);
                ge[0] = ax * alpha[0] + ae * alpha[1];
                ge[1] = bx * alpha[2] + be * alpha[3];
                ge[2] = bx * alpha[0] + be * alpha[1] + ax * alpha[2] + ae * alpha[3];
            }
        }
        double em[3] = {ge[0], ge[1], ge[2]}, kc[3] = {};
        for (std::size_t i = 0; i < n; ++i) {
            em[0] += dx[i] * um[2 * i];
            em[1] += dy[i] * um[2 * i + 1];
            em[2] += dy[i] * um[2 * i] + dx[i] * um[2 * i + 1];
            kc[0] += dx[i] * th2[i];
            kc[1] += -dy[i] * th1[i];
            kc[2] += dy[i] * th2[i] - dx[i] * th1[i];
        }
        const double eps[3] = {em[0] + z * kc[0], em[1] + z * kc[1], em[2] + z * kc[2]};
        double s[3];
        for (int r = 0; r < 3; ++r) s[r] = Q[3 * r] * eps[0] + Q[3 * r + 1] * eps[1] + Q[3 * r + 2] * eps[2];
        // The components refer to the rotated element, so the current frame f takes them to global
        // axes, not F.
        strain[k] = to_global(f, eps[0], eps[1], eps[2] / 2, 0.0, true);
        stress[k] = to_global(f, s[0], s[1], s[2], 0.0, false);
    }
}

}  // namespace

// Picks the recovery branch. False means the element is not handled here; true means a branch ran.
// Both output vectors must already hold one entry per node, because the branches assign by index
// and never resize.
bool shell_nodal_strain_stress(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                               const std::vector<double>& ue, std::vector<V6>& strain, std::vector<V6>& stress,
                               double g) {
    const ElementTraits& traits = traits_of(element);
    if (traits.family != ElementFamily::shell && traits.family != ElementFamily::axisymmetric_shell) return false;
    const std::size_t n = element.nodes.size();
    // Six values per node: three translations, then three rotations.
    if (ue.size() < 6 * n) return false;
    const std::string set = elset_of_element(model, element_id);
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr) return false;
    // Tested before the node count check, which would turn away every eight-node element.
    if (quadratic_branch_applies(model, element, *m, set)) {
        quadratic_branch(model, element, *m, set, ue, strain, stress, g);
        return true;
    }
    if (n != 3 && n != 4) return false;
    // Axisymmetric shells pass the family test, and a three-node one would pass the node count
    // too, but the branches below need a surface element.
    if (traits.is_one_of(ElementKind::SAX2, ElementKind::SAX1)) return false;
    if (model.nlgeom)
        nonlinear_branch(model, element, *m, set, ue, strain, stress, g);
    else
        small_strain_branch(ctx, model, element, *m, set, ue, strain, stress, g);
    return true;
}

}  // namespace quellarion
