/*
 * Integrates the stiffness and thermal load of an 8-node hexahedron over the 2x2x2 Gauss points
 * and recovers strain and stress at a chosen natural point. The volumetric part of the strain
 * operator is replaced by its element mean, which keeps a nearly incompressible material from
 * locking the element. That mean has to exist before a point can be evaluated: the stiffness gets
 * it from its stored gradients, the thermal load builds it with mean_dilatation_Bvol, and
 * strain_stress_at takes it from the caller.
 */
#include "elements/linear/c3d8.hpp"

#include "materials/material_eval.hpp"

namespace quellarion {
namespace {

Vec6 mat66_mul_vec6(const Mat6& D, const Vec6& v) {
    Vec6 r{};
    for (int i = 0; i < 6; ++i) {
        double s = 0.0;
        for (int j = 0; j < 6; ++j) s += D[6 * i + j] * v[j];
        r[i] = s;
    }
    return r;
}

// Bbar at one point, detJ out.
void bbar_at(const Hex8Coords& X, double xi, double eta, double zeta, const Hex8B& Bm, Hex8B& Bbar,
             double& detJ) {
    Hex8Grad g{};
    jacobian_and_dNdx(X, xi, eta, zeta, g, detJ);
    Hex8B B{}, Bv{};
    B_matrix(g, B);
    B_volumetric(g, Bv);
    B_bar(B, Bv, Bm, Bbar);
}

}  // namespace

Hex8K element_stiffness(const Hex8Coords& X, const Mat6& D) {
    // The test is exact equality, so one pair that differs in the last bit sends the stiffness
    // down the full sum.
    bool symmetric = true;
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) symmetric = symmetric && D[6 * i + j] == D[6 * j + i];
    // One Jacobian per point serves both the element-mean volumetric B and the
    // stiffness (the same arithmetic as mean_dilatation_Bvol, without repeating it).
    Hex8Grad g[8];
    double detJ[8];
    int p = 0;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D)
            for (double zeta : GAUSS_1D) {
                jacobian_and_dNdx(X, xi, eta, zeta, g[p], detJ[p]);
                ++p;
            }
    // The mean row needs the gradients and detJ of all eight points, hence a separate pass before
    // the stiffness loop.
    std::array<double, 24> bm{};
    mean_dilatation_row(g, detJ, bm);

    Hex8K K{};
    Hex8B Bbar{}, DB{};
    for (p = 0; p < 8; ++p) {
        B_bar_from_mean_row(g[p], bm, Bbar);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 24; ++c) {
                double s = 0.0;
                for (int k = 0; k < 6; ++k) s += D[6 * r + k] * Bbar[24 * k + c];
                DB[24 * r + c] = s;
            }
        // with a symmetric D only the upper triangle is summed; the mirror below
        // keeps K exactly symmetric
        const double w = detJ[p];
        // Two-point Gauss weights are 1, so detJ alone weights the point. With a symmetric D, 24 *
        // 25 / 2 = 300 of the 576 entries are summed.
        for (int a = 0; a < 24; ++a)
            for (int b = symmetric ? a : 0; b < 24; ++b) {
                double s = 0.0;
                for (int k = 0; k < 6; ++k) s += Bbar[24 * k + a] * DB[24 * k + b];
                K[24 * a + b] += s * w;
            }
    }
    if (symmetric)
        for (int a = 0; a < 24; ++a)
            for (int b = 0; b < a; ++b) K[24 * a + b] = K[24 * b + a];
    return K;
}

Hex8Vec element_thermal_force(const Hex8Coords& X, const Mat6& D, const Vec6& alpha,
                              const std::array<double, 8>& dT) {
    Hex8B Bm{};
    mean_dilatation_Bvol(X, Bm);
    Hex8Vec f{};
    Hex8B Bbar{};
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D)
            for (double zeta : GAUSS_1D) {
                const auto N = shape_functions(xi, eta, zeta);
                double T = 0.0;
                for (int i = 0; i < 8; ++i) T += N[i] * dT[i];
                double detJ = 0.0;
                bbar_at(X, xi, eta, zeta, Bm, Bbar, detJ);
                Vec6 eps{};
                for (int k = 0; k < 6; ++k) eps[k] = alpha[k] * T;
                const Vec6 sig = mat66_mul_vec6(D, eps);
                for (int a = 0; a < 24; ++a) {
                    double s = 0.0;
                    for (int k = 0; k < 6; ++k) s += Bbar[24 * k + a] * sig[k];
                    f[a] += s * detJ;
                }
            }
    return f;
}

Hex8Vec element_thermal_force(const Hex8Coords& X, const Mat6& D, double alpha,
                              const std::array<double, 8>& dT) {
    // The unit temperature makes this a strain per degree; the overload above scales it by the
    // interpolated T.
    return element_thermal_force(X, D, thermal_strain_vector(alpha, 1.0), dT);
}

// Bm must be the mean operator of the same X, or the strain would not match the stiffness that
// produced u. The returned strain is total; the thermal part is taken off for the stress alone, so
// free expansion shows strain without stress.
void strain_stress_at(const Hex8Coords& X, const Hex8Vec& u, const Mat6& D, const Vec6& alpha,
                      const std::array<double, 8>& dT, double xi, double eta, double zeta,
                      const Hex8B& Bm, Vec6& strain, Vec6& stress) {
    const auto N = shape_functions(xi, eta, zeta);
    double T = 0.0;
    for (int i = 0; i < 8; ++i) T += N[i] * dT[i];
    Hex8B Bbar{};
    double detJ = 0.0;
    bbar_at(X, xi, eta, zeta, Bm, Bbar, detJ);
    for (int k = 0; k < 6; ++k) {
        double s = 0.0;
        for (int a = 0; a < 24; ++a) s += Bbar[24 * k + a] * u[a];
        strain[k] = s;
    }
    Vec6 mech{};
    for (int k = 0; k < 6; ++k) mech[k] = strain[k] - alpha[k] * T;
    stress = mat66_mul_vec6(D, mech);
}

}  // namespace quellarion
