/*
 * Integrates plasticity over one strain increment for points where some stresses are held at zero.
 * Both updates take an elastic trial step, compare it with the yield stress, and solve for a
 * plastic multiplier only when the trial lies outside. The plane-stress solve brackets and
 * bisects, and its tangent comes from a closed form or, for kinematic hardening, from repeated
 * solves; the fibre update uses Newton steps. Each starts from the old state and writes a new one,
 * so an increment can be repeated from the same start.
 */
#include "materials/plane_stress_return.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "materials/hardening.hpp"
#include "materials/linalg.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

constexpr int kPlane[3] = {0, 1, 3};  // Voigt positions of 11, 22, 12

Vec3 mul3(const Mat3x3& A, const Vec3& x) {
    Vec3 y{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) y[i] += A[3 * i + j] * x[j];
    return y;
}

double quad3(const Vec3& x, const Mat3x3& P) {
    const Vec3 Px = mul3(P, x);
    return x[0] * Px[0] + x[1] * Px[1] + x[2] * Px[2];
}

// Without hardening points there is no yield stress to look up, so such a material is treated as
// elastic.
bool plastic_with_table(const Material& m) { return m.inelastic && !m.plastic_points.empty(); }

// Result of one return. dl is the plastic multiplier, q the equivalent stress and n its gradient;
// q and n are set only on the plastic path, so check elastic before using them.
struct CoreResult {
    Vec3 s{};
    double dl = 0.0;
    double q = 1.0;
    Vec3 n{};
    Mat3x3 P3{};
    bool elastic = true;
};

void store_plane_stress(GaussPointState& st, const Vec3& s) {
    st.stress = {s[0], s[1], 0.0, s[2], 0.0, 0.0};
}

CoreResult plane_core(const Mat3x3& D3, const Vec3& de, const GaussPointState& old,
                      const Material& m, double T, GaussPointState& st) {
    CoreResult r;
    st = old;
    const Vec3 s_old{old.stress[0], old.stress[1], old.stress[3]};
    const Vec3 Dde = mul3(D3, de);
    Vec3 s_tr{};
    for (int i = 0; i < 3; ++i) s_tr[i] = s_old[i] + Dde[i];
    auto add_in_plane_strain = [&] {
        for (int i = 0; i < 3; ++i) st.strain[kPlane[i]] += de[i];
    };
    auto elastic_step = [&] {
        r.s = s_tr;
        add_in_plane_strain();
        const double nu = m.poisson_ratio;
        // Zero 33 stress fixes the thickness strain. For nu = 0.3 and an in-plane sum of 0.0014 it
        // changes by -0.3 / 0.7 * 0.0014 = -0.0006.
        st.strain[2] += -nu / (1 - nu) * (de[0] + de[1]);
        store_plane_stress(st, r.s);
    };
    if (!plastic_with_table(m)) {
        elastic_step();
        return r;
    }
    Mat6 P{};
    bool hill_used = false;
    eval_hill_P(m, T, P, hill_used);
    // Picking the in-plane rows and columns of P is enough because the dropped stress components
    // are zero.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.P3[3 * i + j] = P[6 * kPlane[i] + kPlane[j]];
    const bool kinematic = m.hardening == "KINEMATIC";
    double sy0 = 0, h0 = 0;
    interp_hardening(m, 0.0, T, sy0, h0);
    const double ref = sy0 > 1e-12 ? sy0 : 1.0;
    const double hk = kinematic ? h0 : 0.0;
    Vec3 x_tr{};
    for (int i = 0; i < 3; ++i) x_tr[i] = s_tr[i] - old.back_stress[kPlane[i]];
    const double q_tr = std::sqrt(std::max(quad3(x_tr, r.P3), 0.0));
    double sy = 0, h = 0;
    // Kinematic hardening keeps the initial yield stress and moves the centre instead, so its
    // lookup stays at zero plastic strain.
    interp_hardening(m, kinematic ? 0.0 : old.peeq, T, sy, h);
    if (q_tr <= sy + 1e-12) {
        elastic_step();
        return r;
    }
    r.elastic = false;
    Mat3x3 DP{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) DP[3 * i + j] += D3[3 * i + k] * r.P3[3 * k + j];
    Vec3 x_rel{};
    // Yield residual at multiplier x. Implicit flow and back-stress motion give (I + x / sp * D P
    // + hk * x / sp * I) x_rel = x_tr, which is solved for the relative stress. Each call
    // overwrites x_rel, so the last call must use the accepted multiplier.
    auto phi = [&](double x) {
        double y = 0, hh = 0;
        interp_hardening(m, kinematic ? 0.0 : old.peeq + x, T, y, hh);
        const double sp = std::max(y, 1e-12);
        double M[9], Minv[9];
        for (int i = 0; i < 9; ++i) M[i] = x / sp * DP[i];
        for (int i = 0; i < 3; ++i) M[4 * i] += 1 + hk * x / sp;
        if (!inv3(M, Minv)) throw std::runtime_error("plane stress plastic return matrix is singular");
        for (int i = 0; i < 3; ++i)
            x_rel[i] = Minv[3 * i] * x_tr[0] + Minv[3 * i + 1] * x_tr[1] + Minv[3 * i + 2] * x_tr[2];
        return std::sqrt(std::max(quad3(x_rel, r.P3), 0.0)) - y;
    };
    // At zero the residual is positive, because the trial point lies outside yield. Doubling from
    // an elastic-sized estimate therefore looks for an upper end where it is no longer positive.
    double hi = std::max(q_tr / std::max(1.0, m.youngs_modulus), 1e-12);
    for (int k = 0; k < 60 && phi(hi) > 0; ++k) hi *= 2;
    if (phi(hi) > 0) throw std::runtime_error("plane stress plastic return could not bracket yield");
    double lo = 0.0, mid = hi;
    for (int k = 0; k < 60; ++k) {
        mid = 0.5 * (lo + hi);
        const double f = phi(mid);
        if (f <= 0)
            hi = mid;
        else
            lo = mid;
        if (std::abs(f) <= 1e-11 * ref) break;
    }
    r.dl = mid;
    phi(r.dl);
    const Vec3 Pn = mul3(r.P3, x_rel);
    r.q = std::sqrt(std::max(x_rel[0] * Pn[0] + x_rel[1] * Pn[1] + x_rel[2] * Pn[2], 1e-30));
    for (int i = 0; i < 3; ++i) r.n[i] = Pn[i] / r.q;
    const double b = r.dl / r.q;
    Vec3 dep{};
    for (int i = 0; i < 3; ++i) dep[i] = b * Pn[i];
    const Vec3 DPn = mul3(D3, Pn);
    for (int i = 0; i < 3; ++i) r.s[i] = s_tr[i] - b * DPn[i];
    const double c = m.youngs_modulus > 1e-12 ? m.poisson_ratio / m.youngs_modulus : m.poisson_ratio;
    // The thickness strain has an elastic part from the in-plane stress change and a plastic part
    // that keeps plastic volume constant.
    st.strain[2] += -c * ((r.s[0] - s_old[0]) + (r.s[1] - s_old[1])) - (dep[0] + dep[1]);
    add_in_plane_strain();
    st.peeq += r.dl;
    store_plane_stress(st, r.s);
    // Back stress is recovered as stress minus relative stress, so the stored pair agrees with the
    // solved x_rel.
    st.back_stress = {r.s[0] - x_rel[0], r.s[1] - x_rel[1], 0.0, r.s[2] - x_rel[2], 0.0, 0.0};
    st.plastic_strain[0] += dep[0];
    st.plastic_strain[1] += dep[1];
    st.plastic_strain[2] -= dep[0] + dep[1];
    st.plastic_strain[3] += dep[2];
    return r;
}

}  // namespace

// Returns the stress, the updated state and the tangent C3. The kinematic branch reads old_state
// again after new_state is written, so the two must be separate objects.
void plane_stress_return_mapping(const Mat3x3& D3, const Vec3& de,
                                 const GaussPointState& old_state, const Material& m, double T,
                                 Vec3& s, GaussPointState& new_state, Mat3x3& C3) {
    const CoreResult r = plane_core(D3, de, old_state, m, T, new_state);
    s = r.s;
    if (r.elastic) {
        C3 = D3;
        return;
    }
    // Central differences, two full returns per strain component, all from old_state. The scratch
    // state is discarded, so the perturbed steps leave no trace in new_state.
    if (m.hardening == "KINEMATIC") {
        for (int j = 0; j < 3; ++j) {
            Vec3 dp = de, dm = de;
            dp[j] += 1e-7;
            dm[j] -= 1e-7;
            GaussPointState scratch;
            const Vec3 sp = plane_core(D3, dp, old_state, m, T, scratch).s;
            const Vec3 sm = plane_core(D3, dm, old_state, m, T, scratch).s;
            for (int i = 0; i < 3; ++i) C3[3 * i + j] = (sp[i] - sm[i]) / 2e-7;
        }
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j) {
                // Averages out the asymmetry that differencing leaves, so C3 is exactly symmetric.
                const double a = 0.5 * (C3[3 * i + j] + C3[3 * j + i]);
                C3[3 * i + j] = C3[3 * j + i] = a;
            }
        return;
    }
    double Dinv[9], A[9], Ainv[9];
    if (!inv3(D3.data(), Dinv)) {
        C3 = D3;
        return;
    }
    // The flow direction turns with the stress: dn/ds = (P3 - n n^T) / q. Without
    // the n n^T part the tangent departs from the return it linearises.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            A[3 * i + j] = Dinv[3 * i + j] + r.dl / r.q * (r.P3[3 * i + j] - r.n[i] * r.n[j]);
    // If the matrix cannot be inverted, the elastic stiffness takes the place of its inverse.
    if (!inv3(A, Ainv)) std::copy(D3.begin(), D3.end(), Ainv);
    Vec3 u{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) u[i] += Ainv[3 * i + j] * r.n[j];
    double y = 0, h = 0;
    interp_hardening(m, new_state.peeq, T, y, h);
    double d = r.n[0] * u[0] + r.n[1] * u[1] + r.n[2] * u[2] + h;
    if (std::abs(d) < 1e-30) d = 1e-30;
    // The rank-one term removes stiffness along the flow direction. In one dimension Ainv = E and
    // u = E, leaving E - E * E / (E + h) = E * h / (E + h), the same form as the fibre tangent.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C3[3 * i + j] = Ainv[3 * i + j] - u[i] * u[j] / d;
}

// Uniaxial return using component 0 alone; other stress components are written as zero. Et stays E
// unless the step yields.
void beam_fiber_return_mapping(double E, double de, const GaussPointState& old_state,
                               const Material& m, double T, double& s,
                               GaussPointState& new_state, double& Et) {
    new_state = old_state;
    Et = E;
    const double s_tr = old_state.stress[0] + E * de;
    auto elastic = [&] {
        s = s_tr;
        new_state.stress = {s, 0, 0, 0, 0, 0};
        new_state.strain[0] += de;
    };
    if (!plastic_with_table(m)) {
        elastic();
        return;
    }
    const bool kinematic = m.hardening == "KINEMATIC";
    double sy0 = 0, h0 = 0;
    interp_hardening(m, 0.0, T, sy0, h0);
    const double hk = kinematic ? h0 : 0.0;
    const double x = s_tr - old_state.back_stress[0];
    double sy = 0, h = 0;
    interp_hardening(m, kinematic ? 0.0 : old_state.peeq, T, sy, h);
    if (std::abs(x) <= sy + 1e-12) {
        elastic();
        return;
    }
    const double sign = x < 0 ? -1.0 : 1.0;
    double dl = 0.0;
    // Newton on the multiplier. For isotropic hardening with E = 200000, h = 2000, a trial of 351
    // and yield at 250, dl = 101 / 202000 = 0.0005, and stress and yield meet at 251.
    for (int it = 0; it < 20; ++it) {
        interp_hardening(m, kinematic ? 0.0 : old_state.peeq + dl, T, sy, h);
        if (kinematic) h = hk;
        const double r = std::abs(x) - (E + hk) * dl - sy;
        if (std::abs(r) < 1e-10 * sy0) break;
        // Clamping at zero keeps plastic strain from running backwards.
        dl = std::max(dl + r / (h + E), 0.0);
    }
    if (kinematic) {
        h = hk;
    } else {
        // Samples the slope again at the final multiplier, since the last Newton update may have
        // moved dl past the point where h was read.
        interp_hardening(m, old_state.peeq + dl, T, sy, h);
    }
    s = s_tr - sign * E * dl;
    new_state.stress = {s, 0, 0, 0, 0, 0};
    new_state.back_stress = {old_state.back_stress[0] + sign * hk * dl, 0, 0, 0, 0, 0};
    new_state.strain[0] += de;
    new_state.peeq += dl;
    Et = h * E / (E + h);
}

}  // namespace quellarion
