#pragma once
// C3D8R with a return-mapped (elastic-plastic) material at finite strain: one
// point with a volume-averaged gradient (F-bar), the stored tensors carried
// objectively by the midpoint rotation increment and the polar rotation, the
// small-strain return mapping in the unrotated frame, and the corotational
// gamma hourglass force, which the other C3D8R kernels share. The tangent is
// the central difference of the force.
#include <array>
#include <vector>

#include <Eigen/Dense>

#include "elements/nonlinear/c3d8r_hourglass.hpp"
#include "elements/shapes/hex8.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;

// Stiffness of the gamma hourglass force per global direction:
// sqrt(2)/1200 x factor x max(G, 1e-30) x V0 x sum_a b_aj^2, where a factor
// that is negative or not a number counts as 0.
std::array<double, 3> c3d8r_gamma_hourglass_stiffness(double G, double factor, double V0,
                                                      const Hex8Grad& b0);

// f (24) += the corotational gamma hourglass force of the displacements u
// (24): the nodes turned back by the polar rotation R of F, the hourglass
// amplitudes q = gamma0 u^ against the reference vectors and the weight
// 2 gamma0 - gamma(current), each direction scaled by s x kappa_j, turned
// forward by R. std::domain_error from the polar decomposition of F.
void c3d8r_add_corotational_gamma_force(const Hex8Coords& X, const double* u,
                                        const Eigen::Matrix3d& F, const Hex8Gamma& gamma0,
                                        const std::array<double, 3>& kappa, double s, double* f);

// Force (24), tangent (576, row = force, column = displacement; skipped when
// K is null) and the new point state at u, from the committed state at u_n.
// b0 and V0 are the reference uniform gradients and volume; T and dT the
// element's mean temperature and its increment. No hourglass force when
// enhanced. std::domain_error "C3D8R: non-positive deformation Jacobian" at
// u_n, u or any perturbed displacement of the tangent.
void c3d8r_finite_force_tangent(const KernelContext& ctx, const Hex8Coords& X, const Mat6& D, const Material& material,
                                const double* u_n, const double* u,
                                const GaussPointState& old_state, GaussPointState& new_state,
                                double T, double dT, const Hex8Grad& b0, double V0,
                                bool enhanced, double hg_factor, std::vector<double>& f,
                                std::vector<double>* K);

}  // namespace quellarion
