/*
 * Turns the text given for the temperature-map option into a TempMapMode, accepting several
 * spellings for some modes and throwing on anything it does not know.
 */
#include "heat/temperature_map_options.hpp"

#include <stdexcept>

namespace quellarion {

TempMapMode parse_temp_map_mode(const std::string& value) {
    std::string v = value;
    for (char& c : v) {
        // Only ASCII letters are folded, so matching does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (v == "auto") return TempMapMode::auto_;
    if (v == "id" || v == "nodeid" || v == "node-id") return TempMapMode::nodeid;
    if (v == "fem" || v == "interp" || v == "interpolate") return TempMapMode::fem;
    if (v == "nn" || v == "nearest") return TempMapMode::nearest;
    if (v == "idw") return TempMapMode::idw;
    throw std::runtime_error("未知 --temp-map: " + value + "（auto|nodeid|fem|nearest|idw）");
}

}  // namespace quellarion
