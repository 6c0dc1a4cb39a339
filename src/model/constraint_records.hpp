/*
 * Plain value records with defaults, which refer to nodes, elements, sets and surfaces by id or
 * name and not by pointer. Several optional values have a separate given flag beside them, because
 * their default is also a value that could be entered. The records check nothing themselves, so
 * code that reads a value has to look at its flag first. The anchor list of a contact pair is the
 * one piece of state that copies of a record share.
 */
#pragma once
// Constraint, connector and contact definitions as read from the deck.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/state_records.hpp"

namespace quellarion {

// Ties left unnamed all carry the name TIE, so the name alone does not identify a constraint.
struct TieDef {
    std::string name = "TIE";
    std::string slave;
    std::string master;
    double position_tolerance = 0.0;
    bool surface_to_surface = true;
    bool adjust = false;
};

struct CouplingDef {
    std::int32_t ref_node = 0;
    std::string ref_node_set;
    std::string surface;
    bool kinematic = false;
    // 63 sets bits 0 to 5, so all six DOFs are coupled by default; a mask of 7 stands for DOFs 1
    // to 3.
    std::uint8_t dof_mask = 63;  // bit 0 = DOF 1
    std::vector<std::int32_t> nodes;
    std::vector<std::uint8_t> node_masks;
    std::vector<std::string> pending_nsets;
    std::vector<std::uint8_t> pending_nset_masks;
    std::vector<double> weights;
};

struct EquationTerm {
    std::int32_t node = 0;
    // Counted from 1: build_dof_map takes a value above 3 as a rotation, and one such term can
    // raise a model with 3-D solids to six DOFs per node.
    std::int32_t dof = 0;
    double coefficient = 0.0;
};

struct EquationDef {
    std::vector<EquationTerm> terms;
};

struct SpringDef {
    std::int32_t node1 = 0;
    std::int32_t node2 = 0;
    std::int32_t dof1 = 0;
    std::int32_t dof2 = 0;
    double stiffness = 0.0;
    bool grounded = false;
    std::vector<std::pair<double, double>> table;  // empty for a linear spring
    std::int32_t element = 0;
};

// A model with any rigid body gets six DOFs per node from build_dof_map, even when none of its
// elements has rotations.
struct RigidBodyDef {
    std::int32_t ref_node = 0;
    std::string nset;  // the followers: PIN NSET or TIE NSET, never the REF NODE set
    std::string elset;
};

struct EmbedDef {
    std::string host_elset;
    std::string embedded_set;
};

struct PretensionDef {
    std::int32_t node = 0;
    std::string node_set;
    std::int32_t element = 0;
    std::string element_set;
    std::string surface;
    std::array<double, 3> normal{};
    // Look at this before using normal: its default is the zero vector, which has no direction and
    // cannot be scaled to unit length.
    bool normal_given = false;
    double force = 0.0;
};

struct FastenerProperty {
    std::string name;
    double radius = 0.0;
    std::string weighting_method = "UNIFORM";
};

struct FastenerDef {
    std::string name;  // INTERACTION NAME
    std::string property;
    std::string elset;
    std::vector<std::string> points;
    std::string source;  // the *FASTENER keyword line
    std::int32_t line = 0;
};

struct ConnectorSectionDef {
    std::string elset;
    std::string behavior;
    std::vector<std::string> connection_types;
    std::string orientation;
};

// Arrays of six hold one slot per relative-motion component, at the component number less one:
// component 4, the first rotation, is at index 3.
struct ConnectorElas {
    using Table = std::vector<std::pair<double, double>>;

    std::string name;
    double stiffness1 = 0.0;
    std::array<double, 6> stiffness{};
    std::array<double, 6> damping{};
    std::array<double, 6> reference{};
    // Tells a reference entered as 0.0 from one that was left out, component by component.
    std::array<bool, 6> reference_given{};
    bool constitutive_reference = false;
    std::array<Table, 6> tables;
    std::array<bool, 6> linear_extrapolation{};
    bool extrapolation_linear = false;
    std::array<Table, 6> aux_tables;  // not filled by the deck reader
    bool nonlinear = false;
    std::array<bool, 6> lower_given{};
    // Each side has its own flag, so a component can be stopped in one direction only. The bounds
    // start at 0.0, and reading one whose flag is false would put a stop at zero.
    std::array<bool, 6> upper_given{};
    bool stops_flag = false;
    std::array<double, 6> stop_lower{};
    std::array<double, 6> stop_upper{};
    std::array<bool, 6> aux_given{};
    std::array<double, 6> aux_values_a{};
    std::array<double, 6> aux_values_b{};
};

struct SurfaceInteractionDef {
    std::string name;
    // A default-constructed interaction already names a law, while its penalty_stiffness of 0
    // still means that no stiffness was given.
    std::string pressure_overclosure = "PENALTY";
    double law_value = 0.0;  // first value of an EXPONENTIAL law
    // Contact stiffness of the linear, penalty and hard laws (0 = not given).
    double penalty_stiffness = 0.0;
    double friction = 0.0;
    bool penalty_given = false;
    bool augmented_lagrange = false;
    double slip_tolerance = 0.005;
    double elastic_slip = 0.0;
    double exponential_clearance = 0.0;
    double exponential_pressure = 0.0;
    double exponential_max_stiffness = 0.0;
    bool no_separation = false;
    std::vector<double> tabular_first;
    std::vector<double> tabular_second;
    bool cohesive_given = false;
    bool cohesive_original_contacts_only = false;
    double cohesive_knn = 0.0;
    double cohesive_kss = 0.0;
    double cohesive_ktt = 0.0;
    bool cohesive_flag = false;
    bool damage_initiation_given = false;
    std::string damage_criterion;
    double damage_normal_strength = 0.0;
    double damage_shear_strength = 0.0;
    double damage_second_shear_strength = 0.0;
    bool damage_evolution_given = false;
    std::string damage_evolution_type;
    double fracture_energy = 0.0;
    bool damage_stabilization_given = false;
    double damage_viscosity = 0.0;
};

// Copying a pair copies the pointer to its anchors and not the list, so anchors built through one
// copy are seen by the others. A pair constructed afresh gets an empty list of its own, and
// assigning one pair to another makes the target drop its list for the source's.
struct ContactPairDef {
    std::string slave;
    std::string master;
    std::string interaction;
    std::string type = "NODE TO SURFACE";
    bool type_given = false;
    bool small_sliding = false;
    bool general_contact_pair = false;
    std::string method = "PENALTY";
    bool adjust_given = false;
    // The negative default stays distinct from an entered 0.0 even where adjust_given is not at
    // hand.
    double adjust = -1.0;
    bool clearance_given = false;
    double clearance = 0.0;
    bool interference_given = false;
    bool interference_hold = false;
    bool interference_shrink = false;
    double interference_value = 0.0;
    double interference_factor = 1.0;
    std::string interference_amplitude;
    bool interference_shift_given = false;
    // The default is a unit vector along the third axis, so it looks like a real direction; only
    // interference_shift_given tells whether one was entered.
    std::array<double, 3> interference_shift_direction{0.0, 0.0, 1.0};
    // Anchors depend only on the undeformed geometry, so every working copy of
    // a pair shares one lazily built list.
    std::shared_ptr<std::vector<SmallSlidingPoint>> small_sliding_anchors =
        std::make_shared<std::vector<SmallSlidingPoint>>();
};

struct GeneralContactDef {
    bool enabled = false;
    bool all_exterior = false;
    std::vector<std::pair<std::string, std::string>> inclusions;
    std::string interaction;
    std::string source;
    std::int32_t line = 0;
};

// An entry can be written as {name, value}; source then stays empty and line stays 0.
struct ClearanceEntry {
    std::string name;  // node set or node id
    double value = 0.0;
    std::string source{};  // the data line of the entry
    std::int32_t line = 0;
};

struct ClearanceDef {
    std::string slave;
    std::string master;
    // A clearance of 0.0 is also the default of value, so this flag alone tells the two apart.
    bool value_given = false;
    double value = 0.0;
    std::vector<ClearanceEntry> entries;
    std::string source;
    std::int32_t line = 0;
};

struct ContactControlsDef {
    bool global = false;
    std::string slave;
    std::string master;
    bool reset = false;
    bool automatic_tolerances = false;
    std::string friction_onset = "IMMEDIATE";
    bool error_controls_given = false;
    std::int32_t maxchp = 0;
    double first_factor = 1.0;
    double second_factor = 1.0;
    // A factor entered as 1.0 equals the default, so the value cannot show whether it was given.
    bool first_factor_given = false;
    bool second_factor_given = false;
    std::string source;
    std::int32_t line = 0;
};

// Shrink, value, amplitude and shift correspond to the interference_ fields of ContactPairDef;
// here the pair is named by its slave and master.
struct ContactInterferenceDef {
    std::string slave;
    std::string master;
    std::string type = "CONTACT PAIR";
    bool shrink = false;
    double value = 0.0;
    std::string amplitude;
    bool shift_given = false;
    std::array<double, 3> shift_direction{0.0, 0.0, 1.0};
    std::string source;
    std::int32_t line = 0;
};

}  // namespace quellarion
