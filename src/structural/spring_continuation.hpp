#pragma once
// State of the spring-softening continuation that the static run hands to code
// without a parameter for it: the element kernels and the internal-force
// assembly. Plain globals, written and read on the main thread only, never
// inside a parallel assembly loop.
#include <cstdint>

#include "structural/spring_switches.hpp"

namespace quellarion {

struct PlasticState;

// Back to the initial values (beta 1, cap-only off, both blends inactive and
// empty, no element); every static run starts here.
void reset_spring_continuation_state();

// Coupling of the continuum plasticity to the extrapolated springs, clamped to
// [0, 1] (NaN gives 1); returns the stored value.
double set_spring_plastic_coupling_beta(double beta);
double spring_plastic_coupling_beta();

void set_spring_force_cap_only_assembly(bool cap_only);
bool spring_force_cap_only_assembly();

// Sets the cap-only flag for its lifetime and restores the previous value when
// it ends, also when an exception passes.
class SpringForceCapOnlyScope {
public:
    explicit SpringForceCapOnlyScope(bool cap_only);
    ~SpringForceCapOnlyScope();
    SpringForceCapOnlyScope(const SpringForceCapOnlyScope&) = delete;
    SpringForceCapOnlyScope& operator=(const SpringForceCapOnlyScope&) = delete;

private:
    bool saved_;
};

// The element being assembled (-1 for none), read by the continuum kernel.
void set_spring_hw_continuation_element(std::int32_t element_id);
std::int32_t spring_hw_continuation_assembly_eid();

// Sets the path parameter (clamped to [0, 1]) and copies the reference state,
// arming the HW blend with the same weight; nothing while the path switch is off.
void set_spring_plastic_path_gamma(double gamma, const PlasticState& reference);
// Ends the path blend; the HW blend stays only under one of its keeping switches.
void clear_spring_plastic_path_gamma();
bool spring_plastic_path_gamma_assembly_active();
double spring_plastic_path_gamma_value();
// Never null.
const PlasticState* spring_plastic_path_gamma_cap_ref();

// Copies the HW reference and its weight (clamped to [0, 1]); nothing while the
// path blend owns the HW state.
void set_spring_hw_continuation_reference(const PlasticState& reference, double eta);
bool spring_hw_continuation_active();
double spring_hw_continuation_eta();
// Never null.
const PlasticState* spring_hw_continuation_ref();
bool spring_plastic_iv_continuation_force_blend();

// Whether the element takes part in the path blend.
bool spring_plastic_path_gp_force_blend(std::int32_t element_id);

}  // namespace quellarion
