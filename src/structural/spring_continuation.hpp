#pragma once
// State and switches of the spring-softening continuation that the internal-force
// assembly and the continuum kernels consult. Until that continuation exists the
// element marker is the only state kept: the path blend is never active and its
// developer switches are off.
#include <cstdint>

namespace quellarion {

struct PlasticState;

// The element being assembled (-1 for none), read by the continuum kernel.
void set_spring_hw_continuation_element(std::int32_t element_id);
std::int32_t spring_hw_continuation_assembly_eid();

// Sets the path parameter and the reference state of the blend; nothing while
// the path blend is switched off.
void set_spring_plastic_path_gamma(double gamma, const PlasticState& reference);
bool spring_plastic_path_gamma_assembly_active();
double spring_plastic_path_gamma_value();
// Never null.
const PlasticState* spring_plastic_path_gamma_cap_ref();
// Whether the element takes part in the path blend.
bool spring_plastic_path_gp_force_blend(std::int32_t element_id);

bool springa_extrap_path_gamma_cps4_tangent_dig_enabled();
bool springa_extrap_path_gamma_mat_tangent_dig_enabled();
// Adds the element id and type to invalid-configuration errors of the kernels.
bool nlgeom_j_diag_enabled();

}  // namespace quellarion
