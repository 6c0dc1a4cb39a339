#include "structural/spring_continuation.hpp"

#include <cmath>

#include "model/state_records.hpp"

namespace quellarion {

namespace {

double g_spring_plastic_coupling_beta = 1.0;
bool g_spring_force_cap_only = false;
bool g_path_gamma_active = false;
double g_path_gamma = 0.0;
PlasticState g_path_gamma_ref_ps;
bool g_hw_cont_active = false;
double g_hw_cont_eta = 0.0;
PlasticState g_hw_cont_ref_ps;
std::int32_t g_hw_cont_element = -1;

// The elements the blends touch unless the global plastic path is switched on.
// Tuned to one model: the blends are inert unless their switches are set.
[[maybe_unused]] constexpr std::int32_t kHwContEids[2] = {3, 4};

// Below 0 gives 0; 1 or more, or NaN, gives 1.
double clamp_unit(double v) {
    if (std::isnan(v) || v >= 1.0) return 1.0;
    return v < 0.0 ? 0.0 : v;
}

bool hw_keeping_switch_on() {
    return springa_extrap_hw_continuation_dig_enabled() || springa_extrap_riks_hw_dig_enabled() ||
           springa_extrap_plastic_iv_cont_dig_enabled();
}

}  // namespace

void reset_spring_continuation_state() {
    g_spring_plastic_coupling_beta = 1.0;
    g_spring_force_cap_only = false;
    g_path_gamma_active = false;
    g_path_gamma = 0.0;
    g_path_gamma_ref_ps = PlasticState{};
    g_hw_cont_active = false;
    g_hw_cont_eta = 0.0;
    g_hw_cont_ref_ps = PlasticState{};
    g_hw_cont_element = -1;
}

double set_spring_plastic_coupling_beta(double beta) {
    g_spring_plastic_coupling_beta = clamp_unit(beta);
    return g_spring_plastic_coupling_beta;
}

double spring_plastic_coupling_beta() { return g_spring_plastic_coupling_beta; }

void set_spring_force_cap_only_assembly(bool cap_only) { g_spring_force_cap_only = cap_only; }

bool spring_force_cap_only_assembly() { return g_spring_force_cap_only; }

SpringForceCapOnlyScope::SpringForceCapOnlyScope(bool cap_only) : saved_(g_spring_force_cap_only) {
    g_spring_force_cap_only = cap_only;
}

SpringForceCapOnlyScope::~SpringForceCapOnlyScope() { g_spring_force_cap_only = saved_; }

void set_spring_hw_continuation_element(std::int32_t element_id) { g_hw_cont_element = element_id; }

std::int32_t spring_hw_continuation_assembly_eid() { return g_hw_cont_element; }

void set_spring_plastic_path_gamma(double gamma, const PlasticState& reference) {
    if (!springa_extrap_arclength_path_gamma_dig_enabled()) return;
    g_path_gamma_ref_ps = reference;
    g_path_gamma = clamp_unit(gamma);
    g_path_gamma_active = true;
    g_hw_cont_ref_ps = reference;
    g_hw_cont_eta = g_path_gamma;
    g_hw_cont_active = g_path_gamma > 1e-14;
}

void clear_spring_plastic_path_gamma() {
    g_path_gamma_active = false;
    if (!hw_keeping_switch_on()) g_hw_cont_active = false;
}

bool spring_plastic_path_gamma_assembly_active() { return g_path_gamma_active; }

double spring_plastic_path_gamma_value() { return g_path_gamma; }

const PlasticState* spring_plastic_path_gamma_cap_ref() { return &g_path_gamma_ref_ps; }

void set_spring_hw_continuation_reference(const PlasticState& reference, double eta) {
    if (g_path_gamma_active) return;
    g_hw_cont_ref_ps = reference;
    g_hw_cont_eta = clamp_unit(eta);
    const bool armed = hw_keeping_switch_on() || springa_extrap_plastic_path_global_dig_enabled() ||
                       springa_extrap_plastic_work_arc_dig_enabled() ||
                       springa_extrap_riks_plastic_state_dig_enabled();
    g_hw_cont_active = armed && g_hw_cont_eta > 1e-14;
}

bool spring_hw_continuation_active() { return g_hw_cont_active; }

double spring_hw_continuation_eta() { return g_hw_cont_eta; }

const PlasticState* spring_hw_continuation_ref() { return &g_hw_cont_ref_ps; }

bool spring_plastic_iv_continuation_force_blend() {
    return springa_extrap_plastic_iv_cont_dig_enabled() && g_hw_cont_active;
}

bool spring_plastic_path_gp_force_blend(std::int32_t) { return false; }

}  // namespace quellarion
