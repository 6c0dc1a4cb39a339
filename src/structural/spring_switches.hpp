#pragma once
// Developer switches and tuning values of the spring-softening continuation,
// and three switches of the nonlinear static solution. Everything is off, or at
// its default, unless its environment variable says otherwise. A switch is on
// when its variable begins with "1"; a gated switch asks its gate first and reads
// its own variable only once the gate is on. Each value is read once and kept
// for the rest of the process.

namespace quellarion {

// Master switch of the spring table extrapolation.
bool springa_table_extrap_enabled();
// Each needs the master switch.
bool springa_extrap_cap_tangent_dig_enabled();
bool springa_extrap_table_event_enabled();
bool springa_extrap_arclength_dig_enabled();
bool springa_extrap_force_homotopy_enabled();
bool springa_extrap_cap_predictor_dig_enabled();
bool springa_extrap_arclength_newton_dig_enabled();
bool springa_extrap_arclength_augmented_dig_enabled();
bool springa_extrap_riks_branch_dig_enabled();
bool springa_extrap_hw_continuation_dig_enabled();
bool springa_extrap_riks_hw_dig_enabled();
bool springa_extrap_plastic_iv_cont_dig_enabled();
bool springa_extrap_joint_aug_riks_dig_enabled();
bool springa_extrap_plastic_path_global_dig_enabled();
bool springa_extrap_plastic_work_arc_dig_enabled();
bool springa_extrap_riks_plastic_state_dig_enabled();
bool springa_extrap_aug_plastic_work_arc_dig_enabled();
bool springa_extrap_arclength_path_gamma_dig_enabled();
// Each needs the path switch springa_extrap_arclength_path_gamma_dig_enabled.
bool springa_extrap_path_gamma_alg_tangent_dig_enabled();
bool springa_extrap_path_arc_3d_dig_enabled();
bool springa_extrap_path_gamma_mat_tangent_dig_enabled();
bool springa_extrap_path_gamma_cps4_tangent_dig_enabled();
bool springa_extrap_path_gamma_riks_cont_dig_enabled();
bool springa_extrap_path_gamma_bifur_branch_dig_enabled();
bool springa_extrap_path_gamma_cap_history_dig_enabled();
bool springa_extrap_path_gamma_mid_basin_branch_dig_enabled();
bool springa_extrap_path_gamma_rm_consistent_dig_enabled();
bool springa_extrap_path_gamma_indep_cont_dig_enabled();
bool springa_extrap_path_gamma_mid_basin_seed_dig_enabled();
bool springa_extrap_path_gamma_load_homotopy_dig_enabled();
bool springa_extrap_path_gamma_wall_retry_dig_enabled();
bool springa_extrap_path_gamma_staged_homotopy_dig_enabled();
bool springa_extrap_path_gamma_wall_substep_dig_enabled();
bool springa_extrap_path_gamma_lam_fixed_wall_dig_enabled();
bool springa_extrap_path_gamma_cap_transition_dig_enabled();
bool springa_extrap_path_gamma_wall_micro_dig_enabled();
bool springa_extrap_path_gamma_stage_then_lam_dig_enabled();
bool springa_extrap_path_gamma_wall_gamma_indep_dig_enabled();
bool springa_extrap_path_gamma_wall_cap_scan_dig_enabled();
bool springa_extrap_path_gamma_wall_u_predict_dig_enabled();
bool springa_extrap_path_gamma_post_unfreeze_gamma_sync_dig_enabled();
bool springa_extrap_path_gamma_arc_high_gamma_dig_enabled();
bool springa_extrap_path_gamma_high_gamma_lam_micro_dig_enabled();
// The wall chain: each needs the switch above it.
bool springa_extrap_path_gamma_high_gamma_lam_burst_dig_enabled();
bool springa_extrap_path_gamma_wall_eps_gamma_dig_enabled();
bool springa_extrap_path_gamma_wall_edge_micro_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_branch_align_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_outside_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_basin_score_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_balance_substep_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_same_lam_decouple_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_carry_balance_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_carry_high_equil_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_carry_preok_skip_micro_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_carry_lam_target_closure_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_carry_eps_handoff_dig_enabled();
bool springa_extrap_path_gamma_wall_burst_carry_eps_handoff_graduate_dig_enabled();
// Tuning values; the default unless the text parses into the accepted range.
int springa_extrap_arclength_eta_subdivisions();
double springa_extrap_arclength_weight();
double springa_extrap_arclength_ds_step();
double springa_extrap_path_gamma_arclength_weight();
double springa_extrap_path_arc_u_weight();
double path_gamma_bifur_u_pred_max();
double spring_path_gamma_stage_unfreeze_threshold();
double spring_path_gamma_gamma_unfreeze_threshold();
double spring_path_gamma_arc_high_gamma_threshold();
double spring_path_gamma_arc_high_ds_scale();
double spring_path_gamma_high_gamma_micro_threshold();
double spring_path_gamma_high_gamma_lam_advance_step();
double spring_path_gamma_high_gamma_lam_advance_step_stage1();
double spring_path_gamma_high_gamma_lam_burst_frac();
double spring_path_gamma_high_gamma_lam_merge_max();
double spring_path_gamma_wall_eps_gamma_target();
double spring_path_gamma_wall_eps_lam_lo();
double spring_path_gamma_wall_eps_lam_hi();
double spring_path_gamma_wall_burst_carry_high_lam_lo();
double spring_path_gamma_wall_burst_carry_lam_hi();
double spring_path_gamma_wall_burst_eps_handoff_lam_hi();
double spring_path_gamma_wall_burst_eps_handoff_graduate_lam_hi();
double spring_path_gamma_wall_burst_eps_handoff_graduate_lam_step();
double spring_path_gamma_wall_burst_eps_handoff_graduate_beta_floor();
double spring_path_gamma_wall_burst_eps_handoff_lam_step();
int spring_path_gamma_wall_burst_eps_handoff_subdivisions();
double spring_path_gamma_wall_burst_lam_restore_tol();
int spring_path_gamma_wall_burst_balance_subdivisions();
double spring_path_gamma_wall_edge_micro_rf_factor();
int spring_path_gamma_wall_edge_micro_max_iter();
int spring_path_gamma_wall_edge_cap_scan_newton_iters();
double spring_path_gamma_wall_micro_dg_step();
double spring_path_gamma_wall_micro_stage_step();
double spring_path_gamma_handoff_equil_rf_rel();
// Ungated switches of the nonlinear static solution. The element-error switch
// reads its second variable again on every call while the first is not on.
bool nlgeom_j_diag_enabled();
bool cs01456_diag_j_dig_enabled();
bool nlgeom_newton_j_backtrack_enabled();

}  // namespace quellarion
