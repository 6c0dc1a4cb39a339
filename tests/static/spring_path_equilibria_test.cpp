// Equilibrium solves of the spring-softening continuation at one load level
// on small models built in code: a tabled axial spring in parallel with a
// linear one, whose capped, extrapolated and in-table solutions are known in
// closed form, and a C3D8 block for invalid configurations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "static/state/run_log.hpp"
#include "static/continuation/spring_branch_predictor.hpp"
#include "static/continuation/spring_path_equilibria.hpp"

namespace quellarion {
namespace {

// A step built in code around a model: its loads ramp from zero, the
// continuation's state starts inactive, and context() hands one increment
// at level lam to the solves.
struct Level {
    Model base;
    Model working;
    Model amplitudes;
    DofMap map;
    AffineConstraints constraints;
    std::map<NodeDofKey, ActiveBoundary> boundaries;
    std::map<NodeDofKey, double> no_previous;
    std::map<NodeDofKey, ActiveCload> cloads;
    std::vector<ActiveBodyForce> bodies;
    std::vector<BodyForce> previous_bodies;
    std::vector<ActiveFacePressure> faces;
    std::vector<FacePressure> previous_faces;
    std::set<std::int32_t> elements;
    StepLoadSource source;

    SpringContinuationSwitches sw;
    SpringContinuationState continuation;
    StepKernelState kernel_state;
    PathGammaState step;
    bool joint = false;  // the contexts are of a joint continuation attempt
    double q = 1.0;

    // At the level of the last context().
    std::vector<double> f_ext;
    PrescribedDofs prescribed;
    std::vector<double> u_ref;
    PlasticState s_ref, s_gamma;

    explicit Level(Model m) : base(std::move(m)) {
        base.nlgeom = true;
        for (const auto& [eid, e] : base.elements) elements.insert(eid);
        map = build_dof_map(base);
        sw.table.extrapolate = true;
        source.period = 1.0;
        source.base = &base;
        source.amplitudes = &amplitudes;
        source.active_boundaries = &boundaries;
        source.previous_boundaries = &no_previous;
        source.active_cloads = &cloads;
        source.previous_cloads = &no_previous;
        source.active_body_forces = &bodies;
        source.previous_body_forces = &previous_bodies;
        source.active_face_pressures = &faces;
        source.previous_face_pressures = &previous_faces;
        source.active_elements = &elements;
        u_ref.assign(static_cast<std::size_t>(map.ndof), 0.0);
    }
    void fix(std::int32_t node, std::int32_t dof) {
        ActiveBoundary b;
        boundaries[{node, dof}] = b;
    }
    void load(std::int32_t node, std::int32_t dof, double end_value) {
        ActiveCload c;
        c.value = end_value;
        c.end_value = end_value;
        cloads[{node, dof}] = c;
    }
    KernelContext kernels() {
        KernelContext k;
        k.springs = &sw;
        k.spring_continuation = &continuation;
        k.step_state = &kernel_state;
        return k;
    }
    // The increment from lam0 to lam: the working model, its load and its
    // prescribed values at lam.
    SpringPathContext context(double lam, double lam0 = 0.0) {
        double t = 0.0;
        update_loads_at_fraction(source, working, lam, t);
        f_ext = assemble_mechanical_load(kernels(), working, map, false);
        prescribed = prescribed_dofs(working, map);
        SpringPathContext c;
        c.kernels = kernels();
        c.blend = &kernel_state;
        c.working = &working;
        c.dof_map = &map;
        c.constraints = &constraints;
        c.rotation_model = &base;
        c.loads = &source;
        c.lam = lam;
        c.lam0 = lam0;
        c.d_lam = lam - lam0;
        c.f_ext = &f_ext;
        c.prescribed = &prescribed;
        c.u_ref = &u_ref;
        c.s_ref = &s_ref;
        c.s_gamma = &s_gamma;
        c.reference_force = &q;
        c.step = &step;
        c.joint_continuation = joint;
        return c;
    }
    std::size_t eq(std::int32_t node, std::int32_t dof) const {
        return static_cast<std::size_t>(map.node_index.at(node) * map.dofs_per_node + dof - 1);
    }
};

// The level solves stop at an absolute residual of 0.005 on a stiffness of
// at least 10 (the tangent also carries the assembly's small diagonal spring).
constexpr double kLevelTolerance = 5e-4;

// Node 1 fixed, node 2 free along x only: a tabled SPRINGA from 1 to 2 (slope
// 10 to elongation 1, then 5 to its end (2, 15), extrapolated at 5 beyond)
// beside a linear grounded spring of 10 on x of node 2, and a load P on it.
// The spring carries 10 + 10 u at the end of the table: u = (P - 15) / 10
// capped, u = (P - 5) / 15 extrapolated.
Level spring_pair(double P) {
    Model m;
    m.nodes[1] = {0.0, 0.0, 0.0};
    m.nodes[2] = {1.0, 0.0, 0.0};
    SpringDef a;
    a.node1 = 1;
    a.node2 = 2;
    a.stiffness = 10.0;
    a.table = {{0.0, 0.0}, {1.0, 10.0}, {2.0, 15.0}};
    SpringDef g;
    g.node1 = 2;
    g.dof1 = 1;
    g.grounded = true;
    g.stiffness = 10.0;
    m.springs = {a, g};
    Level level(std::move(m));
    for (std::int32_t d = 1; d <= 3; ++d) level.fix(1, d);
    level.fix(2, 2);
    level.fix(2, 3);
    level.load(2, 1, P);
    return level;
}

TEST(SpringLevelEquilibrium, CappedAndCoupledSolutionsOfTheSpringPair) {
    struct Case {
        const char* name;
        bool mid_basin;
        bool coupled_call;
        double lam;
        double u;  // of node 2 along x, P = 60 lam
    };
    const Case cases[] = {
        {"capped", false, false, 0.75, 3.0},
        {"capped at full load", false, false, 1.0, 4.5},
        {"coupled without the mid-basin switch is capped", false, true, 0.75, 3.0},
        {"coupled", true, true, 0.75, 40.0 / 15.0},
        {"coupled at full load", true, true, 1.0, 55.0 / 15.0},
        {"inside the table both agree", true, true, 0.25, 0.75},
        {"inside the table, capped", false, false, 0.25, 0.75},
    };
    for (const Case& k : cases) {
        Level level = spring_pair(60.0);
        level.sw.path.on = true;
        level.sw.path.mid_basin_branch = k.mid_basin;
        level.sw.table.force_homotopy = true;
        // The homotopy began at 0.5: the working blend at lam is 2 lam - 1.
        SpringPathContext c = level.context(k.lam, k.lam - 0.05);
        c.homotopy_start = 0.5;
        level.continuation.couple_plasticity(0.9);
        const LevelSolution s = k.coupled_call ? equilibrate_coupled_at(c, k.lam, level.u_ref, level.s_ref)
                                               : equilibrate_cap_only_at(c, k.lam, level.u_ref, level.s_ref);
        EXPECT_NEAR(s.u[level.eq(2, 1)], k.u, kLevelTolerance) << k.name;
        EXPECT_EQ(s.u[level.eq(2, 2)], 0.0) << k.name;
        // The caller's working model carries the loads at lam afterwards.
        EXPECT_DOUBLE_EQ(level.working.cload_values.at({2, 1}), 60.0 * k.lam) << k.name;
        const double blend = std::clamp(2.0 * k.lam - 1.0, 0.0, 1.0);
        EXPECT_DOUBLE_EQ(level.kernel_state.springa_extrapolation_blend, blend) << k.name;
        EXPECT_FALSE(level.continuation.force_cap_only) << k.name;
        EXPECT_DOUBLE_EQ(level.continuation.plastic_coupling_beta, k.mid_basin && k.coupled_call ? blend : 0.0)
            << k.name;
    }
}

TEST(SpringLevelEquilibrium, ReleasedSupportsFadeAndSkippedLoadsAreZero) {
    Level level = spring_pair(60.0);
    const std::vector<std::pair<int, double>> carried{{static_cast<int>(level.eq(2, 1)), 20.0}};
    SpringPathContext c = level.context(0.75);
    c.carried = &carried;
    // 45 + (1 - 0.75) 20 = 50 on the capped spring pair.
    EXPECT_NEAR(equilibrate_cap_only_at(c, 0.75, level.u_ref, level.s_ref).u[level.eq(2, 1)], 3.5, kLevelTolerance);
    c.skip_mechanical = true;
    EXPECT_EQ(equilibrate_cap_only_at(c, 0.75, level.u_ref, level.s_ref).u[level.eq(2, 1)], 0.0);
}

TEST(SpringLevelEquilibrium, CapOnlyFlagAndBetaComeBackWhenASolveThrows) {
    Level level = spring_pair(60.0);
    // An element without a material: the element loop refuses it.
    Element bar;
    bar.type = "T3D2";
    bar.nodes = {1, 2};
    level.base.elements[9] = bar;
    level.elements.insert(9);
    level.continuation.couple_plasticity(0.4);
    level.sw.path.on = true;
    level.sw.path.mid_basin_branch = true;
    for (const bool coupled : {false, true}) {
        SpringPathContext c = level.context(1.0);
        EXPECT_THROW(coupled ? equilibrate_coupled_at(c, 1.0, level.u_ref, level.s_ref)
                             : equilibrate_cap_only_at(c, 1.0, level.u_ref, level.s_ref),
                     std::runtime_error);
        EXPECT_FALSE(level.continuation.force_cap_only) << coupled;
        EXPECT_EQ(level.continuation.plastic_coupling_beta, 0.4) << coupled;
    }
    level.continuation.force_cap_only = true;
    SpringPathContext c = level.context(1.0);
    EXPECT_THROW(equilibrate_cap_only_at(c, 1.0, level.u_ref, level.s_ref), std::runtime_error);
    EXPECT_TRUE(level.continuation.force_cap_only) << "as it was before the call";
}

TEST(SpringPathNewton, ConvergesInsideTheTableAndLeavesGammaSet) {
    // P = 10: u = 0.5 on the first table segment, one exact Newton step.
    Level level = spring_pair(10.0);
    level.sw.path.on = true;
    SpringPathContext c = level.context(1.0);
    level.s_gamma.elements[3].point_states.resize(1);
    std::vector<double> u = level.u_ref;
    PlasticState state;
    double r = -1.0;
    EXPECT_TRUE(micro_equilibrate_at_gamma(c, u, state, 0.3, 5, r));
    EXPECT_NEAR(u[level.eq(2, 1)], 0.5, 1e-3);
    EXPECT_LE(r, 0.005);
    EXPECT_EQ(level.continuation.path_gamma, 0.3);
    EXPECT_TRUE(level.continuation.path_gamma_active);
    EXPECT_EQ(level.continuation.path_gamma_reference.elements.count(3), 1u);
    EXPECT_EQ(level.continuation.plastic_coupling_beta, 1.0) << "the ramp off applies the working blend";

    // Nothing to do without iterations.
    u = level.u_ref;
    r = 0.0;
    EXPECT_FALSE(equilibrate_at_gamma(c, u, state, 0.3, 0, r));
    EXPECT_EQ(r, 1e300);
    EXPECT_EQ(u[level.eq(2, 1)], 0.0);
}

TEST(SpringPathNewton, ABalancedStartIsAcceptedOnlyWhereTheFamilyAllows) {
    Level level = spring_pair(10.0);
    level.sw.path.on = true;
    SpringPathContext c = level.context(1.0);
    std::vector<double> balanced = level.u_ref;
    balanced[level.eq(2, 1)] = 0.5;
    c.accept_at_start = true;
    c.residual_factor = 1e-300;  // the absolute 1e-6 still passes
    level.q = 0.2;
    struct Case {
        const char* name;
        bool (*solve)(const SpringPathContext&, std::vector<double>&, PlasticState&, double&);
        bool with_one_iteration;
    };
    const Case cases[] = {
        {"at path gamma", [](const SpringPathContext& x, std::vector<double>& u, PlasticState& s, double& r) {
             return equilibrate_at_path_gamma(x, u, s, 0.0, 1, 1e-300, r);
         }, true},
        {"micro", [](const SpringPathContext& x, std::vector<double>& u, PlasticState& s, double& r) {
             return micro_equilibrate_at_gamma(x, u, s, 0.0, 1, r);
         }, true},
        // Always one Newton step: its convergence is only seen by a second test.
        {"at gamma", [](const SpringPathContext& x, std::vector<double>& u, PlasticState& s, double& r) {
             return equilibrate_at_gamma(x, u, s, 0.0, 1, r);
         }, false},
    };
    for (const Case& k : cases) {
        std::vector<double> u = balanced;
        PlasticState state;
        double r = 1.0;
        EXPECT_EQ(k.solve(c, u, state, r), k.with_one_iteration) << k.name;
        EXPECT_LT(r, 1e-6) << k.name;
        EXPECT_NEAR(u[level.eq(2, 1)], 0.5, 1e-12) << k.name;
    }
    EXPECT_EQ(level.q, 1.0) << "the reference force is raised to 1 and kept";
    // With recovery armed the micro iteration takes its Newton step first.
    c.recover = true;
    std::vector<double> u = balanced;
    PlasticState state;
    double r = 1.0;
    EXPECT_FALSE(micro_equilibrate_at_gamma(c, u, state, 0.0, 1, r));
    EXPECT_TRUE(micro_equilibrate_at_gamma(c, u, state, 0.0, 2, r));
    // The probe needs no solve.
    u = balanced;
    EXPECT_TRUE(path_gamma_residual_at(c, 0.0, u, state, r));
    u[level.eq(2, 1)] = 0.4;  // residual 2
    EXPECT_FALSE(path_gamma_residual_at(c, 0.0, u, state, r));
    EXPECT_NEAR(r, 2.0, 1e-9);
    c.residual_factor = 1.0;
    level.q = 500.0;  // 0.008 * 500 = 4
    EXPECT_TRUE(path_gamma_residual_at(c, 0.0, u, state, r));
}

TEST(SpringPathNewton, ALineSearchTrialMustMeetTheToleranceOutright) {
    // P = 40 past the table's end (flat there without the extrapolation): the
    // first Newton step from 0 lands at u = 2 with residual 5, half of it at
    // u = 1 with 20.
    Level level = spring_pair(40.0);
    level.sw.table.extrapolate = false;
    level.sw.path.on = true;
    SpringPathContext c = level.context(1.0);
    struct Case {
        double q;  // tolerance 0.005 q
        bool converged;
        double u;
    };
    const Case cases[] = {
        {600.0, false, 0.0},        // 3: no trial passes, the start comes back
        {1100.0, true, 2.0},        // 5.5: the full step passes, and so the next test
    };
    for (const Case& k : cases) {
        level.q = k.q;
        std::vector<double> u = level.u_ref;
        PlasticState state;
        double r = 0.0;
        EXPECT_EQ(equilibrate_at_gamma(c, u, state, 0.0, 10, r), k.converged) << k.q;
        EXPECT_NEAR(u[level.eq(2, 1)], k.u, 2e-3) << k.q;
        if (!k.converged) {
            EXPECT_NEAR(r, 40.0, 1e-9) << "the residual of the last test";
        }
    }
}

TEST(SpringPathNewton, OwnBetaRuleOfTheLoadHomotopy) {
    Level level = spring_pair(10.0);
    level.sw.path.on = true;
    level.sw.path.load_homotopy = true;
    SpringPathContext c = level.context(0.615);
    level.kernel_state.springa_extrapolation_blend = 0.9;
    level.step.lam_on = 0.23;
    level.step.branch_sign = -1;  // gamma scale 0.5
    std::vector<double> u = level.u_ref;
    PlasticState state;
    double r = 0.0;
    EXPECT_TRUE(equilibrate_at_path_gamma(c, u, state, 0.1, 4, 1.0, r));
    // max(0.1 / 0.5, (0.615 - 0.23) / 0.77) = 0.5, into the blend and beta.
    EXPECT_NEAR(level.continuation.plastic_coupling_beta, 0.5, 1e-12);
    EXPECT_NEAR(level.kernel_state.springa_extrapolation_blend, 0.5, 1e-12);
    // The ramp closure gives the same here and applies it.
    level.kernel_state.springa_extrapolation_blend = 0.9;
    EXPECT_NEAR(path_gamma_update_coupling_beta(c, 0.4, 0.615), 0.8, 1e-12);
    EXPECT_NEAR(level.kernel_state.springa_extrapolation_blend, 0.8, 1e-12);
    // Off, both keep the working blend.
    level.sw.path.load_homotopy = false;
    EXPECT_EQ(path_gamma_update_coupling_beta(c, 0.4, 0.615), 0.8);

    // The ramp reads the step's stage as it stands: the hand-off window (and
    // with it the beta floor under G) opens once the staged homotopy is done.
    level.sw.path.load_homotopy = true;
    level.sw.path.wall_burst_carry_eps_handoff = true;
    level.sw.path.wall_burst_carry_eps_handoff_graduate = true;
    level.step.lam_on = 0.2319;
    level.step.stage = 0.5;
    EXPECT_LT(path_gamma_update_coupling_beta(c, 0.0, 0.2320), 0.01);
    level.step.stage = 1.0;
    EXPECT_TRUE(path_gamma_burst_window_active(path_gamma_windows_of(c), 0.2320));
    EXPECT_NEAR(path_gamma_update_coupling_beta(c, 0.0, 0.2320), 0.12, 1e-12);
    EXPECT_NEAR(level.kernel_state.springa_extrapolation_blend, 0.12, 1e-12);
}

// A unit C3D8 cube fixed on x = 0 and pulled on x = 1.
Level pulled_cube() {
    Model m = test::make_block(1, 1, 1, 1.0, 1.0, 1.0, 1000.0, 0.0);
    Level level(std::move(m));
    for (int j = 0; j <= 1; ++j) {
        for (int k = 0; k <= 1; ++k) {
            const std::int32_t fixed = test::block_node(0, j, k, 1, 1);
            for (std::int32_t d = 1; d <= 3; ++d) level.fix(fixed, d);
            level.load(test::block_node(1, j, k, 1, 1), 1, 2.5);
        }
    }
    return level;
}

TEST(SpringPathNewton, AnInvalidConfigurationRestartsFromTheCappedSolution) {
    // Node 2 pushed through the cube inverts it: the first assembly is invalid.
    std::vector<double> inverted;
    {
        Level level = pulled_cube();
        inverted = level.u_ref;
        inverted[level.eq(2, 1)] = -3.0;
    }
    for (const bool recover : {false, true}) {
        Level level = pulled_cube();
        level.sw.path.on = true;
        SpringPathContext c = level.context(1.0);
        c.recover = recover;
        level.q = 10.0;
        std::vector<double> u = inverted;
        PlasticState state;
        double r = 0.0;
        const bool ok = micro_equilibrate_at_gamma(c, u, state, 0.0, 1, r);
        EXPECT_FALSE(ok) << recover;
        if (!recover) {
            EXPECT_EQ(u[level.eq(2, 1)], -3.0) << "no recovery: the iterate as it was";
            continue;
        }
        // The capped solution took the iteration: a stress of 10 over E 1000.
        EXPECT_NEAR(u[level.eq(2, 1)], 0.01, 1e-4);
        u = inverted;
        EXPECT_TRUE(micro_equilibrate_at_gamma(c, u, state, 0.0, 3, r));
        EXPECT_NEAR(u[level.eq(2, 1)], 0.01, 1e-4);
        // The probe recovers the same way.
        u = inverted;
        EXPECT_TRUE(path_gamma_residual_at(c, 0.0, u, state, r));
        EXPECT_NEAR(u[level.eq(2, 1)], 0.01, 1e-4);
    }
}

TEST(SpringPathNewton, AProbeWhoseRecoveryIsInvalidTooThrows) {
    Level level = pulled_cube();
    // Mirrored node order: the cube is inverted at every displacement.
    Element& e = level.base.elements.begin()->second;
    std::swap(e.nodes[1], e.nodes[3]);
    std::swap(e.nodes[5], e.nodes[7]);
    level.sw.path.on = true;
    SpringPathContext c = level.context(1.0);
    std::vector<double> u = level.u_ref;
    PlasticState state;
    double r = 0.0;
    EXPECT_THROW(path_gamma_residual_at(c, 0.0, u, state, r), std::domain_error);
    c.recover = true;
    EXPECT_FALSE(micro_equilibrate_at_gamma(c, u, state, 0.0, 3, r)) << "recoveries use up the budget";
    c.recover = false;
    EXPECT_FALSE(equilibrate_at_gamma(c, u, state, 0.0, 3, r));
}

TEST(RiksHwBranchPredictor, StartsAtTheSwitchOnLevelAndBlendsTowardTheCap) {
    Level level = spring_pair(60.0);
    level.sw.joint.riks_hw = true;
    level.sw.joint.riks_plastic_state = true;
    level.sw.joint.u_pred_max = 100.0;
    level.joint = riks_hw_predictor_armed(level.sw);
    ASSERT_TRUE(level.joint);
    std::ostringstream log;
    RunLogger logger;
    logger.verbosity = 2;
    logger.primary = &log;

    // An increment that ends before the switch-on level does nothing.
    SpringPathContext c = level.context(0.2);
    c.logger = &logger;
    std::vector<double> u = level.u_ref;
    PlasticState ps;
    riks_hw_branch_predict(c, 0.2, 0.1, u, ps);
    EXPECT_EQ(level.step.lam_on, -1.0);
    // One that starts at it (within 1e-12) does not start the continuation.
    riks_hw_branch_predict(c, 0.5, 0.23 - 1e-13, u, ps);
    EXPECT_EQ(level.step.lam_on, -1.0);
    EXPECT_FALSE(level.step.reference_ready);

    // Crossing it: lam_s = 0.23; the capped solution at 0.615 (P 36.9: u 2.19)
    // is taken with eta = 0.5 from u = 0.
    c = level.context(0.615);
    c.logger = &logger;
    riks_hw_branch_predict(c, 0.615, 0.2, u, ps);
    EXPECT_EQ(level.step.lam_on, 0.23);
    EXPECT_TRUE(level.step.reference_ready);
    EXPECT_NEAR(level.step.reference_u[level.eq(2, 1)], 2.19, kLevelTolerance);
    EXPECT_EQ(level.step.branch_sign, 1);
    EXPECT_NEAR(u[level.eq(2, 1)], 0.5 * level.step.reference_u[level.eq(2, 1)], 1e-12);
    EXPECT_EQ(u[level.eq(2, 2)], 0.0);
    EXPECT_EQ(level.step.peeq_ref, 0.0);
    EXPECT_TRUE(level.continuation.hw_active);
    EXPECT_NEAR(level.continuation.hw_eta, 0.5, 1e-12);
    const std::string text = log.str();
    EXPECT_NE(text.find("  Riks+HW branch sign=1 lam=0.615000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Riks+HW eta_path=0.500000 lam=0.615000 W=0.000000\n"), std::string::npos) << text;

    // Unarmed, nothing happens.
    c.joint_continuation = false;
    std::vector<double> still = level.u_ref;
    riks_hw_branch_predict(c, 0.9, 0.615, still, ps);
    EXPECT_EQ(still[level.eq(2, 1)], 0.0);
}

TEST(RiksHwBranchPredictor, ActivationAtAnIncrementsTargetActsFromTheNextIncrement) {
    Level level = spring_pair(60.0);
    level.sw.joint.riks_hw = true;
    level.sw.joint.riks_plastic_state = true;
    level.sw.joint.u_pred_max = 100.0;
    level.joint = true;
    std::ostringstream log;
    RunLogger logger;
    logger.verbosity = 2;
    logger.primary = &log;

    // The first increment ends at the switch-on level: it is taken there, and
    // nothing else happens.
    SpringPathContext c = level.context(0.25);
    c.logger = &logger;
    c.riks_lam_on = 0.25;
    std::vector<double> u = level.u_ref;
    PlasticState ps;
    riks_hw_branch_predict(c, 0.25, 0.0, u, ps);
    EXPECT_EQ(level.step.lam_on, 0.25);
    EXPECT_FALSE(level.step.reference_ready);
    EXPECT_EQ(u[level.eq(2, 1)], 0.0);
    EXPECT_EQ(log.str(), "");

    // The next one acts with eta = (0.625 - 0.25) / 0.75 toward the capped
    // solution at 0.625 (P 37.5: u 2.25).
    c = level.context(0.625, 0.25);
    c.logger = &logger;
    c.riks_lam_on = 0.25;
    riks_hw_branch_predict(c, 0.625, 0.25, u, ps);
    EXPECT_EQ(level.step.lam_on, 0.25);
    EXPECT_TRUE(level.step.reference_ready);
    EXPECT_TRUE(level.step.reference_armed);
    EXPECT_NEAR(level.step.reference_u[level.eq(2, 1)], 2.25, kLevelTolerance);
    EXPECT_NEAR(u[level.eq(2, 1)], 0.5 * level.step.reference_u[level.eq(2, 1)], 1e-12);
    EXPECT_NE(log.str().find("  Riks+HW eta_path=0.500000 lam=0.625000"), std::string::npos) << log.str();
}

// One Gauss point of element 3 with a stress and a PEEQ.
PlasticState one_point(double stress, double peeq) {
    PlasticState s;
    GaussPointState p;
    p.stress[0] = stress;
    p.peeq = peeq;
    s.elements[3].point_states.push_back(p);
    return s;
}

TEST(JointPathAcceptanceUpdate, BlendsTowardTheReferenceOnlyInAJointAttemptWithItsReference) {
    // Accepted at 0.615 with lam_on 0.23: eta0 = 0.5, halved off the positive
    // branch; the reference has stress 200 and PEEQ 0.03, the trial 100, 0.01.
    struct Case {
        const char* name;
        bool joint, ready;
        int sign;
        double lam_on, peeq_ref;
        bool work_arc;
        double stress;  // of the updated trial state
    };
    const Case cases[] = {
        {"joint continuation off", false, true, 1, 0.23, -1.0, false, 100.0},
        {"reference not ready", true, false, 1, 0.23, -1.0, false, 100.0},
        {"positive branch", true, true, 1, 0.23, -1.0, false, 150.0},
        {"negative branch", true, true, -1, 0.23, -1.0, false, 125.0},
        {"no branch chosen", true, true, 0, 0.23, -1.0, false, 125.0},
        {"not activated", true, true, 1, -1.0, -1.0, false, 100.0},
        // The proxy is to run from 0.02 at lam_on to 0.03 at 1: 0.025 at
        // 0.615, three quarters of the way from 0.01.
        {"plastic-work arc", true, true, 1, 0.23, 0.02, true, 175.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SpringContinuationSwitches sw;
        sw.table.extrapolate = true;
        sw.joint.plastic_path_global = true;
        sw.joint.plastic_work_arc = k.work_arc;
        PathGammaState step;
        step.reference_ready = k.ready;
        step.reference_armed = k.ready;
        step.branch_sign = k.sign;
        step.lam_on = k.lam_on;
        step.peeq_ref = k.peeq_ref;
        step.reference_ps = one_point(200.0, 0.03);
        PlasticState trial = one_point(100.0, 0.01);
        joint_path_acceptance_update(step, k.joint, 0.615, sw.joint, trial);
        const GaussPointState& p = trial.elements.at(3).point_states.at(0);
        EXPECT_NEAR(p.stress[0], k.stress, 1e-9);
        EXPECT_NEAR(p.peeq, 0.01 + (k.stress - 100.0) / 100.0 * 0.02, 1e-12);
        EXPECT_EQ(step.peeq_ref, k.peeq_ref) << "the update records nothing";
    }
}

TEST(RiksHwBranchPredictor, ArmingSwitches) {
    SpringContinuationSwitches sw;
    EXPECT_FALSE(riks_hw_predictor_armed(sw));
    sw.joint.riks_hw = true;
    EXPECT_TRUE(riks_hw_predictor_armed(sw));
    sw.path.on = true;
    EXPECT_FALSE(riks_hw_predictor_armed(sw)) << "the path parameter has its own continuation";
    SpringContinuationSwitches joint;
    joint.joint.aug_riks = true;
    EXPECT_FALSE(riks_hw_predictor_armed(joint));
    joint.augmented.on = true;
    EXPECT_TRUE(riks_hw_predictor_armed(joint));
}

}  // namespace
}  // namespace quellarion

namespace quellarion {
namespace {

// A tangent the factorisation refuses (a non-finite stiffness) ends a level
// solve with its last iterate and fails a gamma solve; neither throws into
// the continuation that called it.
TEST(SpringLevelEquilibrium, AnUnfactorableTangentFailsTheSolveInsteadOfThrowing) {
    Level level = spring_pair(60.0);
    level.sw.path.on = true;
    level.base.springs[1].stiffness = std::numeric_limits<double>::quiet_NaN();
    SpringPathContext c = level.context(0.75, 0.7);
    LevelSolution s;
    EXPECT_NO_THROW(s = equilibrate_cap_only_at(c, 0.75, level.u_ref, level.s_ref));
    EXPECT_EQ(s.u.size(), level.u_ref.size());
    std::vector<double> u = level.u_ref;
    PlasticState state = level.s_ref;
    double r = 0.0;
    bool ok = true;
    EXPECT_NO_THROW(ok = equilibrate_at_gamma(c, u, state, 0.2, 10, r));
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace quellarion
