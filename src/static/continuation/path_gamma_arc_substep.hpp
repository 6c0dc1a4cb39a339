#pragma once
// The arc substep of the path-parameter continuation: load level and path
// parameter move together by a predictor along an arc of limited length, then
// a Newton iteration on the system bordered by a load row and a path row (or
// the arc constraint) corrects them. A failed substep hops back at high gamma,
// retries at the wall, or gives up.
#include "static/continuation/path_gamma_increment.hpp"

namespace quellarion {

// What the predictor of one substep reads: the start point, the range left,
// the arc weights, the phase and stage of the step record and the switches
// that choose the mode.
struct PathArcPredictorInput {
    double lam0 = 0.0;
    double gamma0 = 0.0;
    double lam_target = 1.0;
    double gamma_scale = 1.0;
    double w = 2.0;        // gamma weight of the arc
    double ds_max = 0.04;  // largest arc length
    int fsm = 0;
    double stage = 0.0;
    bool past_on = false;
    double high_gamma = 0.18;     // threshold of the high-gamma arc
    double high_ds_scale = 0.22;  // arc length scale there

    bool wall_substep = false;
    bool arc_high_gamma = false;
    bool lam_fixed_wall = false;
    bool stage_then_lam = false;
    bool staged = false;
    bool riks = false;
    bool indep_gamma = false;
};

// The predicted substep.
struct PathArcPredictor {
    double ds = 0.0;
    double dlam = 0.0;
    double gamma_step = 0.0;
    double t_lam = 1.0;
    double t_gamma = 0.0;
    bool lam_fixed = false;
    bool high_gamma_arc = false;  // eligible for the displacement seed and the recover hop
    double stage_step = 0.0;      // of the staged homotopy predictor
    double lam_trial = 0.0;
    double gamma_trial = 0.0;
};

// Step length, mode, stage step and gamma increment of one substep.
PathArcPredictor path_gamma_arc_predict(const PathArcPredictorInput& in);

// The predictor's input as the increment stands: (inc.lam, inc.gamma) toward
// inc.lam_target.
PathArcPredictorInput path_gamma_arc_predictor_input(const PathGammaIncrement& inc);

// What follows a substep that did not converge.
enum class PathArcFailure { recover_hop, wall_retry, give_up };

// A high-gamma arc substep at or above the threshold hops back while fewer
// than 10 hops and retries were used (then gives up); any other retries at
// the wall with the retry switch on, fewer than 4 used and the pass started
// at or past the activation level.
PathArcFailure path_gamma_arc_failure_action(bool high_gamma_arc, double gamma0, double high_gamma, int retry_count,
                                             bool wall_retry, double lam_p, double lam_on);

// One substep from (inc.lam, inc.gamma) toward inc.lam_target. accepted: lam,
// gamma and the working state took the substep's; pass_ended: a recover hop or
// a wall retry set them; gave_up: no hop or retry was left. inc.iterations
// takes the substep's Newton count + 1 (50 at the limit).
PathStepResult path_gamma_arc_substep(PathGammaIncrement& inc);

}  // namespace quellarion
