#pragma once
// Process memory counters used for the working-set limit and the summaries.
#include <cstdint>

namespace quellarion {

// Peak resident memory of this process in bytes; 0 when it cannot be read,
// which never trips a working-set limit. Never throws.
std::uint64_t process_peak_working_set_bytes();

// Operating-system id of this process.
std::uint64_t current_process_id();

}  // namespace quellarion
