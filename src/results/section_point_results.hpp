#pragma once
// Shell section points: which stored face of a shell is its section point SNEG
// (number 1) or SPOS (number 5).
#include <string>

namespace quellarion {

struct Model;
struct Element;

// True when a 4-node shell's diagonal normal points against the normal of its
// first three nodes; false for every other element. Throws std::out_of_range
// ("map::at") when one of the nodes used has no coordinates.
bool shell_element_section_flip(const Model& model, const Element& element);
// Section point 1 -> 0 (4 when flipped), 5 -> 4 (0 when flipped), others 0.
int shell_section_physical_layer(const Model& model, const Element& element, int section_point);

}  // namespace quellarion
