// Set and surface keywords: *NSET, *ELSET, *SURFACE. Sets and surfaces are
// kept as text until the end of the deck, so they may name later definitions.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/deck/deck_lines.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

void read_set(ParseState& state, const char* name_param, RawSetMap& (*raw_of)(MeshScope&),
              std::size_t (*model_ids)(const ParseState&, MeshScope&),
              std::int32_t (*moved)(const ParseState&, std::int32_t), InstSetMap& instance_sets) {
    const std::string name =
        has_param(state, name_param) ? set_name_param(state, name_param) : std::string(name_param);
    const bool generate = has_param(state, "GENERATE") || has_param(state, "GEN");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const std::size_t card = state.line_index;
    RawSet raw;
    raw.source = line_source_file(state, card);
    raw.line = current_line_number(state);
    {
        MeshScope scope = current_mesh_scope(state);
        GenerateAllowance allowance;
        allowance.model_ids = model_ids(state, scope);
        allowance.spare = state.generate_spare_ids;
        // Line by line, so that a refusal names the data line at fault.
        std::vector<std::string> one(1);
        for (std::size_t li = 0; li < block.lines.size(); ++li) {
            one[0] = block.lines[li];
            try {
                read_raw_set(one, generate, raw, allowance);
            } catch (const std::runtime_error& e) {
                state.line_index = block.indices[li];
                reject_invalid_input(state, state.keyword, generate ? "GENERATE" : "", e.what());
            }
        }
        state.generate_spare_ids = allowance.spare;
    }
    // A set listing itself has no members to give: expanding it could only
    // fail. (An assembly set of an instance names the part's sets instead.)
    const bool instance_set = state.in_assembly && has_param(state, "INSTANCE");
    if (!generate && !instance_set) {
        for (std::size_t li = 0; li < block.lines.size(); ++li) {
            for (const std::string& field : split_tokens(block.lines[li])) {
                // Ids are the bulk of a set and never a set's name here.
                if (field[0] >= '0' && field[0] <= '9') continue;
                if (ascii_upper(strip_quotes(field)) != name) continue;
                state.line_index = block.indices[li];
                reject_invalid_input(state, state.keyword, name_param,
                                     "输入文件第 " + current_line_text(state) + " 行：" + state.keyword + " " +
                                         name + " 把自身列为成员，集合不能引用自己");
            }
        }
    }
    if (instance_set) {
        InstSet inst;
        inst.instance = param_upper(state, "INSTANCE", "");
        inst.members = std::move(raw.members);
        instance_sets[name].push_back(std::move(inst));
    } else {
        MeshScope scope = current_mesh_scope(state);
        // Sets read before flattening had their numbers moved with the ids;
        // a plain number written afterwards still means the id as written.
        if (!scope.in_part && state.assembly_flattened) {
            for (std::string& member : raw.members) {
                std::int32_t id = 0;
                if (!parse_whole_int(member, id)) continue;
                member = std::to_string(moved(state, id));
            }
        }
        RawSetMap& sets = raw_of(scope);
        if (const auto earlier = sets.find(name); earlier != sets.end()) {
            // The later card replaces the set whole; decks written for a union
            // of both cards would lose the first card's members unseen.
            const RawSet& old = earlier->second;
            const std::string where = old.line >= 1 ? (old.source.empty() ? state.deck_path : old.source) +
                                                          " 第 " + std::to_string(old.line) + " 行"
                                                    : std::string("先前");
            InputWarning w;
            w.keyword = state.keyword;
            w.source = raw.source;
            w.line = raw.line;
            w.message = "集合 " + name + " 再次定义：本卡片取代" + where + "的同名集合（成员不合并，只保留本卡片的成员）";
            state.model.warnings.push_back(std::move(w));
        }
        sets[name] = std::move(raw);
    }
    state.line_index = block.next;
}

RawSetMap& scope_nsets(MeshScope& scope) { return *scope.raw_nsets; }
RawSetMap& scope_elsets(MeshScope& scope) { return *scope.raw_elsets; }

std::size_t scope_node_count(const ParseState&, MeshScope& scope) { return scope.nodes->size(); }
std::size_t scope_element_count(const ParseState& state, MeshScope& scope) {
    return scope.elements->size() + (scope.in_part ? 0 : state.pending_elements.size());
}

void handle_nset(ParseState& state) {
    read_set(state, "NSET", scope_nsets, scope_node_count, assembly_node_id, state.inst_nsets);
}
void handle_elset(ParseState& state) {
    read_set(state, "ELSET", scope_elsets, scope_element_count, assembly_element_id,
             state.inst_elsets);
}

void handle_surface(ParseState& state) {
    PendingSurf surf;
    surf.name = param_upper(state, "NAME", "SURF");
    surf.type = param_upper(state, "TYPE", "ELEMENT");
    surf.source = line_source_file(state, state.line_index);
    surf.line = current_line_number(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const std::vector<std::string> f = split_tokens(block.lines[i]);
        if (f.empty()) continue;
        const std::size_t at = block.indices[i];
        surf.rows.push_back({f[0], f.size() >= 2 ? f[1] : std::string(), line_source_file(state, at),
                             at < state.line_numbers.size() ? state.line_numbers[at] : 0});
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
