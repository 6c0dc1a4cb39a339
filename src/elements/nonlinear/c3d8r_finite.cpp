/*
 * Computes the nodal force of an eight-node brick with a single material point under large
 * deformation, and on request its tangent by central differences. The main function prepares
 * reference data and the volume-corrected gradient at the start of the step, then evaluates the
 * force at the wanted displacement. Each evaluation forms the strain increment in rotated axes,
 * calls the return mapping, turns the result back and adds hourglass forces unless the element is
 * enhanced. The tangent repeats that evaluation with one displacement moved at a time.
 */
#include "elements/nonlinear/c3d8r_finite.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "elements/linear/c3d8r.hpp"
#include "elements/nonlinear/solid_point_support.hpp"
#include "materials/finite_strain.hpp"
#include "materials/hyper_stress.hpp"
#include "materials/return_mapping.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr double kHourglassCoefficient = 0.0011785113019775794;  // sqrt(2) / 1200
constexpr const char* kInverted = "C3D8R: non-positive deformation Jacobian";

using Vec24 = std::array<double, 24>;

// F is the identity plus the sum of nodal displacement times reference gradient, so zero
// displacement gives exactly the identity. u runs x, y, z for node 0, then node 1, and so on.
Matrix3d deformation_gradient(const Hex8Grad& b0, const double* u) {
    Matrix3d F = Matrix3d::Identity();
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) F(i, j) += u[3 * a + i] * b0[a][j];
    return F;
}

Hex8Coords current_coords(const Hex8Coords& X, const double* u) {
    Hex8Coords x{};
    for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k) x[a][k] = X[a][k] + u[3 * a + k];
    return x;
}

// Uniform gradients and volume of the current configuration; an inverted
// Gauss point is reported as the element's inverted deformation.
void current_gradients(const Hex8Coords& x, Hex8Grad& b, double& V) {
    try {
        c3d8r_uniform_gradient(x, b, V);
    } catch (const std::domain_error&) {
        throw std::domain_error(kInverted);
    }
}

// The hourglass force with the rotation and the current gamma vectors known.
void add_gamma_force(const Hex8Coords& X, const double* u, const Matrix3d& R,
                     const Hex8Gamma& gamma0, const Hex8Gamma& gamma,
                     const std::array<double, 3>& kappa, double s, double* f) {
    double uh[8][3];
    for (int a = 0; a < 8; ++a) {
        const Vector3d xa(X[a][0] + u[3 * a], X[a][1] + u[3 * a + 1], X[a][2] + u[3 * a + 2]);
        // Turning the current position back by R before subtracting X removes the rigid rotation:
        // for x = R X the difference is zero and no hourglass force arises.
        const Vector3d r = R.transpose() * xa;
        for (int k = 0; k < 3; ++k) uh[a][k] = r(k) - X[a][k];
    }
    for (int al = 0; al < 4; ++al) {
        // q is the amplitude of one of the four hourglass patterns, per direction in the rotated
        // axes.
        double q[3] = {0.0, 0.0, 0.0};
        for (int a = 0; a < 8; ++a)
            for (int k = 0; k < 3; ++k) q[k] += gamma0[al][a] * uh[a][k];
        // kappa belongs to the rotated axes, so it is applied before R carries the force to global
        // directions.
        const Vector3d kq(s * kappa[0] * q[0], s * kappa[1] * q[1], s * kappa[2] * q[2]);
        const Vector3d g = R * kq;
        for (int a = 0; a < 8; ++a) {
            // At the undeformed shape gamma equals gamma0 and the factor is simply gamma0. Where
            // gamma has grown to 1.1 gamma0 it is 0.9 gamma0, so the force follows the change of
            // shape.
            const double om = 2.0 * gamma0[al][a] - gamma[al][a];
            for (int k = 0; k < 3; ++k) f[3 * a + k] += om * g(k);
        }
    }
}

// Everything the force evaluations of one call share.
struct FiniteSetup {
    // These are references, so the caller's objects must outlive the setup; it is built and used
    // within a single call.
    const KernelContext& ctx;
    const Hex8Coords& X;
    const Mat6& D;
    const Material& material;
    const GaussPointState& old_state;
    double T;
    double dT;
    const Hex8Grad& b0;
    double V0;
    bool enhanced;
    // Both stay zero for an enhanced element, whose evaluation returns before using them.
    Hex8Gamma gamma0{};
    std::array<double, 3> kappa{};
    Matrix3d Fbar_n = Matrix3d::Identity();
};

// Force at u and the point state there, in the spatial frame.
void evaluate(const FiniteSetup& c, const double* u, GaussPointState& out, Vec24& f) {
    const Matrix3d F = deformation_gradient(c.b0, u);
    const Hex8Coords x = current_coords(c.X, u);
    Hex8Grad b{};
    double V = 0.0;
    current_gradients(x, b, V);
    const double J = F.determinant();
    // Written as negated comparisons so that NaN also ends in the exception.
    if (!(J > 1e-12) || !(V > 0.0)) throw std::domain_error(kInverted);
    // det Fbar = V / V0: the element's true volume change.
    const Matrix3d Fbar = std::cbrt(V / (J * c.V0)) * F;

    const Matrix3d I = Matrix3d::Identity();
    // Change of gradient over the step, referred to the midpoint configuration. This is
    // second-order accurate: a stretch from 1 to 1.2 gives 0.2 / 1.1 = 0.1818, against a
    // logarithmic strain of 0.1823.
    const Matrix3d L = (Fbar - c.Fbar_n) * (0.5 * (Fbar + c.Fbar_n)).inverse();
    const Matrix3d d = 0.5 * (L + L.transpose());
    const Matrix3d w = 0.5 * (L - L.transpose());
    // This quotient of a skew matrix is an exact rotation even for large steps, so turning the old
    // state with it does not change tensor magnitudes.
    const Matrix3d dR = (I - 0.5 * w).inverse() * (I + 0.5 * w);
    // F and Fbar differ by a positive factor: one rotation serves the stress
    // frame and the hourglass force.
    const Matrix3d R = finite_rotation(Fbar);

    // The order matters: dR first carries the old state through the rotation of this step, then R
    // transposed brings it into the axes in which the strain increment is given.
    const GaussPointState unrotated = finite_rotate_state(finite_rotate_state(c.old_state, dR), R.transpose());
    Vec6 e = hyper_voigt(R.transpose() * d * R, 2.0);
    subtract_thermal_strain(c.material, c.T, c.dT, e);
    Vec6 sig{};
    Mat6 C{};
    GaussPointState mapped;
    radial_return_mapping(c.ctx, c.D, e, unrotated, c.material, c.T, sig, mapped, C);
    // The mapping worked in rotated axes, while stored states are spatial, so the result is turned
    // back before it is kept.
    out = finite_rotate_state(mapped, R);
    // The strain is taken from the total gradient and not summed over steps, so it carries no
    // accumulated increment error.
    out.strain = spatial_log_strain_voigt(Fbar);

    // Deviatoric part through the reference gradients pushed forward by F,
    // pressure through the true current gradients.
    const Matrix3d sigma = finite_tensor(out.stress, false);
    const double p = sigma.trace() / 3.0;
    // Integrates over the current volume, yet is meant for reference gradients: the inverse
    // transpose of F turns each b0 into its current counterpart. The pressure is left out here
    // because it acts through b.
    const Matrix3d P = V * (sigma - p * I) * F.inverse().transpose();
    for (int a = 0; a < 8; ++a)
        for (int j = 0; j < 3; ++j)
            f[3 * a + j] = P(j, 0) * c.b0[a][0] + P(j, 1) * c.b0[a][1] + P(j, 2) * c.b0[a][2] +
                           p * V * b[a][j];
    if (c.enhanced) return;
    // The gamma vectors do not change under a rigid rotation, so those of the
    // corotated nodes are those of x, from the gradients at hand.
    Hex8Gamma gamma{};
    c3d8r_hg_gamma_from_gradients(x, b, gamma);
    add_gamma_force(c.X, u, R, c.gamma0, gamma, c.kappa, 1.0, f.data());
}

}  // namespace

// Gives one stiffness per axis, proportional to G, volume and the summed squares of the gradients.
// A factor that is not positive switches it off, and G has a floor of 1e-30. A unit cube with
// gradients of 1/4 in size has a sum of 0.5, so factor 1 yields about 0.000589 G.
std::array<double, 3> c3d8r_gamma_hourglass_stiffness(double G, double factor, double V0,
                                                      const Hex8Grad& b0) {
    const double fac = factor > 0.0 ? factor : 0.0;
    std::array<double, 3> kappa{};
    for (int j = 0; j < 3; ++j) {
        double sb = 0.0;
        for (int a = 0; a < 8; ++a) sb += b0[a][j] * b0[a][j];
        kappa[j] = kHourglassCoefficient * fac * std::max(G, 1e-30) * V0 * sb;
    }
    return kappa;
}

// For callers that have F but no current gamma vectors: these are computed here from the corotated
// nodes, then the shared force routine adds to f. Existing values in f are kept, and s scales the
// stiffness.
void c3d8r_add_corotational_gamma_force(const Hex8Coords& X, const double* u,
                                        const Matrix3d& F, const Hex8Gamma& gamma0,
                                        const std::array<double, 3>& kappa, double s, double* f) {
    const Matrix3d R = finite_rotation(F);
    Hex8Coords xh{};
    for (int a = 0; a < 8; ++a) {
        const Vector3d r =
            R.transpose() * Vector3d(X[a][0] + u[3 * a], X[a][1] + u[3 * a + 1], X[a][2] + u[3 * a + 2]);
        for (int k = 0; k < 3; ++k) xh[a][k] = r(k);
    }
    Hex8Gamma gamma{};
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_hg_gamma(xh, gamma, b, V);
    add_gamma_force(X, u, R, gamma0, gamma, kappa, s, f);
}

void c3d8r_finite_force_tangent(const KernelContext& ctx, const Hex8Coords& X, const Mat6& D, const Material& material,
                                const double* u_n, const double* u,
                                const GaussPointState& old_state, GaussPointState& new_state,
                                double T, double dT, const Hex8Grad& b0, double V0,
                                bool enhanced, double hg_factor, std::vector<double>& f,
                                std::vector<double>* K) {
    FiniteSetup c{ctx, X, D, material, old_state, T, dT, b0, V0, enhanced, {}, {}, Matrix3d::Identity()};
    if (!enhanced) {
        Hex8Grad bh{};
        double Vh = 0.0;
        c3d8r_hg_gamma(X, c.gamma0, bh, Vh);
        // D is stored row by row, so index 21 = 3 x 6 + 3 is the fourth diagonal entry, passed on
        // as the shear stiffness.
        c.kappa = c3d8r_gamma_hourglass_stiffness(D[21], hg_factor, V0, b0);
    }
    const Matrix3d F_n = deformation_gradient(b0, u_n);
    Hex8Grad b_n{};
    double V_n = 0.0;
    current_gradients(current_coords(X, u_n), b_n, V_n);
    const double J_n = F_n.determinant();
    if (!(J_n > 1e-12) || !(V_n > 0.0)) throw std::domain_error(kInverted);
    // The same volume correction as at the end of the step, so that the difference of the two
    // gradients is a true increment. With V0 = 1, J_n = 1 and V_n = 1.331 the factor is 1.1, and
    // the determinant becomes 1.331.
    c.Fbar_n = std::cbrt(V_n / (J_n * V0)) * F_n;

    Vec24 fe{};
    evaluate(c, u, new_state, fe);
    f.assign(fe.begin(), fe.end());
    // Callers that need only the force pass null and save the 48 further evaluations.
    if (K == nullptr) return;

    K->assign(576, 0.0);
    // The step scales with the element size, so the relative disturbance is the same for small and
    // large elements: V0 = 8 gives 2e-7.
    const double h = std::cbrt(V0) * 1e-7;
    Vec24 up{}, fp{}, fm{};
    for (int i = 0; i < 24; ++i) up[i] = u[i];
    // Disturbed evaluations write their state here, which leaves new_state as computed at u
    // itself.
    GaussPointState scratch;
    for (int i = 0; i < 24; ++i) {
        up[i] = u[i] + h;
        evaluate(c, up.data(), scratch, fp);
        up[i] = u[i] - h;
        evaluate(c, up.data(), scratch, fm);
        // Restored from u and not by adding h back, so rounding cannot build up and only one
        // component is ever displaced.
        up[i] = u[i];
        // Force differences for displacement i fill column i of the row-major matrix. Both sides
        // are used so that the first-order error cancels.
        for (int r = 0; r < 24; ++r) (*K)[24 * r + i] = (fp[r] - fm[r]) / (2.0 * h);
    }
}

}  // namespace quellarion
