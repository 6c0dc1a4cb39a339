/*
 * Turns the node reference of a constraint record into existing model node ids, or stops with a
 * diagnostic at the record's deck line. Lookups are tried in a fixed order, and a failed lookup
 * only leads to the next one; the refusal comes after all have missed.
 */
#include "input/resolution/constraint_references.hpp"

#include <exception>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/keyword_scope.hpp"

namespace quellarion {

void refuse_constraint(const ParseState& state, const std::string& keyword, const std::string& parameter,
                       const ConstraintSite& site, const std::string& detail) {
    refuse_at_deck_line(state, InputErrorCode::INVALID_INPUT, keyword, parameter, site.source, site.line, detail);
}

// The returned list is never empty, which is what lets callers take its front without a test.
std::vector<std::int32_t> constraint_nodes(const ParseState& state, const std::string& keyword,
                                           const std::string& reference, const ConstraintSite& site,
                                           const std::string& parameter) {
    const std::string ref = strip_quotes(reference);
    std::vector<std::int32_t> ids;
    std::int32_t number = 0;
    bool found = false;
    // A reference that parses as an integer is settled here, so a set whose name is a plain number
    // cannot be reached through it.
    if (parse_whole_int(ref, number)) {
        ids.push_back(assembly_node_id(state, number));
        found = true;
    }
    if (!found) {
        try {
            // A set that resolves to no nodes still counts as found, so the instance lookup is
            // skipped and the empty list is refused below.
            ids = resolve_nset(state.model, state.raw_nsets, ref);
            found = true;
        } catch (const std::exception&) {
        }
    }
    if (!found) {
        try {
            ids.push_back(resolve_inst_node(state.instance_node_maps, ref));
            found = true;
        } catch (const std::exception&) {
        }
    }
    if (!found || ids.empty())
        refuse_constraint(state, keyword, parameter, site,
                          keyword + " 的节点引用 " + ref + " 不是已定义的节点或非空节点集，不能静默丢弃");
    for (std::int32_t id : ids) {
        if (state.model.nodes.count(id) == 0)
            refuse_constraint(state, keyword, parameter, site,
                              keyword + " 的节点引用 " + ref + " 含未定义的节点 " + std::to_string(id));
    }
    return ids;
}

}  // namespace quellarion
