/*
 * Decides from the model's features whether a step needs increments, and derives the time limits
 * an incremental step starts with. Settings that are not positive fall back to values based on the
 * step time, the largest increment may then be cut, and the increment limit is raised to at least
 * 2000.
 */
#include "static/step/step_path.hpp"

#include <algorithm>
#include <cstdlib>

#include "model/step_records.hpp"
#include "static/state/run_log.hpp"
#include "structural/connector_laws.hpp"

namespace quellarion {

StepPathDecision decide_step_path(const AnalysisFeatures& working) {
    if (working.plastic_elements) return {true, "PLASTIC"};
    if (working.nlgeom) return {true, "NLGEOM"};
    if (working.contact_pairs) return {true, "CONTACT PAIR"};
    if (working.nonlinear_connectors) return {true, "CONNECTOR"};
    return {};
}

StepTimeControls step_time_controls(const AnalysisFeatures& working, const StepDef& step,
                                    const IncrementSwitches& switches,
                                    const SpringContinuationSwitches& springs, const RunLogger* log) {
    StepTimeControls c;
    const double T = step.time_period;
    c.t_eff = T > 0.0 ? T : 1.0;
    c.initial_increment = step.initial_increment > 0.0 ? step.initial_increment : c.t_eff;
    c.min_increment = step.min_increment > 0.0 ? step.min_increment : 1e-5 * c.t_eff;
    c.dt_max = step.max_increment > 0.0 ? step.max_increment : c.t_eff;
    c.rate_dependent_material = working.rate_dependent_material;
    const bool plastic = working.plastic_elements;
    // With plasticity as the sole nonlinearity among those tested here, the automatic cap below is
    // skipped and dt_max may stay at the whole step.
    c.plastic_only_step = plastic && !working.nlgeom && !step.visco && !c.rate_dependent_material &&
                          !working.contact_pairs && !working.nonlinear_springs;

    // A set switch replaces the automatic cap altogether, even when its value is not positive or
    // too large to cut dt_max.
    if (switches.static_dt_max_set) {
        const double cap = switches.static_dt_max;
        if (cap > 0.0 && c.dt_max > cap + 1e-15) {
            log_line(log, 1, "[static] QLR_STATIC_DT_MAX " + format_fixed6(c.dt_max) + " -> " +
                                  format_fixed6(cap));
            c.dt_max = cap;
        }
    } else if (c.dt_max >= c.t_eff - 1e-15 && !c.plastic_only_step) {
        // Reached when dt_max still spans the whole step. With T = 1 and 500 increments asked for,
        // the cap is 1/100, or 1/500 under the full-increments switch.
        const int n = step.max_increments >= 1 ? step.max_increments : 100;
        const int divisor = switches.dt_cap_full_increments ? n : std::min(n, 100);
        const double cap = c.t_eff / divisor;
        if (c.dt_max > cap + 1e-15) {
            log_line(log, 1, "[static] dt_max " + format_fixed6(c.dt_max) + " -> T/max_inc=" +
                                  format_fixed6(cap));
            c.dt_max = cap;
        }
    }
    // The step can raise this limit but not lower it: 50 becomes 2000, while 3000 stays.
    c.max_increments = step.max_increments < 1 ? 2000 : std::max(step.max_increments, 2000);
    const bool substep = switches.plastic_spring_substep;
    const bool extrap = springs.table.extrapolate;
    if (plastic && (extrap || (substep && working.nonlinear_springs))) {
        c.max_increments = std::max(c.max_increments, 4000);
    }
    return c;
}

}  // namespace quellarion
