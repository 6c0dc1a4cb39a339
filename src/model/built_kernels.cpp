#include "model/built_kernels.hpp"

#include "model/element_traits.hpp"

namespace quellarion {

bool stress_kernel_built(const std::string& type) { return element_traits(type).has(kStressKernel); }
bool nlgeom_kernel_built(const std::string& type) { return element_traits(type).has(kNlgeomKernel); }
bool plastic_structural_kernel_built(const std::string& type) {
    return element_traits(type).has(kPlasticStructuralKernel);
}
bool body_load_kernel_built(const std::string& type) { return element_traits(type).has(kBodyLoadKernel); }
bool massless_by_design(const std::string& type) { return element_traits(type).has(kMasslessByDesign); }
bool conduction_kernel_built(const std::string& type) { return element_traits(type).has(kConductionKernel); }

namespace {

bool conduction_type(const std::string& type) { return element_traits(type).family == ElementFamily::heat_transfer; }

// The part of the answer that does not depend on the element types.
bool heat_by_procedure_and_records(const Model& model, bool conduction_elements) {
    if (model.procedure == "HEAT" || conduction_elements) return true;
    // The boundary map also holds the fixed temperatures (DOF 11); only a
    // displacement DOF makes the deck a stress deck.
    for (const auto& [key, value] : model.boundary_values)
        if (key.second >= 1 && key.second <= 6) return false;
    return !model.node_values_a.empty();
}

}  // namespace

bool heat_kernels_apply(const Model& model) {
    if (model.procedure == "HEAT") return true;
    bool conduction = false;
    for (const auto& [id, element] : model.elements)
        if (traits_of(element).family == ElementFamily::heat_transfer) {
            conduction = true;
            break;
        }
    return heat_by_procedure_and_records(model, conduction);
}

bool heat_kernels_apply(const Model& model, const ElementTypeCensus& types) {
    return heat_by_procedure_and_records(model, types.any(conduction_type));
}

}  // namespace quellarion
