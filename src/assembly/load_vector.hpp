#pragma once
// The global external load vector of a static step.
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;

// One double per global DOF. Throws InputError (INVALID_INPUT) for a concentrated
// load on a node or DOF the DOF map does not have.
std::vector<double> assemble_mechanical_load(const Model& model, const DofMap& dof_map,
                                             bool include_follower_pressures);

void add_pretension_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map);

}  // namespace quellarion
