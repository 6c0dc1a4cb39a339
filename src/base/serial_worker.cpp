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
    changed_.notify_all();
    thread_.join();
}

void SerialWorker::run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return !busy_; });
    job_ = std::move(job);
    busy_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    lock.unlock();
    changed_.notify_all();
}

void SerialWorker::wait() noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return !busy_; });
}

void SerialWorker::loop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stop_; });
        if (!busy_) return;
        std::function<void()> job = std::move(job_);
        lock.unlock();
        job();
        // The job's captures go before the wait ends: they may hold what the
        // waiting thread frees next.
        job = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace quellarion
