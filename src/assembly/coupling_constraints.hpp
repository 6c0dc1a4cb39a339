#pragma once
// The coupling section of the constraint build: a kinematic coupling makes its
// coupled nodes follow the reference node rigidly, a distributing coupling
// makes the reference node follow the weighted rigid fit of its coupled nodes.
// After a geometrically nonlinear solve the finite-rotation correction puts the
// exact rotation of the reference node on kinematic-coupling and rigid-body nodes.
#include <cstdint>
#include <utility>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct CouplingDef;
struct ConstraintBuildSets;
class AffineConstraints;

// The coupled nodes and their weights: the explicit list (weights padded with
// 1), else the named surface's face nodes weighted by face measure (nodes
// without a face get 1); both empty when neither names anything.
std::pair<std::vector<std::int32_t>, std::vector<double>> extract_coupling_nodes_and_weights(
    const Model& model, const CouplingDef& coupling);

void add_coupling_constraints(AffineConstraints& constraints, const Model& model, const DofMap& dof_map,
                              const std::vector<double>* displacement, const ConstraintBuildSets& sets);

// Under NLGEOM only: overwrites u of every kinematic-coupling and rigid-body node
// with u_ref + R(theta_ref) a - a (and theta_ref on its rotations); the DOF
// numbers written are appended to touched when given.
void correct_finite_rotation_couplings(const Model& model, const DofMap& dof_map, std::vector<double>& u,
                                       std::vector<int>* touched = nullptr);

// Under NLGEOM only: the stiffness of the turning arms of kinematic-coupling and
// rigid-body nodes on the rotations of their reference node. The lines tie a
// node to u_ref + theta x a with the current arm a, which turns with theta, so
// the force f the node passes on (internal minus applied) changes the moment it
// carries on the reference node by [f]x [a]x dtheta. Without it Newton's method
// stalls once the arms' forces are large against the body's bending stiffness
// (a strip rolled by an end moment). The symmetric part is added to K.
void add_turning_arm_stiffness(const Model& model, const DofMap& dof_map, const AffineConstraints& constraints,
                               const std::vector<double>& u, const std::vector<double>& force,
                               TripletList& K);

}  // namespace quellarion
