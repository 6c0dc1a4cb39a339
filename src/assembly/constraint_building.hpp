#pragma once
// Turns the model's equations, rigid bodies, ties, couplings and embedded
// elements into lines of an AffineConstraints set, in that order: the first
// builder that makes a DOF a slave owns it.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "assembly/affine_constraints.hpp"

namespace quellarion {

// v rotated by the rotation vector theta (first order below |theta|^2 = 1e-24).
std::array<double, 3> rodrigues_rotate(const std::array<double, 3>& v,
                                       const std::array<double, 3>& theta);

// Working sets of one build, shared by the tie, coupling and embedded sections.
struct ConstraintBuildSets {
    double typical_length = 1.0;
    // Nodes of shells, beams and CONN3D2: only they have rotations to tie.
    std::unordered_set<std::int32_t> rotation_nodes;
    // Slave nodes already bound by a tie; a later tie leaves them alone.
    std::unordered_set<std::int32_t> tied_nodes;
    bool tie_debug = false;
    std::set<std::int32_t> tie_debug_nodes;
    // The file of tie blocks that replace projected ones; empty: none.
    std::string tie_gold_blocks_path;
};

// Terms without a DOF (-1) are dropped; with at least two left the homogeneous
// equation goes to the set.
void add_homogeneous_terms(AffineConstraints& constraints,
                           const std::vector<std::pair<int, double>>& terms);

}  // namespace quellarion
