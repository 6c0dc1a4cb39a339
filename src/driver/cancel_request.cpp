#include "driver/cancel_request.hpp"

#include <signal.h>

#include "base/solution_error.hpp"

namespace quellarion {

namespace {

// Lock-free, so that the handler's exchange is async-signal-safe.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> g_interrupt_cancel{false};

extern "C" void on_interrupt(int sig) {
    if (!g_interrupt_cancel.exchange(true)) return;
    // Second request: the user wants the process gone, not a tidy stop.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

const std::atomic<bool>* install_interrupt_cancel() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    return &g_interrupt_cancel;
}

void refuse_if_cancelled(const std::atomic<bool>* flag, const std::string& phase) {
    if (flag && flag->load())
        throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                      "phase=" + phase + "；用户取消求解");
}

}  // namespace quellarion
