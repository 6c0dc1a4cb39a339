#include "static/run_entry.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "driver/failure_summary.hpp"
#include "driver/input_diagnostics.hpp"
#include "driver/live_results.hpp"
#include "driver/path_util.hpp"
#include "driver/quarantine.hpp"
#include "static/solve_impl.hpp"

namespace quellarion {

namespace {

void add_named_solver_path(std::vector<NamedSolverPath>& list, const std::string& role,
                           const std::string& path, bool result_field, bool custom_output) {
    if (path.empty()) return;
    list.push_back({role, path_absolute_normalized(path, ""), result_field, custom_output});
}

std::string result_dir_or_default(const SolverOptions& o) {
    return o.result_dir.empty() ? std::string("Result") : o.result_dir;
}

bool same_file(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && path_compare_key(a) == path_compare_key(b);
}

bool is_inside(const std::string& path, const std::string& dir) {
    const std::string kp = path_compare_key(path);
    std::string kd = path_compare_key(dir);
    if (kd.empty()) return false;
    if (kp == kd) return true;
    if (kd.back() != '/') kd.push_back('/');
    return kp.compare(0, kd.size(), kd) == 0;
}

}  // namespace

std::vector<NamedSolverPath> named_solver_paths(const SolverOptions& o) {
    const std::string dir = result_dir_or_default(o);
    const std::string prefix = path_stem(path_basename(o.input));
    const auto in_dir = [&](const char* suffix) { return path_join(dir, prefix + suffix); };
    std::vector<NamedSolverPath> list;
    add_named_solver_path(list, "input", o.input, false, false);
    add_named_solver_path(list, "ntfield_input", o.ntfield_input, false, false);
    add_named_solver_path(list, "msh_input", o.msh_input, false, false);
    add_named_solver_path(list, "temp_input", o.temp_input, false, false);
    add_named_solver_path(list, "summary",
                          o.summary_json.empty() ? in_dir(".summary.json") : o.summary_json,
                          false, false);
    add_named_solver_path(list, "log", o.log.empty() ? in_dir(".log") : o.log, false, false);
    add_named_solver_path(list, "live_manifest", in_dir(".results.json"), false, false);
    add_named_solver_path(list, "default_asc2", in_dir(".asc2"), true, false);
    add_named_solver_path(list, "default_u_csv", in_dir("_U.csv"), true, false);
    add_named_solver_path(list, "default_nt_csv", in_dir("_NT.csv"), true, false);
    add_named_solver_path(list, "default_ntfield", in_dir(".ntfield"), true, false);
    add_named_solver_path(list, "default_t_csv", in_dir("_T.csv"), true, false);
    add_named_solver_path(list, "default_peeq_csv", in_dir("_PEEQ.csv"), true, false);
    // Written by the run only in some cases; a stale copy must still not pass
    // for a result of this run.
    add_named_solver_path(list, "default_contact_csv", in_dir("_CONTACT.csv"), true, false);
    add_named_solver_path(list, "default_connector_csv", in_dir("_connector.csv"), true, false);
    add_named_solver_path(list, "default_constraints_csv", in_dir("_constraints.csv"), true,
                          false);
    add_named_solver_path(list, "out_asc2", o.out_asc2, true, true);
    add_named_solver_path(list, "u_csv", o.u_csv, true, true);
    add_named_solver_path(list, "nt_csv", o.nt_csv, true, true);
    add_named_solver_path(list, "sta", in_dir(".sta"), true, false);
    return list;
}

std::vector<std::string> solver_input_paths(const SolverOptions& o) {
    std::vector<std::string> r;
    for (const std::string* p : {&o.input, &o.ntfield_input, &o.msh_input, &o.temp_input}) {
        if (!p->empty()) r.push_back(path_absolute_normalized(*p, ""));
    }
    return r;
}

std::vector<std::string> solver_result_field_paths(const SolverOptions& o) {
    std::vector<std::string> r;
    for (const NamedSolverPath& e : named_solver_paths(o)) {
        if (!e.result_field || e.path.empty()) continue;
        bool seen = false;
        for (const std::string& p : r) seen = seen || same_file(p, e.path);
        if (!seen) r.push_back(e.path);
    }
    return r;
}

std::vector<NamedSolverPath> existing_external_solver_custom_paths(const SolverOptions& o) {
    const std::string dir = result_dir_or_default(o);
    std::vector<NamedSolverPath> r;
    for (const NamedSolverPath& e : named_solver_paths(o)) {
        if (!e.result_field || !e.custom_output) continue;
        if (!is_inside(e.path, dir) && path_exists_file(e.path)) r.push_back(e);
    }
    return r;
}

std::vector<std::string> solver_quarantine_paths(const SolverOptions& o) {
    std::vector<std::string> excluded = solver_input_paths(o);
    for (const NamedSolverPath& e : existing_external_solver_custom_paths(o))
        excluded.push_back(e.path);
    std::vector<std::string> r;
    for (const std::string& p : solver_result_field_paths(o)) {
        bool keep = true;
        for (const std::string& x : excluded) keep = keep && !same_file(p, x);
        if (keep) r.push_back(p);
    }
    return r;
}

bool summary_path_shared_with_other_role(const SolverOptions& o) {
    const std::vector<NamedSolverPath> list = named_solver_paths(o);
    std::string summary;
    for (const NamedSolverPath& e : list)
        if (e.role == "summary") summary = e.path;
    for (const NamedSolverPath& e : list)
        if (e.role != "summary" && same_file(e.path, summary)) return true;
    return false;
}

void check_solver_output_paths(const SolverOptions& o) {
    const std::vector<NamedSolverPath> list = named_solver_paths(o);
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            if (!same_file(list[i].path, list[j].path)) continue;
            InputDiagnostic d;
            d.code = InputErrorCode::OUTPUT_PATH_CONFLICT;
            d.source = list[i].path;
            d.line = 0;
            d.detail = "输出路径冲突：角色 " + list[i].role + " 与 " + list[j].role +
                       " 使用同一绝对路径 " + list[i].path;
            throw InputError(d);
        }
    }
    const std::vector<NamedSolverPath> ext = existing_external_solver_custom_paths(o);
    if (!ext.empty()) {
        InputDiagnostic d;
        d.code = InputErrorCode::OUTPUT_PATH_CONFLICT;
        d.source = ext.front().path;
        d.line = 0;
        d.detail = "result_dir 外部自定义字段已存在，拒绝覆盖或移动：角色 " + ext.front().role +
                   "，路径=" + ext.front().path;
        throw InputError(d);
    }
}

SolveSummary solve(const SolverOptions& options, std::ostream* console) {
    SolverOptions work = normalize_solver_options(options, "");
    const std::string prefix = path_stem(path_basename(work.input));
    if (work.summary_json.empty())
        work.summary_json = path_join(work.result_dir, prefix + ".summary.json");
    if (work.log.empty()) work.log = path_join(work.result_dir, prefix + ".log");

    OutputLockHandle lock;
    std::unique_ptr<LiveResults> live;
    try {
        lock = LiveResults::acquire_output_lock(work.result_dir, work.input);
        check_solver_output_paths(work);
        live = std::make_unique<LiveResults>(work.result_dir, work.input, lock);
        const ArtifactResult r = quarantine_exact_result_files(solver_quarantine_paths(work),
                                                               &std::cerr,
                                                               solver_input_paths(work));
        if (!r.ok) throw std::runtime_error("结果字段隔离失败：" + r.message);
        return solve_impl(work, console, live.get());
    } catch (const LiveResultsBusyError&) {
        throw;
    } catch (const std::exception& e) {
        if (live) {
            try {
                live->finish("FAILED", e.what());
            } catch (const std::exception& fe) {
                std::cerr << fe.what() << "\n";
            }
        }
        const ArtifactResult r = quarantine_exact_result_files(solver_quarantine_paths(work),
                                                               &std::cerr,
                                                               solver_input_paths(work));
        if (!r.ok) std::cerr << "[ERROR] 失败收尾时仍有结果字段未隔离：" << r.message << "\n";

        const auto* input_error = dynamic_cast<const InputError*>(&e);
        std::string stage = "SOLVE";
        if (input_error) {
            stage = input_error->diagnostic.code == InputErrorCode::INVALID_ELEMENT_GEOMETRY
                        ? "PREFLIGHT"
                        : "PARSE";
        }
        const FailureInfo info = failure_info_from_exception(e, stage);
        std::string summary_path = work.summary_json;
        if (input_error && input_error->diagnostic.code == InputErrorCode::OUTPUT_PATH_CONFLICT &&
            input_error->diagnostic.detail.find("summary") != std::string::npos)
            summary_path.clear();
        // Whatever the first conflict named, never write the summary over
        // another role's file (an input among them).
        if (!summary_path.empty() && summary_path_shared_with_other_role(work))
            summary_path.clear();
        const ArtifactResult r2 = write_failed_summary_with_fallback(
            summary_path, work.input, prefix, work.result_dir, info, &std::cerr, "");
        if (!r2.ok) std::cerr << "[ERROR] 失败摘要最终未写入：" << r2.message << "\n";
        throw;
    }
}

std::string solve_inp(const std::string& deck_path, const std::string& asc2_path,
                      const std::string& ntfield_path) {
    SolverOptions o;
    o.input = deck_path;
    o.ntfield_input = ntfield_path;
    if (!asc2_path.empty()) {
        o.out_asc2 = asc2_path;
        o.result_dir = path_dirname(asc2_path);
    }
    const SolveSummary summary = solve(o, &std::cout);
    return summary.out_asc2;
}

}  // namespace quellarion
