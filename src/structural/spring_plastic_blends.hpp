#pragma once
// Blends of plastic histories for the spring-softening continuation: point
// states moved between two plastic states of one load level, the plastic
// proxy that measures how far plasticity has gone, and the blend weight that
// follows it. Every blend writes strain, stress and peeq of a point and
// leaves the rest of the point as it is; an element takes part only when it is
// in every state involved, up to the smallest point count among them.
//
// A weight of 1 or more, or NaN, counts as 1; a weight not above 1e-14 makes a
// blend do nothing.
#include "model/spring_continuation_switches.hpp"
#include "model/state_records.hpp"

namespace quellarion {

// The largest peeq over the points of elements 3 and 4; 0 without them.
double plastic_peeq_proxy_spring_coupling(const PlasticState& state);

// The blend weight at load level lam of a continuation that started at lam_s:
// with the plastic-work arc on, the weight that takes the proxy of `current`
// linearly from its start value (w0, or the current proxy while w0 < 0) at
// lam_s to the proxy of `cap` at lam = 1, combined with eta_base (the larger
// for sign >= 0, the smaller of half of it and eta_base for sign < 0);
// eta_base as it is otherwise. When w0_out is given and w0 < 0 the current
// proxy is recorded there.
double spring_plastic_path_effective_eta(const JointSpringPlasticSwitches& sw, int sign, double lam, double lam_s,
                                         double eta_base, const PlasticState& current, const PlasticState& cap,
                                         double w0, double* w0_out);

// target := (1 - w) target + w ref over every element of ref found in target.
void spring_plastic_global_blend_element_states(PlasticState& target, const PlasticState& ref, double w);
// The same over elements 3 and 4, with the plastic internal-variable
// continuation on.
void spring_plastic_iv_blend_element_states(const JointSpringPlasticSwitches& sw, PlasticState& target,
                                            const PlasticState& ref, double w);
// The global blend with the global plastic path on, else the blend of
// elements 3 and 4 under any of the plastic-path switches, else nothing.
void spring_plastic_path_apply_continuation(const JointSpringPlasticSwitches& sw, PlasticState& target,
                                            const PlasticState& ref, double w);

// target := (1 - w) a + w b over elements 3 and 4 (the target's own values
// unused), with the path cap history or the consistent return mapping on.
void spring_path_gamma_cap_history_commit(const PathGammaSwitches& sw, PlasticState& target,
                                          const PlasticState& a, const PlasticState& b, double w);

namespace spring_blend_detail {
// The weight as the blends use it; false when it makes them do nothing.
bool blend_weight(double w, double& out);
// Points of elements 3 and 4 present in ps, a and b: ps := (1 - s) a + s b
// with s used as given.
void blend_tuned_from(PlasticState& ps, const PlasticState& a, const PlasticState& b, double s);
}  // namespace spring_blend_detail

}  // namespace quellarion
