// The publisher's worker: jobs run one at a time, in order, on one thread
// that outlives them, and a wait or the worker's end never overtakes a job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/serial_worker.hpp"

namespace quellarion {
namespace {

TEST(SerialWorker, RunsJobsInOrderOnOneThreadOtherThanTheCaller) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        SerialWorker worker;
        for (int k = 0; k < 5; ++k) {
            worker.run([&, k] {
                // A slow job: the next run must wait for it.
                std::this_thread::sleep_for(std::chrono::milliseconds(k == 0 ? 20 : 1));
                order.push_back(k);
                threads.push_back(std::this_thread::get_id());
            });
        }
        worker.wait();
        EXPECT_EQ(order.size(), 5u);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const std::thread::id id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(SerialWorker, WaitAndTheEndBothWaitForTheJobUnderWay) {
    std::atomic<bool> done{false};
    SerialWorker worker;
    worker.wait();  // nothing handed yet: returns at once
    worker.run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        done = true;
    });
    worker.wait();
    EXPECT_TRUE(done.load());

    std::atomic<bool> last{false};
    {
        SerialWorker ending;
        ending.run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            last = true;
        });
    }
    EXPECT_TRUE(last.load());
}

// With a depth of 3 the caller hands on three jobs while the first is held,
// and the fourth waits for one of them to end; all run in order, and the end
// waits for every one handed on.
TEST(SerialWorker, HandsOnJobsUpToItsDepth) {
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::vector<int> order;
    std::atomic<int> handed{0};
    {
        SerialWorker worker(3);
        for (int k = 0; k < 3; ++k) {
            worker.run([&, k] {
                if (k == 0) const std::lock_guard<std::mutex> wait_for_gate(gate);
                order.push_back(k);
            });
            ++handed;
        }
        EXPECT_EQ(handed.load(), 3);
        std::thread fourth([&] {
            worker.run([&] { order.push_back(3); });
            ++handed;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(handed.load(), 3);
        held.unlock();
        fourth.join();
        EXPECT_EQ(handed.load(), 4);
        worker.run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            order.push_back(4);
        });
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace quellarion
