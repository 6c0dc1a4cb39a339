/*
 * Forms the internal force, the optional tangent and the new point states of the four-node
 * tetrahedron, the six-node wedge and the ten-node tetrahedron. An entry first checks sizes and
 * turns coordinates and temperatures into reference points holding gradients and a weight, then
 * branches on nlgeom. All three share the small-strain loop. At finite strain the two linear
 * shapes share a midpoint update whose tangent comes from differencing the force, while the
 * ten-node one runs its own total Lagrangian loop with an assembled tangent. Updates start from
 * the old state and write the result to new_state; a null K means that no tangent is returned.
 */
#include "elements/nonlinear/inelastic_tet_wedge.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/shapes/linear_shapes.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "materials/finite_strain.hpp"
#include "materials/return_mapping.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

// One integration point of the reference configuration.
struct RefPoint {
    // One gradient per node, taken with respect to the reference coordinates, so it stays fixed
    // while displacements change.
    std::vector<ShapeVec3> grad;
    double weight = 0.0;  // rule weight times |det J|
    double T = 0.0;
    double dT = 0.0;
    // Stays the identity until prepare_previous_gradients fills it; only the midpoint update reads
    // it.
    Eigen::Matrix3d Fn = Eigen::Matrix3d::Identity();
};

// Views the gradients as rows of three doubles without copying. This relies on ShapeVec3 being
// exactly three packed doubles, and the pointer is valid only while the vector is alive and not
// resized.
const double (*rows(const std::vector<ShapeVec3>& g))[3] {
    return reinterpret_cast<const double(*)[3]>(g.data());
}

void require_displacements(const SolidKernelArgs& a) {
    const std::size_t m = 3 * a.coords.size();
    if (a.u.size() != m || a.u_prev.size() != m)
        throw std::runtime_error("单元位移维度不匹配: " + a.type);
}

// Turns the skew part of the displacement gradient increment into a rotation. W is skew, so I -
// W/2 is always invertible and the result is orthogonal for any step size, not just small ones. A
// planar spin of 0.2 gives the angle 2 atan(0.1), about 0.1993 rad.
Eigen::Matrix3d hughes_winget(const Eigen::Matrix3d& G) {
    const Eigen::Matrix3d W = 0.5 * (G - G.transpose());
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    return (I - 0.5 * W).inverse() * (I + 0.5 * W);
}

// Small-strain update of every point: f += w B^T sigma, K += w B^T C B.
void small_strain_points(const SolidKernelArgs& a, const std::vector<RefPoint>& pts,
                         std::vector<double>& fe, std::vector<double>* K, ElementState& ns) {
    const int n = static_cast<int>(a.coords.size());
    const int m = 3 * n;
    fe.assign(static_cast<std::size_t>(m), 0.0);
    // Accumulated even when K is null, since the return mapping delivers C anyway; the caller's
    // matrix is replaced only at the end.
    std::vector<double> Kl(static_cast<std::size_t>(m * m), 0.0);
    std::vector<double> du(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) du[i] = a.u[i] - a.u_prev[i];
    std::vector<double> B(static_cast<std::size_t>(6 * m));
    ns.point_states.assign(pts.size(), GaussPointState{});
    for (std::size_t p = 0; p < pts.size(); ++p) {
        B_from_grad(pts[p].grad, B.data(), n);
        Vec6 de = B_times(B.data(), du, m);
        // Thermal strain must come off before the return mapping, so that only the mechanical part
        // of the increment produces stress.
        subtract_thermal_strain(a.material, pts[p].T, pts[p].dT, de);
        Vec6 s{};
        Mat6 C{};
        radial_return_mapping(a.ctx, a.D, de, old_point(a.old_state, p), a.material, pts[p].T, s,
                              ns.point_states[p], C);
        add_BT_sigma(B.data(), s, pts[p].weight, fe.data(), m);
        add_BTDB(B.data(), C, pts[p].weight, Kl.data(), m);
    }
    if (K != nullptr) *K = std::move(Kl);
}

// The midpoint finite-strain update of the linear tetrahedron and the wedge:
// force at trial displacements u, point states when out is given.
std::vector<double> midpoint_force(const SolidKernelArgs& a, const std::vector<RefPoint>& pts,
                                   const std::vector<double>& u,
                                   std::vector<GaussPointState>* out, const char* jacobian_error) {
    const int n = static_cast<int>(a.coords.size());
    std::vector<double> f(static_cast<std::size_t>(3 * n), 0.0);
    // The states are reset before the first point is evaluated, so an exception further down
    // leaves them incomplete.
    if (out != nullptr) out->assign(pts.size(), GaussPointState{});
    for (std::size_t p = 0; p < pts.size(); ++p) {
        const RefPoint& rp = pts[p];
        const Eigen::Matrix3d F = compute_deformation_gradient(n, rows(rp.grad), u.data());
        const double J = F.determinant();
        // Written as a negated comparison so that a NaN determinant is rejected too. The inverse
        // of F below depends on this check.
        if (!(J > 1e-12)) throw std::domain_error(jacobian_error);
        const Eigen::Matrix3d Fmid = 0.5 * (rp.Fn + F);
        // The increment is referred to the midpoint configuration, which makes it second-order
        // accurate. Stretching from 1.0 to 1.1 gives 0.1 / 1.05 = 0.09524, close to ln 1.1 =
        // 0.09531.
        const Eigen::Matrix3d L = (F - rp.Fn) * Fmid.inverse();
        // Shears are the sums of both off-diagonal terms, that is engineering shears, in the order
        // 12, 13, 23.
        Vec6 de = {L(0, 0), L(1, 1), L(2, 2), L(0, 1) + L(1, 0), L(0, 2) + L(2, 0), L(1, 2) + L(2, 1)};
        // The old state is turned by the step's rotation before the return, so that old stress and
        // strain increment refer to the same axes.
        const GaussPointState turned = finite_rotate_state(old_point(a.old_state, p), hughes_winget(L));
        subtract_thermal_strain(a.material, rp.T, rp.dT, de);
        Vec6 sigma{};
        Mat6 C{};
        GaussPointState st;
        radial_return_mapping(a.ctx, a.D, de, turned, a.material, rp.T, sigma, st, C);
        // First Piola-Kirchhoff stress, because the weight and the gradients below belong to the
        // reference volume.
        const Eigen::Matrix3d Pk = J * finite_tensor(sigma, false) * F.inverse().transpose();
        for (int k = 0; k < n; ++k) {
            const Eigen::Vector3d g(rp.grad[k][0], rp.grad[k][1], rp.grad[k][2]);
            const Eigen::Vector3d fa = rp.weight * (Pk * g);
            for (int i = 0; i < 3; ++i) f[3 * k + i] += fa(i);
        }
        if (out != nullptr) {
            // The stored strain is the total logarithmic strain of F, replacing what the return
            // mapping left there. F itself is stored row by row.
            st.strain = spatial_log_strain_voigt(F);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) st.deformation_gradient[3 * i + j] = F(i, j);
            (*out)[p] = st;
        }
    }
    return f;
}

// Central differences of the element's own force, h = 1e-7 / max |grad|.
void difference_tangent(const std::vector<RefPoint>& pts, const std::vector<double>& u,
                        const std::function<std::vector<double>(const std::vector<double>&)>& force,
                        std::vector<double>& K) {
    // Scaling the step by the largest gradient keeps the change in F near 1e-7 whatever the
    // element size. With a largest gradient of 0.5 the step is 2e-7; the 1e-30 floor avoids
    // dividing by zero.
    double gm = 0.0;
    for (const RefPoint& p : pts)
        for (const ShapeVec3& g : p.grad)
            for (double v : g) gm = std::max(gm, std::abs(v));
    const double h = 1e-7 / std::max(gm, 1e-30);
    const std::size_t m = u.size();
    K.assign(m * m, 0.0);
    std::vector<double> up = u, um = u;
    for (std::size_t i = 0; i < m; ++i) {
        up[i] = u[i] + h;
        um[i] = u[i] - h;
        // Two full force evaluations per column, 24 for the tetrahedron and 36 for the wedge. Each
        // repeats the return mapping from the old state, so the tangent includes the change of
        // rotation and of plastic flow. A perturbed shape can also raise the Jacobian error.
        const std::vector<double> fp = force(up), fm = force(um);
        for (std::size_t r = 0; r < m; ++r) K[r * m + i] = (fp[r] - fm[r]) / (2.0 * h);
        // Both copies go back to the base value, so the next column perturbs one displacement
        // only.
        up[i] = um[i] = u[i];
    }
}

void prepare_previous_gradients(const SolidKernelArgs& a, std::vector<RefPoint>& pts) {
    const int n = static_cast<int>(a.coords.size());
    for (RefPoint& p : pts) p.Fn = compute_deformation_gradient(n, rows(p.grad), a.u_prev.data());
}

void finite_midpoint_element(const SolidKernelArgs& a, std::vector<RefPoint>& pts,
                             std::vector<double>& fe, std::vector<double>* K, ElementState& ns,
                             const char* jacobian_error) {
    // Must come first: the force and every differenced force read Fn.
    prepare_previous_gradients(a, pts);
    fe = midpoint_force(a, pts, a.u, &ns.point_states, jacobian_error);
    if (K != nullptr) {
        difference_tangent(pts, a.u,
                           [&](const std::vector<double>& v) {
                               // Null keeps the perturbed evaluations from overwriting the states
                               // of the converged-on displacements a.u.
                               return midpoint_force(a, pts, v, nullptr, jacobian_error);
                           },
                           *K);
    }
}

}  // namespace

void tet4_inelastic_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                  std::vector<double>* K, ElementState& new_state) {
    if (a.coords.size() != 4) throw std::runtime_error("C3D4 需要 4 节点");
    require_displacements(a);
    const Tet4Grads tg = tet4_volume_and_grads(a.coords);
    std::vector<RefPoint> pts(1);
    pts[0].grad.assign(tg.grads.begin(), tg.grads.end());
    // The gradients are constant over the element, so one point carrying the whole volume
    // suffices. The absolute value keeps the weight positive for either node orientation.
    pts[0].weight = std::abs(tg.volume);
    pts[0].T = mean_nodal(a.T, 4);
    pts[0].dT = mean_nodal(a.dT, 4);
    if (!a.nlgeom) {
        small_strain_points(a, pts, fe, K, new_state);
        return;
    }
    finite_midpoint_element(a, pts, fe, K, new_state, "C3D4: non-positive deformation Jacobian");
}

void wedge6_inelastic_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                    std::vector<double>* K, ElementState& new_state) {
    if (a.coords.size() != 6) throw std::runtime_error("C3D6 需要 6 节点");
    require_displacements(a);
    std::vector<RulePoint> rule;
    wedge6_rule(rule);
    std::vector<RefPoint> pts(rule.size());
    std::vector<double> N;
    std::vector<ShapeVec3> dN;
    for (std::size_t p = 0; p < rule.size(); ++p) {
        double detJ = 0.0;
        // A point without a Jacobian would silently drop stiffness: refuse.
        if (!wedge6_jac(a.coords, {rule[p][0], rule[p][1], rule[p][2]}, pts[p].grad, detJ))
            throw std::runtime_error("C3D6 Jacobian 异常");
        // The shape values at the same rule point carry the nodal temperatures to it.
        wedge6_shape(rule[p][0], rule[p][1], rule[p][2], N, dN);
        pts[p].weight = rule[p][3] * std::abs(detJ);
        pts[p].T = interpolate_nodal(a.T, N.data(), 6);
        pts[p].dT = interpolate_nodal(a.dT, N.data(), 6);
    }
    if (!a.nlgeom) {
        small_strain_points(a, pts, fe, K, new_state);
        return;
    }
    finite_midpoint_element(a, pts, fe, K, new_state, "C3D6: non-positive deformation Jacobian");
}

void tet10_inelastic_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                   std::vector<double>* K, ElementState& new_state) {
    if (a.coords.size() != 10) throw std::runtime_error(a.type + " 需要 10 节点");
    require_displacements(a);
    std::vector<RulePoint> rule;
    tet10_rule(rule);
    std::vector<RefPoint> pts(rule.size());
    std::vector<double> N;
    std::vector<std::array<double, 3>> dN;
    for (std::size_t p = 0; p < rule.size(); ++p) {
        tet10_shape(rule[p][0], rule[p][1], rule[p][2], N, dN);
        double detJ = 0.0;
        if (!map_jacobian(a.coords, dN, 10, detJ, pts[p].grad))
            throw std::runtime_error("C3D10 Jacobian 不可逆");
        pts[p].weight = rule[p][3] * std::abs(detJ);
        pts[p].T = interpolate_nodal(a.T, N.data(), 10);
        pts[p].dT = interpolate_nodal(a.dT, N.data(), 10);
    }
    if (!a.nlgeom) {
        small_strain_points(a, pts, fe, K, new_state);
        return;
    }
    // Logarithmic strain increment with the polar rotations, total Lagrangian
    // force and tangent.
    const int m = 30;
    fe.assign(m, 0.0);
    std::vector<double> Kl(m * m, 0.0);
    std::vector<double> BL(6 * m);
    new_state.point_states.assign(pts.size(), GaussPointState{});
    for (std::size_t p = 0; p < pts.size(); ++p) {
        const Eigen::Matrix3d Fn = compute_deformation_gradient(10, rows(pts[p].grad), a.u_prev.data());
        const Eigen::Matrix3d F = compute_deformation_gradient(10, rows(pts[p].grad), a.u.data());
        // The increment is the difference of two total strains, so a step that only rotates the
        // element gives zero here before thermal strain is removed.
        const Vec6 hn = log_strain_from_F(Fn), h = log_strain_from_F(F);
        Vec6 de{};
        for (int k = 0; k < 6; ++k) de[k] = h[k] - hn[k];
        const Eigen::Matrix3d Rn = finite_rotation(Fn), R = finite_rotation(F);
        // The old state is turned back by the previous rotation, updated without rotation, and
        // then turned forward by the current one. Swapping Rn and R would leave the stress in the
        // wrong axes.
        const GaussPointState unrotated = finite_rotate_state(old_point(a.old_state, p), Rn.transpose());
        subtract_thermal_strain(a.material, pts[p].T, pts[p].dT, de);
        Vec6 sigma_u{};
        Mat6 C{};
        GaussPointState st;
        radial_return_mapping(a.ctx, a.D, de, unrotated, a.material, pts[p].T, sigma_u, st, C);
        GaussPointState& out = new_state.point_states[p];
        out = finite_rotate_state(st, R);
        // Second Piola-Kirchhoff stress is the work conjugate of the strain that BL varies, which
        // lets the force be integrated over the reference volume.
        const Vec6 S = cauchy_to_pk2(out.stress, F);
        const double w = pts[p].weight;
        // Has to run before the next two calls, which read the BL it fills for this point; it also
        // adds the initial-stress stiffness to Kl.
        compute_solid_BL_and_Ksigma(10, rows(pts[p].grad), a.u.data(), BL.data(), S, w, Kl.data());
        add_BT_sigma(BL.data(), S, w, fe.data(), m);
        add_BTDB(BL.data(), C, w, Kl.data(), m);
    }
    if (K != nullptr) *K = std::move(Kl);
}

}  // namespace quellarion
