/*
 * Fits N moduli and N exponents to mixed test rows by least squares on relative residuals.
 * Validated rows first give the moduli by a linear solve at tabulated start exponents, then damped
 * steps refine all 2N parameters together. foam_row_basis supplies the model values for the linear
 * solve, the residuals and the Jacobian. The vector p and its residuals r must always belong to
 * the same parameters, because each step combines r with derivatives taken at p.
 */
#include "materials/foam_fit_general.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "materials/foam_fit.hpp"

namespace quellarion {

namespace {

constexpr double kRejected = 1e100;

// One term of the nominal stress along the loaded direction, from the term's
// Kirchhoff principal stress (2 / alpha) (lambda_i^alpha - J^(-alpha beta)).
double loaded_stress(double lambda, double J, double alpha, double beta) {
    // With beta = 0 the J term is 1 and this reduces to the form without lateral contraction:
    // lambda = 2, alpha = 2 gives (4 - 1) / 2 = 1.5. The exponent must not be zero.
    return (2.0 / alpha) * (std::pow(lambda, alpha) - std::pow(J, -alpha * beta)) / lambda;
}

// Relative residuals 1 - sum_i mu_i basis_i / measured; SSE or 1e100.
double general_sse(const std::vector<FoamFitRow>& rows, const double* mu, const double* alpha,
                   int n, double beta, std::vector<double>& r) {
    r.assign(rows.size(), 0.0);
    double sse = 0.0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += mu[i] * foam_row_basis(rows[k], alpha[i], beta) / rows[k].measured;
        r[k] = 1.0 - s;
        // An early return leaves the later entries of r at zero, so r may be used only when the
        // result is not 1e100.
        if (!std::isfinite(r[k])) return kRejected;
        sse += r[k] * r[k];
    }
    return std::isfinite(sse) ? sse : kRejected;
}

}  // namespace

double foam_row_basis(const FoamFitRow& row, double alpha, double beta) {
    switch (row.kind) {
        case 'U':
        case 'B':
        case 'P': {
            const double lambda = row.deformation;
            double lt = row.lateral_stretch;
            // The negated test also sends NaN here. The stretch follows from zero lateral stress,
            // lt = J^(-beta), with J written in lambda and lt. For 'U' with beta = 1 and lambda =
            // 8, lt = 8^(-1/3) = 0.5, J = 2 and J^(-1) = 0.5 again.
            if (!(lt > 0.0)) {
                if (row.kind == 'U') lt = std::pow(lambda, -beta / (1.0 + 2.0 * beta));
                else if (row.kind == 'B') lt = std::pow(lambda, -2.0 * beta / (1.0 + beta));
                else lt = std::pow(lambda, -beta / (1.0 + beta));
            }
            // Uniaxial has two lateral directions, equibiaxial one, and planar one beside a
            // direction held at stretch 1.
            const double J = row.kind == 'U' ? lambda * lt * lt
                             : row.kind == 'B' ? lambda * lambda * lt
                                               : lambda * lt;
            return loaded_stress(lambda, J, alpha, beta);
        }
        case 'S':
        case 'T': {
            const double gamma = row.deformation;
            const double q = gamma * gamma + 2.0;
            // e1 and e2 are the squared in-plane principal stretches, roots of e^2 - q e + 1 = 0.
            // Their product is 1, so J = 1 and the volumetric term below is simply 1. Rounding
            // near gamma = 0 could push disc below zero, hence the clamp.
            double disc = q * q / 4.0 - 1.0;
            if (!(disc > 0.0)) disc = 0.0;
            const double e1 = q / 2.0 + std::sqrt(disc);
            const double e2 = q / 2.0 - std::sqrt(disc);
            const double tau1 = (2.0 / alpha) * (std::pow(std::sqrt(e1), alpha) - 1.0);
            const double tau2 = (2.0 / alpha) * (std::pow(std::sqrt(e2), alpha) - 1.0);
            // (gamma, y) is the principal direction belonging to e1, and c and s are its direction
            // cosines. For gamma = 1.5, e1 = 4, e2 = 0.25 and y = 0.75, so c s = 0.4; with alpha =
            // 2 the shear stress is (3 + 0.75) 0.4 = 1.5. At gamma = 0 the direction has no length
            // and the stress is zero.
            const double y = e1 - 1.0 - gamma * gamma;
            const double h = std::hypot(gamma, y);
            if (!(h > 0.0)) return 0.0;
            const double c = gamma / h;
            const double s = y / h;
            return row.kind == 'S' ? (tau1 - tau2) * c * s : tau1 * s * s + tau2 * c * c;
        }
        case 'V': {
            // All three stretches equal the cube root of J. The leading minus makes pressure
            // positive in compression for beta >= 0.
            const double J = row.deformation;
            const double lambda = std::cbrt(J);
            return -(2.0 / alpha) * (std::pow(lambda, alpha) - std::pow(J, -alpha * beta)) / J;
        }
        default: return 0.0;
    }
}

std::vector<double> fit_foam_general(const std::vector<FoamFitRow>& rows, int n, double beta, bool trace) {
    static constexpr double kA0[kFoamMaxTerms][kFoamMaxTerms] = {
        {2}, {-1, 4}, {-1, 2, 5}, {0.1, -0.1, 3, 20}, {-2, -1, 1, 5, 10}, {-4, -1, 1, 7, 10, 16}};
    if (n < 1 || n > kFoamMaxTerms) throw std::runtime_error("通用泡沫拟合阶次未验证");
    if (static_cast<int>(rows.size()) < n + 1 || rows.size() > 20000)
        throw std::runtime_error("通用泡沫拟合点数未验证");
    // Each row is divided by its measured value, so zero is refused. Stretches and volume ratios
    // are raised to real powers and must be positive, while a shear strain may have either sign.
    for (const FoamFitRow& row : rows) {
        const bool shear = row.kind == 'S' || row.kind == 'T';
        if (!std::isfinite(row.deformation) || !std::isfinite(row.measured) || row.measured == 0.0 ||
            (!shear && row.deformation <= 0.0))
            throw std::runtime_error("通用泡沫拟合数据无效");
    }
    const int m = 2 * n;
    std::vector<double> p(static_cast<std::size_t>(m), 0.0);  // mu_1..mu_n, alpha_1..alpha_n
    for (int i = 0; i < n; ++i) p[n + i] = kA0[n - 1][i];

    {
        // The target of each scaled row is 1, so the right-hand side is just the sum of a[i]. For
        // a single term this gives mu = sum a / sum a^2.
        std::vector<double> aug(static_cast<std::size_t>(n * (n + 1)), 0.0);
        std::vector<double> a(static_cast<std::size_t>(n));
        for (const FoamFitRow& row : rows) {
            for (int i = 0; i < n; ++i) a[i] = foam_row_basis(row, p[n + i], beta) / row.measured;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) aug[i * (n + 1) + j] += a[i] * a[j];
                aug[i * (n + 1) + n] += a[i];
            }
        }
        if (!foam_gauss_jordan(aug.data(), n, 1e-300))
            throw std::runtime_error("通用泡沫拟合线性模量失败");
        for (int i = 0; i < n; ++i) p[i] = aug[i * (n + 1) + n];
    }
    std::vector<double> r;
    std::vector<double> r_trial;
    double sse = general_sse(rows, p.data(), p.data() + n, n, beta, r);
    if (sse >= 1e90) throw std::runtime_error("通用泡沫拟合初值无效");

    // Damping also keeps the step solvable when there are fewer rows than parameters: N = 3
    // accepts four rows for six unknowns.
    double damping = 0.01;
    std::vector<double> trial(static_cast<std::size_t>(m));
    for (int iter = 0; iter < 120; ++iter) {
        const auto jacobian_row = [&](std::size_t k, double* jrow) {
            const FoamFitRow& row = rows[k];
            for (int i = 0; i < n; ++i) {
                const double a = p[n + i];
                // Residuals are 1 - model, hence the minus signs. Moduli enter linearly and have
                // exact derivatives; exponents use central differences with h = 2e-5 at alpha =
                // 20. For |a| < 1, h is 1e-6, and the limit |alpha| > 1e-6 on accepted trials
                // keeps a - h and a + h on the same side of zero.
                const double h = 1e-6 * std::max(std::fabs(a), 1.0);
                jrow[i] = -foam_row_basis(row, a, beta) / row.measured;
                jrow[n + i] = -p[i] *
                              (foam_row_basis(row, a + h, beta) - foam_row_basis(row, a - h, beta)) /
                              (2.0 * h) / row.measured;
            }
        };
        double step = 0.0;
        if (!foam_damped_step(rows.size(), m, r, damping, 1e-300, p.data(), jacobian_row, trial.data(), step)) {
            damping *= 10.0;
            if (damping > 1e12) break;
            continue;
        }
        // The clamp comes after step was computed, so step measures the unclamped move. NaN passes
        // through the clamp and is caught by the finite check.
        for (int i = 0; i < n; ++i) trial[n + i] = std::clamp(trial[n + i], -25.0, 25.0);
        bool valid = true;
        for (int i = 0; i < m; ++i) valid = valid && std::isfinite(trial[i]);
        for (int i = 0; i < n && valid; ++i) valid = std::fabs(trial[n + i]) > 1e-6;
        if (!valid) {
            damping *= 10.0;
            if (damping > 1e12) break;
            continue;
        }
        const double sse_trial = general_sse(rows, trial.data(), trial.data() + n, n, beta, r_trial);
        // Only a strict decrease is accepted, and p and r are exchanged together. A rejected trial
        // leaves both as they were, and the next pass retries from the same point with ten times
        // the damping.
        if (sse_trial < sse) {
            p.swap(trial);
            sse = sse_trial;
            r.swap(r_trial);
            // step is a squared length, so this stops at moves shorter than 1e-12.
            if (step < 1e-24) break;
            damping = std::max(0.1 * damping, 1e-14);
        } else {
            damping *= 10.0;
            if (damping > 1e12) break;
        }
    }
    if (trace) {
        std::fprintf(stderr, "[HF_FIT] general N=%d rows=%d RMS%%=%.4f", n,
                     static_cast<int>(rows.size()),
                     100.0 * std::sqrt(sse / static_cast<double>(rows.size())));
        for (int i = 0; i < n; ++i)
            std::fprintf(stderr, " mu%d=%.6g alpha%d=%.6g", i + 1, p[i], i + 1, p[n + i]);
        std::fprintf(stderr, "\n");
    }
    // Single moduli may be negative; only their sum, the initial shear modulus, must be positive.
    // The trace above is written even when this check then throws.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += p[i];
    if (!(sum > 0.0)) throw std::runtime_error("通用泡沫拟合初始剪切模量非正");
    return foam_coefficient_vector(p.data(), p.data() + n, n);
}

}  // namespace quellarion
