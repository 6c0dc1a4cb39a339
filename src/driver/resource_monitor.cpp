#include "driver/resource_monitor.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quellarion {

namespace {

// VmHWM in /proc/self/status is the peak resident set in kB.
std::uint64_t peak_from_proc_status() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    std::uint64_t kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            unsigned long long v = 0;
            if (std::sscanf(line + 6, "%llu", &v) == 1) kb = v;
            break;
        }
    }
    std::fclose(f);
    return kb * 1024u;
}

}  // namespace

std::uint64_t process_peak_working_set_bytes() {
    // The resource counters first: one call, where the status text costs an
    // open, a read and a close (a phase guard an arc on a small model).
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0 && ru.ru_maxrss > 0) {
        // Linux reports ru_maxrss in kilobytes.
        return static_cast<std::uint64_t>(ru.ru_maxrss) * 1024u;
    }
    return peak_from_proc_status();
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(getpid()); }

}  // namespace quellarion
