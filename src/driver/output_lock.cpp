#include "driver/output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/input_diagnostics.hpp"

namespace quellarion {

OutputLockFile::~OutputLockFile() {
    if (fd_ >= 0) ::close(fd_);
}

OutputLockHandle lock_output_file(const std::string& lock_path) {
    const std::string busy = "结果目录正在使用或不可写，请为本次任务选择独立目录: " + lock_path;
    // Never through a link (the lock would be a file elsewhere) and never
    // waiting on a pipe put in its place.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(lock_path.c_str(), flags, 0666);
    if (fd < 0 && errno == ELOOP && ::unlink(lock_path.c_str()) == 0) fd = ::open(lock_path.c_str(), flags, 0666);
    if (fd < 0) throw LiveResultsBusyError(busy);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LiveResultsBusyError(busy);
    }
    // flock belongs to the open file description, so a second open of the same
    // file, in this process or another, cannot take it while this one holds it.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        throw LiveResultsBusyError(busy);
    }
    try {
        return std::make_shared<OutputLockFile>(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

}  // namespace quellarion
