#include "structural/springs.hpp"

#include <stdexcept>

#include "model/model.hpp"

namespace quellarion {

bool model_has_springs(const Model& model) {
    if (!model.springs.empty()) return true;
    for (const auto& [id, e] : model.elements) {
        if (e.type == "SPRING1" || e.type == "SPRING2" || e.type == "SPRINGA") return true;
    }
    return false;
}

void add_spring_stiffness(Matrix&, const Model& model, const DofMap&, bool, bool add_nothing) {
    if (add_nothing || !model_has_springs(model)) return;
    throw std::runtime_error("not implemented: spring stiffness");
}

void add_spring_triplets(TripletList&, const Model& model, const DofMap&,
                         const AffineConstraints&, const std::vector<double>*, bool) {
    if (!model_has_springs(model)) return;
    throw std::runtime_error("not implemented: spring triplets");
}

void add_spring_internal_force(std::vector<double>&, const Model& model, const DofMap&,
                               const std::vector<double>&, bool) {
    if (!model_has_springs(model)) return;
    throw std::runtime_error("not implemented: spring internal force");
}

}  // namespace quellarion
