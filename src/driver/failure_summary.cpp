/*
 * Writes a small JSON record of a failed run and, when the requested place cannot be written,
 * tries a second place under the temporary directory. The fallback writer calls the plain writer
 * on the requested path first; only after that fails does it take the caller's fallback path or
 * claim a fresh directory, and then it runs the same writer again. Failures travel as
 * ArtifactResult values, and artifact_failure logs each one as it builds it. The only state kept
 * between calls is an atomic counter used in claim names.
 */
#include "driver/failure_summary.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/input_diagnostics.hpp"
#include "base/json_quote.hpp"

namespace fs = std::filesystem;

namespace quellarion {

namespace {

const char* const kWriteAction = "失败摘要写入失败";
const char* const kClaimAction = "fallback claim 失败";
const char* const kHandleAction = "失败摘要处理失败";

// A null log means standard error, so callers can pass their pointer on unchecked.
std::ostream& log_stream(std::ostream* log) { return log ? *log : std::cerr; }

// An empty value is null; every other one is quoted in the summary form.
void write_json_string_or_null(std::ostream& out, const std::string& value) {
    if (value.empty()) out << "null";
    else out << quote_text(value);
}

// For console messages only: falls back to the path as given.
std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    return abs.string();
}

// Takes the error number as an argument, so callers must read errno before another call can
// overwrite it.
std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The fallback root lies in a directory other users can write to. It is used
// only when it is a real directory (not a link) owned by this user; it is
// created private. Returns "" when usable, else the reason.
std::string prepare_private_directory(const std::string& dir) {
    // EEXIST is accepted because an earlier run may have left the directory; the checks below then
    // decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
    struct stat st;
    // lstat does not follow a link, so a link to a directory fails the S_ISDIR test instead of
    // passing as its target.
    if (::lstat(dir.c_str(), &st) != 0) return errno_text(errno);
    if (!S_ISDIR(st.st_mode)) return "fallback 根路径不是目录";
    if (st.st_uid != ::geteuid()) return "fallback 根路径不属于当前用户";
    return std::string();
}

// Picks the fallback root: the shared name when it is ours, else a per-user
// name beside it. Fills dir and returns "" on success, else the failure detail.
std::string choose_fallback_root(std::string& dir) {
    const std::string shared = failed_summary_fallback_directory();
    // Set before any check, so that a failing caller still has a path to put in its message.
    dir = shared;
    std::error_code ec;
    const fs::path parent = fs::path(shared).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return ec.message();
    }
    if (prepare_private_directory(shared).empty()) return std::string();
    // For user id 1000 the second candidate is the shared path with "_1000" appended; it must pass
    // the same checks.
    dir = shared + "_" + std::to_string(::geteuid());
    return prepare_private_directory(dir);
}

// Replaces characters one for one, so "a/b:c" becomes "a_b_c". The slash matters most: left in, it
// would add a directory level to the claim path. An empty prefix becomes "input".
std::string sanitize_prefix(const std::string& prefix) {
    if (prefix.empty()) return "input";
    std::string s = prefix;
    for (char& c : s) {
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return s;
}

// Reserves a new directory and returns the path of a summary inside it; the summary itself is not
// written here. Clock ticks and the serial make a clash unlikely, and the mkdir loop settles the
// clashes that remain, such as those between processes, whose serials all start at 0.
ArtifactResult claim_unique_fallback_path(const std::string& prefix, std::ostream* log) {
    static std::atomic<std::uint64_t> serial{0};
    const std::int64_t ticks = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // fetch_add returns the value before the increment, so two threads reading the same tick still
    // get different names.
    const std::uint64_t n = serial.fetch_add(1);
    const std::string safe = sanitize_prefix(prefix);
    const std::string base = safe + "_" + std::to_string(ticks) + "_" + std::to_string(n);

    std::string root;
    const std::string why = choose_fallback_root(root);
    if (!why.empty()) return artifact_failure(kClaimAction, root, why, log);

    for (int i = 0; i < 1024; ++i) {
        // With prefix "job", tick 500 and serial 0, the first try is "job_500_0.claim", the second
        // "job_500_0_1.claim".
        const std::string name = (i == 0 ? base : base + "_" + std::to_string(i)) + ".claim";
        const fs::path claim = fs::path(root) / name;
        // Creating the directory is the reservation; it fails when the name exists.
        if (::mkdir(claim.c_str(), 0700) == 0) {
            return ArtifactResult{true, (claim / (safe + ".summary.json")).string(), std::string()};
        }
        // Only a taken name is worth another try; another error, such as a missing permission,
        // ends the search at once.
        if (errno != EEXIST) return artifact_failure(kClaimAction, claim.string(), errno_text(errno), log);
    }
    return artifact_failure(kClaimAction, root, "唯一 claim 名称耗尽", log);
}

ArtifactResult write_summary_file(const std::string& summary_path, const std::string& inp_path,
                                  const std::string& name_prefix, const std::string& result_dir,
                                  const FailureInfo& info, std::ostream* log) {
    auto fail = [&](const std::string& detail) {
        return artifact_failure(kWriteAction, summary_path, detail, log);
    };
    if (summary_path.empty()) return fail("摘要路径为空");
    // A bare file name has an empty parent and means the current directory, so there is nothing to
    // check or create.
    const fs::path parent = fs::path(summary_path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        const fs::file_status st = fs::status(parent, ec);
        // A missing parent can also set ec, so it is recognised by its type before ec is treated
        // as a real error.
        const bool missing = st.type() == fs::file_type::not_found;
        if (ec && !missing) return fail(ec.message());
        if (!ec && !fs::is_directory(st)) return fail("摘要父路径不是目录");
        if (missing) {
            std::error_code cec;
            fs::create_directories(parent, cec);
            if (cec) return fail(cec.message());
        }
    }
    // Written under its temporary name and moved into place, so that a run
    // killed meanwhile never leaves a cut-off summary under the final name.
    std::error_code dir_ec;
    if (fs::is_directory(fs::path(summary_path), dir_ec) || is_special_file(summary_path))
        return fail("ofstream 打开失败");
    const std::string temp = prepare_temporary_for(summary_path);
    std::ofstream out(temp, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) return fail("ofstream 打开失败");
    // For use only once the temporary file is open: it closes the stream, then deletes the partial
    // file, so a failed write leaves no debris.
    const auto fail_removing = [&](const std::string& detail) {
        out.close();
        std::remove(temp.c_str());
        return fail(detail);
    };
    // Ends each member with a comma, so another member must always follow; "line" is written last,
    // by hand, without one.
    auto member = [&](const char* key, const std::string& value) {
        out << "  \"" << key << "\": ";
        write_json_string_or_null(out, value);
        out << ",\n";
    };
    out << "{\n";
    member("inp", inp_path);
    member("name_prefix", name_prefix);
    member("result_dir", result_dir);
    out << "  \"status\": \"FAILED\",\n";
    member("stage", info.stage);
    member("error_code", info.error_code);
    member("message", info.message);
    member("keyword", info.keyword);
    member("source", info.source);
    out << "  \"line\": ";
    // Lines count from 1: 12 is written as 12, while 0 or a negative value becomes null.
    if (info.line >= 1) out << info.line;
    else out << "null";
    out << "\n}\n";
    // Pushes buffered bytes out so that a write error, such as a full disk, shows in the stream
    // state before the file replaces an older summary.
    out.flush();
    if (!out) return fail_removing("ofstream 写入失败");
    out.close();
    if (out.fail() || out.bad()) return fail_removing("ofstream 关闭失败");
    try {
        // Must come after the close, when the temporary file is complete.
        atomic_replace_file(temp, summary_path);
    } catch (const std::exception& e) {
        std::remove(temp.c_str());
        return fail(e.what());
    }
    return ArtifactResult{true, summary_path, std::string()};
}

}  // namespace

ArtifactResult artifact_failure(const std::string& action, const std::string& path,
                                const std::string& detail, std::ostream* log) {
    ArtifactResult r{false, path, action + " path=" + path + " detail=" + detail};
    log_stream(log) << "[ERROR] " << r.message << "\n";
    return r;
}

// Merges a further failure into a result: messages are joined in order, but the first non-empty
// path stays. Nothing is logged here.
void append_failure(ArtifactResult& into, const ArtifactResult& failure) {
    into.ok = false;
    if (into.message.empty()) into.message = failure.message;
    else into.message += "；" + failure.message;
    if (into.path.empty()) into.path = failure.path;
}

// Turns exceptions thrown while writing into an ordinary failed result, which lets the fallback
// code below go on to its second attempt.
ArtifactResult write_failed_summary_json(const std::string& summary_path,
                                         const std::string& inp_path,
                                         const std::string& name_prefix,
                                         const std::string& result_dir, const FailureInfo& info,
                                         std::ostream* log) {
    try {
        return write_summary_file(summary_path, inp_path, name_prefix, result_dir, info, log);
    } catch (const std::exception& e) {
        return artifact_failure(kWriteAction, summary_path, e.what(), log);
    } catch (...) {
        return artifact_failure(kWriteAction, summary_path, "未知异常", log);
    }
}

// Only computes the path and creates nothing. Without a usable temporary directory it falls back
// to the current one, and if the path cannot be made absolute it is returned as built.
std::string failed_summary_fallback_directory() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = ".";
    const fs::path dir = tmp / "Quellarion_failed_summaries";
    std::error_code aec;
    const fs::path abs = fs::absolute(dir, aec);
    return aec ? dir.string() : abs.string();
}

// On success the returned path tells where the summary really is, which may differ from
// summary_path. A non-empty fallback_path is used as given, with no claim made.
ArtifactResult write_failed_summary_with_fallback(const std::string& summary_path,
                                                  const std::string& inp_path,
                                                  const std::string& name_prefix,
                                                  const std::string& result_dir,
                                                  const FailureInfo& info, std::ostream* log,
                                                  const std::string& fallback_path) {
    try {
        const ArtifactResult r1 =
            write_failed_summary_json(summary_path, inp_path, name_prefix, result_dir, info, log);
        if (r1.ok) return r1;
        const ArtifactResult fb = fallback_path.empty()
                                      ? claim_unique_fallback_path(name_prefix, log)
                                      : ArtifactResult{true, fallback_path, std::string()};
        // Built directly, not through artifact_failure, because both parts have already been
        // logged.
        if (!fb.ok) return ArtifactResult{false, fb.path, "双重失败：" + r1.message + "；" + fb.message};
        log_stream(log) << "[ERROR] 原失败摘要写入失败，尝试 fallback 绝对路径=" << absolute_path(fb.path)
                        << "\n";
        const ArtifactResult r2 =
            write_failed_summary_json(fb.path, inp_path, name_prefix, result_dir, info, log);
        if (r2.ok) {
            log_stream(log) << "[ERROR] 原结果目录摘要不可写，FAILED 摘要已写入 fallback 绝对路径="
                            << absolute_path(r2.path) << "\n";
            return r2;
        }
        ArtifactResult both{false, r2.path, "双重失败：" + r1.message + "；" + r2.message};
        log_stream(log) << "[ERROR] 失败摘要双重失败：原路径=" << absolute_path(summary_path)
                        << "；fallback=" << absolute_path(fb.path) << "\n";
        return both;
    } catch (const std::exception& e) {
        return artifact_failure(kHandleAction, summary_path, e.what(), log);
    } catch (...) {
        return artifact_failure(kHandleAction, summary_path, "未知异常", log);
    }
}

}  // namespace quellarion
