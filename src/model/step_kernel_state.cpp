/*
 * Gives kernels a step record by reference, falling back to one shared constant default when the
 * context has none.
 */
#include "model/step_kernel_state.hpp"

namespace quellarion {

namespace {
const StepKernelState kNoStepKernelState{};
}  // namespace

const StepKernelState& step_kernel_state_of(const KernelContext& ctx) {
    return ctx.step_state != nullptr ? *ctx.step_state : kNoStepKernelState;
}

}  // namespace quellarion
