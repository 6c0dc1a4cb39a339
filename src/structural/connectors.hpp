#pragma once
// CONN3D2 connectors in the global systems.
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;
class AffineConstraints;

bool model_has_connectors(const Model& model);

void add_connector_stiffness(Matrix& K, const Model& model, const DofMap& dof_map);
void add_connector_triplets(TripletList& trips, const Model& model, const DofMap& dof_map,
                            const AffineConstraints& constraints);
void add_connector_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map);
// f += the connector forces at u; their tangents go to trips when it is given.
void add_connector_nonlinear_force_and_triplets(std::vector<double>& f, TripletList* trips,
                                                const Model& model, const DofMap& dof_map,
                                                const AffineConstraints& constraints,
                                                const std::vector<double>& u);

}  // namespace quellarion
