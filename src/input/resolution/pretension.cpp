// Pre-tension sections built into the mesh after the last line: the cut
// surface's nodes are duplicated on one side of the cut (or an element's
// last node is), and each copy is tied to its source by equations that make
// the opening along the section normal equal to DOF 1 of the reference node.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/text.hpp"
#include "base/vec3.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/resolution/discrete.hpp"
#include "model/built_kernels.hpp"
#include "model/element_predicates.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using Vec3 = std::array<double, 3>;
using FaceNodes = std::vector<std::int32_t>;

const char* const kKeyword = "*PRE-TENSION SECTION";

// `index` is the section's position in model.pretensions and also selects its deck site; past the
// end of the sites only the deck path is reported. `detail` is a sentence fragment: the keyword
// goes before it and the closing clause after it.
[[noreturn]] void refuse_section(const ParseState& state, std::size_t index, const std::string& parameter,
                                 const std::string& detail) {
    const DiscreteParseState& ds = discrete_parse_state(state);
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_INPUT;
    d.keyword = kKeyword;
    d.parameter = parameter;
    if (index < ds.pretension_sites.size()) {
        d.source = ds.pretension_sites[index].source;
        d.line = ds.pretension_sites[index].line;
    }
    if (d.source.empty()) d.source = state.deck_path;
    d.detail = std::string(kKeyword) + " " + detail + "，预紧截面不能建立";
    throw InputError(std::move(d));
}

// A set or surface by name: as written, upper-cased, (sets only) the part
// after an instance prefix, then any entry whose own name after its prefix
// matches.
template <typename Map>
const typename Map::mapped_type* find_named(const Map& entries, const std::string& name, bool try_suffix) {
    const auto hit = [&entries](const std::string& key) -> const typename Map::mapped_type* {
        const auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    };
    if (const auto* p = hit(name)) return p;
    const std::string upper = ascii_upper(name);
    if (const auto* p = hit(upper)) return p;
    const std::size_t dot = name.find('.');
    if (try_suffix && dot != std::string::npos) {
        const std::string tail = name.substr(dot + 1);
        if (const auto* p = hit(tail)) return p;
        if (const auto* p = hit(ascii_upper(tail))) return p;
    }
    // The last resort ignores case and drops everything up to the key's first dot, so `bolt` finds
    // `PART-1.Bolt`. When several keys match, the first in iteration order wins.
    for (const auto& [key, value] : entries) {
        const std::size_t d = key.find('.');
        if (ascii_upper(d == std::string::npos ? key : key.substr(d + 1)) == upper) return &value;
    }
    return nullptr;
}

// Tells build_surface_section how many translations to tie. The match is on exact type names, so a
// solid type missing from this list and not a shell counts as two-dimensional.
bool ties_three_dofs(const std::string& type) {
    static const std::set<std::string> kSolids = {
        "C3D4",  "C3D6",   "C3D8",  "C3D8R",  "C3D8I",  "C3D8RH", "C3D8IH", "C3D10",  "C3D10M",
        "C3D15", "C3D20",  "C3D20R", "DC3D4", "DC3D6",  "DC3D8",  "DC3D10", "DC3D15", "DC3D20"};
    return kSolids.count(type) != 0 || is_shell(type);
}

// Node ids of a face (valid local indices only), in local order.
FaceNodes face_node_ids(const Element& e, std::int32_t face) {
    FaceNodes out;
    for (std::int32_t local : element_face_local_nodes(e.type, face))
        if (local >= 0 && local < static_cast<std::int32_t>(e.nodes.size())) out.push_back(e.nodes[local]);
    return out;
}

// Makes a face key that does not depend on node order: neighbours that list a shared face as 7, 3,
// 9 and 3, 7, 9 both give {3, 7, 9}. Repeated nodes of a collapsed face shrink the key.
FaceNodes sorted_unique(FaceNodes ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// `highest` is shared by all sections, so no two created nodes get the same id. The limit is
// tested before the increment because signed overflow is undefined.
std::int32_t next_node_id(std::int32_t& highest) {
    if (highest == INT32_MAX) throw std::runtime_error("预紧截面新增节点编号超出整数范围");
    return ++highest;
}

// A created node carries the temperatures of the node it copies.
void copy_node_data(Model& model, std::int32_t from, std::int32_t to) {
    // Only coordinates and the temperature maps below are copied. Boundary values stay with the
    // source node, and the tie equations carry their effect to the copy.
    model.nodes[to] = model.nodes.at(from);
    const auto copy = [from, to](auto& map) {
        const auto it = map.find(from);
        if (it != map.end()) map[to] = it->second;
    };
    copy(model.initial_temperatures);
    copy(model.temperatures);
    for (StepDef& step : model.steps) {
        copy(step.temperatures);
        copy(step.temperature_values);
    }
}

using vec3::cross;
using vec3::norm;
using vec3::sub;

// The sum of the surface's face normals, each pointing away from its element.
Vec3 outward_normal_sum(const Model& model, const SurfaceDef& surface) {
    Vec3 sum{};
    for (const auto& [eid, face] : surface.faces) {
        const auto el = model.elements.find(eid);
        if (el == model.elements.end()) continue;
        const Element& e = el->second;
        if (element_face_local_nodes(e.type, face).size() < 2 || e.nodes.empty()) continue;
        Vec3 c{};
        for (std::int32_t n : e.nodes) {
            const auto it = model.nodes.find(n);
            if (it == model.nodes.end()) continue;
            for (int k = 0; k < 3; ++k) c[k] += it->second[k];
        }
        for (double& v : c) v /= static_cast<double>(e.nodes.size());
        std::vector<Vec3> p;
        for (std::int32_t n : face_node_ids(e, face)) {
            const auto it = model.nodes.find(n);
            if (it != model.nodes.end()) p.push_back(it->second);
        }
        if (p.size() < 2) continue;
        Vec3 f{};
        for (const Vec3& q : p)
            for (int k = 0; k < 3; ++k) f[k] += q[k] / static_cast<double>(p.size());
        Vec3 m;
        if (p.size() == 2) {
            // A two-node face is an edge in the xy plane: its direction turned by 90 degrees, with
            // the edge length kept. From (0,0) to (2,0) this gives (0, 2, 0).
            m = {-(p[1][1] - p[0][1]), p[1][0] - p[0][0], 0.0};
        } else if (p.size() == 3) {
            m = cross(sub(p[1], p[0]), sub(p[2], p[0]));
        } else {
            // The cross product of the diagonals. A unit square gives (1,1,0) x (-1,1,0) =
            // (0,0,2), twice its area, the same scale as the triangle case, so larger faces weigh
            // more in the sum. Nodes after the fourth are not used.
            m = cross(sub(p[2], p[0]), sub(p[3], p[1]));
        }
        // The vector from the element's mean node position to the face centre decides the sign, so
        // the result does not depend on the order in which the face lists its nodes.
        const Vec3 out = sub(f, c);
        const double sign = m[0] * out[0] + m[1] * out[1] + m[2] * out[2] >= 0.0 ? 1.0 : -1.0;
        for (int k = 0; k < 3; ++k) sum[k] += sign * m[k];
    }
    return sum;
}

// Adds u_created - u_source - component * u_reference(DOF 1) = 0. For a normal of (0, 0, 1), DOF 3
// takes up the reference displacement while DOFs 1 and 2 are simply equal; a negligible component
// leaves the reference term out.
void append_tie(Model& model, std::int32_t created, std::int32_t source, std::int32_t dof, std::int32_t reference,
                double component) {
    EquationDef eq{{{created, dof, 1.0}, {source, dof, -1.0}}};
    if (std::abs(component) > 1e-15) eq.terms.push_back({reference, 1, -component});
    model.equations.push_back(std::move(eq));
}

// Set names to the first node and element; anything that does not resolve
// would leave the section unbuilt while its load still acts: refused.
void resolve_references(ParseState& state) {
    // Runs for every section before any is built, so the builders can look up nodes, elements and
    // surfaces without checking again. A set name takes precedence over a plain number, and only
    // plain numbers need translating to assembly ids.
    Model& model = state.model;
    for (std::size_t i = 0; i < model.pretensions.size(); ++i) {
        PretensionDef& p = model.pretensions[i];
        if (!p.node_set.empty()) {
            const auto* ids = find_named(model.nsets, p.node_set, true);
            if (ids == nullptr || ids->empty()) refuse_section(state, i, "NODE", "的参考节点集 " + p.node_set + " 未定义或为空");
            p.node = ids->front();
        } else if (p.node != 0) {
            p.node = assembly_node_id(state, p.node);
        }
        if (p.node == 0) refuse_section(state, i, "NODE", "没有给出参考节点");
        if (model.nodes.count(p.node) == 0)
            refuse_section(state, i, "NODE", "的参考节点 " + std::to_string(p.node) + " 未定义");
        if (!p.element_set.empty()) {
            const auto* ids = find_named(model.elsets, p.element_set, true);
            if (ids == nullptr || ids->empty())
                refuse_section(state, i, "ELEMENT", "的单元集 " + p.element_set + " 未定义或为空");
            p.element = ids->front();
        } else if (p.element != 0) {
            p.element = assembly_element_id(state, p.element);
        }
        if (p.surface.empty() && p.element == 0) refuse_section(state, i, "SURFACE", "既没有给出 SURFACE 也没有给出 ELEMENT");
        if (!p.surface.empty()) {
            const SurfaceDef* s = find_named(model.surfaces, p.surface, false);
            if (s == nullptr) refuse_section(state, i, "SURFACE", "引用未定义的面 " + p.surface);
            bool any_face = false;
            // One face on an existing element is enough; faces whose element is absent are skipped
            // when the section is built.
            for (const auto& [eid, face] : s->faces) any_face = any_face || model.elements.count(eid) != 0;
            if (!any_face) refuse_section(state, i, "SURFACE", "的面 " + p.surface + " 不含任何单元面");
        }
        if (p.element != 0) {
            const auto el = model.elements.find(p.element);
            if (el == model.elements.end() || el->second.nodes.size() < 2 ||
                model.nodes.count(el->second.nodes.front()) == 0 || model.nodes.count(el->second.nodes.back()) == 0)
                refuse_section(state, i, "ELEMENT", "的单元 " + std::to_string(p.element) + " 不存在或少于两个节点");
        }
    }
}

// Works in a fixed order: copy the cut nodes, find the elements on the surface's side, check that
// the cut separates the mesh, move that side to the copies, then tie copies to sources. The search
// and the check compare faces by their original node ids, so both must finish before any element
// is renumbered.
void build_surface_section(const ParseState& state, std::size_t index, Model& model, PretensionDef& p,
                           std::int32_t& highest) {
    const SurfaceDef& surface = *find_named(model.surfaces, p.surface, false);
    std::map<std::int32_t, std::int32_t> duplicate;
    std::set<std::pair<std::int32_t, std::int32_t>> cut_faces;
    std::set<FaceNodes> cut_lists;
    for (const auto& [eid, face] : surface.faces) {
        const auto el = model.elements.find(eid);
        if (el == model.elements.end()) continue;
        cut_faces.insert({eid, face});
        const FaceNodes ids = face_node_ids(el->second, face);
        for (std::int32_t g : ids) {
            // A node shared by several cut faces gets a single copy, which keeps neighbouring
            // elements on the same side joined.
            if (duplicate.count(g) != 0) continue;
            const std::int32_t n = next_node_id(highest);
            copy_node_data(model, g, n);
            duplicate[g] = n;
            // Links lead straight to the first original. If an earlier section copied node 12 as
            // 501 and this one copies 501 as 730, then 730 is linked to 12 and not to 501.
            const auto origin = model.node_links.find(g);
            model.node_links[n] = origin == model.node_links.end() ? g : origin->second;
        }
        cut_lists.insert(sorted_unique(ids));
    }

    // The side to renumber: the surface's elements and those reached from them
    // through faces other than the cut, among the elements that hold a cut
    // node. A walk through elements away from the cut could come round a
    // closed loop to the far side.
    std::set<std::int32_t> near_cut;
    for (const auto& [eid, e] : model.elements)
        for (std::int32_t n : e.nodes)
            if (duplicate.count(n) != 0) {
                near_cut.insert(eid);
                break;
            }
    std::map<FaceNodes, std::vector<std::int32_t>> face_map;
    for (std::int32_t eid : near_cut) {
        const Element& e = model.elements.at(eid);
        for (std::int32_t face = 1; face <= 6; ++face) {
            const std::size_t locals = element_face_local_nodes(e.type, face).size();
            // Face numbers are taken to run without gaps from 1, so the first empty face ends the
            // loop.
            if (locals == 0) break;
            const FaceNodes key = sorted_unique(face_node_ids(e, face));
            // A face of three or more local nodes that has collapsed to a line, such as 4, 4, 9,
            // 9, is left out; otherwise elements that merely share an edge would count as
            // neighbours. True two-node edges are accepted.
            if (key.size() >= 3 || (locals < 3 && key.size() >= 2)) face_map[key].push_back(eid);
        }
    }
    std::set<std::int32_t> side;
    std::deque<std::int32_t> queue;
    for (const auto& [eid, face] : cut_faces)
        if (side.insert(eid).second) queue.push_back(eid);
    while (!queue.empty()) {
        const Element& e = model.elements.at(queue.front());
        queue.pop_front();
        for (std::int32_t face = 1; face <= 6; ++face) {
            if (element_face_local_nodes(e.type, face).empty()) break;
            const FaceNodes key = sorted_unique(face_node_ids(e, face));
            // The walk never steps through a cut face. That stop is what keeps the far side out of
            // `side`.
            if (cut_lists.count(key) != 0) continue;
            const auto it = face_map.find(key);
            if (it == face_map.end()) continue;
            for (std::int32_t other : it->second)
                if (side.insert(other).second) queue.push_back(other);
        }
    }
    // The cut must part its two sides around every cut face: an element
    // across a cut face that the walk reached means the surface leaves a way
    // round its edge (or names faces of both sides), and one copy of the
    // nodes could not serve both.
    for (const auto& [eid, face] : cut_faces) {
        // Each cut face's key lists the elements on both sides of it, so finding any element other
        // than the face's own in `side` means the walk got round the cut.
        const auto it = face_map.find(sorted_unique(face_node_ids(model.elements.at(eid), face)));
        if (it == face_map.end()) continue;
        for (std::int32_t other : it->second)
            if (other != eid && side.count(other) != 0)
                refuse_section(state, index, "SURFACE",
                               "的面 " + p.surface + " 没有把网格在截面处分成两侧（单元 " + std::to_string(eid) +
                                   " 与单元 " + std::to_string(other) + " 经截面以外的面相连）");
    }
    // Only the reached elements switch to the copies; all others keep the source nodes. One solid
    // or shell among them is enough to make every cut node of the section tie three translations.
    bool three = false;
    for (std::int32_t eid : side) {
        Element& e = model.elements.at(eid);
        for (std::int32_t& n : e.nodes) {
            const auto it = duplicate.find(n);
            if (it != duplicate.end()) n = it->second;
        }
        three = three || ties_three_dofs(e.type);
    }

    // A given normal is scaled only in the local `unit`, so (0, 0, 5) acts as (0, 0, 1) while
    // p.normal keeps its value. A derived normal is also stored back in p.normal.
    Vec3 unit = p.normal;
    if (p.normal_given && norm(p.normal) >= 1e-30) {
        const double l = norm(p.normal);
        for (double& v : unit) v /= l;
    } else {
        // The elements already refer to the copies here, but these have the coordinates of their
        // sources, so the normal is unaffected. It points out of the renumbered side.
        const Vec3 sum = outward_normal_sum(model, surface);
        const double l = norm(sum);
        if (l > 1e-30) {
            for (int k = 0; k < 3; ++k) p.normal[k] = sum[k] / l;
            unit = p.normal;
        }
    }
    const std::int32_t dofs = three ? 3 : 2;
    // Each cut node yields one equation per tied DOF: 9 nodes with three DOFs give 27.
    for (const auto& [source, created] : duplicate)
        for (std::int32_t j = 1; j <= dofs; ++j) append_tie(model, created, source, j, p.node, unit[j - 1]);
}

// Detaches this one element from its last node `b` and ties the new end `n` back to it. Other
// elements at `b` stay attached there, so the cut lies between this element and the rest of the
// mesh.
void build_element_section(Model& model, PretensionDef& p, std::int32_t& highest) {
    Element& e = model.elements.at(p.element);
    const std::int32_t a = e.nodes.front();
    const std::int32_t b = e.nodes.back();
    const std::int32_t n = next_node_id(highest);
    copy_node_data(model, b, n);
    e.nodes.back() = n;
    Vec3 unit = p.normal;
    if (p.normal_given && norm(p.normal) >= 1e-30) {
        const double l = norm(p.normal);
        for (double& v : unit) v /= l;
    } else {
        // The default normal runs from the first node to the last. For ends at (0,0,0) and
        // (0,0,40), p.normal holds (0, 0, 40) at full length, and the equations use the unit
        // vector (0, 0, 1).
        p.normal = sub(model.nodes.at(b), model.nodes.at(a));
        unit = p.normal;
        const double l = norm(unit);
        if (l >= 1e-30)
            for (double& v : unit) v /= l;
    }
    for (std::int32_t j = 1; j <= 3; ++j) append_tie(model, n, b, j, p.node, unit[j - 1]);
    // A beam end also has rotations; without these equalities the cut would act as a hinge and
    // pass no moment.
    if (is_beam(e.type))
        for (std::int32_t j = 4; j <= 6; ++j) model.equations.push_back(EquationDef{{{n, j, 1.0}, {b, j, -1.0}}});
}

// A reference node that no element carries only moves along the section
// normal: its transverse DOFs are held.
void fix_free_reference_nodes(Model& model) {
    // Gathers nodes from the final connectivity, which is why this runs after all sections are
    // built. A reference node that belongs to an element gets no added constraint.
    std::set<std::int32_t> used;
    for (const auto& [id, e] : model.elements) used.insert(e.nodes.begin(), e.nodes.end());
    for (const PretensionDef& p : model.pretensions) {
        if (p.node == 0 || used.count(p.node) != 0) continue;
        for (std::int32_t k : {2, 3}) {
            const NodeDofKey key{p.node, k};
            // emplace leaves a value that is already present untouched. DOF 1 is not held, because
            // it carries the movement across the cut.
            model.boundary_values.emplace(key, 0.0);
            model.base_boundary_values.emplace(key, 0.0);
            for (StepDef& step : model.steps) {
                // A step that already has an entry for this DOF keeps it; the others receive a
                // zero-valued one.
                if (step.boundaries.count(key) != 0) continue;
                step.boundaries[key] = BoundaryDef{};
                step.boundary_values[key] = 0.0;
            }
        }
    }
}

}  // namespace

// Does nothing without sections, so heat models that have none pass. Otherwise references are
// resolved first, the sections built next, and free reference nodes held last.
void phase_pretension_sections(ParseState& state) {
    Model& model = state.model;
    if (model.pretensions.empty()) return;
    // The heat run applies no equations: the cut would simply be open.
    if (heat_kernels_apply(model)) {
        const KeywordSite& site = discrete_parse_state(state).pretension_sites.front();
        InputDiagnostic d;
        d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
        d.keyword = kKeyword;
        d.source = site.source.empty() ? state.deck_path : site.source;
        d.line = site.line;
        d.detail = std::string("传热分析不施加 ") + kKeyword + " 约束，不能忽略约束继续求解";
        throw InputError(std::move(d));
    }
    resolve_references(state);
    // Relies on model.nodes being ordered by id, so the last key is the largest. It is read once
    // and then advanced by every section.
    std::int32_t highest = model.nodes.empty() ? 0 : model.nodes.rbegin()->first;
    for (std::size_t i = 0; i < model.pretensions.size(); ++i) {
        PretensionDef& p = model.pretensions[i];
        if (!p.surface.empty()) build_surface_section(state, i, model, p, highest);
    }
    // Element sections follow all surface sections, so they start from connectivity that may
    // already contain copies. A section naming both a surface and an element is built both ways.
    for (PretensionDef& p : model.pretensions)
        if (p.element != 0) build_element_section(model, p, highest);
    fix_free_reference_nodes(model);
}

}  // namespace quellarion
