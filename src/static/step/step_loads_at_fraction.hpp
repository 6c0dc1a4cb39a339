#pragma once
// Loads and prescribed values of a step at a load fraction x in [0, 1]: each
// ramps from the value the previous step ended at to this step's target, or
// follows its amplitude at the step time x * T.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "model/model.hpp"
#include "static/state/run_state.hpp"

namespace quellarion {

// The step data the loads at a fraction are built from; step setup fills it
// and the routines below only read it.
struct StepLoadSource {
    double period = 1.0;      // T
    double start_time = 0.0;  // total time at the start of the step
    const Model* base = nullptr;        // the step's model before loads
    const Model* amplitudes = nullptr;  // whose amplitude map is searched
    const std::map<NodeDofKey, ActiveBoundary>* active_boundaries = nullptr;
    const std::map<NodeDofKey, double>* previous_boundaries = nullptr;
    const std::map<NodeDofKey, ActiveCload>* active_cloads = nullptr;
    const std::map<NodeDofKey, double>* previous_cloads = nullptr;
    const std::vector<ActiveBodyForce>* active_body_forces = nullptr;
    const std::vector<BodyForce>* previous_body_forces = nullptr;
    const std::vector<ActiveFacePressure>* active_face_pressures = nullptr;
    const std::vector<FacePressure>* previous_face_pressures = nullptr;
    const std::set<std::int32_t>* active_elements = nullptr;
};

// The run's active and previous load records of the current step; base is the
// working model whose records the loads start from (null: none).
StepLoadSource step_load_source(const RunState& run, double period, const Model* base,
                                const Model& amplitudes);

// Exact kind of a body load: gravity, centrifugal, rotary or component.
enum class BodyLoadKind { gravity, centrifugal, rotary, component };
BodyLoadKind body_load_kind(const BodyForce& b);
// Same element and the same exact kind: a step's load replaces or ramps from
// such a record, never from a load of another kind.
bool same_body_kind(const BodyForce& step_load, const BodyForce& record);
// Same element, face and both flags.
bool same_face_kind(const FacePressure& step_load, const FacePressure& record);

// Amplitude factor at step time t (t0 + t for a total-time amplitude); 1 when
// the name is empty or unknown.
double step_amplitude_factor(const StepLoadSource& src, const std::string& name, double t);

// Body loads and face pressures in force at fraction x and step time t.
std::vector<BodyForce> active_body_forces_at(const StepLoadSource& src, double x, double t);
std::vector<FacePressure> active_face_pressures_at(const StepLoadSource& src, double x, double t);

// Rebuilds `working` from the base model with the prescribed values and loads
// of fraction x; t receives the step time x * T.
void update_loads_at_fraction(const StepLoadSource& src, Model& working, double x, double& t);
// The same without the copy: writes only the prescribed values and the loads
// of `working` (base may be null).
void apply_loads_at_fraction(const StepLoadSource& src, Model& working, double x, double t);

// The SPRINGA extrapolation blend at load fraction x (StepKernelState): 1
// without the force homotopy; with it 0 until the homotopy starts (start < 0),
// then rising linearly from its start fraction to 1 at the step's end.
double springa_extrapolation_blend_at(bool homotopy, double start, double x);

}  // namespace quellarion
