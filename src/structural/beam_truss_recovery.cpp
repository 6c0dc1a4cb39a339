/*
 * Turns the end displacements of a truss or beam into one strain and one stress tensor per node,
 * in global axes. A truss has a single axial value. A beam takes one of two paths: without section
 * points, a bending magnitude is added to the axial stress and both nodes get the same result;
 * with them, end curvatures and twist are evaluated at points of the cross-section and the
 * governing point is kept for each end. Both paths build their tensors through axial_shear_voigt,
 * with local directions from beam_axes.
 */
#include "structural/beam_truss_recovery.hpp"

#include <cmath>
#include <string>

#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "structural/beam_frame.hpp"
#include "structural/structural_sections.hpp"

namespace quellarion {

namespace {

using V6 = std::array<double, 6>;

// Entries past the end of u read as zero, so a vector without rotations can be passed.
BV3 at3(const std::vector<double>& u, std::size_t o) {
    BV3 v{0, 0, 0};
    for (std::size_t k = 0; k < 3; ++k) v[k] = o + k < u.size() ? u[o + k] : 0.0;
    return v;
}

// Voigt form of a e1 e1^T + b (e1 t^T + t e1^T); engineering shears when
// the tensor is a strain.
V6 axial_shear_voigt(const BV3& e1, double a, const BV3& t, double b, bool engineering) {
    // Components are ordered xx, yy, zz, xy, xz, yz. Passing t = e1 with b = 0 leaves the pure
    // axial tensor.
    double T[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) T[i][j] = a * e1[i] * e1[j] + b * (e1[i] * t[j] + t[i] * e1[j]);
    const double f = engineering ? 2.0 : 1.0;
    return {T[0][0], T[1][1], T[2][2], f * T[0][1], f * T[0][2], f * T[1][2]};
}

// Local directions of a beam: e1 along the chord, b the part of n1 normal to it, and a = e1 x n1
// across both. Section coordinate x1 runs along b and x2 along a.
struct Axes {
    BV3 e1{}, a{}, b{};
    double L = 0.0;
};

Axes beam_axes(const BV3& P1, const BV3& P2, const BV3& n1) {
    Axes ax;
    const BV3 d = vec3::sub(P2, P1);
    ax.L = vec3::norm(d);
    ax.e1 = ax.L < 1e-30 ? BV3{0, 0, 0} : vec3::scale(d, 1.0 / ax.L);
    BV3 a = vec3::cross(ax.e1, n1);
    // An n1 along the chord gives no cross product, so global x stands in for it.
    if (vec3::norm(a) < 1e-12) a = vec3::cross(ax.e1, {1.0, 0.0, 0.0});
    ax.a = unit3_loc(a);
    ax.b = unit3_loc(vec3::cross(ax.a, ax.e1));
    return ax;
}

// A section point: x1, x2 locate it, and t1, t2 are the components along b and a of its shear
// stress per unit of G times twist rate.
struct OutPt {
    double x1, x2, t1, t2;
};

}  // namespace

void truss_nodal_strain_stress(const Model& model, std::int32_t element_id, const Element& element,
                               const std::vector<double>& u_e, std::vector<V6>& strain, std::vector<V6>& stress) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr) return;
    const BV3 P1 = model.nodes.at(element.nodes.at(0)), P2 = model.nodes.at(element.nodes.at(1));
    const BV3 d = vec3::sub(P2, P1);
    const double L = vec3::norm(d);
    const BV3 e1 = L < 1e-30 ? BV3{0, 0, 0} : vec3::scale(d, 1.0 / L);
    const double E = m->youngs_modulus;
    // Only the extension along the undeformed chord counts. A zero-length element has e1 = 0 and
    // so gets zero stress instead of a division by zero.
    const double sigma = E * vec3::dot(vec3::sub(at3(u_e, 3), at3(u_e, 0)), e1) / std::max(L, 1e-30);
    const V6 s = axial_shear_voigt(e1, sigma, e1, 0.0, false);
    const V6 e = axial_shear_voigt(e1, sigma / std::max(E, 1e-30), e1, 0.0, true);
    // The loop runs over stress and writes strain as well, so strain must be at least as long.
    for (std::size_t k = 0; k < stress.size(); ++k) {
        stress[k] = s;
        strain[k] = e;
    }
}

void beam_nodal_strain_stress(const StructuralSwitches& sw, const Model& model, std::int32_t element_id, const Element& element,
                              const std::vector<double>& u_e, std::vector<V6>& strain, std::vector<V6>& stress) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr) return;
    const StructuralSection sec = structural_section(model, element_id);
    const double E = m->youngs_modulus, G = E / (2.0 * (1.0 + m->poisson_ratio));
    const double A = sec.area, I1 = sec.i11, I2 = sec.i22;
    const Axes ax = beam_axes(model.nodes.at(element.nodes.at(0)), model.nodes.at(element.nodes.at(1)), sec.n1);
    const double L = std::max(ax.L, 1e-30);
    const BV3 u1 = at3(u_e, 0), u2 = at3(u_e, 6);
    const double sigma_ax = E * vec3::dot(vec3::sub(u2, u1), ax.e1) / L;
    // Below 12 entries the rotation differences stay zero and the section-point path is closed.
    const bool rotations = u_e.size() >= 12;
    const BV3 r1 = at3(u_e, 3), r2 = at3(u_e, 9);
    const double dta = rotations ? vec3::dot(vec3::sub(r2, r1), ax.a) : 0.0;
    const double dtb = rotations ? vec3::dot(vec3::sub(r2, r1), ax.b) : 0.0;
    using K = ElementKind;
    const ElementTraits& traits = traits_of(element);
    const bool standard = traits.is_one_of(K::B31, K::B33, K::B21, K::B23);
    const bool section_points = standard && rotations &&
                                (sec.shape == "RECT" || sec.shape == "CIRC" || sec.profile != nullptr);
    if (!section_points) {
        const double sa = I1 > 0.0 ? E * (dta / L) * std::sqrt(4.0 * I1 / A) : 0.0;
        const double sb = I2 > 0.0 ? E * (dtb / L) * std::sqrt(4.0 * I2 / A) : 0.0;
        double sb_total = std::sqrt(sa * sa + sb * sb);
        if (sw.rect_beam_corner_stress && sec.shape == "RECT")
            sb_total = (std::sqrt(3.0 * I1 / A) * std::abs(dtb) + std::sqrt(3.0 * I2 / A) * std::abs(dta)) * E / L;
        // Bending enters as a magnitude, which selects the most tensile fibre: -10 axial with 4
        // bending gives -6.
        const double sigma = sigma_ax + sb_total;
        const V6 s = axial_shear_voigt(ax.e1, sigma, ax.e1, 0.0, false);
        const V6 e = axial_shear_voigt(ax.e1, sigma / std::max(E, 1e-30), ax.e1, 0.0, true);
        for (std::size_t k = 0; k < stress.size(); ++k) {
            stress[k] = s;
            strain[k] = e;
        }
        return;
    }
    // (c1, c2) is the point from which bending levers are measured. ys (along b) and zs (along a)
    // locate the point whose transverse displacement drives the cubic curvatures. They stay zero
    // without a profile.
    double c1 = 0.0, c2 = 0.0, ys = 0.0, zs = 0.0;
    std::vector<OutPt> pts;
    if (sec.profile != nullptr) {
        const auto& v = sec.profile->section_values;
        if (v[0] > 0.0) {
            c1 = v[2] / v[0];
            c2 = v[1] / v[0];
        }
        ys = v[9];
        zs = v[10];
        for (const BeamOutputPt& p : sec.profile->output_points) pts.push_back({p.x, p.y, p.tx, p.ty});
    }
    // Also reached by a profile that lists no output points.
    if (pts.empty()) {
        if (sec.shape == "RECT") {
            // Half sides recovered from the inertias: a 2 by 4 section has A = 8 and I1 = 10.667,
            // so h = sqrt(3 * 10.667 / 8) = 2.
            const double w = std::sqrt(3.0 * I2 / A), h = std::sqrt(3.0 * I1 / A);
            const double W = 2 * w, H = 2 * h, mx = std::max(W, H);
            double s1 = 0.0, s2 = 0.0;
            if (mx > 0.0) {
                // Working with side ratios keeps the powers near one. A square gives s1 = -0.15
                // and s2 = 0.15 times the side.
                const double p = W / mx, q = H / mx, P = p * p, Q = q * q;
                const double den = (23 * P * Q + P * P + Q * Q) * (2 * P + 2 * Q);
                s1 = -mx * (2 * P * P + 12 * P * Q + Q * Q) * P * q / den;
                s2 = mx * (12 * P * Q + P * P + 2 * Q * Q) * Q * p / den;
            }
            // The signs turn from corner to corner so that the shear circulates about the axis.
            pts = {{w, h, s1, s2}, {-w, h, s1, -s2}, {-w, -h, -s1, -s2}, {w, -h, -s1, s2}};
        } else {
            // For a solid circle I/A = r*r/4, which this inverts.
            const double r = std::sqrt(4.0 * I1 / A);
            pts = {{r, 0, 0, r}, {0, r, -r, 0}, {-r, 0, 0, -r}, {0, -r, r, 0}};
        }
    }
    // Curvatures about a and b at the two ends. B31 and B21 have one value over the length; the
    // others take the end values of a cubic deflection. End rotations -t and t about a, with no
    // deflection, give (4t - 2t)/L = 2t/L at both ends, the same as dta/L.
    double ka[2], kb[2];
    if (traits.is_one_of(K::B31, K::B21)) {
        ka[0] = ka[1] = dta / L;
        kb[0] = kb[1] = dtb / L;
    } else {
        const double phi1 = vec3::dot(r1, ax.e1), phi2 = vec3::dot(r2, ax.e1);
        const double Db = 6.0 * ((vec3::dot(u2, ax.b) - zs * phi2) - (vec3::dot(u1, ax.b) - zs * phi1)) / (L * L);
        const double Da = 6.0 * ((vec3::dot(u2, ax.a) + ys * phi2) - (vec3::dot(u1, ax.a) + ys * phi1)) / (L * L);
        const double r1a = vec3::dot(r1, ax.a), r2a = vec3::dot(r2, ax.a), r1b = vec3::dot(r1, ax.b), r2b = vec3::dot(r2, ax.b);
        ka[0] = Db - (4 * r1a + 2 * r2a) / L;
        kb[0] = -Da - (4 * r1b + 2 * r2b) / L;
        ka[1] = (4 * r2a + 2 * r1a) / L - Db;
        kb[1] = Da + (2 * r1b + 4 * r2b) / L;
    }
    // Axial stress at (c1, c2): the nodal extension plus what the end rotations add at that
    // offset.
    const double sigma_c = E * (vec3::dot(vec3::sub(u2, u1), ax.e1) + c2 * dtb - c1 * dta) / L;
    const double kt = vec3::dot(vec3::sub(r2, r1), ax.e1) / L;
    for (std::size_t k = 0; k < 2 && k < stress.size(); ++k) {
        double best_s = -1.0, best_e = -1e300;
        bool have_s = false, have_e = false;
        V6 s_out{}, e_out{};
        for (const OutPt& p : pts) {
            // Rotation about b stretches points at positive x2, while rotation about a shortens
            // those at positive x1, hence the opposite signs.
            const double sigma = E * ((p.x2 - c2) * kb[k] - (p.x1 - c1) * ka[k]) + sigma_c;
            const double lever = std::sqrt(p.t1 * p.t1 + p.t2 * p.t2);
            const double tau = G * kt * lever;
            BV3 dir{0, 0, 0};
            if (lever > 0.0) dir = unit3_loc(vec3::add(vec3::scale(ax.b, p.t1), vec3::scale(ax.a, p.t2)));
            const double vm = std::sqrt(sigma * sigma + 3.0 * tau * tau);
            // The first point is accepted outright; a later one must win by more than round-off,
            // so ties between symmetric corners keep the earlier point.
            if (!have_s || vm - best_s > 1e-12 * std::abs(best_s)) {
                best_s = vm;
                have_s = true;
                s_out = axial_shear_voigt(ax.e1, sigma, dir, tau, false);
            }
            const double eps = sigma / std::max(E, 1e-30), gam = tau / std::max(G, 1e-30);
            // Largest principal strain of the axial and shear pair: eps = 3 and gam = 4 give 2.5 +
            // 1.5 = 4. Strain is chosen separately from stress, so the two may come from different
            // points.
            const double ep = std::sqrt(eps * eps / 4.0 + gam * gam / 4.0) + eps / 2.0;
            if (!have_e || ep - best_e > 1e-12 * std::abs(best_e)) {
                best_e = ep;
                have_e = true;
                // gam / 2 is the tensor shear; the engineering flag doubles it back to gam.
                e_out = axial_shear_voigt(ax.e1, eps, dir, gam / 2.0, true);
            }
        }
        stress[k] = s_out;
        strain[k] = e_out;
    }
}

}  // namespace quellarion
