#pragma once
// The one output frame of a heat run: temperatures, gradients GT and fluxes
// HF = -k grad T per element node and averaged per node.
#include <cstdint>
#include <map>

#include "model/result_records.hpp"

namespace quellarion {

struct Model;

// Gradients are evaluated at each element node from the element's own shape
// functions (linear and quadratic solids alike); elements of other types add
// nothing. Refuses non-finite temperatures (NONFINITE_RESULT).
ThermalFieldResult compute_thermal_field_result(const Model& model,
                                                const std::map<std::int32_t, double>& temperatures,
                                                double time, std::int32_t increment);

}  // namespace quellarion
