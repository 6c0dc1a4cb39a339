/*
 * Advances a Prony-series material over one time step. The strain is split into deviator and
 * volume change, and each Prony term carries an internal strain that follows its part with
 * relaxation time tau. The stress is the instantaneous elasticity applied to the strain less the
 * weighted internal strains. Temperature enters through visco_shift_factor, which rescales the
 * time step before the terms are advanced.
 */
#include "materials/viscoelastic.hpp"

#include <algorithm>
#include <cmath>

#include "materials/creep.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

double visco_shift_factor(const Material& m, double T, double abs_zero) {
    if (m.trs_definition == 1) {
        const double d = T - m.wlf_reference_temperature;
        if (std::abs(m.wlf_c2 + d) < 1e-30) return 1.0;
        // With wlf_c1 = 10, wlf_c2 = 100 and d = 25 the exponent is -2 and the factor 0.01, so the
        // step counts a hundredfold.
        return std::pow(10.0, -m.wlf_c1 * d / (m.wlf_c2 + d));
    }
    if (m.trs_definition == 2) {
        // Standard Arrhenius form on absolute temperatures.
        double R = m.creep_constant(gas_constant);
        if (!(R > 0)) R = 8.314;
        const double th = T - abs_zero;
        const double th_ref = m.arrhenius_reference_temperature - abs_zero;
        if (th <= 0 || th_ref <= 0) return 1.0;
        return std::exp(m.arrhenius_activation_energy / R * (1 / th - 1 / th_ref));
    }
    return 1.0;
}

void visco_update(const CreepClock& clock, const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                  const Material& m, double T, Vec6& s, GaussPointState& new_state, Mat6& C) {
    const std::size_t n = m.prony_tau.size();
    auto ratio = [](const std::vector<double>& v, std::size_t i) {
        return i < v.size() ? v[i] : 0.0;
    };
    double G0 = D[21];
    // The normal diagonal of an isotropic stiffness is K + 4/3 G, which gives the bulk modulus
    // back.
    double K0 = D[0] - 4.0 / 3.0 * G0;
    if (!m.instantaneous_moduli) {
        double sg = 0, sk = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sg += ratio(m.prony_g, i);
            sk += ratio(m.prony_k, i);
        }
        // The moduli given are long-term ones here and are scaled up to instantaneous values:
        // ratios summing to 0.5 double them.
        G0 /= 1 - sg;
        K0 /= 1 - sk;
    }
    double dt = clock.clock_active && clock.clock_dt > 0 ? clock.clock_dt
                                                                         : 0.0;
    const double a = visco_shift_factor(m, T, clock.clock_abs_zero);
    if (a > 0) dt /= a;

    new_state = old_state;
    // Each term stores seven values, six deviatoric strains and the volume change; a history of
    // another size restarts at zero.
    if (new_state.visco_h.size() != 7 * n) new_state.visco_h.assign(7 * n, 0.0);
    const std::vector<double> h_old = new_state.visco_h;

    Vec6 eps_old = old_state.strain, eps_new{};
    for (int i = 0; i < 6; ++i) eps_new[i] = eps_old[i] + de[i];
    new_state.strain = eps_new;
    auto deviator = [](const Vec6& e, Vec6& dev) {
        const double tr = e[0] + e[1] + e[2];
        for (int i = 0; i < 3; ++i) dev[i] = e[i] - tr / 3;
        for (int i = 3; i < 6; ++i) dev[i] = e[i] / 2;
        return tr;
    };
    Vec6 e_old{}, e_new{};
    const double th_old = deviator(eps_old, e_old);
    const double th_new = deviator(eps_new, e_new);

    Vec6 S{};
    double Sv = 0, SG = 0, SK = 0, err = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double tau = m.prony_tau[i];
        const double g = ratio(m.prony_g, i), k = ratio(m.prony_k, i);
        double K = 1, J = 0, x = 0;
        if (dt > 0) {
            x = dt / tau;
            K = std::exp(-x);
            // J is the share of this step's strain change that the internal strain takes up. For
            // tiny x the full formula loses its digits to cancellation, so its leading term x / 2
            // is used.
            J = x <= 1e-8 ? x / 2 : 1 - (1 - K) / x;
        }
        for (int c = 0; c < 7; ++c) {
            const double ho = h_old[7 * i + c];
            const double prev = c < 6 ? e_old[c] : th_old;
            const double next = c < 6 ? e_new[c] : th_new;
            const double hn = K * ho + (1 - K) * prev + J * (next - prev);
            new_state.visco_h[7 * i + c] = hn;
            const double w = c < 6 ? g : k;
            if (c < 6)
                S[c] += g * hn;
            else
                Sv += k * hn;
            // The error is the gap between the exponential update and an explicit step at the
            // starting rate, weighted by the term's ratio.
            if (dt > 0) err = std::max(err, std::abs((hn - ho) - (prev - ho) * x) * w);
        }
        SG += g * J;
        SK += k * J;
    }
    const double p = K0 * (th_new - Sv);
    for (int i = 0; i < 3; ++i) s[i] = 2 * G0 * (e_new[i] - S[i]) + p;
    for (int i = 3; i < 6; ++i) s[i] = 2 * G0 * (e_new[i] - S[i]);
    new_state.stress = s;
    new_state.inelastic_err = err;
    // The internal strains move by J per unit of new strain, so the tangent moduli shrink by the
    // weighted sums of J.
    const double Geff = (1 - SG) * G0, Keff = (1 - SK) * K0;
    C.fill(0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[6 * i + j] = (i == j ? 4.0 / 3.0 : -2.0 / 3.0) * Geff + Keff;
    for (int i = 3; i < 6; ++i) C[7 * i] = Geff;
}

}  // namespace quellarion
