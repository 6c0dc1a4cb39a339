#include "input/end_of_deck.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "input/assembly_flatten.hpp"
#include "input/deck_lines.hpp"
#include "input/element_faces.hpp"
#include "input/end_of_deck_steps.hpp"
#include "input/sets.hpp"
#include "input/tokens.hpp"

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

// Phase 5: decks that never close their assembly are flattened here.
void phase_flatten_unclosed_assembly(ParseState& state) {
    // The element count is no sign of an earlier flattening: a deck with
    // top-level elements and an unclosed assembly must still get its parts.
    flatten_parts_and_instances(state);
}

// Phase 6: assembly-level elements whose nodes are named through instances.
void phase_assembly_elements(ParseState& state) {
    Model& model = state.model;
    std::int32_t max_element_id = model.elements.empty() ? 0 : model.elements.rbegin()->first;
    std::map<std::int32_t, std::int32_t> renumbered;
    for (const PendingEl& pe : state.pending_elements) {
        Element e;
        e.type = pe.type;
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

// Phase 9 gives no coordinates to set nodes that were never defined (not
// even those of node ((id - 1) mod 200) + 1): nodes are never invented, an
// undefined node stays undefined and is refused where it is used.

// Phases 11 and 12: sets still held as read become model sets.
void phase_model_sets(RawSetMap& raw_sets, IdSetMap& model_sets) {
    for (const auto& [name, raw] : raw_sets) {
        if (model_sets.count(name) != 0) continue;
        std::unordered_set<std::string> visiting;
        try {
            model_sets[name] = expand_set(raw_sets, name, visiting, &model_sets);
        } catch (const std::exception&) {
            // An unusable set is left out; a reference to it is refused later.
        }
    }
}

bool free_face_sign_zero(const std::string& type) {
    const auto begins = [&type](const char* prefix) { return type.rfind(prefix, 0) == 0; };
    return begins("R3D") || begins("M3D") || (begins("S") && !begins("SC"));
}

// Phase 16: surfaces held as text become element faces and nodes.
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
        for (const auto& [first, label_raw] : ps.rows) {
            std::int32_t number = 0;
            const bool plain = parse_whole_int(first, number);
            if (ps.type == "NODE") {
                if (plain) {
                    surf.nodes.push_back(from_part ? number : assembly_node_id(state, number));
                    continue;
                }
                try {
                    const std::vector<std::int32_t> ids = resolve_nset(model, state.raw_nsets, first);
                    surf.nodes.insert(surf.nodes.end(), ids.begin(), ids.end());
                } catch (const std::exception&) {
                }
                continue;
            }
            std::vector<std::int32_t> elements;
            if (plain) {
                elements.push_back(from_part ? number : assembly_element_id(state, number));
            } else {
                try {
                    elements = resolve_elset(model, state.raw_elsets, first);
                } catch (const std::exception&) {
                    continue;
                }
            }
            const std::string label = strip_quotes(label_raw);
            if (!label.empty()) {
                const std::int32_t face = parse_face_id(label);
                const std::int32_t sign = upper(label) == "SNEG" ? -1 : 1;
                for (std::int32_t e : elements) {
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
            }
        }
        model.surfaces[ps.name] = std::move(surf);
    }
}

// Phase 25: the model-level view of the first step, or a default step.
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
    step.body_forces = model.body_forces;
    step.face_pressures = model.face_pressures;
    step.temperature_values = model.temperatures;
    step.films = model.films;
    model.steps.push_back(std::move(step));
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

void run_end_of_deck_phases(ParseState& state) {
    phase_step_survey(state);  // 1, 2
    // Phases 3-4 (homogeneous and composite shells) have nothing to do
    // until their keywords are read.
    phase_flatten_unclosed_assembly(state);   // 5
    phase_assembly_elements(state);           // 6
    // 7, 8: *MPC and *EQUATION lists (no keyword fills them yet).
    // 9: nodes are never invented (see above).
    // 10: springs (no keyword fills them yet).
    phase_model_sets(state.raw_nsets, state.model.nsets);    // 11
    phase_model_sets(state.raw_elsets, state.model.elsets);  // 12
    // 13: composite shells (no keyword fills them yet).
    phase_base_temperatures(state);  // 14
    // 15: masses (no keyword fills them yet).
    phase_surfaces(state);  // 16
    // 17-18: couplings, fasteners (no keyword fills them yet).
    phase_base_dsloads(state);     // 19
    phase_base_films(state);       // 20
    phase_base_dloads(state);      // 21
    phase_base_boundaries(state);  // 22
    phase_steps(state);            // 23
    // 24: releases (no keyword fills them yet).
    phase_first_or_default_step(state);  // 25
    // 26-31: rigid bodies, couplings, pre-tension, cyclic ties, orientations,
    // connectors (no keyword fills them yet).
    phase_section_defaults(state);          // 32
    phase_connectors_and_rotations(state);  // 33
    // 34-40: element and material gates (no keyword fills them yet).
}

}  // namespace quellarion
