#include "static/newton/newton_convergence.hpp"

#include <algorithm>
#include <cmath>

namespace quellarion {

double newton_ramp(int i) {
    if (i <= 8) return 0.005;
    if (i <= 14) return 0.02;
    if (i <= 24) return 0.04;
    return 0.05;
}

ConvergenceVerdict decide_newton_convergence(const ConvergenceMeasures& m, bool legacy, bool strict) {
    ConvergenceVerdict v;
    const double R = m.r_f, Q = m.q_f, Rm = m.r_m, Qm = m.q_m, L = m.model_size;
    const bool rot = m.has_rotations;
    const int i = m.iteration;
    if (m.creep_active) {
        v.force_ok = R <= 1e-6 * Q || R <= 1e-6;
        v.moment_ok = !rot || Rm <= 1e-6 * Qm || Rm <= 1e-6;
    } else if (m.exponential_contact) {
        const double disp_tol = std::max(std::max(m.inc_max, L) * 7.105427357601002e-15, 0.01 * m.inc_max);
        const double q = m.friction_contact ? std::min(m.mean_force, Q) : Q;
        const bool finite = std::isfinite(m.du_max) && std::isfinite(m.inc_max) && std::isfinite(L);
        v.force_ok = finite && ((m.has_correction && m.du_max <= disp_tol && (R <= 0.005 * q || R <= 1e-6)) ||
                                (m.no_active_contact && R <= 1e-6));
        v.moment_ok = !rot || (m.has_correction && (Rm <= 0.005 * Qm || Rm <= 1e-6) &&
                               m.dr_max <= 0.01 * std::max(1e-14, m.inc_max / L));
    } else if (m.piecewise_contact) {
        const double disp_tol = std::max(std::max(m.inc_max, L) * 7.105427357601002e-15, 0.01 * m.inc_max);
        const double mf = m.mean_force;
        if (m.has_correction) {
            const bool finite = std::isfinite(R) && std::isfinite(mf) && std::isfinite(m.du_max) &&
                                std::isfinite(disp_tol) && R >= 0.0 && mf >= 0.0 && m.du_max >= 0.0;
            v.force_ok = finite && (R <= 0.005 * mf || R <= 1e-6 || (i >= 9 && R <= 0.02 * mf)) &&
                         m.du_max <= disp_tol;
            const double loose = std::max(0.01 * std::max(m.inc_max, 1e-4), 0.001);
            const double r = newton_ramp(i);
            v.moment_ok = !rot || Rm <= 1e-6 || Rm <= 0.005 * Qm || (Rm <= 0.05 * L && m.dr_max <= 1e-5) ||
                          (m.dr_max <= loose && Rm <= r * Qm);
        } else {
            v.force_ok = R <= 1e-6;
            v.moment_ok = !rot || Rm <= 0.005 * Qm || Rm <= 1e-6;
        }
    } else if (!m.has_correction) {
        v.force_ok = R <= 0.005 * Q || R <= 1e-6;
        v.moment_ok = !rot || Rm <= 0.005 * Qm || Rm <= 1e-6;
    } else {
        const double inc_floor = std::max(m.inc_max, 1e-4);
        const double e_floor = m.contact_pairs ? 0.001 : 1e-5;
        const double tight = std::max(0.001 * inc_floor, e_floor);
        const double loose = std::max(0.01 * inc_floor, e_floor);
        const double du = m.du_max, dr = m.dr_max;
        if (m.plastic_material) {
            const double r = newton_ramp(i);
            v.force_ok = R <= 1e-6 || (R <= 0.05 && du <= 1e-5) || (du <= loose && R <= r * Q);
            v.moment_ok = !rot || Rm <= 1e-6 || Rm <= 0.005 * Qm || (Rm <= 0.05 * L && dr <= 1e-5) ||
                          (dr <= loose && Rm <= r * Qm);
        } else {
            const double a = i >= 25 ? 0.05 : 0.04;
            const double b = i >= 25 ? 0.05 : (i >= 15 ? 0.04 : 0.02);
            v.force_ok = R <= 1e-6 || (R <= 0.05 && du <= 1e-5) || (du <= tight && R <= a * Q) ||
                         (du <= loose && R <= b * Q);
            v.moment_ok = !rot || Rm <= 1e-6 || Rm <= 0.005 * Qm || (Rm <= 0.05 * L && dr <= 1e-5) ||
                          (dr <= tight && Rm <= a * Qm) || (dr <= loose && Rm <= b * Qm);
        }
        if (legacy && (R <= 0.005 * Q || R <= 1e-6)) v.force_ok = true;
    }
    if (strict) {
        v.force_ok = R <= 1e-7 * Q;
        v.moment_ok = !rot || Rm <= 1e-7 * Qm;
    }
    return v;
}

bool accepted_above_tolerance(const ConvergenceMeasures& m) {
    const bool force_above = m.r_f > 0.005 * m.q_f && m.r_f > 1e-6;
    const bool moment_above = m.has_rotations && m.r_m > 0.005 * m.q_m && m.r_m > 1e-6;
    return force_above || moment_above;
}

bool newton_diverges(double M, double q_f, double q_m, const std::vector<double>& H, int i, bool contact_pairs) {
    if (!std::isfinite(M)) return true;
    if (M > 1e30) return true;
    const double qmax = std::max({q_f, q_m, 1.0});
    const std::size_t n = H.size();
    if (contact_pairs && i >= 15) return false;
    return i >= 8 && M > 100.0 * qmax && n >= 3 && H[n - 3] < H[n - 2] && H[n - 2] < H[n - 1];
}

}  // namespace quellarion
