#pragma once
// The temperature inputs of a static run (-ntfield, --msh, --temp) combined into
// one field record.
#include <string>

#include "fields/ntfield.hpp"

namespace quellarion {

// Empty paths mean "not named". Reads the named files in a fixed order and
// returns a record with at least one nodal temperature; throws
// std::runtime_error for an unusable combination, reader errors pass on.
TemperatureFieldFile load_temperature_sources(const std::string& ntfield_path, const std::string& msh_path,
                                              const std::string& temp_path);

// Gives the mesh the temperatures of source: by node id when the ids are shared
// node ids, by nearest point when only positions relate them (always so for a
// point cloud), else as they are. Earlier temperatures of the mesh are replaced.
void merge_mesh_and_temp(TemperatureFieldFile& mesh, const TemperatureFieldFile& source);

}  // namespace quellarion
