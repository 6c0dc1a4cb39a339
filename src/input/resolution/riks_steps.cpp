/*
 * Warns about the steps marked as RIKS that arclength_obstacle rules out, naming what stands in
 * the way. The place to report comes from a scan of the raw deck lines for *STATIC cards with
 * RIKS, and cards and steps are then matched by position, so both lists have to be in deck order.
 * HEAT models and models without a RIKS step are left alone.
 */
#include "input/resolution/riks_steps.hpp"

#include <map>
#include <string>
#include <vector>

#include "input/checks/rejection_policy.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/deck/keyword_canon.hpp"
#include "input/deck/parser_support.hpp"
#include "model/arclength_eligibility.hpp"
#include "model/dof_map.hpp"

namespace quellarion {

namespace {

// The *STATIC lines that carry RIKS, in deck order.
std::vector<std::pair<std::string, std::int32_t>> riks_lines(const ParseState& state) {
    std::vector<std::pair<std::string, std::int32_t>> sites;
    std::string keyword;
    std::map<std::string, std::string> params;
    for (std::size_t i = 0; i < state.lines.size(); ++i) {
        const std::string text = strip_comment(state.lines[i]);
        if (text.empty() || text[0] != '*') continue;
        try {
            parse_keyword(text, keyword, params);
        } catch (const std::exception&) {
            // A card that parse_keyword throws on gives no site; this scan raises no error for it.
            continue;
        }
        if (keyword == "*STATIC" && params.count("RIKS") != 0)
            sites.emplace_back(line_source_file(state, i), state.line_numbers[i]);
    }
    return sites;
}

std::string obstacle_text(ArcLengthObstacle o, int ndof) {
    switch (o) {
        case ArcLengthObstacle::not_static: return "分析步不是静力步";
        case ArcLengthObstacle::no_nlgeom: return "分析步未开启 NLGEOM";
        case ArcLengthObstacle::too_many_equations:
            return "模型有 " + std::to_string(ndof) + " 个方程，超过弧长法的 800 个";
        case ArcLengthObstacle::contact: return "模型含接触对";
        case ArcLengthObstacle::spring_switches: return "弹簧软化延拓的开发开关已开启";
        case ArcLengthObstacle::none: break;
    }
    return "";
}

}  // namespace

void warn_riks_steps_by_load_control(ParseState& state) {
    Model& model = state.model;
    if (model.procedure == "HEAT") return;
    bool any = false;
    for (const StepDef& s : model.steps) any = any || s.riks;
    if (!any) return;
    // Built once, after the early returns; the count feeds both the eligibility test and the text
    // for too_many_equations.
    const int ndof = build_dof_map(model).ndof;
    const auto sites = riks_lines(state);
    std::size_t k = 0;
    for (const StepDef& s : model.steps) {
        if (!s.riks) continue;
        const auto site = k < sites.size() ? sites[k] : std::pair<std::string, std::int32_t>{state.deck_path, 0};
        ++k;
        const ArcLengthObstacle o = arclength_obstacle(s, model, ndof, state.switches.spring_path_gamma,
                                                       state.switches.spring_table_extrap);
        if (o == ArcLengthObstacle::none) continue;
        InputWarning w;
        w.keyword = "*STATIC";
        w.source = site.first;
        w.line = site.second;
        w.message = "输入文件第 " + deck_line_text(site.second) + " 行关键字 *STATIC 的参数 RIKS（弧长法）不用于分析步 " +
                    s.name + "：" + obstacle_text(o, ndof) + "，本步按普通载荷增量求解";
        model.warnings.push_back(std::move(w));
    }
}

}  // namespace quellarion
