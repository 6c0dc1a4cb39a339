#include "structural/structural_elements.hpp"

#include <stdexcept>
#include <string>

#include "model/model.hpp"

namespace quellarion {

std::vector<double> structural_element_stiffness(const Model&, std::int32_t element_id,
                                                 const Element& element) {
    throw std::runtime_error("not implemented: structural element stiffness (" + element.type +
                             ", element " + std::to_string(element_id) + ")");
}

}  // namespace quellarion
