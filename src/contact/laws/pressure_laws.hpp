#pragma once
// Pressure-overclosure laws: one evaluation turns a contact point's gap and
// weight into its normal force and the force's derivative with respect to
// overclosure. Gap g > 0 is open; every force and stiffness returned is
// already multiplied by the weight.
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct ContactPairDef;
struct ContactTrackingState;
struct SurfaceInteractionDef;

struct PressureLawSettings {
    std::string law = "PENALTY";
    bool no_separation = false;
    bool tabular = false;
    // Abscissa and ordinate of a tabulated law.
    std::vector<double> tabular_overclosure;
    std::vector<double> tabular_pressure;
    bool exponential = false;
    double exp_clearance = 0.0;
    double exp_pressure = 0.0;
    double exp_max_stiffness = 0.0;
    double pair_stiffness = 0.0;
    bool stiffness_given = false;
    bool penalty_parameter_given = false;
    bool augmented_lagrange = false;
    bool smooth_plane_strain_hard = false;
    bool smooth_plane_strain_linear = false;
    bool smooth_axisymmetric_hard = false;
    bool smooth_small_sliding_hard = false;
    // An element of the slave or master surface has a hyperelastic material.
    bool hyperelastic_surface = false;
    double length_scale = 1.0;
    std::string slave_surface;
    std::string master_surface;
    bool small_sliding = false;
    // The committed tracking state, for the NO SEPARATION memory; may be null.
    const ContactTrackingState* previous = nullptr;
};

// Copies the law of an interaction into the settings (law name, tables,
// exponential data and flags). A deck's TABULAR line is (pressure,
// overclosure), so the overclosure abscissa is the second value of each line.
void fill_pressure_law_from_interaction(const SurfaceInteractionDef& interaction,
                                        PressureLawSettings& settings);

// Active or not; F and dF are written only for an active point. k <= 0 means
// the pair's stiffness; slave_node 0 switches the NO SEPARATION memory off.
bool evaluate_pressure_overclosure(const PressureLawSettings& settings, double gap, double weight,
                                   double& force, double& d_force, double point_stiffness,
                                   std::int32_t slave_node);

// The smallest EXPONENTIAL clearance c0 when every pair uses an exponential law
// without a stiffness limit (and none comes from general contact); 0 otherwise.
double exponential_contact_gap_scale(const Model& model);

}  // namespace quellarion
