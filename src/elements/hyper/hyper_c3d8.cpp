/*
 * Computes the nodal force and the point stresses and strains of an eight-node brick at finite
 * strain, for foam and hyperelastic materials. The set-up stores what depends on geometry,
 * temperature and material, and the evaluation combines it with a displacement vector, so the
 * set-up has to run first. The evaluation makes a first pass over the points for the mean volume
 * ratio Jbar and the spread measure r2, which couple the points to one another. It then follows
 * one of three paths: foam, hybrid hyperelastic or plain hyperelastic.
 */
#include "elements/hyper/hyper_c3d8.hpp"

#include <cmath>
#include <span>
#include <stdexcept>

#include "elements/hyper/hyper_foam_thermal.hpp"
#include "materials/hyper_stress.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

Matrix3d deformation_gradient(const Hex8Grad& g, const double* u) {
    Matrix3d F = Matrix3d::Identity();
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) F(i, j) += u[3 * a + i] * g[a][j];
    return F;
}

// f_a += w A grad_a.
void add_force(const Matrix3d& A, const Hex8Grad& g, double w, double* f) {
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i)
            f[3 * a + i] += w * (A(i, 0) * g[a][0] + A(i, 1) * g[a][1] + A(i, 2) * g[a][2]);
}

}  // namespace

// Keeps a pointer to m, so the material must outlive s. The Mullins history and the two hybrid
// switches in s are not touched here; a caller that wants something other than their defaults sets
// them itself.
void c3d8_hyperfoam_setup(const NodeCoords& coords, const Material& m, std::size_t n_u,
                          bool thermal, const std::vector<double>& T,
                          const std::vector<double>& dT, const Mat3* orientation, bool hybrid,
                          C3D8HyperSetup& s) {
    if (coords.size() != 8 || n_u != 24) throw std::domain_error("C3D8 泡沫参数布局无效");
    require_hyperfoam_layout(m);
    s.material = &m;
    s.hybrid = hybrid;
    Hex8Coords X{};
    for (int a = 0; a < 8; ++a) X[a] = coords[a];
    const Matrix3d R = foam_orient_rows(orientation);
    const auto pts = gauss_points();
    for (int g = 0; g < 8; ++g) {
        const auto& p = pts[g];
        jacobian_and_dNdx(X, p[0], p[1], p[2], s.dNdX[g], s.detJ[g]);
        if (!std::isfinite(s.detJ[g])) throw std::domain_error("C3D8 泡沫参考积分点无效");
        const std::vector<double> row =
            eval_hyperfoam_coefficients(m, foam_gp_temperature(p[0], p[1], p[2], T));
        if (row.size() > s.row[g].size()) throw std::domain_error("C3D8 泡沫温度系数无效");
        s.row_size[g] = static_cast<int>(row.size());
        for (std::size_t k = 0; k < row.size(); ++k) s.row[g][k] = row[k];
        const Vector3d theta = foam_gp_thermal_theta(m, thermal, p[0], p[1], p[2], T, dT);
        // R^T diag(1/theta) R applies the inverse thermal stretches along the axes held in the
        // rows of R and expresses the result in global axes. theta_v is the matching thermal
        // volume ratio.
        s.Fth_inv[g] = R.transpose() * theta.cwiseInverse().asDiagonal() * R;
        s.theta_v[g] = theta.prod();
    }
    // One value serves the whole element, because the sum reads the material's own coefficients
    // and not the temperature rows stored above. Coefficients of 3 and 1 at positions 0 and 2 give
    // 5/6 * 4 = 3.33.
    s.kappa = 0.0;
    for (int i = 0; i < m.hyperfoam_order; ++i) s.kappa += m.hyperfoam_coefficients[2 * i];
    s.kappa *= 5.0 / 6.0;
    s.mu0 = m.hyperelastic ? hyperelastic_initial_shear_modulus(m) : 0.0;
}

void c3d8_hyperfoam_evaluate(const C3D8HyperSetup& s, const double* u, ElementState& state,
                             double* f) {
    const Material& m = *s.material;
    Matrix3d F[8], Fm[8];
    double Jm[8];
    double V = 0.0, sJ = 0.0;
    // This pass must finish before any stress is computed, since Jbar and r2 need the volume
    // ratios of the eight points. Its checks throw before f or state is changed; the negated
    // comparison also rejects a NaN determinant.
    for (int g = 0; g < 8; ++g) {
        F[g] = deformation_gradient(s.dNdX[g], u);
        Fm[g] = F[g] * s.Fth_inv[g];
        Jm[g] = Fm[g].determinant();
        if (!(Jm[g] > 0.0) || !Fm[g].allFinite()) throw std::domain_error("C3D8 泡沫变形梯度无效");
        V += s.detJ[g];
        sJ += s.detJ[g] * Jm[g];
    }
    if (!(V > 0.0)) throw std::domain_error("C3D8 泡沫体积无效");
    const double Jbar = sJ / V;
    double r2 = 0.0;
    // r2 is the volume mean of (Jm / Jbar)^2, which is 1 for uniform dilatation and larger
    // otherwise. With equal volumes and ratios of 0.9 and 1.1 at four points each, it is (0.81 +
    // 1.21) / 2 = 1.01.
    for (int g = 0; g < 8; ++g) r2 += s.detJ[g] * (Jm[g] / Jbar) * (Jm[g] / Jbar);
    r2 /= V;
    for (int i = 0; i < 24; ++i) f[i] = 0.0;
    state.point_states.resize(8);
    for (auto& p : state.point_states) p = GaussPointState{};

    if (!m.hyperelastic) {
        const int n = m.hyperfoam_order;
        for (int g = 0; g < 8; ++g) {
            // c swaps the point's volume ratio for the mean one, since det(c Fm) = c^3 Jm = Jbar.
            // For Jm = 0.5 and Jbar = 4, c is 2 and the determinant becomes 8 * 0.5 = 4.
            const double c = std::cbrt(Jbar / Jm[g]);
            const Matrix3d Fb = c * Fm[g];
            const double Jb = Fb.determinant();
            const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(Fb * Fb.transpose());
            if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0.0))
                throw std::domain_error("C3D8 泡沫谱伸长无效");
            // The set-up refuses only rows that exceed the storage; the exact length is tested
            // here, before the span is formed.
            if (s.row_size[g] != 3 * n) throw std::domain_error("C3D8 泡沫温度系数无效");
            const std::span<const double> row(s.row[g].data(), static_cast<std::size_t>(3 * n));
            const Vector3d lam = eig.eigenvalues().cwiseSqrt();
            Vector3d tk = hyperfoam_principal_tau(n, row, lam, Jb);
            GaussPointState& out = state.point_states[g];
            tk *= mullins_eta(m, row, lam, Jb, mullins_old_energy(s.mullins_old, g, true),
                              out.foam_mullins_max_energy);
            const Matrix3d& nv = eig.eigenvectors();
            const Matrix3d tau = nv * tk.asDiagonal() * nv.transpose();
            const Matrix3d P = s.theta_v[g] * tau * Fb.inverse().transpose();
            const Matrix3d sigma = tau / Jb;
            if (!P.allFinite() || !sigma.allFinite())
                throw std::domain_error("C3D8 泡沫应力非有限");
            add_force(P, s.dNdX[g], s.detJ[g], f);
            // The volume-weighted sum of q over the points is zero, so it only resists differences
            // in dilatation. Ratios of 0.9 and 1.1 with r2 = 1.01 give -0.2 kappa and +0.2 kappa.
            // It enters the force but not the reported stress.
            const double q = s.kappa * ((Jm[g] / Jbar) * (Jm[g] / Jbar) - r2);
            add_force(q * Fm[g].inverse().transpose(), s.dNdX[g], s.detJ[g], f);
            out.stress = hyper_voigt(sigma, 1.0);
            out.strain = foam_kinematic_log_strain(c * F[g]);
        }
        return;
    }

    if (s.hybrid) {
        // A single pressure, taken at the mean dilatation, serves the eight points; the deviator
        // follows each point's own gradient.
        const double p = hyperelastic_pressure(m, Jbar, nullptr);
        const int mode = s.hybrid_deviatoric_mode;
        const int bits = s.hybrid_output_bits;
        for (int g = 0; g < 8; ++g) {
            GaussPointState& out = state.point_states[g];
            Matrix3d td = hyperelastic_tau_dev(m, Fm[g]);
            if (m.mullins)
                td *= hyperelastic_mullins_eta(m, Fm[g], mullins_old_energy(s.mullins_old, g, false),
                                               out.mullins_max_energy);
            const double r = Jm[g] / Jbar;
            // For r = 8 the modes 1 to 4 give 2, 8, 0.5 and 0.125, and any other mode gives 1. The
            // factor acts on the force alone; sigma below uses the unscaled deviator.
            const double sc = mode == 1   ? std::cbrt(r)
                              : mode == 2 ? r
                              : mode == 3 ? std::cbrt(1.0 / r)
                              : mode == 4 ? 1.0 / r
                                          : 1.0;
            const Matrix3d tau = (sc * td + Jm[g] * p * Matrix3d::Identity()) * s.theta_v[g];
            const Matrix3d P = tau * Fm[g].inverse().transpose();
            // Bit 0 divides the deviator by the mean volume ratio instead of the point's own; bit
            // 1 reports the strain of the gradient rescaled to the mean dilatation.
            const double t = (bits & 1) ? Jbar : Jm[g];
            const Matrix3d sigma = td / t + p * Matrix3d::Identity();
            if (!P.allFinite() || !sigma.allFinite())
                throw std::domain_error("C3D8H 超弹应力非有限");
            add_force(P, s.dNdX[g], s.detJ[g], f);
            out.stress = hyper_voigt(sigma, 1.0);
            out.strain = foam_kinematic_log_strain((bits & 2) ? std::cbrt(1.0 / r) * F[g] : F[g]);
        }
        return;
    }

    // Bv and S are summed over the points first, because the mean pressure that multiplies Bv is
    // known only once the loop has ended.
    double Bv[24] = {};
    double S = 0.0;
    for (int g = 0; g < 8; ++g) {
        GaussPointState& out = state.point_states[g];
        const double c = std::cbrt(Jbar / Jm[g]);
        const Matrix3d Fb = c * Fm[g];
        const Matrix3d tau = hyperelastic_tau(m, Fb, nullptr);
        const double mg = tau.trace() / 3.0;
        Matrix3d td = tau - mg * Matrix3d::Identity();
        // The softening factor scales the deviator only; mg was split off before and keeps its
        // full value.
        if (m.mullins)
            td *= hyperelastic_mullins_eta(m, Fb, mullins_old_energy(s.mullins_old, g, false),
                                           out.mullins_max_energy);
        const double Jb = Fb.determinant();
        const double q = (5.0 / 6.0) * s.mu0 * ((Jm[g] / Jbar) * (Jm[g] / Jbar) - r2);
        const Matrix3d FinvT = Fm[g].inverse().transpose();
        const double w = s.detJ[g] * s.theta_v[g];
        add_force((td + q * Matrix3d::Identity()) * FinvT, s.dNdX[g], w, f);
        for (int a = 0; a < 8; ++a)
            for (int i = 0; i < 3; ++i)
                Bv[3 * a + i] += w * Jm[g] *
                                 (FinvT(i, 0) * s.dNdX[g][a][0] + FinvT(i, 1) * s.dNdX[g][a][1] +
                                  FinvT(i, 2) * s.dNdX[g][a][2]);
        S += s.detJ[g] * mg;
        const Matrix3d sigma = (td + mg * Matrix3d::Identity()) / Jb;
        if (!sigma.allFinite()) throw std::domain_error("C3D8 泡沫应力非有限");
        out.stress = hyper_voigt(sigma, 1.0);
        out.strain = foam_kinematic_log_strain(c * F[g]);
    }
    // Jbar * V equals the sum of detJ * Jm, so pbar is the summed mean Kirchhoff stress divided by
    // the mechanically deformed volume.
    const double pbar = S / (Jbar * V);
    for (int i = 0; i < 24; ++i) f[i] += pbar * Bv[i];
}

void c3d8_hyperfoam_force(const NodeCoords& coords, const Material& m,
                          const std::vector<double>& u, ElementState& state,
                          std::vector<double>& force, bool thermal, const std::vector<double>& T,
                          const std::vector<double>& dT, const Mat3* orientation, bool hybrid) {
    // A fresh set-up has no Mullins history and uses hybrid mode 3 with both output bits on.
    C3D8HyperSetup s;
    c3d8_hyperfoam_setup(coords, m, u.size(), thermal, T, dT, orientation, hybrid, s);
    force.assign(24, 0.0);
    c3d8_hyperfoam_evaluate(s, u.data(), state, force.data());
}

}  // namespace quellarion
