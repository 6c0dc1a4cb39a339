#pragma once
// Two narrow classes of HARD contact written as exact equations instead of
// penalty forces; the penalty assembly leaves these pairs alone.
#include <vector>

#include "model/constraint_records.hpp"

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

// Node-to-surface HARD contact between CPE4 bodies, small strain.
bool cpe4_cpe4_hard_n2s_direct_pair(const Model& model, const ContactPairDef& pair);
// Small-sliding HARD contact of straight CPS6 edges on an R2D2 master, small strain.
bool cps6_ss_rigid_hard_collinear_pair(const Model& model, const ContactPairDef& pair);

// Holds every closed slave node of the CPE4 pairs on its master segment or
// rounded corner by one exact equation (gap along the normal zero); the
// closure is judged in the initial configuration, the master chosen again in
// the current one when u is given. A slave DOF already constrained, or
// prescribed (ascending list, may be null), gets no equation. True when an
// equation was added.
bool append_cpe4_cpe4_hard_n2s_direct(AffineConstraints& constraints, const Model& model,
                                      const DofMap& dof_map, const std::vector<double>* u,
                                      const std::vector<int>* prescribed = nullptr);
// n . u_slave = 0 for every CPS6 slave node within the closure tolerance of its rigid line.
bool append_cps6_ss_rigid_hard_direct(AffineConstraints& constraints, const Model& model,
                                      const DofMap& dof_map, const std::vector<int>* prescribed = nullptr);

}  // namespace quellarion
