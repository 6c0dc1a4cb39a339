#pragma once
// Displacement predictors of the spring-softening continuation: a global
// displacement vector moved part of the way toward a target, never on a
// prescribed DOF, and the score that picks one of two branch targets.
//
// `prescribed` is the sorted list of prescribed equations; the other DOFs are
// free. Every move is limited: with d the norm of (target - start) over the
// free DOFs and m the move limit (riks_u_pred_max), a fraction f above m / d
// is lowered to it when d > m + 1e-14. Weights follow the blends' rule
// (spring_plastic_blends.hpp).
#include <vector>

#include "model/kernel_context.hpp"
#include "model/spring_continuation_switches.hpp"
#include "model/state_records.hpp"

namespace quellarion {

struct Model;
struct DofMap;

// With the staged homotopy on: stage := min(stage + ds, 1) when ds > 0; every
// free DOF steps toward (1 - s) u_a + s u_b (s the stage clamped to [0, 1]) by
// at most staged_u_step_max; elements 3 and 4 of ps := (1 - s) ps_a + s ps_b.
void spring_path_gamma_staged_homotopy_apply(const PathGammaSwitches& sw, std::vector<double>& u,
                                             PlasticState& ps, const std::vector<double>& u_a,
                                             const PlasticState& ps_a, const std::vector<double>& u_b,
                                             const PlasticState& ps_b, double& stage, double ds,
                                             const std::vector<int>& prescribed);

// With the wall-burst branch alignment on and the three vectors of one length:
// (u, ps) := (u_a, ps_a), then the cap history commit of ps between ps_a and
// ps_b with weight w and, with the wall-edge micro steps on and w > 1e-14, the
// full wall-eps seed from u_a toward u_b.
void spring_path_gamma_wall_burst_branch_align(const PathGammaSwitches& sw, std::vector<double>& u,
                                               PlasticState& ps, const std::vector<double>& u_a,
                                               const PlasticState& ps_a, const std::vector<double>& u_b,
                                               const PlasticState& ps_b, double w,
                                               const std::vector<int>& prescribed);

// With the mid-basin seed on: u := u_src on the free DOFs, ps := ps_src.
void spring_path_gamma_mid_basin_seed_state(const PathGammaSwitches& sw, std::vector<double>& u,
                                            PlasticState& ps, const std::vector<double>& u_src,
                                            const PlasticState& ps_src, const std::vector<int>& prescribed);

// With the Riks plastic state on: u := x u_cap + (1 - x) u on the free DOFs.
void spring_riks_cap_displacement_predict(const JointSpringPlasticSwitches& sw, std::vector<double>& u,
                                          const std::vector<double>& u_cap, double x,
                                          const std::vector<int>& prescribed);

// With the bifurcation branch on and b > 1e-14: u := f target + (1 - f) u on
// the free DOFs, f = a / b.
void spring_path_gamma_bifur_u_predict(const PathGammaSwitches& sw, std::vector<double>& u,
                                       const std::vector<double>& target, double a, double b,
                                       const std::vector<int>& prescribed);

// With the wall predictor or the wall cap scan on and b > 1e-14:
// u := (1 - f) u0 + f u1 on the free DOFs, f = min(1, max(a / b, c, 0));
// nothing when f is not above 1e-14.
void spring_path_gamma_wall_u_predict(const PathGammaSwitches& sw, std::vector<double>& u,
                                      const std::vector<double>& u0, const std::vector<double>& u1, double a,
                                      double b, double c, const std::vector<int>& prescribed);

// With the wall-edge micro steps on and b > 1e-14: u := (1 - f) u0 + f u1 on
// the free DOFs, f from r = a / b: 0.42 for r <= 0, 0.94 for r >= 1, linear
// between.
void spring_path_gamma_wall_eps_u_seed(const PathGammaSwitches& sw, std::vector<double>& u,
                                       const std::vector<double>& u0, const std::vector<double>& u1, double a,
                                       double b, const std::vector<int>& prescribed);

// The score of a branch target: the largest SPRINGA engineering strain after
// a full bifurcation step from u toward the target, plus, with the table
// extrapolation on, 1e-8 |sum of the extrapolated spring forces| there. The
// sign names the branch for the caller; the prediction does not depend on it.
double path_gamma_bifur_branch_score(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                     const std::vector<double>& u, const std::vector<double>& target,
                                     const std::vector<int>& prescribed, int sign);

}  // namespace quellarion
