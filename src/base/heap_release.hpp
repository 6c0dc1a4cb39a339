#pragma once
// Free heap memory given back to the system.

namespace quellarion {

// The program keeps freed blocks in its heap (src/main.cpp), so a phase that
// frees hundreds of megabytes still holds them as resident pages. Before one
// large allocation that those freed pieces cannot serve (a large factor's
// workspace), giving them back keeps the peak at what is really live.
// Costs the pages being faulted in again when they are next used.
void release_free_heap();

}  // namespace quellarion
