#include "input/resolution/model_resolution.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/resolution/assembly_flatten.hpp"
#include "input/resolution/constraint_references.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/element_faces.hpp"
#include "input/resolution/contact.hpp"
#include "input/resolution/constraints.hpp"
#include "input/resolution/discrete.hpp"
#include "input/checks/model_gate.hpp"
#include "input/resolution/materials.hpp"
#include "input/resolution/riks_steps.hpp"
#include "input/resolution/shells.hpp"
#include "input/resolution/steps.hpp"
#include "input/resolution/mpc_equations.hpp"
#include "input/checks/refusal_table.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"
#include "input/deck/keyword_scope.hpp"
#include "model/built_kernels.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model_queries.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// The assembly-level ids that flattening put back under a new number.
// flatten_assembly returns the set-aside ids in ascending order; one whose id
// is taken (by an instance or by an id given out before it) gets the next id
// above the instances' largest.
std::map<std::int32_t, std::int32_t> moved_ids(const std::set<std::int32_t>& before,
                                               std::set<std::int32_t> used) {
    std::map<std::int32_t, std::int32_t> out;
    std::int64_t next = used.empty() ? 1 : static_cast<std::int64_t>(*used.rbegin()) + 1;
    for (std::int32_t id : before) {
        std::int32_t target = id;
        if (used.count(id) != 0) {
            if (next > INT32_MAX) throw std::runtime_error("节点或单元编号超出整数范围");
            target = static_cast<std::int32_t>(next++);
            out[id] = target;
        }
        used.insert(target);
    }
    return out;
}

template <typename Store>
std::set<std::int32_t> ids_of(const Store& store) {
    std::set<std::int32_t> out;
    for (const auto& entry : store) out.insert(entry.first);
    return out;
}

std::set<std::int32_t> mapped_ids(const InstanceIdMaps& maps) {
    std::set<std::int32_t> out;
    for (const auto& [instance, ids] : maps)
        for (const auto& [part_id, model_id] : ids) out.insert(model_id);
    return out;
}

// Decks that never close their assembly are flattened here.
void phase_flatten_unclosed_assembly(ParseState& state) {
    // The element count is no sign of an earlier flattening: a deck with
    // top-level elements and an unclosed assembly must still get its parts.
    flatten_parts_and_instances(state);
}

// Assembly-level elements whose nodes are named through instances.
void phase_assembly_elements(ParseState& state) {
    Model& model = state.model;
    std::int32_t max_element_id = model.elements.empty() ? 0 : model.elements.rbegin()->first;
    std::map<std::int32_t, std::int32_t> renumbered;
    for (const PendingEl& pe : state.pending_elements) {
        Element e;
        e.type = pe.type;
        e.kind = element_kind(pe.type);
        e.hybrid = pe.hybrid;
        e.source = pe.source;
        e.line = pe.line;
        for (const std::string& token : pe.node_tokens) {
            std::int32_t written = 0;
            // A plain number among qualified names is an assembly-level node.
            if (parse_whole_int(token, written)) {
                e.nodes.push_back(assembly_node_id(state, written));
            } else {
                e.nodes.push_back(resolve_inst_node(state.instance_node_maps, token));
            }
        }
        if (model.elements.count(pe.element_id) == 0) {
            model.elements[pe.element_id] = std::move(e);
            max_element_id = std::max(max_element_id, pe.element_id);
            continue;
        }
        if (max_element_id == INT32_MAX) throw std::runtime_error("单元编号超出整数范围");
        ++max_element_id;
        model.elements[max_element_id] = std::move(e);
        renumbered[pe.element_id] = max_element_id;
    }
    if (renumbered.empty()) return;
    for (auto& [name, raw] : state.raw_elsets) {
        for (std::string& token : raw.members) {
            double v = 0.0;
            if (!try_float(token, v)) continue;
            int id = 0;
            if (!truncate_to_int(v, id)) continue;
            const auto it = renumbered.find(id);
            if (it != renumbered.end()) token = std::to_string(it->second);
        }
    }
    for (const auto& [old_id, new_id] : renumbered) {
        for (auto& [name, ids] : model.elsets) {
            if (state.raw_elsets.count(name) == 0) continue;
            std::replace(ids.begin(), ids.end(), old_id, new_id);
        }
        state.assembly_element_renumbering[old_id] = new_id;
    }
}

// Nodes of shell, beam and CONN3D2 elements carry rotations.
std::set<std::int32_t> rotational_nodes(const Model& model) {
    std::set<std::int32_t> out;
    for (const auto& [id, e] : model.elements) {
        if (is_shell(e.type) || is_beam(e.type) || e.type == "CONN3D2")
            out.insert(e.nodes.begin(), e.nodes.end());
    }
    return out;
}

// *MPC lines become linear equations.
void phase_mpcs(ParseState& state) {
    if (state.pending_mpcs.empty()) return;
    Model& model = state.model;
    const std::set<std::int32_t> rotating = rotational_nodes(model);
    for (const PendingMpc& mpc : state.pending_mpcs) {
        const std::vector<std::int32_t> as = constraint_nodes(state, "*MPC", mpc.node_a, mpc.site);
        const std::vector<std::int32_t> bs = constraint_nodes(state, "*MPC", mpc.node_b, mpc.site);
        for (std::int32_t a : as) {
            for (std::int32_t b : bs) {
                if (a == b) continue;
                MpcPair pair{a, b, rotating.count(a) != 0, rotating.count(b) != 0, model.nodes.at(a),
                             model.nodes.at(b)};
                for (EquationDef& eq : mpc_equations(mpc.type, pair, model.rotations_needed))
                    model.equations.push_back(std::move(eq));
            }
        }
    }
}

// *EQUATION term lists become linear equations. A term naming a node set of
// several nodes gives one equation per node of the set, taken in set order;
// every such set of the equation must have as many nodes, while a term naming
// one node repeats it in each equation. A single term is kept: it holds its
// DOF at zero.
void phase_equations(ParseState& state) {
    for (const std::vector<PendingEqTerm>& terms : state.pending_equations) {
        if (terms.empty()) continue;
        std::vector<std::vector<std::int32_t>> nodes;
        std::size_t count = 1;
        const PendingEqTerm* sized = nullptr;
        for (const PendingEqTerm& term : terms) {
            nodes.push_back(constraint_nodes(state, "*EQUATION", term.node_ref, term.site));
            const std::size_t n = nodes.back().size();
            if (n == 1) continue;
            if (sized != nullptr && n != count)
                refuse_constraint(state, "*EQUATION", "", term.site,
                                  "*EQUATION 的项 " + strip_quotes(term.node_ref) + " 的节点集含 " +
                                      std::to_string(n) + " 个节点，而项 " + strip_quotes(sized->node_ref) +
                                      " 的节点集含 " + std::to_string(count) +
                                      " 个节点；按节点逐一展开的方程要求各节点集节点数相同");
            count = n;
            sized = &term;
        }
        for (std::size_t i = 0; i < count; ++i) {
            EquationDef eq;
            for (std::size_t t = 0; t < terms.size(); ++t) {
                const std::vector<std::int32_t>& ids = nodes[t];
                eq.terms.push_back({ids.size() == 1 ? ids.front() : ids[i], terms[t].dof, terms[t].coefficient});
            }
            state.model.equations.push_back(std::move(eq));
        }
    }
}

// Reference nodes of rigid bodies. A body without an existing
// reference node, or whose follower sets do not exist, would be dropped by
// the constraint build: refused.
void phase_rigid_body_references(ParseState& state) {
    Model& model = state.model;
    for (const PendingRigidRef& pending : state.pending_rigid_refs) {
        RigidBodyDef& body = model.rigid_bodies.at(pending.body);
        if (pending.written_number) {
            body.ref_node = assembly_node_id(state, body.ref_node);
        } else if (body.ref_node == 0) {
            const std::vector<std::int32_t> ids =
                constraint_nodes(state, "*RIGID BODY", pending.ref, pending.site, "REF NODE");
            body.ref_node = ids.front();
        }
        if (model.nodes.count(body.ref_node) == 0)
            refuse_constraint(state, "*RIGID BODY", "REF NODE", pending.site,
                              "*RIGID BODY 的参考节点 " + pending.ref + " 未定义");
        if (body.nset.empty() && body.elset.empty())
            refuse_constraint(state, "*RIGID BODY", "ELSET", pending.site,
                              "*RIGID BODY 没有 PIN NSET、TIE NSET 或 ELSET，刚体不含任何从属节点");
        if (!body.nset.empty() && model.nsets.count(body.nset) == 0)
            refuse_constraint(state, "*RIGID BODY", "NSET", pending.site,
                              "*RIGID BODY 引用未定义的节点集 " + body.nset);
        if (!body.elset.empty() && model.elsets.count(body.elset) == 0)
            refuse_constraint(state, "*RIGID BODY", "ELSET", pending.site,
                              "*RIGID BODY 引用未定义的单元集 " + body.elset);
    }
    // A transform whose set is unknown would leave its nodes in global axes.
    for (const TransformDef& t : model.transforms) {
        if (model.nsets.count(t.nset) == 0)
            refuse_constraint(state, "*TRANSFORM", "NSET", ConstraintSite{},
                              "*TRANSFORM 引用未定义的节点集 " + t.nset);
    }
}

// The heat run applies none of these constraints: solving without them
// would answer a different model.
void refuse_constraints_in_heat_deck(const ParseState& state) {
    const Model& model = state.model;
    const bool heat = model.procedure == "HEAT" || final_element_types(state).any([](const std::string& type) {
                          return type.rfind("DC3D", 0) == 0;
                      });
    if (!heat) return;
    std::string keyword;
    ConstraintSite site;
    if (!state.pending_equations.empty() && !state.pending_equations.front().empty()) {
        keyword = "*EQUATION";
        site = state.pending_equations.front().front().site;
    } else if (!state.pending_mpcs.empty()) {
        keyword = "*MPC";
        site = state.pending_mpcs.front().site;
    } else if (!state.pending_rigid_refs.empty()) {
        keyword = "*RIGID BODY";
        site = state.pending_rigid_refs.front().site;
    } else if (!state.cyclic_tie_pendings.empty()) {
        // Its equations would be dropped by the conduction solve.
        keyword = "*TIE";
        site = state.cyclic_tie_pendings.front().site;
    } else if (!model.embeds.empty()) {
        keyword = "*EMBEDDED ELEMENT";
    } else {
        return;
    }
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
    d.keyword = keyword;
    d.source = site.source.empty() ? state.deck_path : site.source;
    d.line = site.line;
    d.detail = "传热分析不施加 " + keyword + " 约束，不能忽略约束继续求解";
    throw InputError(std::move(d));
}

// Nodes of sets that were never defined get no coordinates (not
// even those of node ((id - 1) mod 200) + 1): nodes are never invented, an
// undefined node stays undefined and is refused where it is used.

// Sets still held as read become model sets.
void phase_model_sets(const ParseState& state, RawSetMap& raw_sets, IdSetMap& model_sets,
                      const char* keyword) {
    static const std::string kCycle = "集合循环引用: ";
    for (const auto& [name, raw] : raw_sets) {
        if (model_sets.count(name) != 0) continue;
        std::unordered_set<std::string> visiting;
        try {
            model_sets[name] = expand_set(raw_sets, name, visiting, &model_sets);
        } catch (const std::exception& e) {
            // Sets that name each other in a ring have no members at all: said
            // at the card of the set met again. Any other unusable set is left
            // out; a reference to it is refused later.
            const std::string what = e.what();
            if (what.rfind(kCycle, 0) != 0) continue;
            const std::string again = what.substr(kCycle.size());
            const auto it = raw_sets.find(again);
            const RawSet& at = it != raw_sets.end() ? it->second : raw;
            refuse_at_deck_line(state, InputErrorCode::INVALID_INPUT, keyword, "", at.source, at.line,
                                "输入文件第 " + deck_line_text(at.line) + " 行：集合 " + again +
                                    " 经其成员集合又引用回自身（循环引用），集合没有可确定的成员");
        }
    }
}

bool free_face_sign_zero(const std::string& type) {
    const auto begins = [&type](const char* prefix) { return type.rfind(prefix, 0) == 0; };
    return begins("R3D") || begins("M3D") || (begins("S") && !begins("SC"));
}

// A surface row that names nothing the model has would leave its faces out
// unseen, and a contact pair or load on the surface would act on less than
// the deck gives: refused at the row.
[[noreturn]] void refuse_surface_row(const ParseState& state, const PendingSurf& ps, const SurfaceRow& row,
                                     const std::string& what) {
    refuse_at_deck_line(state, InputErrorCode::INVALID_INPUT, "*SURFACE", "", row.source, row.line,
                        "输入文件第 " + deck_line_text(row.line) + " 行：*SURFACE " + ps.name + " 的数据行" + what);
}

// The face number a label names on an element type with numbered faces
// ("S3", "P3" or "3"; SPOS and SNEG keep their face 1); 0 when the label
// names no face of that type.
std::int32_t numbered_face(const std::string& label, std::int32_t face_count) {
    const std::string u = ascii_upper(label);
    if (u == "SPOS" || u == "SNEG") return 1;
    std::int32_t face = 0;
    const bool numbered = parse_whole_int(u, face) ||
                          (u.size() > 1 && (u[0] == 'S' || u[0] == 'P') && parse_whole_int(u.substr(1), face));
    return numbered && face >= 1 && face <= face_count ? face : 0;
}

// Surfaces held as text become element faces and nodes.
void phase_surfaces(ParseState& state) {
    Model& model = state.model;
    for (std::size_t index = 0; index < state.pending_surfaces.size(); ++index) {
        const PendingSurf& ps = state.pending_surfaces[index];
        // Rows copied from parts already carry model ids.
        const bool from_part =
            index >= state.part_surfaces_begin && index < state.part_surfaces_end;
        SurfaceDef surf;
        if (const auto it = model.surfaces.find(ps.name); it != model.surfaces.end()) surf = it->second;
        surf.name = ps.name;
        if (surf.face_signs.size() < surf.faces.size()) surf.face_signs.resize(surf.faces.size(), 1);
        // A face given twice (in one block or in two of one name) is one face.
        std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> signed_faces;
        for (std::size_t k = 0; k < surf.faces.size(); ++k)
            signed_faces.emplace(surf.faces[k].first, surf.faces[k].second, surf.face_signs[k]);
        for (const SurfaceRow& row : ps.rows) {
            const std::string& first = row.first;
            std::int32_t number = 0;
            const bool plain = parse_whole_int(first, number);
            if (ps.type == "NODE") {
                if (plain) {
                    const std::int32_t id = from_part ? number : assembly_node_id(state, number);
                    if (model.nodes.count(id) == 0) refuse_surface_row(state, ps, row, "引用的节点 " + first + " 未定义");
                    surf.nodes.push_back(id);
                    continue;
                }
                try {
                    const std::vector<std::int32_t> ids = resolve_nset(model, state.raw_nsets, first);
                    surf.nodes.insert(surf.nodes.end(), ids.begin(), ids.end());
                } catch (const std::exception&) {
                    refuse_surface_row(state, ps, row, "引用的节点集 " + first + " 未定义");
                }
                continue;
            }
            std::vector<std::int32_t> elements;
            if (plain) {
                const std::int32_t id = from_part ? number : assembly_element_id(state, number);
                if (model.elements.count(id) == 0) refuse_surface_row(state, ps, row, "引用的单元 " + first + " 未定义");
                elements.push_back(id);
            } else {
                std::vector<std::int32_t> members;
                try {
                    members = resolve_elset(model, state.raw_elsets, first);
                } catch (const std::exception&) {
                    refuse_surface_row(state, ps, row, "引用的单元集或单元 " + first + " 未定义");
                }
                // Ids of a set that name no element have no face to give.
                for (std::int32_t e : members)
                    if (model.elements.count(e) != 0) elements.push_back(e);
                if (elements.empty() && !members.empty())
                    refuse_surface_row(state, ps, row,
                                       "引用的单元集 " + first + " 的单元（如 " + std::to_string(members.front()) +
                                           "）都未定义");
            }
            const std::string label = strip_quotes(row.second);
            if (!label.empty()) {
                const std::int32_t sign = ascii_upper(label) == "SNEG" ? -1 : 1;
                for (std::int32_t e : elements) {
                    const std::string& type = model.elements.at(e).type;
                    std::int32_t face = parse_face_id(label);
                    if (const std::int32_t count = element_num_faces(type); count > 0) {
                        face = numbered_face(label, count);
                        if (face == 0)
                            refuse_surface_row(state, ps, row,
                                               "给出的面 " + label + " 不是单元 " + std::to_string(e) + "（" + type +
                                                   "）的面；该类型只有面 S1 到 S" + std::to_string(count));
                    }
                    if (!signed_faces.emplace(e, face, sign).second) continue;
                    surf.faces.emplace_back(e, face);
                    surf.face_signs.push_back(sign);
                }
                continue;
            }
            std::set<std::pair<std::int32_t, std::int32_t>> present(surf.faces.begin(),
                                                                    surf.faces.end());
            for (const auto& face : extract_free_faces_for_elements(model, elements)) {
                if (!present.insert(face).second) continue;
                surf.faces.push_back(face);
                const auto el = model.elements.find(face.first);
                const bool zero = el != model.elements.end() && free_face_sign_zero(el->second.type);
                surf.face_signs.push_back(zero ? 0 : 1);
                signed_faces.emplace(face.first, face.second, surf.face_signs.back());
            }
        }
        model.surfaces[ps.name] = std::move(surf);
    }
}

// The model-level view of the first step, or a default step.
void phase_first_or_default_step(ParseState& state) {
    Model& model = state.model;
    if (!model.steps.empty()) {
        const StepDef& s = model.steps.front();
        for (const auto& [key, value] : model.base_boundary_values) model.boundary_values[key] = value;
        for (const auto& [key, value] : s.boundary_values) model.boundary_values[key] = value;
        for (const auto& [key, value] : s.cload_values) model.cload_values[key] += value;
        model.body_forces.insert(model.body_forces.end(), s.body_forces.begin(), s.body_forces.end());
        model.face_pressures.insert(model.face_pressures.end(), s.face_pressures.begin(),
                                    s.face_pressures.end());
        for (const auto& [node, value] : s.temperature_values) model.temperatures[node] = value;
        model.films.insert(model.films.end(), s.films.begin(), s.films.end());
        return;
    }
    StepDef step;
    step.name = "Step-1";
    step.procedure = model.procedure;
    step.time_period = model.time_period;
    step.initial_increment = model.initial_increment;
    step.min_increment = 1e-5;
    step.max_increment = 1.0;
    step.max_increments = 100;
    step.stabilize_factor = 0.0002;
    step.allsdtol = 0.05;
    step.cetol = -1.0;
    step.inertia_relief = -1;
    step.increment_end_times = model.increment_end_times;
    step.boundary_values = model.boundary_values;
    step.cload_values = model.cload_values;
    // The run applies a step's load records; the amplitudes are already in the values.
    for (const auto& [key, value] : model.cload_values) step.cloads[key] = CloadDef{value, ""};
    step.body_forces = model.body_forces;
    step.face_pressures = model.face_pressures;
    step.temperature_values = model.temperatures;
    step.films = model.films;
    model.steps.push_back(std::move(step));
}

[[noreturn]] void refuse_at(InputErrorCode code, const ParseState& state, const std::string& keyword,
                            const std::string& parameter, const DeckSite& site, const std::string& detail) {
    refuse_at_deck_line(state, code, keyword, parameter, site.source, site.line, detail);
}

// An orientation of a composite shell section, or of a homogeneous one that
// became a one-layer composite, turns the plies through the laminate's base
// angle. It does so for every element of the section's sets that is a 3- or
// 4-node shell bound through a set carrying the layers and this orientation.
bool orientation_reaches_laminate(const ParseState& state, const SectionReference& r) {
    if (r.keyword != "*SHELL SECTION") return false;
    const Model& model = state.model;
    std::vector<std::string> names;
    if (r.part.empty()) names.push_back(r.elset);
    for (const InstanceDef& instance : state.instances)
        if (!r.part.empty() && instance.part == r.part) names.push_back(instance.name + "." + r.elset);
    bool any = false;
    for (const std::string& name : names) {
        const auto set = model.elsets.find(name);
        if (set == model.elsets.end()) continue;
        for (const std::int32_t id : set->second) {
            const auto e = model.elements.find(id);
            if (e == model.elements.end()) continue;
            using K = ElementKind;
            if (!traits_of(e->second).is_one_of(K::S3, K::S3R, K::S4, K::S4R) || e->second.nodes.size() > 4)
                return false;
            const std::string own = elset_of_element(model, id);
            const auto o = model.section_orientations.find(own);
            if (model.shell_layers.count(own) == 0 || model.shell_layer_materials.count(own) == 0 ||
                o == model.section_orientations.end() || o->second != r.orientation)
                return false;
            any = true;
        }
    }
    return any;
}

// Orientations and the element sets of sections. The solid, plane and
// axisymmetric kernels turn their material to the orientation's axes, and
// composite shells their plies; the other shell, beam and membrane kernels
// apply none, so an orientation there would be solved in global axes.
// Conduction is isotropic: axes change nothing.
void refuse_unresolved_section_references(const ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    const Model& model = state.model;
    const bool heat = heat_kernels_apply(model, final_element_types(state));
    for (const SectionReference& r : ss.section_references) {
        if (r.orientation.empty()) continue;
        if (model.orientations.count(r.orientation) == 0)
            refuse_at(InputErrorCode::INVALID_INPUT, state, r.keyword, "ORIENTATION", r.site,
                      r.keyword + " 引用的方向 " + r.orientation + " 未定义");
        if (heat) continue;
        bool structural = r.keyword != "*SOLID SECTION";
        if (const auto set = model.elsets.find(r.elset); set != model.elsets.end())
            for (std::int32_t id : set->second) {
                const auto e = model.elements.find(id);
                if (e != model.elements.end() && is_structural_skip_solid(e->second.type)) structural = true;
            }
        if (structural && !orientation_reaches_laminate(state, r))
            refuse_at(InputErrorCode::UNSUPPORTED_PARAMETER, state, r.keyword, "ORIENTATION", r.site,
                      r.keyword + " 的方向 " + r.orientation + " 作用于壳、梁或膜单元，这些单元核尚不施加材料方向，不能按全局坐标求解");
    }
    for (const SectionReference& r : ss.section_references) {
        if (!r.elset.empty() && state.model.elsets.count(r.elset) == 0)
            refuse_at(InputErrorCode::INVALID_INPUT, state, r.keyword, "ELSET", r.site,
                      r.keyword + " 引用未定义的单元集 " + r.elset);
    }
}

// Every element needs the kernel of the run that will solve the deck; types
// with no kernel at all were refused at their *ELEMENT line already.
void refuse_elements_without_kernel(const ParseState& state, bool heat) {
    const auto built = [heat](const std::string& type) {
        return heat ? conduction_kernel_built(type) : stress_kernel_built(type);
    };
    if (!final_element_types(state).any([&built](const std::string& type) { return !built(type); })) return;
    for (const auto& [id, e] : state.model.elements) {
        if (built(e.type)) continue;
        refuse_at(InputErrorCode::UNSUPPORTED_KEYWORD, state, "*ELEMENT", "TYPE=" + e.type, {e.source, e.line},
                  std::string(heat ? "传热分析" : "静力分析") + "中单元类型 " + e.type + "（单元 " +
                      std::to_string(id) + "）尚无" + (heat ? "热传导" : "应力") + "单元核，不能求解");
    }
}

// A concentrated load on a rotation of a model without rotational DOFs
// would have nothing to act on.
void refuse_cloads_without_dof(const ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    std::vector<const PendingCload*> loads;
    for (const PendingCload& c : ss.base_cloads) loads.push_back(&c);
    for (const PendingCload& c : ss.rotation_cloads) loads.push_back(&c);
    const auto beyond_translations = [](const PendingCload* c) { return c->value != 0.0 && c->dof > 3; };
    if (std::none_of(loads.begin(), loads.end(), beyond_translations)) return;
    const int dpn = build_dof_map(state.model).dofs_per_node;
    for (const PendingCload* c : loads) {
        if (c->value == 0.0 || (c->dof >= 1 && c->dof <= dpn)) continue;
        refuse_at(InputErrorCode::INVALID_INPUT, state, "*CLOAD", "DATA", c->site,
                  "集中载荷作用于模型不具有的自由度（每节点 " + std::to_string(dpn) + " 个自由度） target=" +
                      c->target + " dof=" + std::to_string(c->dof));
    }
}

// Tabled springs are iterated to equilibrium densely; a linear step of more
// than 800 DOFs is solved sparse, where they would keep their first slope.
// (A plastic model takes its steps through the increments instead.)
void refuse_tabled_springs_beyond_dense_size(const ParseState& state) {
    if (!step_parse_state(state).plastic_sites.empty()) return;
    for (const auto& [elset, prop] : discrete_parse_state(state).spring_properties) {
        if (prop.table.empty()) continue;
        const int ndof = build_dof_map(state.model).ndof;
        if (ndof <= 800) return;
        refuse_at(InputErrorCode::UNSUPPORTED_PARAMETER, state, "*SPRING", "NONLINEAR", {prop.source, prop.line},
                  "非线性弹簧（力-位移表）在超过800自由度的稀疏线性步中不能按线性刚度求解，暂不支持（模型 " +
                      std::to_string(ndof) + " 个自由度）");
    }
}

// What the static run would refuse only when it reaches it: incremental
// steps, elements without a section and elastic data
// that gives no stiffness. Named here with the card that asks for them.
void refuse_unbuilt_static_features(ParseState& state) {
    const Model& model = state.model;
    const StepParseState& ss = step_parse_state(state);
    const bool all_nlgeom = !final_element_types(state).any(
        [](const std::string& type) { return !nlgeom_kernel_built(type); });
    for (std::size_t i = 0; i < model.steps.size() && i < ss.step_sites.size(); ++i) {
        if (!model.steps[i].nlgeom || all_nlgeom) continue;
        const std::string head = "*STEP " + model.steps[i].name + " 的几何非线性（NLGEOM）增量求解";
        for (const auto& [id, e] : model.elements) {
            if (!nlgeom_kernel_built(e.type))
                refuse_at(InputErrorCode::UNSUPPORTED_PARAMETER, state, "*STEP", "NLGEOM", ss.step_sites[i],
                          head + "尚未实现单元类型 " + e.type + "（单元 " + std::to_string(id) + "），不能求解");
        }
    }

    // Inertia relief distributes every element's mass; a type without a
    // mass rule would silently weigh nothing.
    const auto weighs = [](const std::string& type) {
        return body_load_kernel_built(type) || massless_by_design(type);
    };
    if (!ss.inertia_relief_sites.empty() &&
        final_element_types(state).any([&weighs](const std::string& type) { return !weighs(type); })) {
        for (const auto& [index, site] : ss.inertia_relief_sites) {
            if (index >= model.steps.size() || model.steps[index].inertia_relief != 1) continue;
            for (const auto& [id, e] : model.elements) {
                if (weighs(e.type)) continue;
                refuse_at(InputErrorCode::UNSUPPORTED_KEYWORD, state, "*INERTIA RELIEF", "", site,
                          "惯性释放尚不能计算单元类型 " + e.type + "（单元 " + std::to_string(id) +
                              "）的质量，不能求解");
            }
        }
    }
    refuse_cloads_without_dof(state);
    refuse_tabled_springs_beyond_dense_size(state);

    // Elements of a rigid body carry no stiffness and need no section.
    std::set<std::int32_t> rigid;
    for (const RigidBodyDef& body : model.rigid_bodies) {
        const auto set = model.elsets.find(body.elset);
        if (set != model.elsets.end()) rigid.insert(set->second.begin(), set->second.end());
    }
    // Springs and connectors take their stiffness from *SPRING and the
    // connector behaviour, not from a material.
    // The reference element of a distributing coupling carries nothing, nor
    // does a rigid surface element; a point mass takes its value from *MASS.
    const auto discrete = [](const std::string& type) {
        return type_is_one_of(type, "SPRING1", "SPRING2", "SPRINGA", "CONN3D2", "DCOUP3D", "R2D2", "R3D3", "R3D4",
                              "MASS", "ROTARYI");
    };
    const bool any_discrete = final_element_types(state).any(discrete);
    // The index lists every element in id order with its material, so the
    // walk needs the element record only for its type or a refusal.
    const ElementPropertyScope scope(model, true);
    std::set<std::string> checked;
    // Neighbouring elements mostly share their material, which is then checked already.
    const Material* previous = nullptr;
    for (const ElementPropertyIndex::Entry& entry : scope.index()->entries) {
        const std::int32_t id = entry.element_id;
        if (!rigid.empty() && rigid.count(id) != 0) continue;
        if (any_discrete && discrete(model.elements.at(id).type)) continue;
        const Material* material = entry.resolved;
        if (material == nullptr) {
            const Element& e = model.elements.at(id);
            refuse_at(InputErrorCode::INVALID_INPUT, state, "*ELEMENT", "", {e.source, e.line},
                      "单元未找到材料截面: " + std::to_string(id));
        }
        if (material == previous) continue;
        previous = material;
        const Material& m = *material;
        if (m.anisotropic || m.lamina || !checked.insert(m.name).second) continue;
        const auto site_it = ss.elastic_sites.find(m.name);
        const DeckSite site = site_it == ss.elastic_sites.end() ? DeckSite{} : site_it->second;
        const std::string keyword = site_it == ss.elastic_sites.end() ? "*MATERIAL" : "*ELASTIC";
        std::vector<double> moduli{m.youngs_modulus}, ratios{m.poisson_ratio};
        for (const auto& [t, v] : m.youngs_modulus_table) moduli.push_back(v);
        for (const auto& [t, v] : m.poisson_ratio_table) ratios.push_back(v);
        for (double E : moduli)
            if (!(E > 0.0))
                refuse_at(InputErrorCode::INVALID_INPUT, state, keyword, "DATA", site,
                          "弹性模量 E 必须为正（材料 " + m.name + "）");
        for (double nu : ratios)
            if (!(nu > -1.0 && nu < 0.5))
                refuse_at(InputErrorCode::INVALID_INPUT, state, keyword, "DATA", site,
                          "泊松比非法（材料 " + m.name + "）");
    }
}

// What no kernel or run can solve yet, refused before a check run reports
// the deck as sound: broken section references and element types without a
// kernel first, ahead of the combination checks, which assume both ...
void phase_unbuilt_elements(ParseState& state) {
    refuse_unresolved_section_references(state);
    refuse_elements_without_kernel(state, heat_kernels_apply(state.model, final_element_types(state)));
}

// ... and the steps and material behaviours the static run lacks last, so
// that an unvalidated combination is named as such.
void phase_unbuilt_features(ParseState& state) {
    if (heat_kernels_apply(state.model, final_element_types(state))) return;
    refuse_unbuilt_static_features(state);
    refuse_unbuilt_material_behaviours(state);
}

}  // namespace

void flatten_parts_and_instances(ParseState& state) {
    if (state.assembly_flattened || state.instances.empty()) return;
    Model& model = state.model;
    const std::set<std::int32_t> nodes_before = ids_of(model.nodes);
    const std::set<std::int32_t> elements_before = ids_of(model.elements);
    state.part_surfaces_begin = state.pending_surfaces.size();
    flatten_assembly(model, state.parts, state.instances, state.inst_nsets, state.inst_elsets,
                     state.raw_nsets, state.raw_elsets, state.instance_node_maps,
                     state.instance_element_maps, state.pending_surfaces);
    state.part_surfaces_end = state.pending_surfaces.size();
    state.assembly_flattened = true;
    state.assembly_node_renumbering =
        moved_ids(nodes_before, mapped_ids(state.instance_node_maps));
    state.assembly_element_renumbering =
        moved_ids(elements_before, mapped_ids(state.instance_element_maps));
}

std::int32_t assembly_node_id(const ParseState& state, std::int32_t written_id) {
    const auto it = state.assembly_node_renumbering.find(written_id);
    return it == state.assembly_node_renumbering.end() ? written_id : it->second;
}

std::int32_t assembly_element_id(const ParseState& state, std::int32_t written_id) {
    const auto it = state.assembly_element_renumbering.find(written_id);
    return it == state.assembly_element_renumbering.end() ? written_id : it->second;
}

const ElementTypeCensus& final_element_types(const ParseState& state) {
    if (!state.element_census) state.element_census = take_element_type_census(state.model);
    return *state.element_census;
}

void run_end_of_deck_phases(ParseState& state) {
    phase_step_survey(state);
    phase_viscous_connectors(state);
    phase_homogeneous_shells_to_composites(state);
    phase_composite_shell_checks(state);
    phase_shell_temperature_field(state);
    phase_flatten_unclosed_assembly(state);
    phase_assembly_elements(state);
    // The elements are final from here on (final_element_types).
    phase_mpcs(state);
    phase_equations(state);
    // Set nodes never defined are not invented (see above).
    phase_springs(state);
    phase_model_sets(state, state.raw_nsets, state.model.nsets, "*NSET");
    phase_model_sets(state, state.raw_elsets, state.model.elsets, "*ELSET");
    phase_composite_shell_binding(state);
    phase_base_temperatures(state);
    phase_element_masses(state);
    phase_nonstructural_masses(state);
    phase_surfaces(state);
    phase_distributing_couplings(state);
    phase_fasteners(state);
    phase_base_dsloads(state);
    phase_base_films(state);
    phase_base_dloads(state);
    phase_base_boundaries(state);
    phase_steps(state);
    phase_release_checks(state);
    phase_first_or_default_step(state);
    phase_rigid_body_references(state);  // and the sets of *TRANSFORM
    phase_coupling_references(state);
    refuse_constraints_in_heat_deck(state);
    phase_pretension_sections(state);
    phase_cyclic_ties(state);
    phase_node_orientations(state);
    phase_connector_sections(state);
    phase_section_defaults(state);
    phase_shell_elements(state);
    phase_connectors_and_rotations(state);
    phase_hyper_requirements(state);
    phase_contact_resolution(state);
    phase_contact_face_checks(state);
    phase_hyperelastic_element_types(state);
    refuse_discrete_records_without_kernel(state);
    refuse_unsolved_constraints(state);
    phase_unbuilt_elements(state);
    {
        // The closing checks change no element, set or section assignment, so
        // one element property index serves them all.
        const ElementPropertyScope closing_checks(state.model, true);
        refuse_by_table(state);
        phase_cohesive_pairs_small_sliding(state);
        phase_creep_material_preparation(state);
        phase_contact_formulation_defaults(state);
        phase_hybrid_element_warning(state);
        phase_unbuilt_features(state);
        refuse_unsolvable_incremental_models(state);
        warn_riks_steps_by_load_control(state);
    }
    refuse_unsolved_contact(state);
    check_clearance_rows(state);
    warn_contact_stiffness_beyond_structure(state);
}

}  // namespace quellarion
