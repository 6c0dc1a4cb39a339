#include "base/file_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace quellarion {

namespace {

// A full disk or quota is the target's failure whichever call meets it.
bool write_side(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

FileCopyFailure copy_through_buffer(int in_fd, int out_fd) {
    std::vector<char> buf(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(in_fd, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return FileCopyFailure::read;
        }
        if (got == 0) return FileCopyFailure::none;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out_fd, buf.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return FileCopyFailure::write;
            }
            done += put;
        }
    }
}

}  // namespace

FileCopyFailure copy_rest_of_file(int in_fd, int out_fd, bool plain_only) {
    if (!plain_only) {
        constexpr std::size_t kChunk = std::size_t{1} << 30;
        for (;;) {
            const ssize_t moved = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, kChunk, 0);
            if (moved == 0) return FileCopyFailure::none;
            if (moved > 0) continue;
            if (errno == EINTR) continue;
            if (write_side(errno)) return FileCopyFailure::write;
            // Refused for this pair or failed: the positions stand where the
            // kernel stopped, and the plain copy either finishes or names the side.
            break;
        }
    }
    return copy_through_buffer(in_fd, out_fd);
}

}  // namespace quellarion
