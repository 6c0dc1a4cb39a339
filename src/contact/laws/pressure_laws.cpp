/*
 * Gives the normal force f of a contact point and its stiffness df from the gap g, where negative
 * g means penetration. fill_pressure_law_from_interaction sets the flags once for a pair, and
 * evaluate_pressure_overclosure uses them to pick a tabular, exponential, smoothed or plain
 * penalty law. Each law multiplies pressure and slope by the area a, and df is positive when force
 * grows as the gap closes. Points held by no separation are recognised from the previous tracking
 * state.
 */
#include "contact/laws/pressure_laws.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "model/model.hpp"

namespace quellarion {

namespace {

constexpr double kEMinusOne = 1.718281828459045;
// 26 e^25 - 1: the exponential law's stiffness factor at s = 25.
constexpr double kStiffnessFactorAt25 = 1872127382771.033;

bool kept_closed(const PressureLawSettings& s, std::int32_t slave_node) {
    // Holding needs an earlier state and a positive node number, so a point without a slave node
    // can never be held closed.
    if (!s.no_separation || slave_node <= 0 || s.previous == nullptr) return false;
    return s.previous->no_separation_points.count(
               std::make_tuple(s.slave_surface, s.master_surface, slave_node)) > 0;
}

bool tabular_law(const PressureLawSettings& s, double g, double a, double& f, double& df, bool kept) {
    const std::vector<double>& x = s.tabular_overclosure;
    const std::vector<double>& y = s.tabular_pressure;
    const std::size_t n = x.size();
    if (n < 2 || y.size() != n) return false;
    const double h = -g;
    double p = 0.0;
    double slope = 0.0;
    // At or before the first row the pressure is constant and the slope zero.
    if (h <= x[0]) {
        p = y[0];
    } else if (h >= x[n - 1]) {
        // Past the last row the curve continues with the slope of the final interval.
        const double dx = x[n - 1] - x[n - 2];
        slope = std::abs(dx) > 1e-30 ? (y[n - 1] - y[n - 2]) / dx : 0.0;
        p = y[n - 1] + (h - x[n - 1]) * slope;
    } else {
        // Finds the first row not below h. For overclosures 0, 1, 2 with pressures 0, 10, 30, h =
        // 1.5 stops at i = 2 and gives slope 20 and p = 10 + 0.5 x 20 = 20.
        std::size_t i = 1;
        while (i < n && !(h <= x[i])) ++i;
        slope = (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        p = y[i - 1] + (h - x[i - 1]) * slope;
    }
    if (p <= 1e-30 && h > x[n - 1] && !kept) return false;
    f = p * a;
    df = std::abs(slope) * a;
    return f > 1e-30 || kept;
}

bool exponential_law(const PressureLawSettings& s, double g, double a, double& f, double& df) {
    const double c0 = s.exp_clearance;
    const double p0 = s.exp_pressure;
    if (g >= c0) return false;
    const double g0 = p0 / (c0 * kEMinusOne);
    // Beyond this value of s the curve goes on as a straight line, which keeps the exponential
    // from overflowing in deep penetration.
    double cap = 12.5;
    const double kmax = s.exp_max_stiffness;
    if (kmax > 0.0) {
        if (kmax >= kStiffnessFactorAt25 * g0) {
            cap = 25.0;
        } else {
            // Bisects for the s at which the stiffness reaches kmax. The stiffness rises steadily
            // with s, and taking lo keeps the result on the side that does not exceed the limit.
            double lo = 0.0;
            double hi = 25.0;
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (lo + hi);
                if (g0 * (std::exp(mid) - 1.0 + mid * std::exp(mid)) > kmax)
                    hi = mid;
                else
                    lo = mid;
            }
            cap = lo;
        }
    }
    // s runs from 0 at the clearance to 1 at zero gap, where f before the area factor is exactly
    // the given pressure p0.
    const double sv = (c0 - g) / c0;
    if (sv <= cap) {
        f = p0 / kEMinusOne * sv * (std::exp(sv) - 1.0);
        df = g0 * (sv * std::exp(sv) + std::exp(sv) - 1.0);
    } else {
        df = g0 * (cap * std::exp(cap) + std::exp(cap) - 1.0);
        // Force and stiffness at the cap are carried on linearly, so both stay continuous there;
        // c0 turns the excess in s back into a distance.
        f = p0 / kEMinusOne * cap * (std::exp(cap) - 1.0) + (sv - cap) * df * c0;
    }
    f *= a;
    df *= a;
    return true;
}

// A smooth onset over an absolute band of +-1e-5 about g = 0.
bool smoothed_penalty(double k, double g, double a, double& f, double& df) {
    if (g >= 1e-5) return false;
    const double h = 1e-5 - g;
    // At g = 0, h is 1e-5, so f = 2.5e-6 k and df = k / 2. At g = -1e-5 both branches give f =
    // 1e-5 k and df = k, so the join has no jump.
    if (h < 2e-5) {
        f = k * h * h / 4e-5;
        df = k * h / 2e-5;
    } else {
        f = -g * k;
        df = k;
    }
    f *= a;
    df *= a;
    return f > 1e-30;
}

}  // namespace

void fill_pressure_law_from_interaction(const SurfaceInteractionDef& in, PressureLawSettings& s) {
    s.law = in.pressure_overclosure;
    s.no_separation = in.no_separation;
    // The second table column holds the overclosure and the first the pressure; exchanging them
    // would invert the curve.
    s.tabular_overclosure = in.tabular_second;
    s.tabular_pressure = in.tabular_first;
    s.tabular = s.law == "TABULAR" && s.tabular_overclosure.size() >= 2 &&
                s.tabular_overclosure.size() == s.tabular_pressure.size();
    s.exp_clearance = in.exponential_clearance;
    s.exp_pressure = in.exponential_pressure;
    s.exp_max_stiffness = in.exponential_max_stiffness > 0.0 ? in.exponential_max_stiffness : 0.0;
    // Both values must be positive because the law divides by the clearance; an EXPONENTIAL law
    // failing this is evaluated as a plain penalty.
    s.exponential = s.law == "EXPONENTIAL" && s.exp_clearance > 1e-16 && s.exp_pressure > 1e-16;
    s.stiffness_given = in.penalty_stiffness > 0.0;
    s.penalty_parameter_given = in.penalty_given;
    s.augmented_lagrange = in.augmented_lagrange;
}

// Read f and df only after a true result: an open point may leave them untouched or partly
// evaluated.
bool evaluate_pressure_overclosure(const PressureLawSettings& s, double g, double a, double& f,
                                   double& df, double k_point, std::int32_t slave_node) {
    const bool kept = kept_closed(s, slave_node);
    // A TABULAR law whose table cannot be read leaves every point open.
    if (s.tabular || s.law == "TABULAR") return tabular_law(s, g, a, f, df, kept);
    if (s.exponential) return exponential_law(s, g, a, f, df);
    // A stiffness measured at the point takes precedence over that of the pair.
    double k = k_point > 0.0 ? k_point : s.pair_stiffness;
    if (!kept) {
        if (s.smooth_plane_strain_hard || s.smooth_axisymmetric_hard || s.smooth_small_sliding_hard)
            return smoothed_penalty(100.0 * k, g, a, f, df);
        if (s.smooth_plane_strain_linear) return smoothed_penalty(k, g, a, f, df);
    }
    // The factors exclude one another: augmented Lagrange gives 100, otherwise default hard
    // contact gives 100 in small sliding or 5 beside a hyperelastic surface. A stated stiffness or
    // penalty parameter blocks the latter two.
    if (s.augmented_lagrange) {
        k *= 100.0;
    } else if ((s.law == "HARD" || s.law == "PENALTY") && !s.penalty_parameter_given &&
               !s.stiffness_given) {
        if (s.small_sliding)
            k *= 100.0;
        else if (s.hyperelastic_surface)
            k *= 5.0;
    }
    // A held point with an open gap gets a negative force that pulls the surfaces together, at the
    // same stiffness as in compression.
    if (g > 0.0 && kept) {
        f = -g * k * a;
        df = k * a;
        return true;
    }
    // A gap of up to 1e-12, or more in a large model, still counts as touching: the force is zero
    // but the full stiffness enters.
    const double tolerance = s.length_scale < 1.0 ? 1e-12 : 1e-12 * s.length_scale;
    if (g > tolerance) return false;
    f = std::max(-g, 0.0) * k * a;
    df = k * a;
    return true;
}

double exponential_contact_gap_scale(const Model& model) {
    if (model.contact_pairs.empty()) return 0.0;
    double smallest = std::numeric_limits<double>::infinity();
    for (const ContactPairDef& pair : model.contact_pairs) {
        const auto it = model.interactions.find(pair.interaction);
        // One unsuitable pair makes the whole answer zero, since the scale holds only if every
        // pair follows an exponential law without a stiffness limit.
        if (it == model.interactions.end() || pair.general_contact_pair) return 0.0;
        const SurfaceInteractionDef& in = it->second;
        if (in.exponential_max_stiffness > 0.0 || in.pressure_overclosure != "EXPONENTIAL") return 0.0;
        const double c0 = in.exponential_clearance;
        const double p0 = in.exponential_pressure;
        if (!std::isfinite(c0) || !std::isfinite(p0) || !(c0 > 0.0) || !(p0 > 0.0)) return 0.0;
        smallest = std::min(smallest, c0);
    }
    return smallest;
}

}  // namespace quellarion
