#pragma once
// The one record that travels in the kernels' arguments: the switch records of
// the rooms (never null; see kernel_switches.hpp) and the run state a kernel
// needs. A default context is a kernel called outside a run with no switch set.
// Kernels take it by const reference and read nothing of the environment.
#include "model/creep_clock.hpp"
#include "model/kernel_switches.hpp"
#include "model/shell_switches.hpp"
#include "model/spring_continuation_switches.hpp"

namespace quellarion {

struct SpringContinuationState;
struct StepKernelState;

struct KernelContext {
    const ModelSwitches* model = &kNoModelSwitches;
    const MaterialSwitches* materials = &kNoMaterialSwitches;
    const ElementSwitches* elements = &kNoElementSwitches;
    const StructuralSwitches* structural = &kNoStructuralSwitches;
    const AssemblySwitches* assembly = &kNoAssemblySwitches;
    const ShellSwitches* shells = &kNoShellSwitches;
    const ResultsSwitches* results = &kNoResultsSwitches;
    const SpringContinuationSwitches* springs = &kNoSpringContinuationSwitches;

    // Run state; null outside a run.
    const CreepClock* creep_clock = nullptr;
    // The static run's spring continuation (structural/spring_continuation);
    // null is the inactive state. Not const: the assembly marks the element it
    // evaluates and steps the path parameter in it, on the main thread only.
    SpringContinuationState* spring_continuation = nullptr;
    // What the static run's current step sets for the kernels
    // (model/step_kernel_state.hpp); null is the defaults.
    const StepKernelState* step_state = nullptr;
};

}  // namespace quellarion
