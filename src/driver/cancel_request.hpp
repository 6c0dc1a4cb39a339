#pragma once
// The cancel request of a run: a flag that SolverOptions and HeatOptions point
// to, tested at the runs' phase boundaries. An embedding caller may own one;
// the program owns the process-wide one that SIGINT and SIGTERM set.
//
// A phase can last long (a factorisation, a deck line that never ends, a write
// the system holds), so the program's request is also watched: when the run
// has not ended by the next phase boundary within a grace period, the watchdog
// writes the run's failure record itself (through the writer the record's
// owner registered), prints the "[ERROR] " line and ends the process with
// exit code 1.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace quellarion {

// Blocks SIGINT and SIGTERM for the thread, so that one sent while the
// process loads (before install_interrupt_cancel) waits for the handler
// instead of ending the process without a record. The block outlives a
// restart of the program image, and a signal sent meanwhile stays pending.
// Async-signal-safe; for the process's first moments only.
void hold_interrupts_until_installed() noexcept;

// Makes SIGINT and SIGTERM set the process-wide cancel flag and returns it,
// and starts the watchdog; then lets the two signals through, a held one
// first. The handler does nothing but an atomic exchange and a semaphore
// post; a second signal restores the default action and raises the signal
// again, ending the process at once. System calls interrupted by the first
// signal are restarted.
const std::atomic<bool>* install_interrupt_cancel();

// Throws SolutionValidationError RESOURCE_LIMIT_EXCEEDED with the message
// "phase=" + phase + "；用户取消求解" when flag is set; a null flag never is.
void refuse_if_cancelled(const std::atomic<bool>* flag, const std::string& phase);

// Seconds the watchdog leaves the run to reach a phase boundary.
constexpr double kCancelGraceSeconds = 1.0;

// Seconds after the program's cancel signal by which the failure record is
// written, whether by the run or by the watchdog, and the tidying after it
// (removing temporaries, which the next run of the deck also sweeps) has
// stopped: the process ends then.
constexpr double kCancelTidySeconds = 1.7;

// The time by which tidying after a failure record stops: kCancelTidySeconds
// after the program's cancel signal arrived; the steady clock's end of time
// while no signal has come.
std::chrono::steady_clock::time_point cancel_tidy_deadline();

// Registers, for the life of the scope, how the failure record of the run is
// written should the watchdog end it: the writer gets the cancel error and
// runs on the watchdog's thread while the run's own thread may still be
// anywhere (it can no longer move a file into a final name). The innermost
// scope's writer is used.
class CancelRecordScope {
public:
    explicit CancelRecordScope(std::function<void(const std::exception&)> write_record);
    ~CancelRecordScope();
    CancelRecordScope(const CancelRecordScope&) = delete;
    CancelRecordScope& operator=(const CancelRecordScope&) = delete;
};

// Held by the run's own failure handling, so that a run gets one failure
// record: when the watchdog writes it already, the constructor never returns
// (the process ends under the watchdog). On destruction the run counts as
// recorded, as it does after note_run_recorded.
class FailureRecordClaim {
public:
    FailureRecordClaim();
    ~FailureRecordClaim();
    FailureRecordClaim(const FailureRecordClaim&) = delete;
    FailureRecordClaim& operator=(const FailureRecordClaim&) = delete;
};

// The run ended with its record written (success or failure): the watchdog
// writes none; it only ends a process that does not end by itself.
void note_run_recorded();

}  // namespace quellarion
