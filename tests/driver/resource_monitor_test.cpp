/*
 * Checks that the reported peak memory rises once a large block is touched, and that the process
 * id matches getpid.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>

#include "driver/resource_monitor.hpp"

using namespace quellarion;

TEST(ResourceMonitor, PeakWorkingSetGrowsWithTouchedMemory) {
    const std::uint64_t before = process_peak_working_set_bytes();
    EXPECT_GT(before, 1u << 20);  // a running test binary holds more than 1 MiB
    const std::size_t n = std::size_t(64) << 20;
    std::unique_ptr<char[]> block(new char[n]);
    // Untouched pages need not be resident, so every byte is written; half of the 64 MiB must
    // show.
    std::memset(block.get(), 1, n);
    const std::uint64_t after = process_peak_working_set_bytes();
    EXPECT_GE(after, before + n / 2) << before << " -> " << after;
    EXPECT_EQ(block[n - 1], 1);
}

TEST(ResourceMonitor, ProcessId) { EXPECT_EQ(current_process_id(), static_cast<std::uint64_t>(getpid())); }
