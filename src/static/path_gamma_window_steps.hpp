#pragma once
// What the path-parameter continuation does inside its narrow load windows
// near the wall: the gamma cap of a pass, the eps gamma, burst alignment,
// pre-converged paths, hand-off equilibrium and skip lines of a micro step,
// the load-target closure, and the load advance of the high-gamma phase with
// its balance substeps.
#include <vector>

#include "model/state_records.hpp"
#include "static/path_gamma_increment.hpp"

namespace quellarion {

// The values and flags of one micro step, as the micro step evaluates them at
// its start and the window steps read and change them.
struct PathMicroStep {
    double lam = 0.0;            // the held load level
    bool eps_lam = false;        // wall-eps window and stage complete
    bool burst_carry = false;    // burst-carry window (wall-burst-outside) outside the eps window
    bool closure = false;        // the closure window at lam
    bool burst = false;          // the burst window at lam
    bool window = false;         // the any-window predicate at lam
    bool graduate = false;       // the graduate zone at lam
    bool eps_zone = false;
    bool preok_carry = false;    // carry pre-converged skip applies
    bool edge = false;           // eps zone with the wall-edge micro switch
    bool carry_balance = false;  // burst-carry with the carry-balance switch
    double rf = 1.0;             // residual factor
    int m = 18;                  // pre-step iteration limit
    int main_limit = 45;         // main iteration limit
    double dgamma = 0.0;         // gamma step (x step_scale)
    double dstage = 0.0;         // stage step (x step_scale)
    double gamma_t = 0.0;        // the gamma the step targets
    double s_prev = 0.0;         // stage before the step
    bool preconverged = false;
};

// The gamma cap of a pass by the burst and carry windows (at inc.lam).
void path_gamma_pass_gamma_cap(PathGammaIncrement& inc);

// The eps gamma of a micro step: gamma_carry and the step's gamma_t from the
// synchronised cap, unless the graduate guard has passed.
void path_gamma_micro_eps_gamma(PathGammaIncrement& inc, PathMicroStep& m);

// The trial set to the burst snapshot blended toward the reference with weight
// w; the working state takes it too.
void path_gamma_burst_branch_align(PathGammaIncrement& inc, const PathMicroStep& m, double w);

// The carry cap equilibrium (pre-converged path 1): trial := working, the
// closure flag, gamma_t limited to the gamma scale.
void path_gamma_carry_cap_equilibrium(PathGammaIncrement& inc, PathMicroStep& m);

// The wall eps pre-converged path (2): m.preconverged when it converged.
void path_gamma_wall_eps_preok(PathGammaIncrement& inc, PathMicroStep& m);

// The hand-off equilibrium in place of the main micro iteration: true when
// the step is accepted, false when it is to be rolled back.
bool path_gamma_handoff_equilibrium(PathGammaIncrement& inc, PathMicroStep& m);

// The skip lines of an accepted micro step without its main iteration.
void path_gamma_skip_lines(PathGammaIncrement& inc, const PathMicroStep& m);

// The load-target closure after an accepted micro step: true when it moved the
// level and the pass ends there, false when it only cleared the closure flag.
bool path_gamma_lam_target_closure(PathGammaIncrement& inc, PathMicroStep& m);

// The load advance of the high-gamma phase after an accepted micro step
// (merged advances, burst and hand-off balances). The unfreeze check follows
// in the caller.
void path_gamma_lam_advance(PathGammaIncrement& inc, PathMicroStep& m);

}  // namespace quellarion
