#pragma once
// Entry of a steady-state heat run, and the test that tells a heat deck apart.
#include <cstdint>
#include <ostream>
#include <string>

#include "driver/solver_options.hpp"

namespace quellarion {

struct Model;
struct ParsedDeck;

struct HeatSummary {
    std::int32_t nodes = 0;
    std::int32_t elements = 0;
    std::int32_t temperature_bcs = 0;
    double T_min = 0.0;
    double T_max = 0.0;
    std::string result_dir;
    std::string ntfield;
    std::string asc2;
    std::string t_csv;
    std::string status = "FAILED";
};

// True for a *HEAT TRANSFER procedure, any DC3D* conduction element, or fixed
// temperatures without any displacement boundary. Never throws.
bool is_heat_model(const Model& model) noexcept;

// Runs a steady-state heat analysis; progress lines go to console (standard
// output when null). The model of a deck the caller has read already (deck not
// null) is taken over and its pre-check report printed, not read again.
HeatSummary solve_heat(const HeatOptions& options, std::ostream* console, ParsedDeck* deck = nullptr);

}  // namespace quellarion
