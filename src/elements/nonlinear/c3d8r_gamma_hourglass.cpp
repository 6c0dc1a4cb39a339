/*
 * Computes the force, tangent and new state of a one-point hexahedron whose hourglass resistance
 * can follow the material's current shear stiffness. Both complete elements run a return mapping
 * from the committed state, turn its stress into nodal forces and add an hourglass force. The
 * strain comes from the step's increment, the hourglass force from the total displacement. The
 * mapping runs first because its shear tangent may scale the hourglass force. Difference tangents
 * repeat this at perturbed displacements and discard the resulting states.
 */
#include "elements/nonlinear/c3d8r_gamma_hourglass.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <Eigen/Dense>

#include "elements/linear/c3d8r.hpp"
#include "elements/nonlinear/c3d8r_finite.hpp"
#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "elements/nonlinear/solid_point_support.hpp"
#include "materials/return_mapping.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Vec24 = std::array<double, 24>;

// F = I + sum_a u_a b_a^T, so b0 must hold reference gradients and u the total displacement, not
// the increment; zero u gives the identity.
Eigen::Matrix3d deformation_gradient(const Hex8Grad& b0, const double* u) {
    Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) F(i, j) += u[3 * a + i] * b0[a][j];
    return F;
}

// Small-strain increment B (v - u_n) less the thermal strain.
Vec6 strain_increment(const Hex8B& B, const double* u_n, const double* v, const Material& m,
                      double T, double dT) {
    Vec6 e{};
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 24; ++c) e[k] += B[24 * k + c] * (v[c] - u_n[c]);
    subtract_thermal_strain(m, T, dT, e);
    return e;
}

// The reference gamma vectors and the stiffness per direction of X.
struct GammaHourglass {
    Hex8Gamma gamma0{};
    std::array<double, 3> kappa{};
};

GammaHourglass gamma_hourglass(const Hex8Coords& X, double V0, double G, double hg_factor) {
    GammaHourglass g;
    Hex8Grad bh{};
    double Vh = 0.0;
    c3d8r_hg_gamma(X, g.gamma0, bh, Vh);
    g.kappa = c3d8r_gamma_hourglass_stiffness(G, hg_factor, V0, bh);
    return g;
}

// Entry 21 is row 3, column 3 of the 6 x 6 matrix. Each modulus is floored before mixing, so a
// zero or negative tangent shear cannot turn the result negative for w within [0, 1]: D 80000, C
// -500 and w 0.076 give 73920.
double blended_shear(const Mat6& D, const Mat6& C, double w) {
    return (1.0 - w) * std::max(D[21], 1e-30) + w * std::max(C[21], 1e-30);
}

}  // namespace

void c3d8r_linear_plastic_gamma_hg_force_tangent(
    const KernelContext& ctx, const Hex8Coords& X, const Hex8Grad& b0, double V0, const Hex8B& B, const Mat6& D,
    const Material& material, const double* u_n, const double* u, const GaussPointState& old_state,
    double T, double dT, double hg_factor, bool hg_dep, GaussPointState& new_state,
    std::vector<double>& f, std::vector<double>* K) {
    const double G = std::max(D[21], 1e-30);
    const GammaHourglass hg = gamma_hourglass(X, V0, G, hg_factor);
    // Each call starts from the same old_state and clears fv, so evaluations at different v are
    // independent of one another.
    const auto evaluate = [&](const double* v, GaussPointState& out, Vec24& fv) {
        const Vec6 e = strain_increment(B, u_n, v, material, T, dT);
        Vec6 sig{};
        Mat6 C{};
        radial_return_mapping(ctx, D, e, old_state, material, T, sig, out, C);
        fv.fill(0.0);
        add_BT_sigma(B.data(), sig, V0, fv.data(), 24);
        // kappa already contains G, so this ratio replaces it by the current tangent shear: G
        // 80000 and C[21] 20000 give s = 0.25. It varies with v, hence the difference tangent
        // includes its derivative.
        const double s = hg_dep ? std::max(C[21], 1e-30) / G : 1.0;
        c3d8r_add_corotational_gamma_force(X, v, deformation_gradient(b0, v), hg.gamma0, hg.kappa, s,
                                           fv.data());
    };
    Vec24 fe{};
    evaluate(u, new_state, fe);
    f.assign(fe.begin(), fe.end());
    if (K == nullptr) return;
    K->assign(576, 0.0);
    // The step scales with the element's size: a volume of 8 gives 2e-7. The floor keeps it above
    // zero, since it is a divisor below.
    const double h = std::cbrt(std::max(V0, 1e-30)) * 1e-7;
    Vec24 up{}, fp{}, fm{};
    std::copy(u, u + 24, up.begin());
    // Perturbed states go here so that new_state keeps the state at u.
    GaussPointState scratch;
    for (int i = 0; i < 24; ++i) {
        up[i] = u[i] + h;
        evaluate(up.data(), scratch, fp);
        up[i] = u[i] - h;
        evaluate(up.data(), scratch, fm);
        // Restored from u rather than by adding h back, which could leave rounding error in the
        // later columns.
        up[i] = u[i];
        for (int r = 0; r < 24; ++r) (*K)[24 * r + i] = (fp[r] - fm[r]) / (2.0 * h);
    }
}

// No return mapping runs here: with hg_dep, Gt has to come from the caller's own stress update.
void c3d8r_linear_plastic_gamma_hg_force_only(const Hex8Coords& X, const Hex8Grad& b0, double V0,
                                              const Mat6& D, double hg_factor, bool hg_dep,
                                              double Gt, const double* u, double* f) {
    const double G = std::max(D[21], 1e-30);
    const GammaHourglass hg = gamma_hourglass(X, V0, G, hg_factor);
    const double s = hg_dep ? std::max(Gt, 1e-30) / G : 1.0;
    c3d8r_add_corotational_gamma_force(X, u, deformation_gradient(b0, u), hg.gamma0, hg.kappa, s, f);
}

void c3d8r_linear_plastic_mixed_hg_tangent(const KernelContext& ctx, const Hex8Coords& X, const Hex8B& B, double V,
                                           const Mat6& D, const Material& material,
                                           const double* u_n, const double* u,
                                           const GaussPointState& old_state, double T, double dT,
                                           double hg_factor, const MixedHourglassOptions& options,
                                           GaussPointState& new_state, std::vector<double>& f,
                                           std::vector<double>* K) {
    // The hourglass stiffness is linear in its shear modulus: one unit matrix
    // serves every blended modulus.
    Mat6 D_unit = D;
    D_unit[21] = D_unit[28] = D_unit[35] = 1.0;
    Hex8K K_unit{};
    c3d8r_add_stiffness_hourglass(X, D_unit, hg_factor, K_unit);
    const auto unit_force = [&](const double* v, Vec24& out) {
        for (int r = 0; r < 24; ++r) {
            double s = 0.0;
            for (int c = 0; c < 24; ++c) s += K_unit[24 * r + c] * v[c];
            out[r] = s;
        }
    };

    const Vec6 e = strain_increment(B, u_n, u, material, T, dT);
    Vec6 sig{};
    Mat6 C{};
    radial_return_mapping(ctx, D, e, old_state, material, T, sig, new_state, C);
    f.assign(24, 0.0);
    add_BT_sigma(B.data(), sig, V, f.data(), 24);
    const double G_b = blended_shear(D, C, options.blend);
    Vec24 fh{};
    unit_force(u, fh);
    for (int r = 0; r < 24; ++r) f[r] += G_b * fh[r];
    if (K == nullptr) return;
    K->assign(576, 0.0);
    add_BTDB(B.data(), C, V, K->data(), 24);
    // This branch holds G_b constant, so the hourglass tangent is exact only where the blended
    // modulus does not change with u, but it saves the 48 return mappings of the difference loop.
    if (options.analytic) {
        for (int k = 0; k < 576; ++k) (*K)[k] += G_b * K_unit[k];
        return;
    }
    // The hourglass force at v, its modulus from the return mapping at v.
    GaussPointState scratch;
    const auto hourglass_force = [&](const double* v, Vec24& out) {
        const Vec6 ev = strain_increment(B, u_n, v, material, T, dT);
        Vec6 sv{};
        Mat6 Cv{};
        // Only Cv is used from this call; the stress part of the tangent is already in K through
        // C.
        radial_return_mapping(ctx, D, ev, old_state, material, T, sv, scratch, Cv);
        unit_force(v, out);
        const double g = blended_shear(D, Cv, options.blend);
        for (double& x : out) x *= g;
    };
    const double h = 1e-7 * std::cbrt(std::max(V, 1e-30));
    Hex8K K_num{};
    Vec24 up{}, fp{}, fm{};
    std::copy(u, u + 24, up.begin());
    for (int i = 0; i < 24; ++i) {
        up[i] = u[i] + h;
        hourglass_force(up.data(), fp);
        up[i] = u[i] - h;
        hourglass_force(up.data(), fm);
        up[i] = u[i];
        for (int r = 0; r < 24; ++r) K_num[24 * r + i] = (fp[r] - fm[r]) / (2.0 * h);
    }
    // Where G_b varies, the difference tangent is G_b K_unit plus the outer product of K_unit u
    // and the gradient of G_b, which is generally unsymmetric. Averaging with the transpose keeps
    // the hourglass contribution symmetric.
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) (*K)[24 * r + c] += 0.5 * (K_num[24 * r + c] + K_num[24 * c + r]);
}

}  // namespace quellarion
