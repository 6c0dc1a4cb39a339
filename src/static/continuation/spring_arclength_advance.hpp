#pragma once
// The augmented arc-length advance of an increment attempt, for models whose
// tabled axial springs follow their last segment past the table's end: load
// fraction and largest spring strain move together in sub-steps of limited
// length in their plane. A sub-step holds the load fraction while no spring
// has reached its table's end, and solves displacement and load fraction
// together (a bordered system with the arc constraint) once one has. Off
// unless the spring extrapolation and its augmented switch are on.
#include <utility>
#include <vector>

#include "assembly/prescribed_dofs.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "static/continuation/path_gamma_state.hpp"
#include "static/state/run_state.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_setup.hpp"
#include "static/state/time_increment_control.hpp"

namespace quellarion {

// Sub-steps one attempt may start before it gives up into the cutback: the
// smallest load step (1e-10) alone would allow about 1e10.
inline constexpr int kMaxArcSubsteps = 2000;

// The attempt's working set as the increment loop holds it.
struct SpringArcAdvance {
    RunState& run;
    const StepContext& ctx;
    const StepLoadSource& loads;
    const std::vector<std::pair<int, double>>& carried;  // released reactions, x (1 - lambda)
    double lam_start = 0.0;
    double lam_end = 0.0;
    double period = 1.0;
    double& homotopy_lam;          // where the spring force homotopy began (-1 until then)
    Model& working;                // loads at the current fraction
    std::vector<double>& f_ext;
    PrescribedDofs& prescribed;
    std::vector<double>& u_work;   // moves forward with every converged sub-step
    PlasticState& start_state;     // likewise
    std::vector<double>& u;        // the attempt's result at lam_end
    PlasticState& trial;
    IncrementControl& ctl;
    double& force_ref;             // residual reference, raised by the sub-steps
    double& copy_seconds;
    int substeps = 0;              // sub-steps started (out)
    std::vector<double> reactions; // negated reduced residual of the last converged sub-step (out)
    PathGammaState* path_state = nullptr;  // the step's continuation record
    bool joint_continuation = false;       // the branch predictor acts at every sub-step start
};

// True with u, trial, working, f_ext and prescribed at lam_end (the increment
// loop goes on to its acceptance); false when a sub-step failed or the bound
// was reached (the caller cuts the attempt back). ctl.iterations holds the
// iterations of the last sub-step, 50 after the iteration limit.
bool advance_augmented_arclength(SpringArcAdvance& a);

}  // namespace quellarion
