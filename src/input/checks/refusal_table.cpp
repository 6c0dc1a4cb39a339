/*
 * Decides whether a parsed model combines features that must be refused, and throws an InputError
 * for the refusal it settles on. refuse_by_table gathers shared facts, opens the property scope
 * and walks a static list of rows, each pairing message parts with a function that returns a
 * RefusalHit or nothing. Neighbouring rows with the same sweep tag are asked together and the
 * smallest position wins; a row that stands alone ends the walk as soon as it hits. Row order
 * therefore decides which message a model with several problems gets.
 */
#include "input/checks/refusal_table.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/resolution/model_resolution.hpp"
#include "input/checks/rejection_policy.hpp"
#include "materials/material_eval.hpp"
#include "model/built_kernels.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using Found = std::optional<RefusalHit>;
using Pos = std::array<std::size_t, 3>;

Found hit(Pos at = {}, std::vector<std::string> words = {}, std::string parameter_word = {},
          std::optional<DeckSite> site = std::nullopt) {
    RefusalHit h;
    h.at = at;
    h.words = std::move(words);
    h.parameter_word = std::move(parameter_word);
    h.site = std::move(site);
    return h;
}

// Shared reason text, saying that there is no reference result for the combination.
const char* const kUnbenchmarkedCooperation = "无金标";

// One of the three is enough. A table counts from its first row on, even if the constant
// coefficient is zero, which is stricter than expansion_nlgeom's test for a constant material,
// where a single row is tolerated.
bool has_expansion(const Material& m) {
    return !(m.expansion_coefficient == 0.0) || !m.expansion_table.empty() || m.orthotropic_expansion;
}

// The inelastic flag alone does not make a material plastic here: it also needs a first yield
// stress below 1e200. A curve that starts at a huge stress, such as the 1e300 written by
// phase_creep_material_preparation, only routes the material through the return mapping and counts
// as not yielding.
bool real_hardening(const Material& m) {
    return m.inelastic && !m.plastic_points.empty() && m.plastic_points.front().stress < 1e200;
}

// A single row is a constant, so dependence on temperature starts with the second row of either
// table.
bool temperature_dependent_elastic(const Material& m) {
    return m.youngs_modulus_table.size() >= 2 || m.poisson_ratio_table.size() >= 2;
}

// A hybrid alias keeps the type name C3D8 and differs only in the flag, so the name alone would
// let C3D8H through as a plain brick.
bool plain_c3d8(const Element& e) { return e.type == "C3D8" && !e.hybrid; }

// Turns a failed lookup into null, and the caller decides what that means: expansion_nlgeom passes
// over such an element, for instance, while model_change_material refuses it. refuse_by_table
// opens an ElementPropertyScope before any row can get here.
const Material* material_of(const Model& model, std::int32_t id) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, id, m)) return nullptr;
    return m;
}

// A node without an entry starts from 0, and temperature_change and hyperfoam_temperatures both
// rely on that same default.
double initial_temperature(const Model& model, std::int32_t node) {
    const auto it = model.initial_temperatures.find(node);
    return it == model.initial_temperatures.end() ? 0.0 : it->second;
}

// Compares each prescribed temperature, model-wide and per step, with the initial value of its
// node. A node that starts at 20 and is set to 20 has not changed; a node with no initial entry
// that is set to 20 has, because it is taken to start at 0. Nodes without a prescribed temperature
// are not looked at.
bool temperature_change(const Model& model) {
    for (const auto& [node, t] : model.temperatures)
        if (std::fabs(t - initial_temperature(model, node)) > 1e-12) return true;
    for (const StepDef& s : model.steps)
        for (const auto& [node, t] : s.temperature_values)
            if (std::fabs(t - initial_temperature(model, node)) > 1e-12) return true;
    return false;
}

// The flags are tested as well as the procedure name, so a step recorded as STATIC is still not
// plain when it is viscous, stabilized or uses direct increments.
bool plain_static_step(const StepDef& s) {
    return !s.visco && !s.stabilize && !s.direct && s.procedure == "STATIC";
}

// One such step anywhere in the model is enough; a model without steps gives false.
bool any_step_not_plain_static(const Model& model) {
    for (const StepDef& s : model.steps)
        if (!plain_static_step(s)) return true;
    return false;
}

// Zero and negative entries do not count, so a behaviour whose damping values are all zero is
// treated as undamped.
bool any_positive(const std::array<double, 6>& values) {
    for (double v : values)
        if (v > 0.0) return true;
    return false;
}

bool any_true(const std::array<bool, 6>& values) {
    for (bool v : values)
        if (v) return true;
    return false;
}

std::string upper_ascii(std::string text) {
    // toupper is only defined for values of unsigned char and EOF, so a negative char from a
    // non-ASCII byte has to be converted first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Prints six decimals, so -0.1 becomes -0.100000. A double can need more than 300 digits in this
// format; snprintf then cuts the text to 63 characters instead of writing past the buffer.
std::string fixed6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// Tables with one row pass because they hold a constant. Thermal expansion is not examined, so a
// linear elastic material that also expands still counts as plain. Both hybrid checks that call
// this pass false, which makes a viscoelastic material fail.
bool is_plain_linear_elastic(const Material& m, bool allow_viscoelastic) {
    return !m.hyperelastic && !m.hyperfoam && !m.anisotropic && !m.inelastic && !m.creep &&
           (allow_viscoelastic || !m.viscoelastic) && m.youngs_modulus_table.size() <= 1 &&
           m.poisson_ratio_table.size() <= 1;
}

// Calls visit(position, id, element) for each element in id order until it
// returns a hit.
template <typename Visit>
Found first_element(const Model& model, Visit visit) {
    // Counts places in the scan, not element ids: elements 10, 20 and 30 get 0, 1 and 2. The count
    // also advances over elements the visitor skips, so that positions returned by different rows
    // of one sweep point to the same element and can be compared.
    std::size_t p = 0;
    for (const auto& [id, e] : model.elements) {
        if (Found h = visit(p, id, e)) return h;
        ++p;
    }
    return std::nullopt;
}

// Walks the materials in map order until the visitor returns a hit. As with elements, materials
// that do not match still advance the position, which lets the Mullins, hyperfoam and
// rate-material sweeps compare their rows material by material.
template <typename Visit>
Found first_material(const Model& model, Visit visit) {
    std::size_t p = 0;
    for (const auto& [name, m] : model.materials) {
        if (Found h = visit(p, m)) return h;
        ++p;
    }
    return std::nullopt;
}

// Stops at the first hit. The visitor receives the step index and has to place it in the hit
// itself; nothing is filled in here.
template <typename Visit>
Found first_step(const Model& model, Visit visit) {
    for (std::size_t i = 0; i < model.steps.size(); ++i)
        if (Found h = visit(i, model.steps[i])) return h;
    return std::nullopt;
}

// Every face element of the surface that exists satisfies the test.
template <typename Test>
const Element* first_face_element_failing(const Model& model, const std::string& surface, Test test) {
    // Null means both that the test held for the elements found and that the surface is unknown,
    // so a missing surface causes no refusal through this helper. Faces whose element is missing
    // are passed over as well. The returned pointer refers into model.elements and is valid only
    // as long as that entry stays there.
    const auto s = model.surfaces.find(surface);
    if (s == model.surfaces.end()) return nullptr;
    for (const auto& [id, face] : s->second.faces) {
        const auto e = model.elements.find(id);
        if (e != model.elements.end() && !test(e->second)) return &e->second;
    }
    return nullptr;
}

// ---- thermal expansion and C3D8I under NLGEOM

Found expansion_nlgeom(const RefusalFacts& f) {
    // Both facts hold for the whole model, so testing them first saves the element scan. Past this
    // point a solid with expansion is refused unless its element and material are of the one
    // accepted kind.
    if (!f.nlgeom_anywhere || !temperature_change(f.model)) return std::nullopt;
    return first_element(f.model, [&](std::size_t, std::int32_t id, const Element& e) -> Found {
        if (!is_solid(e.type)) return std::nullopt;
        const Material* m = material_of(f.model, id);
        if (m == nullptr || !has_expansion(*m)) return std::nullopt;
        // Everything about the material must be constant and isotropic, hence table sizes below 2.
        // A non-hybrid C3D8 with one row in its expansion table passes, while the same element
        // with two rows is refused, and so is any other solid type.
        const bool plain = plain_c3d8(e) && !m->inelastic && !m->creep && !m->viscoelastic && !m->hyperelastic &&
                           !m->hyperfoam && !m->anisotropic && !m->orthotropic_expansion &&
                           m->youngs_modulus_table.size() < 2 && m->poisson_ratio_table.size() < 2 &&
                           m->expansion_table.size() < 2;
        if (plain) return std::nullopt;
        return hit({}, {e.type});
    });
}

// Hyperelastic and foam materials leave early and are accepted. Of the rest only constant,
// isotropic linear elasticity without expansion gets through. The inelastic flag counts here only
// together with at least one plastic point. Hybrid elements are not judged by this row.
Found c3d8i_nlgeom(const RefusalFacts& f) {
    if (!f.nlgeom_anywhere) return std::nullopt;
    return first_element(f.model, [&](std::size_t, std::int32_t id, const Element& e) -> Found {
        if (e.type != "C3D8I" || e.hybrid) return std::nullopt;
        const Material* m = material_of(f.model, id);
        if (m == nullptr || m->hyperelastic || m->hyperfoam) return std::nullopt;
        if (m->anisotropic || m->orthotropic_expansion || temperature_dependent_elastic(*m) ||
            !(m->expansion_coefficient == 0.0) || m->expansion_table.size() >= 2 ||
            (m->inelastic && !m->plastic_points.empty()) || m->creep || m->viscoelastic || m->hill)
            return hit();
        return std::nullopt;
    });
}

// ---- *MODEL CHANGE, ADD: per step, per reactivated set, per element

const std::vector<std::int32_t>* reactivated_set(const Model& model, const std::string& name) {
    // An exact name wins over a qualified one. Otherwise the first set in map order that ends in a
    // dot followed by the name is taken, so HOLE finds PART-1.HOLE but not PART-1.BIGHOLE. The
    // size test demands at least one character before the dot and also keeps the subtraction in
    // compare from wrapping. The result points into the model.
    if (const auto it = model.elsets.find(name); it != model.elsets.end()) return &it->second;
    const std::string tail = "." + name;
    for (const auto& [set, ids] : model.elsets)
        if (set.size() > name.size() + 1 && set.compare(set.size() - tail.size(), tail.size(), tail) == 0) return &ids;
    return nullptr;
}

// For model-wide conditions such as NLGEOM or contact, which make any reactivation a refusal. The
// hit sits at {step, 0, 0}, ahead of hits on elements in that step's sets. A missing first set has
// the same position, and the tie then goes to whichever row is listed earlier.
Found first_reactivating_step(const RefusalFacts& f, bool condition) {
    if (!condition) return std::nullopt;
    return first_step(f.model, [](std::size_t i, const StepDef& s) -> Found {
        if (s.added_elsets.empty()) return std::nullopt;
        return hit({i, 0, 0});
    });
}

// visit(element id, element) for each element of each reactivated set; the
// position is (step, set, 1 + place in the set), a missing set sits at place 0.
template <typename Visit>
Found first_reactivated(const Model& model, bool missing, Visit visit) {
    // The missing flag selects one of two searches. When true, only names that resolve to no set
    // are reported and visit is not called; when false, such names are passed over and the members
    // of the existing sets are visited in their listed order.
    return first_step(model, [&](std::size_t i, const StepDef& s) -> Found {
        for (std::size_t n = 0; n < s.added_elsets.size(); ++n) {
            const std::string& name = s.added_elsets[n];
            const std::vector<std::int32_t>* ids = reactivated_set(model, name);
            if (ids == nullptr) {
                if (missing) return hit({i, n, 0}, {name});
                continue;
            }
            if (missing) continue;
            for (std::size_t k = 0; k < ids->size(); ++k) {
                const auto it = model.elements.find((*ids)[k]);
                if (it == model.elements.end()) continue;
                if (Found h = visit(it->first, it->second)) {
                    // The third member of the second set in the first step gives {0, 1, 3}.
                    // Members that do not exist as elements are skipped but keep their place in
                    // the count.
                    h->at = {i, n, k + 1};
                    return h;
                }
            }
        }
        return std::nullopt;
    });
}

// The visitor only satisfies the template here, since a missing set has no elements to visit.
Found model_change_missing_set(const RefusalFacts& f) {
    return first_reactivated(f.model, true, [](std::int32_t, const Element&) -> Found { return std::nullopt; });
}

Found model_change_type(const RefusalFacts& f) {
    return first_reactivated(f.model, false, [](std::int32_t, const Element& e) -> Found {
        if (e.type != "C3D8" && e.type != "C3D4") return hit({}, {e.type});
        return std::nullopt;
    });
}

// An element whose material cannot be resolved is refused along with the nonlinear ones, because
// nothing then shows that it is linear elastic. Any thermal expansion is enough for a refusal,
// whether or not a temperature changes.
Found model_change_material(const RefusalFacts& f) {
    return first_reactivated(f.model, false, [&](std::int32_t id, const Element&) -> Found {
        const Material* m = material_of(f.model, id);
        if (m == nullptr || m->hyperelastic || m->hyperfoam || m->anisotropic || m->inelastic || m->creep ||
            m->viscoelastic || temperature_dependent_elastic(*m) || has_expansion(*m))
            return hit();
        return std::nullopt;
    });
}

// The presence of an entry is enough; the stress values themselves are not read.
Found model_change_initial_stress(const RefusalFacts& f) {
    return first_reactivated(f.model, false, [&](std::int32_t id, const Element&) -> Found {
        if (f.model.initial_stresses.count(id) != 0) return hit();
        return std::nullopt;
    });
}

// ---- *STEP, PERTURBATION

bool perturbation(const RefusalFacts& f) { return step_parse_state(f.state).perturbation_seen; }

// The refusals name the perturbation step's own line.
Found perturbation_hit(const RefusalFacts& f, bool refused) {
    // Joins the row's own condition with the fact that a perturbation step was read. The position
    // is left at {0, 0, 0} for these rows, so when several conditions hold at once, table order
    // alone decides: several steps are reported before a nonlinear material, and that before
    // NLGEOM.
    if (!refused || !perturbation(f)) return std::nullopt;
    return hit({}, {}, {}, step_parse_state(f.state).perturbation_site);
}

// Looks through the model's whole material list, without asking whether an element uses the
// material. Creep and viscoelasticity are taken from the facts gathered in refuse_by_table and
// need no second test here.
Found perturbation_nonlinear_material(const RefusalFacts& f) {
    bool nonlinear = f.any_creep || f.any_viscoelastic;
    for (const auto& [name, m] : f.model.materials)
        nonlinear = nonlinear || m.inelastic || m.hyperelastic || m.hyperfoam || m.mullins;
    return perturbation_hit(f, nonlinear);
}

// ---- *STATIC, STABILIZE and *VISCO, per step

Found stabilize_nlgeom(const RefusalFacts& f) {
    if (!f.nlgeom_anywhere) return std::nullopt;
    const std::vector<DeckSite>& sites = step_parse_state(f.state).static_sites;
    return first_step(f.model, [&](std::size_t i, const StepDef& s) -> Found {
        if (!s.stabilize) return std::nullopt;
        // The viscous stabilization is built for small-strain steps only: the
        // refusal names the step's *STATIC line.
        std::optional<DeckSite> site;
        if (i < sites.size() && sites[i].line > 0) site = sites[i];
        return hit({i, 0, 0}, {}, {}, site);
    });
}

Found stabilize_contact(const RefusalFacts& f) {
    if (!f.has_contact_pairs) return std::nullopt;
    return first_step(f.model, [](std::size_t i, const StepDef& s) -> Found {
        return s.stabilize ? hit({i, 0, 0}) : std::nullopt;
    });
}

// 0.0002 is the accepted default, matched within 1e-12, so 0.0003 is refused. A step with
// continue_step set is not measured against it.
Found stabilize_factor(const RefusalFacts& f) {
    return first_step(f.model, [](std::size_t i, const StepDef& s) -> Found {
        if (s.stabilize && !s.continue_step && std::fabs(s.stabilize_factor - 0.0002) > 1e-12) return hit({i, 0, 0});
        return std::nullopt;
    });
}

// A step that is both stabilized and viscous is left out because stabilize_contact, in the same
// sweep and under the same contact condition, already refuses it at the same position.
Found visco_contact(const RefusalFacts& f) {
    if (!f.has_contact_pairs) return std::nullopt;
    return first_step(f.model, [](std::size_t i, const StepDef& s) -> Found {
        return !s.stabilize && s.visco ? hit({i, 0, 0}) : std::nullopt;
    });
}

// Uses the model's own temperatures_unchanged flag, not temperature_change. Stabilized steps are
// left out again, since stabilize_nlgeom refuses them whenever NLGEOM is on.
Found visco_nlgeom_temperature(const RefusalFacts& f) {
    if (!f.nlgeom_anywhere || f.model.temperatures_unchanged) return std::nullopt;
    return first_step(f.model, [](std::size_t i, const StepDef& s) -> Found {
        return !s.stabilize && s.visco ? hit({i, 0, 0}) : std::nullopt;
    });
}

// Works in two passes. The first looks at the whole material list and refuses as soon as one
// material has another nonlinear or a temperature-dependent behaviour, even if that material is
// not the viscoelastic one. The second requires that an element with a viscoelastic material is a
// non-hybrid C3D8.
Found viscoelastic_nlgeom(const RefusalFacts& f) {
    if (!f.nlgeom_anywhere || !f.any_viscoelastic) return std::nullopt;
    for (const auto& [name, m] : f.model.materials)
        if (m.hyperelastic || m.hyperfoam || m.anisotropic || m.inelastic || m.creep || temperature_dependent_elastic(m))
            return hit();
    return first_element(f.model, [&](std::size_t, std::int32_t id, const Element& e) -> Found {
        const Material* m = material_of(f.model, id);
        if (m != nullptr && m->viscoelastic && !plain_c3d8(e)) return hit();
        return std::nullopt;
    });
}

// ---- connectors: nonlinear elasticity, bushing references, stops, per behaviour

bool tabled(const ConnectorElas& b) {
    // One filled table is enough to make the behaviour nonlinear; the other components may be
    // empty.
    bool tables = false;
    for (const auto& t : b.tables) tables = tables || !t.empty();
    return tables;
}

// A single lower or upper limit on one of the six components is enough.
bool stopped(const ConnectorElas& b) { return any_true(b.lower_given) || any_true(b.upper_given); }

// which picks the behaviours a group of rows is about, and test adds the condition of the single
// row. The position counts the unpicked behaviours too, so rows of one sweep agree on what a
// position means. A test that ignores its argument and returns a model-wide fact puts the hit on
// the first picked behaviour.
template <typename Test>
Found first_behavior(const Model& model, bool (*which)(const ConnectorElas&), Test test) {
    std::size_t p = 0;
    for (const auto& [name, b] : model.connector_behaviors) {
        if (which(b) && test(b)) return hit({p, 0, 0});
        ++p;
    }
    return std::nullopt;
}

// A section can list several connection types, and one BUSHING among them is enough. Sections
// whose behaviour is not defined are passed over.
Found bushing_constitutive_reference(const RefusalFacts& f) {
    const Model& model = f.model;
    for (const auto& [key, section] : model.connector_sections) {
        bool bushing = false;
        for (const std::string& t : section.connection_types) bushing = bushing || t == "BUSHING";
        if (!bushing) continue;
        // The upper-case form is tried first and the spelling as written second, so a behaviour
        // stored under either key is found.
        auto it = model.connector_behaviors.find(upper_ascii(section.behavior));
        if (it == model.connector_behaviors.end()) it = model.connector_behaviors.find(section.behavior);
        if (it != model.connector_behaviors.end() && it->second.constitutive_reference) return hit();
    }
    return std::nullopt;
}

// These are the types named in the row's message: they carry an offset at node a and so need
// something else to hold that node's rotation.
bool is_offset_connection(const std::string& t) {
    static const std::set<std::string> types = {"CARTESIAN", "TRANSLATOR", "SLOT"};
    return types.count(t) != 0;
}

// A connector with one of these types counts as a rotational support for the nodes it joins. A
// section can belong to both groups, for example by listing CARTESIAN together with CARDAN.
bool is_rotation_connection(const std::string& t) {
    static const std::set<std::string> types = {"BEAM",     "WELD",        "REVOLUTE",        "CARDAN",   "ROTATION",
                                                "HINGE",    "CYLINDRICAL", "UJOINT",          "UNIVERSAL", "ALIGN",
                                                "FLEXION-TORSION", "EULER", "CONSTANT VELOCITY", "PLANAR"};
    return types.count(t) != 0;
}

// Degrees of freedom 4 to 6 are the rotations. A prescribed one counts as support whatever its
// value, zero included. The marker -1 stands for a support that is not an element, so the later
// comparison with the connector's own id accepts it.
void collect_rotational_dof_nodes(std::map<std::int32_t, std::set<std::int32_t>>& support,
                                  const std::map<NodeDofKey, double>& values) {
    for (const auto& [key, value] : values)
        if (key.second >= 4 && key.second <= 6) support[key.first].insert(-1);
}

// Node a of a translational connector needs a rotational stiffness from
// something other than the connector itself.
Found connector_node_a_rotation(const RefusalFacts& f) {
    const Model& model = f.model;
    // Three stages follow: collect the connectors with an offset type, record for each node what
    // can hold its rotation, then look for an offset connector whose first node is held by nothing
    // else. With connector 7 starting at node 1 and beam 3 also on node 1, support[1] contains 3
    // and the connector passes; without the beam or another support it is refused with the words 7
    // and its set name.
    std::map<std::int32_t, bool> section_rotation;
    std::vector<std::pair<std::int32_t, std::string>> offsets;
    for (const auto& [key, section] : model.connector_sections) {
        bool has_offset = false, has_rotation = false;
        for (const std::string& t : section.connection_types) {
            has_offset = has_offset || is_offset_connection(t);
            has_rotation = has_rotation || is_rotation_connection(t);
        }
        // A section that names no set is filed under its map key, which then serves as the set
        // name.
        const std::string set_name = section.elset.empty() ? key : section.elset;
        auto set = model.elsets.find(set_name);
        if (set == model.elsets.end()) set = model.elsets.find(upper_ascii(set_name));
        if (set == model.elsets.end()) continue;
        for (std::int32_t id : set->second) {
            section_rotation[id] = has_rotation;
            if (has_offset) offsets.emplace_back(id, set_name);
        }
    }
    // Without an offset connector nothing can be refused, so the support map over the whole mesh
    // is not built.
    if (offsets.empty()) return std::nullopt;
    std::map<std::int32_t, std::set<std::int32_t>> support;
    for (const auto& [id, e] : model.elements) {
        const auto r = section_rotation.find(id);
        // Beams, shells and connectors with a rotational type add support at their nodes. Solids
        // do not, since their nodes carry no rotational stiffness.
        if (!is_beam(e.type) && !is_shell(e.type) && (r == section_rotation.end() || !r->second)) continue;
        for (std::int32_t n : e.nodes) support[n].insert(id);
    }
    // Reference nodes of couplings and rigid bodies count as held without a look at which degrees
    // of freedom are tied.
    for (const CouplingDef& c : model.couplings) support[c.ref_node].insert(-1);
    for (const RigidBodyDef& b : model.rigid_bodies) support[b.ref_node].insert(-1);
    collect_rotational_dof_nodes(support, model.base_boundary_values);
    collect_rotational_dof_nodes(support, model.boundary_values);
    for (const StepDef& s : model.steps) collect_rotational_dof_nodes(support, s.boundary_values);
    for (const auto& [id, set_name] : offsets) {
        const auto e = model.elements.find(id);
        // Connectors with fewer than two nodes are passed over, which also makes the call to
        // front() below valid.
        if (e == model.elements.end() || e->second.nodes.size() < 2) continue;
        const auto it = support.find(e->second.nodes.front());
        bool held = false;
        if (it != support.end())
            for (std::int32_t by : it->second) held = held || by != id;
        if (!held) return hit({}, {std::to_string(id), set_name});
    }
    return std::nullopt;
}

// ---- cohesive contact, per pair

template <typename Test>
Found first_cohesive_pair(const Model& model, Test test) {
    // Pairs without cohesive behaviour, or with an undefined interaction, are skipped but keep
    // their index. That index replaces whatever position the test returned, so the rows of this
    // sweep compare by pair.
    for (std::size_t k = 0; k < model.contact_pairs.size(); ++k) {
        const ContactPairDef& pair = model.contact_pairs[k];
        const auto it = model.interactions.find(pair.interaction);
        if (it == model.interactions.end() || !it->second.cohesive_given) continue;
        if (Found h = test(pair, it->second)) {
            h->at = {k, 0, 0};
            return h;
        }
    }
    return std::nullopt;
}

Found cohesive_element_type(const RefusalFacts& f) {
    return first_cohesive_pair(f.model, [&](const ContactPairDef& pair, const SurfaceInteractionDef&) -> Found {
        // The slave surface is examined first, so when both surfaces fail, the message names an
        // element type from the slave side.
        for (const std::string* surface : {&pair.slave, &pair.master})
            if (const Element* e = first_face_element_failing(f.model, *surface, plain_c3d8)) return hit({}, {e->type});
        return std::nullopt;
    });
}

// ---- clearances

Found clearance_nlgeom_material(const RefusalFacts& f) {
    if (f.model.clearances.empty()) return std::nullopt;
    // Plasticity is missing from the list on purpose: the row's reason text counts ordinary
    // elastic-plastic materials among the supported ones. The material list is scanned as a whole,
    // not only the materials next to the clearance surfaces.
    for (const auto& [name, m] : f.model.materials)
        if ((m.hyperelastic || m.hyperfoam || m.anisotropic || m.creep || m.viscoelastic ||
             temperature_dependent_elastic(m)) &&
            f.nlgeom_anywhere)
            return hit();
    return std::nullopt;
}

// Only the slave surface is restricted; the elements behind the master surface are not looked at.
Found clearance_element_type(const RefusalFacts& f) {
    const auto brick = [](const Element& e) { return e.type == "C3D8" || e.type == "C3D8R" || e.type == "C3D8I"; };
    for (const ClearanceDef& c : f.model.clearances)
        if (const Element* e = first_face_element_failing(f.model, c.slave, brick)) return hit({}, {e->type});
    return std::nullopt;
}

// ---- *MULLINS EFFECT, per material

Found mullins_element_type(const RefusalFacts& f) {
    // For each Mullins material the whole mesh is searched for an element that uses it and has a
    // type outside the accepted list. The material is matched by name, and elements without a
    // resolvable material are ignored.
    return first_material(f.model, [&](std::size_t p, const Material& m) -> Found {
        if (!m.mullins) return std::nullopt;
        for (const auto& [id, e] : f.model.elements) {
            const Material* em = material_of(f.model, id);
            if (em == nullptr || em->name != m.name) continue;
            const std::string& t = e.type;
            // Rigid facets pass as well, along with C3D8 and the tetrahedra. C3D10M is excluded by
            // name so that it fails even where is_tet10 accepts it.
            const bool ok = t == "R3D4" || t == "R3D3" || t == "R2D2" || t == "C3D8" || is_tet4(t) ||
                            (is_tet10(t) && t != "C3D10M");
            if (!ok) return hit({p, 0, 0}, {t});
        }
        return std::nullopt;
    });
}

// ---- multi-material composite shells

bool multi_material_composite(const Model& model) {
    // Counts layers, not materials: a set with two layers qualifies even if both are made of the
    // same material.
    bool multi = false;
    for (const auto& [set, layers] : model.shell_layers) multi = multi || layers.size() >= 2;
    return multi;
}

Found composite_s3(const RefusalFacts& f) {
    if (!multi_material_composite(f.model)) return std::nullopt;
    // The model-wide test only saves work. The decision depends on the element's own set, so an S3
    // in a single-layer section passes although another set is layered.
    return first_element(f.model, [&](std::size_t, std::int32_t id, const Element& e) -> Found {
        if (e.type != "S3") return std::nullopt;
        const auto it = f.model.shell_layers.find(elset_of_element(f.model, id));
        if (it != f.model.shell_layers.end() && it->second.size() >= 2) return hit();
        return std::nullopt;
    });
}

Found cyclic_symmetry_shell(const RefusalFacts& f) {
    // A non-empty list of pending cyclic ties is what marks the model as cyclic symmetric here;
    // one shell element is then enough for a refusal.
    if (f.state.cyclic_tie_pendings.empty()) return std::nullopt;
    return first_element(f.model, [](std::size_t, std::int32_t, const Element& e) -> Found {
        return is_shell(e.type) ? hit({}, {e.type}) : std::nullopt;
    });
}

// ---- beam profiles and end releases, per element

using Axis = std::array<double, 3>;

// Gives the unit vector from the first node to the second: nodes at (0, 0, 0) and (3, 4, 0) have
// length 5 and axis (0.6, 0.8, 0). On false the output is left as it was, so callers must test the
// result before using the axis.
bool element_axis(const Model& model, const Element& e, Axis& axis) {
    if (e.nodes.size() != 2) return false;
    const auto a = model.nodes.find(e.nodes[0]);
    const auto b = model.nodes.find(e.nodes[1]);
    if (a == model.nodes.end() || b == model.nodes.end()) return false;
    const Axis d{b->second[0] - a->second[0], b->second[1] - a->second[1], b->second[2] - a->second[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negated comparison so that a NaN length is turned away together with coincident
    // nodes, before the division below.
    if (!(length > 1e-30)) return false;
    axis = {d[0] / length, d[1] / length, d[2] / length};
    return true;
}

// Falls back to the name without its first qualifier, so PART-1.BEAMS is looked up as BEAMS when
// the full name has no profile. This is the opposite direction to reactivated_set, which starts
// from the short name.
const BeamProfileGeom* beam_profile_of(const Model& model, const std::string& set) {
    auto it = model.beam_profiles.find(set);
    if (it == model.beam_profiles.end()) {
        const std::size_t dot = set.find('.');
        if (dot != std::string::npos) it = model.beam_profiles.find(set.substr(dot + 1));
    }
    return it == model.beam_profiles.end() ? nullptr : &it->second;
}

// Only release_general_section asks this. Any other shape is treated as a general section.
bool standard_beam_shape(const std::string& shape) {
    return shape == "CIRC" || shape == "RECT" || shape == "I" || shape == "PIPE" || shape == "BOX";
}

// Only beams have a profile to check and only released elements a release.
bool beams_or_releases(const RefusalFacts& f) { return f.types.any(is_beam) || f.types.any_end_release; }

// Splits the lack of symmetry by axis because plane beams object only to the first kind, while the
// NLGEOM and kinked-beam rows object to either.
struct ProfileAsymmetry {
    bool asym2 = false;  // about the local 2-axis
    bool asym1 = false;
};

// Both the centroid and the shear centre have to lie on an axis for the section to count as
// symmetric about it. The limits are scaled by the section's own size, so the verdict does not
// depend on the unit of length: for area 100, s is 10 and the limits are 1e-9 for a first moment,
// 1e-11 for a shear-centre offset and 1e-8 for the product moment.
ProfileAsymmetry asymmetry(const BeamProfileGeom& p) {
    const double area = p.value(BeamProfileGeom::kArea);
    // The floor keeps the root defined when the area is zero or negative.
    const double s = std::sqrt(std::max(area, 1e-30));
    ProfileAsymmetry a;
    a.asym2 = std::fabs(p.value(BeamProfileGeom::kFirstMomentX)) > 1e-12 * area * s ||
              std::fabs(p.value(BeamProfileGeom::kShearCenterX)) > 1e-12 * s ||
              std::fabs(p.value(BeamProfileGeom::kProductMomentXY)) > 1e-12 * area * area;
    a.asym1 = std::fabs(p.value(BeamProfileGeom::kFirstMomentY)) > 1e-12 * area * s ||
              std::fabs(p.value(BeamProfileGeom::kShearCenterY)) > 1e-12 * s;
    return a;
}

// visit(position, id, element, profile) for each beam with a thin-walled profile.
template <typename Visit>
Found first_profiled_beam(const RefusalFacts& f, Visit visit) {
    // Ends the search before any set or profile is looked up when the model has neither beams nor
    // releases.
    if (!beams_or_releases(f)) return std::nullopt;
    return first_element(f.model, [&](std::size_t p, std::int32_t id, const Element& e) -> Found {
        if (!is_beam(e.type)) return std::nullopt;
        const BeamProfileGeom* profile = beam_profile_of(f.model, elset_of_element(f.model, id));
        if (profile == nullptr) return std::nullopt;
        Found h = visit(id, e, *profile);
        // The visitors know nothing of the element's place in the scan, so it is filled in here.
        // This keeps the beam rows comparable with the release rows, which use the same count.
        if (h) h->at = {p, 0, 0};
        return h;
    });
}

// Uses real_hardening, so a material that merely passes through the return mapping with an
// unreachable yield stress does not block the profile.
Found beam_profile_plastic(const RefusalFacts& f) {
    return first_profiled_beam(f, [&](std::int32_t id, const Element&, const BeamProfileGeom& p) -> Found {
        const Material* m = material_of(f.model, id);
        if (m != nullptr && real_hardening(*m)) return hit({}, {p.shape});
        return std::nullopt;
    });
}

Found beam_profile_plane_asymmetric(const RefusalFacts& f) {
    return first_profiled_beam(f, [&](std::int32_t, const Element& e, const BeamProfileGeom& p) -> Found {
        // A profile that is asymmetric only in the other direction passes this row. The shape goes
        // into the parameter word, not the message words, because this row's placeholder stands in
        // its parameter.
        if ((e.type == "B21" || e.type == "B22" || e.type == "B23") && asymmetry(p).asym2) return hit({}, {}, p.shape);
        return std::nullopt;
    });
}

// Either kind of asymmetry is enough, and the beam type does not matter. Symmetric profiles pass.
Found beam_profile_nlgeom(const RefusalFacts& f) {
    if (!f.nlgeom_anywhere) return std::nullopt;
    return first_profiled_beam(f, [&](std::int32_t, const Element&, const BeamProfileGeom& p) -> Found {
        const ProfileAsymmetry a = asymmetry(p);
        if (a.asym2 || a.asym1) return hit({}, {p.shape});
        return std::nullopt;
    });
}

Found beam_profile_kinked(const RefusalFacts& f) {
    // Models with NLGEOM are skipped because beam_profile_nlgeom, earlier in the same sweep,
    // already refuses their asymmetric profiles whether or not the beams form a kink.
    if (f.nlgeom_anywhere || !beams_or_releases(f)) return std::nullopt;
    using BeamNodeMap = std::map<std::int32_t, std::vector<std::pair<std::int32_t, Axis>>>;
    // Lists for each node the beams that meet there, with their unit axes. Beams without a usable
    // axis are left out, so they cannot count as a bend.
    BeamNodeMap beam_nodes;
    for (const auto& [id, e] : f.model.elements) {
        Axis axis{};
        if (!is_beam(e.type) || e.nodes.size() != 2 || !element_axis(f.model, e, axis)) continue;
        for (std::int32_t n : e.nodes) beam_nodes[n].emplace_back(id, axis);
    }
    return first_profiled_beam(f, [&](std::int32_t id, const Element& e, const BeamProfileGeom& p) -> Found {
        const ProfileAsymmetry a = asymmetry(p);
        Axis axis{};
        // Only B33 and B23 elements are judged, but the neighbour they are compared with may be
        // any two-node beam. The order of the conditions matters: the axis is filled by the last
        // one, and only when the others let it run.
        if ((e.type != "B33" && e.type != "B23") || !(a.asym2 || a.asym1) || e.nodes.size() != 2 ||
            !element_axis(f.model, e, axis))
            return std::nullopt;
        for (std::int32_t n : e.nodes) {
            const auto at = beam_nodes.find(n);
            if (at == beam_nodes.end()) continue;
            for (const auto& [other, other_axis] : at->second) {
                if (other == id) continue;
                const double dot = axis[0] * other_axis[0] + axis[1] * other_axis[1] + axis[2] * other_axis[2];
                // The absolute value makes the order of an element's nodes irrelevant: two
                // collinear beams that point at each other have a product of -1 and pass. The
                // limit tolerates about 0.08 degrees; a bend of 10 degrees gives 0.985 and is
                // refused.
                if (std::fabs(dot) < 0.999999) return hit({}, {e.type}, p.shape);
            }
        }
        return std::nullopt;
    });
}

// An element counts as released when at least one of its two ends has a non-zero entry. The test
// sees only the element id and adds the row's own condition.
template <typename Test>
Found first_released(const RefusalFacts& f, Test test) {
    if (!beams_or_releases(f)) return std::nullopt;
    return first_element(f.model, [&](std::size_t p, std::int32_t id, const Element& e) -> Found {
        if (e.end_releases[0] == 0 && e.end_releases[1] == 0) return std::nullopt;
        return test(id) ? hit({p, 0, 0}) : std::nullopt;
    });
}

Found release_contact(const RefusalFacts& f) {
    if (!f.has_contact_pairs) return std::nullopt;
    // The contact condition is settled above, so the first released element is the hit.
    return first_released(f, [](std::int32_t) { return true; });
}

Found release_general_section(const RefusalFacts& f) {
    return first_released(f, [&](std::int32_t id) {
        // A set with no recorded shape is handled like a non-standard one and refused.
        const auto shape = f.model.beam_shapes.find(elset_of_element(f.model, id));
        return shape == f.model.beam_shapes.end() || !standard_beam_shape(shape->second);
    });
}

// ---- temperature-dependent *HYPERFOAM, per material

std::set<double> hyperfoam_temperatures(const Model& model, const Material& m) {
    // Collects the distinct temperatures that the nodes of this material's elements take, from the
    // initial state, the model-wide values and the steps. Nodes that start at 20 and are set to 50
    // in a step give {20, 50}. The set compares exactly, so even a tiny difference yields two
    // entries, and a node without an initial value contributes 0.
    std::set<double> temperatures;
    for (const auto& [id, e] : model.elements) {
        const Material* em = material_of(model, id);
        if (em == nullptr || em->name != m.name) continue;
        for (std::int32_t n : e.nodes) {
            temperatures.insert(initial_temperature(model, n));
            if (const auto t = model.temperatures.find(n); t != model.temperatures.end()) temperatures.insert(t->second);
            for (const StepDef& s : model.steps)
                if (const auto t = s.temperature_values.find(n); t != s.temperature_values.end())
                    temperatures.insert(t->second);
        }
    }
    return temperatures;
}

// Foams without a table have constant coefficients and are of no concern to the two rows below.
bool tabled_hyperfoam(const Material& m) { return m.hyperfoam && !m.hyperelastic && !m.hyperfoam_table.empty(); }

Found hyperfoam_temperature_change(const RefusalFacts& f) {
    return first_material(f.model, [&](std::size_t p, const Material& m) -> Found {
        if (!tabled_hyperfoam(m)) return std::nullopt;
        // Two entries can mean a change over time or a difference between nodes at one moment;
        // both are refused.
        return hyperfoam_temperatures(f.model, m).size() >= 2 ? hit({p, 0, 0}) : std::nullopt;
    });
}

Found hyperfoam_interpolated_ratio(const RefusalFacts& f) {
    return first_material(f.model, [&](std::size_t p, const Material& m) -> Found {
        if (!tabled_hyperfoam(m)) return std::nullopt;
        const std::set<double> temperatures = hyperfoam_temperatures(f.model, m);
        // If there were two or more temperatures, hyperfoam_temperature_change would hit the same
        // material first and win the tie, so this row decides only when there is a single one.
        // With no element using the material, 0 is taken.
        const double T = temperatures.empty() ? 0.0 : *temperatures.begin();
        const auto& rows = m.hyperfoam_table;
        const HyperfoamTempEntry* a = &rows.front();
        const HyperfoamTempEntry* b = &rows.front();
        // w is the share of the upper row b. For rows at 0 and 100 and T = 25 it becomes 0.25, so
        // a coefficient is 0.25 of the upper value plus 0.75 of the lower. Outside the table's
        // range both pointers name the end row, and the coefficients are held constant there.
        double w = 0.0;
        if (T <= rows.front().temperature) {
            a = b = &rows.front();
        } else if (T >= rows.back().temperature) {
            a = b = &rows.back();
        } else {
            for (std::size_t k = 1; k < rows.size(); ++k) {
                if (rows[k - 1].temperature <= T && T <= rows[k].temperature) {
                    a = &rows[k - 1];
                    b = &rows[k];
                    // Two rows with equal temperatures would lead to a division by zero; the lower
                    // row is then used alone.
                    w = rows[k - 1].temperature < rows[k].temperature
                            ? (T - rows[k - 1].temperature) / (rows[k].temperature - rows[k - 1].temperature)
                            : 0.0;
                    break;
                }
            }
        }
        const std::size_t n = rows.front().coeffs.size();
        // A row shorter than the first one is read as if it were padded with zeros.
        const auto coeff = [](const HyperfoamTempEntry* r, std::size_t c) { return c < r->coeffs.size() ? r->coeffs[c] : 0.0; };
        // The last third of the coefficients holds the Poisson ratios, so with six coefficients
        // entries 4 and 5 are examined. Any ratio that is not exactly zero after interpolation
        // causes the refusal.
        for (std::size_t c = (n / 3) * 2; c < n; ++c)
            if (std::fabs(w * coeff(b, c) + (1.0 - w) * coeff(a, c)) > 0.0) return hit({p, 0, 0});
        return std::nullopt;
    });
}

// Compares each layer with its mirror image about the middle of the stack. Sets with a single
// layer have nothing to compare.
Found unsymmetric_layup(const RefusalFacts& f) {
    for (const auto& [set, layers] : f.model.shell_layers) {
        const std::size_t n = layers.size();
        if (n < 2) continue;
        const auto names = f.model.shell_layer_materials.find(set);
        // Material names are used only when there is one for each layer; otherwise the stack is
        // judged by its numbers alone.
        const bool with_names = names != f.model.shell_layer_materials.end() && names->second.size() == n;
        // Stops before the middle layer, which mirrors itself: five layers give the pairs (0, 4)
        // and (1, 3). n is at least 2 here, so the unsigned subtraction does not wrap.
        for (std::size_t i = 0; i < n - 1 - i; ++i) {
            const std::size_t j = n - 1 - i;
            const auto& [ti, ai] = layers[i];
            const auto& [tj, aj] = layers[j];
            // The first value is matched relative to its size, but with a scale of at least 1, so
            // small values get an absolute limit of 1e-12. The second is matched within 1e-9 as
            // written, so 90 and -90 count as different.
            const bool same = std::fabs(ti - tj) <= std::max(ti, 1.0) * 1e-12 && std::fabs(ai - aj) <= 1e-9 &&
                              (!with_names || names->second[i] == names->second[j]);
            if (!same) return hit();
        }
    }
    return std::nullopt;
}

Found creep_without_cetol(const RefusalFacts& f) {
    if (!f.any_creep) return std::nullopt;
    for (const StepDef& s : f.model.steps)
        if (s.visco && !s.creep_off && !s.direct && !(s.cetol > 0.0)) return hit();
    return std::nullopt;
}

// ---- initial stresses and hyperelastic C3D8R, per element

// Only an initial stress or a hyperelastic C3D8R can be refused here.
template <typename Test>
Found first_per_element(const RefusalFacts& f, Test test) {
    if (f.model.initial_stresses.empty() && !f.types.has("C3D8R")) return std::nullopt;
    return first_element(f.model, [&](std::size_t p, std::int32_t id, const Element& e) -> Found {
        // Plane-strain section thicknesses other than 1 are carried by the
        // plane kernels and their body and thermal loads, so they are not refused.
        const Material* m = material_of(f.model, id);
        // The tests take the material by reference, so elements without one have to be dropped
        // here.
        if (m == nullptr) return std::nullopt;
        Found h = test(id, e, *m);
        if (h) h->at = {p, 0, 0};
        return h;
    });
}

Found initial_stress_beyond_yield(const RefusalFacts& f) {
    return first_per_element(f, [&](std::int32_t id, const Element&, const Material& m) -> Found {
        const auto s0 = f.model.initial_stresses.find(id);
        if (s0 == f.model.initial_stresses.end() || !real_hardening(m)) return std::nullopt;
        const auto& s = s0->second;
        // Computes the von Mises stress from three normal components followed by three shear
        // components. A uniaxial 300 has mean 100 and deviators 200, -100 and -100; their squares
        // add up to 60000, times 1.5 is 90000, and the root is 300 again. A purely hydrostatic
        // state gives 0 and passes however large it is.
        const double mean = (s[0] + s[1] + s[2]) / 3.0;
        const double d0 = s[0] - mean, d1 = s[1] - mean, d2 = s[2] - mean;
        const double mises =
            std::sqrt(1.5 * (d0 * d0 + d1 * d1 + d2 * d2 + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
        // The relative margin of 1e-12 lets a stress exactly at yield pass in spite of rounding.
        return mises > m.plastic_points.front().stress * 1.000000000001 ? hit() : std::nullopt;
    });
}

Found hyperelastic_c3d8r_ratio(const RefusalFacts& f) {
    return first_per_element(f, [&](std::int32_t, const Element& e, const Material& m) -> Found {
        if (e.type != "C3D8R" || !m.hyperelastic) return std::nullopt;
        // Derives the initial shear modulus mu0 from the model's constants, then the bulk modulus
        // from the first volumetric constant, and combines them into Poisson's ratio. Models other
        // than the polynomial (0) and Ogden (1) forms are not judged.
        double mu0 = 0.0;
        if (m.hyperelastic_model == 0) {
            // The three lists run in parallel; taking the shortest keeps k inside each of them.
            const std::size_t n = std::min({m.poly_c.size(), m.poly_i.size(), m.poly_j.size()});
            // Only the terms linear in the strain invariants act at zero strain, which gives mu0 =
            // 2(C10 + C01). Terms of higher order vanish there and are skipped.
            for (std::size_t k = 0; k < n; ++k)
                if (m.poly_i[k] + m.poly_j[k] == 1) mu0 += 2.0 * m.poly_c[k];
        } else if (m.hyperelastic_model == 1) {
            for (double mu : m.ogden_mu) mu0 += mu;
        } else {
            return std::nullopt;
        }
        // A missing or zero constant means an incompressible material, for which the formula below
        // would divide by zero. A shear modulus that is not positive also ends the check.
        if (m.hyper_d.empty() || !(mu0 > 0.0) || !(m.hyper_d.front() > 0.0)) return std::nullopt;
        const double k0 = 2.0 / m.hyper_d.front();
        // With mu0 = 1 and a constant of 1, k0 is 2 and the ratio is 4 / 14, about 0.286, which
        // passes. With a constant of 4, k0 is 0.5 and the ratio is -0.5 / 5 = -0.1, which is
        // refused and shown as -0.100000.
        const double pr0 = (3.0 * k0 - 2.0 * mu0) / (2.0 * (3.0 * k0 + mu0));
        return !(pr0 > 0.0) ? hit({}, {fixed6(pr0)}) : std::nullopt;
    });
}

// ---- hybrid elements, per element

template <typename Test>
Found first_hybrid(const RefusalFacts& f, Test test) {
    // Conduction has no displacement formulation to choose.
    if (heat_kernels_apply(f.model, f.types)) return std::nullopt;
    // Only C3D8IH and elements written as hybrid aliases are looked at.
    if (!f.types.has("C3D8IH") && !f.types.any_hybrid) return std::nullopt;
    return first_element(f.model, [&](std::size_t p, std::int32_t id, const Element& e) -> Found {
        // The lookup may fail, so m can be null when it reaches the test, with hyper then false.
        // Each test that needs the material has to handle that itself.
        const Material* m = material_of(f.model, id);
        const bool hyper = m != nullptr && (m->hyperelastic || m->hyperfoam);
        if (!test(e, m, hyper)) return std::nullopt;
        return hit({p, 0, 0});
    });
}

Found hybrid_c3d8ih(const RefusalFacts& f) {
    return first_hybrid(f, [&](const Element& e, const Material* m, bool hyper) {
        if (e.type != "C3D8IH") return false;
        // The null test stands before the dereference, and the short circuit protects it. A
        // material that cannot be resolved is therefore refused without being read.
        bool refused = f.has_contact_pairs || f.nlgeom_anywhere || m == nullptr || hyper ||
                       !is_plain_linear_elastic(*m, false);
        if (!refused) {
            double E = 0.0, nu = 0.0;
            // Reached only with a resolved, plain linear elastic material. The ratio is evaluated
            // at the element's own property temperature, and 0.49 itself is already refused.
            eval_elastic(*m, element_prop_temperature(f.model, e), E, nu);
            refused = nu >= 0.49;
        }
        return refused;
    });
}

Found hybrid_c3d4h(const RefusalFacts& f) {
    // C3D4H is stored as C3D4 with the hybrid flag set. It is refused whatever its material, so
    // the other arguments are unused.
    return first_hybrid(f, [](const Element& e, const Material*, bool) { return e.hybrid && e.type == "C3D4"; });
}

Found hybrid_c3d10h_hyper(const RefusalFacts& f) {
    // Other materials on this type pass; only hyperelastic and foam ones are refused.
    return first_hybrid(f, [](const Element& e, const Material*, bool hyper) {
        return e.hybrid && e.type == "C3D10" && hyper;
    });
}

Found hybrid_c3d8h_nlgeom(const RefusalFacts& f) {
    return first_hybrid(f, [&](const Element& e, const Material* m, bool hyper) {
        // Hyperelastic materials and constant linear elasticity are both accepted under NLGEOM.
        // What lies between them, such as plasticity or creep, is refused, and so is an element
        // whose material cannot be found.
        return e.hybrid && e.type == "C3D8" && !hyper && f.nlgeom_anywhere &&
               (m == nullptr || !is_plain_linear_elastic(*m, false));
    });
}

// ---- element-type limits: higher solids, plane and axisymmetric types

bool higher_solid(const std::string& t) { return is_wedge6(t) || is_hex20(t) || is_wedge15(t); }

// rfind with start position 0 can only match at the beginning, so this is a prefix test: CPE4I,
// CPS3 and CAX4R all qualify.
bool planar(const std::string& t) { return t.rfind("CPE", 0) == 0 || t.rfind("CPS", 0) == 0 || t.rfind("CAX", 0) == 0; }

// Without NLGEOM only the higher solids are looked at, with it the planar types too.
bool limited_types(const RefusalFacts& f) {
    // Asks the census of element types in place of the mesh, so models without such types skip the
    // element scan.
    return f.types.any([&](const std::string& t) { return higher_solid(t) || (f.nlgeom_anywhere && planar(t)); });
}

Found higher_solid_plastic(const RefusalFacts& f) {
    // With NLGEOM these solids are refused by planar_or_higher_nlgeom regardless of their
    // material, so this row deals with small-strain models only.
    if (f.nlgeom_anywhere || !limited_types(f)) return std::nullopt;
    const Model& model = f.model;
    return first_element(model, [&](std::size_t p, std::int32_t id, const Element& e) -> Found {
        if (!higher_solid(e.type)) return std::nullopt;
        const Material* m = material_of(model, id);
        if (m == nullptr || !m->inelastic || m->plastic_points.empty()) return std::nullopt;
        // The material's *PLASTIC card carries what is refused.
        const auto& sites = step_parse_state(f.state).plastic_sites;
        const auto site = sites.find(m->name);
        DeckSite at{site == sites.end() || site->second.source.empty() ? model.deck_path : site->second.source,
                    site == sites.end() ? 0 : site->second.line};
        // The six words follow the order of the placeholders in the row's text: material, type,
        // element id, source, line and the type once more. Changing the order on one side only
        // would garble the message.
        return hit({p, 0, 0},
                   {m->name, e.type, std::to_string(id), e.source.empty() ? model.deck_path : e.source,
                    deck_line_text(e.line), e.type},
                   {}, at);
    });
}

Found planar_or_higher_nlgeom(const RefusalFacts& f) {
    if (!f.nlgeom_anywhere || !limited_types(f)) return std::nullopt;
    return first_element(f.model, [&](std::size_t p, std::int32_t, const Element& e) -> Found {
        if (!planar(e.type) && !higher_solid(e.type)) return std::nullopt;
        // Here the hit points to the line of the element itself, not to a material or step card,
        // because the type alone is what is refused.
        return hit({p, 0, 0}, {e.type}, {}, DeckSite{e.source.empty() ? f.model.deck_path : e.source, e.line});
    });
}

// ---- incompatible-mode plane elements

// Clears flag unless the surface is made of faces whose elements are all
// rigid (rigid) or all CPE4I.
void surface_elements_all_of_type(const Model& model, const std::string& name, bool rigid, bool& flag) {
    // Surfaces that are unknown, have no faces or also list nodes fail at once. The flag is only
    // ever cleared, not set, so the caller starts with true and can run several surfaces through
    // the same variable.
    const auto s = model.surfaces.find(name);
    if (s == model.surfaces.end() || s->second.faces.empty() || !s->second.nodes.empty()) {
        flag = false;
        return;
    }
    for (const auto& [id, face] : s->second.faces) {
        const auto e = model.elements.find(id);
        // A face whose element does not exist gives null here and fails, in contrast to
        // first_face_element_failing, which passes over it.
        const std::string* t = e == model.elements.end() ? nullptr : &e->second.type;
        const bool ok = t != nullptr && (rigid ? (*t == "R2D2" || *t == "R3D3" || *t == "R3D4") : *t == "CPE4I");
        if (!ok) flag = false;
    }
}

// An accept list: a pair must match the one supported setup in each respect, and any option beyond
// it disqualifies the pair. An undefined interaction also disqualifies it, whereas the cohesive
// rows simply skip such a pair.
bool cpe4i_admissible_pair(const Model& model, const ContactPairDef& p) {
    if (p.small_sliding || p.clearance_given || p.interference_given || p.adjust_given || p.general_contact_pair ||
        p.method != "PENALTY")
        return false;
    if (p.type != "NODE TO SURFACE" && p.type != "SURFACE TO SURFACE") return false;
    const auto it = model.interactions.find(p.interaction);
    if (it == model.interactions.end()) return false;
    const SurfaceInteractionDef& i = it->second;
    // The numeric settings have to be exactly zero, meaning not used. Even a very small friction
    // coefficient makes the pair inadmissible.
    if (i.pressure_overclosure != "HARD" || i.friction != 0.0 || i.penalty_stiffness != 0.0 ||
        i.exponential_clearance != 0.0 || i.exponential_pressure != 0.0 || !i.tabular_first.empty() ||
        i.augmented_lagrange || i.penalty_given || i.cohesive_given || i.no_separation)
        return false;
    bool flag = true;
    // The master must be rigid throughout and the slave must consist of CPE4I; the same materials
    // with the sides exchanged do not pass.
    surface_elements_all_of_type(model, p.master, true, flag);
    surface_elements_all_of_type(model, p.slave, false, flag);
    return flag;
}

Found incompatible_plane_nlgeom(const RefusalFacts& f) {
    const bool cpe = f.types.has("CPE4I"), cps = f.types.has("CPS4I");
    if ((!cpe && !cps) || !f.nlgeom_anywhere) return std::nullopt;
    // A model that contains both types is reported as CPE4I.
    return hit({}, {cpe ? "CPE4I" : "CPS4I"});
}

Found cpe4i_contact(const RefusalFacts& f) {
    if (!f.types.has("CPE4I")) return std::nullopt;
    // Once the model has a CPE4I element, its contact pairs are all held to the accept list,
    // including pairs that lie on other elements.
    for (const ContactPairDef& p : f.model.contact_pairs)
        if (!cpe4i_admissible_pair(f.model, p)) return hit();
    return std::nullopt;
}

Found cps4i_contact(const RefusalFacts& f) {
    return f.types.has("CPS4I") && f.has_contact_pairs ? hit() : std::nullopt;
}

Found incompatible_plane_material(const RefusalFacts& f) {
    const Model& model = f.model;
    if (!f.types.has("CPE4I") && !f.types.has("CPS4I")) return std::nullopt;
    // Goes from section to set to elements instead of resolving each element's material, so the
    // work follows the number of sections. Sections whose set or material is missing are passed
    // over.
    for (const auto& [set, material_name] : model.section_materials) {
        const auto ids = model.elsets.find(set);
        if (ids == model.elsets.end()) continue;
        bool cpe = false, cps = false;
        for (std::int32_t id : ids->second) {
            const auto e = model.elements.find(id);
            if (e == model.elements.end()) continue;
            cpe = cpe || e->second.type == "CPE4I";
            cps = cps || e->second.type == "CPS4I";
        }
        if (!cpe && !cps) continue;
        // The name as written is tried before its upper-case form, the reverse of the order used
        // for connector behaviours.
        auto m = model.materials.find(material_name);
        if (m == model.materials.end()) m = model.materials.find(upper_ascii(material_name));
        if (m == model.materials.end()) continue;
        const Material& mat = m->second;
        // When a set mixes both types, the message names CPS4I. Thermal expansion and temperature
        // tables do not lead to a refusal here.
        if (mat.inelastic || mat.hyperelastic || mat.hyperfoam || mat.hill) return hit({}, {cps ? "CPS4I" : "CPE4I"});
        // Thermal expansion of the incompatible-mode plane kernels is built and checked against free expansion.
    }
    return std::nullopt;
}

// ---- creep and viscoelastic materials

// Materials no element uses are never integrated: they stay as read.
std::set<std::string> used_materials(const Model& model) {
    // Applies the same notion of use as phase_creep_material_preparation, so a material that this
    // table ignores is also left unprepared there.
    std::set<std::string> used;
    for (const auto& [id, e] : model.elements)
        if (const Material* m = material_of(model, id)) used.insert(m->name);
    return used;
}

// Resolving the material of each element is the costly part, so it is done only when the model has
// a creep or viscoelastic material at all.
template <typename Test>
Found first_used_rate_material(const RefusalFacts& f, Test test) {
    if (!f.any_creep && !f.any_viscoelastic) return std::nullopt;
    const std::set<std::string> used = used_materials(f.model);
    return first_material(f.model, [&](std::size_t p, const Material& m) -> Found {
        if (used.count(m.name) == 0 || !test(m)) return std::nullopt;
        return hit({p, 0, 0});
    });
}

Found creep_and_viscoelastic(const RefusalFacts& f) {
    return first_used_rate_material(f, [](const Material& m) { return m.creep && m.viscoelastic; });
}

// Yielding is judged by real_hardening, not by the inelastic flag, so a creep material that
// already carries the unreachable yield stress for the return mapping is not mistaken for a
// plastic one.
Found creep_with_other_behaviour(const RefusalFacts& f) {
    return first_used_rate_material(f, [](const Material& m) {
        return (m.creep || m.viscoelastic) &&
               (real_hardening(m) || m.hyperelastic || m.hyperfoam || m.hill || m.anisotropic);
    });
}

Found creep_element_type(const RefusalFacts& f) {
    if (!f.any_creep && !f.any_viscoelastic) return std::nullopt;
    return first_element(f.model, [&](std::size_t, std::int32_t id, const Element& e) -> Found {
        const Material* m = material_of(f.model, id);
        if (m == nullptr || !(m->creep || m->viscoelastic)) return std::nullopt;
        // The names are compared in full, so a type that merely begins like an accepted one does
        // not pass.
        for (const char* t : {"C3D8", "C3D8R", "C3D8I", "C3D8IH", "C3D4", "C3D10", "CAX4", "CAX4R", "CPE3", "CPS3"})
            if (e.type == t) return std::nullopt;
        return hit({}, {e.type});
    });
}

// Short names for the table below, to keep its rows readable. The form C wraps a row's text and
// reason in a fixed sentence about the combination, while T prints the text by itself.
constexpr auto P = InputErrorCode::UNSUPPORTED_PARAMETER;
constexpr auto C = RefusalForm::combination;
constexpr auto T = RefusalForm::plain;

// Sweeps: rows once written as one loop, so that the earliest item still wins.
enum Sweep : int {
    // Rows with this value are judged one at a time, even when several of them stand next to each
    // other.
    kAlone = 0,
    kModelChange,
    kPerturbation,
    kStabilizeVisco,
    kNonlinearConnector,
    kConnectorStop,
    kCohesive,
    kMullins,
    kBeams,
    kHyperfoam,
    kPerElement,
    kHybrid,
    kLimitedTypes,
    kRateMaterials,
};

}  // namespace

// Built on the first call and shared afterwards. A row lists its name, sweep, error code, keyword,
// parameter, form, text, reason and finder. Rows of one sweep have to stay next to each other,
// because refuse_by_table groups only neighbours; a row moved away would be judged separately. The
// placeholders in a text must match the words its finder supplies, in number and order.
const std::vector<RefusalRow>& refusal_table() {
    static const std::vector<RefusalRow> rows = {
        {"expansion_nlgeom", kAlone, P, "*EXPANSION", "NLGEOM", C,
         "{} + NLGEOM + *EXPANSION + 温度变化（非 C3D8 常各向同性线弹性）",
         "仅 C3D8 常各向同性线弹性已通过 k29_th 对标，C3D8R(E 43%)/塑性(S 2.4%) 等仍拒绝（KG-029）", expansion_nlgeom},
        {"c3d8i_nlgeom_plastic", kAlone, P, "*ELEMENT", "TYPE=C3D8I", C,
         "C3D8I + NLGEOM + 非纯线弹性材料（塑性/热膨胀/温度相关/蠕变/黏弹/各向异性）", "退回 C3D8 F-bar 无不兼容模态，KG-027",
         c3d8i_nlgeom},

        {"model_change_nlgeom", kModelChange, P, "*MODEL CHANGE", "ADD", C, "*MODEL CHANGE, ADD + NLGEOM",
         "大变形无应变重激活需按当前构形重建参考构形，未实现",
         [](const RefusalFacts& f) { return first_reactivating_step(f, f.nlgeom_anywhere); }},
        {"model_change_contact", kModelChange, P, "*MODEL CHANGE", "ADD", C, "*MODEL CHANGE, ADD + 接触",
         kUnbenchmarkedCooperation, [](const RefusalFacts& f) { return first_reactivating_step(f, f.has_contact_pairs); }},
        {"model_change_missing_set", kModelChange, P, "*MODEL CHANGE", "ADD", C, "*MODEL CHANGE, ADD {}", "单元集不存在",
         model_change_missing_set},
        {"model_change_element_type", kModelChange, P, "*MODEL CHANGE", "ADD", C, "*MODEL CHANGE, ADD + {}",
         "只对 C3D8/C3D4 有金标", model_change_type},
        {"model_change_material", kModelChange, P, "*MODEL CHANGE", "ADD", C, "*MODEL CHANGE, ADD + 非线弹性/热膨胀材料",
         "重激活单元状态与热应变参考未实现", model_change_material},
        {"model_change_initial_stress", kModelChange, P, "*MODEL CHANGE", "ADD", C,
         "*MODEL CHANGE, ADD + *INITIAL CONDITIONS, TYPE=STRESS", kUnbenchmarkedCooperation,
         model_change_initial_stress},

        {"perturbation_steps", kPerturbation, P, "*STEP", "PERTURBATION", C, "*STEP, PERTURBATION + 多个分析步",
         "摄动步载荷不累积，QLR 按普通步累积",
         [](const RefusalFacts& f) { return perturbation_hit(f, f.model.steps.size() > 1); }},
        {"perturbation_nonlinear_material", kPerturbation, P, "*STEP", "PERTURBATION", C,
         "*STEP, PERTURBATION + 非线性材料", "摄动步按基态线性化材料，QLR 按非线性求解", perturbation_nonlinear_material},
        {"perturbation_nlgeom", kPerturbation, P, "*STEP", "PERTURBATION", C, "*STEP, PERTURBATION + NLGEOM=YES",
         "摄动步忽略 NLGEOM",
         [](const RefusalFacts& f) { return perturbation_hit(f, f.nlgeom_anywhere); }},
        {"perturbation_contact", kPerturbation, P, "*STEP", "PERTURBATION", C, "*STEP, PERTURBATION + *CONTACT PAIR",
         "摄动步接触状态冻结",
         [](const RefusalFacts& f) { return perturbation_hit(f, f.has_contact_pairs); }},

        {"stabilize_nlgeom", kStabilizeVisco, P, "*STATIC", "STABILIZE", C, "*STATIC, STABILIZE + NLGEOM=YES",
         "覆盖矩阵 mx_stab_n1* 差 2.6%~3.9%", stabilize_nlgeom},
        {"stabilize_contact", kStabilizeVisco, P, "*STATIC", "STABILIZE", C, "*STATIC, STABILIZE + *CONTACT PAIR",
         "覆盖矩阵 mx_stab_n0c 差 1.5%", stabilize_contact},
        {"stabilize_factor", kStabilizeVisco, P, "*STATIC", "STABILIZE", C, "*STATIC, STABILIZE=<耗散能分数>（非默认值）",
         "Abaqus 按收敛历史自适应调整阻尼，QLR 为常值，stab_frac_lin_pr 差 4.5%", stabilize_factor},
        {"visco_contact", kStabilizeVisco, P, "*VISCO", "CONTACT", C, "*VISCO + *CONTACT PAIR",
         "覆盖矩阵 mx_visco/crp/ve_n0c 差 1.5%~1.9%", visco_contact},
        {"visco_nlgeom_temperature", kStabilizeVisco, P, "*VISCO", "TEMPERATURE", C, "*VISCO + NLGEOM=YES + 温度变化",
         "NLGEOM 的 E 不含热应变，visco_cs00811", visco_nlgeom_temperature},

        {"viscoelastic_nlgeom", kAlone, P, "*VISCOELASTIC", "NLGEOM", C,
         "*VISCOELASTIC + NLGEOM=YES（非 C3D8 或含塑性/蠕变）", "只有 C3D8 线弹性黏弹 mx_ve_n1 通过；mx_ve_n1p 无金标",
         viscoelastic_nlgeom},
        {"creep_contact", kAlone, P, "*CREEP", "CONTACT", C, "*CREEP + *CONTACT PAIR", "覆盖矩阵 mx_crp/ve_n0c 差 1.5%~1.9%",
         [](const RefusalFacts& f) { return f.any_creep && f.has_contact_pairs ? hit() : std::nullopt; }},
        {"viscoelastic_contact", kAlone, P, "*VISCOELASTIC", "CONTACT", C, "*VISCOELASTIC + *CONTACT PAIR",
         "覆盖矩阵 mx_crp/ve_n0c 差 1.5%~1.9%",
         [](const RefusalFacts& f) { return f.any_viscoelastic && f.has_contact_pairs ? hit() : std::nullopt; }},

        {"nonlinear_connector_nlgeom", kNonlinearConnector, P, "*CONNECTOR ELASTICITY", "NONLINEAR", C,
         "*CONNECTOR ELASTICITY, NONLINEAR + NLGEOM=YES", "无金标（有限转动下分量方向）",
         [](const RefusalFacts& f) {
             // The condition holds for the model or not at all, so the hit lands on the first
             // behaviour with tables. If NLGEOM and contact are both present, the positions are
             // equal and this earlier row is reported.
             return first_behavior(f.model, tabled, [&](const ConnectorElas&) { return f.nlgeom_anywhere; });
         }},
        {"nonlinear_connector_contact", kNonlinearConnector, P, "*CONNECTOR ELASTICITY", "NONLINEAR", C,
         "*CONNECTOR ELASTICITY, NONLINEAR + *CONTACT PAIR", kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             return first_behavior(f.model, tabled, [&](const ConnectorElas&) { return f.has_contact_pairs; });
         }},
        {"nonlinear_connector_damping", kNonlinearConnector, P, "*CONNECTOR ELASTICITY", "NONLINEAR", C,
         "*CONNECTOR ELASTICITY, NONLINEAR + *CONNECTOR DAMPING", kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             // Damping belongs to a single behaviour. If only the second tabled behaviour is
             // damped, the hit lies there and loses to a model-wide row that hits the first one.
             return first_behavior(f.model, tabled, [](const ConnectorElas& b) { return any_positive(b.damping); });
         }},
        {"nonlinear_connector_reference", kNonlinearConnector, P, "*CONNECTOR ELASTICITY", "NONLINEAR", C,
         "*CONNECTOR ELASTICITY, NONLINEAR + *CONNECTOR CONSTITUTIVE REFERENCE", kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             return first_behavior(f.model, tabled,
                                   [](const ConnectorElas& b) { return b.constitutive_reference; });
         }},
        {"nonlinear_connector_step", kNonlinearConnector, P, "*CONNECTOR ELASTICITY", "NONLINEAR", C,
         "*CONNECTOR ELASTICITY, NONLINEAR + 非普通 *STATIC 步（VISCO/STABILIZE/DIRECT/HEAT）", kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             return first_behavior(f.model, tabled,
                                   [&](const ConnectorElas&) { return any_step_not_plain_static(f.model); });
         }},
        {"bushing_reference", kAlone, P, "*CONNECTOR CONSTITUTIVE REFERENCE", "BUSHING", C,
         "BUSHING + *CONNECTOR CONSTITUTIVE REFERENCE", "CS01678 无摩擦变体 S 差 2.4%", bushing_constitutive_reference},
        {"connector_stop_nlgeom", kConnectorStop, P, "*CONNECTOR STOP", "NLGEOM", C, "*CONNECTOR STOP + NLGEOM=YES",
         kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             // Behaviours with both tables and stops have already gone through the nonlinear
             // sweep, where NLGEOM is refused as well. What reaches this row is therefore a stop
             // on a behaviour without tables.
             return first_behavior(f.model, stopped, [&](const ConnectorElas&) { return f.nlgeom_anywhere; });
         }},
        {"connector_stop_contact", kConnectorStop, P, "*CONNECTOR STOP", "CONTACT", C, "*CONNECTOR STOP + *CONTACT PAIR",
         kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             return first_behavior(f.model, stopped, [&](const ConnectorElas&) { return f.has_contact_pairs; });
         }},
        {"connector_stop_damping", kConnectorStop, P, "*CONNECTOR STOP", "DAMPING", C,
         "*CONNECTOR STOP + *CONNECTOR DAMPING", kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             return first_behavior(f.model, stopped, [](const ConnectorElas& b) { return any_positive(b.damping); });
         }},
        {"connector_stop_step", kConnectorStop, P, "*CONNECTOR STOP", "STEP", C,
         "*CONNECTOR STOP + 非普通 *STATIC 步（VISCO/STABILIZE/DIRECT/HEAT）", kUnbenchmarkedCooperation,
         [](const RefusalFacts& f) {
             return first_behavior(f.model, stopped,
                                   [&](const ConnectorElas&) { return any_step_not_plain_static(f.model); });
         }},
        {"connector_node_a_rotation", kAlone, P, "*CONNECTOR SECTION", "NODE A ROTATION", C,
         "CARTESIAN/TRANSLATOR/SLOT 连接器节点 a 无转动刚度（单元 {}，ELSET={}）", "Abaqus 奇异，无金标",
         connector_node_a_rotation},

        {"cohesive_finite_sliding", kCohesive, P, "*COHESIVE BEHAVIOR", "TYPE", C,
         "*COHESIVE BEHAVIOR + 有限滑移面-面接触对",
         "Abaqus/Standard 本身也不允许（pre：SURFACE-BASED COHESIVE BEHAVIOR CANNOT BE USED WITH "
         "FINITE-SLIDING, SURFACE-TO-SURFACE CONTACT PAIRS）",
         [](const RefusalFacts& f) {
             return first_cohesive_pair(f.model, [](const ContactPairDef& pair, const SurfaceInteractionDef&) {
                 // Has to run before phase_cohesive_pairs_small_sliding, which sets small_sliding
                 // on each cohesive pair and would leave this test nothing to find. Cohesive pairs
                 // of the node-to-surface type pass here.
                 return !pair.small_sliding && pair.type.find("SURFACE TO SURFACE") != std::string::npos
                            ? hit()
                            : std::nullopt;
             });
         }},
        {"cohesive_adjust", kCohesive, P, "*COHESIVE BEHAVIOR", "ADJUST", C, "*COHESIVE BEHAVIOR + *CONTACT PAIR, ADJUST",
         "无 Abaqus 金标",
         [](const RefusalFacts& f) {
             return first_cohesive_pair(f.model, [](const ContactPairDef& pair, const SurfaceInteractionDef&) {
                 return pair.adjust_given ? hit() : std::nullopt;
             });
         }},
        {"cohesive_overclosure", kCohesive, P, "*COHESIVE BEHAVIOR", "PRESSURE-OVERCLOSURE", C,
         "*COHESIVE BEHAVIOR + 非默认压力-过盈", "无 Abaqus 金标",
         [](const RefusalFacts& f) {
             return first_cohesive_pair(f.model, [](const ContactPairDef&, const SurfaceInteractionDef& inter) {
                 return inter.augmented_lagrange || inter.pressure_overclosure == "EXPONENTIAL" ? hit() : std::nullopt;
             });
         }},
        {"cohesive_step", kCohesive, P, "*COHESIVE BEHAVIOR", "STEP", C, "*COHESIVE BEHAVIOR + 非普通 *STATIC 分析步",
         "无 Abaqus 金标",
         [](const RefusalFacts& f) {
             return first_cohesive_pair(f.model, [&](const ContactPairDef&, const SurfaceInteractionDef&) -> Found {
                 for (const StepDef& s : f.model.steps)
                     if (s.procedure != "STATIC" || s.visco || s.stabilize) return hit();
                 return std::nullopt;
             });
         }},
        {"cohesive_element_type", kCohesive, P, "*COHESIVE BEHAVIOR", "ELEMENT TYPE", C, "*COHESIVE BEHAVIOR + {} 接触面",
         "只有 C3D8 接触面通过对标", cohesive_element_type},

        {"clearance_nlgeom_material", kAlone, P, "*CLEARANCE", "NLGEOM", C, "*CLEARANCE + NLGEOM=YES + 非支持本构材料",
         "只对线弹性及常规弹塑性 C3D8 对标", clearance_nlgeom_material},
        {"clearance_element_type", kAlone, P, "*CLEARANCE", "ELEMENT TYPE", C, "*CLEARANCE + {} 从面",
         "只有 C3D8/C3D8R/C3D8I 从面允许尝试 *CLEARANCE", clearance_element_type},

        {"mullins_material", kMullins, P, "*MULLINS EFFECT", "MATERIAL", C, "*MULLINS EFFECT + 非 *HYPERELASTIC 材料",
         "只实现了超弹性的 Ogden-Roberts 损伤",
         [](const RefusalFacts& f) {
             return first_material(f.model, [](std::size_t p, const Material& m) {
                 // A Mullins material is reported at its own position, so an earlier material with
                 // an unsupported element type comes before a later one that is not hyperelastic.
                 return m.mullins && !m.hyperelastic ? hit({p, 0, 0}) : std::nullopt;
             });
         }},
        {"mullins_contact", kMullins, P, "*MULLINS EFFECT", "CONTACT", C, "*MULLINS EFFECT + *CONTACT PAIR",
         "无 Abaqus 金标",
         [](const RefusalFacts& f) {
             return first_material(f.model, [&](std::size_t p, const Material& m) {
                 return m.mullins && f.has_contact_pairs ? hit({p, 0, 0}) : std::nullopt;
             });
         }},
        {"mullins_element_type", kMullins, P, "*MULLINS EFFECT", "ELEMENT TYPE", C, "*MULLINS EFFECT + {}",
         "只对 C3D8/C3D8H/C3D4/C3D10 对标", mullins_element_type},

        {"composite_contact", kAlone, P, "*SHELL SECTION", "COMPOSITE", C, "多材料复合壳 + *CONTACT PAIR", "无 Abaqus 金标",
         [](const RefusalFacts& f) {
             return multi_material_composite(f.model) && f.has_contact_pairs ? hit() : std::nullopt;
         }},
        {"composite_s3", kAlone, P, "*SHELL SECTION", "COMPOSITE", C, "多材料复合壳 + S3",
         "S3 弯曲基线本身差 5%（compref_s3_bend），comp_s3_bend 差 5%", composite_s3},

        {"cyclic_symmetry_nlgeom", kAlone, P, "*TIE", "NLGEOM", C, "*TIE, CYCLIC SYMMETRY + NLGEOM=YES", "循环对称只支持小变形",
         [](const RefusalFacts& f) {
             return !f.state.cyclic_tie_pendings.empty() && f.nlgeom_anywhere ? hit() : std::nullopt;
         }},
        {"cyclic_symmetry_shell", kAlone, P, "*TIE", "ELEMENT TYPE", C, "循环对称 + 壳单元 {}", "cyc_s4 的 U/S/E 差 19%~57%",
         cyclic_symmetry_shell},

        {"beam_profile_plastic", kBeams, P, "*BEAM SECTION", "PLASTIC", C, "薄壁梁截面 SECTION={} + *PLASTIC",
         "开口/闭口薄壁梁截面弯扭剪应力耦合塑性及大转动弹塑性尚未实现", beam_profile_plastic},
        {"beam_profile_plane_asymmetric", kBeams, P, "*BEAM SECTION", "SECTION={}", C, "二维平面梁 + 左右非对称截面",
         "平面梁要求截面关于局部 2-轴对称", beam_profile_plane_asymmetric},
        {"beam_profile_nlgeom", kBeams, P, "*BEAM SECTION", "NLGEOM", C, "非对称偏心梁截面 SECTION={} + NLGEOM=YES",
         "偏心/剪心耦合大转动梁尚未对标", beam_profile_nlgeom},
        {"beam_profile_kinked", kBeams, P, "*BEAM SECTION", "SECTION={}", C, "{} 偏心非对称截面 + 折线转角结构",
         "CS02896 折线转角 B33 端节点 Mises 差 2.9%，尚未对标", beam_profile_kinked},
        {"release_contact", kBeams, P, "*RELEASE", "CONTACT", C, "*RELEASE + *CONTACT PAIR", "梁端释放与接触无金标",
         release_contact},
        {"release_general_section", kBeams, P, "*RELEASE", "OUTPUT", C, "*RELEASE + 梁应力/应变输出（非标准截面）",
         "通用/任意截面（GENERAL/ARB）梁截面点包络应力恢复尚未与 *RELEASE 对标", release_general_section},

        {"hyperfoam_temperature_change", kHyperfoam, P, "*HYPERFOAM", "TEMPERATURE", C,
         "温度相关 *HYPERFOAM + 温度变化/不均匀", "只对标了恒定均匀温度", hyperfoam_temperature_change},
        {"hyperfoam_interpolated_ratio", kHyperfoam, P, "*HYPERFOAM", "TEMPERATURE", C, "温度相关 *HYPERFOAM + 插值后 ν≠0",
         "hft_interp 的 E 差 54%", hyperfoam_interpolated_ratio},
        {"unsymmetric_layup", kAlone, P, "*SHELL SECTION", "COMPOSITE", T,
         "组合「多材料复合壳 + 非对称铺层（膜-弯耦合 B≠0）」尚未实现，明确拒绝", "", unsymmetric_layup},
        {"creep_without_cetol", kAlone, P, "*CREEP", "CETOL", T,
         "*CREEP 自动增量的 *VISCO 步需要给出 CETOL（未给 CETOL 时 Abaqus 的增量规则未对标）", "", creep_without_cetol},

        {"initial_stress_beyond_yield", kPerElement, P, "*INITIAL CONDITIONS", "TYPE=STRESS", T,
         "初始应力 Mises 超过初始屈服应力，Abaqus 处理未对标（k68n_c3d8_yield U 差 6.6%，KG-068）", "",
         initial_stress_beyond_yield},
        {"hyperelastic_c3d8r_ratio", kPerElement, P, "*HYPERELASTIC", "PR0", T, "超弹性初始泊松比 PR0={} ≤ 0 与 C3D8R 组合未支持",
         "", hyperelastic_c3d8r_ratio},

        {"hybrid_c3d8ih", kHybrid, P, "*ELEMENT", "ELEMENT TYPE", C, "C3D8IH（NLGEOM/接触/非线弹性/ν≥0.49）",
         "Abaqus C3D8IH 与 QLR 差 1.4%~47%（hyb_c3d8ih_nu49/plnl、he_*_c3d8ih）", hybrid_c3d8ih},
        {"hybrid_tet_after_brick", kHybrid, P, "*ELEMENT", "TYPE=C3D4H", C, "C3D4H", "按 C3D4 位移元求解，hyb_c3d4h_el E 差 9.1%",
         hybrid_c3d4h},
        {"hybrid_c3d10h_hyperelastic", kHybrid, P, "*ELEMENT", "TYPE=C3D10H", C, "C3D10H + 超弹性", "C3D10H 超弹性 u-p 杂交未对标",
         hybrid_c3d10h_hyper},
        {"hybrid_c3d8h_nlgeom", kHybrid, P, "*ELEMENT", "NLGEOM", C, "C3D8H（非线弹性、非超弹性材料）+ NLGEOM=YES",
         "hyb_c3d8h_plnl（塑性）S 差 9.6%", hybrid_c3d8h_nlgeom},

        {"plastic_wedge_after_brick", kLimitedTypes, P, "*PLASTIC", "", T,
         "材料 {} 的 *PLASTIC 用于单元类型 {}（单元 {}，{} 第 {} 行）：{} + *PLASTIC 与 Abaqus 差 >1%（k33_c3d20_pl S 1132%、"
         "k33_c3d15_pl 1320%、k33_c3d6_pl 68%），暂不支持（KG-030）",
         "", higher_solid_plastic},
        {"nlgeom_step", kLimitedTypes, P, "*ELEMENT", "NLGEOM", T,
         "{} 尚无几何非线性实现（NLGEOM=YES 会静默按小变形求解），暂不支持（KG-030）", "", planar_or_higher_nlgeom},
        {"incompatible_plane_nlgeom", kAlone, P, "*ELEMENT", "NLGEOM", T, "{} 暂不支持几何非线性", "",
         incompatible_plane_nlgeom},
        {"cpe4i_contact", kAlone, P, "*ELEMENT", "CONTACT", T,
         "CPE4I 与接触只放开刚性主面、HARD、无摩擦、有限滑移的线弹性小变形；其余组合尚未对标", "", cpe4i_contact},
        {"cps4i_contact", kAlone, P, "*ELEMENT", "CONTACT", T, "CPS4I 与接触（*CONTACT PAIR）的组合尚未对标", "",
         cps4i_contact},
        {"incompatible_plane_material", kAlone, P, "*ELEMENT", "MATERIAL", T, "{} 只支持线弹性材料", "",
         incompatible_plane_material},

        {"creep_and_viscoelastic", kRateMaterials, P, "*CREEP", "MATERIAL", T, "*CREEP 蠕变与黏弹性不能同时使用", "",
         creep_and_viscoelastic},
        {"creep_with_plasticity", kRateMaterials, P, "*CREEP", "MATERIAL", T,
         "*CREEP 只支持各向同性线弹性 + 蠕变（不与塑性/超弹/各向异性组合；E/nu/α 可随温度表格）", "",
         creep_with_other_behaviour},
        {"creep_element_type", kAlone, P, "*CREEP", "ELEMENT", T,
         "*CREEP 蠕变材料只支持 C3D8/C3D8R/C3D8I/C3D8IH/C3D4/C3D10/CAX4/CAX4R/CPE3/CPS3，当前 {}", "",
         creep_element_type},
    };
    return rows;
}

namespace {

// Fills the placeholders from left to right: "{} + *PLASTIC" with the word C3D20 gives "C3D20 +
// *PLASTIC". When the words run out, the remaining placeholders become empty, and surplus words
// are ignored. The search goes on in the pattern behind the last placeholder, so braces inside an
// inserted word are left alone.
std::string filled(const std::string& pattern, const std::vector<std::string>& words) {
    std::string out;
    std::size_t next = 0, from = 0;
    for (std::size_t at = pattern.find("{}"); at != std::string::npos; at = pattern.find("{}", from)) {
        out.append(pattern, from, at - from);
        if (next < words.size()) out += words[next++];
        from = at + 2;
    }
    out.append(pattern, from, std::string::npos);
    return out;
}

}  // namespace

InputDiagnostic refusal_diagnostic(const RefusalRow& row, const RefusalHit& hit, const std::string& deck_path) {
    InputDiagnostic d;
    d.code = row.code;
    d.keyword = row.keyword;
    // The word is passed along even when it is empty; a parameter without a placeholder comes out
    // unchanged.
    d.parameter = filled(row.parameter, {hit.parameter_word});
    d.source = hit.site ? hit.site->source : deck_path;
    d.line = hit.site ? hit.site->line : 0;
    const std::string text = filled(row.text, hit.words);
    // The plain form does not use the reason, which is why rows of that form leave it empty.
    d.detail = row.form == RefusalForm::combination
                   ? "组合「" + text + "」尚未通过 Abaqus 对标（" + row.reason + "），明确拒绝"
                   : text;
    return d;
}

// Either throws for one refusal or returns normally; the state is const and is not changed. The
// facts are computed before the loop because many finders test them first to avoid scanning the
// mesh.
void refuse_by_table(const ParseState& state) {
    const Model& model = state.model;
    const ElementTypeCensus& types = final_element_types(state);
    RefusalFacts facts{state, model, types};
    facts.nlgeom_anywhere = model.nlgeom;
    // One step with NLGEOM is enough to apply the NLGEOM rows to the model as a whole.
    for (const StepDef& s : model.steps) facts.nlgeom_anywhere = facts.nlgeom_anywhere || s.nlgeom;
    facts.has_contact_pairs = !model.contact_pairs.empty();
    for (const auto& [name, m] : model.materials) {
        facts.any_viscoelastic = facts.any_viscoelastic || m.viscoelastic;
        facts.any_creep = facts.any_creep || m.creep;
    }
    // Has to be alive for the whole loop below, since the finders resolve element materials while
    // it runs.
    const ElementPropertyScope scope(model, true);
    const std::vector<RefusalRow>& rows = refusal_table();
    for (std::size_t i = 0; i < rows.size();) {
        // A sweep's rows are all asked; the earliest position wins.
        std::size_t end = i + 1;
        // The six *MODEL CHANGE rows stand at indices 2 to 7, so from i = 2 the end moves to 8 and
        // the next round starts there.
        if (rows[i].sweep != kAlone)
            while (end < rows.size() && rows[end].sweep == rows[i].sweep) ++end;
        const RefusalRow* first = nullptr;
        std::optional<RefusalHit> best;
        for (std::size_t r = i; r < end; ++r) {
            std::optional<RefusalHit> h = rows[r].find(facts);
            // Positions compare from left to right, so {0, 1, 3} comes before {1, 0, 0}. The
            // comparison is strict: at equal positions the row listed earlier keeps its place.
            if (h && (!best || h->at < best->at)) {
                best = std::move(h);
                first = &rows[r];
            }
        }
        // first is set together with best, so it is not null here. The throw comes only after the
        // whole group has been asked, since a later row may hold the earlier position.
        if (best) throw InputError(refusal_diagnostic(*first, *best, model.deck_path));
        i = end;
    }
}

}  // namespace quellarion
