#pragma once
// The developer switches and tuning values of the spring-softening
// continuation, and three switches of the nonlinear static solution. The run
// reads them once at its start (driver/developer_switches) and hands them to
// the kernels in KernelContext::springs and to its own loops; a default record
// is "no switch set".
//
// A flag is on when its variable begins with "1". A flag below a gate is only
// looked up once its gate is on, and is off while the gate is closed. A tuning
// value is the leading number of its variable when that lies in the accepted
// range (some are then clamped), else the default.

namespace quellarion {

struct SpringContinuationSwitches {
    // ---- the table extrapolation and the switches under it ------------------
    // QUELLARION_CS01456_HW_SPRING_PAIR or else QUELLARION_SPRINGA_TABLE_EXTRAP:
    // tabled axial springs follow their last segment past the table's end. The
    // gate of every flag of this section.
    bool table_extrap = false;
    // QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG: no tangent on the extrapolated line.
    bool cap_tangent = false;
    // QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT: cut back where a spring reaches or
    // crosses its table's end.
    bool table_event = false;
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH: cut back on the spring arc length.
    bool arclength = false;
    // QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY: blend from the capped force to
    // the extrapolated one with the model's blend factor.
    bool force_homotopy = false;
    // QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR
    bool cap_predictor = false;
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON: equal load-fraction substeps.
    bool arclength_newton = false;
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG: the augmented arc-length controller.
    bool arclength_augmented = false;
    // QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH
    bool riks_branch = false;
    // QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION
    bool hw_continuation = false;
    // QUELLARION_SPRINGA_EXTRAP_RIKS_HW, or riks_branch and hw_continuation both.
    bool riks_hw = false;
    // QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT
    bool plastic_iv_cont = false;
    // QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS
    bool joint_aug_riks = false;
    // QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL
    bool plastic_path_global = false;
    // QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC
    bool plastic_work_arc = false;
    // QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE
    bool riks_plastic_state = false;
    // QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC
    bool aug_plastic_work_arc = false;
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA: the path-parameter
    // continuation; the gate of the next section.
    bool path_gamma = false;

    // ---- under path_gamma: QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_<NAME> -----
    // (path_arc_3d: QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D)
    bool path_gamma_alg_tangent = false;
    bool path_arc_3d = false;
    bool path_gamma_mat_tangent = false;   // d f_int / d gamma by differences
    bool path_gamma_cps4_tangent = false;  // the elements give their own path vectors
    bool path_gamma_riks_cont = false;
    bool path_gamma_bifur_branch = false;
    bool path_gamma_cap_history = false;
    bool path_gamma_mid_basin_branch = false;
    bool path_gamma_rm_consistent = false;
    bool path_gamma_indep_cont = false;
    bool path_gamma_mid_basin_seed = false;
    bool path_gamma_load_homotopy = false;
    bool path_gamma_wall_retry = false;
    bool path_gamma_staged_homotopy = false;
    bool path_gamma_wall_substep = false;
    bool path_gamma_lam_fixed_wall = false;
    bool path_gamma_cap_transition = false;
    bool path_gamma_wall_micro = false;
    bool path_gamma_stage_then_lam = false;
    bool path_gamma_wall_gamma_indep = false;
    bool path_gamma_wall_cap_scan = false;
    bool path_gamma_wall_u_predict = false;
    bool path_gamma_post_unfreeze_gamma_sync = false;
    bool path_gamma_arc_high_gamma = false;
    bool path_gamma_high_gamma_lam_micro = false;

    // ---- the wall chain, QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_<NAME>; each
    // under the flag named after it ------------------------------------------
    bool path_gamma_high_gamma_lam_burst = false;   // high_gamma_lam_micro
    bool path_gamma_wall_eps_gamma = false;         // high_gamma_lam_micro
    bool path_gamma_wall_edge_micro = false;        // wall_eps_gamma
    bool path_gamma_wall_burst_branch_align = false;  // wall_eps_gamma
    bool path_gamma_wall_burst_outside = false;     // wall_burst_branch_align
    bool path_gamma_wall_burst_basin_score = false;   // wall_burst_outside
    bool path_gamma_wall_burst_balance_substep = false;  // wall_burst_outside
    bool path_gamma_wall_burst_same_lam_decouple = false;  // wall_burst_balance_substep
    bool path_gamma_wall_burst_carry_balance = false;  // wall_burst_outside
    bool path_gamma_wall_burst_carry_high_equil = false;  // wall_burst_carry_balance
    bool path_gamma_wall_burst_carry_preok_skip_micro = false;  // wall_burst_carry_high_equil
    bool path_gamma_wall_burst_carry_lam_target_closure = false;  // ..._carry_preok_skip_micro
    bool path_gamma_wall_burst_carry_eps_handoff = false;  // ..._carry_lam_target_closure
    bool path_gamma_wall_burst_carry_eps_handoff_graduate = false;  // ..._carry_eps_handoff

    // ---- tuning values: QUELLARION_SPRING_EXTRAP_<NAME>, accepted range ----
    int arclength_eta_subdivisions = 8;          // ARCLENGTH_ETA_SUB, > 0, at most 64
    double arclength_weight = 2.0;               // ARCLENGTH_W, > 0 (also IncrementSwitches)
    double arclength_ds = 0.04;                  // ARCLENGTH_DS, > 0 (also IncrementSwitches)
    double path_gamma_weight = 2.0;              // PATH_GAMMA_W, > 0
    double path_arc_u_weight = 1.0;              // PATH_ARC_U_W, > 0
    double riks_u_pred_max = 0.02;               // RIKS_U_PRED_MAX, > 0
    double staged_u_step_max = 0.012;            // STAGED_U_STEP_MAX, > 0
    double stage_unfreeze = 0.92;                // STAGE_UNFREEZE, (0.05, 1]
    double gamma_unfreeze = 0.38;                // GAMMA_UNFREEZE, (0.01, 1]
    double arc_high_gamma = 0.18;                // ARC_HIGH_GAMMA, (0.01, 0.95)
    double arc_high_ds_scale = 0.22;             // ARC_HIGH_DS_SCALE, (0.02, 1]
    double high_gamma_micro = 0.4;               // HIGH_GAMMA_MICRO, (0.05, 0.95)
    double high_gamma_lam_step = 2.5e-5;         // HIGH_GAMMA_LAM_STEP, (1e-8, 0.01)
    double high_gamma_lam_step_stage1 = 8e-4;    // HIGH_GAMMA_LAM_STEP_STAGE1, (1e-7, 0.05)
    double high_gamma_lam_burst_frac = 1.0;      // HIGH_GAMMA_LAM_BURST_FRAC, > 0.02, at most 1
    double high_gamma_lam_merge_max = 48;        // HIGH_GAMMA_LAM_MERGE_MAX, [4, 256]
    // The wall targets and the lambda windows near 0.23 were tuned on one
    // model; they act only once the wall chain is on.
    double wall_eps_gamma_target = 0.406;        // WALL_EPS_GAMMA, (0.05, 0.95)
    double wall_eps_lam_lo = 0.23022;            // WALL_EPS_LAM_LO, (0.01, 0.99)
    double wall_eps_lam_hi = 0.23042;            // WALL_EPS_LAM_HI, (0.01, 0.99)
    double wall_burst_carry_high_lam_lo = 0.2307;  // WALL_BURST_CARRY_HIGH_LAM_LO, (0.01, 0.99)
    double wall_burst_carry_lam_hi = 0.23125;    // WALL_BURST_CARRY_LAM_HI, (0.01, 0.99)
    double wall_burst_eps_handoff_lam_hi = 0.235;  // WALL_BURST_EPS_HANDOFF_LAM_HI, (0.01, 0.99)
    // WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI, (0.01, 0.99)
    double wall_burst_eps_handoff_graduate_lam_hi = 0.236;
    // WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP, (1e-7, 0.01)
    double wall_burst_eps_handoff_graduate_lam_step = 1.5e-5;
    // WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR, (0, 1)
    double wall_burst_eps_handoff_graduate_beta_floor = 0.12;
    double wall_burst_eps_handoff_lam_step = 2e-5;  // WALL_BURST_EPS_HANDOFF_LAM_STEP, (1e-7, 0.01)
    int wall_burst_eps_handoff_subdivisions = 12;   // WALL_BURST_EPS_HANDOFF_SUBDIV, [2, 64]
    double wall_burst_lam_restore_tol = 3e-5;    // WALL_BURST_LAM_RESTORE_TOL, (1e-8, 0.01)
    int wall_burst_balance_subdivisions = 12;    // WALL_BURST_BAL_SUBDIV, [2, 64]
    double wall_edge_rf_factor = 0.35;           // WALL_EDGE_RF_FACTOR, (0.05, 1]
    int wall_edge_micro_iterations = 64;         // WALL_EDGE_MICRO_IT, [20, 200]
    int wall_edge_scan_iterations = 28;          // WALL_EDGE_SCAN_IT, [8, 80]
    double wall_micro_dg = 0.012;                // WALL_MICRO_DG, (1e-6, 0.2]
    double wall_micro_stage = 0.014;             // WALL_MICRO_STAGE, (1e-6, 0.2]
    double handoff_equil_rf_rel = 0.008;         // HANDOFF_EQUIL_RF_REL, (1e-6, 0.2)
    // RIKS_LAM_ON, (0, 1): the load fraction at which the branch predictor and
    // the path-parameter continuation start (no gate).
    double riks_lam_on = 0.23;

    // ---- the nonlinear static solution (no gate) ---------------------------
    // QUELLARION_NLGEOM_J_DIAG or else QUELLARION_CS01456_DIAG_J: a kernel's
    // invalid-configuration error names the element and its type.
    bool name_element_in_kernel_errors = false;
    // QUELLARION_NLGEOM_NEWTON_J_BACKTRACK: under NLGEOM an invalid
    // configuration halves the attempt's increment once before it gives up.
    bool newton_configuration_backtrack = false;
};

// The record of a context built without a run: no switch set.
inline const SpringContinuationSwitches kNoSpringContinuationSwitches{};

}  // namespace quellarion
