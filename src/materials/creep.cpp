/*
 * Advances the stress, history and tangent of one integration point over one creep increment.
 * creep_update runs creep_stress on the real strain increment, writes the new history from its
 * result, then calls it again on perturbed increments to build the tangent. creep_stress forms an
 * elastic trial stress, reduces the creep law to one scalar unknown, the equivalent creep
 * increment dq, and scales the trial deviator back by it. It sets temperature-dependent constants
 * on its own copy of the material, so repeated calls with equal arguments agree.
 */
#include "materials/creep.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

// Interpolated row of a table whose rows expose their constants as a vector.
template <class Row, class Get>
bool row_at(const std::vector<Row>& rows, double T, Get get, std::vector<double>& out) {
    if (rows.empty()) return false;
    if (rows.size() == 1 || T <= rows.front().temperature) {
        out = get(rows.front());
        return true;
    }
    if (T >= rows.back().temperature) {
        out = get(rows.back());
        return true;
    }
    // Rows must ascend in temperature: the scan stops at the first row not below T, which puts T
    // between rows i - 1 and i. With rows at 300 and 400 and T = 325, i is 1 and w is 0.25, so the
    // result is 0.75 of the lower row plus 0.25 of the upper.
    std::size_t i = 1;
    while (i < rows.size() - 1 && T > rows[i].temperature) ++i;
    const double span = rows[i].temperature - rows[i - 1].temperature;
    const std::vector<double> hi = get(rows[i]);
    if (span < 1e-30) {
        out = hi;
        return true;
    }
    const std::vector<double> lo = get(rows[i - 1]);
    const double w = (T - rows[i - 1].temperature) / span;
    out.resize(hi.size());
    for (std::size_t k = 0; k < hi.size(); ++k) out[k] = (1 - w) * lo[k] + w * hi[k];
    return true;
}

// Root of a residual increasing from g(0) < 0 on [0, hi]: regula falsi with a
// bisection every third pass.
double find_root(const std::function<double(double)>& g, double hi) {
    double lo = 0.0;
    double g_lo = g(0.0);
    // No creep is needed to balance the law, for instance when its time factor is zero.
    if (g_lo >= 0) return 0.0;
    double g_hi = g(hi);
    for (int i = 0; i < 200; ++i) {
        if (hi - lo <= 1e-15 * std::max(hi, 1e-300)) break;
        double x = lo - (hi - lo) * g_lo / (g_hi - g_lo);
        // The midpoint replaces a secant point that is not strictly inside the bracket, a test NaN
        // also fails. Regula falsi can leave one end fixed for many passes; the forced bisection
        // keeps the bracket shrinking.
        if (!(x > lo && x < hi) || i % 3 == 2) x = 0.5 * (lo + hi);
        const double gx = g(x);
        if (gx == 0) return x;
        if (gx < 0) {
            lo = x;
            g_lo = gx;
        } else {
            hi = x;
            g_hi = gx;
        }
    }
    return 0.5 * (lo + hi);
}

// Q is in temperature units, so a law with a molar energy divides by the gas constant first. A
// theta at or below zero means no creep rather than a division by zero or a growing exponential.
double arrhenius_factor(double Q, double theta) { return theta > 0 ? std::exp(-Q / theta) : 0.0; }

// Equivalent rate A exp(-Q / theta) sinh(xi q / s)^(1 / m) at stress q and resistance s.
// Non-positive inputs give zero, which keeps the quotient and the fractional power defined.
double anand_edot(const Material& m, double q, double s, double T, double Tz) {
    const double A = m.creep_constant(anand_a), mm = m.creep_constant(anand_m);
    if (!(q > 0 && s > 0 && A > 0 && mm > 0)) return 0.0;
    const double sh = std::sinh(m.creep_constant(anand_xi) * q / s);
    if (!(sh > 0)) return 0.0;
    const double Q = (m.creep_law == 3 || m.creep_law == 4) ? m.creep_constant(anand_q)
                                                             : m.creep_constant(creep_q);
    return A * arrhenius_factor(Q, T - Tz) * std::pow(sh, 1.0 / mm);
}

// Outcome of one radial step. The zero defaults let an early return stand for a purely elastic
// step; dcreep carries engineering shears.
struct CreepResult {
    Vec6 stress{};
    Vec6 dcreep{};
    double dq = 0.0;
    double err = 0.0;
    double anand_s = 0.0;
};

Vec6 mul(const Mat6& A, const Vec6& x) {
    Vec6 y{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) y[i] += A[6 * i + j] * x[j];
    return y;
}

// The creep laws are evaluated at the end-of-step stress q_tr - 3 G dq, so stress and creep strain
// agree when the step closes. Without an active clock or a positive dt the trial stress is
// returned unchanged.
CreepResult creep_stress(const CreepClock& clock, const Mat6& D, const Vec6& de, const GaussPointState& old,
                         const Material& material, double T) {
    CreepResult r;
    const Vec6 Dde = mul(D, de);
    Vec6 s_tr{};
    for (int i = 0; i < 6; ++i) s_tr[i] = old.stress[i] + Dde[i];
    r.stress = s_tr;
    r.anand_s = old.anand_s;
    // Row 3, column 3 of D, the first shear entry. This single G serves all components below, so D
    // has to be isotropic.
    const double G = D[21];
    if (G <= 0) return r;
    const double q_tr = mises6(s_tr.data());
    // Without a trial deviator there is no direction to creep in, and k below would divide by
    // zero.
    if (q_tr <= 0) return r;
    const double Tz = clock.clock_abs_zero;
    Material m = material;
    apply_creep_constants_at_temperature(m, T);
    const double q_old = mises6(old.stress.data());
    // The clamp at zero keeps fractional powers away from a negative base.
    auto q_of = [&](double x) { return std::max(q_tr - 3 * G * x, 0.0); };
    // At this dq the deviator is fully relaxed and q_of gives zero, so a law with a positive
    // stress exponent adds no strain there and the root is bracketed.
    const double hi = q_tr / (3 * G);

    double dq = 0.0, estimate = 0.0;
    bool computed = false;
    if (clock.clock_active && clock.clock_dt > 0) {
        const double dt = clock.clock_dt;
        const double A = m.creep_constant(creep_a), n = m.creep_constant(creep_n),
                     mexp = m.creep_constant(creep_m);
        switch (m.creep_law) {
            case 0: {  // TIME: strain of the power law over the increment's time
                if (A <= 0) break;
                const double m1 = mexp + 1;
                const double t1 = m.creep_total_time ? clock.clock_t_end
                                                     : old.creep_time + dt;
                const double t0 = m.creep_total_time ? clock.clock_t_start : old.creep_time;
                // Exact integral of t^m from t0 to t1. With m = -0.5, t0 = 1 and t1 = 4 it is (2 -
                // 1) / 0.5 = 2.
                const double tau = (std::pow(t1, m1) - std::pow(std::max(t0, 0.0), m1)) / m1;
                // Explicit counterpart taken at the old stress; its distance from dq becomes err.
                estimate = A * std::pow(q_old, n) * tau;
                dq = find_root([&](double x) { return x - A * std::pow(q_of(x), n) * tau; }, hi);
                computed = true;
                break;
            }
            case 1: {  // STRAIN hardening
                if (A <= 0) break;
                const double m1 = mexp + 1;
                const double e0 = old.ceeq;
                // Under constant stress (m1 e)^(1 / m1) grows linearly in time at the rate (A
                // q^n)^(1 / m1). c0 is its value at the old strain, and the residual compares its
                // growth with that rate times dt. For m = 0 this reduces to x - A q^n dt.
                const double c0 = std::pow(m1 * e0, 1 / m1);
                estimate = std::pow(c0 + std::pow(A * std::pow(q_old, n), 1 / m1) * dt, m1) / m1 - e0;
                dq = find_root(
                    [&](double x) {
                        return std::pow(m1 * (e0 + x), 1 / m1) - c0 -
                               std::pow(A * std::pow(q_of(x), n), 1 / m1) * dt;
                    },
                    hi);
                computed = true;
                break;
            }
            case 2: {  // HYPERB: A sinh(B q)^n exp(-Q / (R (T - Tz)))
                const double B = m.creep_constant(creep_b);
                double R = m.creep_constant(gas_constant);
                if (!(R > 0)) R = 8.314;
                const double Q = m.creep_constant(creep_q);
                auto rate = [&](double x) {
                    const double q = q_of(x);
                    const double sh = std::sinh(B * q);
                    if (!(q > 0 && A > 0 && sh > 0)) return 0.0;
                    return A * std::pow(sh, n) * arrhenius_factor(Q / R, T - Tz);
                };
                // rate(0) is the rate at the trial stress, so this estimate starts from q_tr and
                // not from q_old.
                estimate = dt * rate(0);
                dq = find_root([&](double x) { return x - dt * rate(x); }, hi);
                computed = true;
                break;
            }
            case 4: {  // DARVEAUX: steady rate with the transient factor
                const double alpha = m.creep_constant(darveaux_alpha);
                const double Q = m.creep_constant(anand_q);
                const double eps_t = m.creep_constant(darveaux_eps_t);
                const double Bd = m.creep_constant(darveaux_b);
                auto rate = [&](double x) {
                    const double q = q_of(x);
                    const double sh = std::sinh(alpha * q);
                    // The temperature test belongs here because the exponential below is written
                    // out instead of going through arrhenius_factor.
                    if (!(q > 0 && A > 0 && sh > 0 && T - Tz > 0)) return 0.0;
                    const double ess = A * std::pow(sh, n) * std::exp(-Q / (T - Tz));
                    return ess > 0 ? ess / (eps_t * std::exp(-Bd * ess * dt) + 1) : 0.0;
                };
                estimate = dt * rate(0);
                dq = find_root([&](double x) { return x - dt * rate(x); }, hi);
                computed = true;
                break;
            }
            case 3: {  // ANAND: rate and deformation resistance together
                const double theta = T - Tz;
                // A stored resistance that is not positive marks a point without Anand history,
                // which starts from the material's initial value.
                const double s0 = old.anand_s > 0 ? old.anand_s : m.creep_constant(anand_s0);
                const double Aa = m.creep_constant(anand_a), Q = m.creep_constant(anand_q);
                const double r0 = anand_edot(m, q_old, s0, T, Tz);
                // Fixed-point iteration on the pair (dqk, sk), started from the explicit step.
                // Both new values are computed from the previous pair before either is replaced.
                double dqk = dt * r0, sk = s0, dq_new = dqk, s_new = s0;
                for (int it = 0; it < 80; ++it) {
                    const double rate = anand_edot(m, q_of(dqk), sk, T, Tz);
                    dq_new = dt * rate;
                    double sdot = 0.0;
                    if (rate > 0 && sk > 0) {
                        // Saturation s* = s_hat ((rate / A) e^(Q / theta))^n.
                        const double z = rate / Aa * std::exp(Q / std::max(theta, 1e-30));
                        const double s_star = std::max(
                            m.creep_constant(anand_s_hat) *
                                std::pow(std::max(z, 1e-300), m.creep_constant(anand_n)),
                            1e-30);
                        // The sign of b drives the resistance towards saturation from either side.
                        // With sk = 40, s_star = 50 and an exponent of 1, b is 0.2 and sdot is 0.2
                        // h0 times the rate.
                        const double b = 1 - sk / s_star;
                        sdot = m.creep_constant(anand_h0) * (b > 0 ? 1.0 : b < 0 ? -1.0 : 0.0) *
                               std::pow(std::abs(b), m.creep_constant(anand_a_exp)) * rate;
                    }
                    s_new = s0 + dt * sdot;
                    const double change = std::max(std::abs(s_new - sk), std::abs(dq_new - dqk));
                    const double scale = std::max(s_new, std::abs(dq_new));
                    // Relative tolerance above a scale of 1, absolute below it.
                    const double tol = scale > 1 ? 1e-12 * scale : 1e-12;
                    if (change <= tol) break;
                    dqk = dq_new;
                    sk = s_new;
                }
                dq = dq_new;
                r.anand_s = s_new;
                estimate = dt * r0;
                computed = true;
                break;
            }
            default:
                break;
        }
    }
    r.err = computed ? std::abs(dq - estimate) : 0.0;
    // Seeds the resistance when the Anand case did not run, as with an inactive clock.
    if (m.creep_law == 3 && r.anand_s <= 0)
        r.anand_s = old.anand_s > 0 ? old.anand_s : m.creep_constant(anand_s0);
    r.dq = dq;
    if (dq > 0) {
        const double p = (s_tr[0] + s_tr[1] + s_tr[2]) / 3;
        // Scales the deviator by 1 - 2 G k = 1 - 3 G dq / q_tr and leaves the mean stress p alone.
        // With q_tr = 300 and 3 G dq = 60 the factor is 0.8 and q ends at 240.
        const double k = 1.5 * dq / q_tr;
        for (int i = 0; i < 3; ++i) {
            r.dcreep[i] = k * (s_tr[i] - p);
            r.stress[i] = s_tr[i] - 2 * G * k * (s_tr[i] - p);
        }
        for (int i = 3; i < 6; ++i) {
            // Engineering shear is twice the tensor component, hence the 2 that the normal terms
            // lack.
            r.dcreep[i] = 2 * k * s_tr[i];
            r.stress[i] = s_tr[i] - 2 * G * k * s_tr[i];
        }
    }
    return r;
}

}  // namespace

void apply_creep_constants_at_temperature(Material& m, double T) {
    std::vector<double> v;
    // Copies v into the slots by position, so each slot list must follow the order in which its
    // row lambda lists the values. It runs only after row_at has filled v.
    auto set = [&m, &v](std::initializer_list<CreepConstant> slots) {
        std::size_t k = 0;
        for (CreepConstant c : slots) m.creep_constant(c) = v[k++];
    };
    switch (m.creep_law) {
        case 0:
        case 1:
            if (row_at(m.creep_power_rows, T,
                       [](const Material::CreepPowerRow& r) {
                           return std::vector<double>{r.a, r.n, r.m};
                       },
                       v))
                set({creep_a, creep_n, creep_m});
            break;
        case 2:
            if (row_at(m.creep_hyperb_rows, T,
                       [](const Material::CreepHyperbRow& r) {
                           return std::vector<double>{r.a, r.b, r.n, r.activation_energy,
                                                      r.gas_constant};
                       },
                       v))
                set({creep_a, creep_b, creep_n, creep_q, gas_constant});
            break;
        case 3:
            if (row_at(m.creep_anand_rows, T,
                       [](const Material::CreepAnandRow& r) {
                           return std::vector<double>(r.c.begin(), r.c.end());
                       },
                       v))
                set({anand_s0, anand_q, anand_a, anand_xi, anand_m, anand_h0, anand_s_hat,
                     anand_n, anand_a_exp});
            break;
        case 4:
            if (row_at(m.creep_darveaux_rows, T,
                       [](const Material::CreepDarveauxRow& r) {
                           return std::vector<double>{r.c,  r.q_over_r,         r.alpha,
                                                      r.n, r.transient_strain, r.transient_coeff};
                       },
                       v))
                set({creep_a, anand_q, darveaux_alpha, creep_n, darveaux_eps_t, darveaux_b});
            break;
        default:
            break;
    }
}

// old_state and new_state must be different objects: the perturbed solves still read old_state
// after new_state has been written.
void creep_update(const CreepClock& clock, const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                  const Material& m, double T, Vec6& s, GaussPointState& new_state, Mat6& C) {
    const CreepResult r = creep_stress(clock, D, de, old_state, m, T);
    s = r.stress;
    new_state = old_state;
    new_state.stress = r.stress;
    new_state.anand_s = r.anand_s;
    for (int i = 0; i < 6; ++i) {
        new_state.strain[i] += de[i];
        new_state.plastic_strain[i] += r.dcreep[i];
    }
    new_state.ceeq += r.dq;
    new_state.inelastic_err = r.err;
    // Advances even when nothing crept, because the TIME law may take its start time from here.
    if (clock.clock_active) new_state.creep_time += clock.clock_dt;
    if (r.dq <= 0) {
        C = D;
        return;
    }
    double amax = 0.0;
    for (double v : de) amax = std::max(amax, std::abs(v));
    // The step follows the largest strain component, with a floor for tiny or zero increments:
    // 1e-2 gives 1e-8, and 1e-4 gives the floor of 1e-9.
    const double h = std::max(1e-6 * amax, 1e-9);
    for (int j = 0; j < 6; ++j) {
        Vec6 dp = de, dm = de;
        dp[j] += h;
        dm[j] -= h;
        // Both solves start from the same old state, so the quotient differentiates the whole
        // step, including the change of dq with strain.
        const Vec6 sp = creep_stress(clock, D, dp, old_state, m, T).stress;
        const Vec6 sm = creep_stress(clock, D, dm, old_state, m, T).stress;
        for (int i = 0; i < 6; ++i) C[6 * i + j] = (sp[i] - sm[i]) / (2 * h);
    }
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            // Averages out the small differences that the separately computed columns leave
            // between mirrored entries.
            const double a = 0.5 * (C[6 * i + j] + C[6 * j + i]);
            C[6 * i + j] = C[6 * j + i] = a;
        }
}

}  // namespace quellarion
