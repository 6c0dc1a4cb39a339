/*
 * Builds stiffness, thermal load and nodal strain and stress for the linear tetrahedron and wedge.
 * The tetrahedron has one constant strain matrix, so its three functions share one operator and
 * multiply by the whole volume. The wedge loops over integration points, with a richer rule for
 * stiffness than for load and recovery. Its recovery then extends the values of the two levels to
 * the end faces.
 */
#include "elements/linear/tet_wedge.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

#include "elements/shapes/linear_shapes.hpp"

namespace quellarion {
namespace {

// B is the 6 by 12 strain matrix, six strain components against three displacements at four nodes,
// hence 72 entries.
struct TetOp {
    double B[72] = {};
    double volume = 0.0;  // |V|
};

// The absolute volume keeps the integration weight positive for either node orientation, while the
// gradients are used as they come.
TetOp tet_op(const NodeCoords& c) {
    const Tet4Grads t = tet4_volume_and_grads(c);
    TetOp op;
    op.volume = std::abs(t.volume);
    const GradList g(t.grads.begin(), t.grads.end());
    B_from_grad(g, op.B, 4);
    return op;
}

// For a temperature that varies linearly over the tetrahedron the corner mean is also the volume
// mean, so one value gives the exact load. Changes of 0, 0, 0 and 40 give 10.
double mean4(const std::vector<double>& dT) {
    const std::vector<double> T = nodal_values(dT, 4);
    return 0.25 * (T[0] + T[1] + T[2] + T[3]);
}

double interpolate6(const std::vector<double>& N, const std::vector<double>& T) {
    double t = 0.0;
    for (std::size_t i = 0; i < 6; ++i) t += N[i] * T[i];
    return t;
}

}  // namespace

std::vector<double> stiff_c3d4(const NodeCoords& c, const Mat6& D) {
    const TetOp op = tet_op(c);
    std::vector<double> K(144, 0.0);
    // B is constant over the element, so one product times the full volume is the exact integral
    // and no point loop is needed.
    add_BTDB(op.B, D, op.volume, K.data(), 12);
    return K;
}

std::vector<double> thermal_c3d4(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    const TetOp op = tet_op(c);
    std::vector<double> f(12, 0.0);
    add_BT_sigma(op.B, thermal_stress(D, alpha, mean4(dT)), op.volume, f.data(), 12);
    return f;
}

void recover_c3d4(const NodeCoords& c, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    const TetOp op = tet_op(c);
    const Vec6 e = B_times(op.B, u, 12);
    // One constant strain serves all four nodes, so any jump between neighbouring elements stays
    // visible to the caller.
    strain.assign(4, e);
    stress.assign(4, stress_of(D, e, alpha, mean4(dT)));
}

namespace {

// The stiffness takes three triangle points on each of the two levels: with
// both levels sampled on the centroid line alone, the transverse shear sees only
// the mean of its linear variation and the element keeps a free motion besides
// its six rigid ones.
std::vector<RulePoint> wedge6_stiffness_rule() {
    // Two-point Gauss position, 1/sqrt(3), along the wedge axis. The six weights of 1/6 add up to
    // 1, the volume of the parent wedge: triangle area 1/2 times height 2.
    const double g = 0.5773502691896258;
    std::vector<RulePoint> rule;
    for (double zeta : {-g, g})
        for (const auto& rs : {std::array<double, 2>{1.0 / 6.0, 1.0 / 6.0},
                               std::array<double, 2>{2.0 / 3.0, 1.0 / 6.0},
                               std::array<double, 2>{1.0 / 6.0, 2.0 / 3.0}})
            rule.push_back({rs[0], rs[1], zeta, 1.0 / 6.0});
    return rule;
}

}  // namespace

std::vector<double> stiff_c3d6(const NodeCoords& c, const Mat6& D) {
    const std::vector<RulePoint> rule = wedge6_stiffness_rule();
    std::vector<double> K(324, 0.0);
    std::vector<ShapeVec3> g;
    double B[108];
    for (const RulePoint& p : rule) {
        double det = 0.0;
        // Skipping a bad point here would quietly take away part of the stiffness, so the whole
        // element is refused.
        if (!wedge6_jac(c, {p[0], p[1], p[2]}, g, det))
            throw std::runtime_error("C3D6 Jacobian 异常");
        B_from_grad(g, B, 6);
        add_BTDB(B, D, std::abs(det) * p[3], K.data(), 18);
    }
    return K;
}

std::vector<double> thermal_c3d6(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    const std::vector<double> T = nodal_values(dT, 6);
    std::vector<RulePoint> rule;
    wedge6_rule(rule);
    std::vector<double> f(18, 0.0), N;
    std::vector<ShapeVec3> g, dN;
    double B[108];
    for (const RulePoint& p : rule) {
        double det = 0.0;
        // A skipped point contributes nothing and its weight is not given to the other; if all are
        // skipped, the load stays zero.
        if (!wedge6_jac(c, {p[0], p[1], p[2]}, g, det)) continue;
        wedge6_shape(p[0], p[1], p[2], N, dN);
        B_from_grad(g, B, 6);
        add_BT_sigma(B, thermal_stress(D, alpha, interpolate6(N, T)), std::abs(det) * p[3],
                     f.data(), 18);
    }
    return f;
}

void recover_c3d6(const NodeCoords& c, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    const std::vector<double> T = nodal_values(dT, 6);
    std::vector<RulePoint> rule;
    wedge6_rule(rule);
    std::vector<double> N;
    std::vector<ShapeVec3> g, dN;
    double B[108];
    bool have[2] = {false, false};
    Vec6 e[2]{}, s[2]{};
    for (std::size_t k = 0; k < rule.size(); ++k) {
        const RulePoint& p = rule[k];
        double det = 0.0;
        if (!wedge6_jac(c, {p[0], p[1], p[2]}, g, det)) continue;
        wedge6_shape(p[0], p[1], p[2], N, dN);
        B_from_grad(g, B, 6);
        // The sign of the axial coordinate sorts the point to the lower or upper level. Each level
        // keeps one result, so a second point on the same level would overwrite the first.
        const int side = p[2] < 0.0 ? 0 : 1;
        e[side] = B_times(B, u, 18);
        s[side] = stress_of(D, e[side], alpha, interpolate6(N, T));
        have[side] = true;
    }
    strain.assign(6, Vec6{});
    stress.assign(6, Vec6{});
    // With no usable point the six zero entries assigned above are the result, so callers can
    // still index every node.
    if (!have[0] && !have[1]) return;
    // A lone valid level stands in for the other. The extrapolation weights add up to 1, so all
    // six nodes then get that level's value.
    if (!have[0]) e[0] = e[1], s[0] = s[1];
    if (!have[1]) e[1] = e[0], s[1] = s[0];
    for (int n = 0; n < 6; ++n)
        for (int k = 0; k < 6; ++k) {
            // A straight line through the levels at -1/sqrt(3) and +1/sqrt(3) is read at -1 for
            // nodes 0 to 2 and at +1 for the rest. The near level weighs (1 + sqrt(3))/2 = 1.366
            // and the far one -0.366: values 10 and 20 give 6.34 below and 23.66 above.
            const double lo_e = e[0][k], up_e = e[1][k], lo_s = s[0][k], up_s = s[1][k];
            if (n < 3) {
                strain[n][k] = 1.3660254037844386 * lo_e - 0.36602540378443854 * up_e;
                stress[n][k] = 1.3660254037844386 * lo_s - 0.36602540378443854 * up_s;
            } else {
                strain[n][k] = 1.3660254037844384 * up_e - 0.3660254037844384 * lo_e;
                stress[n][k] = 1.3660254037844384 * up_s - 0.3660254037844384 * lo_s;
            }
        }
}

}  // namespace quellarion
