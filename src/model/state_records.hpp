#pragma once
// History carried between converged increments: integration-point state of
// inelastic elements and the contact state. Copies are flat and deep.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quellarion {

struct GaussPointState {
    // Finite-strain history of the incompatible-mode and foam kernels; opaque to
    // the constitutive updates (copied, never read by them).
    std::array<double, 9> deformation_gradient{};  // total F, row by row
    bool has_enhanced_history = false;
    double enhanced_log_stretch = 0.0;  // accumulated volumetric-mode stretch
    std::array<double, 6> strain{};          // engineering shears
    std::array<double, 6> plastic_strain{};  // engineering shears
    std::array<double, 6> stress{};
    std::array<double, 6> back_stress{};
    double peeq = 0.0;
    double ceeq = 0.0;
    double inelastic_err = 0.0;
    double creep_time = 0.0;
    double anand_s = 0.0;  // Anand deformation resistance
    double foam_mullins_max_energy = 0.0;  // Mullins history of a hyperfoam
    double mullins_max_energy = 0.0;       // Mullins history of a hyperelastic material
    std::vector<double> visco_h;  // 7 values per Prony term
};

struct ElementState {
    std::vector<GaussPointState> point_states;
    std::vector<double> extra_values;
    std::vector<double> enhanced_modes;
    double hybrid_pressure = 0.0;  // element pressure of the hybrid formulation
};

struct PlasticState {
    std::map<std::int32_t, ElementState> elements;
    std::map<std::pair<std::int32_t, std::int32_t>, double> element_scalars;
};

struct ContactTrackingState {
    using PointKey = std::tuple<std::string, std::string, std::int32_t>;
    using SegmentKey = std::tuple<std::string, std::string, std::int32_t, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t>;

    struct CohesiveDamageState {
        double max_separation = 0.0;
        double damage = 0.0;
        double viscous_damage = 0.0;
    };

    std::map<PointKey, std::pair<std::int32_t, std::int32_t>> point_pairs;
    std::map<PointKey, double> plane_friction_by_node;
    std::map<SegmentKey, double> plane_friction_by_segment;
    std::unordered_map<std::uint64_t, std::array<double, 3>> slip;
    std::set<PointKey> no_separation_points;
    std::set<PointKey> friction_onset_points;
    std::map<std::uint64_t, CohesiveDamageState> cohesive_damage;
    std::vector<double> displacement;
};

struct ActiveContactPoint {
    std::int32_t slave_node = 0;
    std::vector<std::int32_t> nodes;
    std::vector<double> weights;
    std::int32_t master_element = 0;
    std::int32_t master_face = 0;
    std::vector<std::int32_t> master_nodes;
    std::vector<double> master_weights;
    std::array<double, 3> normal{};
    double gap = 0.0;
    double overclosure = 0.0;
    double normal_stiffness = 0.0;
    double normal_force = 0.0;
    double pressure = 0.0;
    double area = 0.0;
    double shear1 = 0.0;
    double shear2 = 0.0;
    double slip1 = 0.0;
    double slip2 = 0.0;
    double status = 0.0;
};

struct SmallSlidingPoint {
    std::vector<std::int32_t> slave_nodes;
    std::vector<double> slave_weights;
    std::array<double, 3> slave_offset{};
    std::int32_t owner_node = 0;
    std::int64_t anchor_id = 0;
    std::int32_t master_element = 0;
    std::int32_t master_face_no = 0;
    std::vector<std::int32_t> master_nodes;
    std::vector<double> master_weights;
    std::array<double, 3> normal{};
    double initial_gap = 0.0;
    double area = 0.0;
};

}  // namespace quellarion
