#pragma once
// C3D8RH with a Marlow hyperelastic material: one constant pressure from the
// volume-averaged dilatation and a bulk modulus, a volume-averaged Marlow
// deviatoric stress at 2x2x2 points, and an enhanced-minus-plain one-point
// stiffness as stabilisation; the tangent by central differences of the force.
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct ElementState;

// Throws std::domain_error "Marlow u-p 积分点无效", "Marlow u-p 变形梯度无效",
// "Marlow u-p 切线参考长度无效", "C3D8R 泡沫沙漏模量无效" and the Jacobian and stress
// errors. K (576) is written only when given.
void marlow_c3d8rh_up_schur_force_tangent(const NodeCoords& coords, const Material& m,
                                          const std::vector<double>& u, ElementState& state,
                                          std::vector<double>& force, std::vector<double>* K);

}  // namespace quellarion
