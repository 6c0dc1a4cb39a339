/*
 * Turns the contact records of a parsed deck into contact pairs that are ready to solve, or stops
 * the parse with an InputError that names the deck line. The phases share model.contact_pairs:
 * phase_contact_resolution orients master faces, expands general contact and writes clearance and
 * interference data into the pairs, and the later checks read what it left there. The formulation
 * defaults depend on the small_sliding and clearance_given flags set in that phase, so they must
 * run after it. Site lists in ParseState run parallel to the pair list by index and supply the
 * source and line of a message. Conditions that still allow a solve are appended to model.warnings
 * instead.
 */
#include "input/resolution/contact.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/whole_int.hpp"
#include "input/resolution/general_contact.hpp"
#include "input/checks/rejection_policy.hpp"
#include "model/built_kernels.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

// Beyond this ratio of contact to structural stiffness the tangent's
// condition number leaves fewer digits than the residual tolerance needs.
constexpr double kContactStiffnessDigitsLimit = 1e12;

namespace {

using Vec3 = std::array<double, 3>;

// The plain mean of the node coordinates, not weighted by area or volume. The element must have at
// least one node, since the sum is divided by the node count; both uses in set_master_face_sides
// test for that first. A node id that the model lacks makes at() throw.
Vec3 element_centroid(const Model& model, const Element& e) {
    Vec3 c{0.0, 0.0, 0.0};
    for (std::int32_t n : e.nodes) {
        const Vec3& p = model.nodes.at(n);
        for (int i = 0; i < 3; ++i) c[i] += p[i];
    }
    for (double& v : c) v /= static_cast<double>(e.nodes.size());
    return c;
}

// Master faces whose side is open face the nearest slave centroid.
void set_master_face_sides(Model& model) {
    // Pairs are taken in deck order and a sign that is already nonzero is left alone, so a master
    // surface shared by several pairs gets its sides from the first pair that has usable slave
    // faces.
    for (const ContactPairDef& pair : model.contact_pairs) {
        const auto slave = model.surfaces.find(pair.slave);
        const auto master = model.surfaces.find(pair.master);
        // A slave made of nodes alone offers no face centroids here; its master's open signs stay
        // 0 until the closing loop of this function sets them to 1.
        if (slave == model.surfaces.end() || master == model.surfaces.end() || slave->second.faces.empty()) continue;
        std::vector<Vec3> centroids;
        for (const auto& [element_id, face] : slave->second.faces) {
            const auto e = model.elements.find(element_id);
            if (e == model.elements.end() || e->second.nodes.empty()) continue;
            centroids.push_back(element_centroid(model, e->second));
        }
        if (centroids.empty()) continue;
        SurfaceDef& m = master->second;
        // Signs pair up with faces by index, and the double bound keeps both accesses in range
        // when the two lists differ in length.
        for (std::size_t k = 0; k < m.faces.size() && k < m.face_signs.size(); ++k) {
            if (m.face_signs[k] != 0) continue;
            const auto e = model.elements.find(m.faces[k].first);
            // Without three nodes there is no plane to take a normal from, so the face gets the
            // positive side.
            if (e == model.elements.end() || e->second.nodes.size() < 3) {
                m.face_signs[k] = 1;
                continue;
            }
            const Vec3& p0 = model.nodes.at(e->second.nodes[0]);
            const Vec3& p1 = model.nodes.at(e->second.nodes[1]);
            const Vec3& p2 = model.nodes.at(e->second.nodes[2]);
            const Vec3 a{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const Vec3 b{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            // The cross product follows the order of the element's first three nodes and is left
            // unnormalized, because just the sign of its dot product is used below.
            const Vec3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            const Vec3 c = element_centroid(model, e->second);
            double best = std::numeric_limits<double>::infinity();
            Vec3 s = centroids.front();
            for (const Vec3& q : centroids) {
                const double d = (q[0] - c[0]) * (q[0] - c[0]) + (q[1] - c[1]) * (q[1] - c[1]) +
                                 (q[2] - c[2]) * (q[2] - c[2]);
                if (d < best) {
                    best = d;
                    s = q;
                }
            }
            // For nodes (0,0,0), (1,0,0), (0,1,0) the normal is (0,0,1); a nearest slave centroid
            // at z = -2 gives side = -2 and sign -1, one at z = 2 gives +1. A centroid lying
            // exactly in the plane counts as positive.
            const double side = (s[0] - c[0]) * n[0] + (s[1] - c[1]) * n[1] + (s[2] - c[2]) * n[2];
            m.face_signs[k] = side < 0.0 ? -1 : 1;
        }
    }
    // Covers all surfaces of the model, whether or not a pair uses them, so no sign present at
    // this point remains 0.
    for (auto& [name, surface] : model.surfaces)
        for (std::int32_t& sign : surface.face_signs)
            if (sign == 0) sign = 1;
}

// Shared by clearances and interferences whose surface names match no pair. Neither name alone is
// at fault, so the parameter reads SLAVE/MASTER.
[[noreturn]] void refuse_unmatched(const std::string& keyword, const std::string& source, std::int32_t line,
                                   const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_INPUT;
    d.keyword = keyword;
    d.parameter = "SLAVE/MASTER";
    d.source = source;
    d.line = line;
    d.detail = detail;
    throw InputError(std::move(d));
}

// Both names must match exactly, and each pair that matches takes the value. When two clearances
// name the same pair the later one overwrites the earlier value, and the change of formulation is
// reported once, because small_sliding is already true the second time.
void apply_clearance(Model& model, const ClearanceDef& clearance) {
    bool matched = false;
    for (ContactPairDef& pair : model.contact_pairs) {
        if (pair.slave != clearance.slave || pair.master != clearance.master) continue;
        // Only the small-sliding formulation carries a clearance: said, since
        // the pair is then solved otherwise than its *CONTACT PAIR reads.
        if (!pair.small_sliding) {
            InputWarning w;
            w.keyword = "*CLEARANCE";
            w.source = clearance.source;
            w.line = clearance.line;
            w.message = "*CLEARANCE: the contact pair " + pair.slave + ", " + pair.master +
                        " is solved small-sliding (as with SMALL SLIDING), the only formulation that takes a clearance";
            model.warnings.push_back(std::move(w));
        }
        pair.small_sliding = true;
        pair.clearance_given = true;
        pair.clearance = clearance.value;
        matched = true;
    }
    if (!matched)
        refuse_unmatched("*CLEARANCE", clearance.source, clearance.line,
                         "*CLEARANCE 未匹配到同名 SLAVE/MASTER 的 *CONTACT PAIR");
}

// Fixed six decimals: 0.4995 becomes 0.499500. snprintf cuts a longer text to the buffer.
std::string format_ratio(double nu) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", nu);
    return buf;
}

bool is_rigid_type(const std::string& t) { return t == "R3D4" || t == "R3D3" || t == "R2D2"; }

// Whole names are compared, not prefixes, so variants such as C3D10M and C3D20R need entries of
// their own beside C3D10 and C3D20.
bool is_quadratic_contact_solid(const std::string& t) {
    for (const char* q : {"C3D10", "C3D15", "C3D20", "C3D10M", "C3D20R", "DC3D10", "DC3D15", "DC3D20"})
        if (t == q) return true;
    return false;
}

// Throws at the first face element that contact does not accept. Surfaces and elements that cannot
// be found are passed over here. The element type is tested before the material, so a quadratic
// solid is refused whatever it is made of.
void check_contact_surface(const Model& model, const std::string& name) {
    const auto surface = model.surfaces.find(name);
    if (surface == model.surfaces.end()) return;
    for (const auto& [element_id, face] : surface->second.faces) {
        const auto it = model.elements.find(element_id);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        if (is_quadratic_contact_solid(e.type))
            reject_contact_pair_parameter(model.deck_path, "ELEMENT TYPE",
                                          "二次实体单元 " + e.type + " 的接触面（面 " + name +
                                              "）尚未对标（C3D10 对 Abaqus 差约 45%，C3D20R 不收敛）");
        const Material* m = nullptr;
        // An element for which no material is found has passed the type test above and needs no
        // further check.
        if (!try_material_of_element(model, element_id, m) || m == nullptr) continue;
        // The element types for which the two material refusals below do not apply: rigid faces
        // and the non-hybrid C3D8.
        const bool passes = is_rigid_type(e.type) || (e.type == "C3D8" && !e.hybrid);
        if (m->hyperelastic) {
            if (passes) continue;
            reject_contact_pair_parameter(model.deck_path, "MATERIAL",
                                          "超弹性材料与接触（面 " + name +
                                              "）只对标了非杂交 C3D8 接触面（mx_*_c3d4/c3d8r/c3d8i/c3d8h_n1c 等仍拒绝）");
        }
        // Leaves before the Poisson test, so a hyperfoam is accepted whatever its stored ratio
        // says.
        if (m->hyperfoam) continue;
        // With a ratio of 0.495 a C3D8R face is refused and a non-hybrid C3D8 face is accepted;
        // with 0.48 both are accepted. The bound 0.49 itself already counts as nearly
        // incompressible.
        if (m->poisson_ratio >= 0.49 && !passes)
            reject_contact_pair_parameter(model.deck_path, "MATERIAL",
                                          "近不可压材料（nu=" + format_ratio(m->poisson_ratio) + "）与接触（面 " + name +
                                              "）的组合尚未对标（杂交元/非 C3D8 罚刚度与 u-p 耦合仍拒绝）");
    }
}

// Every face element of the surface exists and satisfies the test; false for
// a missing surface or one without faces.
template <typename Test>
bool surface_all(const Model& model, const SurfaceDef* surface, Test test) {
    if (surface == nullptr || surface->faces.empty()) return false;
    for (const auto& [element_id, face] : surface->faces) {
        const auto e = model.elements.find(element_id);
        if (e == model.elements.end() || !test(e->second.type)) return false;
    }
    return true;
}

// Null stands for an undefined surface, which callers must test. The pointer refers to the entry
// inside the model, not to a copy.
const SurfaceDef* find_surface(const Model& model, const std::string& name) {
    const auto it = model.surfaces.find(name);
    return it == model.surfaces.end() ? nullptr : &it->second;
}

// The formulation of a pair whose TYPE the deck did not give.
void default_formulation(const Model& model, ContactPairDef& pair) {
    // Works as a chain of early exits: a bare return keeps the type the pair already has, and the
    // other branches overwrite it. The flags written by apply_clearance and
    // match_contact_interference are read here, so a clearance or a shrink fit can change the
    // outcome.
    const SurfaceDef* slave = find_surface(model, pair.slave);
    if (slave == nullptr) return;
    // Stands before the type_given test on purpose of order: a slave that has nodes but no faces
    // becomes node to surface even if the deck gave another TYPE.
    if (!slave->nodes.empty() && slave->faces.empty()) {
        pair.type = "NODE TO SURFACE";
        return;
    }
    if (pair.type_given || slave->faces.empty()) return;
    if (pair.interaction.empty()) {
        pair.type = "SURFACE TO SURFACE";
        return;
    }
    const auto it = model.interactions.find(pair.interaction);
    const SurfaceInteractionDef* inter = it == model.interactions.end() ? nullptr : &it->second;
    // An explicit penalty stiffness keeps the type the pair came with.
    if (inter != nullptr && inter->penalty_stiffness > 0.0) return;
    // True implies that inter is not null, which the dereference in the small-sliding branch
    // relies on.
    const bool hard = inter != nullptr && inter->pressure_overclosure == "HARD";
    if (pair.small_sliding) {
        // A small-sliding pair keeps its type just for the combination of a clearance, hard
        // contact and no augmented Lagrange; the other small-sliding pairs reaching this point
        // become surface to surface.
        if (pair.clearance_given && hard && !inter->augmented_lagrange) return;
        pair.type = "SURFACE TO SURFACE";
        return;
    }
    if (!hard) {
        pair.type = "SURFACE TO SURFACE";
        return;
    }
    const SurfaceDef* master = find_surface(model, pair.master);
    if (master == nullptr || master->faces.empty()) {
        pair.type = "SURFACE TO SURFACE";
        return;
    }
    const auto plane_strain = [](const std::string& t) { return is_plane_strain(t); };
    const auto cax4 = [](const std::string& t) { return t == "CAX4"; };
    const auto cpe4 = [](const std::string& t) { return t == "CPE4"; };
    const bool master_rigid = surface_all(model, master, is_rigid_type);
    // Each surface must be uniform for its test: a slave mixing plane strain and CAX4 elements
    // fails both. CAX4 on a rigid master keeps its type, CPE4 on CPE4 does too, while CAX4 on a
    // CAX4 master is switched to surface to surface.
    const bool keep = (master_rigid && (surface_all(model, slave, plane_strain) || surface_all(model, slave, cax4))) ||
                      (surface_all(model, slave, cpe4) && surface_all(model, master, cpe4));
    if (!keep) pair.type = "SURFACE TO SURFACE";
}

}  // namespace

// Serves two passes of phase_contact_resolution. With apply false and require true it proves that
// the names match and settles the sliding formulation; with apply true and require false it writes
// the data, since the names were already checked.
void match_contact_interference(Model& model, const ContactInterferenceDef& interference, bool apply,
                                bool require) {
    bool matched = false;
    for (ContactPairDef& pair : model.contact_pairs) {
        if (pair.master != interference.master) continue;
        // An interference of type NODE may name a node set in place of the slave surface; it then
        // binds to each pair on that master whose slave surface contains the set.
        if (pair.slave != interference.slave &&
            !(interference.type == "NODE" && node_set_inside_surface(model, interference.slave, pair.slave)))
            continue;
        matched = true;
        // Done before the apply test, so a shrink or shift makes the pair small-sliding even when
        // its data are not taken over in this pass.
        if ((interference.shrink || interference.shift_given) && !pair.small_sliding) pair.small_sliding = true;
        if (!apply) continue;
        // Each match overwrites the data of an earlier one, so the last interference in the list
        // wins. The shift direction is copied only when given; otherwise the old vector stays and
        // interference_shift_given = false marks it as not in use.
        pair.interference_given = true;
        pair.interference_value = interference.value;
        pair.interference_shrink = interference.shrink;
        pair.interference_amplitude = interference.amplitude;
        pair.interference_shift_given = interference.shift_given;
        if (interference.shift_given) pair.interference_shift_direction = interference.shift_direction;
        pair.interference_factor = 1.0;
    }
    if (!matched && require)
        refuse_unmatched("*CONTACT INTERFERENCE", interference.source, interference.line,
                         "*CONTACT INTERFERENCE 未匹配到同名 SLAVE/MASTER 的 *CONTACT PAIR");
}

namespace {

// A pair on a surface that is not defined, or that holds nothing to touch,
// would be solved without contact and end as if contact had been solved.
void refuse_unresolved_contact_surfaces(const ParseState& state) {
    const Model& model = state.model;
    // Rows are matched to pairs by index, so this must run before general contact is expanded. A
    // pair beyond the end of the site list has no data line to report and is skipped.
    for (std::size_t k = 0; k < model.contact_pairs.size() && k < state.contact_pair_row_sites.size(); ++k) {
        const ContactPairDef& pair = model.contact_pairs[k];
        if (pair.general_contact_pair) continue;
        // The slave is looked at first, so a pair with two unusable surfaces is reported for its
        // slave.
        for (const bool slave : {true, false}) {
            const std::string& name = slave ? pair.slave : pair.master;
            const SurfaceDef* surface = find_surface(model, name);
            // A node-based slave touches with its nodes; a master needs faces.
            const bool empty = surface != nullptr && surface->faces.empty() && (!slave || surface->nodes.empty());
            if (surface != nullptr && !empty) continue;
            InputDiagnostic d;
            d.code = InputErrorCode::INVALID_INPUT;
            d.keyword = "*CONTACT PAIR";
            d.parameter = slave ? "SLAVE" : "MASTER";
            d.source = state.contact_pair_row_sites[k].first.empty() ? state.deck_path
                                                                      : state.contact_pair_row_sites[k].first;
            d.line = state.contact_pair_row_sites[k].second;
            d.detail = std::string("*CONTACT PAIR 的") + (slave ? "从面 " : "主面 ") + name +
                       (surface == nullptr ? " 不是已定义的 *SURFACE"
                                           : (slave ? " 没有任何单元面或节点" : " 没有任何单元面")) +
                       "，该接触对无从作用，不能当作无接触求解";
            throw InputError(std::move(d));
        }
    }
}

}  // namespace

// The order matters. Undefined surfaces are refused before anything reads them, and general
// contact is expanded before clearances and interferences are bound, so that pairs it adds can be
// matched too. Clearances precede interferences: an interference may also set small_sliding, and
// doing so first would suppress the warning in apply_clearance.
void phase_contact_resolution(ParseState& state) {
    Model& model = state.model;
    refuse_unresolved_contact_surfaces(state);
    set_master_face_sides(model);
    expand_general_contact(model, state.switches.debug_general_contact);
    for (const ClearanceDef& clearance : model.clearances) apply_clearance(model, clearance);
    // Binds names and sliding formulation for the complete list without storing values, so an
    // interference that matches no pair is refused even if it is not the one applied below.
    for (const ContactInterferenceDef& i : model.all_interferences) match_contact_interference(model, i, false, true);
    // The first step's own definitions replace the model's, as the step's head does.
    const StepDef* first = model.steps.empty() ? nullptr : &model.steps.front();
    // A first step that sets interference_op_new but lists nothing still takes this branch: the
    // loop does nothing and the early return leaves the model's own interferences unapplied.
    if (first != nullptr && (first->interference_op_new || !first->interferences.empty())) {
        for (const ContactInterferenceDef& i : first->interferences) match_contact_interference(model, i, true, false);
        return;
    }
    for (const ContactInterferenceDef& i : model.interferences) match_contact_interference(model, i, true, false);
}

// Reads element types and materials without changing a pair. The slave of each pair is checked
// before its master, so it is the one named when both would be refused.
void phase_contact_face_checks(ParseState& state) {
    const Model& model = state.model;
    if (model.contact_pairs.empty()) return;
    const ElementPropertyScope scope(model, true);
    for (const ContactPairDef& pair : model.contact_pairs) {
        check_contact_surface(model, pair.slave);
        check_contact_surface(model, pair.master);
    }
}

// Must follow phase_contact_resolution: running it earlier would miss expanded pairs and read
// small_sliding and clearance_given before they are final.
void phase_contact_formulation_defaults(ParseState& state) {
    Model& model = state.model;
    for (ContactPairDef& pair : model.contact_pairs) default_formulation(model, pair);
}

namespace {

// The feature of a pair that only the surface-to-surface and small-sliding
// formulations solve; empty when node-to-surface penalty contact solves it.
std::string unsolved_pair_feature(const Model& model, const ContactPairDef& pair) {
    // A cohesive interaction makes its pair small-sliding: named for the cause.
    const auto it = model.interactions.find(pair.interaction);
    const bool cohesive = it != model.interactions.end() && (it->second.cohesive_given || it->second.cohesive_flag);
    // Every formulation is solved, and ADJUST of every pair but a cohesive one.
    if (pair.small_sliding) return pair.adjust_given && cohesive ? "COHESIVE" : "";
    // Reached by pairs that are not small-sliding. Taken together, a cohesive pair is named when
    // it is not small-sliding or when it also has ADJUST; a small-sliding cohesive pair without
    // ADJUST returns empty and is accepted.
    if (cohesive) return "COHESIVE";
    return "";
}

}  // namespace

// Refuses the first pair for which unsolved_pair_feature returns a name; pairs with an empty
// result go on to be solved. Nothing is checked when the caller keeps unsolved records or when the
// heat kernels apply.
void refuse_unsolved_contact(const ParseState& state) {
    const Model& model = state.model;
    if (state.keep_unsolved_records || model.contact_pairs.empty() || heat_kernels_apply(model)) return;
    for (std::size_t k = 0; k < model.contact_pairs.size(); ++k) {
        const ContactPairDef& pair = model.contact_pairs[k];
        const std::string feature = unsolved_pair_feature(model, pair);
        if (feature.empty()) continue;
        InputDiagnostic d;
        d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
        d.parameter = feature;
        // A pair that came from general contact has no *CONTACT PAIR line of its own, so the
        // message points to the *CONTACT keyword instead. The same holds for an index past the
        // recorded sites.
        if (k < state.contact_pair_sites.size() && !pair.general_contact_pair) {
            d.keyword = "*CONTACT PAIR";
            d.source = state.contact_pair_sites[k].first;
            d.line = state.contact_pair_sites[k].second;
        } else {
            d.keyword = "*CONTACT";
            d.source = model.general_contact.source;
            d.line = model.general_contact.line;
        }
        if (d.source.empty()) d.source = state.deck_path;
        d.detail = d.keyword + " 的接触对（从面 " + pair.slave + "，主面 " + pair.master + "）需要 " + feature +
                   " 接触，尚未实现，不能忽略该接触对求解";
        throw InputError(std::move(d));
    }
}

namespace {

// Uses the most exact position there is: the row's file, then the keyword's, then the deck path. A
// row line below 1 counts as not recorded and the keyword's line is used.
[[noreturn]] void refuse_clearance_row(const ParseState& state, const ClearanceDef& c, const ClearanceEntry& entry,
                                       const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_INPUT;
    d.keyword = "*CLEARANCE";
    d.parameter = "TABULAR";
    d.source = !entry.source.empty() ? entry.source : !c.source.empty() ? c.source : state.deck_path;
    d.line = entry.line >= 1 ? entry.line : c.line;
    d.detail = detail;
    throw InputError(std::move(d));
}

}  // namespace

void check_clearance_rows(ParseState& state) {
    Model& model = state.model;
    if (state.keep_unsolved_records || heat_kernels_apply(model)) return;
    for (const ClearanceDef& c : model.clearances) {
        // A clearance given as a single value has no rows to check.
        if (c.value_given) continue;
        // The contact solver reads a row only at the slave surface's nodes:
        // a row elsewhere would have no effect.
        const SurfaceDef* slave = find_surface(model, c.slave);
        std::set<std::int32_t> on_slave;
        // With no slave surface the set stays empty, and then no row can pass the tests below.
        if (slave != nullptr)
            for (const std::int32_t n : surface_nodes(model, *slave)) on_slave.insert(n);
        for (const ClearanceEntry& entry : c.entries) {
            // Set names are tried before node numbers, so an entry 12 means the node set called 12
            // if there is one, and node 12 otherwise.
            if (const auto set = model.nsets.find(entry.name); set != model.nsets.end()) {
                std::vector<std::int32_t> off;
                for (const std::int32_t n : set->second)
                    if (on_slave.count(n) == 0) off.push_back(n);
                // Equal sizes mean that no node of the set is on the surface, and also cover an
                // empty set (0 == 0). That is why the text asks off.empty() before it calls
                // front(). A set of five nodes with two off the surface passes on to the warning
                // below.
                if (off.size() == set->second.size())
                    refuse_clearance_row(state, c, entry,
                                         "*CLEARANCE: node set " + entry.name + " has no node on the slave surface " +
                                             c.slave + (off.empty() ? std::string(" (the set is empty)")
                                                                    : " (node " + std::to_string(off.front()) + ")") +
                                             "; the row would have no effect");
                if (!off.empty()) {
                    InputWarning w;
                    w.keyword = "*CLEARANCE";
                    w.source = entry.source.empty() ? c.source : entry.source;
                    w.line = entry.line;
                    w.message = "*CLEARANCE: " + std::to_string(off.size()) + " node(s) of node set " + entry.name +
                                " are not on the slave surface " + c.slave + " (node " + std::to_string(off.front()) +
                                "); the clearance acts on the set's nodes of the surface only";
                    model.warnings.push_back(std::move(w));
                }
                continue;
            }
            int id = 0;
            // The three tests for a single node go from unreadable number to missing node to node
            // off the surface, so the message names the earliest cause.
            if (!read_whole_int(entry.name, id))
                refuse_clearance_row(state, c, entry, "*CLEARANCE: unknown node or node set " + entry.name);
            if (model.nodes.count(id) == 0)
                refuse_clearance_row(state, c, entry, "*CLEARANCE: node " + entry.name + " does not exist");
            if (on_slave.count(id) == 0)
                refuse_clearance_row(state, c, entry,
                                     "*CLEARANCE: node " + entry.name + " is not on the slave surface " + c.slave +
                                         "; the row would have no effect");
        }
    }
}

// Only warns and never refuses. It compares stiffnesses the deck gave, those with an entry in
// contact_stiffness_sites, against an estimate of the structure's own.
void warn_contact_stiffness_beyond_structure(ParseState& state) {
    Model& model = state.model;
    if (state.contact_stiffness_sites.empty() || model.contact_pairs.empty() || heat_kernels_apply(model)) return;
    double modulus = 0.0;
    // The largest modulus in the model gives the stiffest estimate of the structure, so the ratio
    // below is the smallest one and the warning comes late rather than early.
    for (const auto& [name, material] : model.materials) modulus = std::max(modulus, material.youngs_modulus);
    if (!(modulus > 0.0)) return;  // no linear modulus to compare with (hyperelastic only)
    // Modulus over length has the unit of a contact stiffness, pressure per length. A modulus of
    // 210000 and a typical length of 2 give 105000, so the warning starts above 1.05e17.
    const double structure = modulus / typical_length(model);
    std::set<std::string> warned;
    for (const ContactPairDef& pair : model.contact_pairs) {
        const auto it = model.interactions.find(pair.interaction);
        const auto site = state.contact_stiffness_sites.find(pair.interaction);
        if (it == model.interactions.end() || site == state.contact_stiffness_sites.end()) continue;
        const double k = it->second.penalty_stiffness;
        // The name is inserted only once the limit is exceeded, so several pairs sharing an
        // interaction produce one warning. The negated comparison also skips a stiffness that is
        // not a number.
        if (!(k > kContactStiffnessDigitsLimit * structure) || !warned.insert(pair.interaction).second) continue;
        char text[256];
        std::snprintf(text, sizeof text,
                      "*SURFACE BEHAVIOR: the contact stiffness %.6g of interaction %s is %.3g times the structure's "
                      "own stiffness (Young's modulus / element length = %.6g); the Newton iteration may not converge",
                      k, pair.interaction.c_str(), k / structure, structure);
        InputWarning w;
        w.keyword = "*SURFACE BEHAVIOR";
        w.source = site->second.first.empty() ? state.deck_path : site->second.first;
        w.line = site->second.second;
        w.message = text;
        model.warnings.push_back(std::move(w));
    }
}

}  // namespace quellarion
