// Displacement predictors of the spring-softening continuation: how far they
// move, that they never write a prescribed DOF, and the branch score.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/dof_map.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "structural/spring_displacement_predictors.hpp"

namespace quellarion {
namespace {

// Euclidean length of a - b over all entries, prescribed ones included. The loop runs over a's
// length, so b must be at least as long.
double norm_of_move(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

// DOF 1 prescribed; the move from 0 to `to` is 1.0 long over the free DOFs.
const std::vector<int> kPrescribed{1};
const std::vector<double> kZero{0.0, 0.0, 0.0, 0.0};
// The 5.0 stands at the prescribed DOF 1. Counted in, it would make the move about 5.1 long
// instead of sqrt(0.36 + 0.64) = 1, and the limited steps below would come out much shorter than
// 0.012 and 0.016.
const std::vector<double> kUnitAway{0.6, 5.0, 0.8, 0.0};

// Turns on the switches that the predictors under test ask for and leaves both u_pred_max values
// at their defaults, so a test that needs another limit has to set it on the result.
SpringContinuationSwitches all_predictors() {
    SpringContinuationSwitches sw;
    sw.joint.riks_plastic_state = true;
    sw.path.bifur_branch = true;
    sw.path.wall_u_predict = true;
    sw.path.wall_edge_micro = true;
    return sw;
}

// Each call asks for far more than the default limit of 0.02, so the limit alone sets the length
// of the step. The direction must survive the cut: 0.02 * (0.6, 0.8) = (0.012, 0.016).
TEST(SpringDisplacementPredictors, EveryPredictorKeepsToTheMoveLimit) {
    const SpringContinuationSwitches sw = all_predictors();
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing and reach the
        // vectors at namespace scope. It gives predictors with different argument lists one shape
        // for the loop.
        void (*move)(const SpringContinuationSwitches&, std::vector<double>&);
    };
    const Case cases[] = {
        {"riks cap", [](const SpringContinuationSwitches& s, std::vector<double>& u) {
             // A weight of 1.0 asks for the whole way to kUnitAway, a move of 1.0 before the
             // limit.
             spring_riks_cap_displacement_predict(s.joint, u, kUnitAway, 1.0, kPrescribed);
         }},
        {"bifurcation", [](const SpringContinuationSwitches& s, std::vector<double>& u) {
             // The ratio 3.0 / 3.0 also asks for the whole way.
             spring_path_gamma_bifur_u_predict(s.path, u, kUnitAway, 3.0, 3.0, kPrescribed);
         }},
        {"wall", [](const SpringContinuationSwitches& s, std::vector<double>& u) {
             // The ratio 1.0 / 2.0 asks for half the way, 0.5 long, still 25 times the limit.
             spring_path_gamma_wall_u_predict(s.path, u, kZero, kUnitAway, 1.0, 2.0, 0.0, kPrescribed);
         }},
        {"wall eps seed", [](const SpringContinuationSwitches& s, std::vector<double>& u) {
             // With r = 0.5 / 1.0 the seed asks for 0.42 + 0.52 * 0.5 = 0.68 of the way.
             spring_path_gamma_wall_eps_u_seed(s.path, u, kZero, kUnitAway, 0.5, 1.0, kPrescribed);
         }},
    };
    for (const Case& c : cases) {
        std::vector<double> u = kZero;
        c.move(sw, u);
        EXPECT_NEAR(norm_of_move(u, kZero), 0.02, 1e-14) << c.name;
        EXPECT_NEAR(u[0], 0.012, 1e-14) << c.name << ": along the target";
        EXPECT_NEAR(u[2], 0.016, 1e-14) << c.name;
        EXPECT_EQ(u[1], 0.0) << c.name << ": a prescribed DOF is never written";

        // Default switches leave the vector equal bit for bit, which also shows that the
        // predictors are off unless asked for.
        std::vector<double> untouched = kZero;
        c.move(SpringContinuationSwitches{}, untouched);
        EXPECT_EQ(untouched, kZero) << c.name << ": nothing without its switch";
    }
    // The limit is a tuning value.
    SpringContinuationSwitches wide = sw;
    // The same full step of 1.0 is now cut to 0.5 instead of 0.02.
    wide.joint.u_pred_max = 0.5;
    std::vector<double> u = kZero;
    spring_riks_cap_displacement_predict(wide.joint, u, kUnitAway, 1.0, kPrescribed);
    EXPECT_NEAR(norm_of_move(u, kZero), 0.5, 1e-14);
}

// With the limit at 100 no step is cut, as the free part of `to` is only sqrt(1 + 4 + 16), about
// 4.6 long. What remains visible is the fraction each predictor chooses from its arguments.
TEST(SpringDisplacementPredictors, FractionsWithinTheLimit) {
    SpringContinuationSwitches sw = all_predictors();
    sw.joint.u_pred_max = sw.path.u_pred_max = 100.0;
    const std::vector<double> to{1.0, 9.0, 2.0, -4.0};
    struct Case {
        const char* name;
        double a, b, c;
        double fraction;  // of the way from 0 to `to`
    };
    // The wall-eps seed: 0.42 + 0.52 r between 0.42 and 0.94.
    const Case seeds[] = {
        {"r 0.5", 0.5, 1.0, 0, 0.68}, {"r 2", 2.0, 1.0, 0, 0.94}, {"r 1", 1.0, 1.0, 0, 0.94},
        {"r -1", -1.0, 1.0, 0, 0.42}, {"r 0", 0.0, 1.0, 0, 0.42},  {"b 0", 1.0, 0.0, 0, 0.0},
    };
    // Here r is a / b, held between 0 and 1 before it enters the formula: r = 2 gives 0.94 like r
    // = 1, and r = -1 gives 0.42 like r = 0. A zero b leaves u alone instead of dividing.
    for (const Case& c : seeds) {
        // The seed is measured from kZero and not from u, so the 7.0 marks entries that were never
        // written.
        std::vector<double> u{7.0, 7.0, 7.0, 7.0};
        spring_path_gamma_wall_eps_u_seed(sw.path, u, kZero, to, c.a, c.b, kPrescribed);
        // A fraction of 0 in the table means "not written", so u must still hold 7.0 and not the
        // start value 0.
        if (c.fraction == 0.0) {
            EXPECT_EQ(u[0], 7.0) << c.name;
            continue;
        }
        EXPECT_NEAR(u[0], c.fraction * to[0], 1e-14) << c.name;
        EXPECT_NEAR(u[3], c.fraction * to[3], 1e-14) << c.name;
        EXPECT_EQ(u[1], 7.0) << c.name;
    }
    // The wall predictor: min(1, max(a/b, c, 0)), nothing at 0.
    const Case walls[] = {
        {"a/b 0.3", 0.3, 1.0, 0.1, 0.3}, {"lower bound", 0.05, 1.0, 0.2, 0.2}, {"a/b 3", 3.0, 1.0, 0.0, 1.0},
        {"negative", -1.0, 1.0, -0.5, 0.0}, {"b 0", 1.0, 0.0, 0.5, 0.0},
    };
    // "lower bound" has a/b = 0.05 below c = 0.2, so u[2] becomes 0.2 * 2 = 0.4. In "b 0" the
    // positive c = 0.5 does not rescue the step: u stays as it was.
    for (const Case& c : walls) {
        std::vector<double> u{7.0, 7.0, 7.0, 7.0};
        spring_path_gamma_wall_u_predict(sw.path, u, kZero, to, c.a, c.b, c.c, kPrescribed);
        EXPECT_NEAR(u[2], c.fraction == 0.0 ? 7.0 : c.fraction * to[2], 1e-14) << c.name;
    }
    // The bifurcation and cap predictors move from u itself.
    std::vector<double> u{1.0, 0.0, 0.0, 0.0};
    // The fraction is 1.0 / 4.0, so u[0] goes from 1 to 1 + 0.25 * (3 - 1) = 1.5 and u[2] from 0
    // to 0.5.
    spring_path_gamma_bifur_u_predict(sw.path, u, {3.0, 5.0, 2.0, 0.0}, 1.0, 4.0, kPrescribed);
    EXPECT_NEAR(u[0], 1.5, 1e-14);
    EXPECT_NEAR(u[2], 0.5, 1e-14);
    // Continues from the vector the call before left behind: half the way from 0.5 to 2.5 is 1.5,
    // and from 0 to 4 is 2. Reordering these calls changes the expected numbers.
    spring_riks_cap_displacement_predict(sw.joint, u, {1.5, 0.0, 2.5, 4.0}, 0.5, kPrescribed);
    EXPECT_NEAR(u[2], 1.5, 1e-14);
    EXPECT_NEAR(u[3], 2.0, 1e-14);
    spring_riks_cap_displacement_predict(sw.joint, u, {9.0, 9.0, 9.0, 9.0}, 0.0, kPrescribed);
    EXPECT_NEAR(u[3], 2.0, 1e-14) << "a weight of 0 moves nothing";
}

// Builds a state with the same peeq at each point. Element 4 has two points so that a blend
// stopping at the first one would show; element 8 stands for elements the staged blend must leave
// alone.
PlasticState tuned_state(double peeq) {
    PlasticState s;
    GaussPointState p;
    p.peeq = peeq;
    p.strain[0] = peeq;
    s.elements[3].point_states = {p};
    s.elements[4].point_states = {p, p};
    s.elements[8].point_states = {p};
    return s;
}

TEST(SpringDisplacementPredictors, StagedHomotopyStepsTheStageAndLimitsEachDof) {
    SpringContinuationSwitches sw;
    sw.path.staged_homotopy = true;
    const std::vector<double> u_a{0.0, 0.0, 0.0}, u_b{0.01, 1.0, -0.05};
    const PlasticState ps_a = tuned_state(0.0), ps_b = tuned_state(1.0);

    std::vector<double> u = u_a;
    PlasticState ps = tuned_state(0.5);
    double stage = 0.95;
    // The stage goes to 0.95 + 0.1 and is held at 1.0, so the blend lands on u_b and ps_b. Each
    // DOF then moves at most 0.012 on its own: 0.01 passes whole, while -0.05 becomes -0.012. This
    // is a limit per DOF, not on the length of the move.
    spring_path_gamma_staged_homotopy_apply(sw.path, u, ps, u_a, ps_a, u_b, ps_b, stage, 0.1, kPrescribed);
    EXPECT_EQ(stage, 1.0);
    EXPECT_NEAR(u[0], 0.01, 1e-15) << "within the step limit: u_b";
    EXPECT_EQ(u[1], 0.0) << "prescribed";
    EXPECT_NEAR(u[2], -0.012, 1e-15) << "cut to the step limit, sign kept";
    EXPECT_EQ(ps.elements.at(3).point_states[0].peeq, 1.0);
    EXPECT_EQ(ps.elements.at(4).point_states[1].peeq, 1.0);
    EXPECT_EQ(ps.elements.at(8).point_states[0].peeq, 0.5) << "not a tuned element";

    // ds = 0 applies the stage again without moving it.
    stage = 0.5;
    // The displacements go back to u_a because the step limit counts from the current u. ps is
    // left at 1.0 on purpose of the check below: element 3 must reach 0.5 from ps_a and ps_b
    // alone.
    u = u_a;
    spring_path_gamma_staged_homotopy_apply(sw.path, u, ps, u_a, ps_a, u_b, ps_b, stage, 0.0, kPrescribed);
    EXPECT_EQ(stage, 0.5);
    EXPECT_NEAR(u[0], 0.005, 1e-15);
    EXPECT_NEAR(ps.elements.at(3).point_states[0].peeq, 0.5, 1e-15);
    // A negative stage stays as it is and blends as 0.
    stage = -0.3;
    spring_path_gamma_staged_homotopy_apply(sw.path, u, ps, u_a, ps_a, u_b, ps_b, stage, 0.0, kPrescribed);
    EXPECT_EQ(stage, -0.3);
    EXPECT_EQ(ps.elements.at(3).point_states[0].peeq, 0.0);

    double untouched = 0.2;
    // With the switch off the stage must not advance either, although ds is 0.5.
    spring_path_gamma_staged_homotopy_apply(PathGammaSwitches{}, u, ps, u_a, ps_a, u_b, ps_b, untouched, 0.5,
                                            kPrescribed);
    EXPECT_EQ(untouched, 0.2);
}

TEST(SpringDisplacementPredictors, BranchAlignmentAndMidBasinSeed) {
    SpringContinuationSwitches sw;
    sw.path.wall_burst_branch_align = true;
    sw.path.cap_history = true;
    const std::vector<double> u_a{0.0, 3.0, 0.0}, u_b{0.01, 9.0, 0.0};
    std::vector<double> u{5.0, 5.0, 5.0};
    PlasticState ps = tuned_state(0.9);
    // The weight 0.25 blends the plastic state of element 3 from 0 to 0.25. Element 8 held 0.9
    // before and takes 0.0 from ps_a, so the state is replaced, not merged.
    spring_path_gamma_wall_burst_branch_align(sw.path, u, ps, u_a, tuned_state(0.0), u_b, tuned_state(1.0), 0.25,
                                              kPrescribed);
    EXPECT_EQ(u, u_a) << "without the edge micro steps: u_a whole";
    EXPECT_EQ(ps.elements.at(3).point_states[0].peeq, 0.25);
    EXPECT_EQ(ps.elements.at(8).point_states[0].peeq, 0.0) << "ps_a whole beside the commit";

    sw.path.wall_edge_micro = true;
    u = {5.0, 5.0, 5.0};
    // The displacement goes 0.94 of the way to u_b, not the 0.55 that the seed formula would give
    // for 0.25. The move of 0.0094 stays within the default limit.
    spring_path_gamma_wall_burst_branch_align(sw.path, u, ps, u_a, tuned_state(0.0), u_b, tuned_state(1.0), 0.25,
                                              kPrescribed);
    EXPECT_NEAR(u[0], 0.94 * 0.01, 1e-15) << "the full seed toward u_b";
    EXPECT_EQ(u[1], 3.0) << "prescribed: u_a's value";

    std::vector<double> shorter{1.0};
    spring_path_gamma_wall_burst_branch_align(sw.path, shorter, ps, u_a, tuned_state(0.0), u_b, tuned_state(1.0), 0.25,
                                              kPrescribed);
    EXPECT_EQ(shorter, std::vector<double>{1.0}) << "vectors of different lengths";

    SpringContinuationSwitches seed;
    seed.path.mid_basin_seed = true;
    u = {5.0, 5.0, 5.0};
    // The free DOFs jump from 5.0 straight to u_b, far past the 0.02 limit of the other
    // predictors, while the prescribed one keeps the value it had in u. The plastic state is taken
    // over whole, element 8 included.
    spring_path_gamma_mid_basin_seed_state(seed.path, u, ps, u_b, tuned_state(0.7), kPrescribed);
    EXPECT_EQ(u, (std::vector<double>{0.01, 5.0, 0.0}));
    EXPECT_EQ(ps.elements.at(8).point_states[0].peeq, 0.7);
}

// Two tabled springs from node 1: one along x to node 2, one along y to node 3.
Model two_spring_model() {
    // Both springs are 1.0 long, so a displacement along a spring's axis equals its engineering
    // strain. y is a copy of x with another end node and shares its table.
    Model m;
    m.nodes[1] = {0.0, 0.0, 0.0};
    m.nodes[2] = {1.0, 0.0, 0.0};
    m.nodes[3] = {0.0, 1.0, 0.0};
    SpringDef x;
    x.node1 = 1;
    x.node2 = 2;
    x.stiffness = 10.0;
    x.table = {{0.0, 0.0}, {0.1, 1.0}, {0.2, 1.5}};
    SpringDef y = x;
    y.node2 = 3;
    m.springs = {x, y};
    return m;
}

TEST(SpringDisplacementPredictors, BranchScoreIsTheLargestStrainAfterAFullStep) {
    const Model m = two_spring_model();
    const DofMap map = build_dof_map(m);
    SpringContinuationSwitches sw;
    sw.path.bifur_branch = true;
    // Wide enough for the 0.3 step below; the default limit of 0.02 would cut it and the score
    // with it.
    sw.path.u_pred_max = 1.0;
    KernelContext ctx;
    ctx.springs = &sw;
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    std::vector<double> along_x = u, along_y = u;
    // Three DOFs per node: offset 0 is x and offset 1 is y, so each target stretches one spring
    // along its own axis.
    along_x[static_cast<std::size_t>(map.node_index.at(2) * 3)] = 0.3;
    along_y[static_cast<std::size_t>(map.node_index.at(3) * 3 + 1)] = 0.1;
    EXPECT_NEAR(path_gamma_bifur_branch_score(ctx, m, map, u, along_x, {}, 1), 0.3, 1e-12);
    EXPECT_NEAR(path_gamma_bifur_branch_score(ctx, m, map, u, along_y, {}, -1), 0.1, 1e-12);
    EXPECT_NEAR(path_gamma_bifur_branch_score(ctx, m, map, u, along_x, {}, -1), 0.3, 1e-12)
        << "the sign does not change the prediction";

    // With the table extrapolation the spring forces join at 1e-8: the x
    // spring at strain 0.3 carries 1.5 + 5 (0.3 - 0.2) = 2.0.
    sw.table.extrapolate = true;
    // The tolerance of 1e-13 lies far below the force term of 2e-8, so a missing or wrong force
    // would fail here. The y spring is not stretched and adds nothing.
    EXPECT_NEAR(path_gamma_bifur_branch_score(ctx, m, map, u, along_x, {}, 1), 0.3 + 2.0e-8, 1e-13);
    // Without the bifurcation switch no step is taken.
    sw.path.bifur_branch = false;
    EXPECT_EQ(path_gamma_bifur_branch_score(ctx, m, map, u, along_x, {}, 1), 0.0);
}

}  // namespace
}  // namespace quellarion
