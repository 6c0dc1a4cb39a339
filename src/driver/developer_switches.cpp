#include "driver/developer_switches.hpp"

#include <utility>

namespace quellarion {

namespace {

// One reader per room below; each reads its room's switches and nothing else,
// so that each room's section can change on its own.

// ---- model/ ---------------------------------------------------------------
ModelSwitches read_model_switches(const SwitchLookup&) {
    ModelSwitches s;
    return s;
}

// ---- materials/ -----------------------------------------------------------
MaterialSwitches read_material_switches(const SwitchLookup&) {
    MaterialSwitches s;
    return s;
}

// ---- elements/ ------------------------------------------------------------
ElementSwitches read_element_switches(const SwitchLookup&) {
    ElementSwitches s;
    return s;
}

// ---- structural/ ----------------------------------------------------------
StructuralSwitches read_structural_switches(const SwitchLookup&) {
    StructuralSwitches s;
    return s;
}

// ---- assembly/ ------------------------------------------------------------
AssemblySwitches read_assembly_switches(const SwitchLookup&) {
    AssemblySwitches s;
    return s;
}

// ---- solvers/: multigrid --------------------------------------------------
MultigridSwitches read_multigrid_switches(const SwitchLookup& get) {
    MultigridSwitches s;
    s.block_size = switch_word(get("QLR_AMGCL_BLOCK_SIZE"), {"3", "6"}, "3", "QLR_AMGCL_BLOCK_SIZE只能为3或6");
    s.scaling = switch_word(get("QLR_AMGCL_SCALING"), {"none", "diagonal"}, "none",
                            "QLR_AMGCL_SCALING只能为none或diagonal");
    s.tolerance = switch_leading_positive_number(get("QLR_AMGCL_TOL"), 1e-8);
    s.max_iterations = switch_leading_positive_integer(get("QLR_AMGCL_MAXITER"), 0);
    s.verbose = switch_flag_set(get("QLR_AMGCL_VERBOSE"));
    s.damped_jacobi = get("QLR_AMGCL_RELAXATION").value_or("") == "damped_jacobi";
    s.assembly = switch_word(get("QLR_AMGCL_ASSEMBLY"), {"auto", "csr", "triplet"}, "triplet",
                             "QLR_AMGCL_ASSEMBLY只能为auto、csr或triplet");
    s.nullspace = switch_word(get("QLR_AMGCL_NULLSPACE"), {"none", "scalar", "rigid"}, "none",
                              "QLR_AMGCL_NULLSPACE只能为none、scalar或rigid");
    return s;
}

// ---- static/: increment control -------------------------------------------
IncrementSwitches read_increment_switches(const SwitchLookup& get) {
    IncrementSwitches s;
    s.du_box_fraction = switch_leading_positive_number(get("QLR_NLGEOM_DU_BOX_FRAC"), 0.4);
    s.plastic_spring_dt_target =
        switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_PLASTIC_DT_SUB"), 0.0012);
    s.table_event_dt = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_TABLE_EVENT_DT"), 5e-5);
    s.table_cross_dt = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_TABLE_CROSS_DT"), 2e-5);
    s.extrap_arclength_ds = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS"), 0.04);
    s.extrap_arclength_weight = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_W"), 2.0);
    s.plastic_spring_substep = switch_flag_begins_with_1(get("QUELLARION_PLASTIC_SPRING_SUBSTEP"));
    const SwitchValue dt_max = get("QLR_STATIC_DT_MAX");
    s.static_dt_max_set = switch_flag_set(dt_max);
    s.static_dt_max = switch_positive_number(dt_max, 0.0);
    s.dt_cap_full_increments = switch_flag_set(get("QLR_DTCAP_FULL_INC"));
    return s;
}


// ---- model/: spring continuation ------------------------------------------
// The default unless the leading number of the value is accepted; an accepted
// value may still be clamped by `adjust`.
template <typename Accept, typename Adjust>
double spring_tuned_real(const SwitchValue& v, double fallback, Accept accept, Adjust adjust) {
    const auto x = switch_real_prefix(v);
    return x && accept(*x) ? adjust(*x) : fallback;
}

template <typename Accept, typename Adjust>
int spring_tuned_whole(const SwitchValue& v, int fallback, Accept accept, Adjust adjust) {
    const auto x = switch_whole_prefix(v);
    return x && accept(*x) ? static_cast<int>(adjust(*x)) : fallback;
}

// The arc-length step and weight are the increment control's too: their
// values come from its record, read once.
SpringContinuationSwitches read_spring_continuation_switches(const SwitchLookup& get,
                                                             const IncrementSwitches& increments) {
    SpringContinuationSwitches s;
    const auto on = [&get](const char* name) { return switch_flag_begins_with_1(get(name)); };
    // A flag below a closed gate is not even looked up.
    const auto below = [&on](bool gate, const char* name) { return gate && on(name); };
    const auto identity = [](auto x) { return x; };

    s.table_extrap = on("QUELLARION_CS01456_HW_SPRING_PAIR") || on("QUELLARION_SPRINGA_TABLE_EXTRAP");
    const bool m = s.table_extrap;
    s.cap_tangent = below(m, "QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG");
    s.table_event = below(m, "QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT");
    s.arclength = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH");
    s.force_homotopy = below(m, "QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY");
    s.cap_predictor = below(m, "QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR");
    s.arclength_newton = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON");
    s.arclength_augmented = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG");
    s.riks_branch = below(m, "QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH");
    s.hw_continuation = below(m, "QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION");
    s.riks_hw = below(m, "QUELLARION_SPRINGA_EXTRAP_RIKS_HW") || (s.riks_branch && s.hw_continuation);
    s.plastic_iv_cont = below(m, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT");
    s.joint_aug_riks = below(m, "QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS");
    s.plastic_path_global = below(m, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL");
    s.plastic_work_arc = below(m, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC");
    s.riks_plastic_state = below(m, "QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE");
    s.aug_plastic_work_arc = below(m, "QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC");
    s.path_gamma = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA");

    const bool p = s.path_gamma;
    s.path_gamma_alg_tangent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ALG_TANGENT");
    s.path_arc_3d = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D");
    s.path_gamma_mat_tangent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MAT_TANGENT");
    s.path_gamma_cps4_tangent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CPS4_TANGENT");
    s.path_gamma_riks_cont = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RIKS_CONT");
    s.path_gamma_bifur_branch = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH");
    s.path_gamma_cap_history = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_HISTORY");
    s.path_gamma_mid_basin_branch = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_BRANCH");
    s.path_gamma_rm_consistent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RM_CONSISTENT");
    s.path_gamma_indep_cont = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_INDEP_CONT");
    s.path_gamma_mid_basin_seed = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_SEED");
    s.path_gamma_load_homotopy = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LOAD_HOMOTOPY");
    s.path_gamma_wall_retry = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY");
    s.path_gamma_staged_homotopy = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY");
    s.path_gamma_wall_substep = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_SUBSTEP");
    s.path_gamma_lam_fixed_wall = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LAM_FIXED_WALL");
    s.path_gamma_cap_transition = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION");
    s.path_gamma_wall_micro = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO");
    s.path_gamma_stage_then_lam = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM");
    s.path_gamma_wall_gamma_indep = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_GAMMA_INDEP");
    s.path_gamma_wall_cap_scan = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_CAP_SCAN");
    s.path_gamma_wall_u_predict = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_U_PREDICT");
    s.path_gamma_post_unfreeze_gamma_sync =
        below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_POST_UNFREEZE_GAMMA_SYNC");
    s.path_gamma_arc_high_gamma = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ARC_HIGH_GAMMA");
    s.path_gamma_high_gamma_lam_micro = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO");

    s.path_gamma_high_gamma_lam_burst =
        below(s.path_gamma_high_gamma_lam_micro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST");
    s.path_gamma_wall_eps_gamma =
        below(s.path_gamma_high_gamma_lam_micro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA");
    s.path_gamma_wall_edge_micro =
        below(s.path_gamma_wall_eps_gamma, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EDGE_MICRO");
    s.path_gamma_wall_burst_branch_align =
        below(s.path_gamma_wall_eps_gamma, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN");
    s.path_gamma_wall_burst_outside =
        below(s.path_gamma_wall_burst_branch_align, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE");
    s.path_gamma_wall_burst_basin_score =
        below(s.path_gamma_wall_burst_outside, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BASIN_SCORE");
    s.path_gamma_wall_burst_balance_substep =
        below(s.path_gamma_wall_burst_outside, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP");
    s.path_gamma_wall_burst_same_lam_decouple = below(
        s.path_gamma_wall_burst_balance_substep, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_SAME_LAM_DECOUPLE");
    s.path_gamma_wall_burst_carry_balance =
        below(s.path_gamma_wall_burst_outside, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE");
    s.path_gamma_wall_burst_carry_high_equil = below(
        s.path_gamma_wall_burst_carry_balance, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL");
    s.path_gamma_wall_burst_carry_preok_skip_micro =
        below(s.path_gamma_wall_burst_carry_high_equil,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO");
    s.path_gamma_wall_burst_carry_lam_target_closure =
        below(s.path_gamma_wall_burst_carry_preok_skip_micro,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE");
    s.path_gamma_wall_burst_carry_eps_handoff =
        below(s.path_gamma_wall_burst_carry_lam_target_closure,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF");
    s.path_gamma_wall_burst_carry_eps_handoff_graduate =
        below(s.path_gamma_wall_burst_carry_eps_handoff,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE");

    const auto real = [&get, &identity](const char* name, double fallback, auto accept) {
        return spring_tuned_real(get(name), fallback, accept, identity);
    };
    const auto whole = [&get, &identity](const char* name, int fallback, auto accept) {
        return spring_tuned_whole(get(name), fallback, accept, identity);
    };
    s.arclength_eta_subdivisions = spring_tuned_whole(
        get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB"), 8, [](auto x) { return x > 0; },
        [](auto x) { return x > 64 ? 64 : x; });
    s.arclength_weight = increments.extrap_arclength_weight;
    s.arclength_ds = increments.extrap_arclength_ds;
    s.path_gamma_weight = real("QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", 2.0, [](auto x) { return x > 0; });
    s.path_arc_u_weight = real("QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", 1.0, [](auto x) { return x > 0; });
    s.riks_u_pred_max = real("QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", 0.02, [](auto x) { return x > 0; });
    s.stage_unfreeze =
        real("QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", 0.92, [](auto x) { return x > 0.05 && x <= 1; });
    s.gamma_unfreeze =
        real("QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", 0.38, [](auto x) { return x > 0.01 && x <= 1; });
    s.arc_high_gamma =
        real("QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", 0.18, [](auto x) { return x > 0.01 && x < 0.95; });
    s.arc_high_ds_scale =
        real("QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", 0.22, [](auto x) { return x > 0.02 && x <= 1; });
    s.high_gamma_micro =
        real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", 0.4, [](auto x) { return x > 0.05 && x < 0.95; });
    s.high_gamma_lam_step =
        real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", 2.5e-5, [](auto x) { return x > 1e-8 && x < 0.01; });
    s.high_gamma_lam_step_stage1 = real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", 8e-4,
                                        [](auto x) { return x > 1e-7 && x < 0.05; });
    s.high_gamma_lam_burst_frac = spring_tuned_real(
        get("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC"), 1.0, [](auto x) { return x > 0.02; },
        [](auto x) { return x > 1 ? 1 : x; });
    s.high_gamma_lam_merge_max =
        real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", 48, [](auto x) { return x >= 4 && x <= 256; });
    const auto lam_window = [](auto x) { return x > 0.01 && x < 0.99; };
    s.wall_eps_gamma_target =
        real("QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", 0.406, [](auto x) { return x > 0.05 && x < 0.95; });
    s.wall_eps_lam_lo = real("QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", 0.23022, lam_window);
    s.wall_eps_lam_hi = real("QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", 0.23042, lam_window);
    s.wall_burst_carry_high_lam_lo =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", 0.2307, lam_window);
    s.wall_burst_carry_lam_hi = real("QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", 0.23125, lam_window);
    s.wall_burst_eps_handoff_lam_hi =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", 0.235, lam_window);
    s.wall_burst_eps_handoff_graduate_lam_hi =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", 0.236, lam_window);
    s.wall_burst_eps_handoff_graduate_lam_step =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", 1.5e-5,
             [](auto x) { return x > 1e-7 && x < 0.01; });
    s.wall_burst_eps_handoff_graduate_beta_floor =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", 0.12,
             [](auto x) { return x > 0 && x < 1; });
    s.wall_burst_eps_handoff_lam_step = real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", 2e-5,
                                             [](auto x) { return x > 1e-7 && x < 0.01; });
    s.wall_burst_eps_handoff_subdivisions = whole("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", 12,
                                                  [](auto x) { return x >= 2 && x <= 64; });
    s.wall_burst_lam_restore_tol = real("QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", 3e-5,
                                        [](auto x) { return x > 1e-8 && x < 0.01; });
    s.wall_burst_balance_subdivisions =
        whole("QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", 12, [](auto x) { return x >= 2 && x <= 64; });
    s.wall_edge_rf_factor =
        real("QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", 0.35, [](auto x) { return x > 0.05 && x <= 1; });
    s.wall_edge_micro_iterations =
        whole("QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", 64, [](auto x) { return x >= 20 && x <= 200; });
    s.wall_edge_scan_iterations =
        whole("QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", 28, [](auto x) { return x >= 8 && x <= 80; });
    s.wall_micro_dg =
        real("QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", 0.012, [](auto x) { return x > 1e-6 && x <= 0.2; });
    s.wall_micro_stage =
        real("QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", 0.014, [](auto x) { return x > 1e-6 && x <= 0.2; });
    s.handoff_equil_rf_rel =
        real("QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", 0.008, [](auto x) { return x > 1e-6 && x < 0.2; });

    s.name_element_in_kernel_errors = on("QUELLARION_NLGEOM_J_DIAG") || on("QUELLARION_CS01456_DIAG_J");
    s.newton_configuration_backtrack = on("QUELLARION_NLGEOM_NEWTON_J_BACKTRACK");
    return s;
}
}  // namespace

DeveloperSwitches read_developer_switches(const SwitchLookup& lookup) {
    DeveloperSwitches d;
    // Every lookup passes here, so what was set is recorded once, by name.
    const SwitchLookup get = [&lookup, &d](const char* name) {
        SwitchValue v = lookup(name);
        if (v) d.set[name] = *v;
        return v;
    };
    d.model = read_model_switches(get);
    d.materials = read_material_switches(get);
    d.elements = read_element_switches(get);
    d.structural = read_structural_switches(get);
    d.assembly = read_assembly_switches(get);
    d.multigrid = read_multigrid_switches(get);
    d.increments = read_increment_switches(get);
    d.springs = read_spring_continuation_switches(get, d.increments);
    return d;
}

DeveloperSwitches read_process_developer_switches() {
    return read_developer_switches(process_environment_lookup());
}

std::vector<std::string> developer_switch_log_lines(const DeveloperSwitches& switches) {
    std::vector<std::string> lines;
    if (switches.set.empty()) return lines;
    lines.push_back("developer_switches set=" + std::to_string(switches.set.size()));
    for (const auto& [name, value] : switches.set) lines.push_back("  " + name + "=" + value);
    return lines;
}

KernelContext kernel_context_of(const DeveloperSwitches& switches) {
    KernelContext ctx;
    ctx.model = &switches.model;
    ctx.materials = &switches.materials;
    ctx.elements = &switches.elements;
    ctx.structural = &switches.structural;
    ctx.assembly = &switches.assembly;
    ctx.springs = &switches.springs;
    return ctx;
}

}  // namespace quellarion
