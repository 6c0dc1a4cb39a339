#pragma once
// Springs (SPRING1, SPRING2, SPRINGA) in the global systems.
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;
class AffineConstraints;

bool model_has_springs(const Model& model);

void add_spring_stiffness(Matrix& K, const Model& model, const DofMap& dof_map,
                          bool skip_tabulated, bool add_nothing);
void add_spring_triplets(TripletList& trips, const Model& model, const DofMap& dof_map,
                         const AffineConstraints& constraints,
                         const std::vector<double>* displacement, bool nlgeom);
// f += the spring forces at the displacement u (force tables where given).
void add_spring_internal_force(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                               const std::vector<double>& u, bool nlgeom);

}  // namespace quellarion
