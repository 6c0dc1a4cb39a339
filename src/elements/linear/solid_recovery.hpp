#pragma once
// Strain and stress 6-vectors at the nodes of one continuum element.
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

// u: 3 per node, node-major. strain/stress are resized to the node count, zeroed,
// then overwritten. Throws "solid_nodal_strain_stress: 未知单元 <type>" for an
// unknown type and the type's node-count message for a mismatched element.
// extra3 is handed to the incompatible-mode hexahedron only; initial_stress
// reaches only the incompatible-mode plane types.
void solid_nodal_strain_stress(const KernelContext& ctx, const std::string& type, const NodeCoords& coords,
                               const std::vector<double>& u, const Mat6& D, const Vec6& alpha,
                               const std::vector<double>& nodal_dT, std::vector<Vec6>& strain,
                               std::vector<Vec6>& stress, double* extra3 = nullptr,
                               bool hybrid = false, const Vec6* initial_stress = nullptr);

}  // namespace quellarion
