/*
 * Sizes the time increments of a step through one shared IncrementControl. start_increment_control
 * resets it at the step's head; a failed attempt goes to cut_back_attempt, while a converged one
 * can still be refused by screen_converged_increment or control_creep_error, which leave a smaller
 * dt for the retry. For an accepted increment, propose_next_increment picks the next dt from the
 * iteration count and the creep suggestion, so the creep control has to run before it. A
 * displacement cutback also leaves a cap that apply_geometric_cap later turns into a lower dt_max.
 */
#include "static/state/time_increment_control.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/input_diagnostics.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "contact/laws/pressure_laws.hpp"
#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/state_records.hpp"
#include "static/state/run_log.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

const char* creep_law_word(int law) {
    switch (law) {
        case 0: return "TIME";
        case 1: return "STRAIN";
        case 2: return "HYPERB";
        case 3: return "ANAND";
        case 4: return "DARVEAUX";
        default: return "UNKNOWN";
    }
}

// The lower bound is applied last, so dt_min wins if the two bounds ever cross.
double clamp_dt(const IncrementControl& c, double x) { return std::max(std::min(x, c.dt_max), c.dt_min); }

bool has_element_kind(const Model& m, ElementKind kind) {
    for (const auto& [id, e] : m.elements) {
        if (traits_of(e).is(kind)) return true;
    }
    return false;
}

// Stays 0 when there are no integration points; control_creep_error treats 0 as no error measured.
double largest_integration_error(const PlasticState& s) {
    double err = 0.0;
    for (const auto& [eid, es] : s.elements) {
        for (const auto& gp : es.point_states) err = std::max(err, gp.inelastic_err);
    }
    return err;
}

}  // namespace

// Resets the per-step counters and switches but leaves dt, dt_min, dt_max and period as they
// stand, so those must be set separately.
void start_increment_control(IncrementControl& ctl, const StepDef& step, const Model& step_model,
                             const AnalysisFeatures& features, bool skip_mechanical) {
    bool friction = false;
    for (const ContactPairDef& pair : step_model.contact_pairs)
        if (pair_friction(step_model, pair).acts) friction = true;
    const bool exponential = exponential_contact_gap_scale(step_model) > 1e-16;
    ctl.below_min_allowed = step.stabilize || friction || exponential || (step.direct && step.nlgeom);
    ctl.below_min_label.clear();
    // Several reasons may let dt fall below the card minimum at once; the label names just the
    // first in this order and serves only the log line of cut_back_attempt.
    if (step.stabilize) {
        ctl.below_min_label = step.continue_step ? "STABILIZE CONTINUE=YES" : "STABILIZE";
    } else if (exponential) {
        ctl.below_min_label = "EXPONENTIAL-auto-stabilize";
    } else if (step.direct && step.nlgeom) {
        ctl.below_min_label = "DIRECT-NLGEOM-auto-stabilize";
    } else if (friction) {
        ctl.below_min_label = "friction-auto-stabilize";
    }
    // Narrower than below_min_allowed: an exponential law or DIRECT with NLGEOM permits a smaller
    // dt, but does not by itself soften the contact penalty.
    ctl.penalty_halving = step.stabilize || friction;
    ctl.penalty_scale = 1.0;
    ctl.direct_mode = step.direct;
    ctl.geometric_cap = 0.0;
    ctl.creep_suggestion = -1.0;
    ctl.easy_count = 0;
    ctl.cutbacks = 0;
    ctl.attempt = 1;
    ctl.lam_ref = 0.0;
    ctl.eps_ref = 0.0;
    ctl.partial_separation_seen = false;
    ctl.partial_separation_count = 0;
    ctl.iterations = 0;
    const bool cm = features.creep_material;
    const bool vm = features.visco_material;
    ctl.creep_active = step.visco && !step.creep_off && (cm || vm) && !skip_mechanical;
    if (ctl.creep_active) {
        // A given tolerance wins, even under DIRECT. Otherwise automatic stepping takes 1e-5 as
        // soon as a creep material is present, and 1e-4 for viscoelastic materials alone.
        if (step.cetol > 0.0) ctl.cetol = step.cetol;
        else if (step.direct) ctl.cetol = -1.0;
        else if (cm) ctl.cetol = 1e-5;
        else if (vm) ctl.cetol = 1e-4;
        else ctl.cetol = -1.0;
        for (const auto& [name, mat] : step_model.materials) {
            if (mat.creep) {
                log_line(ctl.log, 1, "  [材料] " + name + " *CREEP LAW=" + creep_law_word(mat.creep_law));
            } else if (mat.viscoelastic) {
                log_line(ctl.log, 1, "  [材料] " + name + " *VISCOELASTIC（Prony，无 *CREEP）");
            }
        }
    } else {
        ctl.cetol = step.cetol > 0.0 ? step.cetol : -1.0;
    }
}

// Sets dt for the next attempt at the same increment, or throws when the step cannot go on. It
// reads attempt without advancing it, so the count must be kept by the caller for the limit of 25
// and the penalty halving to work. from_failure affects only the DIRECT message: a screening cut
// ends direct mode as well.
void cut_back_attempt(IncrementControl& ctl, bool from_failure, const std::string& step_label,
                      int accepted, bool step_stabilize) {
    if (from_failure && ctl.direct_mode) {
        log_line(ctl.log, 1, "  DIRECT failed to converge; falling back to automatic incrementation");
    }
    if (ctl.partial_separation_count >= 1 || ctl.partial_separation_seen) {
        throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*CONTACT PAIR", "PARTIAL SEPARATION",
                                         "", 0,
                                         "有限滑移面-面接触存在部分脱开分离前沿且非线性迭代回退，与 Abaqus 未对标到 "
                                         "1%，暂不支持（见 docs/feature_benchmarks/known_gaps.md）"});
    }
    ctl.direct_mode = false;
    if (ctl.attempt > 25) {
        throw std::runtime_error("Too many cutbacks in step (" + std::to_string(ctl.attempt) +
                                 "). Analysis terminates.");
    }
    // The first failure only shortens dt; from the second attempt on the penalty is softened too:
    // 1, 0.5, 0.25, 0.125, 0.0625, then 0.05. The odd threshold keeps rounding from triggering
    // another reduction once 0.05 is reached.
    if (ctl.attempt != 1 && ctl.penalty_halving && ctl.penalty_scale > 0.050000000000001) {
        const double next = std::max(0.5 * ctl.penalty_scale, 0.05);
        if (ctl.penalty_scale - 1e-15 > next) {
            log_line(ctl.log, 1,
                     std::string("  ") + (step_stabilize ? "STABILIZE" : "friction-contact") +
                         " contact penalty_scale " + format_fixed6(ctl.penalty_scale) + " -> " + format_fixed6(next));
        }
        ctl.penalty_scale = next;
    }
    double dt_new = 0.25 * ctl.dt;
    const auto below_minimum = [&](double required) {
        return std::runtime_error("Time increment required (" + format_fixed6(required) +
                                  ") is less than minimum specified (" + format_fixed6(ctl.dt_min) +
                                  "). Analysis terminates.");
    };
    // The absolute lower limit for a dt that may pass below the card minimum: with period 1 and
    // dt_min 0.01 it is 1e-6.
    const double floor = std::max(1e-12 * ctl.period, 1e-4 * ctl.dt_min);
    // Above the minimum a cut does not end the run. With dt_min 0.01, dt 0.02 gives a quarter of
    // 0.005, which is kept if going below is allowed and raised to 0.01 otherwise.
    if (ctl.dt > ctl.dt_min + 1e-15) {
        if (dt_new < ctl.dt_min) {
            dt_new = ctl.below_min_allowed ? std::max(dt_new, floor) : ctl.dt_min;
        }
    } else {
        // Already at or below the minimum, a further quarter needs permission and must not pass
        // the floor; otherwise the step ends here.
        if (!ctl.below_min_allowed || floor > dt_new) throw below_minimum(dt_new);
        log_line(ctl.log, 1,
                 "  " + ctl.below_min_label + ": allowing dt below card minimum " + format_fixed6(ctl.dt_min) + " -> " +
                     format_fixed6(dt_new));
    }
    log_line(ctl.log, 1,
             "[回退] " + step_label + " | 原因=newton_nonconverged | 增量 " + std::to_string(accepted + 1) +
                 " | 迭代 " + std::to_string(ctl.iterations) + " | dt " + format_fixed6(ctl.dt) + " -> " +
                 format_fixed6(dt_new));
    // A negative cap is the request left by the displacement screening. It becomes half the new
    // dt, but at least dt_min: dt 0.4 is cut to 0.1 and the cap is 0.05.
    if (ctl.geometric_cap < 0.0) ctl.geometric_cap = std::max(ctl.dt_min, 0.5 * dt_new);
    ctl.partial_separation_seen = false;
    ctl.easy_count = 0;
    ctl.cutbacks = ctl.attempt;
    ctl.dt = dt_new;
}

// Picks how propose_next_increment may enlarge dt. Without nlgeom the materials, springs and
// contact state decide alone. With it, contact pairs that are not active allow growth only while
// dt is below 0.005, and active ones lift that bound. The flag f is true for temperature ties,
// which lead to rule B wherever nlgeom growth is allowed.
GrowthRule choose_growth_rule(const GrowthTerms& g, double dt) {
    const auto rule_s = [&] {
        if (g.plastic_only) return GrowthRule::A;
        if (g.visco_or_rate || g.nonlinear_springs || g.active_contact) return GrowthRule::D;
        if (g.uses_plastic_elements) return GrowthRule::A;
        return GrowthRule::D;
    };
    const auto rule_f = [&] { return dt >= 0.005 ? GrowthRule::none : GrowthRule::B; };
    const auto rule_g = [&] { return dt >= 0.005 ? GrowthRule::none : GrowthRule::D; };
    const auto rule_e = [&](bool f) {
        if (!g.plastic_only) return f ? rule_f() : rule_g();
        if (f) return rule_f();
        return dt < 0.005 ? GrowthRule::A : GrowthRule::none;
    };
    const auto rule_c = [&](bool f) {
        if (!g.active_contact) return rule_e(f);
        if (!g.plastic_only) return f ? GrowthRule::B : GrowthRule::D;
        if (f) return GrowthRule::B;
        return GrowthRule::A;
    };
    if (g.temperature_ties) {
        if (!g.nlgeom) return rule_s();
        return g.contact_pairs ? rule_c(true) : GrowthRule::B;
    }
    if (!g.nlgeom) return rule_s();
    if (g.contact_pairs) return rule_c(false);
    return g.plastic_only ? GrowthRule::A : GrowthRule::D;
}

// Runs in two stages: the growth rule changes dt from the iteration count, then a positive creep
// suggestion replaces that result. In direct mode dt stays untouched.
void propose_next_increment(IncrementControl& ctl, const GrowthTerms& terms, int accepted, double t) {
    if (ctl.direct_mode) return;
    const int n = ctl.iterations;
    bool slow = false;
    switch (choose_growth_rule(terms, ctl.dt)) {
        case GrowthRule::none:
            ctl.easy_count = 0;
            break;
        case GrowthRule::A:
            if (n <= 5) {
                // Two easy increments in a row are needed to start growing. The count restarts at
                // 1, so each further easy one grows again: 0.1, 0.1, 0.15, 0.225.
                if (++ctl.easy_count > 1) {
                    ctl.dt = std::min(1.5 * ctl.dt, ctl.dt_max);
                    ctl.easy_count = 1;
                }
            } else {
                slow = true;
            }
            break;
        case GrowthRule::B:
            if (n >= 23) {
                ctl.easy_count = 0;
            } else {
                // No streak is needed here: every increment under 23 iterations grows dt by 1.4,
                // up to dt_max.
                ctl.dt = std::min(1.4 * ctl.dt, ctl.dt_max);
                ctl.easy_count = 0;
            }
            break;
        case GrowthRule::D:
            if (n <= 4) {
                // The count restarts at 0, so growth comes at most every second increment: 0.1,
                // 0.1, 0.15, 0.15, 0.225.
                if (++ctl.easy_count > 1) {
                    ctl.dt = std::min(1.5 * ctl.dt, ctl.dt_max);
                    ctl.easy_count = 0;
                }
            } else {
                slow = true;
            }
            break;
    }
    if (slow) {
        const int limit = terms.exponential_contact ? 16 : 10;
        ctl.easy_count = 0;
        // Between the easy bound and this limit dt is kept and only the streak is lost; from the
        // limit on it may shrink by a quarter.
        if (n >= limit) {
            if (!ctl.creep_active || terms.creep_material) {
                ctl.dt = std::max(0.75 * ctl.dt, ctl.dt_min);
            } else if (terms.visco_material) {
                // the error control sizes the viscoelastic increments
            } else {
                ctl.dt = ctl.creep_suggestion > 0.0 ? clamp_dt(ctl, ctl.creep_suggestion)
                                                    : std::max(0.75 * ctl.dt, ctl.dt_min);
                return;
            }
        }
    }
    if (ctl.creep_active && ctl.creep_suggestion > 0.0) {
        // The suggestion overrides the growth rule in both directions: if dt has just grown from
        // 0.1 to 0.15 and 0.08 is suggested, 0.08 is used, within dt_min and dt_max.
        const double next = clamp_dt(ctl, ctl.creep_suggestion);
        if (!terms.creep_material && terms.visco_material &&
            std::abs(next - ctl.dt) > 1e-15 * std::max(1.0, ctl.dt)) {
            log_line(ctl.log, 1,
                     "[dt-accept] inc=" + std::to_string(accepted) + " t=" + format_fixed6(t) + " dt " +
                         format_fixed6(ctl.dt) + " -> " + format_fixed6(next) + " (creep_dt_next visco_err)");
        }
        ctl.dt = next;
    }
}

// Tests a converged increment for being too coarse and returns false after cutting dt, in which
// case the increment has to be solved again. The tests run in order and the first hit ends the
// screening. Each requires dt above 1.01 times dt_min, so near the minimum the increment is
// accepted whatever its displacements or strains.
bool screen_converged_increment(IncrementControl& ctl, const ScreeningInput& in,
                                const std::string& step_label, int accepted, bool step_stabilize) {
    const IncrementSwitches& cfg = *in.switches;
    const SpringContinuationSwitches& springs = *in.springs;
    const Model& W = *in.attempt_model;
    const DofMap& map = *in.dof_map;
    const auto cut = [&] {
        cut_back_attempt(ctl, false, step_label, accepted, step_stabilize);
        return false;
    };
    if (has_element_kind(W, ElementKind::C3D6)) {
        const std::vector<double>& u1 = *in.u_trial;
        const std::vector<double>& u0 = *in.u_committed;
        const int dpn = map.dofs_per_node;
        std::vector<char> fixed(u1.size(), 0);
        for (int d : *in.prescribed) {
            if (d >= 0 && static_cast<std::size_t>(d) < fixed.size()) fixed[static_cast<std::size_t>(d)] = 1;
        }
        double m = 0.0;
        for (std::size_t i = 0; i < u1.size() && i < u0.size(); ++i) {
            // Prescribed components would measure the imposed motion, and components past the
            // third of a node are no translations; both would distort the comparison with a
            // length.
            if (fixed[i] || (dpn >= 1 && static_cast<int>(i) % dpn > 2)) continue;
            m = std::max(m, std::abs(u1[i] - u0[i]));
        }
        const double L = in.parsed_model->nodes.empty() ? 0.0 : model_extent_diagonal(*in.parsed_model);
        if (L > 0.0 && m > cfg.du_box_fraction * L && ctl.dt > 1.01 * ctl.dt_min) {
            log_line(ctl.log, 1,
                     "  NLGEOM cutback: max|Δu|=" + format_fixed6(m) + " > " + format_fixed6(cfg.du_box_fraction) +
                         "*L_box=" + format_fixed6(cfg.du_box_fraction * L) + " (dt=" + format_fixed6(ctl.dt) + ")");
            // Must be set before the cut, since cut_back_attempt turns this mark into a cap
            // derived from the new dt.
            ctl.geometric_cap = -1.0;
            return cut();
        }
    }
    const bool extrap = springs.table.extrapolate;
    if (in.features.plastic_elements &&
        (extrap || (cfg.plastic_spring_substep && in.features.nonlinear_springs))) {
        // Fast convergence is what triggers this cut, so dt is quartered attempt by attempt until
        // it reaches the target; an increment needing 15 or more iterations passes.
        if (ctl.iterations <= 14 && ctl.dt > std::max(1.01 * ctl.dt_min, cfg.plastic_spring_dt_target)) {
            log_line(ctl.log, 1,
                     "  plastic+spring substep cutback: fast Newton iter=" + std::to_string(ctl.iterations) +
                         " dt=" + format_fixed6(ctl.dt) + " > " + format_fixed6(cfg.plastic_spring_dt_target));
            return cut();
        }
    }
    if (!extrap) return true;
    if (springs.table.end_event) {
        const double table = max_springa_table_abscissa(W);
        const double e1 = max_springa_relative_displacement(W, map, *in.u_trial);
        const double e0 = max_springa_relative_displacement(W, map, *in.u_committed);
        if (table > 0.0) {
            // Also hits when the increment began beyond the table's end, so dt is kept small from
            // there on, not just at the crossing.
            if (e1 + 1e-12 >= table && ctl.dt > std::max(1.01 * ctl.dt_min, cfg.table_event_dt)) {
                log_line(ctl.log, 1,
                         "  spring table-end event cutback: max_eps=" + format_fixed6(e1) +
                             " >= table=" + format_fixed6(table) + " dt=" + format_fixed6(ctl.dt));
                return cut();
            }
            // For a table ending at 0.10, a move from 0.08 to 0.12 crosses it. The test above
            // catches that too, so this one matters only when table_cross_dt is below
            // table_event_dt.
            if (table > e0 + 1e-9 && e1 > table + 1e-9 && ctl.dt > std::max(1.01 * ctl.dt_min, cfg.table_cross_dt)) {
                log_line(ctl.log, 1,
                         "  spring table-end cross cutback: eps " + format_fixed6(e0) + "->" + format_fixed6(e1) +
                             " dt=" + format_fixed6(ctl.dt));
                return cut();
            }
        }
    }
    if (springs.table.arclength_cutback && !springs.eta.on && !in.augmented) {
        const double eps = max_springa_engineering_strain(W, map, *in.u_trial);
        const double deps = eps - ctl.eps_ref;
        const double dlam = in.lam - ctl.lam_ref;
        // Combines the weighted strain change and the load change since the references: with
        // weight 1, deps 0.03 and dlam 0.04 give ds 0.05.
        const double ds = std::sqrt((cfg.extrap_arclength_weight * deps) * (cfg.extrap_arclength_weight * deps) + dlam * dlam);
        if (ds > cfg.extrap_arclength_ds + 1e-12 && ctl.dt > 1.01 * ctl.dt_min) {
            log_line(ctl.log, 1,
                     "  spring extrap arclength cutback: ds=" + format_fixed6(ds) + " > " +
                         format_fixed6(cfg.extrap_arclength_ds) + " (dlam=" + format_fixed6(dlam) +
                         " deps=" + format_fixed6(deps) + ")");
            return cut();
        }
    }
    return true;
}

// Compares the largest integration error with cetol. Only a creep material outside direct mode can
// have its increment refused; then dt is shortened here directly, without the attempt limit or
// penalty changes of cut_back_attempt. Other outcomes return true and act through
// creep_suggestion.
bool control_creep_error(IncrementControl& ctl, const PlasticState& trial, bool creep_material,
                         bool cetol_given, const std::string& step_label, int k, double t,
                         double t_end, double T, int limit) {
    const double err = largest_integration_error(trial);
    const double cetol = ctl.cetol;
    const auto raised = [&] {
        // The factor can also fall below 1: an error equal to cetol gives 0.8, a quarter of cetol
        // gives 1.6, and the cap of 2 holds for smaller errors. Below one percent of cetol the
        // next line lifts it to 4.
        double s = std::min(0.8 * std::sqrt(cetol / err), 2.0) * ctl.dt;
        if (err < 0.01 * cetol) s = std::max(s, std::min(0.5 * cetol / err, 4.0) * ctl.dt);
        return s;
    };
    if (err > 0.0 && !ctl.direct_mode && creep_material) {
        if (err > cetol && ctl.dt > 1.000000001 * ctl.dt_min) {
            // Limits one reduction to a tenth: an error of 4 times cetol gives 0.4 dt, while 100
            // times would give 0.08 and is held at 0.1.
            const double dt_new = std::max(std::max(0.8 * std::sqrt(cetol / err), 0.1) * ctl.dt, ctl.dt_min);
            log_line(ctl.log, 1,
                     "[dt-limit] cetol_creep_law | " + step_label + " | 增量 " + std::to_string(k + 1) +
                         " | 蠕变误差 " + format_fixed6(err) + " > " + format_fixed6(cetol) +
                         (cetol_given ? "" : " (默认)") + " | dt " + format_fixed6(ctl.dt) + " -> " +
                         format_fixed6(dt_new));
            ctl.dt = dt_new;
            return false;
        }
        ctl.creep_suggestion = raised();
    } else if (err > 0.0 && !creep_material) {
        // For viscoelastic materials alone, only a very small error yields a suggestion, of 4 dt;
        // otherwise -1 leaves the growth rule's dt in force.
        ctl.creep_suggestion = err < 0.01 * cetol ? std::max(std::min(0.5 * cetol / err, 4.0) * ctl.dt, 1.5 * ctl.dt)
                                                  : -1.0;
        // After 200 increments with less than five percent of T covered, the rest is spread over
        // the increments left. With limit 1000, k 200, T 100 and t_end 2, that is 98 / 799, about
        // 0.123, unless the suggestion is already larger; dt_max still bounds it.
        const int r = limit - k - 1;
        if (r > 0 && k > 199 && 0.05 * T > t) {
            ctl.creep_suggestion = std::min(std::max((T - t_end) / r, ctl.creep_suggestion), ctl.dt_max);
        }
    } else if (err > 0.0) {
        ctl.creep_suggestion = raised();
    } else if (!ctl.direct_mode && creep_material) {
        // No creep error at all gives nothing to scale by, so dt is simply doubled.
        ctl.creep_suggestion = 2.0 * ctl.dt;
    }
    return true;
}

// Lowers dt_max, not dt, so the cap takes effect when the next dt is chosen. It is used once and
// cleared; a negative mark is left for cut_back_attempt, and a cap above the current dt_max
// changes nothing.
void apply_geometric_cap(IncrementControl& ctl) {
    if (ctl.geometric_cap > 0.0) {
        if (ctl.dt_max > ctl.geometric_cap + 1e-15) {
            log_line(ctl.log, 1,
                     "  NLGEOM dt_max " + format_fixed6(ctl.dt_max) + " -> " + format_fixed6(ctl.geometric_cap) +
                         " (after accepted cutback size)");
            ctl.dt_max = ctl.geometric_cap;
        }
        ctl.geometric_cap = 0.0;
    }
}

}  // namespace quellarion
