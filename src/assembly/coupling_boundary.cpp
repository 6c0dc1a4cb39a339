#include "assembly/coupling_boundary.hpp"

#include <stdexcept>
#include <string>

#include "model/model.hpp"

namespace quellarion {

namespace {

// The penalty itself is not built yet; a model that would need it is refused
// rather than solved without the hold on its reference node.
void refuse_held_reference_nodes(const Model& model, const char* what) {
    for (const auto& c : model.couplings) {
        if (c.ref_node == 0) continue;
        auto it = model.boundary_values.lower_bound({c.ref_node, 0});
        if (it != model.boundary_values.end() && it->first.first == c.ref_node) {
            throw std::runtime_error(std::string("not implemented: ") + what +
                                     " (boundary on coupling reference node " +
                                     std::to_string(c.ref_node) + ")");
        }
    }
}

}  // namespace

void add_coupling_boundary_stiffness(Matrix&, const Model& model, const DofMap&) {
    refuse_held_reference_nodes(model, "coupling boundary stiffness");
}

void add_coupling_boundary_triplets(TripletList&, const Model& model, const DofMap&,
                                    const AffineConstraints&) {
    refuse_held_reference_nodes(model, "coupling boundary triplets");
}

void add_coupling_boundary_internal_force(std::vector<double>&, const Model& model,
                                          const DofMap&, const AffineConstraints&,
                                          const std::vector<double>&) {
    refuse_held_reference_nodes(model, "coupling boundary internal force");
}

void add_coupling_boundary_loads(std::vector<double>&, const Model& model, const DofMap&) {
    refuse_held_reference_nodes(model, "coupling boundary loads");
}

}  // namespace quellarion
