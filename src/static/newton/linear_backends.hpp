#pragma once
// One linear solve of a linear-step increment: dense (small systems), the direct
// sparse factorisation with reuse, or multigrid (not available in this build).
#include <vector>

#include "static/state/run_state.hpp"

namespace quellarion {

// U in nodal axes with the prescribed DOFs at their values and the slaves
// distributed. Timings and counters go to run.summary.
std::vector<double> solve_linear_system(RunState& run, const Model& step_model,
                                        const StepDef& step, AffineConstraints& constraints,
                                        const std::vector<double>& F,
                                        const PrescribedDofs& prescribed);

}  // namespace quellarion
