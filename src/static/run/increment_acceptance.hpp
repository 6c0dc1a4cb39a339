#pragma once
// What the increment loop does with a converged attempt: the screening that
// may still cut it back, the commit of its contact state and the report of
// the accepted increment.
#include <string>
#include <vector>

#include "model/result_records.hpp"
#include "static/state/run_state.hpp"
#include "static/state/time_increment_control.hpp"
#include "static/step/attempt_work.hpp"
#include "static/step/step_path.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// The screening of a converged attempt from step time t: the NLGEOM screening
// outside direct mode, then the creep error control. False when it has cut
// the attempt back or shortened its increment (the loop tries again).
bool keep_converged_attempt(const RunState& run, const StepContext& ctx, AttemptWork& a, const GrowthTerms& terms,
                            const std::string& label, double t, const StepTimeControls& tc);

// The accepted attempt's contact: the exact hard rows' state is checked, the
// contact state committed, delayed friction onsets recorded and, at verbosity
// 2, the active slaves of increment `accepted` listed.
void commit_increment_contact(RunState& run, const StepContext& ctx, AttemptWork& a, int accepted);

// A finite-sliding surface-to-surface pair partly separated at the step's end
// is refused.
void refuse_partial_separation_at_step_end(const IncrementControl& ctl, double t, double period);

// The largest values of an accepted increment.
struct IncrementPeaks {
    double max_u = 0.0;  // of the frame's nodal displacements
    double mises = 0.0;  // of the state's points
    double peeq = 0.0;
};

// The increment's lines ("[完成]" and, at verbosity 2, the peaks) after its
// frame; returns the peaks.
IncrementPeaks report_accepted_increment(const RunState& run, const StepContext& ctx, const std::string& label,
                                         int accepted, double t, int iterations, const FieldResult& frame,
                                         const PlasticState& state);

// At the step's end: the creep report when creep was active ("[蠕变]" and the
// hint of a CEEQ near zero), from the state's points and the step's last
// largest displacement.
void report_step_creep(const RunState& run, const IncrementControl& ctl, bool creep_material,
                       const PlasticState& state, double last_max_u);

}  // namespace quellarion
