#pragma once
// The diagonal penalty springs that hold a *BOUNDARY value on a *COUPLING
// reference node (a slave of the coupling, so it cannot be prescribed directly).
#include <cstdint>
#include <vector>

#include "model/kernel_context.hpp"
#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;
class AffineConstraints;

// True when the *BOUNDARY entry (node, dof) is held by such a spring: the
// node is a coupling's reference node and the coupling's mask holds the DOF.
bool coupling_boundary_held(const Model& model, std::int32_t node, std::int32_t dof);

void add_coupling_boundary_stiffness(Matrix& K, const Model& model, const DofMap& dof_map);
void add_coupling_boundary_triplets(TripletList& trips, const Model& model,
                                    const DofMap& dof_map, const AffineConstraints& constraints);
// With QLR_CPLBC_RESID_OFF (ctx.assembly) nothing is added.
void add_coupling_boundary_internal_force(const KernelContext& ctx, std::vector<double>& f, const Model& model,
                                          const DofMap& dof_map,
                                          const AffineConstraints& constraints,
                                          const std::vector<double>& displacement);
void add_coupling_boundary_loads(std::vector<double>& f, const Model& model,
                                 const DofMap& dof_map);

}  // namespace quellarion
