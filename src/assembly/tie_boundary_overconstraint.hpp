#pragma once
// A *BOUNDARY value on a DOF that a tie already makes a slave would prescribe it
// twice: the value is dropped from the slave and, where the slave follows one
// master DOF, moved onto that master; contradicting values are refused.
#include <cstdint>

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

struct TieBoundaryCounts {
    std::int32_t inactive = 0;     // boundary entries removed from tie slaves
    std::int32_t transferred = 0;  // values moved to a master DOF
};

// Modifies model.boundary_values; throws std::runtime_error on a conflict.
TieBoundaryCounts resolve_tie_boundary_overconstraints(Model& model, const DofMap& dof_map,
                                                       const AffineConstraints& constraints);

}  // namespace quellarion
