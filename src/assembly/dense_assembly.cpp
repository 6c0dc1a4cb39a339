/*
 * Builds the global stiffness as one dense square matrix and reduces it by the constraints.
 * Assembly sums element matrices first, then springs if wanted, connectors and the coupling
 * boundary springs. The reduction is a separate step that changes both K and f in place.
 */
#include "assembly/dense_assembly.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_boundary.hpp"
#include "model/dof_map.hpp"
#include "assembly/element_dofs.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/node_transforms.hpp"
#include "assembly/rigid_bodies.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "model/step_kernel_state.hpp"
#include "assembly/connector_equations.hpp"
#include "structural/springs.hpp"

namespace quellarion {

Matrix assemble_stiffness(const KernelContext& ctx, const Model& model, const DofMap& dof_map, bool leave_out_springs) {
    ElementPropertyScope scope(model, use_element_property_index(ctx, model));
    const auto n = static_cast<std::size_t>(dof_map.ndof > 0 ? dof_map.ndof : 0);
    Matrix K;
    K.rows = static_cast<int>(n);
    K.cols = static_cast<int>(n);
    K.data.assign(n * n, 0.0);
    const NodeTransforms transforms = build_node_transforms(model);

    std::vector<double> ke;
    std::vector<int> edofs;
    // The DOF count returned with each element matrix also sizes its DOF list, which keeps the two
    // consistent: an 8-node solid with 3 DOFs per node has 24 DOFs and 576 entries.
    for (const auto& [eid, element] : model.elements) {
        if (!is_stiffness_bearing(model, eid, element)) continue;
        const int d = assembly_element_ke(ctx, model, eid, element, transforms, ke);
        fill_edofs(dof_map, element, d, edofs);
        if (ke.size() != edofs.size() * edofs.size()) {
            throw std::runtime_error("单元刚度维度不匹配 eid=" + std::to_string(eid));
        }
        scatter_ke(K, edofs, ke);
    }
    if (!leave_out_springs) add_spring_stiffness(K, model, dof_map, false, false);
    add_connector_stiffness(K, model, dof_map, step_kernel_state_of(ctx).connector_inv_dt);
    add_coupling_boundary_stiffness(K, model, dof_map);
    return K;
}

// Adds into what K already holds, so elements sharing a node accumulate. Both matrices are stored
// by rows, and every entry of edofs must be a valid row and column of K.
void scatter_ke(Matrix& K, const std::vector<int>& edofs, const std::vector<double>& ke) {
    const std::size_t n = edofs.size();
    if (n == 0) return;
    if (ke.size() != n * n) {
        throw std::runtime_error("单元刚度维度不匹配: 自由度 " + std::to_string(n) + " 个, 矩阵 " +
                                 std::to_string(ke.size()) + " 项");
    }
    const auto cols = static_cast<std::size_t>(K.cols);
    for (std::size_t p = 0; p < n; ++p) {
        double* grow = K.data.data() + static_cast<std::size_t>(edofs[p]) * cols;
        const double* erow = ke.data() + p * n;
        for (std::size_t q = 0; q < n; ++q) grow[static_cast<std::size_t>(edofs[q])] += erow[q];
    }
}

void apply_constraints_and_transforms(const KernelContext& ctx, Matrix& K, std::vector<double>& f, const Model& model,
                                      const DofMap& dof_map, AffineConstraints* constraints) {
    AffineConstraints local;
    AffineConstraints* set = constraints ? constraints : &local;
    // A set that already has lines is used as it stands, neither filled nor closed again, so the
    // caller must hand it over closed.
    if (set->empty()) {
        populate_affine_constraints(ctx, *set, model, dof_map, nullptr);
        set->close();
    }
    // Condensing comes first, the rigid body penalties are added to the reduced matrix, and the
    // rotations are stabilised last, when the other stiffness is in place.
    set->condense(K, f);
    apply_rigid_body_penalties(K, model, dof_map);
    stabilize_unused_rotations(K, dof_map);
}

}  // namespace quellarion
