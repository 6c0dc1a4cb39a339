/*
 * Works out the address space left under the soft limit and how many threads it can carry. A
 * figure that cannot be read counts as unlimited room, so a failed read does not shrink the team.
 */
#include "driver/thread_address_space.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

namespace quellarion {

std::uint64_t address_space_room(std::uint64_t* limit) {
    if (limit != nullptr) *limit = 0;
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    const std::uint64_t cap = static_cast<std::uint64_t>(rl.rlim_cur);
    if (limit != nullptr) *limit = cap;
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UINT64_MAX;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return UINT64_MAX;
    // The first field, the mapped size in pages, read by hand: no stdio yet.
    std::uint64_t pages = 0;
    ssize_t at = 0;
    if (text[0] < '0' || text[0] > '9') return UINT64_MAX;
    for (; at < got && text[at] >= '0' && text[at] <= '9'; ++at) pages = pages * 10 + (text[at] - '0');
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return UINT64_MAX;
    const std::uint64_t mapped = pages * static_cast<std::uint64_t>(page);
    // Unsigned subtraction would wrap to a huge room if the mapped size had passed the limit.
    return mapped < cap ? cap - mapped : 0;
}

std::int32_t threads_within(std::uint64_t room) {
    // 1000 MB gives 1000 / 256 = 3 threads. UINT64_MAX gives about 2^36, hence the clamp before
    // narrowing.
    const std::uint64_t n = room / kAddressSpacePerThread;
    return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
}

}  // namespace quellarion
