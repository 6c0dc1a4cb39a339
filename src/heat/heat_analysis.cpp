/*
 * Runs one steady heat analysis from input deck to result files. The entry function makes the
 * paths absolute and opens a run frame; inside it the deck is read or taken over, checked, solved
 * and written out. Refusals come before the solve, and a check-only run leaves after them with
 * just a summary. Cancellation is polled between the stages and between the output files. The
 * summary is written last, after the other results are in place.
 */
#include "heat/heat_analysis.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#include "base/atomic_file.hpp"
#include "base/json_quote.hpp"
#include "base/input_diagnostics.hpp"
#include "driver/cancel_request.hpp"
#include "driver/developer_switches.hpp"
#include "driver/live_results.hpp"
#include "driver/parsed_deck.hpp"
#include "base/path_util.hpp"
#include "driver/run_frame.hpp"
#include "driver/resource_monitor.hpp"
#include "elements/shapes/geometry_checks.hpp"
#include "heat/heat_solver.hpp"
#include "fields/ntfield.hpp"
#include "results/thermal_asc2.hpp"
#include "heat/thermal_field.hpp"
#include "input/deck/input_summary.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

// The conduction solver applies no multi-point constraint: solving without
// them would answer a different model (a deck can become a heat run by its
// temperature conditions alone, past the reader's own check).
void refuse_constraints_in_heat_run(const Model& model) {
    // Only the first kind present is named, in this order, even if the model holds several.
    const char* keyword = !model.equations.empty()      ? "*EQUATION"
                          : !model.rigid_bodies.empty() ? "*RIGID BODY"
                          : !model.embeds.empty()       ? "*EMBEDDED ELEMENT"
                                                        : nullptr;
    if (!keyword) return;
    throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_KEYWORD, keyword, "", model.deck_path, 0,
                                     std::string("传热分析不施加 ") + keyword + " 约束，不能忽略约束继续求解"});
}

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so adjustments of the system time do not distort the durations.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string format_seconds(double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

std::string peak_memory_text() {
    const std::uint64_t bytes = process_peak_working_set_bytes();
    // A count of zero is shown as not available, not as 0 MiB.
    if (bytes == 0) return "不可用";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

// The format must consume exactly one double. Text beyond 63 characters is cut off.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Any exception before the final replacement, including one from content, skips the replacement,
// so a half-written file does not appear under path. The label only serves the error texts.
void write_checked_text_file(const std::string& path, const std::string& label,
                             const std::function<void(std::ostream&)>& content) {
    // Under its temporary name until complete, as every result file.
    const std::string temp = prepare_temporary_for(path);
    // Binary mode keeps line ends as a bare \n on Windows too.
    std::ofstream out(temp, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw std::runtime_error("无法打开" + label + "输出: " + path);
    content(out);
    // Buffered data may fail only when it reaches the disk, so the state is tested after the flush
    // and again after the close. The close must also come before the replacement, since Windows
    // may refuse to rename an open file.
    out.flush();
    if (!out.good()) throw std::runtime_error(label + "输出写入失败: " + path);
    out.close();
    if (!out) throw std::runtime_error(label + "输出关闭失败: " + path);
    atomic_replace_file(temp, path);
}

// The summary of a completed or check-only run (status from the summary).
void write_heat_summary_json(const std::string& path, const HeatSummary& summary) {
    // Serves both outcomes: a check-only run passes a summary whose temperatures and result paths
    // were not set by a solve.
    write_checked_text_file(path, "传热成功摘要", [&](std::ostream& o) {
        o << "{\n  \"analysis\": \"HEAT\",\n  \"status\": " << quote_text(summary.status)
          << ",\n  \"T_min\": " << fmt("%.12g", summary.T_min) << ", \"T_max\": " << fmt("%.12g", summary.T_max)
          << ",\n  \"asc2\": " << quote_text(summary.asc2) << ",\n  \"ntfield\": "
          << quote_text(summary.ntfield) << "\n}\n";
    });
}

}  // namespace

// Takes the paths from the same function as the solve, so the list follows any change to the
// naming rules.
std::vector<std::string> heat_result_field_paths(const HeatOptions& o) {
    return unique_result_field_paths(heat_run_paths(o).roles);
}

HeatSummary solve_heat_impl(const HeatOptions& options, std::ostream* out, LiveResults* live,
                            ParsedDeck* deck) {
    // A deck whose model was already taken counts as no deck, and the input file is read again.
    if (deck && !deck->model) deck = nullptr;
    // A read done before the run still counts in the run's times.
    const Clock::time_point t0 =
        Clock::now() - std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(deck ? deck->read_seconds : 0.0));
    HeatSummary summary;
    std::ostream& os = out ? *out : std::cout;
    // Each line is flushed at once so that progress shows during a long solve. Verbosity 0 or
    // below silences these lines, warnings included, but not exceptions.
    auto print_line = [&](const std::string& line) {
        if (options.verbosity > 0) os << line << '\n' << std::flush;
    };
    const RunPaths paths = heat_run_paths(options);
    // These are references into paths, which therefore has to stay alive and unchanged for the
    // rest of the function.
    const std::string &stem = paths.name_prefix, &rd = paths.result_dir;
    if (!ensure_dir(rd)) throw std::runtime_error("无法创建结果目录: " + rd);
    summary.result_dir = rd;
    const std::string &asc2_path = paths.asc2, &ntfield_path = paths.ntfield, &t_csv_path = paths.t_csv;
    const std::string& summary_path = paths.summary_json;

    print_line("=== Quellarion | 稳态热分析 ===");
    print_line("输入: " + options.input);
    print_line("输出: " + rd);
    if (!path_exists_file(options.input)) throw std::runtime_error("找不到输入: " + options.input);
    print_line("[预处理] 开始读取模型");
    std::unique_ptr<Model> model;
    if (deck) {
        // Replays the messages collected when the deck was read earlier, so the log has them at
        // the same place as after a direct read.
        for (const std::string& line : deck->precheck_lines) print_line(line);
        // Ownership leaves the caller's deck, which holds no model from here on, even if the run
        // fails later.
        model = std::move(deck->model);
    } else {
        const InputSwitches switches =
            options.developer_switches ? options.developer_switches->input : read_process_developer_switches().input;
        model = std::make_unique<Model>(parse_inp_with_precheck(options.input, print_line, switches));
    }
    // Unknown origins are printed as the word null; line numbers start at 1, so anything smaller
    // counts as unknown.
    for (const InputWarning& w : model->warnings)
        print_line("[WARN] keyword=" + w.keyword + " source=" + (w.source.empty() ? "null" : w.source) +
                   " line=" + (w.line < 1 ? std::string("null") : std::to_string(w.line)) +
                   " detail=" + w.message);
    // A deck not declared as a heat run is accepted when it has temperature conditions or films,
    // and is then marked as one. Without either it is refused as the wrong kind of model.
    if (!is_heat_model(*model)) {
        if (model->node_values_a.empty() && model->films.empty())
            throw std::runtime_error("不是传热模型：需要 *HEAT TRANSFER 或 DC3D* + 温度 BC/SFILM");
        model->procedure = "HEAT";
    }
    // Has to follow the test above so that decks turned into heat runs by their conditions are
    // covered too.
    refuse_constraints_in_heat_run(*model);
    validate_initial_element_geometry(*model);
    // The call returns nothing, so a cancelled run can leave this function only through an
    // exception.
    const auto cancel_point = [&](const char* phase) { refuse_if_cancelled(options.cancel_flag, phase); };
    cancel_point("preprocessing");
    // The live view gets the model before any field is published for it.
    if (live) live->set_model(*model);
    summary.nodes = static_cast<std::int32_t>(model->nodes.size());
    summary.elements = static_cast<std::int32_t>(model->elements.size());
    summary.temperature_bcs = static_cast<std::int32_t>(model->node_values_a.size());
    print_line("[预处理] 模型: 节点 " + std::to_string(summary.nodes) + " | 单元 " +
               std::to_string(summary.elements) + " | 材料 " + std::to_string(model->materials.size()) +
               " | 分析步 " + std::to_string(model->steps.size()));
    print_line("[预处理] 温度边界 " + std::to_string(summary.temperature_bcs) + " | 表面换热 " +
               std::to_string(model->films.size()) + " | 用时 " + format_seconds(seconds_since(t0)) +
               " | 峰值内存 " + peak_memory_text());

    // What the solver would refuse first is known from the deck: -check says so too.
    if (model->node_values_a.empty() && model->films.empty())
        throw std::runtime_error("传热模型无温度边界或表面换热条件");
    refuse_unsolvable_heat_model(*model, options.check_only);

    // -check reads and checks the deck only: no solve and no result files.
    if (options.check_only) {
        // The summary JSON is the one file this branch writes.
        summary.status = "CHECK_ONLY";
        write_heat_summary_json(summary_path, summary);
        print_line("[完成] 仅检查模型，未求解");
        model.reset();
        return summary;
    }

    const Clock::time_point ts = Clock::now();
    print_line("[求解] 步 1/1 " + (model->steps.empty() ? std::string("HEAT") : model->steps.front().name) +
               " | 稳态热传导 | 无物理时间推进");
    const std::map<std::int32_t, double> temps = solve_heat_conduction(*model);
    const double solve_seconds = seconds_since(ts);
    cancel_point("heat_solve");
    check_heat_temperatures_finite(temps);
    // Seeding from the first entry avoids artificial start limits but requires temps to be
    // non-empty.
    summary.T_min = summary.T_max = temps.begin()->second;
    for (const auto& [nid, t] : temps) {
        summary.T_min = std::min(summary.T_min, t);
        summary.T_max = std::max(summary.T_max, t);
    }
    const ThermalFieldResult field = compute_thermal_field_result(*model, temps, 1.0, 1);
    cancel_point("result_output");
    // Published before the files are written, so live results do not wait for the output.
    if (live) live->publish(*model, field);
    cancel_point("result_output");
    if (options.legacy_asc2) write_thermal_asc2(asc2_path, *model, {field});
    summary.asc2 = asc2_path;
    cancel_point("result_output");
    write_ntfield(ntfield_path, *model, temps, stem + " heat");
    summary.ntfield = ntfield_path;
    cancel_point("result_output");
    // Rows come in ascending node id because temps is an ordered map. Twelve decimals in exponent
    // form keep 13 significant digits whatever the magnitude.
    write_checked_text_file(t_csv_path, "传热 CSV", [&](std::ostream& o) {
        o << "node,T\n";
        for (const auto& [nid, t] : temps) o << nid << ',' << fmt("%.12e", t) << '\n';
    });
    summary.t_csv = t_csv_path;
    cancel_point("result_output");
    // The status is set only after the other outputs succeeded. A failure or cancellation before
    // this point writes no COMPLETED summary, though files already replaced stay.
    summary.status = "COMPLETED";
    write_heat_summary_json(summary_path, summary);
    print_line("[完成] 求解 " + format_seconds(solve_seconds) + " | 总计 " + format_seconds(seconds_since(t0)) +
               " | 峰值内存 " + peak_memory_text() + " | 温度范围 [" + fmt("%.6f", summary.T_min) + "," +
               fmt("%.6f", summary.T_max) + "]");
    // The model is destroyed before the caller goes on to live.finish, so nothing used there may
    // still refer to it.
    model.reset();
    return summary;
}

HeatSummary run_heat_analysis(const HeatOptions& given, std::ostream* out, ParsedDeck* deck) {
    const std::string cwd = path_current_directory();
    HeatOptions o = given;
    o.input = path_absolute_normalized(o.input, cwd);
    o.result_dir = path_absolute_normalized(result_dir_or_default(o.result_dir), cwd);
    // Empty paths stay empty: made absolute, they would look like paths the user had named.
    for (std::string* p : {&o.asc2_out, &o.ntfield_out, &o.t_csv, &o.log, &o.summary_json})
        if (!p->empty()) *p = path_absolute_normalized(*p, cwd);

    // Built from the normalised options, so the frame and the solve derive the same paths.
    const RunFrame frame{heat_run_paths(o), {}};
    HeatSummary summary;
    // The summary is captured by reference to bring it out of the frame. An exception from the
    // solve skips finish, so a failed run is not marked as completed here.
    run_in_frame(frame, [&](LiveResults& live) {
        summary = solve_heat_impl(o, out, &live, deck);
        live.finish(summary.status == "CHECK_ONLY" ? "CHECK_ONLY" : "COMPLETED", "");
    });
    return summary;
}

}  // namespace quellarion
