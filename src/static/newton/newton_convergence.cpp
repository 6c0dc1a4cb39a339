/*
 * Reduces a Newton iterate to a few maxima and judges from them whether it has converged or is
 * diverging. test_newton_convergence measures the iterate, forms the merit, applies the tolerance
 * set that suits the material and contact, and checks the prescribed values. The verdict and the
 * prescribed check are returned side by side, so the caller has to combine them. Divergence is
 * judged separately from the merit, its history and, for late contact iterations, the penetration.
 * The print functions only report these measures and do not affect the decision.
 */
#include "static/newton/newton_convergence.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "base/number_format.hpp"

namespace quellarion {

namespace {

std::string fx(double v) { return format_fixed6(v); }

std::string contact_line(const PenaltyContactSummary& stats) {
    return "    contact active=" + std::to_string(stats.active_points) + " max_pen=" + fx(stats.max_penetration) +
           " Fn=" + fx(stats.total_normal_force);
}

// The five largest free reduced residuals with the forces they come from.
void log_top_residuals(const RunLogger* log, const DofMap& map, const NewtonDofs& dofs, const IterateResidual& r) {
    const std::vector<double>& r_aff = r.r_aff;
    const std::vector<double>& f_material = r.material();
    const std::vector<double>* f_contact = r.contact();
    const int dpn = map.dofs_per_node;
    const std::size_t n = r_aff.size();
    std::vector<std::size_t> order;
    for (std::size_t d = 0; d < n; ++d) {
        // Prescribed DOFs are left out, as their residual is a reaction and not an imbalance to be
        // solved.
        if (!dofs.prescribed[d]) order.push_back(d);
    }
    // Fewer than five free DOFs are possible; the minimum keeps the sort range inside the vector.
    const std::size_t top = std::min<std::size_t>(5, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          const double x = std::abs(r_aff[a]), y = std::abs(r_aff[b]);
                          // Equal magnitudes are ordered by the higher DOF index, which makes the
                          // listing reproducible.
                          return x != y ? x > y : a > b;
                      });
    std::string line = "    Top residuals: ";
    for (std::size_t k = 0; k < top; ++k) {
        const std::size_t d = order[k];
        // With 6 DOFs per node, d = 13 is node index 2 and is printed as dof2, counted from 1. An
        // index beyond node_ids prints the id -1.
        const std::size_t node = d / static_cast<std::size_t>(dpn);
        const long id = node < map.node_ids.size() ? map.node_ids[node] : -1;
        // Appended piece by piece: GCC 12 warns falsely on the chained form.
        for (const std::string& piece :
             {std::string("N"), std::to_string(id), std::string(".dof"), std::to_string(d % dpn + 1),
              std::string("="), fx(std::abs(r_aff[d])), std::string(" [R="), fx(r.residual[d]),
              std::string(" R_aff="), fx(r_aff[d]), std::string(" F_ext="), fx(r.f_load[d]),
              std::string(" F_mat="), fx(f_material[d]), std::string(" F_contact="),
              fx(f_contact ? (*f_contact)[d] : 0.0),
              std::string("] ")})
            line += piece;
    }
    log_line(log, 2, line);
}

}  // namespace

double newton_ramp(int i) {
    if (i <= 8) return 0.005;
    if (i <= 14) return 0.02;
    if (i <= 24) return 0.04;
    return 0.05;
}

// The first matching branch decides: creep, exponential contact, piecewise contact, no correction
// yet, then the general case. Their order matters because several flags can be set at once. The
// absolute limit of 1e-6 lets an almost unloaded model pass where a relative test alone could not.
ConvergenceVerdict decide_newton_convergence(const ConvergenceMeasures& m, bool legacy, bool strict) {
    ConvergenceVerdict v;
    const double R = m.r_f, Q = m.q_f, Rm = m.r_m, Qm = m.q_m, L = m.model_size;
    const bool rot = m.has_rotations;
    const int i = m.iteration;
    if (m.creep_active) {
        // Creep asks for a much smaller residual and, in return, does not look at the size of the
        // correction.
        v.force_ok = R <= 1e-6 * Q || R <= 1e-6;
        v.moment_ok = !rot || Rm <= 1e-6 * Qm || Rm <= 1e-6;
    } else if (m.exponential_contact) {
        // One percent of the increment is zero while nothing has moved; the term with the model
        // size then leaves a tiny positive tolerance.
        const double disp_tol = std::max(std::max(m.inc_max, L) * 7.105427357601002e-15, 0.01 * m.inc_max);
        // Friction takes the smaller reference. With a mean force of 20 and a largest force of
        // 100, the residual limit is 0.1 instead of 0.5.
        const double q = m.friction_contact ? std::min(m.mean_force, Q) : Q;
        const bool finite = std::isfinite(m.du_max) && std::isfinite(m.inc_max) && std::isfinite(L);
        // A small residual is not enough while contact is active: a correction must have been made
        // and be small too. Only an iterate with no active contact may pass on the absolute
        // residual alone.
        v.force_ok = finite && ((m.has_correction && m.du_max <= disp_tol && (R <= 0.005 * q || R <= 1e-6)) ||
                                (m.no_active_contact && R <= 1e-6));
        v.moment_ok = !rot || (m.has_correction && (Rm <= 0.005 * Qm || Rm <= 1e-6) &&
                               m.dr_max <= 0.01 * std::max(1e-14, m.inc_max / L));
    } else if (m.piecewise_contact) {
        const double disp_tol = std::max(std::max(m.inc_max, L) * 7.105427357601002e-15, 0.01 * m.inc_max);
        const double mf = m.mean_force;
        if (m.has_correction) {
            // An infinite mean force would let every finite residual pass, so the inputs are
            // checked before the comparisons.
            const bool finite = std::isfinite(R) && std::isfinite(mf) && std::isfinite(m.du_max) &&
                                std::isfinite(disp_tol) && R >= 0.0 && mf >= 0.0 && m.du_max >= 0.0;
            // The correction limit applies to each of the residual alternatives. With a mean force
            // of 100 the residual may reach 0.5 up to iteration 8 and 2 from iteration 9.
            v.force_ok = finite && (R <= 0.005 * mf || R <= 1e-6 || (i >= 9 && R <= 0.02 * mf)) &&
                         m.du_max <= disp_tol;
            const double loose = std::max(0.01 * std::max(m.inc_max, 1e-4), 0.001);
            const double r = newton_ramp(i);
            // One satisfied clause is enough. The last two accept a larger moment residual only
            // when the rotation correction is small.
            v.moment_ok = !rot || Rm <= 1e-6 || Rm <= 0.005 * Qm || (Rm <= 0.05 * L && m.dr_max <= 1e-5) ||
                          (m.dr_max <= loose && Rm <= r * Qm);
        } else {
            // Before the first correction the force must meet the absolute limit; being small
            // against the mean force does not count.
            v.force_ok = R <= 1e-6;
            v.moment_ok = !rot || Rm <= 0.005 * Qm || Rm <= 1e-6;
        }
    } else if (!m.has_correction) {
        // Without a correction du_max and dr_max are zero and would meet the small-correction
        // clauses below trivially, so only residuals are tested.
        v.force_ok = R <= 0.005 * Q || R <= 1e-6;
        v.moment_ok = !rot || Rm <= 0.005 * Qm || Rm <= 1e-6;
    } else {
        // The floors keep the limits usable in tiny increments. An increment of 0.5 gives tight
        // 0.0005 and loose 0.005 without contact pairs; with them, tight rises to 0.001.
        const double inc_floor = std::max(m.inc_max, 1e-4);
        const double e_floor = m.contact_pairs ? 0.001 : 1e-5;
        const double tight = std::max(0.001 * inc_floor, e_floor);
        const double loose = std::max(0.01 * inc_floor, e_floor);
        const double du = m.du_max, dr = m.dr_max;
        if (m.plastic_material) {
            const double r = newton_ramp(i);
            // Plastic material has a single correction limit, the loose one, paired with the
            // ramped residual limit.
            v.force_ok = R <= 1e-6 || (R <= 0.05 && du <= 1e-5) || (du <= loose && R <= r * Q);
            v.moment_ok = !rot || Rm <= 1e-6 || Rm <= 0.005 * Qm || (Rm <= 0.05 * L && dr <= 1e-5) ||
                          (dr <= loose && Rm <= r * Qm);
        } else {
            // The smaller the correction, the larger the residual allowed. At iteration 10 with Q
            // = 100, a residual of 3 passes if the correction is within tight (limit 4), but not
            // if it is only within loose (limit 2). From iteration 25 both limits are 5.
            const double a = i >= 25 ? 0.05 : 0.04;
            const double b = i >= 25 ? 0.05 : (i >= 15 ? 0.04 : 0.02);
            v.force_ok = R <= 1e-6 || (R <= 0.05 && du <= 1e-5) || (du <= tight && R <= a * Q) ||
                         (du <= loose && R <= b * Q);
            v.moment_ok = !rot || Rm <= 1e-6 || Rm <= 0.005 * Qm || (Rm <= 0.05 * L && dr <= 1e-5) ||
                          (dr <= tight && Rm <= a * Qm) || (dr <= loose && Rm <= b * Qm);
        }
        // Can only turn a refusal into an acceptance, and only for forces in this last branch; the
        // moment verdict stands.
        if (legacy && (R <= 0.005 * Q || R <= 1e-6)) v.force_ok = true;
    }
    // Placed last because it replaces whatever the branches decided. There is no absolute limit
    // here, so the reference must be positive, which measure_iterate ensures.
    if (strict) {
        v.force_ok = R <= 1e-7 * Q;
        v.moment_ok = !rot || Rm <= 1e-7 * Qm;
    }
    return v;
}

// Compares with the plain 0.005 tolerance whatever branch accepted the iterate. With Q = 100, a
// residual of 3 accepted for its small correction is reported as above tolerance, since 3 exceeds
// both 0.5 and 1e-6.
bool accepted_above_tolerance(const ConvergenceMeasures& m) {
    const bool force_above = m.r_f > 0.005 * m.q_f && m.r_f > 1e-6;
    const bool moment_above = m.has_rotations && m.r_m > 0.005 * m.q_m && m.r_m > 1e-6;
    return force_above || moment_above;
}

void residual_maxima(const std::vector<double>& r_aff, const std::vector<char>& touched, const NewtonDofs& dofs,
                     double& r_f, double& r_m) {
    r_f = 0.0;
    r_m = 0.0;
    const std::size_t n = dofs.size();
    for (std::size_t d = 0; d < n; ++d) {
        // Untouched DOFs are skipped here and in measure_iterate, so residual and reference come
        // from the same set of DOFs.
        if (!touched[d] || dofs.prescribed[d]) continue;
        const double a = std::abs(r_aff[d]);
        if (dofs.translational(d)) r_f = std::max(r_f, a);
        else if (dofs.rotational_active[d]) r_m = std::max(r_m, a);
    }
}

ConvergenceMeasures measure_iterate(const IterateResidual& r, const std::vector<char>& touched, const NewtonDofs& dofs,
                                    const IteratePosition& at, const ConvergenceSetting& setting,
                                    bool no_active_contact) {
    const std::size_t n = dofs.size();
    const std::vector<double>& f_load = r.f_load;
    const std::vector<double>* f_contact = r.contact();
    const double L = setting.model_size;
    ConvergenceMeasures m;
    residual_maxima(r.r_aff, touched, dofs, m.r_f, m.r_m);
    double qf = 0.0, qm = 0.0, mean_sum = 0.0;
    std::size_t mean_count = 0;
    for (std::size_t d = 0; d < n; ++d) {
        if (!touched[d]) continue;
        // With contact, f_int already has the contact force subtracted. Material and contact
        // forces of 1000 each would cancel to 0 there, so they are taken separately and the
        // reference stays 1000.
        const double a = f_contact ? std::max({std::abs(f_load[d]), std::abs(r.f_material[d]), std::abs((*f_contact)[d])})
                                   : std::max(std::abs(f_load[d]), std::abs(r.f_int[d]));
        // Prescribed DOFs count towards the reference force, where their reactions belong, but not
        // towards the correction and increment maxima.
        if (dofs.translational(d)) {
            qf = std::max(qf, a);
            // Forces near zero are left out so that unloaded DOFs do not pull the mean down.
            if (a > 1e-12) {
                mean_sum += a;
                ++mean_count;
            }
            if (!dofs.prescribed[d]) {
                m.du_max = std::max(m.du_max, std::abs(at.last_update[d]));
                m.inc_max = std::max(m.inc_max, std::abs(at.u[d] - at.u_start[d]));
            }
        } else if (dofs.rotational_active[d]) {
            qm = std::max(qm, a);
            if (!dofs.prescribed[d]) {
                m.has_rotations = true;
                m.dr_max = std::max(m.dr_max, std::abs(at.last_update[d]));
            }
        }
    }
    // The step's reference keeps the scale from collapsing when the present forces are small. The
    // fallback of 1e-12 keeps it positive for a model with no force at all.
    qf = std::max(qf, setting.step_ref_force);
    if (!(qf > 0.0)) qf = 1e-12;
    // The moment scale is at least the force scale acting over the model size: with qf = 100 and L
    // = 2 it is 200 or more.
    qm = std::max({qm, setting.step_ref_moment, L * qf});
    if (!(qm > 0.0)) qm = 1e-12;
    // Without a correction, last_update does not describe a move to this iterate.
    if (!at.has_correction) {
        m.du_max = 0.0;
        m.dr_max = 0.0;
    }
    m.q_f = qf;
    m.q_m = qm;
    m.model_size = L;
    m.has_correction = at.has_correction;
    m.iteration = at.iteration;
    m.creep_active = setting.creep_active;
    m.plastic_material = setting.plastic_material;
    m.contact_pairs = setting.contact.pairs;
    m.exponential_contact = setting.contact.gap_scale > 0.0;
    m.friction_contact = setting.contact.friction;
    m.piecewise_contact = setting.contact.piecewise;
    m.no_active_contact = no_active_contact;
    // If no force counted towards the mean, the largest force stands in, which is positive by now.
    m.mean_force = mean_count > 0 ? mean_sum / static_cast<double>(mean_count) : qf;
    return m;
}

// The error limit is relative to the largest prescribed value, with a scale of at least 1: a
// largest value of 5 allows 5e-12. With nothing prescribed the check passes.
bool prescribed_values_held(const PrescribedDofs& prescribed, const NewtonDofs& dofs, const AffineConstraints& C,
                            const std::vector<double>& u, int iteration, const NewtonSwitches& switches,
                            const RunLogger* log) {
    const int dpn = dofs.dofs_per_node;
    const std::vector<char>& rotation_corrected = dofs.rotation_corrected;
    double err = 0.0, scale = 1.0;
    for (std::size_t k = 0; k < prescribed.dofs.size(); ++k) {
        const int d = prescribed.dofs[k];
        const double val = prescribed.values[k];
        scale = std::max(scale, std::abs(val));
        // Such a DOF may take its value from a constraint or a rotation correction, so it is not
        // held to the prescribed one unless the switch asks for it. Its value has already entered
        // the scale.
        if (!switches.strict_prescribed_slaves && (C.is_constrained(d) || rotation_corrected[static_cast<std::size_t>(d)]))
            continue;
        err = std::max(err, std::abs(u[static_cast<std::size_t>(d)] - val));
    }
    const bool prescribed_ok = err <= 1e-12 * scale;
    if (iteration >= 1 && !prescribed_ok && switches.debug_prescribed) {
        for (std::size_t k = 0; k < prescribed.dofs.size(); ++k) {
            const int d = prescribed.dofs[k];
            const double val = prescribed.values[k];
            const double off = std::abs(u[static_cast<std::size_t>(d)] - val);
            // This listing does not skip constrained or rotation-corrected DOFs, so it can show
            // some that did not cause the failure.
            if (!(off > 1e-12 * scale)) continue;
            log_line(log, 1, "  [prescribed] dof " + std::to_string(d) + " node_idx " + std::to_string(d / dpn) +
                                  " comp " + std::to_string(d % dpn) + " err=" + format_scientific(off, 3) +
                                  " ubar=" + format_default(val) + " constrained=" +
                                  (C.is_constrained(d) ? "1" : "0") + " frc=" +
                                  (rotation_corrected[static_cast<std::size_t>(d)] ? "1" : "0"));
        }
    }
    return prescribed_ok;
}

ConvergenceTest test_newton_convergence(const IterateResidual& r, const std::vector<char>& touched,
                                        const NewtonDofs& dofs, const IteratePosition& at,
                                        const ConvergenceSetting& setting, bool no_active_contact,
                                        const PrescribedDofs& prescribed, const AffineConstraints& C,
                                        const NewtonSwitches& switches, const RunLogger* log) {
    ConvergenceTest t;
    t.measures = measure_iterate(r, touched, dofs, at, setting, no_active_contact);
    const ConvergenceMeasures& m = t.measures;
    // Dividing the moment by the model size makes it comparable with a force: r_m = 30 at size 10
    // counts as 3 and outweighs r_f = 2.
    t.merit = std::max(m.r_m / setting.model_size, m.r_f);
    t.verdict = decide_newton_convergence(m, switches.legacy_residual_only, switches.strict_convergence);
    t.prescribed_ok = prescribed_values_held(prescribed, dofs, C, at.u, at.iteration, switches, log);
    return t;
}

void print_newton_converged(const ConvergenceMeasures& m, bool above_tolerance, const PenaltyContactSummary* contact,
                            const RunLogger* log) {
    // The printed tolerances are the plain 0.005 ones, which can differ from the limits that
    // decided.
    log_line(log, 2, "  Iter " + std::to_string(m.iteration) + " r_f=" + fx(m.r_f) + " (tol=" + fx(0.005 * m.q_f) +
                         ") r_m=" + fx(m.r_m) + " (tol=" + fx(0.005 * m.q_m) + ")" +
                         (above_tolerance ? " ACCEPTED ABOVE TOL (small correction)" : " CONVERGED"));
    if (contact) log_line(log, 2, contact_line(*contact));
}

void print_newton_iteration(const ConvergenceMeasures& m, const PenaltyContactSummary* contact,
                            const IterateResidual& r, const NewtonDofs& dofs, const DofMap& map,
                            const RunLogger* log) {
    const int i = m.iteration;
    // Prints iterations 0 to 3, then 5 and 10, and each one from 15 on.
    if (!(i < 4 || i >= 15 || i % 5 == 0)) return;
    log_line(log, 2, "  Iter " + std::to_string(i) + " r_f=" + fx(m.r_f) + " (tol=" + fx(0.005 * m.q_f) +
                         " q_f=" + fx(m.q_f) + ") r_m=" + fx(m.r_m) + " (tol=" + fx(0.005 * m.q_m) +
                         " q_m=" + fx(m.q_m) + ")");
    if (contact) log_line(log, 2, contact_line(*contact));
    log_top_residuals(log, map, dofs, r);
}

// H holds the merits with the newest last. Growth counts only when the last three rise strictly
// and M is over 100 times the reference: with q_f = 200 as the largest, 15000, 18000, 21000 at
// iteration 8 diverges. A merit that is not finite ends the attempt at any iteration.
bool newton_diverges(double M, double q_f, double q_m, const std::vector<double>& H, int i, bool contact_pairs) {
    if (!std::isfinite(M)) return true;
    if (M > 1e30) return true;
    const double qmax = std::max({q_f, q_m, 1.0});
    const std::size_t n = H.size();
    // From here on contact models are judged by penetration in detect_divergence, as a rising
    // merit alone no longer counts.
    if (contact_pairs && i >= 15) return false;
    // The size test stands before the indexing, since n - 3 would wrap around for a shorter
    // history.
    return i >= 8 && M > 100.0 * qmax && n >= 3 && H[n - 3] < H[n - 2] && H[n - 2] < H[n - 1];
}

// With contact pairs the merit trend decides in iterations 8 to 14 and penetration from 15 on. The
// function only reports; cutting the increment back is left to the caller.
bool detect_divergence(double merit, double q_f, double q_m, const std::vector<double>& history, int iteration,
                       const ContactTerms& terms, double penetration, const RunLogger* log) {
    bool diverges = newton_diverges(merit, q_f, q_m, history, iteration, terms.pairs);
    if (!diverges && terms.pairs && iteration >= 15)
        diverges = contact_divergence(terms, penetration, merit, q_f, q_m);
    if (diverges) log_line(log, 1, "  Divergence detected (r_max=" + fx(merit) + "), cutting back increment");
    return diverges;
}

}  // namespace quellarion
