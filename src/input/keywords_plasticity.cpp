// *PLASTIC (the hardening curve) and *POTENTIAL (Hill's yield potential) of
// the current material.

#include <string>
#include <vector>

#include "base/text.hpp"
#include "input/deck_lines.hpp"
#include "input/end_of_deck_steps.hpp"
#include "input/keyword_handlers.hpp"
#include "input/keyword_scope.hpp"
#include "input/keywords_material.hpp"
#include "input/parser_support.hpp"
#include "input/tokens.hpp"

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
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.empty()) continue;
        PlasticPoint p;
        read_float(state, f[0], p.stress);
        if (f.size() >= 2) read_float(state, f[1], p.plastic_strain);
        if (f.size() >= 3) read_float(state, f[2], p.temperature);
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
