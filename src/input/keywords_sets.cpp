// Set and surface keywords: *NSET, *ELSET, *SURFACE. Sets and surfaces are
// kept as text until the end of the deck, so they may name later definitions.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/deck_lines.hpp"
#include "input/end_of_deck.hpp"
#include "input/keyword_handlers.hpp"
#include "input/keyword_scope.hpp"
#include "input/parser_support.hpp"
#include "input/sets.hpp"
#include "input/tokens.hpp"

namespace quellarion {

namespace {

// Stores sets and surfaces as the text they were written in. Node and element sets share one
// reader, which gets what differs as arguments: the default name, the raw map of the scope, the id
// count that bounds GENERATE, the mapping from written to moved ids, and the store for instance
// sets. A set with INSTANCE inside the assembly goes to that store, while any other goes to the
// raw map of the current part or model. Surfaces are simply appended to the list of their scope.
void read_set(ParseState& state, const char* name_param, RawSetMap& (*raw_of)(MeshScope&),
              std::size_t (*model_ids)(const ParseState&, MeshScope&),
              std::int32_t (*moved)(const ParseState&, std::int32_t), InstSetMap& instance_sets) {
    const std::string name =
        has_param(state, name_param) ? set_name_param(state, name_param) : std::string(name_param);
    const bool generate = has_param(state, "GENERATE") || has_param(state, "GEN");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    RawSet raw;
    {
        MeshScope scope = current_mesh_scope(state);
        GenerateAllowance allowance;
        // The limit for GENERATE combines the number of ids in this scope with a spare amount kept
        // on the parse state. What is left of the spare is written back after the read, so it is
        // shared by all sets of the deck instead of starting afresh for each one.
        allowance.model_ids = model_ids(state, scope);
        allowance.spare = state.generate_spare_ids;
        try {
            read_raw_set(block.lines, generate, raw, allowance);
        } catch (const std::runtime_error& e) {
            // The reader throws without knowing the keyword or line, so its message is raised
            // again as a refusal of this keyword. GENERATE is named only when the set used it.
            reject_invalid_input(state, state.keyword, generate ? "GENERATE" : "", e.what());
        }
        state.generate_spare_ids = allowance.spare;
    }
    if (state.in_assembly && has_param(state, "INSTANCE")) {
        InstSet inst;
        inst.instance = param_upper(state, "INSTANCE", "");
        inst.members = std::move(raw.members);
        // Blocks are appended, so one set name can collect members from several instances, each
        // block keeping the instance its numbers belong to.
        instance_sets[name].push_back(std::move(inst));
    } else {
        MeshScope scope = current_mesh_scope(state);
        // Sets read before flattening had their numbers moved with the ids;
        // a plain number written afterwards still means the id as written.
        if (!scope.in_part && state.assembly_flattened) {
            for (std::string& member : raw.members) {
                std::int32_t id = 0;
                // Only tokens that are whole numbers are translated; set names among the members
                // stay as they are. If node 7 was moved to 107, a member "7" becomes "107" while
                // "EDGE" is kept.
                if (!parse_whole_int(member, id)) continue;
                member = std::to_string(moved(state, id));
            }
        }
        raw_of(scope)[name] = std::move(raw);
    }
    state.line_index = block.next;
}

RawSetMap& scope_nsets(MeshScope& scope) { return *scope.raw_nsets; }
RawSetMap& scope_elsets(MeshScope& scope) { return *scope.raw_elsets; }

std::size_t scope_node_count(const ParseState&, MeshScope& scope) { return scope.nodes->size(); }
std::size_t scope_element_count(const ParseState& state, MeshScope& scope) {
    // Outside a part some elements may still wait in the pending list, so they are counted too;
    // otherwise the allowance would be based on too few elements.
    return scope.elements->size() + (scope.in_part ? 0 : state.pending_elements.size());
}

void handle_nset(ParseState& state) {
    read_set(state, "NSET", scope_nsets, scope_node_count, assembly_node_id, state.inst_nsets);
}
void handle_elset(ParseState& state) {
    read_set(state, "ELSET", scope_elsets, scope_element_count, assembly_element_id,
             state.inst_elsets);
}

// Each data line becomes a row of two texts, the second left empty when the line has one field.
// Surfaces are appended, not keyed by name, so two with the same name both remain in the list.
void handle_surface(ParseState& state) {
    PendingSurf surf;
    surf.name = param_upper(state, "NAME", "SURF");
    surf.type = param_upper(state, "TYPE", "ELEMENT");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.empty()) continue;
        surf.rows.emplace_back(f[0], f.size() >= 2 ? f[1] : std::string());
    }
    MeshScope scope = current_mesh_scope(state);
    scope.surfaces->push_back(std::move(surf));
    state.line_index = block.next;
}

}  // namespace

void register_set_keywords(KeywordHandlerTable& table) {
    table.add("*NSET", handle_nset);
    table.add("*ELSET", handle_elset);
    table.add("*SURFACE", handle_surface);
}

}  // namespace quellarion
