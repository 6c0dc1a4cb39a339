#pragma once
// What the step, load, temperature, material and section keywords keep while
// the deck is read, and the end-of-deck phases that turn it into the model's
// steps, loads, defaults and flags.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/deck/parse_state.hpp"
#include "model/model.hpp"

namespace quellarion {

// Where a pending record was read, so that a refusal after the last line can
// still name its keyword line.
struct DeckSite {
    std::string source;
    std::int32_t line = 0;
};

// One *BOUNDARY data line, in a step or at the model level. bc_name is the
// upper-cased condition name of a named line (ENCASTRE, XSYMM, ...), empty
// for a numeric line.
struct PendingBoundary {
    std::string target;
    std::int32_t first_dof = 1;
    std::int32_t last_dof = 1;
    double value = 0.0;
    std::string type = "DISPLACEMENT";
    std::string amplitude;
    bool fixed = false;
    std::string bc_name;
    DeckSite site;
};

struct PendingCload {
    std::string target;
    std::int32_t dof = 0;
    double value = 0.0;
    std::string amplitude;
    DeckSite site;
};

struct PendingDload {
    std::string target;
    std::string type;
    std::vector<std::string> fields;
    std::string amplitude;
    DeckSite site;
};

struct PendingDsload {
    std::string surface;
    double magnitude = 0.0;
    bool traction = false;
    bool shear = false;
    std::array<double, 3> direction{};
    std::string amplitude;
    DeckSite site;
};

struct PendingSfilm {
    std::string target;
    std::string face;
    std::array<double, 2> film{};  // sink temperature, film coefficient
    DeckSite site;
};

struct PendingScalar {
    std::string target;
    double value = 0.0;
    std::string amplitude;
    bool initial = false;
    DeckSite site;
};

struct PendingInitialStress {
    std::string target;
    std::vector<double> values;
    DeckSite site;
};

// One *STEP being read: its definition and the records its keywords left.
struct DeckStepContext {
    StepDef def;
    DeckSite site;  // the *STEP line
    std::vector<PendingBoundary> boundaries;
    std::vector<PendingCload> cloads;
    std::vector<PendingDload> dloads;
    std::vector<PendingDsload> dsloads;
    std::vector<PendingScalar> scalars;
    std::vector<PendingSfilm> sfilms;
};

struct HomogeneousShellCandidate {
    std::string material;
    std::string elset;
    std::string part;
    double thickness = 1.0;
    std::string orientation;
    bool in_part = false;
};

struct CompositeShellCandidate {
    std::string material;
    std::string elset;
    std::string part;
    double total_thickness = 0.0;
    std::string source;
    std::int32_t line = 0;
};

// A section keyword read outside any part, for the checks after the last line.
struct SectionReference {
    std::string keyword;
    std::string elset;
    std::string orientation;  // empty when the section names none
    std::string part;         // the part it was read in, empty outside any
    DeckSite site;
};

struct StepParseState {
    std::vector<DeckStepContext> step_contexts;
    bool step_open = false;  // the last entry of step_contexts receives keywords
    bool perturbation_seen = false;
    DeckSite perturbation_site;  // the first *STEP, PERTURBATION line

    std::vector<PendingBoundary> base_boundaries;
    std::vector<PendingCload> base_cloads;
    std::vector<PendingDload> base_dloads;
    std::vector<PendingDsload> base_dsloads;
    std::vector<PendingSfilm> base_sfilms;
    std::vector<PendingScalar> base_scalars;
    std::vector<PendingInitialStress> pending_initial_stresses;

    std::string current_material;
    std::map<std::string, std::int32_t> elastic_definition_counts;
    std::map<std::string, bool> plain_isotropic_elastic;
    std::set<std::string> expansion_material_names;
    std::set<std::string> nonlinear_material_names;

    std::vector<HomogeneousShellCandidate> homogeneous_shell_candidates;
    std::vector<CompositeShellCandidate> composite_shell_candidates;

    std::vector<SectionReference> section_references;
    // The *STEP line of each step, in deck order.
    std::vector<DeckSite> step_sites;
    // The *STATIC line of each step (line 0 when it has none), in deck order.
    std::vector<DeckSite> static_sites;
    // The steps' concentrated loads on DOFs above 3, kept for the check once
    // the model's DOFs per node are known.
    std::vector<PendingCload> rotation_cloads;
    // The *INERTIA RELIEF line of each step that switches it on, by step index.
    std::map<std::size_t, DeckSite> inertia_relief_sites;
    // Where each material's *ELASTIC was read.
    std::map<std::string, DeckSite> elastic_sites;
    // Keyword lines of the inelastic and hyper behaviours, by material, for
    // the refusals after the last line (ordered: the first name reports).
    std::map<std::string, DeckSite> plastic_sites;
    std::map<std::string, DeckSite> creep_sites;
    std::map<std::string, DeckSite> viscoelastic_sites;
    std::map<std::string, DeckSite> hyperelastic_definition_sites;
    std::map<std::string, DeckSite> hyperfoam_definition_sites;

    // CONN3D2 elements bound to a connector section.
    std::set<std::int32_t> bound_connector_elements;

    bool any_step_nlgeom = false;
    bool not_plain_static = false;
};

// The state above belonging to one parse.
StepParseState& step_parse_state(ParseState& state);
const StepParseState& step_parse_state(const ParseState& state);

// The open step, nullptr outside any step.
DeckStepContext* current_step(ParseState& state);

// DOFs of a named boundary condition (ENCASTRE, PINNED, the symmetry
// names); empty for any other name.
std::vector<std::int32_t> named_boundary_dofs(const std::string& name);

// The warning of a *BOUNDARY on the dependent DOF of an *EQUATION, and the
// one the reader left for (node, dof), or nullptr: the run names its line when
// the solved DOF contradicts the support.
std::string dependent_support_warning_text(std::int32_t line, std::int32_t node, std::int32_t dof);
const InputWarning* dependent_support_warning(const Model& model, std::int32_t node, std::int32_t dof);

// End-of-deck phases (run_end_of_deck_phases gives their order).
// Flags read by the end-of-deck gates: any NLGEOM step, any procedure but static.
void phase_step_survey(ParseState& state);
// Model-level temperatures and initial temperatures on set names.
void phase_base_temperatures(ParseState& state);
// Model-level *DSLOAD, *FILM / *SFILM and *DLOAD records.
void phase_base_dsloads(ParseState& state);
void phase_base_films(ParseState& state);
void phase_base_dloads(ParseState& state);
// Model-level *BOUNDARY and *CLOAD, with every target and amplitude known.
void phase_base_boundaries(ParseState& state);
// Each step's pending records applied with its time base; steps moved into the model.
void phase_steps(ParseState& state);
// Default temperatures, the ALL sets, initial stresses and section controls.
void phase_section_defaults(ParseState& state);
// Connector bindings and whether the model needs rotational DOFs.
void phase_connectors_and_rotations(ParseState& state);

}  // namespace quellarion
