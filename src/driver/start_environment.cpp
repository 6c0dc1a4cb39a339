/*
 * Decides which OpenMP settings a restarted process should get and builds its environment array.
 * The two probes, team_within_address_space and room_to_spin, supply values that fit the team and
 * spin arguments of start_environment, which lets the user's own settings win. Probes that cannot
 * read the machine fall back to adding nothing: no team, no spin.
 */
#include "driver/start_environment.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "driver/thread_address_space.hpp"

namespace quellarion {

namespace {

constexpr char kWait[] = "OMP_WAIT_POLICY=";
// Writable arrays, as the environment is an array of char*; static storage keeps them valid after
// start_environment returns.
char kPassive[] = "OMP_WAIT_POLICY=passive";
constexpr char kSpinCount[] = "GOMP_SPINCOUNT=";
char kShortSpin[] = "GOMP_SPINCOUNT=1000";
constexpr char kTeam[] = "OMP_NUM_THREADS=";

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// "OMP_NUM_THREADS=" + team in decimal.
char* team_setting(int team) {
    char digits[16];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(team); v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    // sizeof kTeam counts the terminating null, which leaves room for the one written at the end.
    char* text = static_cast<char*>(std::malloc(sizeof kTeam + static_cast<std::size_t>(n)));
    if (text == nullptr) return nullptr;
    std::memcpy(text, kTeam, sizeof kTeam - 1);
    char* at = text + sizeof kTeam - 1;
    while (n > 0) *at++ = digits[--n];
    *at = '\0';
    return text;
}

// Counts the cores in this process's affinity mask, which may be fewer than the machine has; 0
// means unknown.
int usable_cores() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
    return CPU_COUNT(&cpus);
}

}  // namespace

char** start_environment(char** envp, bool spin, int team) {
    if (envp == nullptr) return nullptr;
    std::size_t count = 0;
    bool wait_chosen = false;
    bool spin_chosen = false;
    bool team_chosen = false;
    for (; envp[count] != nullptr; ++count) {
        if (starts_with(envp[count], kWait)) wait_chosen = true;
        if (starts_with(envp[count], kSpinCount)) spin_chosen = true;
        if (starts_with(envp[count], kTeam)) team_chosen = true;
    }
    const bool add_team = team > 0 && !team_chosen;
    // A second start finds the settings added by the first and ends here, so the restart does not
    // repeat.
    if (wait_chosen && !add_team) return nullptr;
    // Four extra slots: wait policy, spin count, team and the closing null.
    char** env = static_cast<char**>(std::malloc(sizeof(char*) * (count + 4)));
    if (env == nullptr) return nullptr;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) env[n++] = envp[i];
    if (!wait_chosen) {
        env[n++] = kPassive;
        if (spin && !spin_chosen) env[n++] = kShortSpin;
    }
    if (add_team) {
        char* setting = team_setting(team);
        if (setting == nullptr) {
            std::free(env);
            return nullptr;
        }
        env[n++] = setting;
    }
    env[n] = nullptr;
    return env;
}

// On 16 cores, 2 GB of room fits 2048 / 256 = 8 threads, so the result is 8; with 100 MB nothing
// fits and it is 1.
int team_within_address_space() {
    const int cores = usable_cores();
    const std::int32_t fit = threads_within(address_space_room());
    if (cores <= 0 || fit >= cores) return 0;
    return fit > 0 ? fit : 1;
}

// With 16 cores and a team of 8 the load must stay below 9; a team on every core needs a load
// below 1.
bool spin_fits(double load, int cpus, int team) {
    // A load below one more than the cores the team leaves free: an idle
    // machine's stray fraction of a process does not count as busy.
    return cpus > 0 && team > 0 && load >= 0.0 && load < static_cast<double>(cpus - team + 1);
}

bool room_to_spin(int team) {
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // "<whole>.<fraction> ..." read by hand: this runs before the C library's
    // own start-up is complete.
    double load = 0.0;
    const char* at = text;
    if (*at < '0' || *at > '9') return false;
    for (; *at >= '0' && *at <= '9'; ++at) load = load * 10.0 + (*at - '0');
    if (*at == '.') {
        double scale = 0.1;
        for (++at; *at >= '0' && *at <= '9'; ++at, scale *= 0.1) load += (*at - '0') * scale;
    }
    const int count = usable_cores();
    if (count <= 0) return false;
    // Without the cap, a team larger than the core count would be refused even on an idle machine.
    return spin_fits(load, count, team < count ? team : count);
}

}  // namespace quellarion
