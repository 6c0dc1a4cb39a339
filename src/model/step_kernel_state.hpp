#pragma once
// What a step of the static run sets for the kernels while it solves, beside
// the deck's model: the run owns one record (RunState), starts every step from
// the defaults and points KernelContext::step_state at it. A context without
// one (null) is a kernel called outside a run: no viscous rate, full blend.
#include "model/kernel_context.hpp"

namespace quellarion {

struct StepKernelState {
    // 1/dt of a viscous connector increment: the connectors' damping joins
    // their stiffness with this weight; 0 outside such an increment.
    double connector_inv_dt = 0.0;
    // Weight of the SPRINGA table extrapolation under the force homotopy, in
    // [0, 1]: 0 keeps the table's end force, 1 extrapolates fully.
    double springa_extrapolation_blend = 1.0;
    // The attempt is of the step's first increment: a point that starts it on
    // its yield surface may as well unload (the step's loads changed), so the
    // small-strain return keeps its own tangent there.
    bool first_increment = false;
};

// The state a context hands over: the defaults when it has none.
const StepKernelState& step_kernel_state_of(const KernelContext& ctx);

}  // namespace quellarion
