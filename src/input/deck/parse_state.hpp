#pragma once
// What the keyword interpreter holds while it reads one deck. The parser
// support routines, the set resolvers and the expansions read it by reference.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input/resolution/assembly_flatten.hpp"
#include "input/resolution/coordinate_systems.hpp"
#include "input/deck/definition_lines.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/element_faces.hpp"
#include "input/input_switches.hpp"
#include "input/keywords/constraints.hpp"
#include "input/resolution/sets.hpp"
#include "model/element_type_census.hpp"
#include "model/model.hpp"

namespace quellarion {

struct StepParseState;
struct DiscreteParseState;

struct ParseState {
    std::string deck_path;
    // The reader's developer switches, as parse_inp was handed them.
    InputSwitches switches;
    // The deck with its *INCLUDE files expanded, as load_inp_lines fills them.
    std::vector<std::string> lines;
    LineFiles line_files;
    std::vector<int> line_numbers;
    // The line being handled; stays on a keyword line while its handler runs.
    std::size_t line_index = 0;
    // Canonical keyword of that line and its parameters (parse_keyword).
    std::string keyword;
    std::map<std::string, std::string> params;

    RawSetMap raw_nsets;
    RawSetMap raw_elsets;
    // What GENERATE ranges larger than the model may still add (read_raw_set).
    std::uint64_t generate_spare_ids = GenerateAllowance::kDeckSpare;
    // Filled by flatten_assembly: instance name -> part id -> model id.
    InstanceIdMaps instance_node_maps;
    InstanceIdMaps instance_element_maps;

    // Parts and instances until *END ASSEMBLY.
    std::map<std::string, PartMesh> parts;
    std::vector<InstanceDef> instances;
    InstSetMap inst_nsets;
    InstSetMap inst_elsets;
    std::vector<PendingSurf> pending_surfaces;
    std::vector<PendingEl> pending_elements;

    Model model;

    // Keyword interpreter context (deck loop and mesh keywords).
    // The open *PART (its name keys `parts`); none when part_open is false.
    bool part_open = false;
    std::string current_part;
    bool in_assembly = false;
    // Nodal coordinate systems in force (*SYSTEM) at the deck level and in the open part.
    NodalCoordinateSystem model_system;
    NodalCoordinateSystem part_system;
    // The parts and instances have been placed into the model.
    bool assembly_flattened = false;
    // Assembly-level node and element ids moved at flattening because an
    // instance took them: written id -> model id. Plain-number references
    // are resolved through these (assembly_node_id / assembly_element_id).
    std::map<std::int32_t, std::int32_t> assembly_node_renumbering;
    std::map<std::int32_t, std::int32_t> assembly_element_renumbering;
    // pending_surfaces[begin, end) were copied from parts and carry model ids.
    std::size_t part_surfaces_begin = 0;
    std::size_t part_surfaces_end = 0;
    // Cleared by the dispatch before keywords that do not continue them.
    std::string current_connector_behavior;
    std::string friction_change_target;
    // The last *SURFACE INTERACTION read (its name may be empty); never
    // cleared, so its property keywords may follow anywhere.
    std::optional<std::string> current_interaction;
    // Node and element ids the generation keywords have made so far (reserve_generated_ids).
    std::int64_t generated_ids = 0;
    // *EQUATION term lists, *MPC lines and rigid-body reference nodes.
    std::vector<std::vector<PendingEqTerm>> pending_equations;
    std::vector<PendingMpc> pending_mpcs;
    std::vector<PendingRigidRef> pending_rigid_refs;
    // Couplings, cyclic ties and node-defined orientations (keywords_ties,
    // keywords_couplings, keywords_orientation).
    std::vector<PendingCouplingRef> pending_coupling_refs;
    std::vector<PendingDistCoupling> pending_dist_couplings;
    std::vector<CyclicTiePending> cyclic_tie_pendings;
    CyclicSymmetryModel cyclic_symmetry;
    std::vector<NodeOrientationPending> node_orientation_pendings;
    std::vector<PartOrientation> part_orientations;
    std::vector<UnsolvedConstraintSite> unsolved_constraint_sites;
    // Constraints a heat deck would have refused after the last line stay in
    // the model (parse_inp's UnsolvedRecords::keep).
    bool keep_unsolved_records = false;
    // The first *CONTACT PAIR keyword line.
    std::string contact_pair_source;
    std::int32_t contact_pair_line = 0;
    // The *CONTACT PAIR line of each pair, in pair order; the pairs of general
    // contact come after them and belong to the *CONTACT line.
    std::vector<std::pair<std::string, std::int32_t>> contact_pair_sites;
    // Where each interaction's contact stiffness was given (file, line), for
    // the closing check that compares it with the structure's own stiffness.
    std::map<std::string, std::pair<std::string, std::int32_t>> contact_stiffness_sites;
    // The data line of each of those pairs, where its surface names stand.
    std::vector<std::pair<std::string, std::int32_t>> contact_pair_row_sites;
    // The data line that defined each node and element, by scope (the part
    // name, empty at the deck level) and id: a second definition is named
    // with both lines.
    std::map<std::string, DefinitionLines> node_lines;
    std::map<std::string, DefinitionLines> element_lines;
    // Steps, loads, materials and sections (end_of_deck_steps.hpp).
    std::shared_ptr<StepParseState> step_state;
    // Springs, masses, pre-tension and connectors (end_of_deck_discrete.hpp).
    std::shared_ptr<DiscreteParseState> discrete_state;
    // Taken by final_element_types (end_of_deck.hpp) once the elements are final.
    mutable std::optional<ElementTypeCensus> element_census;
};

}  // namespace quellarion
