#pragma once
// The global DOFs fixed for the next linear solve: boundary values plus the
// automatic supports that make the system solvable.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "assembly/node_transforms.hpp"

namespace quellarion {

struct Model;
struct DofMap;

// A group of connected nodes without a translational boundary value that was
// held by automatic pins; kept so that the run can warn about it.
struct AutoSupport {
    std::int32_t first_node = 0;                                // lowest node of the group
    std::int32_t node_count = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> pinned;  // (node id, DOF)
    std::vector<std::int32_t> nodes;                            // the group, ascending

    // Filled by measure_auto_support_loads. The pins hold the group statically
    // determinate, so they carry exactly the net load on it: a group that is
    // not in equilibrium is held by the pins, not by the model.
    bool unbalanced = false;
    double reaction_force = 0.0;   // |net applied force|
    double reaction_moment = 0.0;  // |net applied moment about first_node|
    double applied_force = 0.0;    // sum of |applied force| over the group's nodes
};

struct PrescribedDofs {
    std::vector<int> dofs;       // strictly ascending global DOFs
    std::vector<double> values;  // value of dofs[i]
    std::vector<AutoSupport> auto_supports;
};

PrescribedDofs prescribed_dofs(const Model& model, const DofMap& dof_map);

// Refuses a prescribed DOF that has no value (InputError INVALID_INPUT, "*BOUNDARY").
[[noreturn]] void refuse_missing_prescribed_value(int dof);

// Sets the load fields of every automatic support from the load vector f (one
// entry per global DOF, in nodal axes). A net force above 1e-6 of the group's
// applied force, or a net moment above 1e-6 of the sum of the nodal moments
// about first_node, marks the group unbalanced. f shorter than the DOF map is
// std::invalid_argument.
void measure_auto_support_loads(PrescribedDofs& prescribed, const Model& model,
                                const NodeTransforms& transforms, const DofMap& dof_map,
                                const std::vector<double>& f);

// The text of the warning about one automatically supported group, naming its
// pinned DOFs and, when it is unbalanced, the reaction the pins carry.
std::string auto_support_message(const AutoSupport& support);
// "[WARN] " + auto_support_message.
std::string auto_support_warning(const AutoSupport& support);
// Writes one warning line per automatically supported group.
void report_auto_supports(const PrescribedDofs& prescribed, std::ostream& out);

}  // namespace quellarion
