/*
 * Sizes the time increments of a step through one shared IncrementControl. start_increment_control
 * resets it; after that a failed attempt goes to cut_back_attempt, which quarters dt or throws,
 * and propose_next_increment derives the following dt from the iteration count and a possible
 * creep suggestion. A cutback can also leave a geometric cap, which apply_geometric_cap turns into
 * a lower dt_max. The reset does not write dt, dt_min, dt_max or period, so the caller has to
 * supply them.
 */
#include "static/time_increment_control.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/model.hpp"
#include "static/run_log.hpp"

namespace quellarion {

namespace {

bool model_has_creep_material(const Model& m) {
    for (const auto& [name, mat] : m.materials) {
        if (mat.creep) return true;
    }
    return false;
}

bool model_has_visco_material(const Model& m) {
    for (const auto& [name, mat] : m.materials) {
        if (mat.viscoelastic) return true;
    }
    return false;
}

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

// dt_min is applied last, so it wins if dt_max lies below it.
double clamp_dt(const IncrementControl& c, double x) { return std::max(std::min(x, c.dt_max), c.dt_min); }

}  // namespace

// Restores what cutbacks changed in an earlier step, such as direct_mode and penalty_scale. The
// label is filled under the same conditions that set below_min_allowed, because cut_back_attempt
// prints it when it goes below dt_min.
void start_increment_control(IncrementControl& ctl, const StepDef& step, const Model& step_model,
                             bool skip_mechanical) {
    // Contact steps do not reach this loop yet, so the friction and exponential
    // contact allowances cannot hold here.
    ctl.below_min_allowed = step.stabilize || (step.direct && step.nlgeom);
    ctl.below_min_label.clear();
    if (step.stabilize) {
        ctl.below_min_label = step.continue_step ? "STABILIZE CONTINUE=YES" : "STABILIZE";
    } else if (step.direct && step.nlgeom) {
        ctl.below_min_label = "DIRECT-NLGEOM-auto-stabilize";
    }
    ctl.penalty_halving = step.stabilize;
    ctl.penalty_scale = 1.0;
    ctl.direct_mode = step.direct;
    // The sign carries the state: zero means no cap, a negative value makes the next cutback
    // compute one, and a positive value waits for apply_geometric_cap.
    ctl.geometric_cap = 0.0;
    // Suggestions count only when positive, so -1 means there is none.
    ctl.creep_suggestion = -1.0;
    ctl.easy_count = 0;
    ctl.cutbacks = 0;
    ctl.attempt = 1;
    ctl.lam_ref = 0.0;
    ctl.eps_ref = 0.0;
    ctl.partial_separation_seen = false;
    ctl.partial_separation_count = 0;
    ctl.iterations = 0;
    const bool cm = model_has_creep_material(step_model);
    const bool vm = model_has_visco_material(step_model);
    ctl.creep_active = step.visco && !step.creep_off && (cm || vm) && !skip_mechanical;
    if (ctl.creep_active) {
        // The step's own tolerance comes first, and DIRECT without one gets -1. Otherwise creep
        // decides before viscoelasticity, so a model with both materials gets 1e-5, not 1e-4.
        if (step.cetol > 0.0) ctl.cetol = step.cetol;
        else if (step.direct) ctl.cetol = -1.0;
        else if (cm) ctl.cetol = 1e-5;
        else if (vm) ctl.cetol = 1e-4;
        else ctl.cetol = -1.0;
        for (const auto& [name, mat] : step_model.materials) {
            if (mat.creep) {
                solve_log_line(1, "  [材料] " + name + " *CREEP LAW=" + creep_law_word(mat.creep_law));
            } else if (mat.viscoelastic) {
                solve_log_line(1, "  [材料] " + name + " *VISCOELASTIC（Prony，无 *CREEP）");
            }
        }
    } else {
        ctl.cetol = step.cetol > 0.0 ? step.cetol : -1.0;
    }
}

// Reads ctl.attempt without raising it, so the caller has to count attempts for the limit of 25 to
// work. A throw leaves dt as it was, but direct_mode is already cleared and, where dt is too
// small, penalty_scale may already be halved.
void cut_back_attempt(IncrementControl& ctl, bool from_failure, const std::string& step_label,
                      int accepted, bool step_stabilize) {
    if (from_failure && ctl.direct_mode) {
        solve_log_line(1, "  DIRECT failed to converge; falling back to automatic incrementation");
    }
    ctl.direct_mode = false;
    if (ctl.attempt > 25) {
        throw std::runtime_error("Too many cutbacks in step (" + std::to_string(ctl.attempt) +
                                 "). Analysis terminates.");
    }
    // The first attempt keeps its penalty. Later cutbacks take it through 0.5, 0.25, 0.125 and
    // 0.0625 to 0.05, where the threshold just above 0.05 stops further halving.
    if (ctl.attempt != 1 && ctl.penalty_halving && ctl.penalty_scale > 0.050000000000001) {
        const double next = std::max(0.5 * ctl.penalty_scale, 0.05);
        if (ctl.penalty_scale - 1e-15 > next) {
            solve_log_line(1, std::string("  ") + (step_stabilize ? "STABILIZE" : "friction-contact") +
                                  " contact penalty_scale " + format_fixed6(ctl.penalty_scale) + " -> " +
                                  format_fixed6(next));
        }
        ctl.penalty_scale = next;
    }
    double dt_new = 0.25 * ctl.dt;
    const auto below_minimum = [&](double required) {
        return std::runtime_error("Time increment required (" + format_fixed6(required) +
                                  ") is less than minimum specified (" + format_fixed6(ctl.dt_min) +
                                  "). Analysis terminates.");
    };
    // Lowest dt allowed below dt_min. With dt_min 0.01 and period 1 it is 1e-6, so starting from
    // 0.01 six more quarterings pass and the seventh, about 6.1e-7, throws.
    const double floor = std::max(1e-12 * ctl.period, 1e-4 * ctl.dt_min);
    if (ctl.dt > ctl.dt_min + 1e-15) {
        // With dt 0.02 and dt_min 0.01 the quarter is 0.005: it is used if going below the minimum
        // is allowed, else dt becomes 0.01 and gets one try there before the next cutback throws.
        if (dt_new < ctl.dt_min) {
            dt_new = ctl.below_min_allowed ? std::max(dt_new, floor) : ctl.dt_min;
        }
    } else {
        if (!ctl.below_min_allowed || floor > dt_new) throw below_minimum(dt_new);
        solve_log_line(1, "  " + ctl.below_min_label + ": allowing dt below card minimum " +
                              format_fixed6(ctl.dt_min) + " -> " + format_fixed6(dt_new));
    }
    solve_log_line(1, "[回退] " + step_label + " | 原因=newton_nonconverged | 增量 " +
                          std::to_string(accepted + 1) + " | 迭代 " + std::to_string(ctl.iterations) +
                          " | dt " + format_fixed6(ctl.dt) + " -> " + format_fixed6(dt_new));
    // Half the reduced dt, so a cut from 0.4 to 0.1 stores a cap of 0.05.
    if (ctl.geometric_cap < 0.0) ctl.geometric_cap = std::max(ctl.dt_min, 0.5 * dt_new);
    ctl.partial_separation_seen = false;
    ctl.easy_count = 0;
    ctl.cutbacks = ctl.attempt;
    ctl.dt = dt_new;
}

// Picks the rule from the model's features and the current dt. Without nlgeom rule_s decides
// alone; with it, contact pairs lead through rule_c, and temperature ties switch the choice
// towards rule B.
GrowthRule choose_growth_rule(const GrowthTerms& g, double dt) {
    const auto rule_s = [&] {
        if (g.plastic_only) return GrowthRule::A;
        if (g.visco_or_rate || g.nonlinear_springs || g.active_contact) return GrowthRule::D;
        if (g.uses_plastic_elements) return GrowthRule::A;
        return GrowthRule::D;
    };
    const auto rule_f = [&] { return dt >= 0.005 ? GrowthRule::none : GrowthRule::B; };
    const auto rule_g = [&] { return dt >= 0.005 ? GrowthRule::none : GrowthRule::D; };
    // Reached when contact pairs exist but none is active. From dt 0.005 upwards the result is
    // none, so iteration counts no longer change dt; at 0.004 it is B with f set, else A for
    // plastic_only and D otherwise.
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

// Does nothing in direct mode, so dt stays fixed until a cutback clears that flag. Growth is
// limited by dt_max.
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
                // The counter goes back to 1, not 0, so after two easy increments each further one
                // in a row grows dt again. Rule D resets to 0 and needs a new pair every time.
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
                ctl.dt = std::min(1.4 * ctl.dt, ctl.dt_max);
                ctl.easy_count = 0;
            }
            break;
        case GrowthRule::D:
            if (n <= 4) {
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
        // Between the easy range and this limit dt is kept: under rule D, 5 to 9 iterations only
        // clear easy_count, and 10 shrink dt unless creep control takes over.
        const int limit = terms.exponential_contact ? 16 : 10;
        ctl.easy_count = 0;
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
    // The suggestion replaces the result of the growth rule in both directions: if growth gave
    // 0.15 and the suggestion is 0.12, dt becomes 0.12.
    if (ctl.creep_active && ctl.creep_suggestion > 0.0) {
        const double next = clamp_dt(ctl, ctl.creep_suggestion);
        if (!terms.creep_material && terms.visco_material &&
            std::abs(next - ctl.dt) > 1e-15 * std::max(1.0, ctl.dt)) {
            solve_log_line(1, "[dt-accept] inc=" + std::to_string(accepted) + " t=" + format_fixed6(t) +
                                  " dt " + format_fixed6(ctl.dt) + " -> " + format_fixed6(next) +
                                  " (creep_dt_next visco_err)");
        }
        ctl.dt = next;
    }
}

// Only ever lowers dt_max and then clears the cap, so one cutback acts once. dt itself is not
// touched and can stay above the new limit until it is next sized.
void apply_geometric_cap(IncrementControl& ctl) {
    if (ctl.geometric_cap > 0.0) {
        if (ctl.dt_max > ctl.geometric_cap + 1e-15) {
            solve_log_line(1, "  NLGEOM dt_max " + format_fixed6(ctl.dt_max) + " -> " +
                                  format_fixed6(ctl.geometric_cap) + " (after accepted cutback size)");
            ctl.dt_max = ctl.geometric_cap;
        }
        ctl.geometric_cap = 0.0;
    }
}

}  // namespace quellarion
