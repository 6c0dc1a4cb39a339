/*
 * Fits one modulus and one exponent to a shear curve by reducing the problem to a search over
 * alpha alone. For each alpha, evaluate gives the best modulus in closed form and the remaining
 * relative error. A coarse scan finds the lowest grid point, and a golden-section search narrows
 * the bracket around it.
 */
#include "materials/foam_fit_shear.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quellarion {

namespace {

using Real = long double;

struct ShearEval {
    Real mu = 0;
    Real sse = 0;
};

// Best modulus and relative SSE for one exponent. Simple shear keeps J = 1,
// so one term's shear stress is mu * 2 sinh(alpha a) / (alpha s).
ShearEval evaluate(const std::vector<std::pair<double, double>>& points, Real alpha,
                   std::vector<Real>& r) {
    r.resize(points.size());
    Real sum_r = 0;
    Real sum_rr = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Real tau = points[k].first;
        const Real gamma = points[k].second;
        const Real a = std::asinh(gamma / 2);
        // exp(a) is the larger principal stretch and s equals cosh(a). For gamma = 1.5, a = ln 2
        // and s = 1.25; alpha = 2 then gives g = 1.875 / 1.25 = 1.5. The alpha = 0 branch is the
        // limit of the same formula.
        const Real s = std::sqrt(1 + gamma * gamma / 4);
        const Real g = alpha != 0 ? 2 * std::sinh(alpha * a) / (alpha * s) : 2 * a / s;
        r[k] = g / tau;
        if (!(std::fabs(r[k]) <= std::numeric_limits<Real>::max()))
            throw std::runtime_error("剪切拟合搜索响应非有限");
        sum_r += r[k];
        sum_rr += r[k] * r[k];
    }
    ShearEval e;
    // This minimises sum (mu r - 1)^2. Each r is positive because stress and strain share a sign.
    e.mu = sum_r / sum_rr;
    for (Real rk : r) {
        const Real d = e.mu * rk - 1;
        e.sse += d * d;
    }
    return e;
}

}  // namespace

std::pair<double, double> fit_n1_simple_shear(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 3 || points.size() > 10000)
        throw std::runtime_error("一阶剪切拟合曲线点数未验证");
    for (const auto& [tau, gamma] : points)
        if (!std::isfinite(tau) || !std::isfinite(gamma) || !(tau * gamma > 0.0))
            throw std::runtime_error("剪切拟合需要有限且同号的非零名义应力与剪应变");
    std::vector<Real> r;
    int best_k = 0;
    Real best_sse = evaluate(points, 0, r).sse;
    // The response is even in alpha, so negative exponents would only repeat these values.
    for (int k = 1; k <= 400; ++k) {
        const Real sse = evaluate(points, static_cast<Real>(0.25) * k, r).sse;
        if (sse < best_sse) {  // strictly smaller: earliest index wins, NaN never
            best_sse = sse;
            best_k = k;
        }
    }
    // A minimum at either end has no grid neighbour on one side and cannot be bracketed.
    if (best_k == 0 || best_k == 400) throw std::runtime_error("一阶剪切最优点落在未验证搜索边界");
    // For best_k = 8 the bracket is 1.75 to 2.25.
    Real lo = static_cast<Real>(0.25) * (best_k - 1);
    Real hi = static_cast<Real>(0.25) * (best_k + 1);
    for (int it = 0; it < 100; ++it) {
        const Real d = static_cast<Real>(0.6180339887498949) * (hi - lo);
        const Real x1 = hi - d;
        const Real x2 = lo + d;
        if (evaluate(points, x2, r).sse > evaluate(points, x1, r).sse)
            hi = x2;
        else
            lo = x1;
    }
    const Real alpha = (lo + hi) / 2;
    const Real mu = evaluate(points, alpha, r).mu;
    const double mu_d = static_cast<double>(mu);
    if (alpha > 0 && mu > 0 && std::isfinite(mu_d)) return {mu_d, static_cast<double>(alpha)};
    throw std::runtime_error("一阶剪切拟合模量无效");
}

}  // namespace quellarion
