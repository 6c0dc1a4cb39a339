#pragma once
// The contact interference of every pair at a step's head: each step starts
// from "off", takes the step's (or, in the first step, the model's)
// definitions, and otherwise what the previous step left to carry.
#include <array>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct StepDef;

// What a pair's interference carries into the next step.
struct InterferenceCarry {
    bool active = false;
    bool shrink = false;
    double value = 0.0;     // the interference left at the end of the step that wrote it
    std::string amplitude;  // kept only for an amplitude on total time
    double base = 0.0;      // the definition's value, 1.0 for SHRINK
    bool has_direction = false;
    std::array<double, 3> direction{0.0, 0.0, 1.0};
};

// Sets the interference of every pair of the working model for the step and
// replaces carry (one record per pair, in pair order) by what it leaves.
// step_start_time: total time at the step's start; t_eff: its period.
void set_step_contact_interference(Model& working, const Model& run_model, const StepDef& step, int step_index,
                                   double step_start_time, double t_eff, std::vector<InterferenceCarry>& carry);

}  // namespace quellarion
