/*
 * Fits the moduli mu and exponents alpha of a sum of power terms to uniaxial data, stress T
 * against stretch L, minimising relative errors. For fixed exponents the moduli follow from a
 * small linear system, which both fits use. fit_uniaxial_lm starts from given exponents and then
 * moves moduli and exponents together by damped steps; fit_uniaxial_pattern searches over the
 * exponents alone and solves for the moduli at each candidate. Both throw when no usable fit
 * remains, and return their terms sorted by exponent.
 */
#include "materials/foam_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quellarion {

namespace {

// Stands for an unusable candidate. The fits test against 1e90, so exact equality is not needed.
constexpr double kRejected = 1e100;
constexpr int kMaxParams = 2 * kFoamMaxTerms;

// Residuals r_k = (T_k - T_model(L_k)) / T_k; the SSE, or 1e100 when a
// residual is not finite.
double uniaxial_sse(const std::vector<double>& T, const std::vector<double>& L, const double* mu,
                    const double* alpha, int n, std::vector<double>& r) {
    // The division by T[k] needs nonzero stresses. After a rejection r is only partly filled and
    // must not be used.
    r.assign(T.size(), 0.0);
    double sse = 0.0;
    for (std::size_t k = 0; k < T.size(); ++k) {
        double model = 0.0;
        for (int i = 0; i < n; ++i) model += mu[i] * foam_uniaxial_basis(L[k], alpha[i]);
        r[k] = (T[k] - model) / T[k];
        if (!std::isfinite(r[k])) return kRejected;
        sse += r[k] * r[k];
    }
    return std::isfinite(sse) ? sse : kRejected;
}

// Exponents that nearly coincide give nearly equal columns in the linear system for the moduli.
// Sorting a copy makes neighbouring gaps sufficient: 1 and 1.03 fail a min_gap of 0.05.
bool exponents_apart(const double* alpha, int n, double min_gap) {
    std::array<double, kFoamMaxTerms> s{};
    std::copy(alpha, alpha + n, s.begin());
    sort_few(s.begin(), s.begin() + n, std::less<double>());
    for (int i = 1; i < n; ++i)
        if (s[i] - s[i - 1] < min_gap) return false;
    return true;
}

// Candidate evaluation of the pattern search; 1e100 rejects.
double pattern_objective(const std::vector<double>& T, const std::vector<double>& L,
                         const double* alpha, int n, double* mu_out) {
    // Keeps alpha away from zero, where the basis divides by it; NaN fails the test too.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(alpha[i]) >= 0.001 && std::fabs(alpha[i]) <= 40.0)) return kRejected;
    if (!exponents_apart(alpha, n, 0.05)) return kRejected;
    std::array<double, kFoamMaxTerms> mu{};
    if (!foam_uniaxial_moduli(T, L, alpha, n, mu.data())) return kRejected;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(mu[i]) || std::fabs(mu[i]) > 2.0) return kRejected;
        sum += mu[i];
    }
    // Each basis function has slope 2 at a stretch of 1, so the initial stiffness is twice this
    // sum and has to be positive.
    if (!(sum > 0.0)) return kRejected;
    double f = 0.0;
    for (std::size_t k = 0; k < T.size(); ++k) {
        double model = 0.0;
        for (int i = 0; i < n; ++i) model += mu[i] * foam_uniaxial_basis(L[k], alpha[i]);
        const double e = model / T[k] - 1.0;
        f += e * e;
    }
    if (!std::isfinite(f)) return kRejected;
    // mu_out is written only for an accepted candidate.
    std::copy(mu.begin(), mu.begin() + n, mu_out);
    return f;
}

}  // namespace

// Sorts indices, so each modulus stays with its exponent, and leaves the third slot of each triple
// at zero. mu = {3, 4} with alpha = {2, -1} becomes {4, -1, 0, 3, 2, 0}.
std::vector<double> foam_coefficient_vector(const double* mu, const double* alpha, int n) {
    std::array<int, kFoamMaxTerms> order{};
    std::iota(order.begin(), order.begin() + n, 0);
    std::stable_sort(order.begin(), order.begin() + n,
                     [&](int a, int b) { return alpha[a] < alpha[b]; });
    std::vector<double> out(static_cast<std::size_t>(3 * n), 0.0);
    for (int i = 0; i < n; ++i) {
        out[2 * i] = mu[order[i]];
        out[2 * i + 1] = alpha[order[i]];
    }
    return out;
}

// Solves in place on a row-major n x (n + 1) array with row pivoting; the solution ends in the
// last column. On false the array is left partly reduced.
bool foam_gauss_jordan(double* aug, int n, double pivot_tol) {
    const int w = n + 1;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        double best = std::fabs(aug[c * w + c]);
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(aug[r * w + c]) > best) {
                best = std::fabs(aug[r * w + c]);
                piv = r;
            }
        // Written so that a NaN pivot is not taken for a singular one; it
        // poisons the solution, which every caller tests for finiteness.
        if (std::fabs(aug[piv * w + c]) <= pivot_tol) return false;
        if (piv != c)
            for (int j = 0; j < w; ++j) std::swap(aug[piv * w + j], aug[c * w + j]);
        // Copied first, because the loop overwrites the pivot itself; f below is a copy for the
        // same reason.
        const double p = aug[c * w + c];
        for (int j = 0; j < w; ++j) aug[c * w + j] /= p;
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = aug[r * w + c];
            if (f == 0.0) continue;
            for (int j = 0; j < w; ++j) aug[r * w + j] -= f * aug[c * w + j];
        }
    }
    return true;
}

// expm1 keeps the digits that lambda^alpha - 1 would lose near a stretch of 1. Needs lambda > 0
// and alpha != 0. For lambda = 2 and alpha = 2 it gives 2 * 3 / 4 = 1.5.
double foam_uniaxial_basis(double lambda, double alpha) {
    return 2.0 * std::expm1(alpha * std::log(lambda)) / (alpha * lambda);
}

// Builds the normal equations for relative errors: each row is divided by T[k], so its target is 1
// and the right side is just the sum of a[i]. Empty data leaves a zero matrix and returns false.
bool foam_uniaxial_moduli(const std::vector<double>& T, const std::vector<double>& L,
                          const double* alpha, int n, double* mu) {
    std::array<double, kFoamMaxTerms*(kFoamMaxTerms + 1)> aug{};
    const int w = n + 1;
    std::array<double, kFoamMaxTerms> a{};
    for (std::size_t k = 0; k < T.size(); ++k) {
        for (int i = 0; i < n; ++i) {
            const double g = foam_uniaxial_basis(L[k], alpha[i]);
            if (!(std::fabs(g) <= std::numeric_limits<double>::max())) return false;
            a[i] = g / T[k];
        }
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) aug[i * w + j] += a[i] * a[j];
            aug[i * w + n] += a[i];
        }
    }
    if (!foam_gauss_jordan(aug.data(), n, 1e-18)) return false;
    for (int i = 0; i < n; ++i) mu[i] = aug[i * w + n];
    return true;
}

std::vector<double> fit_uniaxial_lm(const std::vector<double>& T, const std::vector<double>& L,
                                    const std::vector<double>& start, int n, double bound) {
    if (n < 1 || n > kFoamMaxTerms || static_cast<int>(start.size()) < n)
        throw std::runtime_error("高阶单轴 Levenberg 拟合没有可用解");
    const int m = 2 * n;
    std::array<double, kMaxParams> p{};  // mu_1..mu_n, alpha_1..alpha_n
    for (int i = 0; i < n; ++i) p[n + i] = start[i];
    // Reads the exponents from the second half of p and writes the moduli into the first.
    if (!foam_uniaxial_moduli(T, L, p.data() + n, n, p.data()))
        throw std::runtime_error("高阶单轴线性模量失败");
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i])) throw std::runtime_error("高阶单轴线性模量失败");

    std::vector<double> r;
    std::vector<double> r_trial;
    double sse = uniaxial_sse(T, L, p.data(), p.data() + n, n, r);
    double damping = 0.01;
    for (int iter = 0; iter < 120; ++iter) {
        // Derivatives of the residual (T - model) / T, hence the minus signs. p is captured by
        // reference, so they belong to the last accepted point.
        const auto jacobian_row = [&](std::size_t k, double* jrow) {
            const double lam = L[k];
            const double ln = std::log(lam);
            for (int i = 0; i < n; ++i) {
                const double a = p[n + i];
                const double la = std::pow(lam, a);
                jrow[i] = -foam_uniaxial_basis(lam, a) / T[k];
                jrow[n + i] = -p[i] * (2.0 / lam) * (a * ln * la - (la - 1.0)) / (a * a) / T[k];
            }
        };
        std::array<double, kMaxParams> trial{};
        double step = 0.0;
        if (!foam_damped_step(T.size(), m, r, damping, 1e-18, p.data(), jacobian_row, trial.data(), step)) {
            damping *= 10.0;
            if (damping > 1e12) break;
            continue;
        }
        // A bound of zero or less leaves the exponents unclamped.
        if (bound > 0.0)
            for (int i = 0; i < n; ++i) trial[n + i] = std::clamp(trial[n + i], -bound, bound);
        bool valid = true;
        for (int i = 0; i < m; ++i) valid = valid && std::isfinite(trial[i]);
        for (int i = 0; i < n && valid; ++i) {
            const double aa = std::fabs(trial[n + i]);
            valid = aa > 1e-6 && aa < 60.0;
        }
        if (!valid) {
            damping *= 10.0;
            if (damping > 1e12) break;
            continue;
        }
        const double sse_trial = uniaxial_sse(T, L, trial.data(), trial.data() + n, n, r_trial);
        // p, sse and r must change together, since the next step pairs r with derivatives taken at
        // p.
        if (sse_trial < sse) {
            p = trial;
            sse = sse_trial;
            r.swap(r_trial);
            if (step < 1e-24) break;
            damping = std::max(0.1 * damping, 1e-14);
        } else {
            // A rejected step keeps p and raises the damping tenfold. From 0.01, about fifteen
            // rejections in a row pass 1e12 and end the search.
            damping *= 10.0;
            if (damping > 1e12) break;
        }
    }
    double sum = 0.0;
    for (int i = 0; i < m; ++i)
        if (!std::isfinite(p[i])) throw std::runtime_error("高阶单轴 Levenberg 拟合非有限");
    for (int i = 0; i < n; ++i) sum += p[i];
    if (!(sum > 0.0) || sse >= 1e90) throw std::runtime_error("高阶单轴 Levenberg 拟合没有可用解");
    return foam_coefficient_vector(p.data(), p.data() + n, n);
}

// Runs a coordinate search from several fixed starts and keeps the best result; a tie keeps the
// earlier start. Each start uses the first n entries of its row.
std::vector<double> fit_uniaxial_pattern(const std::vector<double>& T,
                                         const std::vector<double>& L, int n) {
    static constexpr double kStarts[8][kFoamMaxTerms] = {
        {1, -1, 2, 5, 10, 20},   {0.5, -0.5, 3, 8, 14, 20}, {1, 2, 4, 8, 12, 18},
        {-1, 1, 4, 8, 12, 16},   {1, -1, 6, 9, 16, 18},     {-2, 1, 5, 10, 15, 20},
        {-4, -1, 2, 7, 10, 16},  {-5, -1, 1, 6, 9, 16}};
    static constexpr double kMultipliers[6] = {1, -1, 0.5, -0.5, 0.25, -0.25};
    if (n < 1 || n > kFoamMaxTerms) throw std::runtime_error("高阶单轴局部拟合没有可用解");
    const int starts = n == 6 ? 8 : 6;
    double best_f = kRejected;
    std::array<double, kFoamMaxTerms> best_alpha{};
    std::array<double, kFoamMaxTerms> best_mu{};
    for (int s = 0; s < starts; ++s) {
        std::array<double, kFoamMaxTerms> x{};
        std::array<double, kFoamMaxTerms> step{};
        std::array<double, kFoamMaxTerms> mu{};
        for (int i = 0; i < n; ++i) {
            x[i] = kStarts[s][i];
            // A start exponent of 10 gets a step of 1.5, and one of 1 gets 0.4.
            step[i] = std::fabs(x[i]) < 2.0 ? 0.4 : 0.15 * std::fabs(x[i]);
        }
        double f = pattern_objective(T, L, x.data(), n, mu.data());
        if (f >= 1e90) continue;
        for (int iter = 0; iter < 60; ++iter) {
            bool improved = false;
            for (int i = 0; i < n && !improved; ++i)
                for (double mult : kMultipliers) {
                    std::array<double, kFoamMaxTerms> trial = x;
                    std::array<double, kFoamMaxTerms> trial_mu{};
                    trial[i] = x[i] + mult * step[i];
                    const double ft = pattern_objective(T, L, trial.data(), n, trial_mu.data());
                    // The margin stops rounding noise from counting as progress. The first
                    // improvement ends the pass, so the next one begins again at the first
                    // exponent.
                    if (ft < f - 1e-14) {
                        x = trial;
                        mu = trial_mu;
                        f = ft;
                        improved = true;
                        break;
                    }
                }
            // Steps grow after a success and shrink after a full pass without one. From 0.4, 24
            // failed passes in a row bring a step below 1e-4.
            const double factor = improved ? 1.1 : 0.7;
            for (int i = 0; i < n; ++i) step[i] *= factor;
            if (*std::max_element(step.begin(), step.begin() + n) < 1e-4) break;
        }
        if (f < best_f) {
            best_f = f;
            best_alpha = x;
            best_mu = mu;
        }
    }
    if (best_f >= 1e90) throw std::runtime_error("高阶单轴局部拟合没有可用解");
    return foam_coefficient_vector(best_mu.data(), best_alpha.data(), n);
}

}  // namespace quellarion
