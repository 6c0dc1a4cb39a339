#include "driver/run_frame.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "base/atomic_file.hpp"
#include "driver/cancel_request.hpp"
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

const NamedOutputPath* special_output_file(const std::vector<NamedOutputPath>& roles) {
    for (const NamedOutputPath& e : roles) {
        if (e.role == "input" || (e.role.size() > 6 && e.role.compare(e.role.size() - 6, 6, "_input") == 0))
            continue;
        struct stat st;
        if (::lstat(e.path.c_str(), &st) != 0) continue;
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
            return &e;
    }
    return nullptr;
}

void refuse_special_output_files(const std::vector<NamedOutputPath>& roles) {
    if (const NamedOutputPath* e = special_output_file(roles))
        conflict(e->path, "输出路径不是普通文件：角色 " + e->role + "，路径=" + e->path);
}

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(const std::string& s, const std::string& head) {
    return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

// Removes the entry at path unless it is a directory or one of the inputs.
void remove_debris(const std::string& path, const std::unordered_set<std::string>& input_keys) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (input_keys.count(path_compare_key(path))) return;
    ::unlink(path.c_str());
}

using Clock = std::chrono::steady_clock;

// Temporaries that a killed or failed run of this deck left beside its
// targets: they never carry a final name, but no later run may take them for
// its own (and a joined file can be large). Under the lock no other
// run of this deck writes here, so everything of these names is debris: the
// temporaries of every output role (and of a writer's own temporary inside
// them), of the per-frame tables, of the manifest, and of the live frames in
// the run directories. A long run leaves tens of thousands (a second's work
// and more on a busy disk): after a failure record the sweep stops at the
// deadline, and the next run of the deck sweeps the rest.
void remove_run_debris(const RunFrame& frame, const std::vector<std::string>& result_paths,
                       Clock::time_point deadline = Clock::time_point::max()) {
    const auto due = [&deadline] { return deadline != Clock::time_point::max() && Clock::now() >= deadline; };
    std::unordered_set<std::string> input_keys;
    for (const std::string& in : frame.paths.inputs)
        if (!in.empty()) input_keys.insert(path_compare_key(in));
    const auto remove_temporaries_of = [&](const std::string& p) {
        if (p.empty()) return;
        remove_debris(temporary_path_for(p), input_keys);
        remove_debris(temporary_path_for(temporary_path_for(p)), input_keys);
    };
    for (const NamedOutputPath& e : frame.paths.roles)
        if (!input_keys.count(path_compare_key(e.path))) remove_temporaries_of(e.path);
    for (const std::string& p : result_paths) {
        if (due()) return;
        remove_temporaries_of(p);
    }
    remove_temporaries_of(frame.paths.summary_json);

    // The live results name the manifest and the run folders by the stem
    // std::filesystem gives, which differs from name_prefix for a deck named
    // ".inp" alone.
    const std::string stem = fs::path(frame.paths.input).stem().string();
    const std::string table_head = frame.paths.frame_table_head();
    const std::string table_tail = std::string(RunPaths::frame_table_tail()) + ".tmp";
    const std::string manifest_head = stem + ".results.json.";
    std::error_code ec;
    for (fs::directory_iterator it(frame.paths.result_dir, ec), end; !ec && it != end && !due(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!ends_with(name, ".tmp")) continue;
        if ((starts_with(name, table_head) && name.find(table_tail) != std::string::npos) ||
            starts_with(name, manifest_head))
            remove_debris(it->path().string(), input_keys);
    }
    const fs::path runs = fs::path(frame.paths.result_dir) / (stem + ".runs");
    for (fs::directory_iterator run(runs, ec), end; !ec && run != end && !due(); run.increment(ec)) {
        std::error_code rec;
        if (!run->is_directory(rec) || run->is_symlink(rec)) continue;
        for (fs::directory_iterator it(run->path(), rec), stop; !rec && it != stop && !due(); it.increment(rec)) {
            if (ends_with(it->path().filename().string(), ".tmp")) remove_debris(it->path().string(), input_keys);
        }
    }
}

bool is_one_of(const std::string& path, const std::vector<std::string>& list) {
    for (const std::string& x : list)
        if (same_output_path(path, x)) return true;
    return false;
}

// What a run that stops at this point leaves: the manifest closed "FAILED"
// (opened for the purpose when the run had not opened it yet but owns the
// folder), no result file under its final name, and the failure summary;
// then, that record complete, no temporary (as far as the sweep gets by the
// deadline a cancel sets). From the watchdog (abandon) the manifest is closed
// without waiting for the run's own writes.
void write_failure_record(const RunFrame& frame, LiveResults* live, const OutputLockHandle& lock,
                          const std::function<std::vector<std::string>()>& result_paths,
                          const std::exception& e, bool abandon) {
    try {
        if (live) {
            if (abandon) live->abandon(e.what());
            else live->finish("FAILED", e.what());
        } else if (lock) {
            LiveResults(frame.paths.result_dir, frame.paths.input, lock).finish("FAILED", e.what());
        }
    } catch (const std::exception& fe) {
        std::cerr << fe.what() << "\n";
    }
    std::vector<std::string> paths;
    try {
        paths = result_paths();
    } catch (const std::exception& le) {
        std::cerr << "[ERROR] " << le.what() << "\n";
    }
    const ArtifactResult r = quarantine_exact_result_files(paths, &std::cerr, frame.paths.inputs);
    if (!r.ok) std::cerr << "[ERROR] 失败收尾时仍有结果字段未隔离：" << r.message << "\n";

    const auto* input_error = dynamic_cast<const InputError*>(&e);
    std::string stage = "SOLVE";
    if (input_error) {
        stage = input_error->diagnostic.code == InputErrorCode::INVALID_ELEMENT_GEOMETRY ? "PREFLIGHT" : "PARSE";
    }
    const FailureInfo info = failure_info_from_exception(e, stage);
    std::string summary_path = frame.paths.summary_json;
    if (input_error && input_error->diagnostic.code == InputErrorCode::OUTPUT_PATH_CONFLICT &&
        input_error->diagnostic.detail.find("summary") != std::string::npos)
        summary_path.clear();
    // Whatever the first conflict named, never write the summary over
    // another role's file (an input among them).
    if (!summary_path.empty() && summary_role_shared(frame.paths.roles)) summary_path.clear();
    const ArtifactResult r2 = write_failed_summary_with_fallback(summary_path, frame.paths.input, frame.paths.name_prefix,
                                                                 frame.paths.result_dir, info, &std::cerr, "");
    if (!r2.ok) std::cerr << "[ERROR] 失败摘要最终未写入：" << r2.message << "\n";

    try {
        remove_run_debris(frame, paths, cancel_tidy_deadline());
    } catch (const std::exception& de) {
        std::cerr << "[ERROR] " << de.what() << "\n";
    }
}

}  // namespace

void run_in_frame(const RunFrame& frame, const std::function<void(LiveResults&)>& body) {
    OutputLockHandle lock;
    std::unique_ptr<LiveResults> live;
    const auto result_paths = [&] {
        return frame.quarantine_list ? frame.quarantine_list()
                                     : output_quarantine_paths(frame.paths.roles, frame.paths.result_dir, frame.paths.inputs);
    };
    const auto quarantine = [&](const std::vector<std::string>& paths) {
        return quarantine_exact_result_files(paths, &std::cerr, frame.paths.inputs);
    };
    // What the cancel watchdog sees of this run, set as the run gets them.
    std::atomic<LiveResults*> live_seen{nullptr};
    std::atomic<bool> folder_owned{false};
    const CancelRecordScope cancel_record([&](const std::exception& e) {
        write_failure_record(frame, live_seen.load(), folder_owned.load() ? lock : OutputLockHandle(),
                             result_paths, e, true);
    });
    try {
        lock = LiveResults::acquire_output_lock(frame.paths.result_dir, frame.paths.input);
        check_output_path_roles(frame.paths.roles, frame.paths.result_dir);
        refuse_special_output_files(frame.paths.roles);
        folder_owned = true;
        // An earlier run's summary (a COMPLETED one above all) and results
        // must not stand beside this run's manifest: they are moved aside,
        // the summary first, before the manifest says "RUNNING".
        std::vector<std::string> stale = result_paths();
        remove_run_debris(frame, stale);
        if (!summary_role_shared(frame.paths.roles) && !is_one_of(frame.paths.summary_json, frame.paths.inputs) &&
            !is_one_of(frame.paths.summary_json, stale))
            stale.insert(stale.begin(), frame.paths.summary_json);
        const ArtifactResult r = quarantine(stale);
        if (!r.ok) throw std::runtime_error("结果字段隔离失败：" + r.message);
        live = std::make_unique<LiveResults>(frame.paths.result_dir, frame.paths.input, lock);
        live_seen = live.get();
        body(*live);
        note_run_recorded();
    } catch (const LiveResultsBusyError& e) {
        const FailureRecordClaim claim;
        // The folder is another run's or cannot be written: touch nothing in
        // it, but leave the failure summary in the fallback place.
        const ArtifactResult r2 = write_failed_summary_with_fallback(
            "", frame.paths.input, frame.paths.name_prefix, frame.paths.result_dir,
            failure_info_from_exception(e, "SOLVE"), &std::cerr, "");
        if (!r2.ok) std::cerr << "[ERROR] 失败摘要最终未写入：" << r2.message << "\n";
        throw;
    } catch (const std::exception& e) {
        const FailureRecordClaim claim;
        // A refused folder (two roles on one file) gets no manifest.
        write_failure_record(frame, live.get(), folder_owned ? lock : OutputLockHandle(), result_paths, e, false);
        throw;
    }
}

}  // namespace quellarion
