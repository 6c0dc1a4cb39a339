/*
 * Starts an attempt from the step's committed displacement and plastic state, charging the copying
 * to its own timers.
 */
#include "static/step/attempt_work.hpp"

#include <chrono>

#include "static/state/run_log.hpp"

namespace quellarion {

AttemptWork::AttemptWork(const AttemptStepInputs& in, IncrementControl& control, int accepted_before,
                         AttemptSpan attempt_span, Model& working_model, bool& loads_only, bool plain_attempt,
                         bool start_moves, PlasticState& step_state)
    : step(in),
      ctl(control),
      accepted(accepted_before),
      span(attempt_span),
      working(working_model),
      working_loads_only(loads_only),
      plain(plain_attempt) {
    in.phases.other += in.clock.lap();
    const auto copy_start = std::chrono::steady_clock::now();
    // Such an attempt may alter more than the loads, so the shared model can no longer pass for
    // the step model.
    if (!plain) working_loads_only = false;
    u_work = in.step_u;
    if (start_moves) start_copy = step_state;
    // Points into this object when the state moves, so the record must stay where it is.
    start_state = start_moves ? &start_copy : &step_state;
    in.timings.copy += seconds_since(copy_start);
    in.phases.state_update += in.clock.lap();
}

}  // namespace quellarion
