/*
 * Gives an amplitude's value at time t. AmplitudeDef::eval tries the closed-form kinds first, and
 * a definition that matches none of them, or has too few parameters for its kind, falls through to
 * the (time, value) table. With an empty table the result is 1, which leaves what it scales
 * unchanged.
 */
#include "model/step_records.hpp"

#include <cmath>
#include <cstddef>

namespace quellarion {

namespace {

bool is_smooth_step(const std::string& definition) {
    return definition == "SMOOTH STEP" || definition == "SMOOTHSTEP" || definition == "SMOOTH_STEP";
}

// p holds the term count, the circular frequency, the start time and the constant, then one cosine
// and sine pair per term. At least 4 entries are required, or the size - 4 below wraps around.
double eval_periodic(const std::vector<double>& p, double t) {
    const double t0 = p[2];
    const double a0 = p[3];
    if (t < t0) return a0;
    // Count the terms in double: a huge or non-finite N must not reach an int.
    const double n_terms = std::trunc(p[0]);
    // Written negated so that a NaN count also ends here.
    if (!(n_terms >= 1.0)) return a0;
    const std::size_t pairs_present = (p.size() - 4) / 2;
    // A count of 5 with 8 parameters sums (8 - 4) / 2 = 2 terms.
    const std::size_t terms = n_terms < static_cast<double>(pairs_present)
                                  ? static_cast<std::size_t>(n_terms)
                                  : pairs_present;
    const double omega = p[1];
    const double dt = t - t0;
    double result = a0;
    for (std::size_t i = 1; i <= terms; ++i) {
        const double ai = p[4 + 2 * (i - 1)];
        const double bi = p[5 + 2 * (i - 1)];
        const double arg = static_cast<double>(i) * omega * dt;
        result += ai * std::cos(arg) + bi * std::sin(arg);
    }
    return result;
}

}  // namespace

double AmplitudeDef::eval(double t) const {
    const std::vector<double>& p = parameters;
    if (definition == "MODULATED" && p.size() >= 5) {
        if (t < p[2]) return p[0];
        const double dt = t - p[2];
        return p[0] + p[1] * std::sin(dt * p[3]) * std::sin(dt * p[4]);
    }
    if (definition == "DECAY" && p.size() >= 4) {
        if (t < p[2]) return p[0];
        return p[0] + p[1] * std::exp(-(t - p[2]) / p[3]);
    }
    if (definition == "PERIODIC" && p.size() >= 4) return eval_periodic(p, t);

    if (table.empty()) return 1.0;
    if (table.size() == 1) return table.front().second;
    if (t <= table.front().first) return table.front().second;
    if (t >= table.back().first) return table.back().second;
    const bool smooth = is_smooth_step(definition);
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto& [t_prev, a_prev] = table[i - 1];
        const auto& [t_next, a_next] = table[i];
        if (!(t_prev <= t && t <= t_next)) continue;
        const double span = t_next - t_prev;
        // Avoids dividing by a zero span. At a jump the segment ending there is met first: (0,0),
        // (1,0), (1,5), (2,5) gives 0 at t = 1.
        if (std::fabs(span) < 1e-30) return a_prev;
        const double s = (t - t_prev) / span;
        // Slope and curvature vanish at both ends: s = 0.25 gives a factor of 0.1035, s = 0.5
        // gives 0.5.
        if (smooth) return a_prev + (a_next - a_prev) * s * s * s * (10.0 - 15.0 * s + 6.0 * s * s);
        return a_prev + (a_next - a_prev) * s;
    }
    // Times not ascending: no segment holds t.
    return table.back().second;
}

}  // namespace quellarion
