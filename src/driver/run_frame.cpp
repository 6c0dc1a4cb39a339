#include "driver/run_frame.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "base/atomic_file.hpp"
#include "driver/failure_summary.hpp"
#include "base/input_diagnostics.hpp"
#include "driver/live_results.hpp"
#include "base/path_util.hpp"
#include "driver/quarantine.hpp"

namespace fs = std::filesystem;

namespace quellarion {

namespace {

bool is_inside(const std::string& path, const std::string& dir) {
    const std::string kp = path_compare_key(path);
    std::string kd = path_compare_key(dir);
    if (kd.empty()) return false;
    if (kp == kd) return true;
    if (kd.back() != '/') kd.push_back('/');
    return kp.compare(0, kd.size(), kd) == 0;
}

[[noreturn]] void conflict(const std::string& source, const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::OUTPUT_PATH_CONFLICT;
    d.source = source;
    d.line = 0;
    d.detail = detail;
    throw InputError(d);
}

}  // namespace

void add_named_output_path(std::vector<NamedOutputPath>& list, const std::string& role,
                           const std::string& path, bool result_field, bool custom_output) {
    if (path.empty()) return;
    list.push_back({role, path_absolute_normalized(path, ""), result_field, custom_output});
}

bool same_output_path(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && path_compare_key(a) == path_compare_key(b);
}

std::vector<std::string> unique_result_field_paths(const std::vector<NamedOutputPath>& roles) {
    std::vector<std::string> r;
    for (const NamedOutputPath& e : roles) {
        if (!e.result_field || e.path.empty()) continue;
        bool seen = false;
        for (const std::string& p : r) seen = seen || same_output_path(p, e.path);
        if (!seen) r.push_back(e.path);
    }
    return r;
}

std::vector<NamedOutputPath> existing_external_custom_paths(const std::vector<NamedOutputPath>& roles,
                                                            const std::string& result_dir) {
    std::vector<NamedOutputPath> r;
    for (const NamedOutputPath& e : roles) {
        if (!e.result_field || !e.custom_output) continue;
        if (!is_inside(e.path, result_dir) && path_exists_file(e.path)) r.push_back(e);
    }
    return r;
}

std::vector<std::string> output_quarantine_paths(const std::vector<NamedOutputPath>& roles,
                                                 const std::string& result_dir,
                                                 const std::vector<std::string>& protected_paths) {
    std::vector<std::string> excluded = protected_paths;
    for (const NamedOutputPath& e : existing_external_custom_paths(roles, result_dir))
        excluded.push_back(e.path);
    std::vector<std::string> r;
    for (const std::string& p : unique_result_field_paths(roles)) {
        bool keep = true;
        for (const std::string& x : excluded) keep = keep && !same_output_path(p, x);
        if (keep) r.push_back(p);
    }
    return r;
}

void check_output_path_roles(const std::vector<NamedOutputPath>& roles, const std::string& result_dir) {
    for (std::size_t i = 0; i < roles.size(); ++i) {
        for (std::size_t j = i + 1; j < roles.size(); ++j) {
            if (!same_output_path(roles[i].path, roles[j].path)) continue;
            conflict(roles[i].path, "输出路径冲突：角色 " + roles[i].role + " 与 " + roles[j].role +
                                        " 使用同一绝对路径 " + roles[i].path);
        }
    }
    const std::vector<NamedOutputPath> ext = existing_external_custom_paths(roles, result_dir);
    if (!ext.empty())
        conflict(ext.front().path, "result_dir 外部自定义字段已存在，拒绝覆盖或移动：角色 " +
                                       ext.front().role + "，路径=" + ext.front().path);
}

bool summary_role_shared(const std::vector<NamedOutputPath>& roles) {
    std::string summary;
    for (const NamedOutputPath& e : roles)
        if (e.role == "summary") summary = e.path;
    for (const NamedOutputPath& e : roles)
        if (e.role != "summary" && same_output_path(e.path, summary)) return true;
    return false;
}

namespace {

// Temporaries of result files that a failed run may have left beside their
// targets; they never carry a final name, but they are this run's debris.
void remove_result_temporaries(const std::vector<std::string>& paths,
                               const std::vector<std::string>& inputs) {
    for (const std::string& p : paths) {
        if (p.empty()) continue;
        const std::string temp = temporary_path_for(p);
        bool is_input = false;
        for (const std::string& in : inputs) is_input = is_input || same_output_path(temp, in);
        std::error_code ec;
        if (!is_input && fs::is_regular_file(fs::symlink_status(temp, ec))) fs::remove(temp, ec);
    }
}

bool is_one_of(const std::string& path, const std::vector<std::string>& list) {
    for (const std::string& x : list)
        if (same_output_path(path, x)) return true;
    return false;
}

}  // namespace

void run_in_frame(const RunFrame& frame, const std::function<void(LiveResults&)>& body) {
    OutputLockHandle lock;
    std::unique_ptr<LiveResults> live;
    const auto result_paths = [&] {
        return frame.quarantine_list ? frame.quarantine_list()
                                     : output_quarantine_paths(frame.roles, frame.result_dir, frame.inputs);
    };
    const auto quarantine = [&](const std::vector<std::string>& paths) {
        return quarantine_exact_result_files(paths, &std::cerr, frame.inputs);
    };
    try {
        lock = LiveResults::acquire_output_lock(frame.result_dir, frame.input);
        check_output_path_roles(frame.roles, frame.result_dir);
        live = std::make_unique<LiveResults>(frame.result_dir, frame.input, lock);
        // An earlier run's summary (a COMPLETED one above all) must not stand
        // beside this run's files while it runs or after it fails.
        std::vector<std::string> stale = result_paths();
        if (!summary_role_shared(frame.roles) && !is_one_of(frame.summary_json, frame.inputs) &&
            !is_one_of(frame.summary_json, stale))
            stale.push_back(frame.summary_json);
        const ArtifactResult r = quarantine(stale);
        if (!r.ok) throw std::runtime_error("结果字段隔离失败：" + r.message);
        body(*live);
    } catch (const LiveResultsBusyError& e) {
        // The folder is another run's or cannot be written: touch nothing in
        // it, but leave the failure summary in the fallback place.
        const ArtifactResult r2 = write_failed_summary_with_fallback(
            "", frame.input, frame.name_prefix, frame.result_dir,
            failure_info_from_exception(e, "SOLVE"), &std::cerr, "");
        if (!r2.ok) std::cerr << "[ERROR] 失败摘要最终未写入：" << r2.message << "\n";
        throw;
    } catch (const std::exception& e) {
        if (live) {
            try {
                live->finish("FAILED", e.what());
            } catch (const std::exception& fe) {
                std::cerr << fe.what() << "\n";
            }
        }
        std::vector<std::string> paths;
        try {
            paths = result_paths();
        } catch (const std::exception& le) {
            std::cerr << "[ERROR] " << le.what() << "\n";
        }
        remove_result_temporaries(paths, frame.inputs);
        const ArtifactResult r = quarantine(paths);
        if (!r.ok) std::cerr << "[ERROR] 失败收尾时仍有结果字段未隔离：" << r.message << "\n";

        const auto* input_error = dynamic_cast<const InputError*>(&e);
        std::string stage = "SOLVE";
        if (input_error) {
            stage = input_error->diagnostic.code == InputErrorCode::INVALID_ELEMENT_GEOMETRY
                        ? "PREFLIGHT"
                        : "PARSE";
        }
        const FailureInfo info = failure_info_from_exception(e, stage);
        std::string summary_path = frame.summary_json;
        if (input_error && input_error->diagnostic.code == InputErrorCode::OUTPUT_PATH_CONFLICT &&
            input_error->diagnostic.detail.find("summary") != std::string::npos)
            summary_path.clear();
        // Whatever the first conflict named, never write the summary over
        // another role's file (an input among them).
        if (!summary_path.empty() && summary_role_shared(frame.roles)) summary_path.clear();
        const ArtifactResult r2 = write_failed_summary_with_fallback(
            summary_path, frame.input, frame.name_prefix, frame.result_dir, info, &std::cerr, "");
        if (!r2.ok) std::cerr << "[ERROR] 失败摘要最终未写入：" << r2.message << "\n";
        throw;
    }
}

}  // namespace quellarion
