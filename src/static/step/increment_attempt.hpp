#pragma once
// What an increment attempt does to load the model and to record an accepted
// state; the continuation routes of an attempt call the same functions, so a
// step is loaded and recorded alike whichever route carries it.
#include <utility>
#include <vector>

#include "assembly/prescribed_dofs.hpp"
#include "model/result_records.hpp"
#include "model/state_records.hpp"
#include "model/step_kernel_state.hpp"
#include "static/state/run_state.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// Prescribed values and loads at load fraction lam (step time t), starting
// again from the step model; boundary ramps of a *VISCO step follow the
// attempt's end fraction. homotopy_lam: where the spring force homotopy began
// (-1 until then; set here at the first substep whose start reaches a table end).
// kernel_state takes the spring extrapolation blend of lam. loads_only: working
// is the step model already but for the loads and prescribed values this sets
// anew (a copy left by an earlier call that nothing else changed since), so
// that a large model is not copied again.
void apply_attempt_loads(const RunState& run, const StepContext& ctx, const StepLoadSource& src, Model& working,
                         double lam, double lam_prev, double t, double lam_end,
                         const std::vector<std::pair<int, double>>& carried, const std::vector<double>& u_work,
                         double& homotopy_lam, StepKernelState& kernel_state, std::vector<double>& f_ext,
                         PrescribedDofs& prescribed, double& copy_seconds, bool loads_only = false);

// The DOFs the finite-rotation correction writes at the substep start: they
// follow their reference node, whatever is prescribed on them.
std::vector<int> rotation_corrected_dofs(const StepContext& ctx, const Model& working, const DofMap& map,
                                         const std::vector<double>& u_start);

// Reactions of supports the step released, carried as forces that fade with
// the load fraction (empty in the first step or when loads apply at once).
std::vector<std::pair<int, double>> build_carried_forces(const RunState& run, const StepContext& ctx,
                                                         const std::vector<double>& reactions,
                                                         bool loads_at_once);

// The accepted increment as a frame: distributed with the constraints the
// increment was solved with (the step's own set when it removed elements).
const FieldResult& recover_increment_frame(RunState& run, const StepContext& ctx, const std::vector<double>& u,
                                           double t, double lam, const PlasticState& state,
                                           const std::vector<ActiveContactPoint>& contact_points);

}  // namespace quellarion
