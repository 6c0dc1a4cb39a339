/*
 * Converts mapping modes between command-line words and the enum; each name printed here is also a
 * word the parser accepts.
 */
#include "fields/temperature_map_options.hpp"

#include <cctype>
#include <stdexcept>

namespace quellarion {

TempMapMode parse_temp_map_mode(const std::string& value) {
    std::string v = value;
    // std::tolower is undefined for negative values other than EOF, and a char of a non-ASCII byte
    // may be negative, hence the cast. The untouched value stays available for the error text.
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "auto") return TempMapMode::Auto;
    if (v == "id" || v == "nodeid" || v == "node-id") return TempMapMode::NodeId;
    if (v == "fem" || v == "interp" || v == "interpolate") return TempMapMode::Fem;
    if (v == "nn" || v == "nearest") return TempMapMode::Nearest;
    if (v == "idw") return TempMapMode::Idw;
    throw std::runtime_error("未知 --temp-map: " + value + "（auto|nodeid|fem|nearest|idw）");
}

// An out-of-range number cast to the enum reads "auto" instead of failing.
const char* temp_map_mode_name(TempMapMode mode) {
    switch (static_cast<int>(mode)) {
        case 1: return "nodeid";
        case 2: return "fem";
        case 3: return "nearest";
        case 4: return "idw";
        default: return "auto";
    }
}

}  // namespace quellarion
