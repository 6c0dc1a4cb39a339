// Coupling keywords (*COUPLING with *KINEMATIC or *DISTRIBUTING, *KINEMATIC
// COUPLING, *DISTRIBUTING COUPLING) and fasteners (*FASTENER, *FASTENER
// PROPERTY). Node and set names are kept as written and resolved after the
// last line (end_of_deck_constraints.cpp).

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// Reads couplings and fasteners into records that keep their references open until all sets are
// known. *COUPLING stores the reference node and surface, and a following *KINEMATIC or
// *DISTRIBUTING sets the kind and degrees of freedom on the last stored coupling, so their order
// in the deck matters. *KINEMATIC COUPLING and *DISTRIBUTING COUPLING carry everything in one
// keyword. The handlers that add a coupling or fastener also note its place in
// unsolved_constraint_sites.
ConstraintSite here(const ParseState& state) { return current_constraint_site(state); }

std::string line_prefix(const ParseState& state) { return keyword_line_prefix(state); }

// Gives empty text for an absent parameter, which the callers use as the sign that a required name
// is missing.
std::string quoted_upper(const ParseState& state, const std::string& name) {
    return ascii_upper(strip_quotes(param_value(state, name, "")));
}

// Names inside a part are part-local; nothing copies the coupling per instance.
void refuse_inside_part(const ParseState& state) {
    if (!state.part_open) return;
    reject_invalid_input(state, state.keyword, "",
                         line_prefix(state) + " 写在 *PART 内；零件内的约束不会随实例复制，请写在装配或模型层");
}

// Sets bit d-1 for degree of freedom d, after putting the ends in order and clipping them to 1..6.
// (1, 3) and (3, 1) both give 7, (0, 9) gives 63, and (7, 9) gives 0 because the clipped range is
// empty.
std::uint8_t dof_bits(int first, int last) {
    if (last < first) std::swap(first, last);
    first = std::max(first, 1);
    last = std::min(last, 6);
    std::uint8_t mask = 0;
    for (int d = first; d <= last; ++d) mask |= static_cast<std::uint8_t>(1u << (d - 1));
    return mask;
}

// Only equal weights (or the weights written per node) are applied.
void refuse_weighting_method(const ParseState& state) {
    if (has_param(state, "WEIGHTING METHOD") && quoted_upper(state, "WEIGHTING METHOD") != "UNIFORM")
        reject_unimplemented_parameter(state, state.keyword, "WEIGHTING METHOD");
}

// REF NODE is settled after the last line; without it the coupling has no
// node to tie to.
void note_reference(ParseState& state, CouplingDef& c) {
    const std::string ref = strip_quotes(param_value(state, "REF NODE", ""));
    if (ref.empty())
        reject_invalid_input(state, state.keyword, "REF NODE",
                             line_prefix(state) + " 缺少 REF NODE，耦合没有参考节点无法施加约束");
    double v = 0.0;
    int number = 0;
    // Text that reads as a number is left for the later step, and other text is also kept on the
    // coupling as a set name: "12" is a node, "REFSET" a set.
    if (!(try_exact_finite_float(ref, v) && truncate_to_int(v, number))) c.ref_node_set = ascii_upper(ref);
    // The index stored is the slot the coupling will take, since c is not in the list yet. The
    // caller must push c before any other coupling is added, or the reference ends up on the wrong
    // one.
    state.pending_coupling_refs.push_back({state.model.couplings.size(), ref, here(state)});
}

void handle_coupling(ParseState& state) {
    refuse_inside_part(state);
    // Coupling DOFs in local axes would need the transform in the build.
    if (has_param(state, "ORIENTATION")) reject_unimplemented_parameter(state, state.keyword, "ORIENTATION");
    CouplingDef c;
    note_reference(state, c);
    c.surface = quoted_upper(state, "SURFACE");
    if (c.surface.empty())
        reject_invalid_input(state, "*COUPLING", "SURFACE",
                             line_prefix(state) + " 缺少 SURFACE，耦合没有被耦合的节点");
    state.model.couplings.push_back(std::move(c));
    state.unsolved_constraint_sites.push_back({"*COUPLING", here(state)});
    // Rows directly under *COUPLING are skipped without being read.
    state.line_index = collect_data_lines(state, state.line_index + 1).next;
}

// *KINEMATIC / *DISTRIBUTING: the kind and DOFs of the coupling before them.
void handle_coupling_kind(ParseState& state) {
    // One handler serves two keywords, so the kind of the coupling follows from the keyword text.
    const bool kinematic = state.keyword == "*KINEMATIC";
    if (!kinematic) refuse_weighting_method(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Its DOFs would otherwise be read for nothing.
    if (state.model.couplings.empty())
        reject_invalid_input(state, state.keyword, "",
                             line_prefix(state) + " 之前没有 *COUPLING，约束类型无处可用");
    std::uint8_t mask = 0;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        // Rows add up: "1,3" and "5" together give bits 7 and 16, so the mask is 23. A row whose
        // first field is not an integer is skipped.
        int first = 0;
        if (f.empty() || !read_int(state, f[0], first)) continue;
        int last = first;
        // A missing or unreadable second field means a single degree of freedom.
        if (f.size() >= 2 && !read_int(state, f[1], last)) last = first;
        mask |= dof_bits(first, last);
    }
    CouplingDef& c = state.model.couplings.back();
    c.kinematic = kinematic;
    // Without a usable row the mask that CouplingDef started with stays, instead of a coupling
    // that ties nothing.
    if (mask != 0) c.dof_mask = mask;
    state.line_index = block.next;
}

void handle_kinematic_coupling(ParseState& state) {
    refuse_inside_part(state);
    if (has_param(state, "ORIENTATION")) reject_unimplemented_parameter(state, state.keyword, "ORIENTATION");
    CouplingDef c;
    c.kinematic = true;
    note_reference(state, c);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Keyed by node number, so repeated nodes merge: "5,1,2" and "5,6" give node 5 the mask 3|32 =
    // 35. A new entry starts at 0, which the |= below relies on.
    std::map<std::int32_t, std::uint8_t> table;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.empty()) continue;
        // A row with only a name ties all six. "10,2" ties just 2, and "10,2,4" ties 2 to 4, mask
        // 14.
        int first = 1, last = 6;
        if (f.size() >= 2) {
            int v = 0;
            if (read_int(state, f[1], v)) first = last = v;
        }
        if (f.size() >= 3) {
            int v = 0;
            if (read_int(state, f[2], v)) last = v;
        }
        const std::uint8_t mask = dof_bits(first, last);
        // A range wholly outside 1..6 ties nothing, so the row is dropped before it can create an
        // empty entry.
        if (mask == 0) continue;
        std::int32_t node = 0;
        if (parse_whole_int(f[0], node)) {
            table[node] |= mask;
        } else {
            // Sets are resolved after the last line, when all of them exist.
            c.pending_nsets.push_back(ascii_upper(strip_quotes(f[0])));
            // Runs parallel to pending_nsets. Sets are not merged with each other or with the
            // table, as their nodes are not known yet.
            c.pending_nset_masks.push_back(mask);
        }
    }
    if (table.empty() && c.pending_nsets.empty())
        reject_invalid_input(state, state.keyword, "DATA",
                             line_prefix(state) + " 没有给出任何被耦合的节点或节点集");
    // The map yields ascending node numbers; nodes and node_masks are filled together and share
    // their index.
    for (const auto& [node, mask] : table) {
        c.nodes.push_back(node);
        c.node_masks.push_back(mask);
    }
    state.model.couplings.push_back(std::move(c));
    state.unsolved_constraint_sites.push_back({"*KINEMATIC COUPLING", here(state)});
    state.line_index = block.next;
}

void handle_distributing_coupling(ParseState& state) {
    refuse_inside_part(state);
    refuse_weighting_method(state);
    PendingDistCoupling p;
    p.elset = quoted_upper(state, "ELSET");
    p.site = here(state);
    // Without the set there is no reference node: the coupling would vanish.
    if (p.elset.empty()) reject_unimplemented_parameter(state, state.keyword, "ELSET");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_comma_preserve(line);
        // An empty line gives no field or one empty field, and is passed over rather than refused
        // as a bad node number.
        if (f.empty() || (f.size() == 1 && f[0].empty())) continue;
        std::int32_t node = 0;
        // A node set would be passed over with all its nodes.
        if (!parse_whole_int(f[0], node))
            reject_invalid_input(state, state.keyword, "DATA",
                                 line_prefix(state) + " 的数据行「" + line + "」第一项须为节点号，不支持节点集");
        // Rows without a weight count as 1: "12" and "12," give 1.0, "12,0.5" gives 0.5. A weight
        // that is written but unreadable is refused.
        double weight = 1.0;
        if (f.size() >= 2 && !f[1].empty() && !try_exact_finite_float(f[1], weight))
            reject_invalid_input(state, state.keyword, "DATA",
                                 line_prefix(state) + " 的权重「" + f[1] + "」无法读取");
        // A node written twice stays twice, each time with its own weight, unlike in *KINEMATIC
        // COUPLING.
        p.nodes.push_back(node);
        p.weights.push_back(weight);
    }
    if (p.nodes.empty())
        reject_invalid_input(state, state.keyword, "DATA", line_prefix(state) + " 没有给出任何被耦合的节点");
    // Goes to a list of its own and not to model.couplings, since the reference node has yet to be
    // found through the ELSET.
    state.pending_dist_couplings.push_back(std::move(p));
    state.unsolved_constraint_sites.push_back({"*DISTRIBUTING COUPLING", here(state)});
    state.line_index = block.next;
}

std::string upper_name(const ParseState& state, const std::string& first, const std::string& second) {
    // Presence decides, not content: if the first name is written, even without a value, the
    // second is not consulted. An empty second name means there is no other spelling.
    if (has_param(state, first)) return quoted_upper(state, first);
    if (!second.empty() && has_param(state, second)) return quoted_upper(state, second);
    return "";
}

void handle_fastener(ParseState& state) {
    refuse_inside_part(state);
    FastenerDef f;
    f.name = upper_name(state, "INTERACTION NAME", "NAME");
    f.property = upper_name(state, "PROPERTY", "");
    f.elset = upper_name(state, "ELSET", "");
    f.source = line_source_file(state, state.line_index);
    f.line = current_line_number(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines)
        for (const std::string& field : split_tokens(line)) {
            // All rows run together into one list of surfaces in deck order, with empty fields
            // left out.
            const std::string name = ascii_upper(strip_quotes(field));
            if (!name.empty()) f.points.push_back(name);
        }
    // A fastener without elements or surfaces would fasten nothing.
    if (f.elset.empty()) reject_unimplemented_parameter(state, "*FASTENER", "ELSET");
    if (f.points.empty())
        reject_invalid_input(state, "*FASTENER", "DATA", line_prefix(state) + " 没有给出被连接的表面");
    state.model.fasteners.push_back(std::move(f));
    state.unsolved_constraint_sites.push_back({"*FASTENER", here(state)});
    state.line_index = block.next;
}

void handle_fastener_property(ParseState& state) {
    FastenerProperty p;
    p.name = quoted_upper(state, "NAME");
    if (has_param(state, "RADIUS")) {
        double r = 0.0;
        // An unreadable RADIUS leaves the default radius, which the data row below may still
        // replace.
        if (read_float(state, param_value(state, "RADIUS", ""), r)) p.radius = r;
    }
    const std::string weighting = upper_name(state, "WEIGHTING METHOD", "WEIGHTING");
    // Without either parameter the default method stays, and the check below then applies to that
    // default too.
    if (!weighting.empty()) p.weighting_method = weighting;
    // Any other text would fall back to equal weights.
    if (p.weighting_method != "UNIFORM" && p.weighting_method != "LINEAR" && p.weighting_method != "QUADRATIC" &&
        p.weighting_method != "CUBIC")
        reject_unimplemented_parameter(state, "*FASTENER PROPERTY", "WEIGHTING METHOD");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // The first data row supplies the radius only if the parameter gave none above zero. The
    // negated comparison treats NaN as missing too.
    if (!(p.radius > 0.0) && !block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        double r = 0.0;
        if (!f.empty() && read_float(state, f[0], r)) p.radius = r;
    }
    // Stored by name, so a later property of the same name replaces the earlier one.
    if (!p.name.empty()) state.model.fastener_properties[p.name] = p;
    state.line_index = block.next;
}

}  // namespace

// *KINEMATIC and *DISTRIBUTING share a handler that compares state.keyword with "*KINEMATIC", so
// that spelling must stay the same in both places.
void register_coupling_keywords(KeywordHandlerTable& table) {
    table.add("*COUPLING", handle_coupling);
    table.add("*KINEMATIC", handle_coupling_kind);
    table.add("*DISTRIBUTING", handle_coupling_kind);
    table.add("*KINEMATIC COUPLING", handle_kinematic_coupling);
    table.add("*DISTRIBUTING COUPLING", handle_distributing_coupling);
    table.add("*FASTENER", handle_fastener);
    table.add("*FASTENER PROPERTY", handle_fastener_property);
}

}  // namespace quellarion
