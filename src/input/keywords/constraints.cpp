// Constraint keywords: *EQUATION, *MPC, *RIGID BODY, *EMBEDDED ELEMENT /
// *EMBEDDED NODE and *TRANSFORM. Node references are kept as written and
// resolved after the last line; what the solver would otherwise apply
// differently from what was written is refused here or there.

#include <array>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "input/deck/deck_lines.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/constraints.hpp"
#include "input/deck/parser_support.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

ConstraintSite current_constraint_site(const ParseState& state) {
    return {line_source_file(state, state.line_index), current_line_number(state)};
}

namespace {

ConstraintSite here(const ParseState& state) { return current_constraint_site(state); }

std::string line_prefix(const ParseState& state) { return keyword_line_prefix(state); }

// Ids written inside a part are part-local: every instance would need its
// own copy of the constraint, which nothing here makes.
void refuse_inside_part(const ParseState& state) {
    if (!state.part_open) return;
    reject_invalid_input(state, state.keyword, "",
                         line_prefix(state) + " 写在 *PART 内；零件内的约束不会随实例复制，请写在装配或模型层");
}

[[noreturn]] void reject_field(const ParseState& state, const std::string& parameter,
                               const std::string& field, const std::string& what) {
    reject_invalid_input(state, state.keyword, parameter,
                         line_prefix(state) + " 的" + what + "「" + field + "」无法读取，不能静默替换为默认值");
}

// A whole number in [lo, hi], written as an integer or an integral float.
int read_whole(const ParseState& state, const std::string& field, int lo, int hi,
               const std::string& parameter, const std::string& what) {
    double v = 0.0;
    int out = 0;
    if (!try_exact_finite_float(field, v) || v != std::trunc(v) || !truncate_to_int(v, out) ||
        out < lo || out > hi)
        reject_field(state, parameter, field, what);
    return out;
}

// Each equation: a line with the number of terms n, then n terms as
// (node, DOF, coefficient) triples, up to four to a line.
void handle_equation(ParseState& state) {
    refuse_inside_part(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ConstraintSite site = here(state);
    std::size_t i = 0;
    while (i < block.lines.size()) {
        const std::vector<std::string> header = split_tokens(block.lines[i++]);
        if (header.empty()) continue;
        // A single term holds its DOF at zero.
        const int n = read_whole(state, header[0], 1, 1 << 20, "DATA", "方程项数（至少 1）");
        // A term written on the count line would be lost.
        if (header.size() != 1)
            reject_invalid_input(state, state.keyword, "DATA",
                                 line_prefix(state) + " 的方程项数行「" + block.lines[i - 1] + "」只能含项数一个字段");
        std::vector<PendingEqTerm> terms;
        while (terms.size() < static_cast<std::size_t>(n)) {
            if (i >= block.lines.size())
                reject_invalid_input(state, state.keyword, "DATA",
                                     line_prefix(state) + " 的方程声明 " + std::to_string(n) +
                                         " 项，但数据块只给出 " + std::to_string(terms.size()) + " 项");
            const std::vector<std::string> f = split_tokens(block.lines[i++]);
            if (f.size() % 3 != 0)
                reject_invalid_input(state, state.keyword, "DATA",
                                     line_prefix(state) + " 的方程项行「" + block.lines[i - 1] +
                                         "」不是完整的（节点, 自由度, 系数）三元组");
            for (std::size_t t = 0; t + 2 < f.size(); t += 3) {
                if (terms.size() == static_cast<std::size_t>(n))
                    reject_invalid_input(state, state.keyword, "DATA",
                                         line_prefix(state) + " 的方程给出的项多于声明的 " +
                                             std::to_string(n) + " 项");
                PendingEqTerm term;
                term.node_ref = f[t];
                term.dof = read_whole(state, f[t + 1], 1, 6, "DATA", "自由度（1 到 6）");
                if (!try_exact_finite_float(f[t + 2], term.coefficient))
                    reject_field(state, "DATA", f[t + 2], "方程系数");
                term.site = site;
                terms.push_back(std::move(term));
            }
        }
        state.pending_equations.push_back(std::move(terms));
    }
    state.line_index = block.next;
}

bool known_mpc_type(const std::string& type) {
    return type == "TIE" || type == "PIN" || type == "BEAM";
}

void handle_mpc(ParseState& state) {
    refuse_inside_part(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        PendingMpc mpc;
        if (!f.empty()) mpc.type = ascii_upper(strip_quotes(f[0]));
        // Any other type would leave its nodes unconstrained; an unbuilt type
        // is said as such before its node fields are looked at.
        if (!f.empty() && !known_mpc_type(mpc.type)) reject_unimplemented_parameter(state, "*MPC", mpc.type);
        if (f.size() < 3)
            reject_invalid_input(state, "*MPC", "DATA",
                                 line_prefix(state) + " 的数据行「" + line + "」缺少类型或两个节点");
        mpc.node_a = f[1];
        mpc.node_b = f[2];
        mpc.site = here(state);
        state.pending_mpcs.push_back(std::move(mpc));
    }
    state.line_index = block.next;
}

std::string quoted_upper(const ParseState& state, const std::string& name) {
    return ascii_upper(strip_quotes(param_value(state, name, "")));
}

void handle_rigid_body(ParseState& state) {
    refuse_inside_part(state);
    RigidBodyDef body;
    const ConstraintSite site = here(state);
    if (!has_param(state, "REF NODE"))
        reject_invalid_input(state, "*RIGID BODY", "REF NODE",
                             line_prefix(state) + " 缺少 REF NODE，刚体没有参考节点无法施加约束");
    // Moving the reference node would change every lever arm of the body.
    if (has_param(state, "POSITION")) reject_unimplemented_parameter(state, "*RIGID BODY", "POSITION");
    // One record holds one follower set: the other set's nodes would be left loose.
    if (has_param(state, "PIN NSET") && has_param(state, "TIE NSET"))
        reject_unimplemented_parameter(state, "*RIGID BODY", "PIN NSET");
    PendingRigidRef pending{state.model.rigid_bodies.size(), strip_quotes(param_value(state, "REF NODE", "")),
                            false, site};
    const std::string& ref = pending.ref;
    double value = 0.0;
    int number = 0;
    if (try_exact_finite_float(ref, value) && truncate_to_int(value, number)) {
        // Flattening may still move an assembly-level number: settled at the end.
        body.ref_node = number;
        pending.written_number = true;
    } else {
        // Set members are model ids once no flattening is pending; a set not
        // yet known stays in the pending reference, apart from the follower
        // sets that PIN NSET and TIE NSET name.
        if (state.instances.empty() || state.assembly_flattened) {
            try {
                const std::vector<std::int32_t> ids = resolve_nset(state.model, state.raw_nsets, ref);
                if (!ids.empty()) body.ref_node = ids.front();
            } catch (const std::exception&) {
            }
        }
    }
    state.pending_rigid_refs.push_back(std::move(pending));
    if (has_param(state, "PIN NSET")) body.nset = quoted_upper(state, "PIN NSET");
    if (has_param(state, "TIE NSET")) body.nset = quoted_upper(state, "TIE NSET");
    if (has_param(state, "ELSET")) body.elset = quoted_upper(state, "ELSET");
    state.model.rigid_bodies.push_back(std::move(body));
    state.model.rotations_needed = true;
    state.line_index = collect_data_lines(state, state.line_index + 1).next;
}

// One record per embedded region: ELSET first, then every field of every
// data line (element sets, node sets or element numbers).
void handle_embedded(ParseState& state) {
    refuse_inside_part(state);
    const std::string host = has_param(state, "HOST ELSET") ? quoted_upper(state, "HOST ELSET") : "";
    std::vector<std::string> regions;
    if (has_param(state, "ELSET")) regions.push_back(quoted_upper(state, "ELSET"));
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines)
        for (const std::string& field : split_tokens(line)) {
            const std::string name = ascii_upper(strip_quotes(field));
            if (!name.empty()) regions.push_back(name);
        }
    // Dropping the keyword would leave the embedded region loose.
    if (host.empty()) reject_unimplemented_parameter(state, state.keyword, "HOST ELSET");
    if (regions.empty())
        reject_invalid_input(state, state.keyword, "ELSET",
                             line_prefix(state) + " 没有给出被嵌入的单元集或节点集");
    for (const std::string& region : regions) {
        EmbedDef embed;
        embed.host_elset = host;
        embed.embedded_set = region;
        state.model.embeds.push_back(std::move(embed));
    }
    state.unsolved_constraint_sites.push_back({state.keyword, here(state)});
    state.line_index = block.next;
}

double squared(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

void handle_transform(ParseState& state) {
    refuse_inside_part(state);
    TransformDef t;
    t.nset = quoted_upper(state, "NSET");
    t.type = has_param(state, "TYPE") ? quoted_upper(state, "TYPE") : std::string("R");
    if (t.nset.empty())
        reject_invalid_input(state, "*TRANSFORM", "NSET", line_prefix(state) + " 缺少 NSET，局部坐标系无处可用");
    // Rectangular and cylindrical axes are built; any other type would be
    // taken as rectangular.
    if (t.type != "R" && t.type != "C") reject_unimplemented_parameter(state, "*TRANSFORM", "TYPE");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const std::vector<std::string> f =
        block.lines.empty() ? std::vector<std::string>{} : split_tokens(block.lines.front());
    if (f.size() < 6)
        reject_invalid_input(state, "*TRANSFORM", "DATA",
                             line_prefix(state) + " 的第一行数据须给出两个点的 6 个坐标，实际 " +
                                 std::to_string(f.size()) + " 个");
    for (int k = 0; k < 3; ++k) {
        if (!try_exact_finite_float(f[k], t.a[k])) reject_field(state, "DATA", f[k], "坐标");
        if (!try_exact_finite_float(f[k + 3], t.b[k])) reject_field(state, "DATA", f[k + 3], "坐标");
    }
    bool degenerate = false;
    if (t.type == "R") {
        const std::array<double, 3> n{t.a[1] * t.b[2] - t.a[2] * t.b[1], t.a[2] * t.b[0] - t.a[0] * t.b[2],
                                      t.a[0] * t.b[1] - t.a[1] * t.b[0]};
        degenerate = !(squared(n) > 1e-24 * squared(t.a) * squared(t.b)) || !(squared(t.a) > 1e-28);
    } else {
        const std::array<double, 3> axis{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
        degenerate = !(squared(axis) > 1e-24);
    }
    if (degenerate)
        reject_invalid_input(state, "*TRANSFORM", "DATA",
                             line_prefix(state) + " 的两个点不能确定局部坐标轴（零向量或共线）");
    state.model.transforms.push_back(std::move(t));
    state.line_index = block.next;
}

}  // namespace

void register_constraint_keywords(KeywordHandlerTable& table) {
    table.add("*EQUATION", handle_equation);
    table.add("*MPC", handle_mpc);
    table.add("*RIGID BODY", handle_rigid_body);
    table.add("*EMBEDDED ELEMENT", handle_embedded);
    table.add("*EMBEDDED NODE", handle_embedded);
    table.add("*TRANSFORM", handle_transform);
}

}  // namespace quellarion
