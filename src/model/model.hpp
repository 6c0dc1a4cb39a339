#pragma once
// The whole analysis model read from one deck. A plain value record: copies
// are deep (the static run keeps working copies per step and attempt), and
// queries on it are free functions elsewhere.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "model/constraint_records.hpp"
#include "model/element_property_slot.hpp"
#include "model/material.hpp"
#include "model/mesh_records.hpp"
#include "model/model_generation.hpp"
#include "model/result_records.hpp"
#include "model/state_records.hpp"
#include "model/step_records.hpp"

namespace quellarion {

struct Model {
    std::string deck_path;
    double absolute_zero = 0.0;
    bool absolute_zero_given = false;
    std::map<std::int32_t, std::array<double, 3>> nodes;
    std::map<std::int32_t, Element> elements;
    // CONN3D2 elements bound to a connector section, ascending; the flag is
    // set once the list is filled.
    std::vector<std::int32_t> wired_connector_elements;
    bool element_pass_done = false;
    std::map<std::string, std::vector<std::int32_t>> nsets;
    std::map<std::string, std::vector<std::int32_t>> elsets;
    std::map<std::string, Material> materials;
    std::map<std::string, AmplitudeDef> amplitudes;  // by upper-cased name
    std::map<std::string, std::string> section_materials;
    std::map<std::int32_t, std::vector<double>> element_values;
    std::map<std::string, std::string> section_orientations;
    std::map<std::string, std::string> section_controls;
    std::map<std::string, bool> hourglass_enhanced;
    std::map<std::string, bool> hourglass_given;
    std::map<std::string, double> hourglass_scale;
    std::map<NodeDofKey, double> base_boundary_values;
    std::map<NodeDofKey, double> boundary_values;
    std::map<NodeDofKey, double> cload_values;
    std::map<std::int32_t, double> node_values_a;  // fixed nodal temperatures (DOF 11)
    std::map<std::int32_t, double> initial_temperatures;
    std::map<std::int32_t, double> temperatures;
    std::map<std::int32_t, double> previous_temperatures;
    bool temperatures_unchanged = true;
    // Some step of the deck applies *TEMPERATURE data (whatever its values).
    bool temperature_field_applied = false;
    std::vector<double> increment_end_times{1.0};
    double time_period = 1.0;
    double initial_increment = 1.0;
    double min_increment = 1e-5;
    double max_increment = 1.0;
    std::int32_t max_increments = 100;
    std::string procedure = "STATIC";
    bool nlgeom = false;
    std::vector<FacePressure> face_pressures;
    std::vector<FilmCondition> films;
    std::vector<BodyForce> body_forces;
    std::map<std::string, SurfaceDef> surfaces;
    std::vector<TieDef> ties;
    std::map<std::string, SurfaceInteractionDef> interactions;
    std::vector<ContactPairDef> contact_pairs;
    GeneralContactDef general_contact;
    std::vector<ClearanceDef> clearances;
    std::vector<ContactInterferenceDef> interferences;
    std::vector<ContactInterferenceDef> all_interferences;
    std::vector<ContactControlsDef> contact_controls;
    std::vector<CouplingDef> couplings;
    std::map<std::string, OrientDef> orients;
    std::vector<TransformDef> transforms;
    std::vector<EquationDef> equations;
    std::vector<SpringDef> springs;
    std::vector<PretensionDef> pretensions;
    // Node made by a pre-tension cut -> the source node it duplicates.
    std::map<std::int32_t, std::int32_t> node_links;
    std::vector<RigidBodyDef> rigid_bodies;
    std::vector<EmbedDef> embeds;
    std::map<std::string, FastenerProperty> fastener_properties;
    std::vector<FastenerDef> fasteners;
    std::vector<NonstructMass> nonstructural_masses;
    std::map<std::string, double> set_masses;  // *MASS / *ROTARYI by element set
    std::map<std::int32_t, double> element_masses;
    std::map<std::string, double> section_areas;
    std::map<std::string, double> section_thicknesses;
    std::map<std::string, std::vector<std::pair<double, double>>> shell_layers;  // (thickness, angle)
    std::map<std::string, std::vector<std::string>> shell_layer_materials;
    std::set<std::string> composite_sets;
    std::map<std::string, std::vector<std::pair<double, std::string>>> shell_layer_entries;
    std::map<std::string, double> beam_i11;  // second moment about axis 1
    std::map<std::string, double> beam_i22;  // second moment about axis 2
    std::map<std::string, double> beam_torsion_constant;  // torsion constant
    std::map<std::string, std::string> beam_shapes;
    std::map<std::string, BeamProfileGeom> beam_profiles;
    std::map<std::string, std::array<double, 3>> beam_n1;
    std::map<std::int32_t, std::vector<std::pair<std::int32_t, std::int32_t>>> beam_release_pairs;
    std::map<std::string, OrientationDef> orientations;
    std::map<std::string, ConnectorSectionDef> connector_sections;
    std::map<std::string, ConnectorElas> connector_behaviors;
    double connector_damping_factor = 0.0;
    // Connector-section set -> its behaviour, else its first connection type.
    std::map<std::string, std::string> connector_section_materials;
    bool rotations_needed = false;
    bool has_constraints = false;
    std::map<std::int32_t, std::array<double, 6>> initial_stresses;
    std::vector<StepDef> steps;
    std::vector<std::string> skipped_keywords;
    std::int32_t system_count = 0;
    std::int32_t transformed_node_count = 0;
    bool transformed_box_valid = false;
    std::array<double, 6> transformed_box{};  // min x, y, z, max x, y, z
    std::vector<InputWarning> warnings;
    // Renewed by every copy and assignment; the element-property index checks it.
    ModelGeneration generation;
    // The index of the element-looping routine in progress, if any.
    ElementPropertySlot property_index;
};

}  // namespace quellarion
