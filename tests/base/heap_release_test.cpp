// The program keeps freed blocks in its heap; giving them back must lower the
// resident size, or a large factorisation's peak counts them on top of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/heap_release.hpp"
#include "support/test_support.hpp"

namespace quellarion {
namespace {

double resident_mib() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1.0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

TEST(HeapRelease, FreedBlocksKeptInTheHeapLeaveTheResidentSet) {
    if (qlr_test::kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    EXPECT_EXIT(
        {
            // As the program sets its allocator (src/main.cpp).
            mallopt(M_MMAP_MAX, 0);
            mallopt(M_TRIM_THRESHOLD, -1);
            constexpr std::size_t kBlock = 32u << 20;
            char* blocks[8];
            for (char*& b : blocks) {
                b = static_cast<char*>(std::malloc(kBlock));
                if (b == nullptr) std::exit(3);
                std::memset(b, 1, kBlock);
            }
            // Freed except the last, so the freed ones cannot fall off the
            // heap's top: they stay resident until given back.
            for (int k = 0; k < 7; ++k) std::free(blocks[k]);
            const double kept = resident_mib();
            release_free_heap();
            const double after = resident_mib();
            std::fprintf(stderr, "resident %.0f MiB -> %.0f MiB\n", kept, after);
            std::free(blocks[7]);
            std::exit(kept - after > 150.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quellarion
