/*
 * Answers yes-or-no and numeric questions about the spring continuation from environment
 * variables, latching nearly every answer in a function-local static at the first call that
 * reaches it. Switches form a tree: a getter asks its gate, which asks its own gate, up to the
 * table extrapolation master, and a single closed gate makes everything beneath it false. Tuning
 * values go through two helpers that test the parsed number and fall back to a default. They ask
 * no gate, so callers must check the matching switch themselves. Variables have to be set before
 * the first call; the one exception is the second variable of the J diagnostics.
 */
#include "structural/spring_switches.hpp"

#include "base/env_switches.hpp"

namespace quellarion {

namespace {

// The default unless the leading number of the text is accepted; the accepted
// value may still be clamped by `adjust`.
template <typename Accept, typename Adjust>
double tuned_real(const char* name, double fallback, Accept accept, Adjust adjust) {
    // The result is empty when there is no usable number, and it is tested before it is
    // dereferenced, so accept sees only real values. The accept tests below are all plain
    // comparisons, which a NaN fails, so NaN also ends in the default. The fallback is returned as
    // given, without passing accept or adjust, so a new default must already lie in its own range.
    const auto x = env_real_prefix(name);
    return x && accept(*x) ? adjust(*x) : fallback;
}

// Whole-number twin of tuned_real with the same rule: a missing or rejected value gives the
// fallback, silently. Accept and adjust both work on the number as parsed, before it is narrowed
// to int, so a caller's test or clamp must bring it into int range.
template <typename Accept, typename Adjust>
int tuned_whole(const char* name, int fallback, Accept accept, Adjust adjust) {
    // Evaluated once per tuning value, because each caller stores the result in its own static.
    const auto x = env_whole_prefix(name);
    return x && accept(*x) ? static_cast<int>(adjust(*x)) : fallback;
}

}  // namespace

// The function-local static is initialised on the first call with the gate
// on, so a variable below a closed gate is never looked at.
#define QLR_GATED_SWITCH(getter, gate, variable)         \
    bool getter() {                                        \
        if (!gate()) return false;                         \
        static const bool on = env_flag_begins_with_1(variable); \
        return on;                                         \
    }

// Root of the switch tree, opened by either of two variables. Both answers are latched, so once
// this has returned false it stays false for the process, and so does every gated switch under it.
bool springa_table_extrap_enabled() {
    // The pair variable is asked first and is enough alone: with it on, the function returns
    // before the second static is reached, and the table extrapolation variable is not read.
    static const bool pair = env_flag_begins_with_1("QUELLARION_CS01456_HW_SPRING_PAIR");
    if (pair) return true;
    // Reached only while the pair variable is off; from then on this latched value decides the
    // result.
    static const bool extrap = env_flag_begins_with_1("QUELLARION_SPRINGA_TABLE_EXTRAP");
    return extrap;
}

// Each use of the macro defines one complete getter with a static of its own. The gate is called
// on every query, before the static, so a switch whose variable starts with 1 still reports false
// under a closed gate. Gates are functions declared in the header, so the order of these lines is
// free, but a gate must not lead back to itself or the calls would recurse without end.
QLR_GATED_SWITCH(springa_extrap_cap_tangent_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG")

QLR_GATED_SWITCH(springa_extrap_table_event_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT")

QLR_GATED_SWITCH(springa_extrap_arclength_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH")

QLR_GATED_SWITCH(springa_extrap_force_homotopy_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY")

QLR_GATED_SWITCH(springa_extrap_cap_predictor_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR")

QLR_GATED_SWITCH(springa_extrap_arclength_newton_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON")

QLR_GATED_SWITCH(springa_extrap_arclength_augmented_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG")

QLR_GATED_SWITCH(springa_extrap_riks_branch_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH")

QLR_GATED_SWITCH(springa_extrap_hw_continuation_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION")

bool springa_extrap_riks_hw_dig_enabled() {
    // Written out by hand because this switch has two ways to be on, which the macro cannot
    // express. The master test comes first to keep the combined variable unread while the master
    // is off.
    if (!springa_table_extrap_enabled()) return false;
    // The combined variable turns on this getter only. The separate Riks branch and continuation
    // getters still report their own variables, so code asking those directly does not see it.
    static const bool combo = env_flag_begins_with_1("QUELLARION_SPRINGA_EXTRAP_RIKS_HW");
    // Either the combined variable or both separate switches together. With the combined one off
    // and only the Riks branch on, the result is false.
    return combo || (springa_extrap_riks_branch_dig_enabled() && springa_extrap_hw_continuation_dig_enabled());
}

// From here on the second macro argument alone decides what a switch depends on, not its position
// in the list. The path gamma switches hang on the arclength path switch, and the wall chain
// branches below them: the lam burst, edge micro, basin score and same-lam decouple switches gate
// nothing further. The longest path ends at the handoff graduate switch, which needs twelve
// switches on, counting the master and itself. Changing one gate argument therefore moves the
// whole subtree below it.
QLR_GATED_SWITCH(springa_extrap_plastic_iv_cont_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT")

QLR_GATED_SWITCH(springa_extrap_joint_aug_riks_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS")

QLR_GATED_SWITCH(springa_extrap_plastic_path_global_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL")

QLR_GATED_SWITCH(springa_extrap_plastic_work_arc_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC")

QLR_GATED_SWITCH(springa_extrap_riks_plastic_state_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE")

QLR_GATED_SWITCH(springa_extrap_aug_plastic_work_arc_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC")

QLR_GATED_SWITCH(springa_extrap_arclength_path_gamma_dig_enabled, springa_table_extrap_enabled, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA")

QLR_GATED_SWITCH(springa_extrap_path_gamma_alg_tangent_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ALG_TANGENT")

QLR_GATED_SWITCH(springa_extrap_path_arc_3d_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D")

QLR_GATED_SWITCH(springa_extrap_path_gamma_mat_tangent_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MAT_TANGENT")

QLR_GATED_SWITCH(springa_extrap_path_gamma_cps4_tangent_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CPS4_TANGENT")

QLR_GATED_SWITCH(springa_extrap_path_gamma_riks_cont_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RIKS_CONT")

QLR_GATED_SWITCH(springa_extrap_path_gamma_bifur_branch_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH")

QLR_GATED_SWITCH(springa_extrap_path_gamma_cap_history_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_HISTORY")

QLR_GATED_SWITCH(springa_extrap_path_gamma_mid_basin_branch_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_BRANCH")

QLR_GATED_SWITCH(springa_extrap_path_gamma_rm_consistent_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RM_CONSISTENT")

QLR_GATED_SWITCH(springa_extrap_path_gamma_indep_cont_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_INDEP_CONT")

QLR_GATED_SWITCH(springa_extrap_path_gamma_mid_basin_seed_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_SEED")

QLR_GATED_SWITCH(springa_extrap_path_gamma_load_homotopy_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LOAD_HOMOTOPY")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_retry_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY")

QLR_GATED_SWITCH(springa_extrap_path_gamma_staged_homotopy_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_substep_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_SUBSTEP")

QLR_GATED_SWITCH(springa_extrap_path_gamma_lam_fixed_wall_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LAM_FIXED_WALL")

QLR_GATED_SWITCH(springa_extrap_path_gamma_cap_transition_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_micro_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO")

QLR_GATED_SWITCH(springa_extrap_path_gamma_stage_then_lam_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_gamma_indep_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_GAMMA_INDEP")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_cap_scan_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_CAP_SCAN")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_u_predict_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_U_PREDICT")

QLR_GATED_SWITCH(springa_extrap_path_gamma_post_unfreeze_gamma_sync_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_POST_UNFREEZE_GAMMA_SYNC")

QLR_GATED_SWITCH(springa_extrap_path_gamma_arc_high_gamma_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ARC_HIGH_GAMMA")

QLR_GATED_SWITCH(springa_extrap_path_gamma_high_gamma_lam_micro_dig_enabled, springa_extrap_arclength_path_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO")

QLR_GATED_SWITCH(springa_extrap_path_gamma_high_gamma_lam_burst_dig_enabled, springa_extrap_path_gamma_high_gamma_lam_micro_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_eps_gamma_dig_enabled, springa_extrap_path_gamma_high_gamma_lam_micro_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_edge_micro_dig_enabled, springa_extrap_path_gamma_wall_eps_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EDGE_MICRO")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_branch_align_dig_enabled, springa_extrap_path_gamma_wall_eps_gamma_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_outside_dig_enabled, springa_extrap_path_gamma_wall_burst_branch_align_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_basin_score_dig_enabled, springa_extrap_path_gamma_wall_burst_outside_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BASIN_SCORE")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_balance_substep_dig_enabled, springa_extrap_path_gamma_wall_burst_outside_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_same_lam_decouple_dig_enabled, springa_extrap_path_gamma_wall_burst_balance_substep_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_SAME_LAM_DECOUPLE")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_carry_balance_dig_enabled, springa_extrap_path_gamma_wall_burst_outside_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_carry_high_equil_dig_enabled, springa_extrap_path_gamma_wall_burst_carry_balance_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_carry_preok_skip_micro_dig_enabled, springa_extrap_path_gamma_wall_burst_carry_high_equil_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_carry_lam_target_closure_dig_enabled, springa_extrap_path_gamma_wall_burst_carry_preok_skip_micro_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_carry_eps_handoff_dig_enabled, springa_extrap_path_gamma_wall_burst_carry_lam_target_closure_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF")

QLR_GATED_SWITCH(springa_extrap_path_gamma_wall_burst_carry_eps_handoff_graduate_dig_enabled, springa_extrap_path_gamma_wall_burst_carry_eps_handoff_dig_enabled, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE")

int springa_extrap_arclength_eta_subdivisions() {
    // Zero and negative counts are rejected and give 8, while large counts are clamped: 100
    // becomes 64. The clamp runs before the narrowing to int, so even a huge accepted number ends
    // as 64.
    static const int value = tuned_whole("QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", 8, [](auto x) { return x > 0; }, [](auto x) { return x > 64 ? 64 : x; });
    return value;
}

double springa_extrap_arclength_weight() {
    // Zero is rejected, so the weight cannot be switched off this way: 0 gives 2.0. There is no
    // upper limit.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", 2.0, [](auto x) { return x > 0; }, [](auto x) { return x; });
    return value;
}

double springa_extrap_arclength_ds_step() {
    // The step must be strictly positive, so a zero or negative text leaves 0.04 and cannot
    // produce a step that stands still or runs backwards.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", 0.04, [](auto x) { return x > 0; }, [](auto x) { return x; });
    return value;
}

double springa_extrap_path_gamma_arclength_weight() {
    // Read from its own variable; changing the plain arclength weight leaves this one at 2.0,
    // although both share that default.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", 2.0, [](auto x) { return x > 0; }, [](auto x) { return x; });
    return value;
}

double springa_extrap_path_arc_u_weight() {
    // Positive values only, with a default of 1.0, which is neutral when used as a factor.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", 1.0, [](auto x) { return x > 0; }, [](auto x) { return x; });
    return value;
}

double path_gamma_bifur_u_pred_max() {
    // Limits must be positive, so 0 does not mean unlimited; it gives 0.02.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", 0.02, [](auto x) { return x > 0; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_stage_unfreeze_threshold() {
    // The lower end is excluded and 1 is included. A percentage such as 92 falls outside and gives
    // 0.92, not a clamped 1.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", 0.92, [](auto x) { return x > 0.05 && x <= 1; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_gamma_unfreeze_threshold() {
    // Accepts smaller values than the stage threshold does, down to just above 0.01, and also
    // includes 1.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", 0.38, [](auto x) { return x > 0.01 && x <= 1; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_arc_high_gamma_threshold() {
    // Both ends are excluded, so 0.95 itself is rejected and gives 0.18.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", 0.18, [](auto x) { return x > 0.01 && x < 0.95; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_arc_high_ds_scale() {
    // At most 1, so as a factor it can shrink a step or keep it but not enlarge it. With the
    // default arclength step, 0.04 times 0.22 is 0.0088.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", 0.22, [](auto x) { return x > 0.02 && x <= 1; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_high_gamma_micro_threshold() {
    // Separate from the arc threshold above. By default it lies higher, 0.4 against 0.18; nothing
    // here ties the two together, so overriding one does not move the other.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", 0.4, [](auto x) { return x > 0.05 && x < 0.95; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_high_gamma_lam_advance_step() {
    // The open range from 1e-8 to 0.01 keeps out zero, negative and coarse steps; 0.01 itself
    // gives the default.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", 2.5e-5, [](auto x) { return x > 1e-8 && x < 0.01; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_high_gamma_lam_advance_step_stage1() {
    // Has its own variable and a wider upper limit. The default is 32 times the ordinary advance
    // step, 8e-4 against 2.5e-5, and overriding one leaves the other as it is.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", 8e-4, [](auto x) { return x > 1e-7 && x < 0.05; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_high_gamma_lam_burst_frac() {
    // The two ends are treated differently: 3 is accepted and clamped to 1, while 0.01 is rejected
    // and also ends as 1.0, because that is the default. A small fraction has to be above 0.02 to
    // take effect.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", 1.0, [](auto x) { return x > 0.02; }, [](auto x) { return x > 1 ? 1 : x; });
    return value;
}

double spring_path_gamma_high_gamma_lam_merge_max() {
    // Both ends are included. The value stays a real number, so 10.5 is returned as 10.5 and is
    // not rounded.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", 48, [](auto x) { return x >= 4 && x <= 256; }, [](auto x) { return x; });
    return value;
}

// The wall targets and the lambda windows near 0.23 below were tuned on one
// model; they are kept as they are and act only once the wall chain is on.
double spring_path_gamma_wall_eps_gamma_target() {
    // The default lies just above the default micro threshold, 0.406 against 0.4; lowering one
    // alone can reverse that order.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", 0.406, [](auto x) { return x > 0.05 && x < 0.95; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_eps_lam_lo() {
    // Lower end of a window only 0.0002 wide by default. The two ends are accepted independently,
    // so move both together: setting this one to 0.3 alone puts it above the default upper end of
    // 0.23042.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", 0.23022, [](auto x) { return x > 0.01 && x < 0.99; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_eps_lam_hi() {
    // Checked only against the range 0.01 to 0.99, not against the lower end.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", 0.23042, [](auto x) { return x > 0.01 && x < 0.99; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_carry_high_lam_lo() {
    // By default the lambda limits rise in order: 0.23022, 0.23042, 0.2307, 0.23125, 0.235, 0.236.
    // No getter enforces that order, so an override should be compared with its neighbours.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", 0.2307, [](auto x) { return x > 0.01 && x < 0.99; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_carry_lam_hi() {
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", 0.23125, [](auto x) { return x > 0.01 && x < 0.99; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_eps_handoff_lam_hi() {
    // Extends 0.00375 beyond the default carry limit of 0.23125.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", 0.235, [](auto x) { return x > 0.01 && x < 0.99; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_eps_handoff_graduate_lam_hi() {
    // By default 0.001 above the plain handoff limit, a stretch of about 67 steps at the default
    // graduate step of 1.5e-5.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", 0.236, [](auto x) { return x > 0.01 && x < 0.99; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_eps_handoff_graduate_lam_step() {
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", 1.5e-5, [](auto x) { return x > 1e-7 && x < 0.01; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_eps_handoff_graduate_beta_floor() {
    // Neither 0 nor 1 is accepted, so writing 0 does not remove the floor but gives 0.12; a tiny
    // positive number comes closest to none.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", 0.12, [](auto x) { return x > 0 && x < 1; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_eps_handoff_lam_step() {
    // Same accepted range as the graduate step, but a separate variable and a slightly larger
    // default.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", 2e-5, [](auto x) { return x > 1e-7 && x < 0.01; }, [](auto x) { return x; });
    return value;
}

int spring_path_gamma_wall_burst_eps_handoff_subdivisions() {
    // Values outside 2 to 64 are rejected, not clamped: 100 gives 12 here, whereas the eta
    // subdivisions would turn it into 64.
    static const int value = tuned_whole("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", 12, [](auto x) { return x >= 2 && x <= 64; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_burst_lam_restore_tol() {
    // The default is larger than either default handoff step, 3e-5 against 2e-5 and 1.5e-5; keep
    // that relation in mind when changing any of them.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", 3e-5, [](auto x) { return x > 1e-8 && x < 0.01; }, [](auto x) { return x; });
    return value;
}

int spring_path_gamma_wall_burst_balance_subdivisions() {
    // Same bounds and default as the handoff subdivisions, but read from its own variable, so the
    // two can differ.
    static const int value = tuned_whole("QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", 12, [](auto x) { return x >= 2 && x <= 64; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_edge_micro_rf_factor() {
    // Capped at 1 by rejection: 1.5 gives 0.35, not 1.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", 0.35, [](auto x) { return x > 0.05 && x <= 1; }, [](auto x) { return x; });
    return value;
}

int spring_path_gamma_wall_edge_micro_max_iter() {
    // Both ends count as valid; 10 is below the minimum of 20 and gives 64.
    static const int value = tuned_whole("QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", 64, [](auto x) { return x >= 20 && x <= 200; }, [](auto x) { return x; });
    return value;
}

int spring_path_gamma_wall_edge_cap_scan_newton_iters() {
    // Has its own budget with lower bounds than the edge iteration limit, so 10 is accepted here
    // though it is rejected there.
    static const int value = tuned_whole("QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", 28, [](auto x) { return x >= 8 && x <= 80; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_micro_dg_step() {
    // Here 0.2 is still accepted, while 1e-6 is not.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", 0.012, [](auto x) { return x > 1e-6 && x <= 0.2; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_wall_micro_stage_step() {
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", 0.014, [](auto x) { return x > 1e-6 && x <= 0.2; }, [](auto x) { return x; });
    return value;
}

double spring_path_gamma_handoff_equil_rf_rel() {
    // The upper end is excluded, unlike the two micro steps above: 0.2 gives 0.008.
    static const double value = tuned_real("QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", 0.008, [](auto x) { return x > 1e-6 && x < 0.2; }, [](auto x) { return x; });
    return value;
}
#undef QLR_GATED_SWITCH

// Only the first variable is latched. While it is off, the second is read again on each call, so
// the answer can change during a run, and frequent callers pay for a lookup every time. Once the
// first has latched on, the second is not consulted.
bool nlgeom_j_diag_enabled() {
    static const bool first = env_flag_begins_with_1("QUELLARION_NLGEOM_J_DIAG");
    return first || env_flag_begins_with_1("QUELLARION_CS01456_DIAG_J");
}

// Second name for the same answer; it keeps no state of its own, so the two cannot disagree
// through separate latching.
bool cs01456_diag_j_dig_enabled() { return nlgeom_j_diag_enabled(); }

// Independent of the diagnostics switch and of the spring master. Latched at the first call, so
// changing the variable later has no effect.
bool nlgeom_newton_j_backtrack_enabled() {
    static const bool on = env_flag_begins_with_1("QUELLARION_NLGEOM_NEWTON_J_BACKTRACK");
    return on;
}

}  // namespace quellarion
