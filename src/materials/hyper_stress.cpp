/*
 * Evaluates hyperelastic and foam laws at one deformation gradient F. The isochoric laws work on b
 * = F F^T scaled to determinant 1, take the derivatives of the energy by its invariants or
 * principal stretches, and remove the trace; the volumetric pressure is added afterwards as J p I.
 * The foam law works on the unscaled principal stretches and rotates its stresses back with the
 * eigenvectors of b. The Mullins functions turn the current energy and the caller's stored maximum
 * into a stress factor, so the caller has to carry w_new from one call to the next as w_old. The
 * hourglass functions build a stiffness from the foam row and raise its shear terms by
 * differencing the foam stress.
 */
#include "materials/hyper_stress.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "materials/material_eval.hpp"
#include "model/material.hpp"

namespace quellarion {

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr int kOgden = 1;
constexpr int kMarlow = 2;
constexpr int kArrudaBoyce = 3;
// Coefficients of the five-term series of the inverse Langevin energy: 1/2, 1/20, 11/1050, 19/7000
// and 519/673750.
constexpr double kArrudaC[5] = {0.5, 0.05, 0.010476190476190476, 0.0027142857142857142,
                                0.0007703153988868275};

bool finite(const Matrix3d& a) { return a.allFinite(); }

Matrix3d dev(const Matrix3d& x) { return x - (x.trace() / 3.0) * Matrix3d::Identity(); }

// An exponent of 0 gives 1 even for x = 0, which the polynomial law needs in the undeformed state,
// where both of its bases vanish.
double ipow(double x, int n) {
    double r = 1.0;
    for (int k = 0; k < n; ++k) r *= x;
    return r;
}

// Marlow: W1 of the equivalent uniaxial stretch of I1bar.
double marlow_w1(const Material& m, double I1) {
    const double I1c = std::max(I1, 3.0);
    // Near lam = 1, lam^2 + 2/lam is about 3 + 3 (lam - 1)^2; inverting that gives the starting
    // value for Newton's method.
    double lam = 1.0 + std::sqrt(std::max(I1c - 3.0, 0.0) / 3.0);
    for (int it = 0; it < 60; ++it) {
        const double g = lam * lam + 2.0 / lam - I1c;
        const double dg = 2.0 * lam - 2.0 / (lam * lam);
        // The slope dg is zero at lam = 1, so the undeformed state has to leave the loop before
        // the division.
        if (std::abs(g) < 1e-15 * I1c || dg <= 0.0) break;
        lam = std::max(lam - g / dg, 1.0);
    }
    const auto& x = m.marlow_x;
    const auto& y = m.marlow_y;
    if (x.size() < 2 || y.size() < x.size()) return 0.0;
    const double eps = lam - 1.0;
    // Limit of the last line for small strain: 2 (lam - 1/lam^2) tends to 6 eps, and the stress is
    // taken as eps y[1] / x[1], so eps cancels instead of giving 0/0.
    if (eps < 1e-8) return y[1] / x[1] / 6.0;
    // The search stops at the last segment, so strains past the table extend it: with x = 0, 0.1,
    // 0.2 a strain of 0.3 uses j = 2.
    std::size_t j = 1;
    while (j + 1 < x.size() && eps > x[j]) ++j;
    const double dx = x[j] - x[j - 1];
    const double s = dx != 0.0 ? y[j - 1] + (y[j] - y[j - 1]) * (eps - x[j - 1]) / dx : y[j];
    // Inverts the incompressible uniaxial relation: nominal stress = 2 W1 (lam - 1/lam^2).
    return s / (2.0 * (lam - 1.0 / (lam * lam)));
}

// Derivative by I1 of the series in hyperelastic_dev_energy: term k is k C_k I1^(k-1) /
// lambda_m^(2(k-1)). Both must use the same coefficients and scaling, or stress and energy no
// longer match.
double arruda_w1(const Material& m, double I1) {
    const double lm2 = m.arruda_boyce_lambda_m * m.arruda_boyce_lambda_m;
    double w1 = 0.0, scale = 1.0, ip = 1.0;
    for (int k = 1; k <= 5; ++k) {
        w1 += k * kArrudaC[k - 1] * ip / scale;
        ip *= I1;
        scale *= lm2;
    }
    return m.arruda_boyce_mu * w1;
}

// Limits the order to the complete triples (mu, alpha, nu) that the row can hold, so the loops
// never index past it: 7 entries with order 3 give 2 terms.
int row_order(std::span<const double> row, int order) {
    return std::clamp(order, 0, static_cast<int>(row.size() / 3));
}

}  // namespace

// Reads only the upper triangle, so t must be symmetric. A factor of 2 yields engineering shear
// strains.
Vec6 hyper_voigt(const Matrix3d& t, double f) {
    return {t(0, 0), t(1, 1), t(2, 2), f * t(0, 1), f * t(0, 2), f * t(1, 2)};
}

double hyperelastic_dev_energy(const Material& m, const Matrix3d& F) {
    const double J = F.determinant();
    const Matrix3d b = F * F.transpose();
    if (m.hyperelastic_model == kOgden) {
        if (m.ogden_mu.empty()) return 0.0;
        const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(b, Eigen::EigenvaluesOnly);
        const double jc = std::cbrt(J);
        Vector3d lb;
        // Dividing by the cube root of J leaves stretches whose product is 1; the floor keeps
        // rounding from putting a negative eigenvalue under the root.
        for (int k = 0; k < 3; ++k) lb(k) = std::sqrt(std::max(eig.eigenvalues()(k), 1e-30)) / jc;
        double w = 0.0;
        for (std::size_t p = 0; p < m.ogden_mu.size() && p < m.ogden_alpha.size(); ++p) {
            const double a = m.ogden_alpha[p];
            w += 2.0 * m.ogden_mu[p] / (a * a) *
                 (std::pow(lb(0), a) + std::pow(lb(1), a) + std::pow(lb(2), a) - 3.0);
        }
        return w;
    }
    const Matrix3d bb = std::pow(J, -2.0 / 3.0) * b;
    const double I1 = bb.trace();
    if (m.hyperelastic_model == kArrudaBoyce) {
        const double lm2 = m.arruda_boyce_lambda_m * m.arruda_boyce_lambda_m;
        double w = 0.0, scale = 1.0, i1k = 1.0, threek = 1.0;
        for (int k = 1; k <= 5; ++k) {
            // The powers are raised before use and scale after it, so term k pairs I1^k - 3^k with
            // lambda_m^(2(k-1)); each term is zero at I1 = 3.
            i1k *= I1;
            threek *= 3.0;
            w += kArrudaC[k - 1] / scale * (i1k - threek);
            scale *= lm2;
        }
        return m.arruda_boyce_mu * w;
    }
    const double I2 = 0.5 * (I1 * I1 - (bb * bb).trace());
    double w = 0.0;
    for (std::size_t t = 0; t < m.poly_c.size() && t < m.poly_i.size() && t < m.poly_j.size(); ++t)
        w += m.poly_c[t] * ipow(I1 - 3.0, m.poly_i[t]) * ipow(I2 - 3.0, m.poly_j[t]);
    return w;
}

// Leaves the finiteness of the result to its callers, which report it with different messages.
static Matrix3d tau_dev_raw(const Material& m, const Matrix3d& F) {
    const double J = F.determinant();
    // Written as a negation so that a NaN determinant is refused too.
    if (!(J > 0.0) || !finite(F)) throw std::domain_error("超弹变形梯度无效");
    const Matrix3d bb = std::pow(J, -2.0 / 3.0) * (F * F.transpose());
    const double I1 = bb.trace();
    Matrix3d tau;
    if (m.hyperelastic_model == kOgden) {
        const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(bb);
        // Eigen returns the eigenvalues in ascending order, so testing the first covers all three.
        if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0.0))
            throw std::domain_error("超弹谱伸长无效");
        Vector3d lb;
        for (int k = 0; k < 3; ++k) lb(k) = std::sqrt(eig.eigenvalues()(k));
        Vector3d beta = Vector3d::Zero();
        for (std::size_t p = 0; p < m.ogden_mu.size() && p < m.ogden_alpha.size(); ++p) {
            const double a = m.ogden_alpha[p];
            const Vector3d la(std::pow(lb(0), a), std::pow(lb(1), a), std::pow(lb(2), a));
            const double mean = la.sum() / 3.0;
            // Subtracting the mean makes the principal stresses sum to zero. With mu = 1, a = 2
            // and powers (4, 0.5, 0.5) the mean is 5/3 and beta is (7/3, -7/6, -7/6).
            for (int k = 0; k < 3; ++k) beta(k) += 2.0 * m.ogden_mu[p] / a * (la(k) - mean);
        }
        const Matrix3d& n = eig.eigenvectors();
        tau = n * beta.asDiagonal() * n.transpose();
    } else if (m.hyperelastic_model == kMarlow) {
        tau = dev(2.0 * marlow_w1(m, I1) * bb);
    } else if (m.hyperelastic_model == kArrudaBoyce) {
        tau = dev(2.0 * arruda_w1(m, I1) * bb);
    } else {
        const Matrix3d bb2 = bb * bb;
        const double I2 = 0.5 * (I1 * I1 - bb2.trace());
        const double A = I1 - 3.0, B = I2 - 3.0;
        double w1 = 0.0, w2 = 0.0;
        for (std::size_t t = 0; t < m.poly_c.size() && t < m.poly_i.size() && t < m.poly_j.size();
             ++t) {
            const int i = m.poly_i[t], j = m.poly_j[t];
            if (i > 0) w1 += i * m.poly_c[t] * ipow(A, i - 1) * ipow(B, j);
            if (j > 0) w2 += j * m.poly_c[t] * ipow(A, i) * ipow(B, j - 1);
        }
        tau = dev(2.0 * ((w1 + I1 * w2) * bb - w2 * bb2));
    }
    return tau;
}

Matrix3d hyperelastic_tau_dev(const Material& m, const Matrix3d& F) {
    const Matrix3d tau = tau_dev_raw(m, F);
    if (!finite(tau)) throw std::domain_error("超弹等容应力非有限");
    return tau;
}

// The first source that applies wins: positive override, positive bulk modulus, then the hyper_d
// coefficients. A null or non-positive override falls through, and without usable data the
// pressure is 0.
double hyperelastic_pressure(const Material& m, double J, const double* bulk_override) {
    if (bulk_override && *bulk_override > 0.0) return *bulk_override * (J - 1.0);
    if (m.hyper_bulk_modulus > 0.0) return m.hyper_bulk_modulus * (J - 1.0);
    if (m.hyperelastic_model == kArrudaBoyce) {
        if (m.hyper_d.empty() || !(m.hyper_d[0] > 0.0)) return 0.0;
        // Derivative of ((J^2 - 1) / 2 - ln J) / D.
        return (J - 1.0 / J) / m.hyper_d[0];
    }
    double p = 0.0;
    for (std::size_t i = 0; i < m.hyper_d.size(); ++i) {
        const double d = m.hyper_d[i];
        if (d > 0.0) {
            const int k = static_cast<int>(i) + 1;
            // Derivative of (J - 1)^(2k) / D_k. A skipped entry keeps its place in k; D_1 = 0.01
            // at J = 1.01 gives p = 2.
            p += 2.0 * k / d * ipow(J - 1.0, 2 * k - 1);
        }
    }
    return p;
}

Matrix3d hyperelastic_tau(const Material& m, const Matrix3d& F, const double* bulk_override) {
    // Uses the unchecked deviator, so a non-finite one surfaces in the check of the sum below.
    const Matrix3d td = tau_dev_raw(m, F);
    const double J = F.determinant();
    const Matrix3d tau = td + J * hyperelastic_pressure(m, J, bulk_override) * Matrix3d::Identity();
    if (!finite(tau)) throw std::domain_error("超弹应力非有限");
    return tau;
}

Eigen::Vector3d hyperfoam_principal_tau(int order, std::span<const double> row,
                                        const Vector3d& lambda, double J) {
    const int n = row_order(row, order);
    Vector3d tau = Vector3d::Zero();
    const double lnJ = std::log(J);
    for (int i = 0; i < n; ++i) {
        const double mu = row[2 * i], a = row[2 * i + 1], nu = row[2 * n + i];
        // Needs nu below 0.5, where beta grows without bound; nu = 0.25 gives 0.5. With nu = 0 the
        // volume term jt is 1 and each principal stress depends on its own stretch alone.
        const double beta = nu / (1.0 - 2.0 * nu);
        const double jt = std::exp(-a * beta * lnJ);
        for (int k = 0; k < 3; ++k) tau(k) += 2.0 * mu / a * (std::pow(lambda(k), a) - jt);
    }
    return tau;
}

Matrix3d hyperfoam_kirchhoff_tau(const Material& m, std::span<const double> row,
                                 const Matrix3d& F) {
    const double J = F.determinant();
    if (!(J > 0.0) || !finite(F)) throw std::domain_error("泡沫变形梯度无效");
    if (m.hyperelastic) return hyperelastic_tau(m, F, nullptr);
    const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(F * F.transpose());
    if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0.0))
        throw std::domain_error("泡沫谱伸长无效");
    // The eigenvalues of F F^T are squared stretches. The law is isotropic, so the stress shares
    // their eigenvectors and can be rotated back with them.
    const Vector3d lam = eig.eigenvalues().cwiseSqrt();
    const Vector3d tk = hyperfoam_principal_tau(m.hyperfoam_order, row, lam, J);
    const Matrix3d& n = eig.eigenvectors();
    return n * tk.asDiagonal() * n.transpose();
}

double mullins_eta(const Material& m, std::span<const double> row, const Vector3d& lambda,
                   double J, double w_old, double& w_new) {
    w_new = w_old;
    if (!m.mullins || m.hyperelastic) return 1.0;
    const int n = row_order(row, m.hyperfoam_order);
    const double lnJ = std::log(J);
    double U = 0.0;
    for (int i = 0; i < n; ++i) {
        const double mu = row[2 * i], a = row[2 * i + 1], nu = row[2 * n + i];
        const double beta = nu / (1.0 - 2.0 * nu);
        // For beta = 0 this is the limit of (J^(-a beta) - 1) / beta, which avoids 0/0.
        const double G = beta != 0.0 ? (std::exp(-a * beta * lnJ) - 1.0) / beta : -a * lnJ;
        U += 2.0 * mu / (a * a) *
             (std::pow(lambda(0), a) + std::pow(lambda(1), a) + std::pow(lambda(2), a) - 3.0 + G);
    }
    // The stored maximum never falls. While U sets a new maximum the erf argument is 0 and the
    // factor is 1; below it the stress is softened: r = 2 and (w_new - U) / d = 1 give 1 - 0.8427
    // / 2 = 0.579.
    w_new = std::max(U, w_old);
    const double d = m.mullins_m + m.mullins_beta * w_new;
    return d > 0.0 ? 1.0 - std::erf((w_new - U) / d) / m.mullins_r : 1.0;
}

double hyperelastic_mullins_eta(const Material& m, const Matrix3d& F, double w_old,
                                double& w_new) {
    w_new = w_old;
    if (!m.mullins) return 1.0;
    const double U = hyperelastic_dev_energy(m, F);
    w_new = std::max(U, w_old);
    const double d = m.mullins_m + m.mullins_beta * w_new;
    return d > 0.0 ? 1.0 - std::erf((w_new - U) / d) / m.mullins_r : 1.0;
}

Vec6 foam_kinematic_log_strain(const Matrix3d& F) {
    if (!finite(F)) throw std::domain_error("泡沫运动学变形梯度无效");
    const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(F * F.transpose());
    if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0.0))
        throw std::domain_error("泡沫运动学对数应变无效");
    Vector3d h;
    // Half the log of a squared stretch is the log of the stretch, so no root is needed.
    for (int k = 0; k < 3; ++k) h(k) = 0.5 * std::log(eig.eigenvalues()(k));
    const Matrix3d& n = eig.eigenvectors();
    return hyper_voigt(n * h.asDiagonal() * n.transpose(), 2.0);
}

double hyperelastic_initial_shear_modulus(const Material& m) {
    double mu0 = 0.0;
    switch (m.hyperelastic_model) {
        case 0:
            // Only the terms linear in I1 - 3 or I2 - 3 contribute at zero strain: coefficients
            // 0.4 and 0.1 give mu0 = 1.
            for (std::size_t t = 0;
                 t < m.poly_c.size() && t < m.poly_i.size() && t < m.poly_j.size(); ++t)
                if (m.poly_i[t] + m.poly_j[t] == 1) mu0 += 2.0 * m.poly_c[t];
            break;
        case kOgden:
            for (double mu : m.ogden_mu) mu0 += mu;
            break;
        case kMarlow:
            if (m.marlow_x.size() >= 2 && m.marlow_y.size() >= 2 && m.marlow_x[1] > 0.0)
                mu0 = m.marlow_y[1] / m.marlow_x[1] / 3.0;
            break;
        case kArrudaBoyce:
            if (m.arruda_boyce_lambda_m > 1.0) {
                const double x = 1.0 / (m.arruda_boyce_lambda_m * m.arruda_boyce_lambda_m);
                // Equals 2 arruda_w1 at I1 = 3 in Horner form, so these factors follow from
                // kArrudaC: the first is 2 * 2 * 0.05 * 3 = 0.6.
                mu0 = m.arruda_boyce_mu *
                      (1.0 + x * (0.6 + x * (0.5657142857142857 +
                                             x * (0.5862857142857143 + x * 0.6239554730983302))));
            }
            break;
        default:
            break;
    }
    if (mu0 <= 0.0 && m.initial_shear_modulus > 0.0) mu0 = m.initial_shear_modulus;
    return mu0;
}

Mat6 hyperfoam_hourglass_elasticity(const Material& m, std::span<const double> row) {
    const int n = m.hyperfoam_order;
    double mu_sum = 0.0;
    for (int i = 0; i < n && 2 * i < static_cast<int>(row.size()); ++i) mu_sum += std::abs(row[2 * i]);
    if (n < 1 || !(mu_sum > 0.0) || !std::isfinite(mu_sum))
        throw std::domain_error("C3D8R 泡沫沙漏模量无效");
    double nu = 0.0;
    if (static_cast<int>(row.size()) > 2 * n) {
        const double v = row[2 * n];
        if (std::isfinite(v) && v >= 0.0) nu = v;
    }
    // The cap keeps 1 - 2 nu away from zero in the isotropic matrix.
    nu = std::min(nu, 0.49);
    const double E0 = m.youngs_modulus;
    // Without a usable Young's modulus, E is chosen so that the shear modulus equals mu_sum: 0.5
    // with nu = 0.25 gives E = 1.25.
    const double E = E0 > 0.0 && std::isfinite(E0) ? E0 : 2.0 * (1.0 + nu) * mu_sum;
    return isotropic_elasticity_matrix(E, nu);
}

Mat6 hyperfoam_hourglass_modulus_at_F(const Material& m, std::span<const double> row,
                                      const Matrix3d& F) {
    Mat6 D = hyperfoam_hourglass_elasticity(m, row);
    const double G = D[21];
    Matrix3d Fp = F, Fm = F;
    // Adds a simple shear of 1e-7 in the 12 plane on top of F, which leaves the determinant
    // unchanged up to rounding. The opposite shear in Fm makes the difference central, hence the
    // divisor 2e-7.
    Fp.row(0) += 1e-7 * F.row(1);
    Fm.row(0) -= 1e-7 * F.row(1);
    const double dp = Fp.determinant(), dm = Fm.determinant();
    if (!(dp > 0.0) || !(dm > 0.0) || !std::isfinite(dp) || !std::isfinite(dm)) return D;
    double Gt = 0.0;
    try {
        const Matrix3d tp = hyperfoam_kirchhoff_tau(m, row, Fp);
        const Matrix3d tm = hyperfoam_kirchhoff_tau(m, row, Fm);
        Gt = std::abs(tp(0, 1) - tm(0, 1)) / 2e-7;
    } catch (const std::domain_error&) {
        // A state that the stress law refuses falls back to the initial stiffness instead of
        // failing the caller.
        return D;
    }
    // The tangent can only stiffen: with G = 0.5, a Gt of 0.8 replaces all three shear diagonals,
    // while 0.3 leaves them. The normal block keeps its initial values.
    if (std::isfinite(Gt) && Gt > std::max(1e-30, G)) D[21] = D[28] = D[35] = Gt;
    return D;
}

}  // namespace quellarion
