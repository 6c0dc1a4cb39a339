#include "results/checked_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "base/atomic_file.hpp"
#include "base/write_failure.hpp"

namespace quellarion {

std::ofstream open_checked_output(const std::string& path) {
    // A pipe or a device is never a result file: nothing is made beside it.
    if (is_special_file(path)) throw std::runtime_error("无法写入: " + path);
    std::ofstream out(prepare_temporary_for(path), std::ios::out | std::ios::trunc);
    if (!out.good()) throw std::runtime_error("无法写入: " + path);
    return out;
}

void finish_checked_output(std::ofstream& out, const std::string& path) {
    const std::string temp = temporary_path_for(path);
    // A stream that failed earlier made no call since; errno still tells why.
    const int earlier = errno;
    const bool failed_before = !out.good();
    errno = 0;
    out.flush();
    if (!out.good()) {
        const int err = failed_before ? earlier : errno;
        out.close();
        std::remove(temp.c_str());
        throw std::runtime_error("写入失败: " + path + write_failure_reason(err));
    }
    errno = 0;
    out.close();
    if (out.fail() || out.bad()) {
        const int err = errno;
        std::remove(temp.c_str());
        throw std::runtime_error("关闭输出失败: " + path + write_failure_reason(err));
    }
    atomic_replace_file(temp, path);
}

void write_checked_text(const std::string& path, const std::string& text) {
    std::ofstream out = open_checked_output(path);
    out << text;
    finish_checked_output(out, path);
}

EarlyWriteback::EarlyWriteback(const std::string& path) : temp_(temporary_path_for(path)) {}

EarlyWriteback::~EarlyWriteback() {
    if (fd_ >= 0) ::close(fd_);
}

void EarlyWriteback::start() const {
#ifdef __linux__
    // Opened at the first start: a short file, never started, costs no open.
    // The temporary is a regular file of this run (prepare_temporary_for).
    if (fd_ < 0 && !tried_) {
        tried_ = true;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace quellarion
