// The equations of one *MPC pair, checked against rigid-body motions: a
// rigid link from b to a must hold for every rigid motion about b and fail
// for a stretch of the link.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "input/resolution/mpc_equations.hpp"

namespace quellarion {
namespace {

using Dofs = std::map<std::pair<int, int>, double>;

double residual(const EquationDef& eq, const Dofs& u) {
    double r = 0.0;
    for (const EquationTerm& t : eq.terms) {
        const auto it = u.find({t.node, t.dof});
        if (it != u.end()) r += t.coefficient * it->second;
    }
    return r;
}

// Node 2 (b) at the origin carries translation t and rotation w; node 1 (a)
// at d moves rigidly with it: t + w x d, and turns by w.
Dofs rigid_motion(const std::array<double, 3>& t, const std::array<double, 3>& w, const std::array<double, 3>& d) {
    const std::array<double, 3> wd{w[1] * d[2] - w[2] * d[1], w[2] * d[0] - w[0] * d[2], w[0] * d[1] - w[1] * d[0]};
    Dofs u;
    for (int k = 0; k < 3; ++k) {
        u[{2, k + 1}] = t[k];
        u[{2, k + 4}] = w[k];
        u[{1, k + 1}] = t[k] + wd[k];
        u[{1, k + 4}] = w[k];
    }
    return u;
}

TEST(MpcEquations, BeamIsARigidLinkWithTheRightSigns) {
    const std::array<double, 3> d{1.0, 2.0, 3.0};
    const MpcPair pair{1, 2, false, true, d, {0.0, 0.0, 0.0}};
    bool rotations = false;
    const std::vector<EquationDef> eqs = mpc_equations("BEAM", pair, rotations);
    EXPECT_TRUE(rotations);
    ASSERT_EQ(eqs.size(), 3u);
    // u_a1 = u_b1 + theta_b2 dz - theta_b3 dy, and so on.
    const std::vector<std::vector<std::tuple<int, int, double>>> expected = {
        {{1, 1, 1.0}, {2, 1, -1.0}, {2, 5, -3.0}, {2, 6, 2.0}},
        {{1, 2, 1.0}, {2, 2, -1.0}, {2, 4, 3.0}, {2, 6, -1.0}},
        {{1, 3, 1.0}, {2, 3, -1.0}, {2, 4, -2.0}, {2, 5, 1.0}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(eqs[i].terms.size(), expected[i].size()) << i;
        for (std::size_t k = 0; k < expected[i].size(); ++k) {
            EXPECT_EQ(eqs[i].terms[k].node, std::get<0>(expected[i][k])) << i << " " << k;
            EXPECT_EQ(eqs[i].terms[k].dof, std::get<1>(expected[i][k])) << i << " " << k;
            EXPECT_EQ(eqs[i].terms[k].coefficient, std::get<2>(expected[i][k])) << i << " " << k;
        }
    }
    for (const auto& [t, w] : std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>>{
             {{0.1, -0.2, 0.3}, {0, 0, 0}}, {{0, 0, 0}, {1e-3, 0, 0}}, {{0, 0, 0}, {0, 1e-3, 0}},
             {{0, 0, 0}, {0, 0, 1e-3}}, {{0.5, 0, 0}, {2e-3, -1e-3, 3e-3}}}) {
        const Dofs u = rigid_motion(t, w, d);
        for (const EquationDef& eq : eqs) EXPECT_NEAR(residual(eq, u), 0.0, 1e-15);
    }
    // Stretching the link along d breaks it.
    Dofs stretched = rigid_motion({0, 0, 0}, {0, 0, 0}, d);
    stretched[{1, 1}] = 1e-3;
    EXPECT_NE(residual(eqs[0], stretched), 0.0);
}

TEST(MpcEquations, RotationsTiedWhereBothNodesCarryThem) {
    struct Case {
        const char* type;
        bool a_rotates, b_rotates;
        std::size_t count;
        bool rotations;
    };
    const Case cases[] = {
        {"BEAM", true, true, 6, true},   {"BEAM", true, false, 6, true}, {"BEAM", false, false, 3, false},
        {"TIE", true, true, 6, true},    {"TIE", false, true, 3, false}, {"PIN", true, true, 3, false},
    };
    for (const Case& c : cases) {
        const MpcPair pair{1, 2, c.a_rotates, c.b_rotates, {1, 2, 3}, {0, 0, 0}};
        bool rotations = false;
        const std::vector<EquationDef> eqs = mpc_equations(c.type, pair, rotations);
        EXPECT_EQ(eqs.size(), c.count) << c.type << c.a_rotates << c.b_rotates;
        EXPECT_EQ(rotations, c.rotations) << c.type << c.a_rotates << c.b_rotates;
        const Dofs u = rigid_motion({0.1, 0.2, 0.3}, {1e-3, 2e-3, -1e-3}, {1, 2, 3});
        if (c.type == std::string("BEAM") && c.b_rotates) {
            for (const EquationDef& eq : eqs) EXPECT_NEAR(residual(eq, u), 0.0, 1e-15) << c.type;
        }
    }
}

}  // namespace
}  // namespace quellarion
