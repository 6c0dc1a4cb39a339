/*
 * Decides from environment variables and the step whether a load-path continuation replaces
 * ordinary incrementation, and with which settings. The eligibility test applies the limits on the
 * step and model first, then reads the settings afresh, so a changed variable takes effect at the
 * next call.
 */
#include "static/static_arclength.hpp"

#include <optional>
#include <string>

#include "base/env_switches.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

// Counts outside 1 to 9999999 give the fallback, so 0 does not disable a limit and the cast to int
// cannot overflow.
int leading_count_or(const char* name, int fallback) {
    const std::optional<long> v = env_whole_prefix(name);
    return v && *v >= 1 && *v <= 9999999 ? static_cast<int>(*v) : fallback;
}

double fixed_step() {
    const std::optional<std::string> raw = env_value("QUELLARION_NLGEOM_LAM_FIXED_STEP");
    // "1" alone would be a single increment of the whole load; it means the
    // finest scan instead.
    if (raw && *raw == "1") return 1e-5;
    // Zero, negative or unreadable input returns 0.0, which selects arc-length.
    const std::optional<double> v = env_real_prefix("QUELLARION_NLGEOM_LAM_FIXED_STEP");
    return v && *v > 0.0 ? *v : 0.0;
}

}  // namespace

StaticArcLengthSettings read_static_arclength_settings() {
    StaticArcLengthSettings s{};
    s.ds = env_leading_positive_number("QUELLARION_NLGEOM_ARCLENGTH_DS", 0.02);
    s.ds_min = env_leading_positive_number("QUELLARION_NLGEOM_ARCLENGTH_DS_MIN", 1e-6);
    s.ds_max = env_leading_positive_number("QUELLARION_NLGEOM_ARCLENGTH_DS_MAX", 0.25);
    s.psi = env_leading_positive_number("QUELLARION_NLGEOM_ARCLENGTH_PSI", 1.0);
    s.lam_fixed_step = fixed_step();
    s.max_newton = leading_count_or("QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON", 40);
    s.max_steps = leading_count_or("QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS", 50000);
    return s;
}

bool static_arclength_requested(const StepDef& step) {
    return step.riks || env_flag_begins_with_1("QUELLARION_NLGEOM_ARCLENGTH");
}

bool static_arclength_eligible(const StepDef& step, const Model& model, int ndof, bool path_gamma_on,
                               bool spring_extrap_on) {
    if (step.procedure != "STATIC" || !step.nlgeom || ndof > 800) return false;
    if (!model.contact_pairs.empty() || path_gamma_on || spring_extrap_on) return false;
    // A fixed step is a request in itself: with 0.05 set, a step within the limits above is
    // accepted without RIKS or the arc-length variable.
    if (read_static_arclength_settings().lam_fixed_step > 0.0) return true;
    return static_arclength_requested(step);
}

}  // namespace quellarion
