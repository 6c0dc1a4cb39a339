#pragma once
// End releases of two-node beams: the released rotations are internal hinge
// rotations condensed out of the element stiffness.
#include <cstdint>
#include <vector>

namespace quellarion {

struct Model;
struct Element;

// The condensed 12 x 12 stiffness of K0 (the stiffness without releases) and,
// when u holds 12 entries, u rewritten to the element body's displacement
// (the hinge rotations added). A copy of K0 when no release bit is set.
// Throws "梁端释放消元输入无效", "梁端释放内部刚度非正或退化",
// "梁端释放消元残差超限" or "梁端释放位移长度无效"; u changes only on success.
std::vector<double> beam_release_operator(const Model& model, std::int32_t element_id,
                                          const Element& element, const std::vector<double>& K0,
                                          std::vector<double>& u);

}  // namespace quellarion
