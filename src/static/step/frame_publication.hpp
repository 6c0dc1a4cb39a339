#pragma once
// Solutions become result frames; some frames are published while the run goes on.
#include <cstdint>
#include <vector>

#include "static/step/step_setup.hpp"

namespace quellarion {

// Linear form: U (nodal axes, distributed) -> frame at step time t, appended
// to run.frames. U itself is left unchanged.
const FieldResult& recover_linear_frame(RunState& run, const StepContext& ctx,
                                        const std::vector<double>& U, double t,
                                        std::int32_t increment);

// Publishes the newest frame when a publisher exists, the ASC2 output switch is
// on and the frame is due (always for the frame of a plain linear step).
// run_mesh: StepContext::run_mesh, the run model's nodes and elements.
void publish_if_due(RunState& run, const Model& run_mesh, const FieldResult& frame, double t,
                    double step_period, bool plain_step);

// u := T u for every transformed node (local axes -> global components).
void untransform_node_displacements(std::vector<double>& u, const NodeTransforms& transforms,
                                    const DofMap& dof_map);

}  // namespace quellarion
