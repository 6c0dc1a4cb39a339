#pragma once
// Linear stiffness of shells, membranes, beams, trusses and discrete elements.
#include <cstdint>
#include <vector>

namespace quellarion {

struct Model;
struct Element;

// Dense row-major stiffness: 6 DOFs per node for beams and shells, 3 otherwise.
std::vector<double> structural_element_stiffness(const Model& model, std::int32_t element_id,
                                                 const Element& element);

}  // namespace quellarion
