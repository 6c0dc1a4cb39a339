#pragma once
// The global DOFs fixed for the next linear solve: boundary values plus the
// automatic supports that make the system solvable.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;

// A group of connected nodes without a translational boundary value that was
// held by automatic pins; kept so that the run can warn about it.
struct AutoSupport {
    std::int32_t first_node = 0;                                // lowest node of the group
    std::int32_t node_count = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> pinned;  // (node id, DOF)
};

struct PrescribedDofs {
    std::vector<int> dofs;       // strictly ascending global DOFs
    std::vector<double> values;  // value of dofs[i]
    std::vector<AutoSupport> auto_supports;
};

PrescribedDofs prescribed_dofs(const Model& model, const DofMap& dof_map);

// Refuses a prescribed DOF that has no value (InputError INVALID_INPUT, "*BOUNDARY").
[[noreturn]] void refuse_missing_prescribed_value(int dof);

// "[WARN] ..." line naming the pinned DOFs of one automatically supported group.
std::string auto_support_warning(const AutoSupport& support);
// Writes one warning line per automatically supported group.
void report_auto_supports(const PrescribedDofs& prescribed, std::ostream& out);

}  // namespace quellarion
