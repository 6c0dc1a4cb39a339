/*
 * The caller and one lazily started thread share a job queue, guarded by one mutex and one
 * condition variable. A job counts in unfinished_ from its push until it has run, which is what
 * run and wait block on.
 */
#include "base/serial_worker.hpp"

#include <utility>

namespace quellarion {

SerialWorker::~SerialWorker() {
    wait();
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    // Both sides wait on this one variable with different conditions, hence notify_all.
    changed_.notify_all();
    thread_.join();
}

void SerialWorker::run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return unfinished_ < depth_; });
    jobs_.push_back(std::move(job));
    ++unfinished_;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    lock.unlock();
    changed_.notify_all();
}

void SerialWorker::wait() noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return unfinished_ == 0; });
}

void SerialWorker::loop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return !jobs_.empty() || stop_; });
        // Reached with an empty queue only when stop_ is set, so queued jobs run first.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // The job's captures go before the wait ends: they may hold what the
        // waiting thread frees next.
        job = nullptr;
        lock.lock();
        --unfinished_;
        changed_.notify_all();
    }
}

}  // namespace quellarion
