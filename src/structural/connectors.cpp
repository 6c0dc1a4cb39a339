/*
 * Guards the global assembly against models with connectors: the four add functions throw a
 * runtime_error when the model holds a CONN3D2 element, and otherwise return with matrix, triplets
 * and vectors untouched. A caller may therefore run them on a model without connectors and get the
 * same system back.
 */
#include "structural/connectors.hpp"

#include <stdexcept>

#include "model/model.hpp"

namespace quellarion {

bool model_has_connectors(const Model& model) {
    for (const auto& [id, e] : model.elements) {
        if (e.type == "CONN3D2") return true;
    }
    return false;
}

void add_connector_stiffness(Matrix&, const Model& model, const DofMap&) {
    if (model_has_connectors(model)) {
        throw std::runtime_error("not implemented: connector stiffness (CONN3D2)");
    }
}

void add_connector_triplets(TripletList&, const Model& model, const DofMap&,
                            const AffineConstraints&) {
    if (model_has_connectors(model)) {
        throw std::runtime_error("not implemented: connector triplets (CONN3D2)");
    }
}

void add_connector_loads(std::vector<double>&, const Model& model, const DofMap&) {
    if (model_has_connectors(model)) {
        throw std::runtime_error("not implemented: connector loads (CONN3D2)");
    }
}

// Neither the triplet pointer nor the displacements are read here, so a null pointer is accepted.
void add_connector_nonlinear_force_and_triplets(std::vector<double>&, TripletList*,
                                                const Model& model, const DofMap&,
                                                const AffineConstraints&,
                                                const std::vector<double>&) {
    if (model_has_connectors(model)) {
        throw std::runtime_error("not implemented: connector internal force (CONN3D2)");
    }
}

}  // namespace quellarion
