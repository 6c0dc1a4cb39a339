/*
 * Evaluates the force of four-, six- and ten-node solids at large deformation from records
 * prepared once per element. The setup turns geometry and temperatures into gradients on the
 * undeformed shape, weights, foam coefficients and an inverse thermal stretch for each integration
 * point. The force routine only reads those records, so it can be called repeatedly with different
 * displacements, as a difference tangent does. The setup has to run first, and its material and
 * history pointers must stay valid during those calls.
 */
#include "elements/hyper/hyper_tet_wedge.hpp"

#include <cmath>
#include <span>
#include <stdexcept>

#include "elements/hyper/hyper_foam_thermal.hpp"
#include "elements/shapes/linear_shapes.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "materials/hyper_stress.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

using Eigen::Matrix3d;

// Returns -1 for an unsupported type, which the setup reports with the same error as a wrong
// number of nodes.
int node_count_of(const std::string& t) {
    if (element_traits(t).is_one_of(ElementKind::C3D4, ElementKind::DC3D4)) return 4;
    if (element_traits(t).is_one_of(ElementKind::C3D6, ElementKind::DC3D6)) return 6;
    if (element_traits(t).is_one_of(ElementKind::C3D10, ElementKind::DC3D10)) return 10;
    return -1;
}

void copy_point(FoamTetWedgePoint& P, const std::vector<ShapeVec3>& g,
                const std::vector<double>& N, double w) {
    // The bound on P.grad protects the fixed ten-node arrays. N is not tested, so it must be at
    // least as long as g.
    for (std::size_t a = 0; a < g.size() && a < P.grad.size(); ++a) {
        P.grad[a] = g[a];
        P.N[a] = N[a];
    }
    P.w = w;
}

}  // namespace

void foam_tet_wedge_setup(const std::string& type, const NodeCoords& coords, const Material& m,
                          const std::vector<double>& T, const std::vector<double>& dT_total,
                          const Mat3* orientation, FoamTetWedgeSetup& s) {
    const int n = node_count_of(type);
    if (n < 0 || static_cast<int>(coords.size()) != n)
        throw std::domain_error("泡沫/超弹四面体或楔形节点数无效");
    s.material = &m;
    s.nodes = n;
    std::vector<ShapeVec3> grads, dN;
    std::vector<double> N;
    if (n == 4) {
        const Tet4Grads t = tet4_volume_and_grads(coords);
        if (!(t.volume > 0.0)) throw std::domain_error("泡沫 C3D4 参考体积无效");
        s.points = 1;
        grads.assign(t.grads.begin(), t.grads.end());
        // The gradients of a linear tetrahedron are constant, so one point at the centroid
        // suffices. There each shape function is 0.25, and the weight is the full volume.
        copy_point(s.p[0], grads, std::vector<double>(4, 0.25), t.volume);
    } else if (n == 6) {
        std::vector<RulePoint> rule;
        wedge6_rule(rule);
        // The record array holds four points, so the rule must not return more than that.
        s.points = static_cast<int>(rule.size());
        for (int q = 0; q < s.points; ++q) {
            const auto& r = rule[q];
            double det = 0.0;
            if (!wedge6_jac(coords, {r[0], r[1], r[2]}, grads, det) || !(det > 0.0))
                throw std::domain_error("泡沫 C3D6 参考积分点无效");
            wedge6_shape(r[0], r[1], r[2], N, dN);
            copy_point(s.p[q], grads, N, r[3] * det);
        }
    } else {
        std::vector<RulePoint> rule;
        tet10_rule(rule);
        s.points = static_cast<int>(rule.size());
        for (int q = 0; q < s.points; ++q) {
            const auto& r = rule[q];
            tet10_shape(r[0], r[1], r[2], N, dN);
            double det = 0.0;
            if (!map_jacobian(coords, dN, 10, det, grads) || !(det > 0.0))
                throw std::domain_error("泡沫/超弹 C3D10 雅可比无效");
            copy_point(s.p[q], grads, N, r[3] * det);
        }
    }
    const bool thermal = material_has_thermal_expansion(m);
    const std::size_t nn = static_cast<std::size_t>(n);
    if (thermal && (T.size() != nn || dT_total.size() != nn))
        throw std::domain_error("热泡沫需要完整节点温度与温度差");
    const Matrix3d A = foam_orient_rows(orientation);
    // A material flagged both ways counts as hyperelastic: its coefficient row stays empty.
    const bool foam = m.hyperfoam && !m.hyperelastic;
    for (int q = 0; q < s.points; ++q) {
        FoamTetWedgePoint& P = s.p[q];
        double Tp = 0.0, T0 = 0.0;
        if (T.size() == nn) {
            for (int a = 0; a < n; ++a) Tp += P.N[a] * T[a];
            // Without total differences the start temperature equals the current one, so the point
            // sees no temperature change. With T = 120 and a difference of 100 at the nodes, Tp is
            // 120 and T0 is 20.
            T0 = Tp;
            if (dT_total.size() == nn) {
                T0 = 0.0;
                for (int a = 0; a < n; ++a) T0 += P.N[a] * (T[a] - dT_total[a]);
            }
        }
        P.row_size = 0;
        if (foam) {
            const std::vector<double> row = eval_hyperfoam_coefficients(m, Tp);
            if (row.size() > P.row.size()) throw std::domain_error("泡沫参数布局无效");
            P.row_size = static_cast<int>(row.size());
            for (std::size_t k = 0; k < row.size(); ++k) P.row[k] = row[k];
        }
        P.Fth_inv.setIdentity();
        P.Jth = 1.0;
        if (thermal) {
            const Eigen::Vector3d theta = foam_thermal_theta_from_T(m, Tp, T0);
            require_foam_thermal_theta(theta, "热泡沫积分点");
            // The thermal stretches act along the material axes in the rows of A, so their
            // reciprocals are rotated back to global axes. Three stretches of 1.01 give factors of
            // about 0.990 and Jth = 1.030301.
            P.Fth_inv = A.transpose() * theta.cwiseInverse().asDiagonal() * A;
            P.Jth = theta.prod();
        }
    }
}

void foam_tet_wedge_force(const FoamTetWedgeSetup& s, const double* u,
                          std::vector<GaussPointState>* states, double* f) {
    const Material& m = *s.material;
    const int n = s.nodes;
    for (int i = 0; i < 3 * n; ++i) f[i] = 0.0;
    if (states) {
        states->resize(static_cast<std::size_t>(s.points));
        for (auto& st : *states) st = GaussPointState{};
    }
    for (int q = 0; q < s.points; ++q) {
        const FoamTetWedgePoint& P = s.p[q];
        Matrix3d F = Matrix3d::Identity();
        for (int a = 0; a < n; ++a)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) F(i, j) += u[3 * a + i] * P.grad[a][j];
        // The material law sees only the mechanical part: the total gradient is stripped of the
        // thermal stretch before the stress is evaluated.
        const Matrix3d Fm = F * P.Fth_inv;
        const std::span<const double> row(P.row.data(), static_cast<std::size_t>(P.row_size));
        Matrix3d tau = hyperfoam_kirchhoff_tau(m, row, Fm);
        const double Jm = Fm.determinant();
        double w_new = 0.0;
        if (m.mullins && !m.hyperelastic) {
            // The eigenvalues are squared principal stretches. Round-off can push a tiny one below
            // zero, so they are clamped before the root.
            const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(Fm * Fm.transpose(),
                                                              Eigen::EigenvaluesOnly);
            const Eigen::Vector3d lam = eig.eigenvalues().cwiseMax(0.0).cwiseSqrt();
            tau *= mullins_eta(m, row, lam, Jm, mullins_old_energy(s.mullins_old, q, true), w_new);
        } else if (m.mullins) {
            const double mean = tau.trace() / 3.0;
            const double eta = hyperelastic_mullins_eta(m, Fm, mullins_old_energy(s.mullins_old, q, false), w_new);
            // Only the deviatoric part is softened here, whereas the foam branch scales the whole
            // stress. For tau = diag(5, 2, 2) and eta = 0.5 the mean 3 stays and the result is
            // diag(4, 2.5, 2.5).
            tau = eta * (tau - mean * Matrix3d::Identity()) + mean * Matrix3d::Identity();
        }
        // First Piola-Kirchhoff stress of the total gradient F = Fm Fth, or,
        // by the switch, of the mechanical one.
        const Matrix3d& X = s.mechanical_piola ? Fm : F;
        // tau is taken per volume after free thermal expansion, while the weights are volumes of
        // the undeformed shape. Since det F = Jm * Jth, the factor Jth makes up the difference.
        const Matrix3d Pk = P.Jth * tau * X.inverse().transpose();
        for (int a = 0; a < n; ++a)
            for (int i = 0; i < 3; ++i)
                f[3 * a + i] += P.w * (Pk(i, 0) * P.grad[a][0] + Pk(i, 1) * P.grad[a][1] +
                                       Pk(i, 2) * P.grad[a][2]);
        if (states) {
            GaussPointState& st = (*states)[q];
            // The stress is divided by the mechanical determinant, but the strain comes from the
            // total F and so includes thermal expansion.
            st.stress = hyper_voigt(tau / Jm, 1.0);
            st.strain = foam_kinematic_log_strain(F);
            // The new maximum energy goes to the field of the law in use. It stays zero when the
            // material has no Mullins softening.
            if (m.hyperelastic)
                st.mullins_max_energy = w_new;
            else
                st.foam_mullins_max_energy = w_new;
        }
    }
}

double foam_tet_wedge_max_gradient(const FoamTetWedgeSetup& s) {
    double g = 0.0;
    for (int q = 0; q < s.points; ++q)
        for (int a = 0; a < s.nodes; ++a)
            for (int k = 0; k < 3; ++k) g = std::max(g, std::abs(s.p[q].grad[a][k]));
    return g;
}

}  // namespace quellarion
