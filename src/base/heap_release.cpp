/*
 * Has glibc return free heap pages, leaving minimal slack on top.
 */
#include "base/heap_release.hpp"

#include <malloc.h>

namespace quellarion {

void release_free_heap() { malloc_trim(0); }

}  // namespace quellarion
