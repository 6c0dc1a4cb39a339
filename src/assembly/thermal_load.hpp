#pragma once
// Equivalent nodal forces of the thermal strains of a nodal temperature change.
#include <cstdint>
#include <map>
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;
struct KernelContext;

// One double per global DOF: minus the internal force the free thermal strains
// would produce at zero displacement. delta_temperature replaces the model's own
// change (current minus initial temperature) at nodes where that change is not
// zero. Continuum elements and membranes contribute; the other structural
// elements and rigid-body elements take no thermal load here.
std::vector<double> assemble_thermal_load(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                          const std::map<std::int32_t, double>& delta_temperature);

}  // namespace quellarion
