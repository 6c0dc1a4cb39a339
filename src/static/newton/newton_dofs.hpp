#pragma once
// The DOFs of one Newton attempt as its tests see them: which are prescribed,
// which rotational DOFs carry stiffness, which the finite-rotation correction
// wrote; and how an iterate is made to hold its prescribed and slave values.
#include <cstddef>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {

struct NewtonDofs {
    std::vector<char> prescribed;
    // The rotational DOFs of shells and beams and of coupling and rigid-body
    // reference nodes: the only ones the moment residual counts.
    std::vector<char> rotational_active;
    // Written by the finite-rotation correction at the attempt start.
    std::vector<char> rotation_corrected;
    int dofs_per_node = 0;
    std::size_t size() const { return prescribed.size(); }
    bool translational(std::size_t d) const {
        return dofs_per_node < 1 || static_cast<int>(d % dofs_per_node) < 3;
    }
};

// rotation_corrected may be null (no DOF was corrected).
NewtonDofs newton_dofs(const Model& model, const DofMap& map, const PrescribedDofs& prescribed,
                       const std::vector<int>* rotation_corrected);

// Every iterate: prescribed values, slave values, then the exact finite
// rotation of coupled and rigid-body nodes over their linearised lines.
void place_prescribed_values(std::vector<double>& x, const PrescribedDofs& prescribed, const AffineConstraints& C,
                             const Model& model, const DofMap& map);

}  // namespace quellarion
