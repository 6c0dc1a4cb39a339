#pragma once
// The global external load vector of a static step.
#include <vector>

#include "assembly/inertia_relief.hpp"
#include "assembly/node_transforms.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct KernelContext;

// What a step hands the load assembly beside its model: null axes are built
// from the model; without inertia-relief modes the load is not projected.
struct StepLoadContext {
    const NodeTransforms* node_transforms = nullptr;
    const InertiaReliefModes* inertia_relief = nullptr;
};

// One double per global DOF. Throws InputError (INVALID_INPUT) for a concentrated
// load on a node or DOF the DOF map does not have.
std::vector<double> assemble_mechanical_load(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                             bool include_follower_pressures,
                                             const StepLoadContext& step = {});

void add_pretension_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map);

}  // namespace quellarion
