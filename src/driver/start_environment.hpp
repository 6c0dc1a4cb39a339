#pragma once
// Settings that are read once, when the process loads: the program starts
// itself again with them unless the user chose.
// - OMP_WAIT_POLICY=passive: spinning idle OpenMP threads slow the BLAS
//   threads of the factorisation badly once the machine is busy.
// - GOMP_SPINCOUNT=1000 beside it, only when the factorisation's team fits
//   beside the machine's load: a short spin before sleeping spares the
//   wake-ups of its many short parallel loops, but costs more than it saves
//   when other work and the team outnumber the cores.
// - OMP_NUM_THREADS=<n> only when the address-space limit has no room for a
//   thread per core (see thread_address_space.hpp): OpenBLAS's constructor
//   reserves a buffer per thread of that team and, short of room, retries for
//   ever before main is reached.
// Runs before the C library has taken over the environment and before any
// shared library's constructor: plain C only, no stdio. The measurements
// behind each setting are in docs/performance.md.

namespace quellarion {

// The environment for the second start, or nullptr when envp already has
// every setting it needs (or the memory for it is not there). `spin` adds the
// short spin unless the user chose a wait policy or a spin count; a `team`
// above 0 adds OMP_NUM_THREADS=team unless the user chose OMP_NUM_THREADS.
// The array and the strings this function adds are allocated with malloc and
// live until exec.
char** start_environment(char** envp, bool spin, int team = 0);

// The OpenMP team that the address-space limit leaves room for when it is
// smaller than the cores this process may run on (at least 1), else 0.
int team_within_address_space();

// Whether a team of `team` threads fits beside a one-minute load average of
// `load` on `cpus` cores.
bool spin_fits(double load, int cpus, int team);

// spin_fits for this machine now: the load from /proc/loadavg, the cores
// this process may run on; false when either cannot be read.
bool room_to_spin(int team);

}  // namespace quellarion
