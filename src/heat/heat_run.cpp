/*
 * Forwards its two calls: the model test goes to heat_kernels_apply, the run to run_heat_analysis,
 * with arguments and results passed through unchanged.
 */
#include "heat/heat_run.hpp"

#include <stdexcept>

#include "heat/heat_analysis.hpp"
#include "model/built_kernels.hpp"
#include "model/model.hpp"

namespace quellarion {

bool is_heat_model(const Model& model) noexcept { return heat_kernels_apply(model); }

HeatSummary solve_heat(const HeatOptions& options, std::ostream* console, ParsedDeck* deck) {
    return run_heat_analysis(options, console, deck);
}

}  // namespace quellarion
