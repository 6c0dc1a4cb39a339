// *STEP, *END STEP and the procedure keywords that fill the open step and the
// model-level controls of the default step.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/number_format.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// Step times closer than this are one time to the increment loops.
constexpr double kStepTimeResolution = 1e-12;

// Builds the new step in a local context, fills it from the parameters and appends it to
// step_contexts at the end. No data lines are read and state.line_index is not moved.
void handle_step(ParseState& state) {
    StepParseState& ss = step_parse_state(state);
    Model& model = state.model;
    // A step opened inside another would end the first one unseen.
    if (ss.step_open && !ss.step_contexts.empty()) {
        const DeckSite& open = ss.step_contexts.back().site;
        reject_invalid_input(state, "*STEP", "",
                             "输入文件第 " + current_line_text(state) + " 行的 *STEP 位于尚未结束的 *STEP（" +
                                 open.source + " 第 " + deck_line_text(open.line) +
                                 " 行）之内，缺少 *END STEP");
    }
    // Only recorded: a single linear perturbation step about the unloaded
    // state is the linear step it names; the gate refuses the rest.
    if (has_param(state, "PERTURBATION") && !ss.perturbation_seen) {
        // Only the first such card is kept, so the recorded place stays that of the first
        // perturbation step.
        ss.perturbation_seen = true;
        ss.perturbation_site = {line_source_file(state, state.line_index), current_line_number(state)};
    }

    DeckStepContext ctx;
    ctx.site = {line_source_file(state, state.line_index), current_line_number(state)};
    ss.step_sites.push_back(ctx.site);
    // An empty place that the step's *STATIC or *VISCO fills in later through back(); one entry
    // per *STEP keeps this list level with step_sites.
    ss.static_sites.emplace_back();
    StepDef& step = ctx.def;
    if (has_param(state, "NAME")) {
        step.name = ascii_upper(strip_quotes(param_value(state, "NAME", "")));
    } else {
        // The context is not appended yet, hence the plus one. Named steps count too: an unnamed
        // step after two named ones becomes STEP-3.
        step.name = "STEP-" + std::to_string(ss.step_contexts.size() + 1);
    }
    if (has_param(state, "AMPLITUDE")) step.amplitude = ascii_upper(strip_quotes(param_value(state, "AMPLITUDE", "")));
    if (has_param(state, "INC")) {
        double v = 0.0;
        if (read_float(state, param_value(state, "INC", ""), v)) {
            int n = 0;
            // A number that does not fit an int is stored as the lowest 32-bit value. Being below
            // 1, it makes the DIRECT increment count fall back to its limit of 100.
            step.max_increments = truncate_to_int(v, n) ? n : std::numeric_limits<std::int32_t>::min();
        }
        model.max_increments = step.max_increments;
    }
    // NLGEOM carries over from the preceding step, and the first step takes the model's value. A
    // bare NLGEOM switches it on, and an unknown value leaves the inherited setting.
    bool nlgeom = ss.step_contexts.empty() ? model.nlgeom : ss.step_contexts.back().def.nlgeom;
    if (has_param(state, "NLGEOM")) {
        const std::string v = param_upper(state, "NLGEOM", "");
        if (v.empty() || v == "YES" || v == "TRUE" || v == "1") nlgeom = true;
        else if (v == "NO" || v == "FALSE" || v == "0") nlgeom = false;
    }
    step.nlgeom = nlgeom;
    model.nlgeom = nlgeom;
    // The reference named step points into ctx, so it must not be used to fill the step after this
    // move.
    ss.step_contexts.push_back(std::move(ctx));
    ss.step_open = true;
}

// Closes the step by clearing the flag alone. The context stays in the list, where the next *STEP
// reads its NLGEOM and takes its number from the list's length.
void handle_end_step(ParseState& state) {
    StepParseState& ss = step_parse_state(state);
    if (!ss.step_open)
        reject_invalid_input(state, "*END STEP", "",
                             "输入文件第 " + current_line_text(state) + " 行的 *END STEP 没有对应的 *STEP");
    ss.step_open = false;
}

// Reads an optional positional field. When it is missing, blank, unreadable or not above 0, out
// keeps what the caller put there, so callers load the default first; the result tells whether the
// deck gave a value.
bool positive_number(const ParseState& state, const std::vector<std::string>& fields, std::size_t i,
                     double& out) {
    if (i >= fields.size() || fields[i].empty()) return false;
    double v = 0.0;
    if (!read_float(state, fields[i], v) || !(v > 0.0)) return false;
    out = v;
    return true;
}

// Used for the stabilization warning: 0.0002 becomes "0.000200". Text beyond the buffer is cut
// off, still terminated.
std::string fixed6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// Fields 5 to 8 of a RIKS data line ask the arc to stop at a load factor or at
// a displacement of one node; the arc stops at neither, so a deck giving them
// would report a run that passed its stop as completed. A malformed value is
// named as such first, then any given field is refused as not built.
void refuse_riks_stop_fields(const ParseState& state, const std::vector<std::string>& t) {
    static const char* const kMeaning[] = {"最大载荷比例因子", "监测节点", "监测自由度", "监测位移值"};
    // Valid only for indices 4 to 7, since kMeaning is addressed by i - 4; both loops below keep
    // to that range.
    const auto field_text = [&](std::size_t i) {
        return keyword_line_prefix(state) + " 的 RIKS 数据行第 " + std::to_string(i + 1) + " 项（" +
               kMeaning[i - 4] + "）" + t[i];
    };
    // This pass looks only for malformed values, through all four fields, so a bad later field is
    // reported before a well-formed earlier one is refused as unsupported.
    for (std::size_t i = 4; i < 8 && i < t.size(); ++i) {
        if (t[i].empty()) continue;
        double v = 0.0;
        const bool number = try_exact_finite_float(t[i], v);
        if (i == 5) {
            // A node set or an instance node is a name; a number must be a node of the deck.
            if (number && (v != std::floor(v) || !(v >= 1.0) || v > 2147483647.0))
                reject_invalid_input(state, state.keyword, "DATA", field_text(i) + " 不是有效的节点号");
            // Plain numbers are looked up only in a deck without instances. The range test above
            // has to come first, as it keeps the cast to 32 bits within bounds.
            if (number && state.instances.empty() && state.model.nodes.count(static_cast<std::int32_t>(v)) == 0)
                reject_invalid_input(state, state.keyword, "DATA", field_text(i) + " 不是模型中的节点");
            // Names are allowed in the node field, so it must skip the number test that the other
            // fields go through.
            continue;
        }
        if (!number) reject_invalid_input(state, state.keyword, "DATA", field_text(i) + " 不是有限数值");
        if (i == 6 && (v != std::floor(v) || v < 1.0 || v > 6.0))
            reject_invalid_input(state, state.keyword, "DATA", field_text(i) + " 不是 1 到 6 的自由度");
    }
    // The first field given ends the run. With "0.1,1,,,,12,2" and an existing node 12, the
    // refusal names item 6, the node, and never gets to the DOF.
    for (std::size_t i = 4; i < 8 && i < t.size(); ++i) {
        if (t[i].empty()) continue;
        refuse_on_current_line(state, InputErrorCode::UNSUPPORTED_PARAMETER, state.keyword, "DATA",
                               field_text(i) + " 尚未实现：弧长法不按最大载荷比例因子或节点位移停止，"
                                               "一直推进到载荷比例因子 1，不能静默丢弃");
    }
}

// Serves both procedures. Parameters are checked first, then the first data line is resolved into
// period and increments, and the results are written to the open step and to the model-level
// controls. A later card overwrites the model's values, while each step keeps its own.
void handle_static_or_visco(ParseState& state) {
    Model& model = state.model;
    DeckStepContext* step = current_step(state);
    const bool visco = state.keyword == "*VISCO";
    if (visco) {
        // With only these two names let through, RIKS, DIRECT, STABILIZE and the like take effect
        // below for *STATIC alone.
        for (const auto& [name, value] : state.params)
            if (name != "CETOL" && name != "CREEP") reject_unimplemented_parameter(state, state.keyword, name);
        if (has_param(state, "CREEP")) {
            const std::string c = ascii_upper(strip_quotes(param_value(state, "CREEP", "")));
            if (!c.empty() && c != "NONE" && c != "EXPLICIT" && c != "IMPLICIT")
                reject_unimplemented_parameter(state, state.keyword, "CREEP");
        }
        // Has to precede the CETOL and CREEP handling, which writes through step.
        if (step == nullptr) reject_unimplemented_parameter(state, state.keyword, "OUTSIDE STEP");
        if (has_param(state, "CETOL")) {
            double v = 0.0;
            if (!try_exact_finite_float(strip_quotes(param_value(state, "CETOL", "")), v) || !(v > 0.0))
                reject_unimplemented_parameter(state, state.keyword, "CETOL");
            step->def.cetol = v;
        }
        // EXPLICIT and IMPLICIT are accepted but make no difference here; only NONE switches creep
        // off.
        if (has_param(state, "CREEP") && ascii_upper(strip_quotes(param_value(state, "CREEP", ""))) == "NONE")
            step->def.creep_off = true;
    }
    // A procedure belongs to a step; outside one it would set the controls of a
    // step the deck never opened.
    if (step == nullptr)
        reject_invalid_input(state, state.keyword, "OUTSIDE STEP",
                             "输入文件第 " + current_line_text(state) + " 行的 " + state.keyword +
                                 " 不在任何 *STEP 之内");
    // Once a heat transfer step has set HEAT, the model keeps it even when a static step follows;
    // that step's own procedure is still STATIC.
    if (model.procedure != "HEAT") model.procedure = "STATIC";
    if (has_param(state, "RIKS") && step != nullptr) step->def.riks = true;
    if (!visco) {
        static const char* const kAccepted[] = {
            "DIRECT", "STABILIZE", "ALLSDTOL", "CONTINUE", "RIKS", "LONG TERM", "FACTOR", "UTOL",
            "APPLICATION", "ADAPTIVE", "HOLD", "INITIAL", "TIME INCREMENTATION", "UNSYMMETRIC",
            "SUBSPACE", "PROJECTION", "EXPLICIT", "FULLY PLASTIC", "RESET", "GLOBAL", "END",
            "SINGLE", "SS", "INC"};
        // A parameter outside the list is refused by name rather than dropped.
        for (const auto& [name, value] : state.params) {
            bool ok = false;
            for (const char* a : kAccepted) ok = ok || name == a;
            if (!ok) reject_unimplemented_parameter(state, state.keyword, name);
        }
    }
    // Used when STABILIZE has no value, or one that is unreadable or not above 0. ALLSDTOL falls
    // back to 0.05 in the same way.
    double factor = 0.0002;
    if (has_param(state, "STABILIZE")) {
        const std::string v = param_value(state, "STABILIZE", "");
        double f = 0.0;
        if (!v.empty() && read_float(state, v, f) && f > 0.0) factor = f;
    }
    double allsdtol = 0.05;
    if (has_param(state, "ALLSDTOL")) {
        double a = 0.0;
        if (read_float(state, param_value(state, "ALLSDTOL", ""), a) && a > 0.0) allsdtol = a;
    }
    // ALLSDTOL on its own also turns stabilization on, with the default factor.
    const bool stabilize = has_param(state, "STABILIZE") || has_param(state, "ALLSDTOL");
    const std::string cont = param_upper(state, "CONTINUE", "");
    const bool continue_step = cont == "YES" || cont == "ON" || cont == "TRUE";

    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Positional: ", 2.0" gives the period 2.0 with the increment left open.
    std::vector<std::string> t;
    if (!block.lines.empty()) t = split_csv_keep_empty(block.lines.front());
    // The period is read first, although it is the second field, because the other defaults depend
    // on it. "0.1, 2.0" gives period 2, initial 0.1, minimum 2e-5 and maximum 2; without a data
    // line the period and initial increment are 1.
    double period = 1.0;
    positive_number(state, t, 1, period);
    double initial = period;
    positive_number(state, t, 0, initial);
    double min_inc = period * 1e-5;
    // Remembers whether the deck wrote the minimum, as only a written one is compared with the
    // maximum; the derived one is not.
    const bool min_given = positive_number(state, t, 2, min_inc);
    double max_inc = period;
    positive_number(state, t, 3, max_inc);
    if (has_param(state, "RIKS")) refuse_riks_stop_fields(state, t);

    // The increment loops advance while the step time is below the period
    // less 1e-12: a shorter period takes no increment and its loads are
    // never applied.
    if (!(period > kStepTimeResolution))
        reject_invalid_input(state, state.keyword, "DATA",
                             keyword_line_prefix(state) + " 的时间段 " + format_general(period, 12) +
                                 " 不大于时间分辨率 1e-12：该分析步一个增量也不会推进，载荷不会施加");
    // A minimum above the maximum leaves no increment the step may take.
    if (min_given && min_inc > max_inc)
        reject_invalid_input(state, state.keyword, "DATA",
                             keyword_line_prefix(state) + " 的最小增量 " + format_general(min_inc, 12) +
                                 " 大于最大增量 " + format_general(max_inc, 12));
    // Only a warning: the increment is stored as written. With DIRECT such a step gets the single
    // end time at the period.
    if (initial > period)
        push_keyword_warning(state, state.keyword,
                             "初始增量 " + format_general(initial, 12) + " 大于时间段 " +
                                 format_general(period, 12) + "，第一个增量按时间段取");

    const bool direct = has_param(state, "DIRECT");
    std::vector<double> points;
    // An initial increment that reaches the period leaves nothing to divide, and the list then
    // holds the period alone.
    if (direct && initial > 0.0 && initial < period - kStepTimeResolution) {
        // Fixed increments are counted before they are listed: a tiny
        // increment would ask for billions of them (or, below the rounding
        // of the period, for ever more).
        const int limit = step != nullptr && step->def.max_increments >= 1 ? step->def.max_increments : 100;
        const auto refuse_count = [&] {
            reject_invalid_input(state, state.keyword, "DIRECT",
                                 keyword_line_prefix(state) + " 的固定增量 " + format_general(initial, 12) +
                                     " 把时间段 " + format_general(period, 12) + " 分成超过 " +
                                     std::to_string(limit) + " 个增量（*STEP INC=" + std::to_string(limit) +
                                     "）");
        };
        // Subtracting the resolution keeps an exact division from counting one too many: period 1
        // by 0.25 gives just under 4 and passes a limit of 4, but not a limit of 3.
        if ((period - kStepTimeResolution) / initial > static_cast<double>(limit)) refuse_count();
        for (double x = initial; x < period - kStepTimeResolution; x += initial) {
            // The plus one stands for the end point added after the loop. The check repeats the
            // limit on the summed times, where rounding may differ from the division above.
            if (points.size() + 1 >= static_cast<std::size_t>(limit)) refuse_count();
            points.push_back(x);
        }
    }
    // The last end time is the period itself, not a rounded sum. An increment of 0.3 over 1 gives
    // 0.3, 0.6, 0.9 and a shorter last increment to 1. Without DIRECT this is the only entry.
    points.push_back(period);

    if (step != nullptr) {
        StepParseState& ss = step_parse_state(state);
        // The last entry belongs to the open step, because handle_step appends one each time.
        if (!ss.static_sites.empty())
            ss.static_sites.back() = {line_source_file(state, state.line_index), current_line_number(state)};
        StepDef& s = step->def;
        s.static_source = line_source_file(state, state.line_index);
        s.static_line = current_line_number(state);
        s.procedure = "STATIC";
        s.direct = direct;
        s.stabilize = stabilize;
        s.continue_step = continue_step;
        s.time_period = period;
        s.initial_increment = initial;
        s.min_increment = min_inc;
        s.max_increment = max_inc;
        s.stabilize_factor = factor;
        s.allsdtol = allsdtol;
        s.increment_end_times = points;
        s.visco = visco;
        if (visco) {
            // An amplitude named on *STEP is accepted for *VISCO only as STEP or RAMP. With none
            // given the loads count as STEP, since anything but RAMP sets the flag below.
            if (!s.amplitude.empty() && s.amplitude != "STEP" && s.amplitude != "RAMP")
                reject_unimplemented_parameter(state, "*STEP", "AMPLITUDE");
            s.step_amplitude_is_step = s.amplitude != "RAMP";
            s.step_amplitude_given = true;
        }
    }
    if (stabilize) {
        InputWarning w;
        w.keyword = state.keyword;
        w.source = line_source_file(state, state.line_index);
        w.line = current_line_number(state);
        w.message = "启用 *STATIC STABILIZE 人工黏性（刚度比例阻尼，能量份额≈" + fixed6(factor) +
                    "，ALLSDTOL=" + fixed6(allsdtol) + "）";
        model.warnings.push_back(std::move(w));
    }
    model.min_increment = min_inc;
    model.max_increment = max_inc;
    model.time_period = period;
    model.initial_increment = initial;
    model.increment_end_times = points;
    state.line_index = block.next;
}

// Accepts steady-state heat transfer only and takes just the period from the data line. It may
// stand outside a step, in which case the model alone is updated.
void handle_heat_transfer(ParseState& state) {
    Model& model = state.model;
    // A transient step solved as steady state would give a wrong history.
    if (!has_param(state, "STEADY STATE")) {
        InputDiagnostic d;
        d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
        d.keyword = state.keyword;
        d.parameter = "STEADY STATE";
        d.source = line_source_file(state, state.line_index);
        d.line = current_line_number(state);
        d.detail = "输入文件第 " + deck_line_text(d.line) + " 行 " + state.keyword +
                   " 没有 STEADY STATE，是瞬态传热：瞬态传热过程尚未实现（只求解稳态传热）";
        throw InputError(std::move(d));
    }
    model.procedure = "HEAT";
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    double period = 1.0;
    if (!block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        // With two or more fields the second is the period; a single field is the period itself.
        // So "0.1, 5" and "5" both give 5, whereas *STATIC would read a lone 5 as the initial
        // increment.
        if (f.size() >= 2) read_float(state, f[1], period);
        else if (f.size() == 1) read_float(state, f[0], period);
    }
    model.time_period = period;
    if (DeckStepContext* step = current_step(state)) {
        step->def.procedure = "HEAT";
        step->def.time_period = period;
    }
    state.line_index = block.next;
}

// Switches inertia relief on for the open step, or off with REMOVE. The card takes no data, so any
// data line is refused, as is any other parameter.
void handle_inertia_relief(ParseState& state) {
    DeckStepContext* step = current_step(state);
    if (step == nullptr) reject_unimplemented_parameter(state, state.keyword, "OUTSIDE STEP");
    for (const auto& [name, value] : state.params)
        if (name != "REMOVE") reject_unimplemented_parameter(state, state.keyword, name);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (!block.lines.empty()) reject_unimplemented_parameter(state, state.keyword, "DATA");
    step->def.inertia_relief = has_param(state, "REMOVE") ? 0 : 1;
    StepParseState& ss = step_parse_state(state);
    const std::size_t index = ss.step_contexts.size() - 1;
    // The places are keyed by the step's position in step_contexts. REMOVE erases the entry, so a
    // place noted by an earlier card of the same step does not outlast the setting.
    if (step->def.inertia_relief == 1)
        ss.inertia_relief_sites[index] = {line_source_file(state, state.line_index), current_line_number(state)};
    else
        ss.inertia_relief_sites.erase(index);
    state.line_index = block.next;
}

}  // namespace

void register_step_keywords(KeywordHandlerTable& table) {
    table.add("*STEP", handle_step);
    table.add("*END STEP", handle_end_step);
    table.add("*STATIC", handle_static_or_visco);
    // Shares the *STATIC handler, which tells the two apart by state.keyword.
    table.add("*VISCO", handle_static_or_visco);
    table.add("*HEAT TRANSFER", handle_heat_transfer);
    table.add("*INERTIA RELIEF", handle_inertia_relief);
}

}  // namespace quellarion
