/*
 * Defines two functions that take no KernelContext and compute nothing: a call to either ends in
 * std::runtime_error, with the element type and number in the message.
 */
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

// Throws before touching its output arguments, so the new state, force and tangent keep the values
// the caller gave them.
void structural_element_internal_force_and_tangent(
    const Model&, std::int32_t element_id, const Element& element, const std::vector<double>&,
    const std::vector<double>&, const ElementState&, ElementState&, std::vector<double>&,
    std::vector<double>&, const std::vector<double>&, const std::vector<double>&, bool) {
    throw std::runtime_error("not implemented: structural element internal force (" +
                             element.type + ", element " + std::to_string(element_id) + ")");
}

}  // namespace quellarion
