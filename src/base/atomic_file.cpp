#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/path_util.hpp"

namespace quellarion {

namespace {

constexpr int kAttempts = 20;

thread_local ReplacementRecorder* t_recorder = nullptr;

bool transient(int err) {
    return err == EINTR || err == EAGAIN || err == EBUSY || err == ETXTBSY || err == EACCES ||
           err == EPERM;
}

// Runs op until it succeeds, gives a permanent error or the attempts run out.
template <class Op>
bool with_retries(Op op) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (op()) return true;
        if (!transient(errno)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool fsync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a directory; that is not a lost write.
    const int err = errno;
    const bool ok = rc == 0 || err == EINVAL || err == EROFS;
    ::close(fd);
    errno = err;
    return ok;
}

}  // namespace

std::string temporary_path_for(const std::string& target_path) {
    struct stat st;
    if (::lstat(target_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return target_path;
    return target_path + ".tmp";
}

ReplacementRecorder::ReplacementRecorder() : outer_(t_recorder) { t_recorder = this; }

ReplacementRecorder::~ReplacementRecorder() { t_recorder = outer_; }

std::vector<FileReplacement> ReplacementRecorder::take() { return std::exchange(moves_, {}); }

void atomic_replace_file(const std::string& temp_path, const std::string& target_path) {
    if (temp_path == target_path) return;
    if (t_recorder) {
        t_recorder->moves_.emplace_back(temp_path, target_path);
        return;
    }
    const std::string failure = "无法原子发布结果: " + target_path;
    // The data must be on disk before the new name points at it.
    if (!with_retries([&] { return fsync_path(temp_path, O_RDONLY); }))
        throw std::runtime_error(failure);
    if (!with_retries([&] { return std::rename(temp_path.c_str(), target_path.c_str()) == 0; }))
        throw std::runtime_error(failure);
    fsync_path(path_dirname(target_path), O_RDONLY | O_DIRECTORY);
}

void atomic_replace_files(const std::vector<FileReplacement>& moves) {
    if (t_recorder) {
        for (const auto& [temp, target] : moves) atomic_replace_file(temp, target);
        return;
    }
    const auto sync_data = [](const std::string& temp) {
        return with_retries([&] { return fsync_path(temp, O_RDONLY); });
    };
    std::vector<unsigned char> synced(moves.size(), 1);
    {
        std::vector<std::thread> flushes;
        for (std::size_t k = 1; k < moves.size(); ++k) {
            if (moves[k].first == moves[k].second) continue;
            flushes.emplace_back([&, k] { synced[k] = sync_data(moves[k].first) ? 1 : 0; });
        }
        if (!moves.empty() && moves[0].first != moves[0].second) synced[0] = sync_data(moves[0].first) ? 1 : 0;
        for (std::thread& t : flushes) t.join();
    }
    std::vector<std::string> dirs;
    std::size_t made = 0;
    for (; made < moves.size(); ++made) {
        const auto& [temp, target] = moves[made];
        if (temp == target) continue;
        if (!synced[made] ||
            !with_retries([&] { return std::rename(temp.c_str(), target.c_str()) == 0; }))
            break;
        std::string dir = path_dirname(target);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    }
    for (const std::string& dir : dirs) fsync_path(dir, O_RDONLY | O_DIRECTORY);
    if (made < moves.size()) throw std::runtime_error("无法原子发布结果: " + moves[made].second);
}

}  // namespace quellarion
