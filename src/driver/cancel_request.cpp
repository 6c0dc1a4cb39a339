#include "driver/cancel_request.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/solution_error.hpp"

namespace quellarion {

namespace {

using RecordWriter = std::function<void(const std::exception&)>;

// Lock-free, so that the handler's exchange is async-signal-safe.
static_assert(std::atomic<bool>::is_always_lock_free);
// The one process-wide state of the program that stays a global: a signal
// handler has no arguments to receive it through. Runs see it only through
// the options' cancel_flag pointer.
std::atomic<bool> g_interrupt_cancel{false};
std::atomic<int> g_signal{0};
// When the watchdog woke to the signal, steady-clock ticks; 0 before.
std::atomic<std::chrono::steady_clock::rep> g_signal_time{0};
// Posted by the handler (sem_post is async-signal-safe); wakes the watchdog.
sem_t g_wake;
std::atomic<bool> g_wake_ready{false};

// Who writes the run's failure record. Never destroyed: the watchdog may
// still use it while the process runs its exit.
struct Registry {
    std::mutex m;
    std::vector<const RecordWriter*> writers;
    int run_claims = 0;       // the run's own failure handling is under way
    bool recorded = false;    // the run ended with its record
    bool watchdog_owns = false;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The watchdog writes the record: whoever would tear down what it uses waits
// for the end of the process instead.
[[noreturn]] void wait_for_the_end() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

extern "C" void on_interrupt(int sig) {
    if (!g_interrupt_cancel.exchange(true)) {
        g_signal.store(sig);
        if (g_wake_ready.load()) sem_post(&g_wake);
        return;
    }
    // Second request: the user wants the process gone, not a tidy stop.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void write_stderr(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(2, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

void watch() {
    while (sem_wait(&g_wake) != 0) {
        if (errno != EINTR) return;
    }
    g_signal_time.store(std::max<std::chrono::steady_clock::rep>(
        1, std::chrono::steady_clock::now().time_since_epoch().count()));
    sleep_seconds(kCancelGraceSeconds);
    Registry& r = registry();
    const RecordWriter* writer = nullptr;
    {
        const std::lock_guard<std::mutex> lock(r.m);
        if (r.run_claims == 0 && !r.recorded) {
            if (r.writers.empty()) {
                // No run has a record to write yet: end as the signal would.
                const int sig = g_signal.load();
                ::signal(sig, SIG_DFL);
                // This thread was started with the signals held.
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, sig);
                ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
                ::raise(sig);
                _exit(128 + sig);
            }
            r.watchdog_owns = true;
            writer = r.writers.back();
        }
    }
    if (!writer) {
        // The run is writing its record or has written it: leave it the time
        // to finish, then end a process held elsewhere (a full output pipe).
        sleep_seconds(2.0 * kCancelGraceSeconds);
        _exit(1);
    }
    // Should the record itself hang, the alarm's default action ends the process.
    ::alarm(10);
    reserve_final_names_for_this_thread();
    const SolutionValidationError error(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                        "phase=cancel_watchdog；用户取消求解");
    try {
        (*writer)(error);
    } catch (...) {
    }
    write_stderr(std::string("[ERROR] ") + error.what() + "\n");
    _exit(1);
}

}  // namespace

namespace {

sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void hold_interrupts_until_installed() noexcept {
    const sigset_t set = interrupt_signals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

const std::atomic<bool>* install_interrupt_cancel() {
    if (!g_wake_ready.load() && sem_init(&g_wake, 0, 0) == 0) {
        try {
            std::thread(watch).detach();
            g_wake_ready.store(true);
        } catch (const std::exception&) {
            // No watchdog: the request is still honoured at phase boundaries.
        }
    }
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // A signal held since the start is handled here, before anything else
    // of the run happens.
    const sigset_t set = interrupt_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return &g_interrupt_cancel;
}

std::chrono::steady_clock::time_point cancel_tidy_deadline() {
    using clock = std::chrono::steady_clock;
    const clock::rep at = g_signal_time.load();
    if (at == 0) return clock::time_point::max();
    return clock::time_point(clock::duration(at)) +
           std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(kCancelTidySeconds));
}

void refuse_if_cancelled(const std::atomic<bool>* flag, const std::string& phase) {
    if (flag && flag->load())
        throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                      "phase=" + phase + "；用户取消求解");
}

CancelRecordScope::CancelRecordScope(std::function<void(const std::exception&)> write_record) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.m);
    r.writers.push_back(new RecordWriter(std::move(write_record)));
}

CancelRecordScope::~CancelRecordScope() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.m);
    if (r.watchdog_owns) {
        lock.unlock();
        wait_for_the_end();
    }
    delete r.writers.back();
    r.writers.pop_back();
}

FailureRecordClaim::FailureRecordClaim() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.m);
    if (r.watchdog_owns) {
        lock.unlock();
        wait_for_the_end();
    }
    ++r.run_claims;
}

FailureRecordClaim::~FailureRecordClaim() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.m);
    --r.run_claims;
    r.recorded = true;
}

void note_run_recorded() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.m);
    if (r.watchdog_owns) {
        lock.unlock();
        wait_for_the_end();
    }
    r.recorded = true;
}

}  // namespace quellarion
