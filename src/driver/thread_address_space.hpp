#pragma once
// How many threads the address-space limit (RLIMIT_AS) leaves room for.
// OpenBLAS reserves a buffer of 128 MB of address space per BLAS thread: at
// load for the OpenMP default team (OMP_NUM_THREADS, else every core), and
// again whenever openblas_set_num_threads raises the count. A reservation that
// fails is retried for ever, at full CPU and deaf to the cancel guard, so the
// count must fit before OpenBLAS is asked. Each thread also takes a stack and,
// in time, a malloc arena of 64 MB. Plain C only: the start before the C
// library's set-up uses it.
#include <cstdint>

namespace quellarion {

// Address space a thread may come to reserve: the BLAS buffer, a malloc arena
// and a stack, rounded up.
constexpr std::uint64_t kAddressSpacePerThread = std::uint64_t{256} << 20;

// The address space still free under the soft RLIMIT_AS of this process (its
// mapped size from /proc/self/statm taken off), or UINT64_MAX when there is
// no limit or either cannot be read. Sets *limit to the limit (0 for none)
// when limit is not null.
std::uint64_t address_space_room(std::uint64_t* limit = nullptr);

// The threads whose reservations fit in room (0 when none), at most INT32_MAX.
std::int32_t threads_within(std::uint64_t room);

}  // namespace quellarion
