/*
 * Plain data passed between the parts that define a step and those that solve it. A StepDef
 * gathers the controls, prescribed values and loads of one step; the loads refer to their
 * amplitude by a string, not by a pointer to an AmplitudeDef. Several defaults carry meaning: a
 * companion flag or a negative value tells a setting that was not given from one that was.
 */
#pragma once
// History of the analysis: steps with their prescribed values, loads and
// temperatures, and amplitudes that scale them over time.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/constraint_records.hpp"

namespace quellarion {

using NodeDofKey = std::pair<std::int32_t, std::int32_t>;  // (node id, DOF)

struct BoundaryDef {
    double value = 0.0;
    std::string type = "DISPLACEMENT";
    std::string amplitude;
    bool fixed = false;
};

struct CloadDef {
    double value = 0.0;
    std::string amplitude;
};

struct TempDef {
    double value = 0.0;
    std::string amplitude;
};

// friction_given tells a given coefficient of 0 from none, so test it before reading friction.
struct FrictionChange {
    bool friction_given = false;
    double friction = 0.0;
    double slip_tolerance = 0.0;
    double elastic_slip = 0.0;
};

struct BodyForce {
    std::int32_t element = 0;
    std::array<double, 3> direction{};
    bool mass_proportional = false;
    bool centrifugal = false;
    double magnitude = 0.0;  // squared angular velocity for a centrifugal load
    bool rotary = false;
    double rotary_magnitude = 0.0;
    std::array<double, 3> axis_point{};
    std::array<double, 3> axis_direction{};
    std::string amplitude;
};

struct FacePressure {
    std::int32_t element = 0;
    std::int32_t face = 0;
    std::int32_t side = 1;
    double magnitude = 0.0;
    bool traction = false;
    bool shear = false;
    std::array<double, 3> direction{};
    std::string amplitude;
};

struct FilmCondition {
    std::int32_t element = 0;
    std::int32_t face = 0;
    std::array<double, 2> film{};  // sink temperature, film coefficient
};

// definition decides whether eval reads parameters or table. eval does not look at time, so
// choosing a t that fits it is left to the caller.
struct AmplitudeDef {
    std::string name;
    std::string time = "STEP";
    std::string definition = "TABULAR";
    // Times must ascend: eval takes the first neighbouring pair that encloses t.
    std::vector<std::pair<double, double>> table;  // (time, value)
    // MODULATED: base, amplitude, start, two circular frequencies. DECAY: base, amplitude, start,
    // time constant. The order is fixed, as eval reads them by index.
    std::vector<double> parameters;

    double eval(double t) const;
};

struct StepDef {
    std::string name;
    std::string procedure = "STATIC";
    bool direct = false;
    bool nlgeom = false;
    bool visco = false;
    bool step_amplitude_is_step = false;
    // Tells a given step_amplitude_is_step = false from the default one.
    bool step_amplitude_given = false;
    std::string amplitude;
    bool friction_reset = false;
    std::map<std::string, FrictionChange> friction_changes;
    bool creep_off = false;
    double cetol = -1.0;  // -1 means not given
    double time_period = 1.0;
    double initial_increment = 1.0;
    double min_increment = 1e-5;
    double max_increment = 1.0;
    std::int32_t max_increments = 100;
    // The two values below are nonzero even when this is false, so test the flag, not them.
    bool stabilize = false;
    double stabilize_factor = 0.0002;
    double allsdtol = 0.05;
    bool continue_step = false;
    bool riks = false;
    // The step's *STATIC line, for the refusals the run raises about it.
    std::string static_source;
    std::int32_t static_line = 0;
    // The default agrees with time_period = 1.0: one increment, ending with the step.
    std::vector<double> increment_end_times{1.0};
    bool boundary_op_new = false;
    std::int32_t inertia_relief = -1;  // 1 on, 0 removed, -1 inherited
    // One entry at most per node and DOF, iterated by node, then DOF.
    std::map<NodeDofKey, BoundaryDef> boundaries;
    std::map<NodeDofKey, double> boundary_values;
    bool cload_op_new = false;
    std::map<NodeDofKey, CloadDef> cloads;
    std::map<NodeDofKey, double> cload_values;
    bool dload_op_new = false;
    // A list, unlike the maps above, so one element can carry several loads.
    std::vector<BodyForce> body_forces;
    bool dsload_op_new = false;
    std::vector<FacePressure> face_pressures;
    bool temperature_op_new = false;
    std::map<std::int32_t, TempDef> temperatures;
    std::map<std::int32_t, double> temperature_values;
    bool film_op_new = false;
    std::vector<FilmCondition> films;
    bool interference_op_new = false;
    std::vector<ContactInterferenceDef> interferences;
    std::vector<std::string> removed_elsets;
    std::vector<std::string> added_elsets;
};

}  // namespace quellarion
