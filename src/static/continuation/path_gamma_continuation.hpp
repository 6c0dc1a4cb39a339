#pragma once
// The path-parameter continuation of the spring extrapolation over one
// increment attempt: the hand-off zone cap and the activation at the attempt's
// head, then passes of arc substeps and micro steps from the increment's start
// to its target. A reached target hands the state to the increment's Newton
// iteration; giving up cuts the attempt back. It never accepts an increment.
#include <string>

#include "model/spring_continuation_switches.hpp"
#include "static/continuation/path_gamma_increment.hpp"
#include "static/continuation/path_gamma_state.hpp"

namespace quellarion {

// The target of an attempt whose start lies in the hand-off zone near the
// wall: limited to one hand-off step (the graduate step between the carry
// bound and the graduate bound). Only with the carry eps hand-off switch.
struct PathHandoffCap {
    bool past_handoff = false;  // the start lies past the zone: nothing capped
    bool capped = false;        // lam_target was lowered
    double lam_target = 0.0;    // the attempt's target, capped or not
    double step = 0.0;          // the cap step of the zone
    std::string zone;           // " zone=graduate" or " zone=eps-handoff"
};
PathHandoffCap path_gamma_handoff_cap(const PathGammaSwitches& sw, double lam_start, double lam_target);
// The line of a capped attempt that asked for `requested`.
std::string path_gamma_handoff_cap_line(const PathHandoffCap& cap, double requested);

// The activation of the step's continuation: lam_on takes `level` (the
// switch-on fraction of the run) when the attempt from lam_start to
// lam_target reaches it and the step has none yet. True when the
// continuation runs in this attempt (lam_on lies below its target).
bool path_gamma_activate(PathGammaState& st, double level, double lam_start, double lam_target);

// Passes that may make no progress at one load level before the continuation
// gives up.
inline constexpr int kPathGammaSameLamPasses = 120;

enum class PathContinuationEnd {
    reached,  // inc.lam at inc.lam_target: the working state is the reached one, the path parameter off
    gave_up,  // the attempt is to be cut back (inc.iterations for its line)
};

// The continuation of an attempt in which it is active, from inc.lam_start
// to inc.lam_target (which a closure may extend) on the attempt's working
// state.
PathContinuationEnd run_path_gamma_continuation(PathGammaIncrement& inc);

}  // namespace quellarion
