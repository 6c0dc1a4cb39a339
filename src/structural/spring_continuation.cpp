#include "structural/spring_continuation.hpp"

#include "model/state_records.hpp"

namespace quellarion {

namespace {

// Written only by the (serial) internal-force assembly, never inside a parallel loop.
std::int32_t g_hw_cont_element = -1;

const PlasticState& empty_reference() {
    static const PlasticState none;
    return none;
}

}  // namespace

void set_spring_hw_continuation_element(std::int32_t element_id) { g_hw_cont_element = element_id; }

std::int32_t spring_hw_continuation_assembly_eid() { return g_hw_cont_element; }

void set_spring_plastic_path_gamma(double, const PlasticState&) {}

bool spring_plastic_path_gamma_assembly_active() { return false; }

double spring_plastic_path_gamma_value() { return 0.0; }

const PlasticState* spring_plastic_path_gamma_cap_ref() { return &empty_reference(); }

bool spring_plastic_path_gp_force_blend(std::int32_t) { return false; }

bool springa_extrap_path_gamma_cps4_tangent_dig_enabled() { return false; }

bool springa_extrap_path_gamma_mat_tangent_dig_enabled() { return false; }

bool nlgeom_j_diag_enabled() { return false; }

}  // namespace quellarion
