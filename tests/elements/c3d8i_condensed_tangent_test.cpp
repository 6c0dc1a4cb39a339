// The elastic incompatible-mode hexahedron under NLGEOM forms its tangent as
// the derivative of its force with the 13 modes condensed out. The reference
// is the element's own difference quotient (fixed step, modes re-solved per
// column); the two agree to 1e-6 of the tangent's largest entry over the
// states that change it: the reference configuration (log strain, equal
// stretches), a first increment with bending, a carried history loaded
// further, unloaded and turned, a distorted element, nu = 0 and C3D8IH.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "elements/hyper/hyper_c3d8i.hpp"
#include "elements/hyper/hyper_solids.hpp"
#include "elements/shapes/hex8.hpp"
#include "model/kernel_context.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

using Eigen::Matrix3d;

NodeCoords brick(double length, bool distorted) {
    NodeCoords X(8);
    for (int a = 0; a < 8; ++a) {
        X[a][0] = length * 0.5 * (1.0 + NODE_XI[a][0]);
        X[a][1] = 0.5 * (1.0 + NODE_XI[a][1]);
        X[a][2] = 0.5 * (1.0 + NODE_XI[a][2]);
    }
    if (distorted) {
        X[6] = {1.3 * length, 1.2, 1.1};
        X[1] = {1.1 * length, -0.1, 0.05};
        X[3][2] += 0.15;
    }
    return X;
}

// x = A X plus a bending field w = b x^2 along z (the modes carry it).
std::vector<double> deformed(const NodeCoords& X, const Matrix3d& A, double b) {
    std::vector<double> u;
    for (const auto& p : X) {
        const Eigen::Vector3d x(p[0], p[1], p[2]);
        const Eigen::Vector3d d = A * x - x;
        u.insert(u.end(), {d(0), d(1), d(2) + b * p[0] * p[0]});
    }
    return u;
}

Matrix3d stretch(double sx, double shear) {
    Matrix3d A = Matrix3d::Identity();
    A(0, 0) = 1.0 + sx;
    A(1, 1) = 1.0 - 0.3 * sx;
    A(2, 2) = 1.0 - 0.3 * sx;
    A(0, 2) = shear;
    A(2, 1) = -0.5 * shear;
    return A;
}

Matrix3d turn_z(double angle) {
    Matrix3d R = Matrix3d::Identity();
    R(0, 0) = R(1, 1) = std::cos(angle);
    R(0, 1) = -std::sin(angle);
    R(1, 0) = std::sin(angle);
    return R;
}

enum class Start { reference, history };

struct TangentCase {
    const char* name;
    double length;
    bool distorted;
    double nu;
    bool hybrid;  // C3D8IH: the strain it stores leaves the volumetric modes out
    Start start;
    Matrix3d first;   // the history's map (Start::history)
    Matrix3d now;     // the map at which the tangent is taken
    double bend;
};

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

TEST(IncompatibleCondensedTangent, EqualsTheDifferenceQuotientOverStates) {
    const Matrix3d I = Matrix3d::Identity();
    const TangentCase cases[] = {
        {"reference configuration", 1.0, false, 0.3, false, Start::reference, I, I, 0.0},
        {"uniaxial stretch, two equal stretches", 1.0, false, 0.3, false, Start::reference, I,
         [] { Matrix3d A = Matrix3d::Identity(); A(0, 0) = 1.05; return A; }(), 0.0},
        {"first increment, bent", 1.0, false, 0.3, false, Start::reference, I, stretch(0.03, 0.08), 0.04},
        {"first increment, distorted", 1.0, true, 0.3, false, Start::reference, I, stretch(0.03, 0.08), 0.04},
        {"slender, nu = 0", 4.0, false, 0.0, false, Start::reference, I, stretch(0.01, 0.2), 0.01},
        {"history loaded further", 1.0, false, 0.3, false, Start::history, stretch(0.03, 0.08),
         stretch(0.05, 0.1), 0.03},
        {"history unloaded", 1.0, false, 0.3, false, Start::history, stretch(0.05, 0.1), stretch(0.02, 0.04),
         0.02},
        {"history turned 0.3 rad", 1.0, false, 0.3, false, Start::history, stretch(0.03, 0.08),
         turn_z(0.3) * stretch(0.03, 0.08), 0.0},
        {"history, distorted, C3D8IH", 1.0, true, 0.3, true, Start::history, stretch(0.03, 0.08),
         stretch(0.04, 0.12), 0.05},
        {"history, slender, nu = 0", 4.0, false, 0.0, false, Start::history, stretch(0.01, 0.2),
         turn_z(0.1) * stretch(0.012, 0.25), 0.02},
    };
    double largest = 0.0;
    for (const TangentCase& c : cases) {
        Material m;
        m.youngs_modulus = 210000.0;
        m.poisson_ratio = c.nu;
        const NodeCoords X = brick(c.length, c.distorted);
        const std::vector<double> zero(24, 0.0);
        std::vector<double> u_start = zero;
        ElementState old_state;
        if (c.start == Start::history) {
            u_start = deformed(X, c.first, 0.5 * c.bend);
            std::vector<double> f;
            incompatible_elastic_force(X, m, zero, u_start, {}, old_state, f, c.hybrid);
        }
        const std::vector<double> u = deformed(X, c.now, c.bend);

        ElementState ref_state, state;
        std::vector<double> f_ref, K_ref, f, K;
        incompatible_elastic_difference_tangent(X, m, u_start, u, old_state, ref_state, f_ref, K_ref, c.hybrid);
        hyper_solid_internal_force_and_tangent(KernelContext{}, HyperSolidRoute::incompatible_elastic,
                                               c.hybrid ? "C3D8IH" : "C3D8I", X, Mat6{}, m, u_start, u, old_state,
                                               state, f, &K, {}, {}, true, {}, false, 1.0, nullptr, 1, false);
        ASSERT_EQ(f, f_ref) << c.name << ": one force for both";
        ASSERT_EQ(K.size(), K_ref.size()) << c.name;
        ASSERT_EQ(state.point_states.size(), ref_state.point_states.size()) << c.name;
        for (std::size_t p = 0; p < state.point_states.size(); ++p)
            EXPECT_EQ(state.point_states[p].stress, ref_state.point_states[p].stress) << c.name;
        double diff = 0.0;
        for (std::size_t i = 0; i < K.size(); ++i) diff = std::max(diff, std::abs(K[i] - K_ref[i]));
        const double rel = diff / max_abs(K_ref);
        largest = std::max(largest, rel);
        std::printf("%-40s %.3g\n", c.name, rel);
        EXPECT_LT(rel, 1e-6) << c.name;
    }
    std::printf("largest relative tangent difference: %.3g\n", largest);
}

}  // namespace
}  // namespace quellarion
