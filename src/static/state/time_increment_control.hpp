#pragma once
// The size of the time increment of an incremental step: its set-up, the
// cutback after a failed attempt (with the two fatal limits of an increment),
// and the growth or shrinking proposed after an accepted increment.
#include <string>
#include <vector>

#include "driver/run_switches.hpp"
#include "model/spring_continuation_switches.hpp"
#include "static/state/analysis_features.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

struct Model;
struct StepDef;
struct DofMap;
struct PlasticState;

struct IncrementControl {
    double dt = 1.0;
    double dt_min = 1e-5;
    double dt_max = 1.0;
    double period = 1.0;
    int attempt = 1;
    int cutbacks = 0;
    bool direct_mode = false;
    double penalty_scale = 1.0;
    bool penalty_halving = false;
    bool below_min_allowed = false;
    int partial_separation_count = 0;
    bool partial_separation_seen = false;
    double geometric_cap = 0.0;
    bool creep_active = false;
    double cetol = -1.0;
    double creep_suggestion = -1.0;
    int easy_count = 0;
    double lam_ref = 0.0;
    double eps_ref = 0.0;
    int iterations = 0;
    // Label of the allowance to go below the card minimum (empty when none).
    std::string below_min_label;
    // Where the step's loops report (the run's logger); null: nowhere.
    const RunLogger* log = nullptr;
};

// Sets up ctl for the step (dt, dt_min, dt_max and period must already hold
// the step's values); prints the material lines of a creep-active step.
// features: those of step_model.
void start_increment_control(IncrementControl& ctl, const StepDef& step, const Model& step_model,
                             const AnalysisFeatures& features, bool skip_mechanical);

// After a failed attempt (from_failure) or a rejected converged one: throws
// std::runtime_error at the limits, else leaves the next dt and counts the
// cutback. accepted: increments accepted so far in the step.
void cut_back_attempt(IncrementControl& ctl, bool from_failure, const std::string& step_label,
                      int accepted, bool step_stabilize);

// The rule that proposes the next increment after an accepted one.
enum class GrowthRule { none, A, B, D };

struct GrowthTerms {
    bool nlgeom = false;              // NL
    bool contact_pairs = false;       // CP
    bool active_contact = false;      // AC
    bool plastic_only = false;        // PP
    bool temperature_ties = false;    // TT
    bool visco_or_rate = false;       // *VISCO step, or creep / viscoelastic material
    bool nonlinear_springs = false;
    bool uses_plastic_elements = false;
    bool exponential_contact = false; // EXP
    bool creep_material = false;      // CM
    bool visco_material = false;      // VM
};

GrowthRule choose_growth_rule(const GrowthTerms& terms, double dt);

// Applies the growth rule to ctl.dt (ctl.iterations the Newton iterations of
// the accepted increment). accepted: increments accepted including this one;
// t: the step time reached. Logs through ctl.log.
void propose_next_increment(IncrementControl& ctl, const GrowthTerms& terms, int accepted,
                            double t);

// What the screening of a converged NLGEOM increment looks at.
struct ScreeningInput {
    const Model* attempt_model = nullptr;
    const Model* parsed_model = nullptr;  // its node box sizes the displacement check
    const DofMap* dof_map = nullptr;
    const std::vector<double>* u_trial = nullptr;
    const std::vector<double>* u_committed = nullptr;
    const std::vector<int>* prescribed = nullptr;  // ascending
    double lam = 1.0;                               // the attempt's load fraction
    bool augmented = false;
    const IncrementSwitches* switches = nullptr;   // the run's; never null
    const SpringContinuationSwitches* springs = &kNoSpringContinuationSwitches;  // the run's
    AnalysisFeatures features;                     // the step's
};

// Called for a converged attempt whose model has NLGEOM, outside direct mode.
// Returns true when the increment is accepted; otherwise it has been cut back
// (cut_back_attempt, not from a failure) and the loop tries again.
bool screen_converged_increment(IncrementControl& ctl, const ScreeningInput& in,
                                const std::string& step_label, int accepted, bool step_stabilize);

// The creep and viscoelastic error control of a converged attempt (creep_active,
// cetol > 0). Returns false when the increment is to be tried again with the
// smaller ctl.dt it leaves (no cutback counted). k: increments accepted before;
// t, t_end: the attempt's step times; T the period; limit the increment limit.
bool control_creep_error(IncrementControl& ctl, const PlasticState& trial, bool creep_material,
                         bool cetol_given, const std::string& step_label, int k, double t,
                         double t_end, double T, int limit);

// At acceptance: lowers dt_max to a pending geometric cap.
void apply_geometric_cap(IncrementControl& ctl);

}  // namespace quellarion
