/*
 * Computes the nodal force of an eight-node hexahedron that carries one constant pressure, and on
 * request its tangent. The entry at the end derives a bulk modulus and a stabilisation matrix from
 * the material, keeps them in a setup record and hands that to the force routine. For the tangent
 * it calls the same routine at displacements shifted both ways in each component, with a scratch
 * state, so the caller's state stays the one found at u.
 */
#include "elements/hyper/hyper_marlow_c3d8rh.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Dense>

#include "elements/linear/c3d8r.hpp"
#include "elements/linear/hex8_hybrid.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/hyper/hyper_foam_thermal.hpp"
#include "materials/hyper_stress.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Eigen::Matrix3d;

struct MarlowSetup {
    const Material* m = nullptr;
    Hex8Coords X{};
    double bulk = 0.0;
    Mat6 D_hg{};
};

// Deviatoric and stabilisation force plus the pressure force at u.
void marlow_force(const MarlowSetup& s, const double* u, ElementState& state, double* f) {
    const Material& m = *s.m;
    // Gradients and volumes are taken on the deformed nodes x, so the deformation gradient is
    // reached through its inverse and V and se are sums over the current volume.
    Hex8Coords x{};
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i) x[a][i] = s.X[a][i] + u[3 * a + i];
    static const auto pts = gauss_points();  // once: every evaluation would allocate it
    Hex8Grad g[8];
    double detx[8];
    Matrix3d M[8];
    double e[8];
    double V = 0.0, se = 0.0;
    for (int p = 0; p < 8; ++p) {
        jacobian_and_dNdx(x, pts[p][0], pts[p][1], pts[p][2], g[p], detx[p]);
        if (!std::isfinite(detx[p])) throw std::domain_error("Marlow u-p 积分点无效");
        // F from the current gradients: F^-1 = I - du/dx.
        Matrix3d Finv = Matrix3d::Identity();
        for (int a = 0; a < 8; ++a)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) Finv(i, j) -= u[3 * a + i] * g[p][a][j];
        const double dinv = Finv.determinant();
        // The negated comparison also rejects NaN. The test on e below it catches an infinite
        // determinant, whose reciprocal is zero.
        if (!(dinv > 0.0)) throw std::domain_error("Marlow u-p 变形梯度无效");
        M[p] = Finv.inverse();
        e[p] = 1.0 / dinv;
        if (!(e[p] > 0.0)) throw std::domain_error("Marlow u-p 变形梯度无效");
        V += detx[p];
        se += detx[p] * e[p];
    }
    const double ebar = se / V;
    for (int i = 0; i < 24; ++i) f[i] = 0.0;
    state.point_states.resize(8);
    for (auto& p : state.point_states) p = GaussPointState{};
    for (int p = 0; p < 8; ++p) {
        // The cube root factor gives each point the same determinant ebar. With ebar = 1 and e =
        // 0.125 the factor is 2, and 8 * 0.125 = 1.
        const Matrix3d Mb = std::cbrt(ebar / e[p]) * M[p];
        const Matrix3d td = hyperelastic_tau_dev(m, Mb);
        // Deviatoric Cauchy stress against the current gradients.
        const Matrix3d P = td / Mb.determinant();
        for (int a = 0; a < 8; ++a)
            for (int i = 0; i < 3; ++i)
                f[3 * a + i] += detx[p] * (P(i, 0) * g[p][a][0] + P(i, 1) * g[p][a][1] +
                                           P(i, 2) * g[p][a][2]);
        const Matrix3d tau = hyperelastic_tau(m, Mb, &s.bulk);
        state.point_states[p].stress = hyper_voigt(tau / Mb.determinant(), 1.0);
        state.point_states[p].strain = foam_kinematic_log_strain(Mb);
    }
    const Hex8K K1 = c3d8r_stiffness(x, s.D_hg, true, 1.0);
    const Hex8K K0 = c3d8r_stiffness(x, s.D_hg, false, 0.0);
    for (int i = 0; i < 24; ++i) {
        double v = 0.0;
        for (int j = 0; j < 24; ++j) v += (K1[24 * i + j] - K0[24 * i + j]) * u[j];
        f[i] += v;
    }
    // One pressure serves the whole element: ebar = 1.01 gives 0.01 * bulk. It enters the force
    // through G alone, since the point loop added only the deviatoric stress.
    const double p = s.bulk * (ebar - 1.0);
    Hex8Vec G{};
    double Vg = 0.0;
    c3d8_hybrid_g_volume(x, G, Vg);
    for (int i = 0; i < 24; ++i) f[i] += p * G[i];
    state.hybrid_pressure = p;
}

}  // namespace

void marlow_c3d8rh_up_schur_force_tangent(const NodeCoords& coords, const Material& m,
                                          const std::vector<double>& u, ElementState& state,
                                          std::vector<double>& force, std::vector<double>* K) {
    if (coords.size() != 8 || u.size() != 24) throw std::domain_error("Marlow u-p 变形梯度无效");
    MarlowSetup s;
    s.m = &m;
    for (int a = 0; a < 8; ++a) s.X[a] = coords[a];
    double nu = m.poisson_ratio;
    // NaN would slip through both the comparison and std::min below, so it is replaced first. The
    // cap keeps 1 - 2 nu at about 2e-6 or more, which limits the bulk modulus to roughly 1.67e5 E.
    if (!std::isfinite(nu)) nu = 0.49;
    if (nu < 0.0) nu = 0.0;
    nu = std::min(nu, 0.499999);
    double E = m.youngs_modulus;
    if (!(E > 0.0) || !std::isfinite(E)) {
        const double mu1 = m.hyperfoam_order >= 1 && !m.hyperfoam_coefficients.empty()
                               ? m.hyperfoam_coefficients[0]
                               : 0.0;
        E = 2.0 * std::abs(mu1) * (1.0 + nu);
    }
    s.bulk = E / (3.0 * (1.0 - 2.0 * nu));
    const std::vector<double> row = eval_hyperfoam_coefficients(m, 0.0);
    s.D_hg = hyperfoam_hourglass_elasticity(m, row);
    force.assign(24, 0.0);
    marlow_force(s, u.data(), state, force.data());
    if (!K) return;
    const double h = c3d8r_foam_element_length(coords);
    if (!std::isfinite(h) || !(h > 0.0)) throw std::domain_error("Marlow u-p 切线参考长度无效");
    K->assign(576, 0.0);
    const double step = std::max(1.0, h) * 1e-6;
    double up[24], fp[24], fm[24];
    for (int i = 0; i < 24; ++i) up[i] = u[i];
    ElementState scratch;
    for (int i = 0; i < 24; ++i) {
        // The step grows once |u| exceeds 1: with h = 2, u = 0.5 gives d = 2e-6 and u = 3 gives
        // 6e-6. Restoring up[i] after the pair keeps the shift to one component at a time.
        const double d = std::max(std::abs(u[i]), 1.0) * step;
        up[i] = u[i] + d;
        marlow_force(s, up, scratch, fp);
        up[i] = u[i] - d;
        marlow_force(s, up, scratch, fm);
        up[i] = u[i];
        for (int r = 0; r < 24; ++r) (*K)[24 * r + i] = (fp[r] - fm[r]) / (2.0 * d);
    }
}

}  // namespace quellarion
