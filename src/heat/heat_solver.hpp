#pragma once
// Steady-state conduction K T = f of a heat model: element conduction, surface
// films, fixed temperatures and tied surfaces; dense up to 800 nodes, sparse above.
#include <cstdint>
#include <map>

namespace quellarion {

struct Model;
struct Material;

// Nodal temperatures of every node of the node table. Throws std::runtime_error
// (messages of the conduction solver), InputError for refused films, ties and
// inverted elements, SolutionValidationError for a singular dense system or a
// non-finite temperature.
std::map<std::int32_t, double> solve_heat_conduction(const Model& model);

// Dense/sparse threshold, exposed so tests can force either path on small models.
inline constexpr std::int32_t kHeatDenseNodeLimit = 800;
std::map<std::int32_t, double> solve_heat_conduction(const Model& model, bool force_sparse);

// What the solve would refuse of the model before it solves anything
// (materials and conductivities, film faces, ties; with element_matrices,
// elements whose conduction matrix cannot be made), so that a check run
// refuses it too. The run itself finds the elements while it assembles.
void refuse_unsolvable_heat_model(const Model& model, bool element_matrices);

// Refuses a temperature map holding NaN or infinity (NONFINITE_RESULT).
void check_heat_temperatures_finite(const std::map<std::int32_t, double>& temperatures);

namespace heat {
// The element's material: the first section assignment (by element-set name)
// covering it, else the only material. Throws "截面材料未定义: " / "单元未找到材料: ".
const Material& material_of_element(const Model& model, std::int32_t element_id);
}  // namespace heat

}  // namespace quellarion
