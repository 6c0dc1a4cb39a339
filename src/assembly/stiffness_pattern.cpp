/*
 * Predicts the nonzero places of the stiffness matrix, column by column, from element connectivity
 * alone. It gathers the nodes and DOF counts of the stiffness-bearing elements, inverts them into
 * a list of elements per node, and then writes each column's sorted rows into rows, with starts
 * marking where each column begins. Prescribed DOFs keep just their diagonal. A false result means
 * that no forecast was made and that starts and rows must not be used, as they may be partly
 * filled.
 */
#include "assembly/stiffness_pattern.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "assembly/affine_constraints.hpp"
#include "assembly/element_stiffness.hpp"
#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

// Constraints, springs and wired connectors rule a forecast out because the column walk below
// knows no couplings but those between nodes of one element.
bool stiffness_pattern_foreseeable(const Model& model, const AffineConstraints& constraints) {
    if (!constraints.empty() || !model.springs.empty() || !model.wired_connector_elements.empty()) return false;
    // A shell's or a beam's matrix holds exact zeros (between its drilling
    // rotation and the rest, say), which leave their places out.
    for (const auto& [id, element] : model.elements) {
        if (traits_of(element).has(kStructural)) return false;
    }
    return true;
}

bool foresee_stiffness_pattern(const Model& model, const DofMap& dof_map, const AffineConstraints& constraints,
                               const std::vector<unsigned char>& prescribed_mask, std::vector<int>& starts,
                               std::vector<int>& rows) {
    if (!stiffness_pattern_foreseeable(model, constraints)) return false;
    const int n = dof_map.ndof;
    const int dpn = dof_map.dofs_per_node;
    const int nodes = static_cast<int>(dof_map.node_ids.size());
    // Columns are numbered a * dpn + k below, which needs a full block of DOFs at each node: 4
    // nodes with 3 DOFs must give 12 equations. The product is taken in 64 bits so that it cannot
    // overflow.
    if (n <= 0 || dpn <= 0 || static_cast<std::int64_t>(nodes) * dpn != n ||
        prescribed_mask.size() != static_cast<std::size_t>(n))
        return false;

    // Each element's node indices and DOFs per node.
    std::vector<int> element_start{0};
    std::vector<int> element_nodes;
    std::vector<int> element_dofs;
    for (const auto& [id, element] : model.elements) {
        if (!is_stiffness_bearing(model, id, element)) continue;
        const int d = element_ke_dofs_per_node(element);
        // An element with more DOFs per node than the layout would run into the next node's block.
        if (d > dpn) return false;
        for (const std::int32_t node : element.nodes) {
            const auto at = dof_map.node_index.find(node);
            if (at == dof_map.node_index.end()) return false;
            element_nodes.push_back(at->second);
        }
        element_start.push_back(static_cast<int>(element_nodes.size()));
        element_dofs.push_back(d);
    }
    const int elements = static_cast<int>(element_dofs.size());

    // The elements at each node.
    std::vector<int> incident_start(static_cast<std::size_t>(nodes) + 1, 0);
    // Counts go one place further on, so that the running sum turns them into start offsets.
    // Elements {0,1} and {1,2} give 0,1,2,1 and then 0,1,3,4, which puts the elements of node 1 at
    // places 1 and 2 of incident.
    for (const int a : element_nodes) ++incident_start[static_cast<std::size_t>(a) + 1];
    for (int a = 0; a < nodes; ++a) incident_start[a + 1] += incident_start[a];
    std::vector<int> incident(element_nodes.size());
    {
        // A separate cursor per node, because incident_start is still needed unchanged for the
        // column walk.
        std::vector<int> fill(incident_start.begin(), incident_start.end() - 1);
        for (int e = 0; e < elements; ++e) {
            for (int q = element_start[e]; q < element_start[e + 1]; ++q) incident[fill[element_nodes[q]]++] = e;
        }
    }

    starts.assign(static_cast<std::size_t>(n) + 1, 0);
    rows.clear();
    // Holds the last column in which a row was listed, which removes duplicates without clearing
    // between columns. It starts at -1 because 0 is a real column.
    std::vector<int> seen(static_cast<std::size_t>(n), -1);
    std::vector<int> column;
    for (int a = 0; a < nodes; ++a) {
        // The DOFs of the node that every element at it holds share their
        // rows: a free one among them takes those of the one before.
        int held_by_all = incident_start[a] < incident_start[a + 1] ? dpn : 0;
        // The minimum over the elements at the node: with elements of 3 and 6 DOFs per node it is
        // 3, so DOFs 0 to 2 share their rows while 3 to 5 are gathered one by one from the larger
        // element.
        for (int q = incident_start[a]; q < incident_start[a + 1]; ++q)
            held_by_all = std::min(held_by_all, element_dofs[incident[q]]);
        int last_free = -1;
        for (int k = 0; k < dpn; ++k) {
            const int c = a * dpn + k;
            // Copying is valid because the rows gathered for a free DOF below held_by_all do not
            // depend on k, and they already include every free DOF of this node below that limit,
            // hence the diagonal of c.
            if (k < held_by_all && last_free >= 0 && !prescribed_mask[c]) {
                const std::size_t from = static_cast<std::size_t>(starts[static_cast<std::size_t>(last_free)]);
                const std::size_t count =
                    static_cast<std::size_t>(starts[static_cast<std::size_t>(last_free) + 1]) - from;
                if (rows.size() + count > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
                // Appended one by one, since vector::insert must not be given a range of the same
                // vector.
                for (std::size_t i = from; i < from + count; ++i) {
                    const int r = rows[i];
                    rows.push_back(r);
                }
                starts[static_cast<std::size_t>(c) + 1] = static_cast<int>(rows.size());
                continue;
            }
            column.clear();
            if (!prescribed_mask[c]) {
                for (int q = incident_start[a]; q < incident_start[a + 1]; ++q) {
                    const int e = incident[q];
                    const int d = element_dofs[e];
                    // The element has no such DOF at its nodes, so it adds nothing to this column.
                    if (k >= d) continue;
                    for (int t = element_start[e]; t < element_start[e + 1]; ++t) {
                        const int base = element_nodes[t] * dpn;
                        for (int j = 0; j < d; ++j) {
                            const int r = base + j;
                            // Prescribed rows are left out of free columns, just as prescribed
                            // columns hold no free rows.
                            if (prescribed_mask[r] || seen[r] == c) continue;
                            seen[r] = c;
                            column.push_back(r);
                        }
                    }
                }
            }
            // A prescribed column's unit diagonal, or the stabilising spring of
            // a DOF that no element holds.
            if (seen[c] != c) column.push_back(c);
            // Elements are met in incidence order, so the rows must be sorted to ascend within the
            // column.
            std::sort(column.begin(), column.end());
            if (rows.size() + column.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
            rows.insert(rows.end(), column.begin(), column.end());
            starts[static_cast<std::size_t>(c) + 1] = static_cast<int>(rows.size());
            // Set after starts is complete for c, as a later copy reads both ends of this column.
            if (k < held_by_all && !prescribed_mask[c]) last_free = c;
        }
    }
    // The analysis keeps the pattern through the factor, without the spare room.
    rows.shrink_to_fit();
    return true;
}

}  // namespace quellarion
