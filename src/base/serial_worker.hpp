#pragma once
// One thread that runs the jobs handed to it, one at a time and in order, for
// as long as the worker lives. A job a frame on a thread of its own paid the
// thread's start and, where the job formats in parallel, a new team for it
// each time.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quellarion {

class SerialWorker {
public:
    // depth: how many jobs may be handed on before one of them ends (1: the
    // caller waits for the job under way before it hands on the next).
    explicit SerialWorker(std::size_t depth = 1) : depth_(depth < 1 ? 1 : depth) {}
    // Waits for the jobs handed on, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Waits until fewer than depth jobs are unfinished, then hands job to the
    // thread (started at the first job). The job must not throw.
    void run(std::function<void()> job);
    // Returns when every job handed on has ended.
    void wait() noexcept;

private:
    void loop();

    std::size_t depth_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::size_t unfinished_ = 0;  // queued or under way
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quellarion
