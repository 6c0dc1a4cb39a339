/*
 * Assembles force, tangent and new point states for eight-node solids, with the stress usually
 * coming from a return mapping of the strain increment between u_prev and u. Two routines
 * integrate at eight points with an averaged dilatation, one for small and one for finite strain.
 * The reduced ones use a single point with mean temperatures plus hourglass control, either
 * assembled here or left to a called kernel. The last is purely linear and keeps no history. Old
 * states are read and new ones written separately, so a step can be repeated from the same start.
 */
#include "elements/inelastic_hex8.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "elements/c3d8i.hpp"
#include "elements/c3d8r.hpp"
#include "elements/c3d8r_finite.hpp"
#include "elements/c3d8r_gamma_hourglass.hpp"
#include "elements/c3d8r_hourglass.hpp"
#include "elements/hex8.hpp"
#include "materials/finite_strain.hpp"
#include "materials/return_mapping.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

Hex8Coords hex_coords(const NodeCoords& coords) {
    if (coords.size() != 8) throw std::runtime_error("C3D8 需要 8 节点");
    Hex8Coords X{};
    for (std::size_t i = 0; i < 8; ++i) X[i] = coords[i];
    return X;
}

// Views the gradient storage as rows of three doubles without copying, so g must outlive the
// returned pointer.
const double (*rows(const Hex8Grad& g))[3] { return reinterpret_cast<const double(*)[3]>(g.data()); }

// The flag alone is not enough: without hardening points the material is treated as elastic by the
// hourglass choices below.
bool is_plastic(const Material& m) { return m.inelastic && !m.plastic_points.empty(); }

void require_displacements(const SolidKernelArgs& a, std::size_t m) {
    if (a.u.size() != m || a.u_prev.size() != m)
        throw std::runtime_error("单元位移维度不匹配: " + a.type);
}

// Symmetric part of G as a strain vector (shears doubled).
Vec6 sym_strain(const Eigen::Matrix3d& G) {
    // The order is 11, 22, 33, 12, 13, 23. Off-diagonal entries 0.01 and 0.03 give a shear of
    // 0.04, not their mean.
    return {G(0, 0), G(1, 1), G(2, 2), G(0, 1) + G(1, 0), G(0, 2) + G(2, 0), G(1, 2) + G(2, 1)};
}

// Turns the spin part of an increment into a rotation. The result is orthogonal for a spin of any
// size, and the inverse exists because W is skew. A planar spin of 0.2 gives an angle of 2
// atan(0.1), about 0.1993.
Eigen::Matrix3d hughes_winget(const Eigen::Matrix3d& G) {
    const Eigen::Matrix3d W = 0.5 * (G - G.transpose());
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    return (I - 0.5 * W).inverse() * (I + 0.5 * W);
}

}  // namespace

void hex8_small_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                     std::vector<double>& K, ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8B Bm{}, B{}, Bv{}, Bb{};
    mean_dilatation_Bvol(X, Bm);
    std::vector<double> du(24);
    // The return mapping advances the old state by an increment, so the strain is built from the
    // change in displacement, not the total.
    for (int i = 0; i < 24; ++i) du[i] = a.u[i] - a.u_prev[i];
    fe.assign(24, 0.0);
    K.assign(576, 0.0);
    new_state.point_states.assign(8, GaussPointState{});
    const auto pts = gauss_points();
    for (std::size_t p = 0; p < pts.size(); ++p) {
        Hex8Grad g{};
        double detJ = 0.0;
        jacobian_and_dNdx(X, pts[p][0], pts[p][1], pts[p][2], g, detJ);
        B_matrix(g, B);
        B_volumetric(g, Bv);
        B_bar(B, Bv, Bm, Bb);
        const auto N = shape_functions(pts[p][0], pts[p][1], pts[p][2]);
        const double Tp = interpolate_nodal(a.T, N.data(), 8);
        const double dTp = interpolate_nodal(a.dT, N.data(), 8);
        Vec6 de = B_times(Bb.data(), du, 24);
        // Thermal strain is removed before the return mapping, so free expansion causes no stress.
        subtract_thermal_strain(a.material, Tp, dTp, de);
        Vec6 s{};
        Mat6 C{};
        radial_return_mapping(a.D, de, old_point(a.old_state, p), a.material, Tp, s,
                              new_state.point_states[p], C);
        // detJ alone is the integration weight because the weights of the 2x2x2 Gauss rule are all
        // 1. Force and tangent use the same averaged matrix Bb, which keeps them consistent.
        add_BT_sigma(Bb.data(), s, detJ, fe.data(), 24);
        add_BTDB(Bb.data(), C, detJ, K.data(), 24);
    }
}

void hex8_finite_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                      std::vector<double>& K, ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    // Built once: the C3D8 difference tangent evaluates this path 49 times.
    static const auto pts = gauss_points();
    Hex8Grad g[8];
    double detJ[8];
    Eigen::Matrix3d Fn[8], F[8];
    double V = 0.0, sum_Jn = 0.0, sum_J = 0.0;
    // A separate first pass is needed because the scaling of each point depends on the mean
    // determinants of the whole element. The gradients belong to the undeformed nodes.
    for (std::size_t p = 0; p < 8; ++p) {
        jacobian_and_dNdx(X, pts[p][0], pts[p][1], pts[p][2], g[p], detJ[p]);
        Fn[p] = compute_deformation_gradient(8, rows(g[p]), a.u_prev.data());
        F[p] = compute_deformation_gradient(8, rows(g[p]), a.u.data());
        V += detJ[p];
        sum_Jn += Fn[p].determinant() * detJ[p];
        sum_J += F[p].determinant() * detJ[p];
    }
    const double Jbar_n = V > 1e-30 ? sum_Jn / V : 1.0;
    const double Jbar = V > 1e-30 ? sum_J / V : 1.0;

    fe.assign(24, 0.0);
    K.assign(576, 0.0);
    new_state.point_states.assign(8, GaussPointState{});
    double gvol[24] = {};
    double W = 0.0, P = 0.0;
    double BL[6 * 24];
    for (std::size_t p = 0; p < 8; ++p) {
        const double Jn = Fn[p].determinant();
        const double J = F[p].determinant();
        if (!(J > 0.0) || !std::isfinite(J)) throw std::domain_error("C3D8: non-positive deformation Jacobian");
        const double cn = std::cbrt(std::max(Jbar_n / std::max(Jn, 1e-16), 1e-16));
        // Gives the scaled gradient the element's mean determinant: J = 0.5 and Jbar = 4 give c =
        // 2, and 8 * 0.5 = 4. The previous gradient is scaled by its own mean in the same way.
        const double c = std::cbrt(std::max(Jbar / std::max(J, 1e-16), 1e-16));
        const Eigen::Matrix3d Fbn = cn * Fn[p];
        const Eigen::Matrix3d Fb = c * F[p];
        const Eigen::Matrix3d Fmid = 0.5 * (Fbn + Fb);
        // Dividing by the midpoint gradient brings the increment close to a logarithmic strain. A
        // stretch from 1 to 1.1 gives 0.1 / 1.05 = 0.0952, against ln 1.1 = 0.0953.
        const Eigen::Matrix3d G = (Fb - Fbn) * Fmid.inverse();
        Vec6 de = sym_strain(G);
        // The old state is rotated first, so that its tensors and the new strain increment refer
        // to the same orientation.
        const GaussPointState turned = finite_rotate_state(old_point(a.old_state, p), hughes_winget(G));
        const auto N = shape_functions(pts[p][0], pts[p][1], pts[p][2]);
        const double Tp = interpolate_nodal(a.T, N.data(), 8);
        const double dTp = interpolate_nodal(a.dT, N.data(), 8);
        subtract_thermal_strain(a.material, Tp, dTp, de);
        Vec6 sigma{};
        Mat6 C{};
        GaussPointState& st = new_state.point_states[p];
        radial_return_mapping(a.D, de, turned, a.material, Tp, sigma, st, C);
        // The unscaled gradient is stored, row by row, not the volume-averaged Fb that drives the
        // stress.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) st.deformation_gradient[3 * i + j] = F[p](i, j);

        // S serves only the tangent. The force is built from tau below, so a change to one does
        // not carry over to the other.
        const Vec6 S = cauchy_to_pk2(sigma, F[p]);
        compute_solid_BL_and_Ksigma(8, rows(g[p]), a.u.data(), BL, S, detJ[p], K.data());
        add_BTDB(BL, C, detJ[p], K.data(), 24);

        // Deviatoric Kirchhoff stress at the point, pressure as the element mean.
        double tau[6];
        // The stress was computed from Fb, whose determinant is Jbar, so that is the factor from
        // Cauchy to Kirchhoff stress, not the point's own J.
        for (int k = 0; k < 6; ++k) tau[k] = Jbar * sigma[k];
        const double pr = (tau[0] + tau[1] + tau[2]) / 3.0;
        const Eigen::Matrix3d FinvT = F[p].inverse().transpose();
        Eigen::Matrix3d td;
        td << tau[0] - pr, tau[3], tau[4], tau[3], tau[1] - pr, tau[5], tau[4], tau[5], tau[2] - pr;
        for (int n = 0; n < 8; ++n) {
            const Eigen::Vector3d na = FinvT * Eigen::Vector3d(g[p][n][0], g[p][n][1], g[p][n][2]);
            const Eigen::Vector3d fa = detJ[p] * (td * na);
            for (int i = 0; i < 3; ++i) {
                fe[3 * n + i] += fa(i);
                // J times the current shape gradient is the derivative of J with respect to a
                // nodal displacement, so gvol collects the derivative of the current element
                // volume.
                gvol[3 * n + i] += J * detJ[p] * na(i);
            }
        }
        W += detJ[p];
        P += pr * detJ[p];
    }
    if (W > 0.0) {
        // P / W is the mean Kirchhoff pressure, and division by Jbar makes it a Cauchy pressure,
        // which is the quantity that works against a volume change. It is positive in tension.
        for (int i = 0; i < 24; ++i) fe[i] += gvol[i] * P / (W * Jbar);
    }
}

void c3d8r_small_strain_force_tangent(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                      std::vector<double>& fe, std::vector<double>& K,
                                      ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    const bool plastic = is_plastic(a.material);
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    const double Tm = mean_nodal(a.T, 8);
    const double dTm = mean_nodal(a.dT, 8);
    std::vector<double> du(24);
    for (int i = 0; i < 24; ++i) du[i] = a.u[i] - a.u_prev[i];
    Vec6 de = B_times(B.data(), du, 24);
    subtract_thermal_strain(a.material, Tm, dTm, de);
    new_state.point_states.assign(1, GaussPointState{});
    Vec6 s{};
    Mat6 C{};
    radial_return_mapping(a.D, de, old_point(a.old_state, 0), a.material, Tm, s,
                          new_state.point_states[0], C);
    fe.assign(24, 0.0);
    K.assign(576, 0.0);
    add_BT_sigma(B.data(), s, V, fe.data(), 24);
    add_BTDB(B.data(), C, V, K.data(), 24);

    // The one-point element needs its hourglass stiffness also with enhanced
    // control, or its tangent is singular in the hourglass modes.
    Mat6 Dhg = a.D;
    // Index 3 is the 12 shear in this ordering. The floor keeps the shear modulus positive when
    // plastic flow has reduced it to nearly nothing.
    const double C1212 = std::max(C[3 * 6 + 3], 1e-30);
    if (plastic) {
        const double D1212 = std::max(a.D[3 * 6 + 3], 1e-30);
        bool set = false;
        double G = 0.0;
        // A blend value takes precedence over hg_dep, which is only consulted when no blend is
        // set.
        if (sw.hg_dep_blend_set) {
            const double beta = sw.hg_dep_blend;
            const double bl = std::min(beta, 1.0);
            // With beta = 0.25, an elastic shear of 80 and a plastic one of 40, G is 60 + 10 = 70.
            // A negative beta, or one of 1 and above, selects the plastic value in full.
            G = beta < 0.0 ? C1212 : (1.0 - bl) * D1212 + bl * C1212;
            set = true;
        } else if (sw.hg_dep) {
            G = C1212;
            set = true;
        }
        if (set)
            for (int k = 3; k < 6; ++k) Dhg[6 * k + k] = G;
    }
    Hex8Coords Xhg = X;
    // Moves the hourglass geometry to the deformed nodes. The strain matrix and volume above still
    // refer to X.
    if (plastic && sw.updated_hg) {
        for (int n = 0; n < 8; ++n)
            for (int i = 0; i < 3; ++i) Xhg[n][i] += a.u[3 * n + i];
    }
    Hex8K Khg{};
    c3d8r_add_stiffness_hourglass(Xhg, Dhg, a.hourglass_scale, Khg);
    // This choice affects only the force. Khg is added to K on both branches.
    if (plastic && sw.gamma_force) {
        c3d8r_linear_plastic_gamma_hg_force_only(X, b, V, a.D, a.hourglass_scale, sw.hg_dep, C1212,
                                                 a.u.data(), fe.data());
    } else {
        for (int r = 0; r < 24; ++r) {
            double v = 0.0;
            // The hourglass force uses the total displacement, since no hourglass force is carried
            // in the point state from step to step.
            for (int c = 0; c < 24; ++c) v += Khg[24 * r + c] * a.u[c];
            fe[r] += v;
        }
    }
    for (int k = 0; k < 576; ++k) K[k] += Khg[k];
}

void c3d8r_finite_strain_path(const SolidKernelArgs& a, std::vector<double>& fe,
                              std::vector<double>* ke, ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad b0{};
    double V0 = 0.0;
    // Gradient and volume come from the undeformed nodes, and the kernel receives both
    // displacement vectors to form its own increment. The gradient routine differs from the one in
    // the small-strain path, so the two are not interchangeable here.
    c3d8r_uniform_strain_gradient(X, b0, V0);
    new_state.point_states.assign(1, GaussPointState{});
    c3d8r_finite_force_tangent(X, a.D, a.material, a.u_prev.data(), a.u.data(),
                               old_point(a.old_state, 0), new_state.point_states[0],
                               mean_nodal(a.T, 8), mean_nodal(a.dT, 8), b0, V0, a.enhanced,
                               a.hourglass_scale, fe, ke);
}

void c3d8r_gamma_hourglass_path(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                std::vector<double>& fe, std::vector<double>* ke,
                                ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad b{};
    double V = 0.0;
    // Of the switches, this path reads only hg_dep. It shares the gradient routine of the
    // small-strain path and hands the kernel both b and the matrix B built from it.
    c3d8r_uniform_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    new_state.point_states.assign(1, GaussPointState{});
    c3d8r_linear_plastic_gamma_hg_force_tangent(
        X, b, V, B, a.D, a.material, a.u_prev.data(), a.u.data(), old_point(a.old_state, 0),
        mean_nodal(a.T, 8), mean_nodal(a.dT, 8), a.hourglass_scale, sw.hg_dep,
        new_state.point_states[0], fe, ke);
}

void c3d8r_mixed_hourglass_path(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                std::vector<double>& fe, std::vector<double>* ke,
                                ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad b{};
    double V = 0.0;
    // Uses the uniform strain gradient, as the finite-strain path does. Only the two mixed options
    // are taken from sw; the hg_dep and blend settings have no effect here.
    c3d8r_uniform_strain_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    new_state.point_states.assign(1, GaussPointState{});
    c3d8r_linear_plastic_mixed_hg_tangent(
        X, B, V, a.D, a.material, a.u_prev.data(), a.u.data(), old_point(a.old_state, 0),
        mean_nodal(a.T, 8), mean_nodal(a.dT, 8), a.hourglass_scale,
        MixedHourglassOptions{sw.mixed_blend, sw.mixed_analytic}, new_state.point_states[0], fe, ke);
}

void c3d8i_linear_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                std::vector<double>& K, ElementState& new_state) {
    require_displacements(a, 3 * a.coords.size());
    // The stiffness depends only on coordinates and D, so the force follows from the total
    // displacement; u_prev is merely checked for length.
    K = c3d8i_stiffness(a.coords, a.D);
    fe.assign(24, 0.0);
    for (int r = 0; r < 24; ++r) {
        double v = 0.0;
        for (int c = 0; c < 24; ++c) v += K[24 * r + c] * a.u[c];
        fe[r] = v;
    }
    const std::vector<double> fth = linear_path_thermal_force(a, a.D);
    // The thermal load is subtracted, so free expansion balances K u. An empty vector leaves the
    // force unchanged.
    for (std::size_t i = 0; i < fth.size() && i < fe.size(); ++i) fe[i] -= fth[i];
    // A linear response has no point history, so entries from an earlier use of this state are
    // dropped.
    new_state.point_states.clear();
}

}  // namespace quellarion
