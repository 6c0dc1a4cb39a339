/*
 * Checks the foam coefficient fits by making stress data from known moduli and exponents, fitting
 * it, and comparing what comes back. foam_energy is the independent reference: uniaxial_stress and
 * shear_stress differentiate it numerically, and uniaxial_curve turns that into (stress, strain)
 * pairs. The general fit works on rows instead, which mixed_rows fills from the library's own
 * foam_row_basis; that basis is compared with the energy in a separate test. Coefficient vectors
 * hold n pairs (mu, alpha) by ascending alpha, followed by n further values that are 0 here. The
 * remaining tests pin the exact refusal text for each kind of bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "materials/foam_fit.hpp"
#include "materials/foam_fit_general.hpp"
#include "materials/foam_fit_shear.hpp"
#include "materials/foam_fit_uniaxial.hpp"

namespace quellarion {
namespace {

using Points = std::vector<std::pair<double, double>>;

// Returns a marker text when f finishes normally, so a missing refusal shows up as a text
// mismatch. Exceptions of another type are not caught here and fail the test that called it.
std::string runtime_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no runtime_error>";
}

// Hyperfoam energy of one term at principal stretches l1..l3.
double foam_energy(double mu, double alpha, double beta, double l1, double l2, double l3) {
    const double J = l1 * l2 * l3;
    // The energy is 0 at l1 = l2 = l3 = 1 because of the -3. For beta = 0 the volumetric quotient
    // would be 0 / 0, so its limit -alpha ln J is used.
    return 2.0 * mu / (alpha * alpha) *
           (std::pow(l1, alpha) + std::pow(l2, alpha) + std::pow(l3, alpha) - 3.0 +
            (beta != 0.0 ? (std::pow(J, -alpha * beta) - 1.0) / beta : -alpha * std::log(J)));
}

// Zero-lateral uniaxial nominal stress as dW/dlambda of the energy (numerical).
double uniaxial_stress(const std::vector<std::pair<double, double>>& terms, double lambda) {
    // The central difference has an error of order h^2, so at 1e-6 rounding in the energy
    // dominates. Tests comparing with these stresses therefore cannot use tolerances near machine
    // precision.
    const double h = 1e-6;
    double s = 0.0;
    for (const auto& [mu, alpha] : terms)
        s += (foam_energy(mu, alpha, 0.0, lambda + h, 1, 1) - foam_energy(mu, alpha, 0.0, lambda - h, 1, 1)) /
             (2 * h);
    return s;
}

// Simple-shear stress dW/dgamma, principal stretches exp(+-asinh(gamma/2)).
double shear_stress(double mu, double alpha, double gamma) {
    // The two stretches are reciprocal and differ by exactly g: for g = 1.5, a = asinh(0.75) = ln
    // 2, giving 2 and 0.5. J stays 1, so the volumetric part adds nothing.
    auto w = [&](double g) {
        const double a = std::asinh(g / 2);
        return foam_energy(mu, alpha, 0.0, std::exp(a), std::exp(-a), 1.0);
    };
    const double h = 1e-6;
    return (w(gamma + h) - w(gamma - h)) / (2 * h);
}

// Pairs are ordered stress first, strain second, as the fits expect. The strains cover compression
// to -0.6 and tension to 1.5.
Points uniaxial_curve(const std::vector<std::pair<double, double>>& terms) {
    Points pts;
    // The bound 1.5001 keeps the last point even though repeated adding of 0.1 leaves a rounding
    // error.
    for (double e = -0.6; e <= 1.5001; e += 0.1) {
        // The step that should land on zero strain may miss it by rounding, hence the tolerance.
        // Its stress would be numerical noise, with a sign that need not match the strain, and the
        // fit refuses such a point.
        if (std::fabs(e) > 1e-9) pts.push_back({uniaxial_stress(terms, 1 + e), e});
    }
    return pts;
}

// Evaluates the fitted sum of mu times basis at each point and keeps the largest relative
// deviation. It divides by the measured stress, so pts must hold no zero stress.
double max_rel_error(const Points& pts, const std::vector<double>& c, int n) {
    double worst = 0.0;
    for (const auto& [t, e] : pts) {
        double m = 0.0;
        for (int i = 0; i < n; ++i) m += c[2 * i] * foam_uniaxial_basis(1 + e, c[2 * i + 1]);
        worst = std::max(worst, std::fabs(m / t - 1));
    }
    return worst;
}

TEST(FoamUniaxialFit, OneTermRecoversCoefficients) {
    // Covers a positive, a negative and a large exponent, since the sign of alpha changes which
    // side of the curve stiffens.
    for (const auto& [mu, alpha] : std::vector<std::pair<double, double>>{{0.1, 2.0}, {0.05, -3.0}, {0.3, 7.5}}) {
        const std::vector<double> c = fit_uniaxial_zero_lateral(uniaxial_curve({{mu, alpha}}), 1);
        ASSERT_EQ(c.size(), 3u);
        EXPECT_NEAR(c[0], mu, 1e-6 * mu) << alpha;
        EXPECT_NEAR(c[1], alpha, 1e-5) << alpha;
        EXPECT_EQ(c[2], 0.0);
    }
}

TEST(FoamUniaxialFit, OneTermExponentClampedAtBound) {
    // A curve made with alpha = 28 can only be reached up to the bound 25.
    const std::vector<double> c = fit_uniaxial_zero_lateral(
        [] {
            Points p;
            for (double e = 0.02; e <= 0.3; e += 0.02) p.push_back({uniaxial_stress({{0.01, 28.0}}, 1 + e), e});
            return p;
        }(),
        1);
    // Compared exactly: a clamped exponent has to be the bound itself, not a value that merely
    // approaches it.
    EXPECT_EQ(c[1], 25.0);
}

TEST(FoamUniaxialFit, TwoTermsRecoverCoefficientsSmallerExponentFirst) {
    // The term with exponent 6 is given first but must come back second, so this also checks the
    // ordering of the result.
    const Points pts = uniaxial_curve({{0.08, 6.0}, {0.03, -2.0}});
    const std::vector<double> c = fit_uniaxial_zero_lateral(pts, 2);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_NEAR(c[0], 0.03, 1e-4);
    EXPECT_NEAR(c[1], -2.0, 1e-2);
    EXPECT_NEAR(c[2], 0.08, 1e-4);
    EXPECT_NEAR(c[3], 6.0, 1e-2);
    EXPECT_EQ(c[4], 0.0);
    EXPECT_EQ(c[5], 0.0);
}

TEST(FoamUniaxialFit, HigherOrdersReproduceTheCurve) {
    // Three or more terms are not identifiable from one curve; the fit must
    // still reproduce it, list exponents ascending, and keep moduli summing > 0.
    const Points pts = uniaxial_curve({{0.08, 6.0}, {0.03, -2.0}, {0.01, 12.0}});
    // 6 is the highest order accepted; the refusal test below shows 7 being rejected.
    for (int n = 3; n <= 6; ++n) {
        const std::vector<double> c = fit_uniaxial_zero_lateral(pts, n);
        ASSERT_EQ(c.size(), static_cast<std::size_t>(3 * n));
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            sum += c[2 * i];
            // Exponents sit at odd positions: for i = 1 this compares c[1] with c[3]. They must
            // differ strictly, so two terms may not collapse onto the same exponent.
            if (i > 0) {
                EXPECT_LT(c[2 * i - 1], c[2 * i + 1]) << n;
            }
            EXPECT_EQ(c[2 * n + i], 0.0);
        }
        EXPECT_GT(sum, 0.0) << n;
        EXPECT_LT(max_rel_error(pts, c, n), 0.02) << n;
    }
}

// Vectors are compared without a tolerance, so a search that depended on random starts or leftover
// state would fail here.
TEST(FoamUniaxialFit, SameResultTwice) {
    const Points pts = uniaxial_curve({{0.08, 6.0}, {0.03, -2.0}});
    for (int n : {2, 3, 4})
        EXPECT_EQ(fit_uniaxial_zero_lateral(pts, n), fit_uniaxial_zero_lateral(pts, n)) << n;
}

TEST(FoamUniaxialFit, RefusesBadDataWithItsCause) {
    const Points good = uniaxial_curve({{0.1, 2.0}});
    // Puts the extra point in front of a valid curve, so the refusal can only come from that point
    // and not from the rest of the data.
    auto with = [&](std::pair<double, double> extra) {
        Points p = good;
        p.insert(p.begin(), extra);
        return p;
    };
    struct Case {
        Points pts;
        int n;
        const char* text;
    };
    const double nan = std::nan("");
    // The order is checked first: the NaN point with n = 7 reports the order, not the data. A zero
    // stress paired with a NaN strain counts as non-finite, and (0.1, 0) is refused rather than
    // dropped. A strain of -0.999 is already refused, so the accepted range ends short of -1.
    const std::vector<Case> cases = {
        {good, 0, "单轴拟合阶次未验证"},
        {{{nan, 0.1}}, 7, "单轴拟合阶次未验证"},
        {with({0.0, nan}), 1, "单轴拟合数据非有限"},
        {with({INFINITY, 0.1}), 1, "单轴拟合数据非有限"},
        {with({0.1, 0.0}), 1, "单轴拟合需要同号非零名义应力与大于 -1 的名义应变"},
        {with({-0.1, 0.1}), 1, "单轴拟合需要同号非零名义应力与大于 -1 的名义应变"},
        {with({-0.1, -0.999}), 1, "单轴拟合需要同号非零名义应力与大于 -1 的名义应变"},
        {{{0, 0}, {0.1, 0.1}, {0.2, 0.2}}, 2, "单轴拟合曲线点数未验证"},
        {Points(10001, {0.1, 0.1}), 1, "单轴拟合曲线点数未验证"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runtime_message([&] { fit_uniaxial_zero_lateral(c.pts, c.n); }), c.text) << c.text;
    // A leading (0, 0) point is dropped silently.
    EXPECT_NO_THROW(fit_uniaxial_zero_lateral(with({0.0, 0.0}), 1));
}

TEST(FoamUniaxialLevenberg, RejectedStartAndPatternLimits) {
    std::vector<double> T{1, 2, 3};
    std::vector<double> L{1.1, 1.2, 1.3};
    // Exponents 0 give a non-finite basis: the start moduli cannot be solved.
    EXPECT_EQ(runtime_message([&] { fit_uniaxial_lm(T, L, {0.0}, 1, 25); }), "高阶单轴线性模量失败");
    // Stresses needing moduli far above 2 are out of the pattern search's reach.
    for (double& t : T) t *= 1e4;
    // The loop above scaled T in place to 10000, 20000 and 30000, so the call that needs the small
    // stresses has to stay before it.
    EXPECT_EQ(runtime_message([&] { fit_uniaxial_pattern(T, L, 1); }), "高阶单轴局部拟合没有可用解");
}

TEST(FoamShearFit, RecoversCoefficientsFromEnergyDerivative) {
    // Flipping both stress and shear describes the same material sheared the other way, so both
    // passes must give the same mu and alpha.
    for (double sign : {1.0, -1.0}) {
        Points pts;
        for (double g = 0.1; g <= 2.0; g += 0.1) pts.push_back({sign * shear_stress(0.2, 3.0, g), sign * g});
        const auto [mu, alpha] = fit_n1_simple_shear(pts);
        EXPECT_NEAR(mu, 0.2, 1e-6);
        EXPECT_NEAR(alpha, 3.0, 1e-4);
        EXPECT_EQ(fit_n1_simple_shear(pts), fit_n1_simple_shear(pts));
    }
}

TEST(FoamShearFit, RefusesBadDataWithItsCause) {
    Points neo;  // the alpha -> 0 limit: best scanned exponent at the boundary
    // As alpha goes to 0, 2 mu / alpha^2 (e^(alpha a) + e^(-alpha a) - 2) tends to 2 mu a^2 with a
    // = asinh(g / 2). Its derivative in g is 2 mu a / sqrt(1 + g^2 / 4), used here with mu = 1.
    for (double g = 0.2; g <= 2.0; g += 0.2) neo.push_back({2 * std::asinh(g / 2) / std::sqrt(1 + g * g / 4), g});
    // A shear of 1e60 is finite and passes the input check. It means a principal stretch near
    // 1e60, whose power overflows a double for exponents above about 5.1, so the refusal comes
    // from the search instead.
    const std::vector<std::pair<Points, const char*>> cases = {
        {{{1, 1}, {2, 2}}, "一阶剪切拟合曲线点数未验证"},
        {Points(10001, {1, 1}), "一阶剪切拟合曲线点数未验证"},
        {{{0, 1}, {1, 1}, {2, 2}}, "剪切拟合需要有限且同号的非零名义应力与剪应变"},
        {{{1, -1}, {1, 1}, {2, 2}}, "剪切拟合需要有限且同号的非零名义应力与剪应变"},
        {{{NAN, 1}, {1, 1}, {2, 2}}, "剪切拟合需要有限且同号的非零名义应力与剪应变"},
        {neo, "一阶剪切最优点落在未验证搜索边界"},
        {{{1, 1e60}, {1, 2e60}, {1, 3e60}}, "剪切拟合搜索响应非有限"},
    };
    for (const auto& [pts, text] : cases)
        EXPECT_EQ(runtime_message([&] { fit_n1_simple_shear(pts); }), text) << text;
}

// Row fields are kind, deformation, lateral stretch and measured stress; a lateral stretch of -1
// means none was measured. The reference energies use mu = 1, because the basis is the stress per
// unit modulus.
TEST(FoamRowBasis, MatchesIndependentForms) {
    // Uniaxial with beta = 0 and no lateral stretch is the zero-lateral basis.
    EXPECT_NEAR(foam_row_basis({'U', 1.3, -1, 1}, 4.0, 0.0), foam_uniaxial_basis(1.3, 4.0), 1e-14);
    // Free lateral stretch: the lateral Kirchhoff stress vanishes, so the
    // loaded stress equals dW/dlambda at fixed lateral stretch.
    const double beta = 0.3, lam = 1.4, alpha = 2.5;
    // Solves lt^alpha = J^(-alpha beta) with J = lam lt^2, which gives lt^(1 + 2 beta) =
    // lam^(-beta). For beta = 0.3 and lam = 1.4 the exponent is -0.1875, so lt is about 0.939 and
    // J about 1.234.
    const double lt = std::pow(lam, -beta / (1 + 2 * beta));
    const double J = lam * lt * lt;
    EXPECT_NEAR(std::pow(lt, alpha), std::pow(J, -alpha * beta), 1e-12);
    const double h = 1e-6;
    const double dw = (foam_energy(1, alpha, beta, lam + h, lt, lt) - foam_energy(1, alpha, beta, lam - h, lt, lt)) / (2 * h);
    EXPECT_NEAR(foam_row_basis({'U', lam, -1, 1}, alpha, beta), dw, 1e-7);
    // A measured lateral stretch replaces the free one.
    const double dw9 = (foam_energy(1, alpha, beta, lam + h, 0.9, 0.9) - foam_energy(1, alpha, beta, lam - h, 0.9, 0.9)) / (2 * h);
    EXPECT_NEAR(foam_row_basis({'U', lam, 0.9, 1}, alpha, beta), dw9, 1e-7);
    // Shear row equals the energy derivative; zero at gamma = 0; odd in gamma.
    EXPECT_NEAR(foam_row_basis({'S', 0.7, -1, 1}, 3.0, 0.2), shear_stress(1, 3.0, 0.7), 1e-7);
    EXPECT_EQ(foam_row_basis({'S', 0.0, -1, 1}, 3.0, 0.2), 0.0);
    EXPECT_NEAR(foam_row_basis({'S', -0.7, -1, 1}, 3.0, 0.2), -shear_stress(1, 3.0, 0.7), 1e-7);
    // Volumetric: zero at J = 1, pressure = -dW/dJ under equal stretches.
    EXPECT_EQ(foam_row_basis({'V', 1.0, -1, 1}, 3.0, 0.2), 0.0);
    // Equal stretches of cbrt(j) give the volume ratio j, so this is the energy as a function of J
    // alone.
    auto wj = [&](double j) { const double l = std::cbrt(j); return foam_energy(1, alpha, beta, l, l, l); };
    EXPECT_NEAR(foam_row_basis({'V', 0.8, -1, 1}, alpha, beta), -(wj(0.8 + h) - wj(0.8 - h)) / (2 * h), 1e-7);
    // An unknown kind yields 0 and no exception. A fit made only of such rows then fails when
    // solving for the moduli, as the refusal test below expects.
    EXPECT_EQ(foam_row_basis({'X', 1.2, -1, 1}, 3.0, 0.2), 0.0);
}

// Builds noise-free rows of six kinds from two known terms, so a fit with the same beta can match
// them all at once.
std::vector<FoamFitRow> mixed_rows(double beta) {
    const double mu[2] = {0.1, 0.03};
    const double al[2] = {5.0, -2.0};
    std::vector<FoamFitRow> rows;
    auto add = [&](char kind, double d) {
        FoamFitRow r{kind, d, -1.0, 0.0};
        for (int i = 0; i < 2; ++i) r.measured += mu[i] * foam_row_basis(r, al[i], beta);
        // The general fit refuses a measured value of 0, so rows whose stress comes out as exactly
        // 0 are left out.
        if (r.measured != 0.0) rows.push_back(r);
    };
    for (double x = 0.7; x <= 1.6; x += 0.15) add('U', x);
    for (double x = 0.8; x <= 1.4; x += 0.2) add('B', x);
    for (double x = 0.8; x <= 1.4; x += 0.2) add('P', x);
    for (double x = 0.6; x <= 0.95; x += 0.1) add('V', x);
    for (double x = 0.2; x <= 1.0; x += 0.2) { add('S', x); add('T', x); }
    return rows;
}

TEST(FoamGeneralFit, MixedRowsRecoverCoefficients) {
    // nu = 0.2 gives beta = 0.2 / 0.6 = 1/3. The fit takes beta as an input and does not return
    // it: c[4] and c[5] are 0 all the same.
    const double nu = 0.2, beta = nu / (1 - 2 * nu);
    const std::vector<double> c = fit_foam_general(mixed_rows(beta), 2, beta, false);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_NEAR(c[0], 0.03, 1e-6);
    EXPECT_NEAR(c[1], -2.0, 1e-5);
    EXPECT_NEAR(c[2], 0.1, 1e-6);
    EXPECT_NEAR(c[3], 5.0, 1e-5);
    EXPECT_EQ(c[4], 0.0);
    EXPECT_EQ(c[5], 0.0);
    EXPECT_EQ(fit_foam_general(mixed_rows(beta), 2, beta, false), c);
}

TEST(FoamGeneralFit, OneTermExponentClampedAt25) {
    std::vector<FoamFitRow> rows;
    for (double x = 1.02; x <= 1.2; x += 0.02) {
        FoamFitRow r{'U', x, -1.0, 0.0};
        // The basis is evaluated before measured is set, since the stress is made from the row's
        // own kind and stretch.
        r.measured = 1e-4 * foam_row_basis(r, 30.0, 0.0);
        rows.push_back(r);
    }
    EXPECT_EQ(fit_foam_general(rows, 1, 0.0, false)[1], 25.0);
}

TEST(FoamGeneralFit, RefusesBadDataWithItsCause) {
    const std::vector<FoamFitRow> good = mixed_rows(0.0);
    auto with = [&](FoamFitRow extra) {
        std::vector<FoamFitRow> r = good;
        r.push_back(extra);
        return r;
    };
    struct Case {
        std::vector<FoamFitRow> rows;
        int n;
        const char* text;
    };
    // Two rows are too few for order 2 but enough for order 1, as the 1e300 case gets past the
    // count check. That stretch and the kind 'X' also pass the row check, so each fails at a later
    // stage with that stage's text.
    const std::vector<Case> cases = {
        {good, 0, "通用泡沫拟合阶次未验证"},
        {good, 7, "通用泡沫拟合阶次未验证"},
        {{good[0], good[1]}, 2, "通用泡沫拟合点数未验证"},
        {std::vector<FoamFitRow>(20001, good[0]), 1, "通用泡沫拟合点数未验证"},
        {with({'U', 1.1, -1, 0.0}), 1, "通用泡沫拟合数据无效"},
        {with({'V', 0.0, -1, 1.0}), 1, "通用泡沫拟合数据无效"},
        {with({'U', NAN, -1, 1.0}), 1, "通用泡沫拟合数据无效"},
        {{{'X', 1.1, -1, 1}, {'X', 1.2, -1, 1}, {'X', 1.3, -1, 1}}, 1, "通用泡沫拟合线性模量失败"},
        // A row whose basis overflows gives a non-finite start residual.
        {{{'U', 1e300, -1, 1}, {'U', 1.1, -1, 1}}, 1, "通用泡沫拟合初值无效"},
        // Stresses of the opposite sign to the deformation need negative moduli.
        {{{'U', 1.1, -1, -1}, {'U', 1.2, -1, -2}, {'U', 1.3, -1, -3}}, 1, "通用泡沫拟合初始剪切模量非正"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runtime_message([&] { fit_foam_general(c.rows, c.n, 0.0, false); }), c.text) << c.text;
    // A shear row with negative strain passes the row check.
    EXPECT_NO_THROW(fit_foam_general(with({'S', -0.5, -1, -0.05}), 1, 0.0, false));
}

}  // namespace
}  // namespace quellarion
