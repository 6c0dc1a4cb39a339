#pragma once
// Small-strain plastic C3D8R kernels whose hourglass control follows the
// material: the corotational gamma hourglass force (complete element, or the
// force alone added to a stress force), and the mixed-hourglass element whose
// hourglass stiffness blends the elastic and the current tangent shear moduli.
#include <vector>

#include "elements/nonlinear/c3d8r_hourglass.hpp"
#include "elements/shapes/hex8.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;

// One-point return mapping on B (u - u_n) (B from b0, 6 x 24), stress force
// V0 B^T sigma plus the gamma hourglass force (scaled by C_1212 / G with
// hg_dep); tangent (576, skipped when K is null) by central differences of the
// whole force.
void c3d8r_linear_plastic_gamma_hg_force_tangent(
    const KernelContext& ctx, const Hex8Coords& X, const Hex8Grad& b0, double V0, const Hex8B& B, const Mat6& D,
    const Material& material, const double* u_n, const double* u, const GaussPointState& old_state,
    double T, double dT, double hg_factor, bool hg_dep, GaussPointState& new_state,
    std::vector<double>& f, std::vector<double>* K);

// f (24) += the gamma hourglass force at u, scaled by max(Gt, 1e-30) / G with
// hg_dep.
void c3d8r_linear_plastic_gamma_hg_force_only(const Hex8Coords& X, const Hex8Grad& b0, double V0,
                                              const Mat6& D, double hg_factor, bool hg_dep,
                                              double Gt, const double* u, double* f);

// Hourglass shear modulus of the mixed-hourglass element:
// (1 - w) max(D_1212, 1e-30) + w max(C_1212, 1e-30).
struct MixedHourglassOptions {
    double blend = 0.076;   // w, within [0, 1]
    bool analytic = false;  // the hourglass stiffness of the blended modulus as tangent
};

// One-point return mapping, f = V B^T sigma + K_hg(G_b(u)) u and
// K = V B^T C B + the hourglass tangent (the symmetric part of the difference
// tangent of the hourglass force, or the analytic hourglass stiffness).
void c3d8r_linear_plastic_mixed_hg_tangent(const KernelContext& ctx, const Hex8Coords& X, const Hex8B& B, double V,
                                           const Mat6& D, const Material& material,
                                           const double* u_n, const double* u,
                                           const GaussPointState& old_state, double T, double dT,
                                           double hg_factor, const MixedHourglassOptions& options,
                                           GaussPointState& new_state, std::vector<double>& f,
                                           std::vector<double>* K);

}  // namespace quellarion
