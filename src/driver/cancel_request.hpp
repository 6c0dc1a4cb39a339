#pragma once
// The cancel request of a run: a flag that SolverOptions and HeatOptions point
// to, tested at the runs' phase boundaries. An embedding caller may own one;
// the program owns the process-wide one that SIGINT and SIGTERM set.
#include <atomic>
#include <string>

namespace quellarion {

// Makes SIGINT and SIGTERM set the process-wide cancel flag and returns it.
// The handler does nothing but an atomic exchange; a second signal restores
// the default action and raises the signal again, ending the process at once.
// System calls interrupted by the first signal are restarted.
const std::atomic<bool>* install_interrupt_cancel();

// Throws SolutionValidationError RESOURCE_LIMIT_EXCEEDED with the message
// "phase=" + phase + "；用户取消求解" when flag is set; a null flag never is.
void refuse_if_cancelled(const std::atomic<bool>* flag, const std::string& phase);

}  // namespace quellarion
