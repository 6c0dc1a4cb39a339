#pragma once
// Pressure that follows the deformed faces of an NLGEOM step: the nodal forces on
// the current geometry and their derivative by the displacements (the load
// stiffness), both in the nodal axes of *TRANSFORM.
#include <cstddef>
#include <vector>

#include "assembly/node_transforms.hpp"
#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct Element;
struct DofMap;
struct FacePressure;

// Whether the record is a follower load of the model's step: NLGEOM on, a pressure
// (not a traction) on an existing 3-D solid, shell or membrane face. The fixed
// load vector leaves these out and add_follower_face_pressure_load loads every
// one of them; plane and axisymmetric edges keep their reference-geometry load.
bool is_follower_pressure(const Model& model, const FacePressure& pressure);

// Adds the forces of one pressure record at the displacements u (global DOF
// numbering, nodal axes) to f and appends its load-stiffness triplets (row:
// force DOF, column: displacement DOF; d force / d u). stiffness_added becomes
// true when the record produced a load. Faces are integrated with the rules of
// the reference load, so at u = 0 both agree. Throws std::runtime_error
// "跟随面压三角形单元 <id> 当前构形面积过小" (three- and six-node faces) or
// "跟随面压四边形单元 <id> 当前构形面积过小" when the current face has no area.
void add_follower_face_pressure_load(std::vector<double>& f, TripletList& triplets, bool& stiffness_added,
                                     const Model& model, const DofMap& dof_map, const FacePressure& pressure,
                                     const std::vector<double>& u);

// Rewrites the triplets from start on (one element's) as Ta^T K Tb per node pair.
void transform_follower_triplets(TripletList& triplets, std::size_t start, const Element& element,
                                 const DofMap& dof_map, const NodeTransforms& transforms);

}  // namespace quellarion
