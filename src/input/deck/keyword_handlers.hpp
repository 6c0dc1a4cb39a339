#pragma once
// The handler table of the deck loop. A handler is entered with
// state.line_index on its keyword line (state.keyword / state.params set) and
// either sets line_index itself (as a rule to collect_data_lines(...).next)
// or leaves it on the keyword line, in which case the loop resumes one line
// further and passes over the data lines.
//
// To add keywords: write `void register_<subject>_keywords(KeywordHandlerTable&)`
// in the subject's keywords_<subject>.cpp, declare it below and call it from
// build_keyword_handler_table() in inp_parser.cpp. A keyword without a
// registered handler is refused as unsupported.

#include <map>
#include <string>

#include "input/deck/parse_state.hpp"

namespace quellarion {

using KeywordHandler = void (*)(ParseState& state);

class KeywordHandlerTable {
public:
    // Throws std::logic_error when the keyword already has a handler.
    void add(const std::string& keyword, KeywordHandler handler);
    // nullptr when the keyword has no handler.
    KeywordHandler find(const std::string& keyword) const;
    bool contains(const std::string& keyword) const { return find(keyword) != nullptr; }

private:
    std::map<std::string, KeywordHandler> handlers_;
};

// *NODE, *NGEN, *NMAP, *NFILL, *NCOPY, *ELEMENT, *ELGEN
void register_mesh_keywords(KeywordHandlerTable& table);
// *NSET, *ELSET, *SURFACE
void register_set_keywords(KeywordHandlerTable& table);
// *PART, *END PART, *ASSEMBLY, *END ASSEMBLY, *INSTANCE, *END INSTANCE
void register_assembly_keywords(KeywordHandlerTable& table);
void register_step_keywords(KeywordHandlerTable& table);
void register_boundary_load_keywords(KeywordHandlerTable& table);
void register_temperature_keywords(KeywordHandlerTable& table);
void register_material_keywords(KeywordHandlerTable& table);
// *PLASTIC, *POTENTIAL
void register_plasticity_keywords(KeywordHandlerTable& table);
// *CREEP, *VISCOELASTIC, *TRS
void register_creep_keywords(KeywordHandlerTable& table);
// *HYPERELASTIC, *MULLINS EFFECT
void register_hyperelastic_keywords(KeywordHandlerTable& table);
// *HYPERFOAM (with the test-data blocks it reads ahead)
void register_hyperfoam_keywords(KeywordHandlerTable& table);
void register_section_keywords(KeywordHandlerTable& table);
// *BEAM SECTION, *BEAM GENERAL SECTION
void register_beam_section_keywords(KeywordHandlerTable& table);
// *EQUATION, *MPC, *RIGID BODY, *EMBEDDED ELEMENT, *EMBEDDED NODE, *TRANSFORM
void register_constraint_keywords(KeywordHandlerTable& table);
// *SPRING, *MASS, *ROTARYI, *NONSTRUCTURAL MASS
void register_spring_keywords(KeywordHandlerTable& table);
// *PRE-TENSION SECTION, *RELEASE
void register_pretension_keywords(KeywordHandlerTable& table);
// *CONNECTOR SECTION, *CONNECTOR BEHAVIOR and its behaviour keywords
void register_connector_keywords(KeywordHandlerTable& table);
// *SYSTEM, *ORIENTATION
void register_orientation_keywords(KeywordHandlerTable& table);
// *TIE, *CYCLIC SYMMETRY MODEL
void register_tie_keywords(KeywordHandlerTable& table);
// *COUPLING, *KINEMATIC, *DISTRIBUTING, *KINEMATIC COUPLING,
// *DISTRIBUTING COUPLING, *FASTENER, *FASTENER PROPERTY
void register_coupling_keywords(KeywordHandlerTable& table);
// *SURFACE INTERACTION, *SURFACE BEHAVIOR, *FRICTION, *CHANGE FRICTION,
// *COHESIVE BEHAVIOR, *DAMAGE INITIATION, *DAMAGE EVOLUTION, *DAMAGE STABILIZATION
void register_contact_keywords(KeywordHandlerTable& table);
// *CONTACT PAIR, *CONTACT, *CONTACT INCLUSIONS, *CONTACT PROPERTY ASSIGNMENT,
// *CONTACT CONTROLS, *CONTACT DAMPING, *DASHPOT, *CONTACT INTERFERENCE, *CLEARANCE
void register_contact_pair_keywords(KeywordHandlerTable& table);

}  // namespace quellarion
