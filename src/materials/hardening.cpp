#include "materials/hardening.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "model/material.hpp"

namespace quellarion {

void interp_hardening_single_curve(const std::vector<PlasticPoint>& pts,
                                   const std::string& hardening, double ep, double& yield_stress,
                                   double& slope) {
    if (pts.empty()) {
        yield_stress = 1e30;
        slope = 0.0;
        return;
    }
    const std::size_t n = pts.size();
    // One point is perfectly plastic at its stress whatever ep is: a strain
    // that compares with nothing (NaN) would otherwise fall through to the
    // interpolation below and read a second point that does not exist.
    if (n == 1) {
        yield_stress = pts.front().stress;
        slope = 0.0;
        return;
    }
    if (ep <= pts.front().plastic_strain) {
        yield_stress = pts.front().stress;
        // Equal first strains give a zero slope, as they do inside the table,
        // rather than a step of 1e30 size.
        const double d = pts[1].plastic_strain - pts[0].plastic_strain;
        slope = d > 1e-30 ? (pts[1].stress - pts[0].stress) / d : 0.0;
        return;
    }
    if (ep >= pts.back().plastic_strain) {
        if (hardening == "KINEMATIC") {
            const double d = pts[n - 1].plastic_strain - pts[n - 2].plastic_strain;
            const double H = d > 1e-30 ? (pts[n - 1].stress - pts[n - 2].stress) / d : 0.0;
            yield_stress = pts[n - 1].stress + (ep - pts[n - 1].plastic_strain) * H;
            slope = H;
        } else {
            yield_stress = pts.back().stress;
            slope = 0.0;
        }
        return;
    }
    std::size_t i = 1;
    while (i < n - 1 && ep > pts[i].plastic_strain) ++i;
    const double d = pts[i].plastic_strain - pts[i - 1].plastic_strain;
    const double ds = pts[i].stress - pts[i - 1].stress;
    slope = d > 1e-30 ? ds / d : 0.0;
    yield_stress = pts[i - 1].stress + (ep - pts[i - 1].plastic_strain) / std::max(d, 1e-30) * ds;
}

void interp_hardening(const Material& m, double ep, double T, double& yield_stress,
                      double& slope) {
    if (m.plastic_points.empty()) {
        yield_stress = 1e30;
        slope = 0.0;
        return;
    }
    // One temperature (the usual table) is one curve: the return mapping asks
    // several times per point, so the grouping below is built only when needed.
    const double T0 = m.plastic_points.front().temperature;
    if (std::all_of(m.plastic_points.begin(), m.plastic_points.end(),
                    [T0](const PlasticPoint& p) { return p.temperature == T0; })) {
        interp_hardening_single_curve(m.plastic_points, m.hardening, ep, yield_stress, slope);
        return;
    }
    std::map<double, std::vector<PlasticPoint>> curves;
    for (const PlasticPoint& p : m.plastic_points) curves[p.temperature].push_back(p);
    // A temperature that compares with nothing (NaN) takes the lowest curve
    // rather than running off the front of the table.
    if (!(T > curves.begin()->first)) {
        interp_hardening_single_curve(curves.begin()->second, m.hardening, ep, yield_stress, slope);
        return;
    }
    if (T >= curves.rbegin()->first) {
        interp_hardening_single_curve(curves.rbegin()->second, m.hardening, ep, yield_stress,
                                      slope);
        return;
    }
    auto hi = curves.lower_bound(T);  // first temperature >= T; never begin() here
    auto lo = std::prev(hi);
    double y1 = 0, h1 = 0, y2 = 0, h2 = 0;
    interp_hardening_single_curve(lo->second, m.hardening, ep, y1, h1);
    interp_hardening_single_curve(hi->second, m.hardening, ep, y2, h2);
    const double w = (T - lo->first) / std::max(hi->first - lo->first, 1e-30);
    yield_stress = (1 - w) * y1 + w * y2;
    slope = (1 - w) * h1 + w * h2;
}

void eval_hill_P(const Material& m, double T, Mat6& P, bool& hill_used) {
    P.fill(0.0);
    if (!m.hill || m.hill_rows.empty()) {
        hill_used = false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) P[6 * i + j] = i == j ? 1.0 : -0.5;
        for (int i = 3; i < 6; ++i) P[6 * i + i] = 3.0;
        return;
    }
    hill_used = true;
    const auto& rows = m.hill_rows;
    std::array<double, 6> r = rows.front().r;
    if (rows.size() == 1 || T <= rows.front().temperature) {
        r = rows.front().r;
    } else if (T >= rows.back().temperature) {
        r = rows.back().r;
    } else {
        std::size_t i = 1;
        while (i < rows.size() - 1 && T > rows[i].temperature) ++i;
        const double w = (T - rows[i - 1].temperature) /
                         std::max(rows[i].temperature - rows[i - 1].temperature, 1e-30);
        for (int k = 0; k < 6; ++k) r[k] = (1 - w) * rows[i - 1].r[k] + w * rows[i].r[k];
    }
    for (double& v : r) v = std::max(v, 1e-6);
    const double a = 1 / (r[0] * r[0]), b = 1 / (r[1] * r[1]), c = 1 / (r[2] * r[2]);
    const double F = (b + c - a) / 2, G = (c + a - b) / 2, H = (a + b - c) / 2;
    const double N = 1.5 / (r[3] * r[3]), M = 1.5 / (r[4] * r[4]), L = 1.5 / (r[5] * r[5]);
    P[0] = G + H;
    P[7] = H + F;
    P[14] = F + G;
    P[1] = P[6] = -H;
    P[2] = P[12] = -G;
    P[8] = P[13] = -F;
    P[21] = 2 * N;
    P[28] = 2 * M;
    P[35] = 2 * L;
}

double hill_equivalent_stress(const Vec6& s, const Mat6& P) {
    double q2 = 0.0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) q2 += s[i] * P[6 * i + j] * s[j];
    return std::sqrt(std::max(q2, 0.0));
}

double von_mises_form(const Vec6& s) {
    for (double v : s)
        if (!std::isfinite(v)) {
            Mat6 P{};
            bool hill_used = false;
            eval_hill_P(Material{}, 0.0, P, hill_used);
            return hill_equivalent_stress(s, P);
        }
    // The terms of hill_equivalent_stress in its order, less its zeros: a
    // finite term s_i 0 s_j is a signed zero and the sum (from +0.0) keeps
    // its value.
    double q2 = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q2 += s[i] * (i == j ? 1.0 : -0.5) * s[j];
    for (int i = 3; i < 6; ++i) q2 += s[i] * 3.0 * s[i];
    return std::sqrt(std::max(q2, 0.0));
}

double von_mises_stress(const Vec6& s) {
    const double a = s[0] - s[1], b = s[1] - s[2], c = s[2] - s[0];
    return std::sqrt(0.5 * (a * a + b * b + c * c +
                            6 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
}

}  // namespace quellarion
