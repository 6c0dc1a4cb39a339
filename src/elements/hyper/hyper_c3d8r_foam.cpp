/*
 * Computes the nodal force and the single point state of an eight-node brick with one integration
 * point and a foam material. Setup does the displacement-independent work once (coefficients,
 * inverse thermal stretch, reference gradient and volume, hourglass vectors) and stores it in a
 * record that evaluate reads, without changing it, at each displacement. Setup must come first; it
 * leaves mullins_old and hourglass_mode as the caller set them. The record holds a pointer to the
 * material, so the material must outlive it.
 */
#include "elements/hyper/hyper_c3d8r_foam.hpp"

#include <cmath>
#include <span>
#include <stdexcept>

#include "elements/linear/c3d8r.hpp"
#include "elements/nonlinear/c3d8r_finite.hpp"
#include "elements/nonlinear/c3d8r_hourglass.hpp"
#include "elements/hyper/hyper_foam_thermal.hpp"
#include "materials/finite_strain.hpp"
#include "materials/hyper_stress.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

void add_K_times_u(const Hex8K& K, const double* u, double* f, double sign) {
    for (int i = 0; i < 24; ++i) {
        double v = 0.0;
        for (int j = 0; j < 24; ++j) v += K[24 * i + j] * u[j];
        f[i] += sign * v;
    }
}

}  // namespace

void c3d8r_hyperfoam_setup(const NodeCoords& coords, const Material& m, std::size_t n_u,
                           bool enhanced, double hg_factor, bool thermal,
                           const std::vector<double>& T, const std::vector<double>& dT,
                           const Mat3* orientation, C3D8RFoamSetup& s) {
    if (coords.size() != 8 || n_u != 24) throw std::domain_error("C3D8R 泡沫参数布局无效");
    require_hyperfoam_layout(m);
    s.material = &m;
    s.enhanced = enhanced;
    s.thermal = thermal;
    s.hg_factor = hg_factor;
    for (int a = 0; a < 8; ++a) s.X[a] = coords[a];
    // The coefficients are taken once, at the element centre, where each trilinear weight is 1/8:
    // eight nodal temperatures contribute their plain mean.
    const std::vector<double> row = eval_hyperfoam_coefficients(m, foam_gp_temperature(0, 0, 0, T));
    if (row.size() > s.row.size()) throw std::domain_error("泡沫参数布局无效");
    s.row_size = static_cast<int>(row.size());
    for (std::size_t k = 0; k < row.size(); ++k) s.row[k] = row[k];
    const Vector3d theta = foam_gp_thermal_theta(m, thermal, 0, 0, 0, T, dT);
    const Matrix3d Q = foam_orient_rows(orientation);
    // The rows of Q are the material axes, so Q turns global components into material ones,
    // 1/theta scales along each axis and the transpose turns the result back. This is the inverse
    // stretch only for orthonormal rows.
    s.Fth_inv = Q.transpose() * theta.cwiseInverse().asDiagonal() * Q;
    s.eth = foam_thermal_log(theta, Q);
    s.J_th = theta.prod();
    c3d8r_uniform_strain_gradient(s.X, s.b0, s.V0);
    // Written as a negated comparison so that a NaN volume is refused along with zero and negative
    // ones.
    if (!(s.V0 > 0.0) || !std::isfinite(s.V0)) throw std::domain_error("C3D8R 泡沫参考体积无效");
    Hex8Grad bh{};
    double Vh = 0.0;
    // Only gamma0 is kept; bh and Vh are there to complete the call.
    c3d8r_hg_gamma(s.X, s.gamma0, bh, Vh);
}

void c3d8r_hyperfoam_evaluate(const C3D8RFoamSetup& s, const double* u, ElementState& state,
                              double* f, bool skip_hourglass) {
    const Material& m = *s.material;
    const std::span<const double> row(s.row.data(), static_cast<std::size_t>(s.row_size));
    Matrix3d F = Matrix3d::Identity();
    Hex8Coords x{};
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i) {
            x[a][i] = s.X[a][i] + u[3 * a + i];
            for (int j = 0; j < 3; ++j) F(i, j) += u[3 * a + i] * s.b0[a][j];
        }
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(x, b, V);
    const double J = F.determinant();
    // This check and the two below it throw before f or state is written, so a rejected
    // displacement leaves both as they were.
    if (!(J > 1e-12) || !(V > 0.0) || !F.allFinite())
        throw std::domain_error("C3D8R 泡沫 B̄ 变形梯度无效");
    // The scale replaces the determinant of F by the true volume ratio V/V0 and keeps the rest of
    // F. With J = 1 and V/V0 = 1.331 the factor is 1.1, and the determinant of Fbar becomes 1.1
    // cubed, 1.331.
    const Matrix3d Fbar = std::cbrt(V / (J * s.V0)) * F;
    const Matrix3d Fm = Fbar * s.Fth_inv;
    const double Jm = Fm.determinant();
    if (!(Jm > 0.0) || !Fm.allFinite()) throw std::domain_error("C3D8R 泡沫机械变形梯度无效");
    double eta = 1.0, w_new = 0.0;
    if (m.mullins) {
        const Matrix3d C = Fm * Fm.transpose();
        // The matrix is divided by its largest entry before the eigenvalue solve and the
        // eigenvalues are scaled back afterwards; the tiny floor prevents a division by zero.
        // Eigenvalues are squared stretches, so 1.44 gives 1.2, and clamping at zero keeps
        // rounding from putting a negative number under the root.
        const double sc = std::max(C.cwiseAbs().maxCoeff(), 1e-300);
        const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(C / sc, Eigen::EigenvaluesOnly);
        Vector3d lam;
        for (int k = 0; k < 3; ++k) lam(k) = std::sqrt(std::max(0.0, eig.eigenvalues()(k) * sc));
        eta = mullins_eta(m, row, lam, Jm, mullins_old_energy(s.mullins_old, 0, true), w_new);
    }
    // Softening scales the material stress only: the hourglass moduli below are computed without
    // eta.
    const Matrix3d tau = eta * hyperfoam_kirchhoff_tau(m, row, Fm);
    const Matrix3d sigma = tau / Jm;
    const Matrix3d P = s.J_th * tau * Fm.inverse().transpose();
    if (!P.allFinite() || !sigma.allFinite()) throw std::domain_error("C3D8R 泡沫应力非有限");
    // P is per reference volume, so it is integrated over V0 (not the current V).
    for (int a = 0; a < 8; ++a)
        for (int j = 0; j < 3; ++j)
            f[3 * a + j] =
                s.V0 * (P(j, 0) * s.b0[a][0] + P(j, 1) * s.b0[a][1] + P(j, 2) * s.b0[a][2]);
    if (!skip_hourglass) {
        if (s.enhanced) {
            const Mat6 D = s.hourglass_mode != 0 ? hyperfoam_hourglass_modulus_at_F(m, row, Fm)
                                                 : hyperfoam_hourglass_elasticity(m, row);
            // The difference of the two stiffnesses, applied to the total displacement, is the
            // hourglass force. It is added to the material force already in f, so the order of the
            // two blocks matters.
            add_K_times_u(c3d8r_stiffness(s.X, D, true, 1.0), u, f, 1.0);
            add_K_times_u(c3d8r_stiffness(s.X, D, false, 0.0), u, f, -1.0);
        } else if (s.thermal) {
            const Mat6 D = hyperfoam_hourglass_modulus_at_F(m, row, Fm);
            Hex8K K{};
            c3d8r_add_stiffness_hourglass(s.X, D, s.hg_factor, K);
            add_K_times_u(K, u, f, 1.0);
        } else {
            const Mat6 D = hyperfoam_hourglass_modulus_at_F(m, row, Fm);
            // D[21] is the diagonal entry (3,3) of the flat 6x6 matrix counted from zero, since 3
            // * 6 + 3 = 21.
            const std::array<double, 3> kappa =
                c3d8r_gamma_hourglass_stiffness(D[21], s.hg_factor, s.V0, s.b0);
            c3d8r_add_corotational_gamma_force(s.X, u, F, s.gamma0, kappa, 1.0, f);
        }
    }
    // The old Mullins energy was read above, before this point state is reset and refilled.
    // Without Mullins softening w_new is still 0, and that is what gets stored.
    state.point_states.resize(1);
    GaussPointState& out = state.point_states[0];
    out = GaussPointState{};
    out.stress = hyper_voigt(sigma, 1.0);
    out.foam_mullins_max_energy = w_new;
    // The stored strain is a total: the logarithmic strain of the mechanical part Fm plus the
    // constant thermal logarithm from setup.
    const Vec6 e = log_strain_from_F(Fm);
    for (int k = 0; k < 6; ++k) out.strain[k] = e[k];
    const Vec6 et = hyper_voigt(s.eth, 2.0);
    for (int k = 0; k < 6; ++k) out.strain[k] += et[k];
}

// Uses the initial elasticity whatever hourglass_mode says, while evaluate may take its modulus at
// the current deformation; the two then agree only in form.
void c3d8r_hyperfoam_linear_hourglass(const C3D8RFoamSetup& s, Hex8K& K) {
    const std::span<const double> row(s.row.data(), static_cast<std::size_t>(s.row_size));
    const Mat6 D = hyperfoam_hourglass_elasticity(*s.material, row);
    if (s.enhanced) {
        const Hex8K K1 = c3d8r_stiffness(s.X, D, true, 1.0);
        const Hex8K K0 = c3d8r_stiffness(s.X, D, false, 0.0);
        for (int i = 0; i < 576; ++i) K[i] = K1[i] - K0[i];
    } else {
        // Cleared first because the next call adds into K.
        K = Hex8K{};
        c3d8r_add_stiffness_hourglass(s.X, D, s.hg_factor, K);
    }
}

void c3d8r_hyperfoam_force(const NodeCoords& coords, const Material& m,
                           const std::vector<double>& u, ElementState& state,
                           std::vector<double>& f, bool enhanced, double hg_factor, bool thermal,
                           const std::vector<double>& T, const std::vector<double>& dT,
                           const Mat3* orientation, bool skip_hourglass) {
    // A fresh record has a null mullins_old, so this route evaluates with an old energy of 0.
    // Setup checks the size of u before its data is read, and f is resized only once setup has
    // succeeded.
    C3D8RFoamSetup s;
    c3d8r_hyperfoam_setup(coords, m, u.size(), enhanced, hg_factor, thermal, T, dT, orientation,
                          s);
    f.assign(24, 0.0);
    c3d8r_hyperfoam_evaluate(s, u.data(), state, f.data(), skip_hourglass);
}

}  // namespace quellarion
