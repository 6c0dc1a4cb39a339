/*
 * Publishes finished files by flushing a temporary's data, renaming it over its target and then
 * flushing the directory that holds the new name. Single moves and batches share the same retry
 * loop and the same mutex around the rename; a batch flushes its data on several threads first,
 * then renames in order. A thread-local recorder can divert moves into a list for the caller to
 * make later. One thread can reserve the renames for itself, after which the other threads' moves
 * block for good. The helpers that create files clear links and avoid blocking opens before
 * anything is written.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/path_util.hpp"

namespace quellarion {

namespace {

constexpr int kAttempts = 20;
// Enough flushes in flight to overlap the waits for the disk; more threads
// only cost memory (a run's final tables may number thousands).
constexpr std::size_t kFlushThreads = 8;

// Innermost live recorder of this thread; null means moves are made at once.
thread_local ReplacementRecorder* t_recorder = nullptr;

// The final names: one move at a time passes the gate, and once a thread has
// reserved them, only that thread's moves do.
std::mutex g_final_names;
// Read and written under g_final_names; once set it stays set.
bool g_final_names_reserved = false;
thread_local bool t_final_names_owner = false;

// Errors worth another try. Permission errors count too, so a lasting EACCES is reported only
// after 20 attempts, about 200 ms, while ENOENT ends the loop at once.
bool transient(int err) {
    return err == EINTR || err == EAGAIN || err == EBUSY || err == ETXTBSY || err == EACCES ||
           err == EPERM;
}

// Runs op until it succeeds, gives a permanent error or the attempts run out.
template <class Op>
bool with_retries(Op op) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (op()) return true;
        // op must leave its own failure in errno, since that alone decides whether to go on.
        if (!transient(errno)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool fsync_path(const std::string& path, int flags) {
    // O_NONBLOCK keeps the open from waiting when the path is a pipe.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a directory; that is not a lost write.
    const int err = errno;
    const bool ok = rc == 0 || err == EINVAL || err == EROFS;
    ::close(fd);
    // close may change errno, which with_retries reads next.
    errno = err;
    return ok;
}

bool rename_through_gate(const std::string& temp, const std::string& target) {
    std::unique_lock<std::mutex> gate(g_final_names);
    if (g_final_names_reserved && !t_final_names_owner) {
        // Sleeping with the gate held would block the reserving thread's own moves.
        gate.unlock();
        // The process ends under the reserving thread; this move never comes.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // The gate stays held through the retries, so a reservation waits until this move has
    // succeeded or failed.
    return with_retries([&] { return std::rename(temp.c_str(), target.c_str()) == 0; });
}

bool sync_data(const std::string& temp) {
    return with_retries([&] { return fsync_path(temp, O_RDONLY); });
}

}  // namespace

std::string temporary_path_for(const std::string& target_path) { return target_path + ".tmp"; }

void make_fresh_file(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
    // O_EXCL makes the open fail if an entry is still there, such as a directory, which is not
    // unlinked above.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
}

std::string prepare_temporary_for(const std::string& target_path) {
    std::string temp = temporary_path_for(target_path);
    make_fresh_file(temp);
    return temp;
}

bool is_special_file(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool prepare_in_place_file(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    // Without O_TRUNC or O_EXCL an existing file keeps its content. A pipe without a reader fails
    // here instead of blocking.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

// Recorders form a stack through outer_, so they must be destroyed on the same thread in reverse
// order of construction.
ReplacementRecorder::ReplacementRecorder() : outer_(t_recorder) { t_recorder = this; }

ReplacementRecorder::~ReplacementRecorder() { t_recorder = outer_; }

std::vector<FileReplacement> ReplacementRecorder::take() { return std::exchange(moves_, {}); }

namespace {

// Whether a move was made (false: the two paths are one).
bool replace_leaving_entry(const std::string& temp_path, const std::string& target_path) {
    if (temp_path == target_path) return false;
    const std::string failure = "无法原子发布结果: " + target_path;
    if (is_special_file(target_path)) throw std::runtime_error(failure);
    // The data must be on disk before the new name points at it.
    if (!sync_data(temp_path)) throw std::runtime_error(failure);
    if (!rename_through_gate(temp_path, target_path)) throw std::runtime_error(failure);
    return true;
}

}  // namespace

void atomic_replace_file(const std::string& temp_path, const std::string& target_path) {
    // Nothing is checked or flushed when recording; a bad target shows up only when the move is
    // made.
    if (t_recorder && temp_path != target_path) {
        t_recorder->moves_.emplace_back(temp_path, target_path);
        return;
    }
    if (replace_leaving_entry(temp_path, target_path)) sync_directory(path_dirname(target_path));
}

void move_unflushed(const std::string& temp_path, const std::string& target_path) {
    if (temp_path == target_path) return;
    if (is_special_file(target_path) || !rename_through_gate(temp_path, target_path))
        throw std::runtime_error("无法原子发布结果: " + target_path);
}

std::vector<unsigned char> sync_files_data(const std::vector<std::string>& paths) {
    // One byte per path, so threads can write neighbouring results without sharing an element.
    std::vector<unsigned char> synced(paths.size(), 1);
    std::atomic<std::size_t> next{0};
    const auto flush_some = [&] {
        // The shared counter hands each index to one thread, whichever is free next.
        for (std::size_t k; (k = next.fetch_add(1)) < paths.size();) {
            if (!paths[k].empty()) synced[k] = sync_data(paths[k]) ? 1 : 0;
        }
    };
    std::vector<std::thread> helpers;
    // The caller flushes too: 20 paths give 7 helpers, 3 paths give 2, and no paths give 0.
    const std::size_t wanted = std::min(kFlushThreads, paths.size()) - (paths.empty() ? 0 : 1);
    try {
        helpers.reserve(wanted);
        for (std::size_t t = 0; t < wanted; ++t) helpers.emplace_back(flush_some);
    } catch (const std::exception&) {
        // No thread (or no memory for one) to spare: the flushes that are
        // left are made here, one after the other.
    }
    flush_some();
    for (std::thread& t : helpers) t.join();
    return synced;
}

bool sync_directory(const std::string& dir) { return fsync_path(dir, O_RDONLY | O_DIRECTORY); }

std::vector<FileReplacement> joined_move_chains(const std::vector<FileReplacement>& moves) {
    std::vector<FileReplacement> joined;
    // Only neighbouring moves join: (a.tmp, a), (a, b) becomes (a.tmp, b), but an unrelated move
    // between them keeps them apart.
    for (const auto& [from, to] : moves) {
        if (!joined.empty() && joined.back().second == from) joined.back().second = to;
        else joined.emplace_back(from, to);
    }
    return joined;
}

void atomic_replace_files(const std::vector<FileReplacement>& moves) {
    if (t_recorder) {
        for (const auto& [temp, target] : moves) atomic_replace_file(temp, target);
        return;
    }
    std::vector<std::string> temps;
    temps.reserve(moves.size());
    // An empty string keeps the indexes of temps and moves aligned and is skipped by the flush.
    for (const auto& [temp, target] : moves) temps.push_back(temp == target ? std::string() : temp);
    const std::vector<unsigned char> synced = sync_files_data(temps);
    std::vector<std::string> dirs;
    std::size_t made = 0;
    for (; made < moves.size(); ++made) {
        const auto& [temp, target] = moves[made];
        if (temp == target) continue;
        if (!synced[made] || is_special_file(target) || !rename_through_gate(temp, target)) break;
        std::string dir = path_dirname(target);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    }
    // Runs before the throw, so the renames made ahead of a failure get their directories flushed
    // too, each directory once.
    for (const std::string& dir : dirs) sync_directory(dir);
    if (made < moves.size()) throw std::runtime_error("无法原子发布结果: " + moves[made].second);
}

void reserve_final_names_for_this_thread() {
    // Taking the gate waits for a rename under way on another thread.
    const std::lock_guard<std::mutex> gate(g_final_names);
    g_final_names_reserved = true;
    t_final_names_owner = true;
}

}  // namespace quellarion
