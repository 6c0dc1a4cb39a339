#pragma once
// What the path-parameter continuation does inside its narrow load windows
// near the wall: the gamma cap of a pass, the eps gamma, burst alignment,
// pre-converged paths, hand-off equilibrium and skip lines of a micro step,
// the load-target closure, and the load advance of the high-gamma phase with
// its balance substeps.
#include <string>
#include <vector>

#include "model/state_records.hpp"
#include "static/continuation/path_gamma_increment.hpp"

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

// What sizes one load advance k of the high-gamma phase: the level, the
// gamma reached and the gamma the advance aims at, the stage, and the window
// tests at the level (made by the caller).
struct PathLamAdvanceInput {
    int k = 0;                   // 0 for the first advance after the micro step
    double lam = 0.0;
    double lam_target = 1.0;
    double gamma = 0.0;
    double gamma_target = 0.0;   // gamma of the advance
    double gamma_high = 0.4;     // the high-gamma micro threshold
    double stage = 0.0;
    bool wide_zone = false;      // the burst zone, or the burst-carry window past lam_on in stage 1
    bool any_window = false;     // at lam
    bool closure_window = false; // at lam
    // switches
    bool burst = false;              // high-gamma lambda burst
    bool carry_high_equil = false;
    bool carry_eps_handoff = false;
    bool graduate = false;           // graduated eps hand-off
    // values
    double lam_step = 2.5e-5;
    double lam_step_stage1 = 8e-4;
    double burst_frac = 1.0;
    double carry_lo = 0.2307;
    double carry_hi = 0.23275;
    double graduate_hi = 0.236;
    double handoff_step = 2e-5;
    double graduate_step = 1.5e-5;
};

enum class PathLamAdvanceKind {
    stop,     // the advance ends here
    plain,    // lam := lam + d_lam
    handoff,  // the hand-off balance tries d_lam
    burst,    // the burst balance tries d_lam
};

struct PathLamAdvancePlan {
    PathLamAdvanceKind kind = PathLamAdvanceKind::stop;
    double d_lam = 0.0;
    bool plateau = false;
    bool stage1 = false;         // sized by the stage-1 rule
    bool window_capped = false;
    std::string line;            // the advance line ("" when it stops)
};

// The sizing of one advance: stop test, size, window cap, kind and its line.
PathLamAdvancePlan path_gamma_lam_advance_plan(const PathLamAdvanceInput& in);

// The levels a balance tries from lam with d_lam halved after each failure:
// at most `budget`, none once d_lam < 1e-16. With snap a try within 1e-14 of
// the target is the target (and its d_lam the rest); otherwise a try is
// min(lam + d_lam, target).
struct PathBalanceTry {
    double lam = 0.0;
    double d_lam = 0.0;
};
std::vector<PathBalanceTry> path_gamma_balance_tries(double lam, double d_lam, double lam_target, int budget,
                                                     bool snap);

// Whether a hand-off equilibrium or balance stands: r <= 0.008 rf max(1, q),
// looser than the micro iteration's 0.005 since its state comes from the
// capped solve.
bool path_gamma_handoff_balanced(double r, double rf, double ref_force);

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
