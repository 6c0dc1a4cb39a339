#pragma once
// The developer switches and tuning values of the spring-softening
// continuation, and two switches of the nonlinear static solution. The run
// reads them once at its start (driver/developer_switches) and hands them to
// the kernels in KernelContext::springs and to its own loops; a default record
// is "no switch set".
//
// One sub-record per strategy of the continuation, so that each strategy's
// functions receive only their own: the spring table facts the kernels share,
// the eta substeps, the augmented arc length, the joint spring-plastic
// predictor and the path parameter. A value two strategies use is read once
// and copied into both.
//
// A flag is on when its variable begins with "1". A flag below a gate is only
// looked up once its gate is on, and is off while the gate is closed. A tuning
// value is the leading number of its variable when that lies in the accepted
// range (some are then clamped), else the default.

namespace quellarion {

// The tabled axial springs past their table's end; read by the spring and
// finite-strain kernels and by the increment control.
struct SpringTableSwitches {
    // QUELLARION_CS01456_HW_SPRING_PAIR or else QUELLARION_SPRINGA_TABLE_EXTRAP:
    // tabled axial springs follow their last segment past the table's end. The
    // gate of every flag of this record and of the eta, augmented, joint and
    // path records.
    bool extrapolate = false;
    // QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG: no tangent on the extrapolated line.
    bool cap_tangent = false;
    // QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT: cut back where a spring reaches or
    // crosses its table's end.
    bool end_event = false;
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH: cut the increment back on the spring
    // arc length while the eta substeps are off.
    bool arclength_cutback = false;
    // QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY: blend from the capped force to
    // the extrapolated one with the model's blend factor.
    bool force_homotopy = false;
    // QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR: the spring cap predictor at the
    // start of the Newton loop (read, no reader yet).
    bool cap_predictor = false;
};

// The eta substeps: the arc-length Newton sub-solve of the spring extrapolation.
struct EtaSubstepSwitches {
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON: equal load-fraction substeps.
    bool on = false;
    // QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB, > 0, at most 64: the substeps
    // of one increment.
    int subdivisions = 8;
};

// The augmented arc-length controller of the spring extrapolation.
struct AugmentedArcLengthSwitches {
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG: the controller; with the joint
    // record's aug_riks it arms the joint predictor instead.
    bool on = false;
    // QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC: the controller's arc
    // measures the plastic work too.
    bool plastic_work_arc = false;
    // QUELLARION_SPRING_EXTRAP_ARCLENGTH_W, > 0: the weight of the spring
    // strain in the arc-length constraint (the increment control's value).
    double weight = 2.0;
    // QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS, > 0: the arc-length increment
    // (the increment control's value).
    double ds = 0.04;
    // A copy of the table record's force_homotopy: the controller blends the
    // spring force as the kernels do.
    bool force_homotopy = false;
};

// The joint spring-plastic predictor (the Riks branch with the HW
// continuation of the plastic state).
struct JointSpringPlasticSwitches {
    // QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH: half of riks_hw.
    bool riks_branch = false;
    // QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION: the plastic state keeps its
    // HW continuation reference; the other half of riks_hw.
    bool hw_continuation = false;
    // QUELLARION_SPRINGA_EXTRAP_RIKS_HW, or riks_branch and hw_continuation
    // both: arms the branch predictor while the path parameter is off.
    bool riks_hw = false;
    // QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS: with the augmented controller
    // on, arms the branch predictor at the start of each increment.
    bool aug_riks = false;
    // QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT: the plastic internal variables
    // are blended between the reference and the trial state.
    bool plastic_iv_cont = false;
    // QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL: one global blend of the
    // plastic path for every element.
    bool plastic_path_global = false;
    // QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC: the blend follows the
    // plastic work arc.
    bool plastic_work_arc = false;
    // QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE: the predictor carries the
    // plastic state along the branch.
    bool riks_plastic_state = false;
    // QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX, > 0: the largest norm of a
    // displacement-predictor move (the path record has a copy).
    double u_pred_max = 0.02;
    // QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON, (0, 1): the load fraction at which
    // the branch predictor and the path-parameter continuation start (no gate;
    // the path record has a copy).
    double lam_on = 0.23;
};

// The path-parameter (gamma) continuation. Its gate is on; every flag after
// it is under it, the wall chain under high_gamma_lam_micro.
struct PathGammaSwitches {
    // QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA: the path-parameter
    // continuation; the gate of this record.
    bool on = false;

    // ---- under on: QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_<NAME> -------------
    // ALG_TANGENT: the gamma column of the arc tangent from the algorithm.
    bool alg_tangent = false;
    // QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D: the arc constraint in (u, lambda,
    // gamma), weighted by arc_u_weight.
    bool arc_3d = false;
    // MAT_TANGENT: d f_int / d gamma by differences of the material.
    bool mat_tangent = false;
    // CPS4_TANGENT: the plane elements give their own path vectors.
    bool cps4_tangent = false;
    // RIKS_CONT: a Riks row for the path arc step.
    bool riks_cont = false;
    // BIFUR_BRANCH: score the branches at a bifurcation and predict along the best.
    bool bifur_branch = false;
    // CAP_HISTORY: commit the capped plastic history at the end of a step.
    bool cap_history = false;
    // MID_BASIN_BRANCH: the coupled equilibrium seeks the middle basin.
    bool mid_basin_branch = false;
    // RM_CONSISTENT: the consistent return mapping of the blended plastic state.
    bool rm_consistent = false;
    // INDEP_CONT: gamma advances independently of lambda.
    bool indep_cont = false;
    // MID_BASIN_SEED: seed the state from the middle basin.
    bool mid_basin_seed = false;
    // LOAD_HOMOTOPY: the load follows a homotopy in gamma.
    bool load_homotopy = false;
    // WALL_RETRY: a step that hits the wall is retried.
    bool wall_retry = false;
    // STAGED_HOMOTOPY: the homotopy goes in stages, lambda frozen until
    // stage_unfreeze.
    bool staged_homotopy = false;
    // WALL_SUBSTEP: substeps at the wall.
    bool wall_substep = false;
    // LAM_FIXED_WALL: lambda held at the wall.
    bool lam_fixed_wall = false;
    // CAP_TRANSITION: the capped transition at the step's end.
    bool cap_transition = false;
    // WALL_MICRO: micro steps at the wall (wall_micro_dg, wall_micro_stage).
    bool wall_micro = false;
    // STAGE_THEN_LAM: the stages first, then lambda.
    bool stage_then_lam = false;
    // WALL_GAMMA_INDEP: gamma independent of lambda at the wall.
    bool wall_gamma_indep = false;
    // WALL_CAP_SCAN: scan the cap at the wall edge (wall_edge_scan_iterations).
    bool wall_cap_scan = false;
    // WALL_U_PREDICT: a displacement predictor at the wall.
    bool wall_u_predict = false;
    // POST_UNFREEZE_GAMMA_SYNC: gamma follows lambda once lambda is unfrozen.
    bool post_unfreeze_gamma_sync = false;
    // ARC_HIGH_GAMMA: the arc step shrinks (arc_high_ds_scale) above
    // arc_high_gamma_at.
    bool arc_high_gamma = false;
    // HIGH_GAMMA_LAM_MICRO: lambda-fixed micro steps above high_gamma_micro;
    // the gate of the wall chain.
    bool high_gamma_lam_micro = false;

    // ---- the wall chain, QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_<NAME>; each
    // under the flag named after it ------------------------------------------
    // HIGH_GAMMA_LAM_BURST (high_gamma_lam_micro): merge the lambda micro
    // steps into bursts.
    bool high_gamma_lam_burst = false;
    // WALL_EPS_GAMMA (high_gamma_lam_micro): aim gamma at wall_eps_gamma_target
    // inside the wall-eps lambda window.
    bool wall_eps_gamma = false;
    // WALL_EDGE_MICRO (wall_eps_gamma): micro iterations at the wall edge.
    bool wall_edge_micro = false;
    // WALL_BURST_BRANCH_ALIGN (wall_eps_gamma): align a burst with the branch.
    bool wall_burst_branch_align = false;
    // WALL_BURST_OUTSIDE (wall_burst_branch_align): bursts outside the eps window.
    bool wall_burst_outside = false;
    // WALL_BURST_BASIN_SCORE (wall_burst_outside): score a burst by its basin.
    bool wall_burst_basin_score = false;
    // WALL_BURST_BALANCE_SUBSTEP (wall_burst_outside): lambda-balance substeps
    // of a burst (wall_burst_balance_subdivisions).
    bool wall_burst_balance_substep = false;
    // WALL_BURST_SAME_LAM_DECOUPLE (wall_burst_balance_substep): decouple a
    // substep that stays at the same lambda.
    bool wall_burst_same_lam_decouple = false;
    // WALL_BURST_CARRY_BALANCE (wall_burst_outside): carry the balance across
    // the burst window.
    bool wall_burst_carry_balance = false;
    // WALL_BURST_CARRY_HIGH_EQUIL (wall_burst_carry_balance): a high-gamma
    // equilibrium in the carry window.
    bool wall_burst_carry_high_equil = false;
    // WALL_BURST_CARRY_PREOK_SKIP_MICRO (wall_burst_carry_high_equil): a
    // pre-converged carry skips the micro steps.
    bool wall_burst_carry_preok_skip_micro = false;
    // WALL_BURST_CARRY_LAM_TARGET_CLOSURE (wall_burst_carry_preok_skip_micro):
    // the closure window may extend the attempt's lambda target.
    bool wall_burst_carry_lam_target_closure = false;
    // WALL_BURST_CARRY_EPS_HANDOFF (wall_burst_carry_lam_target_closure): the
    // eps hand-off window.
    bool wall_burst_carry_eps_handoff = false;
    // WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE (wall_burst_carry_eps_handoff): the
    // graduated hand-off window.
    bool wall_burst_carry_eps_handoff_graduate = false;

    // ---- tuning values: QUELLARION_SPRING_EXTRAP_<NAME>, accepted range ----
    double weight = 2.0;              // PATH_GAMMA_W, > 0: weight of gamma in the arc constraint
    double arc_u_weight = 1.0;        // PATH_ARC_U_W, > 0: weight of u in the 3-D arc constraint
    double staged_u_step_max = 0.012;  // STAGED_U_STEP_MAX, > 0: largest u move of a staged step
    double stage_unfreeze = 0.92;     // STAGE_UNFREEZE, (0.05, 1]: stage that unfreezes lambda
    double gamma_unfreeze = 0.38;     // GAMMA_UNFREEZE, (0.01, 1]: gamma that releases a frozen gamma
    double arc_high_gamma_at = 0.18;  // ARC_HIGH_GAMMA, (0.01, 0.95): gamma of the high-gamma arc scale
    double arc_high_ds_scale = 0.22;  // ARC_HIGH_DS_SCALE, (0.02, 1]: arc step factor at high gamma
    double high_gamma_micro = 0.4;    // HIGH_GAMMA_MICRO, (0.05, 0.95): gamma of the lambda micro steps
    double high_gamma_lam_step = 2.5e-5;  // HIGH_GAMMA_LAM_STEP, (1e-8, 0.01): lambda per micro step
    // HIGH_GAMMA_LAM_STEP_STAGE1, (1e-7, 0.05): lambda per micro step in stage 1
    double high_gamma_lam_step_stage1 = 8e-4;
    // HIGH_GAMMA_LAM_BURST_FRAC, > 0.02, at most 1: share of a lambda burst taken
    double high_gamma_lam_burst_frac = 1.0;
    // HIGH_GAMMA_LAM_MERGE_MAX, [4, 256]: most lambda micro steps merged into one
    double high_gamma_lam_merge_max = 48;
    // The wall targets and the lambda windows near 0.23 were tuned on one
    // model; they act only once the wall chain is on.
    double wall_eps_gamma_target = 0.406;  // WALL_EPS_GAMMA, (0.05, 0.95): gamma of the wall-eps phase
    double wall_eps_lam_lo = 0.23022;      // WALL_EPS_LAM_LO, (0.01, 0.99): the wall-eps window's low end
    double wall_eps_lam_hi = 0.23042;      // WALL_EPS_LAM_HI, (0.01, 0.99): its high end
    // WALL_BURST_CARRY_HIGH_LAM_LO, (0.01, 0.99): low end of the high carry and hand-off windows
    double wall_burst_carry_high_lam_lo = 0.2307;
    // WALL_BURST_CARRY_LAM_HI, (0.01, 0.99): high end of the carry window
    double wall_burst_carry_lam_hi = 0.23125;
    // WALL_BURST_EPS_HANDOFF_LAM_HI, (0.01, 0.99): high end of the eps hand-off window
    double wall_burst_eps_handoff_lam_hi = 0.235;
    // WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI, (0.01, 0.99): high end of the graduated hand-off
    double wall_burst_eps_handoff_graduate_lam_hi = 0.236;
    // WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP, (1e-7, 0.01): lambda step of the graduated hand-off
    double wall_burst_eps_handoff_graduate_lam_step = 1.5e-5;
    // WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR, (0, 1): lowest coupling beta in the hand-off windows
    double wall_burst_eps_handoff_graduate_beta_floor = 0.12;
    // WALL_BURST_EPS_HANDOFF_LAM_STEP, (1e-7, 0.01): lambda step of the eps hand-off
    double wall_burst_eps_handoff_lam_step = 2e-5;
    // WALL_BURST_EPS_HANDOFF_SUBDIV, [2, 64]: substeps of the eps hand-off
    int wall_burst_eps_handoff_subdivisions = 12;
    // WALL_BURST_LAM_RESTORE_TOL, (1e-8, 0.01): tolerance on lambda restored after a burst
    double wall_burst_lam_restore_tol = 3e-5;
    // WALL_BURST_BAL_SUBDIV, [2, 64]: lambda-balance substeps of a burst
    int wall_burst_balance_subdivisions = 12;
    // WALL_EDGE_RF_FACTOR, (0.05, 1]: residual factor of the wall-edge micro iteration
    double wall_edge_rf_factor = 0.35;
    int wall_edge_micro_iterations = 64;  // WALL_EDGE_MICRO_IT, [20, 200]: its iteration limit
    // WALL_EDGE_SCAN_IT, [8, 80]: Newton iterations per point of the wall-edge cap scan
    int wall_edge_scan_iterations = 28;
    double wall_micro_dg = 0.012;      // WALL_MICRO_DG, (1e-6, 0.2]: gamma step of a wall micro step
    double wall_micro_stage = 0.014;   // WALL_MICRO_STAGE, (1e-6, 0.2]: stage step of a wall micro step
    // HANDOFF_EQUIL_RF_REL, (1e-6, 0.2): relative residual of the hand-off equilibrium (no reader)
    double handoff_equil_rf_rel = 0.008;

    // ---- copies of values the other records own, read once ----------------
    double u_pred_max = 0.02;  // the joint record's u_pred_max: the largest predictor move
    double lam_on = 0.23;      // the joint record's lam_on: where the continuation starts
    double ds_max = 0.04;      // the augmented record's ds: the largest arc step
};

// The staged homotopy counts as complete from this stage on.
inline constexpr double kPathStageComplete = 0.998;
// The wall-burst carry window reaches this far past wall_burst_carry_lam_hi.
inline constexpr double kWallBurstCarryLamExtension = 0.0015;

// The nonlinear static solution (no gate).
struct NonlinearSolutionSwitches {
    // QUELLARION_NLGEOM_J_DIAG or else QUELLARION_CS01456_DIAG_J: a kernel's
    // invalid-configuration error names the element and its type.
    bool name_element_in_kernel_errors = false;
    // QUELLARION_NLGEOM_NEWTON_J_BACKTRACK: under NLGEOM an invalid
    // configuration halves the attempt's increment once before it gives up.
    bool configuration_backtrack = false;
};

struct SpringContinuationSwitches {
    SpringTableSwitches table;           // the kernels' spring facts, the increment control's cutbacks
    EtaSubstepSwitches eta;              // the eta substeps strategy
    AugmentedArcLengthSwitches augmented;  // the augmented arc-length strategy
    JointSpringPlasticSwitches joint;    // the joint spring-plastic strategy
    PathGammaSwitches path;              // the path-parameter strategy
    NonlinearSolutionSwitches nonlinear;  // the kernels' error text, the Newton backtrack
};

// The record of a context built without a run: no switch set.
inline const SpringContinuationSwitches kNoSpringContinuationSwitches{};

}  // namespace quellarion
