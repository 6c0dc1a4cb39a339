/*
 * Moves the strain, stress and peeq of stored integration points linearly toward a reference
 * state, and derives a blend weight from the peeq level. The entry points pass their weight
 * through blend_weight, then blend either the elements of kHwContEids or, on the global path, the
 * elements of the reference. Elements are matched by id and points by index; whatever lacks a
 * partner keeps its state, and no element is ever created. One kind of blend starts from the
 * target's own values, the other overwrites them with a mix of two given states.
 */
#include "structural/spring_plastic_blends.hpp"

#include <algorithm>
#include <cmath>

#include "structural/spring_continuation.hpp"

namespace quellarion {

namespace spring_blend_detail {

// Returns false for a negligible or negative weight and leaves out untouched, so callers must not
// use it then. A weight of 0.3 passes as it is, while 1.7 and NaN become 1.
bool blend_weight(double w, double& out) {
    if (std::isnan(w) || w >= 1.0) {
        out = 1.0;
        return true;
    }
    if (!(w > 1e-14)) return false;
    out = w;
    return true;
}

namespace {

// t := (1 - w) a + w b on the blended members of one point.
void blend_point(GaussPointState& t, const GaussPointState& a, const GaussPointState& b, double w) {
    // Only these three members are written; anything else in t keeps its value.
    for (std::size_t k = 0; k < 6; ++k) {
        t.strain[k] = (1.0 - w) * a.strain[k] + w * b.strain[k];
        t.stress[k] = (1.0 - w) * a.stress[k] + w * b.stress[k];
    }
    t.peeq = (1.0 - w) * a.peeq + w * b.peeq;
}

const ElementState* find_element(const PlasticState& s, std::int32_t eid) {
    const auto it = s.elements.find(eid);
    return it == s.elements.end() ? nullptr : &it->second;
}

}  // namespace

void blend_tuned_from(PlasticState& ps, const PlasticState& a, const PlasticState& b, double s) {
    for (const std::int32_t eid : kHwContEids) {
        const auto it = ps.elements.find(eid);
        const ElementState* ea = find_element(a, eid);
        const ElementState* eb = find_element(b, eid);
        // The element must exist in all three states, otherwise it is left as it is in ps.
        if (it == ps.elements.end() || ea == nullptr || eb == nullptr) continue;
        std::vector<GaussPointState>& points = it->second.point_states;
        const std::size_t n =
            std::min({points.size(), ea->point_states.size(), eb->point_states.size()});
        // Copies: a or b may be ps itself.
        for (std::size_t g = 0; g < n; ++g) {
            const GaussPointState pa = ea->point_states[g];
            const GaussPointState pb = eb->point_states[g];
            // The weight is used unchecked here; the callers have to bring it into [0, 1] first.
            blend_point(points[g], pa, pb, s);
        }
    }
}

}  // namespace spring_blend_detail

namespace {

using spring_blend_detail::blend_weight;

// Starts from the target's own values, so calls add up: two with w = 0.5 cover 0.75 of the way to
// ref. blend_tuned_from gives the same result on repetition as long as a and b are separate
// states.
void blend_element_toward(ElementState& target, const ElementState& ref, double w) {
    const std::size_t n = std::min(target.point_states.size(), ref.point_states.size());
    for (std::size_t g = 0; g < n; ++g) {
        GaussPointState& t = target.point_states[g];
        const GaussPointState own = t;
        for (std::size_t k = 0; k < 6; ++k) {
            t.strain[k] = (1.0 - w) * own.strain[k] + w * ref.point_states[g].strain[k];
            t.stress[k] = (1.0 - w) * own.stress[k] + w * ref.point_states[g].stress[k];
        }
        t.peeq = (1.0 - w) * own.peeq + w * ref.point_states[g].peeq;
    }
}

}  // namespace

// The maximum starts at zero, so a state without these elements gives 0, not an error.
double plastic_peeq_proxy_spring_coupling(const PlasticState& state) {
    double m = 0.0;
    for (const std::int32_t eid : kHwContEids) {
        const auto it = state.elements.find(eid);
        if (it == state.elements.end()) continue;
        for (const GaussPointState& p : it->second.point_states) m = std::max(m, p.peeq);
    }
    return m;
}

double spring_plastic_path_effective_eta(const JointSpringPlasticSwitches& sw, int sign, double lam, double lam_s,
                                         double eta_base, const PlasticState& current, const PlasticState& cap,
                                         double w0, double* w0_out) {
    // Written ahead of the early returns, so the base level is recorded even when eta_base comes
    // back unchanged. Passing it in later as w0 keeps the base fixed while the current state
    // evolves.
    if (w0_out != nullptr && w0 < 0.0) *w0_out = plastic_peeq_proxy_spring_coupling(current);
    if (!sw.plastic_work_arc || lam_s < 0.0 || lam <= lam_s + 1e-12) return eta_base;
    const double h = plastic_peeq_proxy_spring_coupling(current);
    const double g = plastic_peeq_proxy_spring_coupling(cap);
    // Without a cap level above the current one there is no distance to cover, and the fraction
    // below would have no meaning.
    if (g <= h + 1e-12) return eta_base;
    const double e = w0 >= 0.0 ? w0 : h;
    // The target level rises from e at lam_s to g at full load. With e = 0.01, g = 0.05, lam_s =
    // 0.2 and lam = 0.6 it is 0.03; a current level h = 0.02 then gives f = 1/3.
    const double w_target = e + (g - e) * (lam - lam_s) / std::max(1e-12, 1.0 - lam_s);
    const double f = std::clamp((w_target - h) / std::max(1e-12, g - h), 0.0, 1.0);
    // A negative sign can only lower the base weight and the other can only raise it: f = 1/3 and
    // eta_base = 0.25 give about 0.167 or 0.333.
    const double eta = sign < 0 ? std::min(0.5 * f, eta_base) : std::max(f, eta_base);
    return std::clamp(eta, 0.0, 1.0);
}

void spring_plastic_global_blend_element_states(PlasticState& target, const PlasticState& ref, double w) {
    double wt = 0.0;
    if (!blend_weight(w, wt)) return;
    // Walks the reference, so target elements that it lacks are not visited.
    for (const auto& [eid, element] : ref.elements) {
        const auto it = target.elements.find(eid);
        if (it != target.elements.end()) blend_element_toward(it->second, element, wt);
    }
}

void spring_plastic_iv_blend_element_states(const JointSpringPlasticSwitches& sw, PlasticState& target,
                                            const PlasticState& ref, double w) {
    double wt = 0.0;
    if (!sw.plastic_iv_cont || !blend_weight(w, wt)) return;
    for (const std::int32_t eid : kHwContEids) {
        const auto it = target.elements.find(eid);
        const auto r = ref.elements.find(eid);
        if (it != target.elements.end() && r != ref.elements.end()) blend_element_toward(it->second, r->second, wt);
    }
}

void spring_plastic_path_apply_continuation(const JointSpringPlasticSwitches& sw, PlasticState& target,
                                            const PlasticState& ref, double w) {
    // The global path takes precedence and does not need the internal-variable switch.
    if (sw.plastic_path_global) {
        spring_plastic_global_blend_element_states(target, ref, w);
    } else if (sw.plastic_iv_cont || sw.plastic_work_arc || sw.riks_plastic_state) {
        // Only the internal-variable continuation blends here; the two other
        // switches reach this call but leave the states as they are.
        spring_plastic_iv_blend_element_states(sw, target, ref, w);
    }
}

void spring_path_gamma_cap_history_commit(const PathGammaSwitches& sw, PlasticState& target,
                                          const PlasticState& a, const PlasticState& b, double w) {
    double wt = 0.0;
    // Either switch is enough. A negligible weight leaves target as it was rather than setting it
    // to a, so a caller that wants a must assign it beforehand.
    if (!(sw.cap_history || sw.rm_consistent) || !blend_weight(w, wt)) return;
    spring_blend_detail::blend_tuned_from(target, a, b, wt);
}

}  // namespace quellarion
