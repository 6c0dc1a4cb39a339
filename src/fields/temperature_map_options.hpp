#pragma once
// How a static run maps a foreign temperature field onto its own nodes.
#include <cstdint>
#include <string>

namespace quellarion {

enum class TempMapMode : int { Auto = 0, NodeId = 1, Fem = 2, Nearest = 3, Idw = 4 };

struct TempMapOptions {
    TempMapMode mode = TempMapMode::Auto;
    double exterior_tol = 0.05;           // fraction of the mean source element size
    double absolute_exterior_tol = 0.0;   // model units, 0 = none
    std::int32_t idw_k = 8;
    double idw_power = 2.0;
};

// Case-insensitive (ASCII) mode name with its aliases. Throws std::runtime_error
// for any other word.
TempMapMode parse_temp_map_mode(const std::string& value);

// "auto", "nodeid", "fem", "nearest" or "idw"; any unknown value reads "auto".
const char* temp_map_mode_name(TempMapMode mode);

}  // namespace quellarion
