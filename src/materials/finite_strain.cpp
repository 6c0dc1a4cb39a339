/*
 * Supplies the kinematics of large deformations and converts between 6-vectors and 3x3 tensors.
 * Nodal displacements give F, from which the strain matrix, the geometric stiffness, the
 * logarithmic strains, the rotation and the stress pull-back follow. voigt and finite_tensor are
 * inverse to each other when the shear factor matches the strain flag, and the tensor routines
 * rely on that pairing and on the order xx, yy, zz, xy, xz, yz.
 */
#include "materials/finite_strain.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "model/state_records.hpp"

namespace quellarion {
namespace {

double cofactor_det(const Eigen::Matrix3d& F) {
    return F(0, 0) * (F(1, 1) * F(2, 2) - F(1, 2) * F(2, 1)) -
           F(0, 1) * (F(1, 0) * F(2, 2) - F(1, 2) * F(2, 0)) +
           F(0, 2) * (F(1, 0) * F(2, 1) - F(1, 1) * F(2, 0));
}

// Reads the upper triangle only, so T must be symmetric. A factor of 2 yields engineering shears,
// 1 yields stress components.
Vec6 voigt(const Eigen::Matrix3d& T, double shear_factor) {
    return {T(0, 0), T(1, 1), T(2, 2), shear_factor * T(0, 1), shear_factor * T(0, 2),
            shear_factor * T(1, 2)};
}

}  // namespace

Eigen::Matrix3d compute_deformation_gradient(int n, const double (*grad)[3], const double* u) {
    Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
    for (int a = 0; a < n; ++a)
        for (int i = 0; i < 3; ++i)
            for (int J = 0; J < 3; ++J) F(i, J) += u[3 * a + i] * grad[a][J];
    return F;
}

// The rows of BL are the variation of the Green-Lagrange strain, hence the products with F; the
// shear rows sum two terms because they are engineering shears. BL is overwritten while Ksigma
// accumulates, so the caller zeroes Ksigma before the first point.
void compute_solid_BL_and_Ksigma(int n, const double (*grad)[3], const double* u, double* BL,
                                 const Vec6& S, double weight, double* Ksigma) {
    const int cols = 3 * n;
    std::fill(BL, BL + 6 * cols, 0.0);
    const Eigen::Matrix3d F = compute_deformation_gradient(n, grad, u);
    for (int a = 0; a < n; ++a) {
        const double Nx = grad[a][0], Ny = grad[a][1], Nz = grad[a][2];
        for (int i = 0; i < 3; ++i) {
            const int c = 3 * a + i;
            BL[0 * cols + c] = F(i, 0) * Nx;
            BL[1 * cols + c] = F(i, 1) * Ny;
            BL[2 * cols + c] = F(i, 2) * Nz;
            BL[3 * cols + c] = F(i, 0) * Ny + F(i, 1) * Nx;
            BL[4 * cols + c] = F(i, 0) * Nz + F(i, 2) * Nx;
            BL[5 * cols + c] = F(i, 1) * Nz + F(i, 2) * Ny;
        }
    }
    const Eigen::Matrix3d St = finite_tensor(S, false);
    for (int a = 0; a < n; ++a) {
        const Eigen::Vector3d ga(grad[a][0], grad[a][1], grad[a][2]);
        for (int b = 0; b < n; ++b) {
            const Eigen::Vector3d gb(grad[b][0], grad[b][1], grad[b][2]);
            // One scalar per node pair serves all three directions, since this stiffness does not
            // couple different displacement components.
            const double g = weight * ga.dot(St * gb);
            for (int k = 0; k < 3; ++k) Ksigma[(3 * a + k) * cols + 3 * b + k] += g;
        }
    }
}

Eigen::Matrix3d finite_tensor(const Vec6& v, bool strain) {
    const double s = strain ? 0.5 : 1.0;
    Eigen::Matrix3d T;
    T << v[0], s * v[3], s * v[4], s * v[3], v[1], s * v[5], s * v[4], s * v[5], v[2];
    return T;
}

GaussPointState finite_rotate_state(const GaussPointState& state, const Eigen::Matrix3d& R) {
    GaussPointState out = state;
    finite_rotate_state_in_place(out, R);
    return out;
}

namespace {

// A history of +0.0 entries turns into +0.0 entries whenever every row of R
// has a positive entry (each sum of signed zeros then holds a +0.0), so the
// untouched histories of an elastic point need no product.
bool keeps_zeros(const Eigen::Matrix3d& R) {
    // The finiteness test matters because zero times infinity or NaN would not stay zero.
    return R.allFinite() && R(0, 0) > 0.0 && R(1, 1) > 0.0 && R(2, 2) > 0.0;
}

void turn(Vec6& v, const Eigen::Matrix3d& R, bool strain, bool zeros_stay) {
    // Compares bits rather than values, so a -0.0 entry still takes the full product and the
    // shortcut changes no result bit.
    if (zeros_stay && std::all_of(v.begin(), v.end(), [](double x) { return std::bit_cast<std::uint64_t>(x) == 0; }))
        return;
    v = voigt(R * finite_tensor(v, strain) * R.transpose(), strain ? 2.0 : 1.0);
}

}  // namespace

void finite_rotate_voigt_in_place(Vec6& v, const Eigen::Matrix3d& R, bool strain) {
    turn(v, R, strain, keeps_zeros(R));
}

void finite_rotate_state_in_place(GaussPointState& state, const Eigen::Matrix3d& R) {
    // Tested once for all four histories, since it depends on R alone.
    const bool zeros_stay = keeps_zeros(R);
    turn(state.strain, R, true, zeros_stay);
    turn(state.plastic_strain, R, true, zeros_stay);
    turn(state.stress, R, false, zeros_stay);
    turn(state.back_stress, R, false, zeros_stay);
}

// Half the logarithm of the eigenvalues of F^T F, on material axes. A stretch of 1.1 has the
// eigenvalue 1.21 and gives 0.0953. The floor keeps the logarithm finite.
Vec6 log_strain_from_F(const Eigen::Matrix3d& F) {
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(F.transpose() * F);
    Eigen::Vector3d e;
    for (int k = 0; k < 3; ++k) e(k) = 0.5 * std::log(std::max(eig.eigenvalues()(k), 1e-16));
    const Eigen::Matrix3d Q = eig.eigenvectors();
    return voigt(Q * e.asDiagonal() * Q.transpose(), 2.0);
}

// Uses F F^T, so the strain lies on spatial axes: it is the material logarithmic strain turned by
// the rotation of F.
Vec6 spatial_log_strain_voigt(const Eigen::Matrix3d& F) {
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(F * F.transpose());
    if (eig.info() != Eigen::Success) return log_strain_from_F(F);
    Eigen::Vector3d e;
    for (int k = 0; k < 3; ++k) e(k) = 0.5 * std::log(std::max(eig.eigenvalues()(k), 1e-300));
    const Eigen::Matrix3d Q = eig.eigenvectors();
    return voigt(Q * e.asDiagonal() * Q.transpose(), 2.0);
}

Eigen::Matrix3d finite_rotation(const Eigen::Matrix3d& F) {
    // Negated so that a NaN determinant throws as well.
    if (!(cofactor_det(F) > 1e-12))
        throw std::domain_error("C3D8R: non-positive deformation Jacobian");
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(F.transpose() * F);
    // Eigenvalues come in ascending order, so testing the first covers all three before the square
    // roots.
    if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0))
        throw std::domain_error("C3D8R: invalid polar decomposition");
    Eigen::Vector3d inv_sqrt;
    for (int k = 0; k < 3; ++k) inv_sqrt(k) = 1.0 / std::sqrt(eig.eigenvalues()(k));
    const Eigen::Matrix3d Q = eig.eigenvectors();
    // F times the inverse stretch, U^-1 = Q diag(1 / sqrt(eigenvalue)) Q^T.
    return F * Q * inv_sqrt.asDiagonal() * Q.transpose();
}

// S = J F^-1 sigma F^-T, which needs an invertible F. A uniform stretch of 2 has J = 8 and F^-1 =
// 0.5 I, so S is 2 sigma.
Vec6 cauchy_to_pk2(const Vec6& sigma, const Eigen::Matrix3d& F) {
    const Eigen::Matrix3d Finv = F.inverse();
    const double J = cofactor_det(F);
    return voigt(J * Finv * finite_tensor(sigma, false) * Finv.transpose(), 1.0);
}

}  // namespace quellarion
