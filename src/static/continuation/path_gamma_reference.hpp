#pragma once
// What the path-parameter continuation prepares before its first pass of an
// increment: the step's reference (cap) state and branch sign, the mid-basin
// start, and the cap-transition prelude at the increment's start level.
#include <vector>

#include "model/state_records.hpp"
#include "static/continuation/path_gamma_increment.hpp"

namespace quellarion {

// Once per step, at inc.lam_target from the increment's start copies (u0,
// ps0): reference_u, reference_ps, branch_sign (when 0), reference_ready and
// reference_armed.
void path_gamma_reference_state(PathGammaIncrement& inc, const std::vector<double>& u0, const PlasticState& ps0);

// The branch of two scores: +1 unless the minus branch scores higher.
int path_gamma_sign_by_scores(double s_plus, double s_minus);
// Whether the burst snapshot (score sb) is restored rather than the cap-only
// state (score sc): ties within 1e-12 keep the burst.
bool path_gamma_basin_picks_burst(double sb, double sc);

// +1 or -1 for the step from u0, with u_c the capped state and u_plus the
// target of the plus branch; logged.
int path_gamma_choose_branch_sign(PathGammaIncrement& inc, const std::vector<double>& u0,
                                  const std::vector<double>& u_c, const std::vector<double>& u_plus);

// With the mid-basin branch switch: the working state moved toward the
// reference state.
void path_gamma_mid_basin_start(PathGammaIncrement& inc);

// The working state at the increment's start level from the cap-only
// equilibrium there, the burst snapshot or the carried state, balanced at the
// wall eps gamma with the carry-balance switch.
void path_gamma_cap_transition_prelude(PathGammaIncrement& inc);

}  // namespace quellarion
