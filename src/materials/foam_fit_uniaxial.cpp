/*
 * Fits hyperfoam terms to one uniaxial curve, choosing the method by term count. Points are
 * checked and turned into stresses and stretches, then handed to a damped least-squares fit, a
 * pattern search or, for two terms, the simplex search defined here. That search treats only the
 * exponents as unknowns: candidate_objective solves the moduli linearly for each trial and returns
 * 1e100 for unusable ones, which the simplex simply avoids. A grid of starts runs with a modulus
 * penalty, and the best result is polished without it.
 */
#include "materials/foam_fit_uniaxial.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "materials/foam_fit.hpp"

namespace quellarion {

namespace {

constexpr double kRejected = 1e100;

struct Vertex {
    std::array<double, kFoamMaxTerms> exponents{};
    double objective = kRejected;
};

// Holds references only, so the vectors must outlive the search.
struct Curve {
    const std::vector<double>& T;
    const std::vector<double>& L;
    int n;
};

// Candidate objective: relative squared error plus w times a modulus-size
// penalty that keeps the grid stage away from huge cancelling moduli.
double candidate_objective(const Curve& c, const double* alpha, double w, double* mu_out) {
    const int n = c.n;
    // The negated test also rejects NaN, and the lower limit keeps alpha away from the division by
    // zero in the basis.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(alpha[i]) >= 0.001 && std::fabs(alpha[i]) <= 30.0)) return kRejected;
    // Only a copy is sorted for the spacing test, so mu keeps the order of alpha. Exponents that
    // nearly coincide give almost equal basis columns and an ill-conditioned modulus solve.
    std::array<double, kFoamMaxTerms> s{};
    std::copy(alpha, alpha + n, s.begin());
    sort_few(s.begin(), s.begin() + n, std::less<double>());
    for (int i = 1; i < n; ++i)
        if (s[i] - s[i - 1] < 0.18) return kRejected;
    std::array<double, kFoamMaxTerms> mu{};
    if (!foam_uniaxial_moduli(c.T, c.L, alpha, n, mu.data())) return kRejected;
    double sum = 0.0;
    double s_mu = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(mu[i]) || std::fabs(mu[i]) > 2.0) return kRejected;
        sum += mu[i];
        s_mu += mu[i] * mu[i];
    }
    if (!(sum > 0.0)) return kRejected;
    double s_t = 0.0;
    double err = 0.0;
    for (std::size_t k = 0; k < c.T.size(); ++k) {
        s_t += c.T[k] * c.T[k];
        double model = 0.0;
        for (int i = 0; i < n; ++i) model += mu[i] * foam_uniaxial_basis(c.L[k], alpha[i]);
        const double e = model / c.T[k] - 1.0;
        err += e * e;
    }
    if (!(s_t > 0.0)) return kRejected;
    // Dividing by the mean squared stress makes the penalty independent of the stress unit. Moduli
    // 0.6 and -0.2 with a mean square of 0.8 and w = 0.5 add 0.5 * 0.4 / 0.8 = 0.25.
    const double f = w * s_mu / (s_t / static_cast<double>(c.T.size())) + err;
    if (!std::isfinite(f)) return kRejected;
    if (mu_out) std::copy(mu.begin(), mu.begin() + n, mu_out);
    return f;
}

struct SearchSettings {
    double small_step;  // step when |alpha| < 1
    double rel_step;    // step factor of |alpha| when |alpha| >= 1
    int max_iter;
    double tol;
    double w;
};

// Minimises over n exponents with n + 1 vertices and no derivatives. Vertex 0 is the start and
// each other vertex shifts one exponent upward: with rel_step 0.15, 5 becomes 5.75 and -12 becomes
// -10.2.
Vertex nelder_mead(const Curve& c, const std::array<double, kFoamMaxTerms>& start,
                   const SearchSettings& set) {
    const int n = c.n;
    auto eval = [&](Vertex& v) { v.objective = candidate_objective(c, v.exponents.data(), set.w, nullptr); };
    std::array<Vertex, kFoamMaxTerms + 1> v{};
    v[0].exponents = start;
    eval(v[0]);
    for (int j = 1; j <= n; ++j) {
        v[j].exponents = start;
        const double a = std::fabs(start[j - 1]);
        v[j].exponents[j - 1] += a >= 1.0 ? set.rel_step * a : set.small_step;
        eval(v[j]);
    }
    for (int iter = 0; iter < set.max_iter; ++iter) {
        // The steps below rely on this order: v[0] is the best vertex, v[n] the worst and v[n - 1]
        // the second worst.
        sort_few(v.begin(), v.begin() + n + 1,
                  [](const Vertex& a, const Vertex& b) { return a.objective < b.objective; });
        Vertex& worst = v[n];
        double spread = 0.0;
        for (int j = 0; j < n; ++j)
            spread = std::max(spread, std::fabs(worst.exponents[j] - v[0].exponents[j]));
        // Convergence is judged by the exponent distance between best and worst vertex, not by
        // their objectives.
        if (spread < set.tol) break;
        std::array<double, kFoamMaxTerms> centroid{};
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) centroid[j] += v[i].exponents[j] / n;
        Vertex r;
        // Mirrors the worst vertex through the centroid of the others. In one dimension, centroid
        // 3 and worst 1 give 5; the expansion below tries 7.
        for (int j = 0; j < n; ++j) r.exponents[j] = centroid[j] - (worst.exponents[j] - centroid[j]);
        eval(r);
        if (r.objective < v[0].objective) {
            Vertex e;
            for (int j = 0; j < n; ++j)
                e.exponents[j] = centroid[j] - 2.0 * (worst.exponents[j] - centroid[j]);
            eval(e);
            worst = e.objective < r.objective ? e : r;
        } else if (r.objective < v[n - 1].objective) {
            worst = r;
        } else {
            // Contracts halfway to the centroid from the better of the reflected and worst points,
            // 4 or 2 in the same example. p may refer to worst itself, so k is finished before
            // worst is overwritten.
            const Vertex& p = r.objective < worst.objective ? r : worst;
            Vertex k;
            for (int j = 0; j < n; ++j)
                k.exponents[j] = centroid[j] + 0.5 * (p.exponents[j] - centroid[j]);
            eval(k);
            if (k.objective < std::min(r.objective, worst.objective)) {
                worst = k;
            } else {
                // No trial helped, so the other vertices move halfway towards the best one and are
                // evaluated again.
                for (int i = 1; i <= n; ++i) {
                    for (int j = 0; j < n; ++j)
                        v[i].exponents[j] =
                            v[0].exponents[j] + 0.5 * (v[i].exponents[j] - v[0].exponents[j]);
                    eval(v[i]);
                }
            }
        }
    }
    return v[0];
}

constexpr std::array<double, 12> kGrid = {-12, -6, -3, -1.5, -0.6, 0.4, 1.2, 2.5, 5, 10, 16, 22};

struct Best {
    double objective = kRejected;
    std::array<double, kFoamMaxTerms> exponents{};
    std::array<double, kFoamMaxTerms> moduli{};
};

// Recursion picks grid entries with rising index, so no exponent repeats and no set is tried in
// two orders. Two terms give 12 * 11 / 2 = 66 starts.
void grid_search(const Curve& c, int depth, int first, std::array<double, kFoamMaxTerms>& alpha,
                 Best& best) {
    if (depth == c.n) {
        const Vertex v = nelder_mead(c, alpha, {0.35, 0.15, 180, 1e-7, 0.5});
        std::array<double, kFoamMaxTerms> mu{};
        // A vertex carries no moduli, so they are solved again with the same weight. A rejected
        // vertex returns 1e100 and can never replace best.
        const double f = candidate_objective(c, v.exponents.data(), 0.5, mu.data());
        if (f < best.objective) best = {f, v.exponents, mu};
        return;
    }
    for (int i = first; i < static_cast<int>(kGrid.size()); ++i) {
        alpha[depth] = kGrid[i];
        grid_search(c, depth + 1, i + 1, alpha, best);
    }
}

std::vector<double> fit_two_term_search(const Curve& c) {
    Best best;
    std::array<double, kFoamMaxTerms> alpha{};
    grid_search(c, 0, 0, alpha, best);
    if (best.objective >= 1e90) throw std::runtime_error("单轴拟合没有可用的正初始剪切模量");
    // The polish uses smaller initial steps and weight 0, leaving pure relative error. If its
    // result is rejected, the penalised grid result is returned instead.
    const Vertex v = nelder_mead(c, best.exponents, {0.2, 0.08, 200, 1e-8, 0.0});
    std::array<double, kFoamMaxTerms> mu{};
    const double f = candidate_objective(c, v.exponents.data(), 0.0, mu.data());
    if (f < 1e90) return foam_coefficient_vector(mu.data(), v.exponents.data(), c.n);
    return foam_coefficient_vector(best.moduli.data(), best.exponents.data(), c.n);
}

}  // namespace

std::vector<double> fit_uniaxial_zero_lateral(const std::vector<std::pair<double, double>>& points,
                                              int n) {
    if (n < 1 || n > kFoamMaxTerms) throw std::runtime_error("单轴拟合阶次未验证");
    std::vector<double> T;
    std::vector<double> L;
    for (const auto& [stress, strain] : points) {
        if (!std::isfinite(stress) || !std::isfinite(strain))
            throw std::runtime_error("单轴拟合数据非有限");
        // Skipped before the strain check, so a point at the origin is allowed. A zero stress
        // could not serve as the divisor of a relative error.
        if (stress == 0.0) continue;
        if (strain <= -0.999 || stress * strain <= 0.0)
            throw std::runtime_error("单轴拟合需要同号非零名义应力与大于 -1 的名义应变");
        T.push_back(stress);
        L.push_back(1.0 + strain);
    }
    // Counts only the points kept: two terms need four with non-zero stress.
    if (static_cast<int>(T.size()) < n + 2 || T.size() > 10000)
        throw std::runtime_error("单轴拟合曲线点数未验证");
    // Three and five terms go to the pattern search. A last argument of 0 leaves the exponents
    // unclamped, while the one-term fit holds its exponent within 25 of zero.
    switch (n) {
        case 1: return fit_uniaxial_lm(T, L, {2.0}, 1, 25.0);
        case 2: return fit_two_term_search(Curve{T, L, n});
        case 4: return fit_uniaxial_lm(T, L, {0.1, -0.1, 3.0, 20.0}, 4, 0.0);
        case 6: return fit_uniaxial_lm(T, L, {-4, -1, 1, 7, 10, 16}, 6, 0.0);
        default: return fit_uniaxial_pattern(T, L, n);
    }
}

}  // namespace quellarion
