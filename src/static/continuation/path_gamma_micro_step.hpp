#pragma once
// The micro step of the path-parameter continuation at a held load level: the
// homotopy stage and the path parameter rise by small amounts, each raise
// corrected by Newton's method at fixed (lambda, gamma); a failed step is
// rolled back with a halved step scale and retried a bounded number of times.
// After an accepted step the continuation may switch to its high-gamma phase,
// in which the load level advances after each micro step.
#include "model/spring_continuation_switches.hpp"
#include "static/continuation/path_gamma_increment.hpp"
#include "static/continuation/path_gamma_window_steps.hpp"

namespace quellarion {

// One micro step at (inc.lam, inc.gamma); inc.high_gamma_mode selects the
// high-gamma rule (the load advance follows an accepted step). accepted: the
// working state took the step's (and the unfreeze check ran); pass_ended: rolled
// back and retried, closed onto the load target, or unfrozen; gave_up: no
// retry was left.
PathStepResult path_gamma_wall_micro_step(PathGammaIncrement& inc);

// ---- the decisions of a micro step, free of the solves ----------------------

// The window predicates at the held level as the step's flags read them.
struct PathMicroWindows {
    bool eps_lam_window = false;      // spring_path_gamma_wall_eps_lam_active(lam, lam_on)
    bool burst_carry_window = false;  // spring_path_gamma_wall_burst_carry_active(lam, lam_on)
    bool closure = false;             // the closure window
    bool burst = false;               // the burst window
    bool window = false;              // the any-window predicate
    bool graduate = false;            // the graduate zone
};

// The flags and budgets of a micro step at lam (step.lam, s_prev and gamma_t
// are the caller's).
PathMicroStep path_micro_step_flags(const PathGammaSwitches& sw, const PathMicroWindows& w, double lam,
                                    double stage, double step_scale);

// What a failed micro step leaves: the next step scale (halved, never below
// 0.125), the retry count and whether the continuation gives up (six retries
// used, no wall retry, or a window without the carry pre-converged path).
struct PathMicroRollback {
    double step_scale = 1.0;
    int retry_count = 0;
    bool give_up = false;
};
PathMicroRollback path_micro_rollback(double step_scale, int retry_count, bool wall_retry, bool window,
                                      bool preok_carry);
constexpr int kPathMicroRetries = 6;

// Whether an accepted micro step ends phase 0: the stage at its threshold, or,
// with the wall-gamma-independent switch, the carried gamma at its own.
bool path_micro_unfreezes(const PathGammaSwitches& sw, double gamma_carry, double stage);

// The gamma range of the cap scan. In the high-gamma mode it hugs the
// stage-synchronised gamma gamma_s and is skipped when the step's target is
// within 0.002 of it; elsewhere it runs from 0 to one gamma step past gamma
// (at least 0.05), never past the gamma scale.
struct PathCapScanRange {
    bool skip = false;
    double lo = 0.0;
    double hi = 0.0;
};
PathCapScanRange path_cap_scan_range(bool high_gamma_mode, double gamma, double gamma_t, double dgamma,
                                     double gamma_s, double gamma_high, double gamma_scale);
// Both ends are scanned.
constexpr int kPathCapScanPoints = 16;
double path_cap_scan_point(const PathCapScanRange& range, int k);

// The test of the main micro iteration: never at its first residual, then
// r <= 0.005 max(1, ref_force) or r <= 1e-6.
bool path_micro_converged(int iteration, double r, double ref_force);

}  // namespace quellarion
