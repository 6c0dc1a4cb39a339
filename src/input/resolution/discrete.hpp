#pragma once
// What the spring, mass, pre-tension, release and connector keywords keep
// while the deck is read, and the end-of-deck phases that turn it into the
// model's springs, masses, pre-tension cuts and connector bindings.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/deck/parse_state.hpp"

namespace quellarion {

// The *SPRING property of one element set.
struct SpringProp {
    std::int32_t dof1 = 1;
    std::int32_t dof2 = 1;
    double stiffness = 0.0;
    // (relative displacement, force), ascending in the displacement; empty
    // for a linear spring.
    std::vector<std::pair<double, double>> table;
    // The line that gave the DOFs (the first data line when there is one,
    // else the *SPRING line), for the refusal of a DOF that no node has.
    std::string source;
    std::int32_t line = 0;
    // Linear form: the data block had a DOF line (two or more lines), and
    // a stiffness line at all.
    bool dof_line = true;
    bool stiffness_line = true;
};

// A keyword line, for refusals after the last line.
struct KeywordSite {
    std::string keyword;
    std::string source;
    std::int32_t line = 0;
    bool seen() const { return !keyword.empty(); }
};

struct DiscreteParseState {
    // By upper-cased element-set name; a later *SPRING replaces the earlier.
    std::map<std::string, SpringProp> spring_properties;
    // The *PRE-TENSION SECTION line of each entry of Model::pretensions.
    std::vector<KeywordSite> pretension_sites;
    // The first line of each keyword, for refusals that name no single line.
    KeywordSite first_spring;
    KeywordSite first_mass;
    KeywordSite first_connector_section;
    KeywordSite first_connector_behavior;
    // The keyword line behind each entry of Model::set_masses and
    // Model::connector_sections.
    std::map<std::string, KeywordSite> mass_sites;
    // The *ROTARYI line of each element set it names (read over, but its set
    // must exist), and the line of each entry of Model::nonstructural_masses.
    std::map<std::string, KeywordSite> rotary_inertia_sites;
    std::vector<KeywordSite> nonstructural_mass_sites;
    std::map<std::string, KeywordSite> connector_section_sites;
    // The first *CONNECTOR DAMPING of the deck (empty source before it).
    std::string first_connector_damping_source;
    std::int32_t first_connector_damping_line = 0;
};

DiscreteParseState& discrete_parse_state(ParseState& state);
const DiscreteParseState& discrete_parse_state(const ParseState& state);

// Marks the keyword line being handled as the first of its kind.
void note_first_site(const ParseState& state, KeywordSite& site);

// Whether a connector section's orientation (upper-cased) names an
// orientation of the model.
bool connector_orientation_defined(const Model& model, const std::string& upper_name);

// End-of-deck phases (run_end_of_deck_phases gives their order).
// With *CONNECTOR DAMPING: the analysis, loads and connection types of
// viscous connectors outside the validated configuration are refused. Reads
// the step contexts, so it runs before they are moved into the model.
void phase_viscous_connectors(ParseState& state);
// Spring elements of sets with a *SPRING property become Model::springs.
void phase_springs(ParseState& state);
// *MASS values by element set become masses by element; a *MASS on another
// element type, a *ROTARYI on an undefined set and a MASS element without a
// mass are reported.
void phase_element_masses(ParseState& state);
// Each *NONSTRUCTURAL MASS names a set that exists, and its units fit the
// elements that share it out.
void phase_nonstructural_masses(ParseState& state);
// Beam-end releases outside their validated use are refused.
void phase_release_checks(ParseState& state);
// Pre-tension sections cut into the mesh, then their free reference nodes
// fixed transversely.
void phase_pretension_sections(ParseState& state);
// Connector sections bound to element sets, orientations and behaviours;
// viscous behaviours no section uses are reported.
void phase_connector_sections(ParseState& state);
// A *SPRING that reaches no spring element would add nothing: refused.
void refuse_discrete_records_without_kernel(const ParseState& state);

}  // namespace quellarion
