#pragma once
// Corner directors of a four-node shell averaged over the flat normals of the
// shell elements that share each corner (within 20 degrees of the element's
// own normal, reversed neighbours turned round).
#include <array>

namespace quellarion {

struct Model;
struct Element;

std::array<std::array<double, 3>, 4> s4_averaged_corner_normals(const Model& model, const Element& element);

}  // namespace quellarion
