#pragma once
// Two narrow classes of HARD contact written as exact equations instead of
// penalty forces; the penalty assembly leaves these pairs alone.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
// One equation of a closed slave node, as the check after an increment needs it.
struct DirectHardRow {
    std::size_t pair_index = 0;
    std::int32_t slave_node = 0;
    std::array<double, 3> normal{};  // the master's, towards the slave
};

bool append_cpe4_cpe4_hard_n2s_direct(AffineConstraints& constraints, const Model& model,
                                      const DofMap& dof_map, const std::vector<double>* u,
                                      const std::vector<int>* prescribed = nullptr,
                                      std::vector<DirectHardRow>* rows = nullptr);

// The equations are bilateral and chosen once: after an increment, a slave node
// held in tension, or one without equation that now penetrates its master
// beyond the closure tolerance, is a state they cannot represent.
struct DirectHardViolation {
    bool found = false;
    std::string slave_surface;
    std::string master_surface;
    std::int32_t node = 0;
    bool penetration = false;  // else tension
    double value = 0.0;        // the gap, or the normal force
};

// residual: load minus internal force at u, before the constraints reduce it;
// force_scale sizes the tension tolerance.
DirectHardViolation check_cpe4_cpe4_hard_n2s_direct(const Model& model, const DofMap& dof_map,
                                                     const std::vector<double>& u,
                                                     const std::vector<double>& residual,
                                                     const std::vector<DirectHardRow>& rows,
                                                     const std::vector<int>* prescribed, double force_scale);
// The exact rows hold only the slave nodes closed at the start: of a CPE4
// pair, the first slave node (ascending id) that is open then, which no
// row would stop when it closes later; none for a pair of another kind.
std::optional<std::int32_t> first_open_cpe4_hard_slave_node(const Model& model, const ContactPairDef& pair);
// n . u_slave = 0 for every CPS6 slave node within the closure tolerance of its rigid line.
bool append_cps6_ss_rigid_hard_direct(AffineConstraints& constraints, const Model& model,
                                      const DofMap& dof_map, const std::vector<int>* prescribed = nullptr);

}  // namespace quellarion
