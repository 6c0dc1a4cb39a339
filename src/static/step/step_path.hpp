#pragma once
// Whether a step is solved once (linear path) or in increments, and the time
// controls an incremental step starts from.
#include <cstdint>
#include <string>

#include "driver/run_switches.hpp"
#include "model/spring_continuation_switches.hpp"
#include "static/state/analysis_features.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

struct StepDef;

struct StepPathDecision {
    bool incremental = false;
    std::string reason;  // the first condition that holds: "PLASTIC", "NLGEOM", "CONTACT PAIR", "CONNECTOR"
};

// Incremental when the working model has plastic elements, NLGEOM, a contact
// pair or a nonlinear connector; STABILIZE alone does not count.
StepPathDecision decide_step_path(const AnalysisFeatures& working);

struct StepTimeControls {
    double t_eff = 1.0;
    double initial_increment = 1.0;
    double min_increment = 1e-5;
    double dt_max = 1.0;
    bool rate_dependent_material = false;
    bool plastic_only_step = false;
    std::int32_t max_increments = 2000;
};

// Time controls of the incremental path, with QLR_STATIC_DT_MAX and
// QLR_DTCAP_FULL_INC; each change is reported to log (none when null). The
// spring table extrapolation raises the increment limit of a plastic step.
StepTimeControls step_time_controls(const AnalysisFeatures& working, const StepDef& step,
                                    const IncrementSwitches& switches,
                                    const SpringContinuationSwitches& springs, const RunLogger* log);

}  // namespace quellarion
