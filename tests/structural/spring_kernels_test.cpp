// Spring force laws, stiffness, internal force and tangent on models built in
// code, checked against hand solutions and central differences.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/spring_equilibrium.hpp"
#include "base/input_diagnostics.hpp"
#include "base/solution_error.hpp"
#include "materials/linalg.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/step_kernel_state.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/springs.hpp"

namespace quellarion {
namespace {

// An n2 of 0 stands for the ground and leaves dof2 at 0. The linear stiffness of 10 equals the
// slope of kTable around zero, so the two laws agree there and part beyond x = 1.
SpringDef tabled(std::int32_t n1, std::int32_t n2, std::vector<std::pair<double, double>> table) {
    SpringDef s;
    s.node1 = n1;
    s.node2 = n2;
    s.dof1 = 1;
    s.dof2 = n2 != 0 ? 1 : 0;
    s.grounded = n2 == 0;
    s.table = std::move(table);
    s.stiffness = 10.0;
    return s;
}

// Nodes 1, 2, 3... at x = 0, 1, 2... With three DOFs per node, node i starts at index 3 (i - 1),
// which the literal indices in the tests below rely on.
Model line_model(int nodes) {
    Model m;
    for (int i = 1; i <= nodes; ++i) m.nodes[i] = {static_cast<double>(i - 1), 0.0, 0.0};
    return m;
}

// Force table (x, F): 0 up to 10 at x = 1, then 15 at x = 2, flat beyond.
const std::vector<std::pair<double, double>> kTable = {{-1.0, -10.0}, {0.0, 0.0}, {1.0, 10.0}, {2.0, 15.0}};

// At an inner table point the tangent comes from the segment on its left: x = 1 gives 10, not 5.
// The first point has no left segment and takes the first slope. Outside the table the force holds
// its end value and the tangent is 0. Between points, x = 1.5 gives 10 + 0.5 * 5 = 12.5.
TEST(SpringScalarLaw, TableSweptAtBetweenAndBeyondItsPoints) {
    const SpringDef s = tabled(1, 0, kTable);
    struct Case {
        double x, F, K;
    };
    const Case cases[] = {{-3.0, -10.0, 0.0}, {-1.0, -10.0, 10.0}, {-0.5, -5.0, 10.0}, {0.0, 0.0, 10.0},
                          {0.25, 2.5, 10.0},  {1.0, 10.0, 10.0},   {1.5, 12.5, 5.0},   {2.0, 15.0, 5.0},
                          {2.5, 15.0, 0.0},   {1e9, 15.0, 0.0}};
    for (const Case& c : cases) {
        // Start values that no case expects, so an output left unwritten fails.
        double F = -1.0, K = -1.0;
        spring_scalar_force(s, c.x, &F, &K, true);
        EXPECT_DOUBLE_EQ(F, c.F) << c.x;
        EXPECT_DOUBLE_EQ(K, c.K) << c.x;
    }
    double F = 0.0, K = 0.0;
    spring_scalar_force(s, 0.3, &F, &K, false);  // the linear law ignores the table
    EXPECT_DOUBLE_EQ(F, 3.0);
    // A NaN abscissa gives zero force and zero tangent instead of spreading into the sums.
    spring_scalar_force(s, std::nan(""), &F, &K, true);
    EXPECT_EQ(F, 0.0);
    EXPECT_EQ(K, 0.0);
    spring_scalar_force(s, 5.0, &F, nullptr, true);  // no tangent asked
    EXPECT_DOUBLE_EQ(F, 15.0);
}

// Two table points share x = 1, so a slope taken between them would divide by zero. In the longer
// table the search stops at the segment ending in (1, 5) and never reaches the vertical one; the
// two-point table forces the vertical segment itself.
TEST(SpringScalarLaw, VerticalSegmentHasZeroTangentAndFiniteForce) {
    const SpringDef s = tabled(1, 0, {{0.0, 0.0}, {1.0, 5.0}, {1.0, 8.0}, {2.0, 9.0}});
    double F = 0.0, K = -1.0;
    spring_scalar_force(s, 1.0, &F, &K, true);
    EXPECT_TRUE(std::isfinite(F));
    EXPECT_DOUBLE_EQ(F, 5.0);
    EXPECT_DOUBLE_EQ(K, 5.0);  // the first matching segment is the rising one
    const SpringDef v = tabled(1, 0, {{1.0, 5.0}, {1.0, 8.0}});
    spring_scalar_force(v, 1.0, &F, &K, true);
    // The force on the jump is checked for being finite alone; which value between 5 and 8 it
    // takes is left open.
    EXPECT_TRUE(std::isfinite(F));
    EXPECT_EQ(K, 0.0);
}

// With three DOFs per node the grounded spring sits at index 1 (node 1, DOF 2), and the other
// spring joins index 3 (node 2, DOF 1) to index 8 (node 3, DOF 3).
TEST(SpringStiffness, GroundedAndTwoNodeEntriesAndNothingForAMissingNode) {
    Model m = line_model(3);
    SpringDef g;
    g.node1 = 1;
    g.dof1 = 2;
    g.grounded = true;
    g.stiffness = 7.0;
    SpringDef t;
    t.node1 = 2;
    t.node2 = 3;
    t.dof1 = 1;
    t.dof2 = 3;
    t.stiffness = 4.0;
    SpringDef lost = t;
    lost.node2 = 99;  // not in the DOF map: adds nothing, not even at node 2
    m.springs = {g, t, lost};
    const DofMap dm = build_dof_map(m);
    ASSERT_EQ(dm.dofs_per_node, 3);
    Matrix K{dm.ndof, dm.ndof, std::vector<double>(static_cast<std::size_t>(dm.ndof * dm.ndof), 0.0)};
    add_spring_stiffness(K, m, dm, false, false);
    const auto at = [&](int r, int c) { return K.data[static_cast<std::size_t>(r * dm.ndof + c)]; };
    EXPECT_EQ(at(1, 1), 7.0);
    EXPECT_EQ(at(3, 3), 4.0);
    EXPECT_EQ(at(8, 8), 4.0);
    EXPECT_EQ(at(3, 8), -4.0);
    EXPECT_EQ(at(8, 3), -4.0);
    // The sum of magnitudes, 7 + 4 * 4 = 23, rules out stray entries elsewhere, including half a
    // contribution from the spring whose second node is missing.
    double sum = 0.0;
    for (double v : K.data) sum += std::abs(v);
    EXPECT_EQ(sum, 7.0 + 16.0);

    // A matrix or vector that does not match the DOF map is refused before it can be indexed out
    // of range.
    Matrix wrong{dm.ndof - 1, dm.ndof - 1, std::vector<double>(static_cast<std::size_t>((dm.ndof - 1) * (dm.ndof - 1)))};
    EXPECT_THROW(add_spring_stiffness(wrong, m, dm, false, false), std::invalid_argument);
    std::vector<double> f(static_cast<std::size_t>(dm.ndof + 2), 0.0);
    EXPECT_THROW(add_spring_internal_force(KernelContext{}, f, m, dm, std::vector<double>(f.size(), 0.0), false),
                 std::invalid_argument);
}

// Both the dense and the triplet assembly must refuse the DOF. Written through, index 3 of node 1
// would land on the x DOF of node 2.
TEST(SpringStiffness, SpringOnADofTheModelLacksIsRefused) {
    Model m = line_model(2);
    SpringDef s;
    s.node1 = 1;
    s.dof1 = 4;  // a rotation in a 3-DOF model
    s.grounded = true;
    s.stiffness = 1.0;
    s.element = 12;
    m.springs = {s};
    const DofMap dm = build_dof_map(m);
    ASSERT_EQ(dm.dofs_per_node, 3);
    Matrix K{dm.ndof, dm.ndof, std::vector<double>(static_cast<std::size_t>(dm.ndof * dm.ndof), 0.0)};
    // Caught by hand rather than with EXPECT_THROW because the diagnostic is read: it has to name
    // the keyword and the element number 12 so that a user can find the spring.
    try {
        add_spring_stiffness(K, m, dm, false, false);
        FAIL() << "not refused";
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(e.diagnostic.keyword, "*SPRING");
        EXPECT_NE(e.diagnostic.detail.find("12"), std::string::npos);
    }
    TripletList t;
    EXPECT_THROW(add_spring_tangent_entries(KernelContext{}, t, m, dm, nullptr, false), InputError);
}

// A SPRINGA from node 1 to node 2 with node 1 at the origin.
Model axial_model(std::array<double, 3> x2, double k, std::vector<std::pair<double, double>> table = {}) {
    Model m;
    m.nodes[1] = {0.0, 0.0, 0.0};
    m.nodes[2] = x2;
    SpringDef s;
    // Unlike in tabled(), no DOF numbers are set: the spring acts along the line between its
    // nodes.
    s.node1 = 1;
    s.node2 = 2;
    s.stiffness = k;
    s.table = std::move(table);
    s.element = 5;
    m.springs = {s};
    return m;
}

// The assembly adds into its vector, so each call starts from a fresh zero one. With nlgeom the
// force follows the current axis and length, without it the original axis.
std::vector<double> force_at(const Model& m, const DofMap& dm, const std::vector<double>& u, bool nlgeom) {
    std::vector<double> f(static_cast<std::size_t>(dm.ndof), 0.0);
    add_spring_internal_force(KernelContext{}, f, m, dm, u, nlgeom);
    return f;
}

TEST(SpringaFiniteDeformation, RigidRotationOfNinetyDegreesCarriesNoForce) {
    const Model m = axial_model({2.0, 0.0, 0.0}, 50.0);
    const DofMap dm = build_dof_map(m);
    // Node 2 swings from (2, 0, 0) to (0, 2, 0): same length.
    std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    // Node 2 owns indices 3 to 5. The small-displacement form projects the move (-2, 2, 0) on the
    // old x axis, which gives -2 * 50 = -100 below.
    u[3] = -2.0;
    u[4] = 2.0;
    for (double v : force_at(m, dm, u, true)) EXPECT_NEAR(v, 0.0, 1e-12);
    // The small-displacement form sees a compression of 2 along the old axis.
    EXPECT_NEAR(force_at(m, dm, u, false)[3], -100.0, 1e-12);
}

TEST(SpringaFiniteDeformation, StretchActsAlongTheCurrentAxisWithAConsistentTangent) {
    const Model m = axial_model({1.0, 1.0, 0.0}, 30.0);
    const DofMap dm = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    u[3] = 0.4;
    u[4] = -0.1;
    u[5] = 0.3;
    const std::vector<double> f = force_at(m, dm, u, true);
    const std::array<double, 3> d = {1.4, 0.9, 0.3};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The axial force is the stiffness times the change of length, from sqrt(2) to about 1.69, so
    // roughly 8.3. It pulls on node 2 along the current axis and on node 1 the opposite way.
    const double F = 30.0 * (l - std::sqrt(2.0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(f[static_cast<std::size_t>(3 + i)], F * d[i] / l, 1e-12);
        EXPECT_NEAR(f[static_cast<std::size_t>(i)], -F * d[i] / l, 1e-12);
    }
    AffineConstraints none;
    TripletList t;
    add_spring_triplets(KernelContext{}, t, m, dm, none, &u, true);
    std::vector<double> K(36, 0.0);
    // Several triplets may name the same position, so they are summed into the row-major 6 by 6
    // matrix.
    for (const Triplet& e : t) K[static_cast<std::size_t>(e.row * 6 + e.col)] += e.value;
    // Compares each column with a central difference of the internal force. The stretched spring
    // also resists turning with F / l, about 4.9 here, so a tangent holding the axial stiffness
    // alone would miss by far more than the tolerance of 1e-6.
    for (int j = 0; j < 6; ++j) {
        const double h = 1e-6;
        std::vector<double> up = u, um = u;
        up[static_cast<std::size_t>(j)] += h;
        um[static_cast<std::size_t>(j)] -= h;
        const auto fp = force_at(m, dm, up, true);
        const auto fm = force_at(m, dm, um, true);
        for (int i = 0; i < 6; ++i) {
            const double fd = (fp[static_cast<std::size_t>(i)] - fm[static_cast<std::size_t>(i)]) / (2 * h);
            EXPECT_NEAR(K[static_cast<std::size_t>(i * 6 + j)], fd, 1e-6) << i << "," << j;
        }
    }
}

// Both nodes move by the same 0.1, so the length stays 0 and there is no axis to divide out. The
// spring is skipped whole: zero force and no triplets, rather than NaN entries.
TEST(SpringaFiniteDeformation, CoincidentNodesContributeNothing) {
    const Model m = axial_model({0.0, 0.0, 0.0}, 30.0);
    const DofMap dm = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.1);
    for (double v : force_at(m, dm, u, true)) EXPECT_EQ(v, 0.0);
    TripletList t;
    add_spring_tangent_entries(KernelContext{}, t, m, dm, &u, true);
    EXPECT_TRUE(t.empty());
}

TEST(SpringaTableLaw, FlatBeyondTheTableWithoutTheExtrapolationSwitch) {
    const Model m = axial_model({1.0, 0.0, 0.0}, 10.0, kTable);
    double F = 0.0, K = 0.0;
    // A current length of 4 on an original length of 1 is a stretch of 3, one past the last table
    // point, where the force stays at 15.
    springa_nlgeom_axial(KernelContext{}, m.springs[0], 1.0 + 3.0, 1.0, &F, &K, 1.0);
    EXPECT_EQ(F, 15.0);
    EXPECT_EQ(K, 0.0);
    EXPECT_EQ(total_extrap_spring_axial_force_sum(KernelContext{}, m, build_dof_map(m), std::vector<double>(6, 0.0)), 0.0);
}

// Under the force homotopy the step's blend weighs the extrapolation beyond
// the table's end; a context without a step state extrapolates fully. One
// model, assembled under each context in turn.
TEST(SpringaTableLaw, TheStepStateBlendWeighsTheExtrapolation) {
    const Model m = axial_model({1.0, 0.0, 0.0}, 10.0, kTable);
    const DofMap dm = build_dof_map(m);
    std::vector<double> u(6, 0.0);
    u[3] = 3.0;  // stretch 3, one past the table's end at (2, 15) on a slope of 5
    SpringContinuationSwitches sw;
    sw.table.extrapolate = true;
    sw.table.force_homotopy = true;
    struct Case {
        const char* name;
        bool with_state;
        double blend, force, tangent;
    };
    // The stretch of 3 lies 1 past the table's end on a slope of 5, so the force is 15 + blend * 5
    // and the tangent blend * 5: a blend of 0.5 gives 17.5 and 2.5. The first row has blend 0 in a
    // state that is not attached, and must still extrapolate fully.
    const Case cases[] = {{"no step state", false, 0.0, 20.0, 5.0},
                          {"blend 0", true, 0.0, 15.0, 0.0},
                          {"blend 0.5", true, 0.5, 17.5, 2.5},
                          {"blend 1", true, 1.0, 20.0, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepKernelState state;
        state.springa_extrapolation_blend = c.blend;
        KernelContext ctx;
        ctx.springs = &sw;
        // The context holds a pointer to the state, so the state has to outlive the assembly calls
        // below.
        if (c.with_state) ctx.step_state = &state;
        std::vector<double> f(6, 0.0);
        add_spring_internal_force(ctx, f, m, dm, u, true);
        EXPECT_DOUBLE_EQ(f[3], c.force);
        EXPECT_DOUBLE_EQ(f[0], -c.force);
        TripletList t;
        add_spring_tangent_entries(ctx, t, m, dm, &u, true);
        // The spring lies along x and so does its stretch, so the entry at (3, 3) is the axial
        // tangent itself.
        double k33 = 0.0;
        for (const Triplet& e : t) {
            if (e.row == 3 && e.col == 3) k33 += e.value;
        }
        EXPECT_DOUBLE_EQ(k33, c.tangent);
    }
}

TEST(SpringaQueries, StrainsAbscissaAndGradient) {
    const Model m = axial_model({2.0, 0.0, 0.0}, 10.0, kTable);
    const DofMap dm = build_dof_map(m);
    std::vector<double> u(6, 0.0);
    u[3] = 0.5;
    EXPECT_DOUBLE_EQ(max_springa_table_abscissa(m), 2.0);
    // 0.5 of stretch on an original length of 2 is a strain of 0.25.
    EXPECT_NEAR(max_springa_engineering_strain(m, dm, u), 0.25, 1e-14);
    EXPECT_NEAR(max_springa_relative_displacement(m, dm, u), 0.5, 1e-14);
    u[3] = -0.5;  // compressed: the maxima stay at 0
    EXPECT_EQ(max_springa_engineering_strain(m, dm, u), 0.0);
    u[3] = 0.5;
    // The listed DOFs 0 to 2 get a gradient of exactly 0. Along the axis the strain grows by 1 / 2
    // per unit of u[3]; a sideways move of node 2 changes the length to second order alone, hence
    // 0 at u[4].
    const std::vector<double> g = springa_max_engineering_strain_gradient_fd(m, dm, u, {0, 1, 2});
    EXPECT_EQ(g[0], 0.0);
    EXPECT_NEAR(g[3], 0.5, 1e-6);
    EXPECT_NEAR(g[4], 0.0, 1e-6);
}

TEST(SpringEquilibrium, TabledSpringsInSeriesReachTheirTablePoints) {
    // Grounded table at node 1, a second table between nodes 1 and 2, load at 2.
    Model m = line_model(2);
    // In series both springs carry the whole 12.5. The grounded one reaches it at x = 1.5; the
    // second passes (0.5, 10) and goes on with slope 7 / 3.5 = 2, so it stretches 0.5 + 1.25 =
    // 1.75.
    m.springs = {tabled(1, 0, kTable), tabled(1, 2, {{-4.0, -17.0}, {-0.5, -10.0}, {0.0, 0.0}, {0.5, 10.0}, {4.0, 17.0}})};
    const DofMap dm = build_dof_map(m);
    const auto n = static_cast<std::size_t>(dm.ndof);
    std::vector<double> F(n, 0.0), zero(n, 0.0);
    F[3] = 12.5;
    // The y and z DOFs get no stiffness from springs along x, so they are held; left free they
    // would make the system singular. Indices 0 and 3 remain to be solved.
    const std::vector<int> fixed = {1, 2, 4, 5};
    const std::vector<double> values(4, 0.0);
    const std::vector<double> u = solve_linear_nonlinear_spring_equilibrium(KernelContext{}, m, dm, F, zero, zero, fixed, values);
    EXPECT_NEAR(u[0], 1.5, 1e-10);                // 12.5 on the grounded table
    EXPECT_NEAR(u[3] - u[0], 0.5 + 2.5 / 2.0, 1e-10);  // 12.5 on the series table
    for (int d : fixed) EXPECT_EQ(u[static_cast<std::size_t>(d)], 0.0);
}

TEST(SpringEquilibrium, PrescribedDofsKeepTheirValuesExactly) {
    Model m = line_model(2);
    m.springs = {tabled(1, 2, kTable)};
    const DofMap dm = build_dof_map(m);
    const std::vector<double> zero(static_cast<std::size_t>(dm.ndof), 0.0);
    // No DOF is left free. The stretch of 1.6 puts a force of 13 on the spring that no load
    // balances, yet the supports take it and the given values must come back bit for bit.
    const std::vector<int> fixed = {0, 1, 2, 3, 4, 5};
    const std::vector<double> values = {0.1, 0.0, 0.0, 1.7, 0.0, 0.0};
    const std::vector<double> u = solve_linear_nonlinear_spring_equilibrium(KernelContext{}, m, dm, zero, zero, zero, fixed, values);
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(u[static_cast<std::size_t>(fixed[i])], values[i]);
}

TEST(SpringEquilibrium, RefusesLinearSpringsAndAnUnsettledIteration) {
    Model m = line_model(1);
    SpringDef lin;
    lin.node1 = 1;
    lin.dof1 = 1;
    lin.grounded = true;
    lin.stiffness = 3.0;
    m.springs = {lin};
    DofMap dm = build_dof_map(m);
    std::vector<double> zero(3, 0.0);
    try {
        // Without a table there is nothing to iterate on, and the call is refused with a fixed
        // message instead of returning a linear solution.
        solve_linear_nonlinear_spring_equilibrium(KernelContext{}, m, dm, zero, zero, zero, {1, 2}, {0.0, 0.0});
        FAIL() << "not refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "solve_linear_nonlinear_spring_equilibrium: no nonlinear springs");
    }
    // The rising line crosses the load beyond the peak, the falling one before
    // it: Newton alternates between the two for ever.
    m.springs = {tabled(1, 0, {{-10.0, -10.0}, {1.0, 1.0}, {10.0, -3.5}})};
    // The table's highest force is 1, so a load of 2 has no equilibrium. From x = 2 the falling
    // line, slope -0.5, leads to -1; from x = -1 the rising line, slope 1, leads back to 2.
    std::vector<double> F = {2.0, 0.0, 0.0};
    try {
        solve_linear_nonlinear_spring_equilibrium(KernelContext{}, m, dm, F, zero, zero, {1, 2}, {0.0, 0.0});
        FAIL() << "not refused";
    } catch (const SolutionValidationError& e) {
        // The iteration has to end with this error code and not hand back the last iterate as a
        // solution.
        EXPECT_EQ(e.code, SolutionErrorCode::RESIDUAL_OUT_OF_RANGE);
    }
}

}  // namespace
}  // namespace quellarion
