#pragma once
// One increment attempt's working set: what the step hands every attempt, and
// the copies an attempt works on, which become the step's state when it is
// accepted and are dropped when it is cut back. Every strategy advances the
// attempt on this record.
#include <utility>
#include <vector>

#include "assembly/prescribed_dofs.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "static/newton/newton_iteration.hpp"
#include "static/state/phase_clock.hpp"
#include "static/state/run_state.hpp"
#include "static/state/time_increment_control.hpp"
#include "static/step/increment_strategy.hpp"
#include "static/step/increment_test_hooks.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// The same for all attempts of a step; every reference outlives the step's loop.
struct AttemptStepInputs {
    RunState& run;
    StepContext& ctx;
    const StepLoadSource& loads;
    const std::vector<std::pair<int, double>>& carried;  // released reactions, x (1 - lambda)
    double period = 1.0;                                 // T of the step
    const AttemptMode& mode;
    const IncrementTestHooks* hooks = nullptr;
    SparseFactor& tangent_factor;       // the step's tangents are factored here
    bool plastic_material = false;
    bool small_strain_plastic = false;  // plastic elements alone: relaxed first line-search trial
    const std::vector<double>& step_u;  // the step's committed displacement
    double& homotopy_lam;               // where the spring force homotopy began (-1 until then)
    const double& step_ref_force;       // the step's residual references, as accepted so far
    const double& step_ref_moment;
    PhaseClock& clock;
    IncrementPhaseSeconds& phases;
    IncrementTimings& timings;
};

// Where an attempt runs: from lam_start to lam_end (step time t_end), which
// the path-parameter continuation may move.
struct AttemptSpan {
    double lam_start = 0.0;
    double lam_end = 0.0;
    double dlam = 0.0;
    double t_end = 0.0;
};

struct AttemptWork {
    // Makes the attempt's copies of the committed state: the plastic state is
    // copied only when the attempt moves its start forward (start_moves);
    // otherwise the attempt only reads step_state. working is the model the
    // attempts share; plain: this attempt changes no more of it than its
    // loads, so that the step model is copied into it once.
    AttemptWork(const AttemptStepInputs& in, IncrementControl& ctl, int accepted, AttemptSpan span, Model& working,
                bool& working_loads_only, bool plain, bool start_moves, PlasticState& step_state);
    AttemptWork(const AttemptWork&) = delete;
    AttemptWork& operator=(const AttemptWork&) = delete;

    const AttemptStepInputs& step;
    IncrementControl& ctl;
    int accepted = 0;  // increments accepted before this attempt
    AttemptSpan span;
    Model& working;
    bool& working_loads_only;  // working is the step model but for its loads
    bool plain = false;
    std::vector<double> f_ext;
    PrescribedDofs prescribed;
    std::vector<double> u_work;  // moves forward with each converged substep
    // The state the next substep starts from: start_copy where the attempt
    // moves it forward (the continuation, the augmented advance, substeps),
    // else the committed state.
    PlasticState start_copy;
    PlasticState* start_state = nullptr;
    std::vector<double> u_sub_start, u;
    std::vector<int> exempt;
    PlasticState trial, sub_start_state;
    NewtonWork work;
    ContactTrackingState contact_next;
    std::vector<ActiveContactPoint> contact_points;
};

}  // namespace quellarion
