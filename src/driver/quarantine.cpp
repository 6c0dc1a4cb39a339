/*
 * Moves result files aside under a free name, or deletes them, and gathers what went wrong in one
 * ArtifactResult. Quarantine collects comparison keys of the inputs, then takes each remaining
 * path through a status check, the reservation of a new name and the removal of the old one.
 * Reservation must precede removal, so that the content has a second name before the first
 * disappears. File system errors are read as error codes, so trouble with one path is recorded and
 * the next path still gets its turn.
 */
#include "driver/quarantine.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "base/path_util.hpp"

namespace fs = std::filesystem;

namespace quellarion {

namespace {

const char* const kQuarantineAction = "结果字段隔离失败";
const char* const kRemoveAction = "结果字段删除失败";
constexpr int kQuarantineNames = 10000;

std::string quarantine_name(const std::string& path, int attempt) {
    if (attempt == 0) return path + ".failed-stale";
    return path + ".failed-stale." + std::to_string(attempt);
}

bool is_missing(const fs::file_status& st) { return st.type() == fs::file_type::not_found; }

// Reserves a free quarantine name for p; returns it, or "" after reporting
// why no name could be reserved (also when every name is taken).
std::string reserve_quarantine_name(const std::string& p, ArtifactResult& result,
                                    std::ostream* log) {
    for (int attempt = 0; attempt < kQuarantineNames; ++attempt) {
        const std::string c = quarantine_name(p, attempt);
        std::error_code link_ec;
        // Creating the link tests and claims the name in one step; checking for a free name first
        // would let another process take it in between.
        fs::create_hard_link(p, c, link_ec);
        if (!link_ec) return c;
        if (link_ec == std::errc::file_exists) continue;
        std::error_code copy_ec;
        // Reached when linking failed for a reason other than a taken name, for instance on a file
        // system without hard links.
        if (fs::copy_file(p, c, fs::copy_options::none, copy_ec) && !copy_ec) return c;
        if (copy_ec == std::errc::file_exists) continue;
        append_failure(result, artifact_failure(kQuarantineAction, p,
                                                "原子占位到 " + c + " 失败：hard_link=" +
                                                    link_ec.message() +
                                                    "；copy=" + copy_ec.message(),
                                                log));
        return std::string();
    }
    // Nothing is recorded here when names 0 to 9999 are all taken; the closing status check in
    // quarantine_one finds p still present and records it.
    return std::string();
}

void quarantine_one(const std::string& p, ArtifactResult& result, std::ostream* log) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    // Must be tested before ec, since status() may set ec for a missing path too. A path below a
    // regular file also counts as not found, hence the look at the parent.
    if (is_missing(st)) {
        // A missing result file is normal; only a parent that is not a
        // directory means the path cannot be a result path.
        const fs::path parent = fs::path(p).parent_path();
        if (parent.empty()) return;
        std::error_code pec;
        const fs::file_status pst = fs::status(parent, pec);
        if (is_missing(pst)) return;
        if (pec) {
            append_failure(result, artifact_failure(kQuarantineAction, p, pec.message(), log));
        } else if (!fs::is_directory(pst)) {
            append_failure(result, artifact_failure(kQuarantineAction, p, "字段父路径不是目录", log));
        }
        return;
    }
    if (ec) {
        append_failure(result, artifact_failure(kQuarantineAction, p, ec.message(), log));
        return;
    }
    if (!fs::is_regular_file(st)) {
        append_failure(result, artifact_failure(kQuarantineAction, p, "目标不是普通文件", log));
        return;
    }
    const std::string c = reserve_quarantine_name(p, result, log);
    if (!c.empty()) {
        std::error_code rec;
        const bool removed = fs::remove(p, rec);
        // remove() returns false without an error when the file is already gone, so both values
        // are checked.
        if (rec || !removed) {
            const std::string why = rec ? rec.message() : std::string("remove 失败");
            append_failure(result, artifact_failure(kQuarantineAction, p,
                                                    "已保留隔离副本 " + c + "，但删除源文件失败：" + why,
                                                    log));
        }
    }
    std::error_code fec;
    const fs::file_status after = fs::status(p, fec);
    // Also runs after a failed reservation or removal, so one path can record two failures. An
    // unknown status is not taken as proof that the file remains.
    if (fs::status_known(after) && !is_missing(after)) {
        append_failure(result, artifact_failure(kQuarantineAction, p,
                                                "failed-stale 名称耗尽或源文件未移除", log));
    }
}

}  // namespace

ArtifactResult quarantine_exact_result_files(const std::vector<std::string>& paths,
                                             std::ostream* log,
                                             const std::vector<std::string>& inputs) {
    ArtifactResult result;
    // An exception, for example from building a key, ends the loop: later paths stay unmoved,
    // while failures recorded so far are still returned.
    try {
        std::set<std::string> input_keys;
        for (const std::string& in : inputs) {
            if (!in.empty()) input_keys.insert(path_compare_key(in));
        }
        for (const std::string& p : paths) {
            if (p.empty()) continue;
            // An input is never a stale result, whatever role it was given.
            if (!input_keys.empty() && input_keys.count(path_compare_key(p))) continue;
            quarantine_one(p, result, log);
        }
    } catch (const std::exception& e) {
        append_failure(result, artifact_failure(kQuarantineAction, std::string(), e.what(), log));
    } catch (...) {
        append_failure(result, artifact_failure(kQuarantineAction, std::string(), "未知异常", log));
    }
    return result;
}

ArtifactResult remove_exact_result_files(const std::vector<std::string>& paths,
                                         std::ostream* log) {
    ArtifactResult result;
    for (const std::string& p : paths) {
        if (p.empty()) continue;
        std::error_code ec;
        const bool exists = fs::exists(p, ec);
        if (exists) {
            std::error_code rec;
            const bool removed = fs::remove(p, rec);
            if (!rec && removed) continue;
            append_failure(result, artifact_failure(kRemoveAction, p,
                                                    rec ? rec.message() : std::string("remove 失败"),
                                                    log));
            continue;
        }
        // A path that does not exist counts as done; only a status that could not be read is
        // recorded.
        if (!ec || ec == std::errc::no_such_file_or_directory) continue;
        append_failure(result, artifact_failure(kRemoveAction, p, ec.message(), log));
    }
    return result;
}

}  // namespace quellarion
