#pragma once
// One increment of the path-parameter continuation of the spring
// extrapolation as its steps share it: the attempt's working set, the step's
// continuation record, the load level lambda and path parameter gamma of the
// continuation, and the sequences every step repeats (load update at a level,
// trial start, path parameter set, cap-history commit, accept).
//
// The working displacement and plastic state are the attempt's own (the
// increment loop's); the steps overwrite them with every accepted step.
#include <string>
#include <utility>
#include <vector>

#include "assembly/prescribed_dofs.hpp"
#include "model/model.hpp"
#include "model/spring_continuation_switches.hpp"
#include "model/state_records.hpp"
#include "static/continuation/path_gamma_state.hpp"
#include "static/state/run_state.hpp"
#include "static/continuation/spring_path_equilibria.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_setup.hpp"
#include "structural/spring_path_windows.hpp"

namespace quellarion {

// How a step of a pass ended.
enum class PathStepResult {
    accepted,    // the working state took the step's trial state
    pass_ended,  // rolled back, hopped or retried: the pass ends, the loop goes on
    gave_up,     // the continuation gives up: the attempt is cut back
};

// The attempt's working set as the increment loop holds it; every reference
// outlives the increment.
struct PathGammaAttempt {
    RunState& run;
    const StepContext& ctx;
    const StepLoadSource& loads;
    const std::vector<std::pair<int, double>>& carried;  // released reactions, x (1 - lambda)
    double period = 1.0;       // T of the step
    double& homotopy_lam;      // where the spring force homotopy began (-1 until then)
    Model& working;            // loads at the attempt's load fraction
    std::vector<double>& f_ext;
    PrescribedDofs& prescribed;
    std::vector<double>& u;    // working displacement
    PlasticState& ps;          // working plastic state
    double& copy_seconds;
};

struct PathGammaIncrement {
    PathGammaIncrement(const PathGammaAttempt& a, PathGammaState& step, double lam_start, double lam_target);
    PathGammaIncrement(const PathGammaIncrement&) = delete;
    PathGammaIncrement& operator=(const PathGammaIncrement&) = delete;

    PathGammaAttempt at;
    PathGammaState& st;
    const PathGammaSwitches& sw;  // the strategy's settings: read once per run, copied nowhere
    // The spring-plastic coupling the continuation hands the state back to.
    const JointSpringPlasticSwitches& joint;

    // The solves' view of the increment. solve.lam is the attempt's load
    // fraction and solve.d_lam its load increment; solve.u_ref and solve.s_ref
    // point at the working state, solve.s_gamma at the step's reference state,
    // solve.reference_force at ref_force.
    SpringPathContext solve;

    double lam_start = 0.0;
    double lam_target = 0.0;   // the attempt's target fraction (a closure may extend it)
    double step_time = 0.0;    // the attempt's step time, T lambda
    double lam = 0.0;          // of the continuation
    double gamma = 0.0;        // of the continuation
    double ref_force = 1.0;    // the Newton convergence reference; tests use and keep max(1, ref_force)

    std::vector<double> u_trial;
    PlasticState ps_trial;

    // The pass: its counter (printed), the same-lambda guard, lambda at its start.
    int pass = 0;
    int same_lam_count = 0;
    double lam_rec = -1.0;
    double lam_p = 0.0;
    bool past_on = false;         // lam_on <= lambda + 1e-12
    bool high_gamma_mode = false; // fsm 1 with the high-gamma lambda micro switch

    int iterations = 0;           // reported to the cutback
    bool handoff_ok = true;       // the hand-off equilibrium flag, set at every increment start
    bool past_handoff = false;    // the attempt's start lies past the hand-off zone

    bool nlgeom() const { return at.working.nlgeom; }
    double gamma_scale() const { return st.gamma_scale(); }
    void log(int level, const std::string& text) const { at.run.log(level, text); }
};

// The windows at the current stage and gamma scale of the step record.
PathGammaWindows path_windows(const PathGammaIncrement& inc);
bool graduate_guard_passed(const PathGammaIncrement& inc, double lam);
bool closure_window(const PathGammaIncrement& inc, double lam);
bool graduate_zone(const PathGammaIncrement& inc, double lam);
bool burst_window(const PathGammaIncrement& inc, double lam);
bool any_window(const PathGammaIncrement& inc, double lam);
double clamp_lam_target(const PathGammaIncrement& inc, double lam, double gamma);

// Sets beta from (gamma, lam) by the coupling ramp (see spring_path_equilibria).
double update_coupling_beta(PathGammaIncrement& inc, double gamma, double lam);

// The attempt's loads at lam without the coupling beta: step time T lam, the
// loads, carried forces and prescribed values at lam, the external force
// (zero when mechanical loads are skipped) and the prescribed DOFs.
// solve.lam := lam.
void loads_at(PathGammaIncrement& inc, double lam);

// Load update at lam with the gamma in use: step time T lam, the attempt's
// loads, carried forces and prescribed values at lam (as the ordinary attempt
// applies them), the coupling beta, the external force (zero when mechanical
// loads are skipped) and the prescribed DOFs. solve.lam := lam.
void load_update_at(PathGammaIncrement& inc, double lam, double gamma);

// Prescribed values written, constraints distributed, finite rotations of
// couplings corrected under NLGEOM.
void settle(const PathGammaIncrement& inc, std::vector<double>& u);

// Trial := working, settled.
void trial_start(PathGammaIncrement& inc);

// The path parameter gamma with the step's reference state.
void path_parameter_set(PathGammaIncrement& inc, double gamma);

// With the cap history or the consistent return mapping on and gamma > 0:
// target blended toward the reference state with weight gamma.
void cap_history_commit(const PathGammaIncrement& inc, PlasticState& target, double gamma);

// The working state takes the trial one, with the cap-history commit; gamma,
// last_gamma (and indep_gamma with the independent switch) take `gamma`.
void accept_trial(PathGammaIncrement& inc, double gamma);

// Residual R = f_ext - f_int reduced onto the masters, and its largest entry
// over the free DOFs.
double free_residual(const PathGammaIncrement& inc, const std::vector<double>& f_int, std::vector<double>& R);

// r <= 0.005 max(1, ref_force) (ref_force keeps the raised value).
bool converged_residual(PathGammaIncrement& inc, double r);

// Whether a global DOF is prescribed at the current level.
bool is_prescribed(const PathGammaIncrement& inc, int dof);

}  // namespace quellarion
