#include "model/built_kernels.hpp"

#include "model/element_predicates.hpp"

namespace quellarion {

bool stress_kernel_built(const std::string& type) {
    return type_is_one_of(type, "C3D8", "C3D4", "C3D6", "C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "CPE3", "CPE4",
                          "CPE4R", "CPE4I", "CPS3", "CPS4", "CPS4R", "CPS4I", "CPS6", "CPS6M", "CPS8", "CPS8R",
                          "CAX3", "CAX4", "CAX4R", "C3D10", "C3D10M", "C3D15", "C3D20", "C3D20R",
                          // Discrete springs and connectors, assembled by the structural room.
                          "SPRING1", "SPRING2", "SPRINGA", "CONN3D2",
                          // Trusses, membranes and beams of the structural room.
                          "T3D2", "T2D2", "M3D3", "M3D4", "B31", "B33", "B21", "B23", "B32",
                          // Shells (SAX1 is stored as a two-node SAX2 and refused by the reader).
                          "S3", "S3R", "S4", "S4R", "S8R", "S8R5", "STRI65", "SAX2",
                          // The reference element of a distributing coupling: no stiffness, every loop skips it.
                          "DCOUP3D",
                          // Rigid surfaces for contact: no stiffness; their nodes follow a rigid
                          // body's reference node or are held by boundary conditions.
                          "R2D2", "R3D3", "R3D4");
}

bool nlgeom_kernel_built(const std::string& type) {
    // The quadratic shells, SAX2 and B32 take their linear stiffness under
    // NLGEOM too, so they are not among these.
    return type_is_one_of(type, "C3D8", "C3D8H", "C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "C3D4", "C3D4H", "C3D6",
                          "C3D6H", "C3D10", "C3D10H", "B21", "B23", "B31", "B33", "S3", "S3R", "S4", "S4R", "T3D2",
                          "T2D2", "M3D3", "M3D4");
}

bool plastic_structural_kernel_built(const std::string& type) {
    return type_is_one_of(type, "S3", "S3R", "S4", "S4R", "B21", "B23", "B31", "B33", "T3D2", "T2D2");
}

bool body_load_kernel_built(const std::string& type) {
    // The quadratic shells, SAX2 and the three-node beam have no mass rule.
    return type_is_one_of(type, "T3D2", "T2D2", "B21", "B23", "B31", "B33", "S3", "S3R", "S4", "S4R", "M3D3",
                          "M3D4", "C3D8", "C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "DC3D8", "C3D4", "DC3D4", "C3D6",
                          "DC3D6", "CPE4", "CPS4", "CPE4I", "CPS4I", "CPE4R", "CPS4R", "CAX4", "CAX4R", "CPE3", "CPS3",
                          "CAX3", "CPS6", "CPS6M", "CPS8", "CPS8R", "C3D10", "DC3D10", "C3D10M", "C3D15", "DC3D15",
                          "C3D20", "DC3D20", "C3D20R");
}

bool massless_by_design(const std::string& type) {
    return type_is_one_of(type, "SPRING1", "SPRING2", "SPRINGA", "CONN3D2", "DCOUP3D", "MASS", "ROTARYI");
}

bool conduction_kernel_built(const std::string& type) {
    // The types the heat room's conduction matrices take.
    return type_is_one_of(type, "C3D4", "DC3D4", "C3D6", "DC3D6", "C3D8", "C3D8R", "C3D8RH", "DC3D8", "C3D10",
                          "C3D10M", "DC3D10", "C3D15", "DC3D15", "C3D20", "C3D20R", "DC3D20");
}

namespace {

bool conduction_type(const std::string& type) { return type.rfind("DC3D", 0) == 0; }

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
        if (conduction_type(element.type)) {
            conduction = true;
            break;
        }
    return heat_by_procedure_and_records(model, conduction);
}

bool heat_kernels_apply(const Model& model, const ElementTypeCensus& types) {
    return heat_by_procedure_and_records(model, types.any(conduction_type));
}

}  // namespace quellarion
