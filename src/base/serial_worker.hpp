#pragma once
// One thread that runs the jobs handed to it, one at a time, for as long as
// the worker lives. A job a frame on a thread of its own paid the thread's
// start and, where the job formats in parallel, a new team for it each time.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quellarion {

class SerialWorker {
public:
    SerialWorker() = default;
    // Waits for the job under way, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Waits for the job under way, then hands job to the thread (started at
    // the first job). The job must not throw.
    void run(std::function<void()> job);
    // Returns when no job is under way.
    void wait() noexcept;

private:
    void loop();

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quellarion
