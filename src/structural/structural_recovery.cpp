/*
 * Chooses the recovery routine for one element by its family and hands it the displacements and
 * both output arrays. The arrays are sized before that choice, so an element no branch takes still
 * returns one zero tensor per node.
 */
#include "structural/structural_recovery.hpp"

#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "structural/beam_truss_recovery.hpp"
#include "structural/membranes.hpp"
#include "structural/shell_kernels.hpp"

namespace quellarion {

void structural_nodal_strain_stress(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                                    const std::vector<double>& ue, std::vector<std::array<double, 6>>& strain,
                                    std::vector<std::array<double, 6>>& stress, double thickness_position) {
    const std::size_t n = element.nodes.size();
    strain.assign(n, {});
    stress.assign(n, {});
    const ElementFamily family = traits_of(element).family;
    if (family == ElementFamily::membrane) {
        membrane_nodal_strain_stress(model, element_id, element, ue, strain, stress);
        return;
    }
    // Both shell families share one routine, and no other branch reads thickness_position.
    if (family == ElementFamily::shell || family == ElementFamily::axisymmetric_shell) {
        shell_nodal_strain_stress(ctx, model, element_id, element, ue, strain, stress, thickness_position);
        return;
    }
    // The line routines below are reached with exactly two nodes; a three-node beam leaves here
    // with its zeros.
    if (n != 2) return;
    if (family == ElementFamily::truss) {
        truss_nodal_strain_stress(model, element_id, element, ue, strain, stress);
    } else if (family == ElementFamily::beam) {
        beam_nodal_strain_stress(*ctx.structural, model, element_id, element, ue, strain, stress);
    }
}

}  // namespace quellarion
