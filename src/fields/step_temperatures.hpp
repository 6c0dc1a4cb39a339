#pragma once
// A temperature field read from files becomes the step temperatures of a model.
#include "fields/ntfield.hpp"
#include "fields/temperature_map_options.hpp"

namespace quellarion {

struct Model;

// Maps the field onto every model node and stores the values as step
// temperatures; with zero_initial every node's initial temperature becomes 0.
// Targets that the mapping could not serve (no parent element, no source node of
// the same id) get 0 and are counted on the standard error stream. Mapping errors
// pass on and leave the model untouched. A point cloud (ids that are point
// numbers) is refused in the node-id mode.
void apply_ntfield_to_model(Model& model, const TemperatureFieldFile& field, const TempMapOptions& options,
                            bool zero_initial);
// Auto when interpolate, else NodeId, with the given exterior tolerance.
void apply_ntfield_to_model(Model& model, const TemperatureFieldFile& field, bool interpolate,
                            bool zero_initial, double exterior_tol);

}  // namespace quellarion
