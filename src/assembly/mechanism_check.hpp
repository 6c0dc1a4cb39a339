#pragma once
// Refusal of loaded mechanisms in an assembled linear system, before it is
// factored: the stabilising diagonal that keeps idle DOFs solvable must not
// turn a load on a DOF without stiffness into a huge displacement.
#include <cstdint>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct CsrMatrix;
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
// The load-independent half of the check, kept beside a factorisation that
// later loads reuse: per DOF, free without stiffness; its part (root DOF, or
// -1) and per part root the axes it translates along without resistance.
struct MechanismScan {
    std::vector<unsigned char> idle;
    std::vector<std::int32_t> part;
    std::vector<unsigned char> loose_axes;
    std::vector<std::int32_t> part_size;
};
MechanismScan scan_mechanisms(const TripletList& trips, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const DofMap& dof_map);
void refuse_loaded_mechanisms(const MechanismScan& scan, const std::vector<double>& load, const DofMap& dof_map);

void refuse_loaded_mechanisms(const TripletList& trips, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map);
void refuse_loaded_mechanisms(const CsrMatrix& K, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map);
void refuse_loaded_mechanisms(const Matrix& K, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map);

}  // namespace quellarion
