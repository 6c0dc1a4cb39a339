// *PLASTIC (the hardening curve) and *POTENTIAL (Hill's yield potential) of
// the current material.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/number_format.hpp"
#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/material.hpp"
#include "input/deck/parser_support.hpp"
#include "input/keywords/section.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// Hardening laws the return mapping builds; any other word would be solved
// as isotropic hardening without a word said.
bool hardening_built(const std::string& word) { return word == "ISOTROPIC" || word == "KINEMATIC"; }

// A curve for a non-zero plastic strain rate has no rate-dependent use here:
// it would be taken for the static curve.
void refuse_unused_rate(const ParseState& state) {
    if (!has_param(state, "RATE")) return;
    double rate = 0.0;
    if (!try_exact_finite_float(strip_quotes(param_value(state, "RATE", "")), rate) || rate != 0.0)
        reject_unimplemented_parameter(state, state.keyword, "RATE");
}

void handle_plastic(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    Material* m = current_material_record(state);
    if (m == nullptr) {
        state.line_index = block.next;
        return;
    }
    const std::string hardening = ascii_upper(strip_quotes(param_value(state, "HARDENING", "ISOTROPIC")));
    if (!hardening_built(hardening))
        reject_unimplemented_parameter(state, state.keyword, "HARDENING=" + hardening);
    refuse_unused_rate(state);
    StepParseState& ss = step_parse_state(state);
    ss.nonlinear_material_names.insert(m->name);
    m->inelastic = true;
    m->hardening = hardening;
    m->plastic_points.clear();
    // The last plastic strain of each temperature's curve, to find a row out of order.
    std::map<double, double> last_strain;
    for (std::size_t li = 0; li < block.lines.size(); ++li) {
        // Fields keep their places: an empty yield stress must not take the
        // plastic strain's value.
        const std::vector<std::string> f = split_csv_keep_empty(block.lines[li]);
        if (std::all_of(f.begin(), f.end(), [](const std::string& x) { return x.empty(); })) continue;
        const DataLine at{state, block.indices[li]};
        PlasticPoint p;
        // Read as 0, an unreadable yield stress would make the material yield at once.
        if (!try_exact_finite_float(f[0], p.stress))
            at.refuse(at.head() + " 的屈服应力「" + f[0] + "」不是有限数值（材料 " + m->name + "），不能按 0 处理");
        if (!(p.stress > 0.0))
            at.refuse(at.head() + " 的屈服应力 " + f[0] + " 必须为正（材料 " + m->name + "）");
        if (f.size() >= 2 && !f[1].empty() && !try_exact_finite_float(f[1], p.plastic_strain))
            at.refuse(at.head() + " 的塑性应变「" + f[1] + "」不是有限数值（材料 " + m->name + "）");
        if (f.size() >= 3 && !f[2].empty() && !try_exact_finite_float(f[2], p.temperature))
            at.refuse(at.head() + " 的温度「" + f[2] + "」不是有限数值（材料 " + m->name + "）");
        // The curve is read in ascending plastic strain: a row below its
        // predecessor would never be reached and is lost without a word.
        const auto [it, first] = last_strain.try_emplace(p.temperature, p.plastic_strain);
        if (!first) {
            if (p.plastic_strain < it->second)
                at.refuse(at.head() + " 的塑性应变 " + format_general(p.plastic_strain, 12) + " 小于上一行的 " +
                          format_general(it->second, 12) + "（材料 " + m->name + "，温度 " +
                          format_general(p.temperature, 12) + "）：硬化数据须按塑性应变升序给出");
            it->second = p.plastic_strain;
        }
        m->plastic_points.push_back(p);
    }
    // Without a point the material would be solved as elastic although
    // *PLASTIC asks for plasticity.
    if (m->plastic_points.empty())
        reject_invalid_input(state, state.keyword, "DATA",
                             "输入文件第 " + current_line_text(state) + " 行关键字 *PLASTIC 没有硬化数据行（材料 " +
                                 m->name + "）");
    ss.plastic_sites[m->name] = keyword_site(state);
    state.line_index = block.next;
}

void handle_potential(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    Material* m = current_material_record(state);
    if (m == nullptr) {
        state.line_index = block.next;
        return;
    }
    step_parse_state(state).nonlinear_material_names.insert(m->name);
    m->hill = true;
    m->hill_rows.clear();
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.empty()) continue;
        HillPotentialRow row;
        row.r.fill(1.0);
        for (std::size_t k = 0; k < 6 && k < f.size(); ++k) read_float(state, f[k], row.r[k]);
        if (f.size() >= 7) read_float(state, f[6], row.temperature);
        m->hill_rows.push_back(row);
    }
    state.line_index = block.next;
}

}  // namespace

void register_plasticity_keywords(KeywordHandlerTable& table) {
    table.add("*PLASTIC", handle_plastic);
    table.add("*POTENTIAL", handle_potential);
}

}  // namespace quellarion
