#pragma once
// The diagonal penalty springs that hold a *BOUNDARY value on a *COUPLING
// reference node (a slave of the coupling, so it cannot be prescribed directly).
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;
class AffineConstraints;

void add_coupling_boundary_stiffness(Matrix& K, const Model& model, const DofMap& dof_map);
void add_coupling_boundary_triplets(TripletList& trips, const Model& model,
                                    const DofMap& dof_map, const AffineConstraints& constraints);
void add_coupling_boundary_internal_force(std::vector<double>& f, const Model& model,
                                          const DofMap& dof_map,
                                          const AffineConstraints& constraints,
                                          const std::vector<double>& displacement);
void add_coupling_boundary_loads(std::vector<double>& f, const Model& model,
                                 const DofMap& dof_map);

}  // namespace quellarion
