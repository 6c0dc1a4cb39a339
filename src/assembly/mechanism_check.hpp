#pragma once
// Refusal of loaded mechanisms in an assembled linear system, before it is
// factored: the stabilising diagonal that keeps idle DOFs solvable must not
// turn a load on a DOF without stiffness into a huge displacement.
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct DofMap;
struct Matrix;
class AffineConstraints;

// The system is the constrained global stiffness (constraint slaves carry
// their own unit rows), the prescribed DOFs and the load mapped onto the
// masters. Throws SolutionValidationError SINGULAR_OR_MECHANISM, naming the
// node and DOF, when
// - a free DOF that no element, spring, connector or constraint stiffens (its
//   row is empty but for the stabilising diagonal) carries load, or
// - a set of free DOFs joined by stiffness, none prescribed, admits a rigid
//   translation (K times a unit translation is zero on it) and carries load.
// Linear in the number of entries.
void refuse_loaded_mechanisms(const TripletList& trips, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map);
void refuse_loaded_mechanisms(const Matrix& K, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map);

}  // namespace quellarion
