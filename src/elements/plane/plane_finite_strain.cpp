/*
 * Integrates the nodal force, and on request the tangent, of 4-node plane elements at finite
 * strain. Each of the four points fills a PlanePointRecord, picks its starting state (committed or
 * blended by the continuation) and calls cpe4_nlgeom_gp_force, which also writes the new state.
 * The tangent then comes from differences of that force, or from hw_tangent for plane-stress
 * plasticity, which reads the state just written and so must follow the force.
 * plane_finite_strain_force_tangent unpacks the kernel arguments for this work.
 */
#include "elements/plane/plane_finite_strain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "elements/nonlinear/solid_point_support.hpp"
#include "elements/plane/plane_continuation_inputs.hpp"
#include "elements/plane/plane_finite_strain_point.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/shapes/quad4.hpp"
#include "materials/finite_strain.hpp"
#include "model/element_traits.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Vec12 = std::array<double, 12>;
using Mat12 = std::array<double, 144>;

constexpr const char* kInvalidJacobian = "CPE4/CPS4: invalid Jacobian";

// The plane-stress matrix of the plastic return, from the constant moduli.
Mat3x3 plastic_plane_stress_D(const Material& m) {
    const double E = m.youngs_modulus, nu = m.poisson_ratio;
    // Components are ordered 11, 22, 12, with engineering shear in the last. E = 210000 and nu =
    // 0.3 give c of about 230769 and a shear modulus of about 80769.
    const double c = E / (1.0 - nu * nu);
    return {c, c * nu, 0.0, c * nu, c, 0.0, 0.0, 0.0, E / (2.0 * (1.0 + nu))};
}

double difference_step(const PlaneGrad& grad) {
    double largest = 0.0;
    for (const auto& g : grad)
        for (double v : g) largest = std::max(largest, std::abs(v));
    // Scaled so that moving one nodal freedom changes an entry of F by at most about 1e-7,
    // whatever the element size: a largest gradient of 0.1 gives a step of 1e-6. The floor avoids
    // dividing by zero.
    return 1e-7 / std::max(largest, 1e-30);
}

Eigen::Matrix3d deformation_at(const PlaneGrad& grad, const double* u) {
    // The cast relies on the gradient rows lying contiguously, three doubles per node.
    return compute_deformation_gradient(4, reinterpret_cast<const double(*)[3]>(grad.data()), u);
}

Vec12 to_array(const std::vector<double>& v) {
    Vec12 a{};
    // Reads twelve values unchecked; the kernel has tested the size of u before it calls this.
    std::copy(v.begin(), v.begin() + 12, a.begin());
    return a;
}

// The point force's derivative, column by column, by central differences.
Mat12 difference_tangent(const PlanePointRecord& p, const Vec12& u, const GaussPointState& s_old, double h) {
    Mat12 K{};
    Vec12 up = u, um = u;
    for (int j = 0; j < 12; ++j) {
        up[j] = u[j] + h;
        um[j] = u[j] - h;
        // Both evaluations start from the same old state, so the difference includes the plastic
        // update. The null output keeps perturbed results out of the new state. A point costs 24
        // force evaluations.
        const PlaneForce fp = cpe4_nlgeom_gp_force(p, up.data(), s_old, nullptr, nullptr);
        const PlaneForce fm = cpe4_nlgeom_gp_force(p, um.data(), s_old, nullptr, nullptr);
        for (int r = 0; r < 12; ++r) K[12 * r + j] = (fp[r] - fm[r]) / (2.0 * h);
        // Restores the freedom so that the next column perturbs one displacement only.
        up[j] = um[j] = u[j];
    }
    return K;
}

// Adds weight * scale * (J (sa - sb) F^-T) dN_a to column `column` for every node a.
void cpe4_ps_hw_ke_col_from_sigma_diff(int column, const PlaneGrad& dN, const Eigen::Matrix3d& F,
                                       double weight, const Vec3& sa, const Vec3& sb, double scale,
                                       Mat12& Ke) {
    // The three stress components are 11, 22, 12; the thickness row stays zero, as plane stress
    // requires.
    Eigen::Matrix3d ds = Eigen::Matrix3d::Zero();
    ds(0, 0) = sa[0] - sb[0];
    ds(1, 1) = sa[1] - sb[1];
    ds(0, 1) = ds(1, 0) = sa[2] - sb[2];
    // Turns the Cauchy stress difference into a first Piola-Kirchhoff one, which pairs with
    // gradients on the reference shape. F must already carry the thickness stretch, since both its
    // determinant and its inverse enter.
    const Eigen::Matrix3d P = F.determinant() * ds * F.inverse().transpose();
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 3; ++i) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += P(i, k) * dN[a][k];
            Ke[12 * (3 * a + i) + column] += weight * scale * v;
        }
}

double largest_relative_miss(const Mat12& K, const Mat12& reference) {
    double worst = 0.0;
    // The floor of 1e-12 makes entries whose reference is zero count heavily: a stray 1e-6 against
    // 0 reads as a miss of 1e6.
    for (int i = 0; i < 144; ++i)
        worst = std::max(worst, std::abs(K[i] - reference[i]) / std::max(std::abs(reference[i]), 1e-12));
    return worst;
}

double largest_magnitude(const Mat12& K) {
    double m = 0.0;
    for (double v : K) m = std::max(m, std::abs(v));
    return m;
}

// The split tangent of a plane-stress plastic point: the geometric part with
// the stress and thickness of the point's state at u held, plus the material
// part from the stresses of the return at the perturbed kinematics. The
// audits compare it with the plain difference tangent; they never change it.
Mat12 hw_tangent(const ElementSwitches& sw, int point, const PlanePointRecord& p, const Vec12& u,
                 const GaussPointState& at_u, const GaussPointState& s_old, const GaussPointState& s_hw,
                 double h) {
    const Material& m = *p.material;
    Cps4HwFrozen frozen;
    frozen.stress = at_u.stress;
    // The 33 strain is used as the logarithm of the thickness stretch and is exponentiated below.
    frozen.h = at_u.strain[2];
    Eigen::Matrix3d F = deformation_at(p.grad, u.data());
    // Must run before the thickness is written into F, because the increment and the frozen F both
    // take the gradient without it.
    const PlaneKinematicIncrement inc = plane_kinematic_increment(p.Fn, F);
    frozen.F = F;
    frozen.D = inc.D;
    frozen.Q = inc.Q;
    // Only the local F changes, for use in the material columns below.
    F(2, 2) = std::exp(frozen.h);

    Mat12 Kgeo{}, Kmat{};
    Vec12 up = u, um = u;
    const double scale = 1.0 / (2.0 * h);
    for (int j = 0; j < 12; ++j) {
        up[j] = u[j] + h;
        um[j] = u[j] - h;
        // With the stress held, the difference captures only how the changing geometry
        // redistributes it to the nodes.
        const PlaneForce gp = cps4_hw_part_force(p, frozen, s_old, up.data(), Cps4HwTangentPart::frozen_stress);
        const PlaneForce gm = cps4_hw_part_force(p, frozen, s_old, um.data(), Cps4HwTangentPart::frozen_stress);
        for (int r = 0; r < 12; ++r) Kgeo[12 * r + j] = (gp[r] - gm[r]) * scale;
        Eigen::Matrix3d Qp, Qm;
        Vec3 dep{}, dem{}, sp{}, sm{};
        // Gives the rotation and strain increment at the perturbed displacements; the return below
        // turns them into stresses starting from s_hw, while the geometric part was given s_old.
        cpe4_ps_hw_kinematics_at(p.Fn, p.grad, up.data(), true, m, p.T, p.dT, Qp, dep);
        cpe4_ps_hw_kinematics_at(p.Fn, p.grad, um.data(), true, m, p.T, p.dT, Qm, dem);
        cpe4_ps_hw_rm_sigma3(p.Dps, m, p.T, s_hw, Qp, dep, sp);
        cpe4_ps_hw_rm_sigma3(p.Dps, m, p.T, s_hw, Qm, dem, sm);
        // The stress difference is pushed through the unperturbed F, so geometry changes are not
        // counted a second time.
        cpe4_ps_hw_ke_col_from_sigma_diff(j, p.grad, F, p.w, sp, sm, scale, Kmat);
        up[j] = um[j] = u[j];
    }
    Mat12 K{};
    for (int i = 0; i < 144; ++i) K[i] = Kgeo[i] + Kmat[i];
    // K is complete here. What follows only prints to stderr and costs another full difference
    // tangent, so it is skipped unless an audit is on.
    if (!sw.cps4_tangent_audit && !sw.cps4_tangent_audit2 && !sw.cps4_tangent_audit3) return K;

    // The material part split into its strain and its rotation share.
    Eigen::Matrix3d Q0;
    // Rotation and strain increment at the unperturbed point, each held fixed in turn while the
    // other varies.
    Vec3 de0{};
    cpe4_ps_hw_kinematics_at(p.Fn, p.grad, u.data(), true, m, p.T, p.dT, Q0, de0);
    Mat12 Kstrain{}, Krot{};
    for (int j = 0; j < 12; ++j) {
        up[j] = u[j] + h;
        um[j] = u[j] - h;
        Eigen::Matrix3d Qp, Qm;
        Vec3 dep{}, dem{}, sp{}, sm{};
        cpe4_ps_hw_kinematics_at(p.Fn, p.grad, up.data(), true, m, p.T, p.dT, Qp, dep);
        cpe4_ps_hw_kinematics_at(p.Fn, p.grad, um.data(), true, m, p.T, p.dT, Qm, dem);
        // Strain share: the perturbed increment with the rotation held at Q0.
        cpe4_ps_hw_rm_sigma3(p.Dps, m, p.T, s_hw, Q0, dep, sp);
        cpe4_ps_hw_rm_sigma3(p.Dps, m, p.T, s_hw, Q0, dem, sm);
        cpe4_ps_hw_ke_col_from_sigma_diff(j, p.grad, F, p.w, sp, sm, scale, Kstrain);
        // Rotation share: the perturbed rotation with the increment held at de0.
        cpe4_ps_hw_rm_sigma3(p.Dps, m, p.T, s_hw, Qp, de0, sp);
        cpe4_ps_hw_rm_sigma3(p.Dps, m, p.T, s_hw, Qm, de0, sm);
        cpe4_ps_hw_ke_col_from_sigma_diff(j, p.grad, F, p.w, sp, sm, scale, Krot);
        up[j] = um[j] = u[j];
    }
    Mat12 Kcross{}, Kfd_mat{};
    // This reference starts from s_old, so where s_hw differs from it the reported miss includes
    // the effect of the blend.
    const Mat12 Kfd = difference_tangent(p, u, s_old, h);
    for (int i = 0; i < 144; ++i) {
        // What the two shares leave over. For a plain product Q * e it is zero: Q = 2 and e = 3,
        // both moved by 0.1, differ by 6.51 - 5.51 = 1.0, and the shares are 0.4 and 0.6.
        Kcross[i] = Kmat[i] - Kstrain[i] - Krot[i];
        // Taking the geometric part from the difference tangent leaves a material part to compare
        // with Kmat.
        Kfd_mat[i] = Kfd[i] - Kgeo[i];
    }
    const double miss = largest_relative_miss(K, Kfd);
    const double mat_vs_fd = largest_relative_miss(Kmat, Kfd_mat);
    if (sw.cps4_tangent_audit3) {
        // Lets the audit request any part of the force at displacements of its choosing, with the
        // same frozen state.
        const auto part = [&](const Vec12& v, Cps4HwTangentPart which) {
            return cps4_hw_part_force(p, frozen, s_old, v.data(), which);
        };
        const double mq = cpe4_ps_hw_tangent_audit_mat_q_cross(point, p.grad, u, part);
        const double cross = largest_magnitude(Kcross) / std::max(largest_magnitude(K), 1e-12);
        Mat12 Kstrain_rot{};
        for (int i = 0; i < 144; ++i) Kstrain_rot[i] = Kstrain[i] + Krot[i];
        std::fprintf(stderr,
                     "CPS4 HW alg gp%d: alg-vs-fd=%.4e mat+q(sigma)=%.4e |cross|/hw=%.4e "
                     "dep33-vs-mat=%.4e mq-force-fd=%.4e\n",
                     point, miss, mq, cross, largest_relative_miss(Kstrain_rot, Kmat), mat_vs_fd);
    }
    if (sw.cps4_tangent_audit2)
        std::fprintf(stderr, "CPS4 HW tangent geo(σ-frozen)+hw miss=%.4e mq-vs-hw=%.4e (gp %d)\n", miss,
                     mat_vs_fd, point);
    // This audit reports only misses above one percent; the other two print at every point.
    if (sw.cps4_tangent_audit && miss > 0.01)
        std::fprintf(stderr, "CPS4 HW tangent split max rel miss=%.4e (gp %d)\n", miss, point);
    return K;
}

// The committed point as the continuation's HW blend sees it.
GaussPointState hw_blended(const GaussPointState& own, const PlaneContinuationInputs* c, std::size_t point) {
    // Without a continuation, a reference element or a matching reference point, the element's own
    // state is returned unblended.
    if (c == nullptr || c->hw_reference == nullptr || point >= c->hw_reference->point_states.size())
        return own;
    return blend_gp_state(own, c->hw_reference->point_states[point], c->hw_eta);
}

}  // namespace

void cpe4_cps4_nlgeom_internal(const KernelContext& ctx, bool plane_stress, const Mat6& D,
                               const Material& material, const NodeCoords& coords,
                               const std::vector<double>& u_n, const std::vector<double>& u,
                               const ElementState& old_state, ElementState& new_state,
                               std::vector<double>& f, std::vector<double>* K,
                               const std::vector<double>& dT, std::vector<double>* dgamma,
                               const PlaneContinuationInputs* continuation) {
    // Wrong sizes raise std::runtime_error, while a degenerate Jacobian below raises
    // std::domain_error, so a caller can tell them apart.
    if (coords.size() != 4) throw std::runtime_error("CPE4 需要 4 节点");
    if (u.size() != 12 || u_n.size() != 12) throw std::runtime_error("CPE4/CPS4 单元位移维度不匹配");
    // Needs both the inelastic flag and a non-empty hardening table. Plastic plane strain does not
    // qualify and keeps the difference tangent.
    const bool plastic_ps = plane_stress && material.inelastic && !material.plastic_points.empty();
    const bool split_tangent =
        plastic_ps && (ctx.elements->cps4_hw_split_tangent || (continuation != nullptr && continuation->hw_tangent));
    const bool committed = continuation != nullptr && continuation->committed_points;
    const bool force_blend = continuation != nullptr && continuation->force_blend;
    // The order of the tests matters: force_blend implies a non-null continuation, and the springs
    // context is read only once the earlier conditions hold.
    const bool sensitivity = dgamma != nullptr && force_blend && ctx.springs->path.cps4_tangent &&
                             continuation->path_reference != nullptr;
    // Fewer than four values mean no temperature change at any point.
    const bool heated = dT.size() >= 4;

    PlanePointRecord p;
    p.ctx = ctx;
    p.material = &material;
    p.T = 0.0;
    p.plane_stress = plane_stress;
    p.plane_stress_return = plastic_ps;
    if (plastic_ps) p.Dps = plastic_plane_stress_D(material);
    // Elastic plane stress gets the matrix from plane_stress_D. The plastic return keeps the full
    // D here and uses Dps beside it.
    p.D = plane_stress && !plastic_ps ? plane_stress_D(D) : D;
    p.thickness = plane_stress;
    p.thickness_material = &material;
    p.f33 = plane_stress;

    const Vec12 ua = to_array(u);
    // Force and tangent are cleared here, but dgamma is not; its contributions are added to what
    // the caller passed.
    f.assign(12, 0.0);
    if (K != nullptr) K->assign(144, 0.0);
    new_state.point_states.resize(4);
    GradList grad;
    double N[4];
    for (std::size_t k = 0; k < 4; ++k) {
        const double xi = GAUSS_1D[k / 2], eta = GAUSS_1D[k % 2];
        double dxi[4], deta[4];
        quad4_shape(xi, eta, N, dxi, deta);
        // Tests the magnitude, so both node orders pass, and the negated form also rejects NaN.
        if (!(std::abs(quad4_jacobian(coords, dxi, deta).det) >= 1e-30))
            throw std::domain_error(kInvalidJacobian);
        p.w = std::abs(cpe4_dNdx(coords, xi, eta, grad, N));
        for (int a = 0; a < 4; ++a) p.grad[a] = grad[a];
        double dTk = 0.0;
        if (heated)
            for (int a = 0; a < 4; ++a) dTk += N[a] * dT[a];
        p.dT = dTk;
        // The gradient at the start of the increment, against which the point force measures the
        // strain and rotation increments.
        p.Fn = deformation_at(p.grad, u_n.data());

        const GaussPointState& old_k = old_point(old_state, k);
        // With committed_points set, both states are the committed one. With force_blend alone,
        // both are the blend. With neither, the force starts from the committed point while the
        // split tangent may still see the blend.
        const GaussPointState s_hw = committed ? old_k : hw_blended(old_k, continuation, k);
        const GaussPointState& s_old = !committed && force_blend ? s_hw : old_k;

        GaussPointState& out = new_state.point_states[k];
        // The only call that stores a state, made at the actual displacements.
        const PlaneForce fk = cpe4_nlgeom_gp_force(p, u.data(), s_old, &out, nullptr);
        for (int r = 0; r < 12; ++r) f[r] += fk[r];

        if (sensitivity && continuation->path_reference->point_states.size() > k) {
            const GaussPointState& ref_k = continuation->path_reference->point_states[k];
            const double gamma = continuation->path_gamma;
            // The step is 1e-8 for gamma up to one in size and grows with it beyond that: gamma =
            // 50 gives 5e-7.
            const double h = std::max(std::abs(gamma), 1.0) * 1e-8;
            // Only the starting state moves with gamma; the displacements stay fixed, so this is
            // the partial derivative of the force along the path.
            const PlaneForce fp =
                cpe4_nlgeom_gp_force(p, u.data(), blend_gp_state(old_k, ref_k, gamma + h), nullptr, nullptr);
            const PlaneForce fm =
                cpe4_nlgeom_gp_force(p, u.data(), blend_gp_state(old_k, ref_k, gamma - h), nullptr, nullptr);
            if (dgamma->size() < 12) dgamma->resize(12, 0.0);
            for (int r = 0; r < 12; ++r) (*dgamma)[r] += (fp[r] - fm[r]) / (2.0 * h);
        }

        // A force-only call stops here, after the state and any sensitivity are done.
        if (K == nullptr) continue;
        const double h = difference_step(p.grad);
        // The split tangent takes its frozen stress and thickness from out, which the force call
        // above has just filled.
        const Mat12 Kk = split_tangent
                             ? hw_tangent(*ctx.elements, static_cast<int>(k), p, ua, out, s_old, s_hw, h)
                             : difference_tangent(p, ua, s_old, h);
        for (int i = 0; i < 144; ++i) (*K)[i] += Kk[i];
    }
}

// Only CPS4 runs as plane stress; each other type passed here is treated as plane strain. The
// argument a.path_gamma receives the force derivative, not the parameter value, which travels
// inside a.plane_continuation.
void plane_finite_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                       std::vector<double>* ke, ElementState& new_state) {
    cpe4_cps4_nlgeom_internal(a.ctx, element_traits(a.type).is(ElementKind::CPS4), a.D, a.material, a.coords,
                              a.u_prev, a.u, a.old_state, new_state, fe, ke, a.dT, a.path_gamma,
                              a.plane_continuation);
}

}  // namespace quellarion
