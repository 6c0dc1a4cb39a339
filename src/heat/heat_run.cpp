#include "heat/heat_run.hpp"

#include <stdexcept>

#include "heat/heat_analysis.hpp"
#include "model/model.hpp"

namespace quellarion {

bool is_heat_model(const Model& model) noexcept {
    if (model.procedure == "HEAT") return true;
    for (const auto& [id, element] : model.elements) {
        const std::string& t = element.type;
        if (t == "DC3D4" || t == "DC3D6" || t == "DC3D8" || t == "DC3D10" || t == "DC3D15" ||
            t == "DC3D20")
            return true;
    }
    // The boundary map also holds the fixed temperatures (DOF 11); only a
    // displacement DOF makes the deck a stress deck.
    for (const auto& [key, value] : model.boundary_values)
        if (key.second >= 1 && key.second <= 6) return false;
    return !model.node_values_a.empty();
}

HeatSummary solve_heat(const HeatOptions& options, std::ostream* console) {
    return run_heat_analysis(options, console);
}

}  // namespace quellarion
