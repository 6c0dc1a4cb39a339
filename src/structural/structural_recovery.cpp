#include "structural/structural_recovery.hpp"

#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "structural/beam_truss_recovery.hpp"
#include "structural/membranes.hpp"
#include "structural/shell_kernels.hpp"

namespace quellarion {

void structural_nodal_strain_stress(const Model& model, std::int32_t element_id, const Element& element,
                                    const std::vector<double>& ue, std::vector<std::array<double, 6>>& strain,
                                    std::vector<std::array<double, 6>>& stress, double thickness_position) {
    const std::size_t n = element.nodes.size();
    strain.assign(n, {});
    stress.assign(n, {});
    const std::string& t = element.type;
    if (is_membrane_etype(t)) {
        membrane_nodal_strain_stress(model, element_id, element, ue, strain, stress);
        return;
    }
    if (is_shell(t)) {
        shell_nodal_strain_stress(model, element_id, element, ue, strain, stress, thickness_position);
        return;
    }
    if (n != 2) return;
    if (t == "T3D2" || t == "T2D2") {
        truss_nodal_strain_stress(model, element_id, element, ue, strain, stress);
    } else if (is_beam(t)) {
        beam_nodal_strain_stress(model, element_id, element, ue, strain, stress);
    }
}

}  // namespace quellarion
