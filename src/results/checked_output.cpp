#include "results/checked_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "base/atomic_file.hpp"

namespace quellarion {

std::ofstream open_checked_output(const std::string& path) {
    std::ofstream out(temporary_path_for(path), std::ios::out | std::ios::trunc);
    if (!out.good()) throw std::runtime_error("无法写入: " + path);
    return out;
}

void finish_checked_output(std::ofstream& out, const std::string& path) {
    const std::string temp = temporary_path_for(path);
    out.flush();
    if (!out.good()) {
        out.close();
        if (temp != path) std::remove(temp.c_str());
        throw std::runtime_error("写入失败: " + path);
    }
    out.close();
    if (out.fail() || out.bad()) {
        if (temp != path) std::remove(temp.c_str());
        throw std::runtime_error("关闭输出失败: " + path);
    }
    atomic_replace_file(temp, path);
}

EarlyWriteback::EarlyWriteback(const std::string& path) {
    const std::string temp = temporary_path_for(path);
    // A target that is not a regular file is written in place (a pipe, a device).
    if (temp != path) fd_ = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
}

EarlyWriteback::~EarlyWriteback() {
    if (fd_ >= 0) ::close(fd_);
}

void EarlyWriteback::start() const {
#ifdef __linux__
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace quellarion
