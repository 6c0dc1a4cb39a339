/*
 * Turns the displacements of a 4-node plane element into the nodal force of one integration point.
 * The increment from the stored deformation gradient to the current one is split into a strain
 * part D and a rotation Q; point_force then turns the old state by Q, runs a return mapping on D
 * and pulls the new stress back to the reference geometry. cpe4_nlgeom_gp_force takes all of this
 * from u, while cps4_hw_part_force swaps in frozen pieces so that differencing its force shows
 * what each piece adds to the tangent. No data is kept between calls: old states are read, and a
 * new state is written only through a given pointer.
 */
#include "elements/plane/plane_finite_strain_point.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "elements/nonlinear/solid_point_support.hpp"
#include "materials/finite_strain.hpp"
#include "materials/return_mapping.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

constexpr const char* kInverted = "CPE4/CPS4: non-positive deformation Jacobian";

// The cast relies on the nested std::array lying in memory as four contiguous rows of three
// doubles.
Eigen::Matrix3d deformation_of(const PlaneGrad& g, const double* u) {
    return compute_deformation_gradient(4, reinterpret_cast<const double(*)[3]>(g.data()), u);
}

void thermal_correction(const Material& m, double T, double dT, Vec6& e) {
    subtract_thermal_strain(m, T, dT, e);
}

// Steps 2 to 9 of the point force with the kinematic choices made.
PlaneForce point_force(const PlanePointRecord& p, const Eigen::Matrix3d& Dinc, const Eigen::Matrix3d& Q,
                       const Eigen::Matrix3d& Fgeo, const GaussPointState& old_state,
                       GaussPointState* new_state, Mat3x3* tangent) {
    const Material& m = *p.material;
    // The old state must be turned into the current orientation before the return mapping adds the
    // increment to it, otherwise a pure rotation would leave the stress behind.
    const GaussPointState rotated = finite_rotate_state(old_state, Q);
    // Voigt order is 11, 22, 33, 12, 13, 23 with engineering shears, so D12 = 0.001 enters as
    // 0.002.
    Vec6 de = {Dinc(0, 0), Dinc(1, 1), Dinc(2, 2), 2 * Dinc(0, 1), 2 * Dinc(0, 2), 2 * Dinc(1, 2)};
    thermal_correction(m, p.T, p.dT, de);
    // A plane-strain point keeps its restrained thermal 33 strain; a plane-stress
    // point takes its thickness from the return or from h, never from de.
    if (p.plane_stress) de[2] = 0.0;
    Vec6 stress{};
    GaussPointState st;
    if (p.plane_stress_return) {
        Vec3 s{};
        Mat3x3 C{};
        plane_stress_return_mapping(p.Dps, {de[0], de[1], de[3]}, rotated, m, p.T, s, st, C);
        // The plane-stress return hands back 11, 22 and 12 only; they go to slots 0, 1 and 3.
        stress = {s[0], s[1], 0.0, s[2], 0.0, 0.0};
        // The caller's tangent is written in this branch alone; after a 3-D return it keeps
        // whatever it held.
        if (tangent != nullptr) *tangent = C;
    } else {
        Mat6 C{};
        radial_return_mapping(p.ctx, p.D, de, rotated, m, p.T, stress, st, C);
        if (p.plane_stress) stress[2] = stress[4] = stress[5] = 0.0;
    }
    double h = 0.0;
    if (p.thickness) {
        const Material& tm = p.thickness_material != nullptr ? *p.thickness_material : m;
        // The 33 strain of the return has to be read here, because st.strain is overwritten with
        // logarithmic strains further down.
        h = p.plane_stress_return ? st.strain[2] : plane_stress_ln_h_from_F2(Fgeo, tm.poisson_ratio);
    }
    Eigen::Matrix3d Fp = Fgeo;
    // The stretch is exp(h): h = -0.04 gives F33 = 0.961, and h = 0 gives 1.
    if (p.f33) Fp(2, 2) = std::exp(h);
    const double J = Fp.determinant();
    // Written as a negated comparison so that a NaN determinant throws as well.
    if (!(J > 1e-30)) throw std::domain_error(kInverted);
    Vec6 logs = spatial_log_strain_voigt(Fp);
    logs[2] = p.plane_stress ? h : 0.0;
    // First Piola-Kirchhoff stress J sigma F^-T, which pairs with the reference gradients dN/dX in
    // the loop below; with spatial gradients the force would be wrong.
    const Eigen::Matrix3d P = J * finite_tensor(stress, false) * Fp.inverse().transpose();
    PlaneForce f{};
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 3; ++i) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += P(i, k) * p.grad[a][k];
            f[3 * a + i] = p.w * v;
        }
    if (new_state != nullptr) {
        st.strain = {logs[0], logs[1], logs[2], logs[3], 0.0, 0.0};
        st.stress = stress;
        *new_state = st;
    }
    return f;
}

}  // namespace

// Measuring the increment against the midpoint makes D close to the logarithmic strain: from F11 =
// 1 to 1.1 it gives 0.1 / 1.05 = 0.09524, where ln 1.1 is 0.09531. A pure rotation of less than
// half a turn gives D = 0.
PlaneKinematicIncrement plane_kinematic_increment(const Eigen::Matrix3d& Fn, const Eigen::Matrix3d& F) {
    const Eigen::Matrix3d Fmid = 0.5 * (Fn + F);
    const Eigen::Matrix3d L = (F - Fn) * Fmid.inverse();
    PlaneKinematicIncrement k;
    k.D = 0.5 * (L + L.transpose());
    k.W = 0.5 * (L - L.transpose());
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    // W is skew, so I - W/2 can always be inverted and Q is orthogonal; the turned stress keeps
    // its invariants.
    k.Q = (I - 0.5 * k.W).inverse() * (I + 0.5 * k.W);
    return k;
}

void cpe4_ps_hw_kinematics_at(const Eigen::Matrix3d& Fn, const PlaneGrad& grad, const double* u, bool,
                              const Material& m, double T, double dT, Eigen::Matrix3d& Q, Vec3& de) {
    const PlaneKinematicIncrement k = plane_kinematic_increment(Fn, deformation_of(grad, u));
    Q = k.Q;
    Vec6 e = {k.D(0, 0), k.D(1, 1), 0.0, 0.0, 0.0, 0.0};
    thermal_correction(m, T, dT, e);
    // The shear is taken straight from D, past the thermal correction, and doubled to the
    // engineering value.
    de = {e[0], e[1], 2.0 * k.D(0, 1)};
}

double plane_stress_ln_h_from_F2(const Eigen::Matrix3d& F, double nu) {
    const Eigen::JacobiSVD<Eigen::Matrix2d> svd(F.block<2, 2>(0, 0));
    const Eigen::Vector2d s = svd.singularValues();
    // The sum of the logs is the log of the in-plane area ratio. With nu = 0.3 and stretches 1.1
    // and 1 the result is -(0.3 / 0.7) x 0.0953 = -0.0408; nu = 0.5 would keep the volume. The
    // floor 1e-300 keeps the logs finite when the block is singular.
    return -(nu / (1.0 - nu)) * (std::log(std::max(s(0), 1e-300)) + std::log(std::max(s(1), 1e-300)));
}

void cpe4_ps_hw_rm_sigma3(const Mat3x3& Dps, const Material& m, double T,
                          const GaussPointState& old_state, const Eigen::Matrix3d& Q, const Vec3& de,
                          Vec3& s) {
    GaussPointState st;
    Mat3x3 C{};
    plane_stress_return_mapping(Dps, de, finite_rotate_state(old_state, Q), m, T, s, st, C);
}

PlaneForce cpe4_nlgeom_gp_force(const PlanePointRecord& p, const double* u,
                                const GaussPointState& old_state, GaussPointState* new_state,
                                Mat3x3* tangent) {
    const Eigen::Matrix3d F = deformation_of(p.grad, u);
    if (!(F.determinant() > 1e-30)) throw std::domain_error(kInverted);
    const PlaneKinematicIncrement k = plane_kinematic_increment(p.Fn, F);
    return point_force(p, k.D, k.Q, F, old_state, new_state, tangent);
}

PlaneForce cps4_hw_part_force(const PlanePointRecord& p, const Cps4HwFrozen& frozen,
                              const GaussPointState& old_state, const double* u, Cps4HwTangentPart part) {
    const int which = static_cast<int>(part);
    if (which == 0) return cpe4_nlgeom_gp_force(p, u, old_state, nullptr, nullptr);
    // The return mapping is skipped: stress and h stay frozen, and only the geometry that carries
    // the stress to the nodes follows u.
    if (which == 1) {
        const Eigen::Matrix3d F = deformation_of(p.grad, u);
        if (!(F.determinant() > 1e-30)) throw std::domain_error(kInverted);
        Eigen::Matrix3d Fp = F;
        if (p.f33) Fp(2, 2) = std::exp(p.plane_stress ? frozen.h : 0.0);
        const double J = Fp.determinant();
        if (!(J > 1e-30)) throw std::domain_error(kInverted);
        const Eigen::Matrix3d P = J * finite_tensor(frozen.stress, false) * Fp.inverse().transpose();
        PlaneForce f{};
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i) {
                double v = 0.0;
                for (int k = 0; k < 3; ++k) v += P(i, k) * p.grad[a][k];
                f[3 * a + i] = p.w * v;
            }
        return f;
    }
    // These parts use the frozen gradient as their geometry, so that is the one to test; the live
    // gradient is tested only where it becomes the geometry.
    if (which >= 2 && which <= 4 && !(frozen.F.determinant() > 1e-30)) throw std::domain_error(kInverted);
    if (which == 2) {
        const PlaneKinematicIncrement k = plane_kinematic_increment(p.Fn, frozen.F);
        return point_force(p, k.D, frozen.Q, frozen.F, old_state, nullptr, nullptr);
    }
    const Eigen::Matrix3d F = deformation_of(p.grad, u);
    if (which >= 5 && !(F.determinant() > 1e-30)) throw std::domain_error(kInverted);
    const PlaneKinematicIncrement k = plane_kinematic_increment(p.Fn, F);
    if (which == 3) return point_force(p, frozen.D, k.Q, frozen.F, old_state, nullptr, nullptr);
    if (which == 4) return point_force(p, k.D, k.Q, frozen.F, old_state, nullptr, nullptr);
    return point_force(p, k.D, k.Q, F, old_state, nullptr, nullptr);
}

double cpe4_ps_hw_tangent_audit_mat_q_cross(
    int, const PlaneGrad& grad, const std::array<double, 12>& u,
    const std::function<PlaneForce(const std::array<double, 12>&, Cps4HwTangentPart)>& part) {
    double gm = 0.0;
    for (const auto& g : grad)
        for (double v : g) gm = std::max(gm, std::abs(v));
    // The step is scaled by the largest shape gradient, so that a nodal shift changes F by about
    // 1e-7 whatever the element size: a largest gradient of 0.5 gives a step of 2e-7.
    const double h = 1e-7 / std::max(gm, 1e-30);
    const auto tangent = [&](Cps4HwTangentPart which) {
        std::array<double, 144> K{};
        std::array<double, 12> up = u, um = u;
        for (int j = 0; j < 12; ++j) {
            up[j] = u[j] + h;
            um[j] = u[j] - h;
            const PlaneForce fp = part(up, which), fm = part(um, which);
            for (int r = 0; r < 12; ++r) K[12 * r + j] = (fp[r] - fm[r]) / (2.0 * h);
            // Both copies are restored before the next column, so each difference moves a single
            // displacement.
            up[j] = u[j];
            um[j] = u[j];
        }
        return K;
    };
    const auto K4 = tangent(Cps4HwTangentPart::frozen_geometry);
    const auto K2 = tangent(Cps4HwTangentPart::frozen_kinematics);
    const auto K3 = tangent(Cps4HwTangentPart::frozen_rate);
    double worst = 0.0;
    for (int i = 0; i < 144; ++i)
        worst = std::max(worst, std::abs(K2[i] + K3[i] - K4[i]) / std::max(std::abs(K4[i]), 1e-12));
    return worst;
}

GaussPointState blend_gp_state(const GaussPointState& a, const GaussPointState& b, double x) {
    // std::clamp passes a NaN through, so it is caught first; the result then equals a.
    if (std::isnan(x)) x = 0.0;
    x = std::clamp(x, 0.0, 1.0);
    GaussPointState out = a;
    for (int i = 0; i < 6; ++i) {
        out.stress[i] = (1.0 - x) * a.stress[i] + x * b.stress[i];
        out.strain[i] = (1.0 - x) * a.strain[i] + x * b.strain[i];
    }
    out.peeq = (1.0 - x) * a.peeq + x * b.peeq;
    return out;
}

}  // namespace quellarion
