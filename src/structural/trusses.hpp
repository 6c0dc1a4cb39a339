#pragma once
// Two-node trusses (T3D2, T2D2): linear stiffness and the uniaxial
// elastic-plastic force and tangent, with Green-Lagrange strain under NLGEOM.
#include <cstdint>
#include <vector>

namespace quellarion {

struct Model;
struct Element;
struct ElementState;

// 6 x 6 row-major; throws "桁架单元无材料".
std::vector<double> truss_stiffness(const Model& model, std::int32_t element_id,
                                    const Element& element);

// f_int (6) and K_t (36) always; state_new gets one fibre state when the truss
// has a material and a length.
void truss_internal_force(const Model& model, std::int32_t element_id, const Element& element,
                          const std::vector<double>& u_start, const std::vector<double>& u_trial,
                          const ElementState& state_old, ElementState& state_new,
                          std::vector<double>& f_int, std::vector<double>& K_t,
                          const std::vector<double>& temperatures,
                          const std::vector<double>& temperature_increments);

}  // namespace quellarion
