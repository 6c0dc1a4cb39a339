/*
 * Tells whether an element belongs to a rigid body by searching the element sets the bodies name;
 * the penalty hook leaves the matrix as it is.
 */
#include "assembly/rigid_bodies.hpp"

#include <algorithm>

#include "model/model.hpp"

namespace quellarion {

bool is_rigid_body_element(const Model& model, std::int32_t element_id) {
    for (const auto& rb : model.rigid_bodies) {
        if (rb.elset.empty()) continue;
        auto it = model.elsets.find(rb.elset);
        // A set name missing from the model is passed over, not an error.
        if (it == model.elsets.end()) continue;
        if (std::find(it->second.begin(), it->second.end(), element_id) != it->second.end()) {
            return true;
        }
    }
    return false;
}

void apply_rigid_body_penalties(Matrix&, const Model&, const DofMap&) {}

}  // namespace quellarion
