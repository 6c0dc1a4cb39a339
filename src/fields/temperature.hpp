#pragma once
// Mapping a nodal temperature field given on foreign points (optionally with
// source elements) onto target nodes, and the nodal temperature changes a step
// derives from the mapped values.
#include <array>
#include <cstdint>
#include <map>

#include "fields/fem_field_mapper.hpp"
#include "fields/temperature_map_options.hpp"
#include "model/mesh_records.hpp"

namespace quellarion {

struct Model;

using NodeCoordMap = std::map<std::int32_t, std::array<double, 3>>;
using NodeScalarMap = std::map<std::int32_t, double>;

// The mode Auto stands for with this source: Fem with elements, else Nearest with
// coordinates, else NodeId. Other modes are returned as they are.
TempMapMode resolve_temp_map_mode(TempMapMode mode, bool has_elements, bool has_coords);

// One temperature per target id. stats may be null; when given it is zeroed and
// only the Fem path fills it. Throws std::runtime_error for Fem without source
// elements, Nearest/Idw without source points and an unknown mode; errors of the
// field mapper pass on. A source node without a temperature counts as 0.
NodeScalarMap map_temperature_field(const NodeCoordMap& targets, const NodeCoordMap& source_coords,
                                    const std::map<std::int32_t, Element>& source_elements,
                                    const NodeScalarMap& source_temps, const TempMapOptions& options,
                                    FemMapStats* stats);
NodeScalarMap map_temperature_field(const NodeCoordMap& targets, const NodeCoordMap& source_coords,
                                    const std::map<std::int32_t, Element>& source_elements,
                                    const NodeScalarMap& source_temps, const TempMapOptions& options);
// Fem with the given relative exterior tolerance.
NodeScalarMap map_temperature_field(const NodeCoordMap& targets, const NodeCoordMap& source_coords,
                                    const std::map<std::int32_t, Element>& source_elements,
                                    const NodeScalarMap& source_temps, double exterior_tol);

// Number of target ids without a source temperature of the same id (the zeros a
// NodeId mapping writes).
std::uint64_t node_id_mapping_misses(const NodeCoordMap& targets, const NodeScalarMap& source_temps);

// Overwrites (or inserts) the model's step temperature of every id of the map.
void apply_mapped_to_step(Model& model, const NodeScalarMap& mapped);

// Temperature change of every model node at fraction x of the step:
// (1 - x) Tp + x Ts - T0, Tp defaulting to T0 and Ts to Tp.
NodeScalarMap nodal_delta_temperature(const Model& model, double x);

// a / b, 1 when b is 0.
double load_factor(double a, double b);

}  // namespace quellarion
