// The load-fraction continuation on models built in code: the snap-through of
// a two-bar spring truss against its closed-form path, the fixed scan that
// stops at the limit load, arc-length cut-backs and growth, the arc
// constraint of the bordered corrector and the configuration backtrack of
// the Newton corrector.
#include <gtest/gtest.h>

#include <omp.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/spring_continuation_switches.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/continuation/arclength_driver.hpp"
#include "static/continuation/arclength_phases.hpp"

using namespace quellarion;

namespace {

// Supports at (-1, 0) and (1, 0), apex at (0, h), apex free in y only.
constexpr double kHalfSpan = 1.0;
constexpr double kRise = 0.2;

// Load on the apex (downwards positive) for an apex height y: two linear
// springs of stiffness k, P = 2 k y (L0 / l - 1).
double truss_load(double k, double y) {
    const double L0 = std::hypot(kHalfSpan, kRise), l = std::hypot(kHalfSpan, y);
    return 2.0 * k * y * (L0 / l - 1.0);
}

struct Trace {
    bool ok = false;
    std::vector<double> lam;               // of each recorded frame
    std::vector<std::vector<double>> u;    // of each recorded frame
    std::vector<std::string> log;
    std::vector<double> u_final;
    int steps = 0;
    double t = 0.0;

    int lines_with(const std::string& what) const {
        int n = 0;
        for (const std::string& l : log) n += l.find(what) != std::string::npos ? 1 : 0;
        return n;
    }
};

// A model and the callbacks the static run would hand the continuation:
// a load vector P lam on the given equation, the model's supports.
class Continuation {
public:
    // One thread: a thread team would only wait on the tiny models.
    Continuation() : threads_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~Continuation() { omp_set_num_threads(threads_); }
    Continuation(const Continuation&) = delete;
    Continuation& operator=(const Continuation&) = delete;

    Model model;
    int load_dof = 0;
    double load = 0.0;
    KernelContext kernels;
    SpringContinuationSwitches springs;
    SparseFactor* tangent_factor = nullptr;  // handed to the context as the run does
    ContinuationPhases* phases = nullptr;

    void finish() {
        map_ = build_dof_map(model);
        constraints_.close();
    }

    StaticArcLengthStepContext context(Trace& r) {
        StaticArcLengthStepContext c;
        c.model = &model;
        c.dofs = &map_;
        c.constraints = &constraints_;
        c.step_period = 1.0;
        kernels.springs = &springs;
        c.kernels = &kernels;
        c.rebuild_loads = [this](double lam, Model& m, std::vector<double>& f, PrescribedDofs& p) {
            m = model;
            f.assign(static_cast<std::size_t>(map_.ndof), 0.0);
            f[static_cast<std::size_t>(load_dof)] = load * lam;
            p = prescribed_dofs(m, map_);
        };
        c.output_frame = [&r](double lam, const Model&, const std::vector<double>& u, const PlasticState&,
                              FieldResult&) {
            r.lam.push_back(lam);
            r.u.push_back(u);
        };
        c.log = [&r](int, const std::string& line) { r.log.push_back(line); };
        c.tangent_factor = tangent_factor;
        c.phases = phases;
        return c;
    }

    Trace run(const ArcLengthSwitches& s) {
        Trace r;
        const StaticArcLengthStepContext c = context(r);
        std::vector<double> u(static_cast<std::size_t>(map_.ndof), 0.0);
        PlasticState ps;
        double ref = 0.0;
        r.ok = run_static_nlgeom_continuation(c, s, u, ps, r.steps, r.t, ref);
        r.u_final = u;
        return r;
    }

    const DofMap& dof_map() const { return map_; }

private:
    int threads_;
    DofMap map_;
    AffineConstraints constraints_;
};

void fix(Model& m, int node, int dof) { m.boundary_values[{node, dof}] = 0.0; }

// The two-bar truss, pushed down by p at the apex.
void build_truss(Continuation& c, double k, double p) {
    Model& m = c.model;
    m.nlgeom = true;
    m.nodes = {{1, {-kHalfSpan, 0.0, 0.0}}, {2, {0.0, kRise, 0.0}}, {3, {kHalfSpan, 0.0, 0.0}}};
    for (int bar = 0; bar < 2; ++bar) {
        SpringDef s;
        s.node1 = bar == 0 ? 1 : 3;
        s.node2 = 2;
        s.stiffness = k;
        m.springs.push_back(s);
    }
    for (int d = 1; d <= 3; ++d) {
        fix(m, 1, d);
        fix(m, 3, d);
    }
    fix(m, 2, 1);
    fix(m, 2, 3);
    c.finish();
    c.load_dof = 3 * 1 + 1;  // node 2, y
    c.load = -p;
}

double apex_y(const Continuation& c, const std::vector<double>& u) {
    return kRise + u[static_cast<std::size_t>(c.load_dof)];
}

TEST(StaticContinuation, TrussSnapsThroughBothLimitPointsToTheInvertedBranch) {
    Continuation c;
    const double k = 1000.0, p = 6.0;  // p about twice the limit load 3.019
    build_truss(c, k, p);
    const Trace r = c.run(ArcLengthSwitches{});
    ASSERT_TRUE(r.ok);
    ASSERT_GE(r.lam.size(), 10u);
    double lam_max = -1e9, lam_min = 1e9;
    for (std::size_t i = 0; i < r.lam.size(); ++i) {
        const double y = apex_y(c, r.u[i]);
        // On the path: the residual tolerance is 0.005 of a unit force.
        EXPECT_NEAR(truss_load(k, y), p * r.lam[i], 0.01) << "frame " << i << " y=" << y;
        if (i > 0) {
            EXPECT_LT(y, apex_y(c, r.u[i - 1])) << "the apex moves down all along: no jump, no return";
            EXPECT_LT(apex_y(c, r.u[i - 1]) - y, 0.15) << "frame " << i;
        }
        if (y > 0.0) lam_max = std::max(lam_max, r.lam[i]);
        if (y < 0.0 && y > -kRise) lam_min = std::min(lam_min, r.lam[i]);
    }
    EXPECT_GT(lam_max, 0.49) << "up to the first limit load (0.5032)";
    EXPECT_LT(lam_max, 0.5033);
    EXPECT_LT(lam_min, -0.49) << "down to the second (-0.5032)";
    EXPECT_GT(lam_min, -0.5033);
    EXPECT_EQ(r.lam.back(), 1.0) << "the step ends on its own load";
    EXPECT_EQ(r.t, 1.0);
    EXPECT_EQ(r.steps, static_cast<int>(r.lam.size()));
    const double y_end = apex_y(c, r.u_final);
    EXPECT_LT(y_end, -kRise) << "inverted";
    EXPECT_NEAR(truss_load(k, y_end), p, 0.01);
    EXPECT_NEAR(y_end, -0.254810, 1e-4);
}

// The run hands the continuation one factor that keeps its analysis, and its
// phase clock: the path is the same bit for bit, one analysis serves the
// factorisations, and the phases hold the continuation's seconds.
TEST(StaticContinuation, KeptFactorAndPhaseClockLeaveThePathAsItWas) {
    Continuation plain;
    build_truss(plain, 1000.0, 6.0);
    const Trace r0 = plain.run(ArcLengthSwitches{});
    ASSERT_TRUE(r0.ok);

    Continuation c;
    build_truss(c, 1000.0, 6.0);
    SparseFactor factor;
    factor.set_keep_analysis(true);
    c.tangent_factor = &factor;
    const auto start = std::chrono::steady_clock::now();
    ContinuationPhases phases;
    c.phases = &phases;
    const Trace r1 = c.run(ArcLengthSwitches{});
    phases.lap(&IncrementPhaseSeconds::other);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r1.ok);
    EXPECT_EQ(r1.lam, r0.lam);
    EXPECT_EQ(r1.u, r0.u);
    EXPECT_EQ(r1.u_final, r0.u_final);
    EXPECT_GE(factor.analyses(), 1u);
    EXPECT_LE(factor.analyses(), 2u) << "one pattern all along the path";

    const IncrementPhaseSeconds& p = phases.seconds;
    for (double s : {p.assembly, p.factorisation, p.solve, p.loads, p.constraints, p.line_search, p.recovery})
        EXPECT_GT(s, 0.0);
    EXPECT_LE(phase_total(p), wall);
    EXPECT_GE(phase_total(p), 0.98 * wall - 1e-4);
}

// Newton at the predicted load fraction cannot follow the path: given a load
// fraction past the first limit load it jumps to the inverted branch (or
// turns back down the rising one), so the arc's corrector is the bordered one
// unless a developer asks otherwise.
TEST(StaticContinuation, FixedLoadCorrectorDoesNotTraceTheSnapThrough) {
    Continuation c;
    build_truss(c, 1000.0, 6.0);
    ArcLengthSwitches s;
    s.bordered = false;
    s.max_steps = 300;
    const Trace r = c.run(s);
    // The falling branch: the apex on its way to flat while the load pulls up.
    bool falling_branch = false;
    for (std::size_t i = 0; i < r.lam.size(); ++i) {
        const double y = apex_y(c, r.u[i]);
        if (y < 0.0 && y > -kRise && r.lam[i] < -0.3) falling_branch = true;
    }
    EXPECT_FALSE(falling_branch) << "it jumps past the limit load or turns back";
    EXPECT_GT(r.lines_with("  NLGEOM arc constraint |g|="), 0) << "its states are off the arc";
}

TEST(StaticContinuation, FixedScanStopsAtTheLimitLoad) {
    Continuation c;
    build_truss(c, 1000.0, 6.0);
    ArcLengthSwitches s;
    s.lam_fixed_step = 0.05;
    const Trace r = c.run(s);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.lam.size(), 10u) << "0.05 .. 0.50 below the limit 0.5032, 0.55 above it";
    for (std::size_t i = 0; i < r.lam.size(); ++i) EXPECT_NEAR(r.lam[i], 0.05 * (i + 1), 1e-12);
    EXPECT_EQ(r.u_final[static_cast<std::size_t>(c.load_dof)], 0.0) << "the caller's state is left as it was";
    EXPECT_EQ(r.steps, 10);
    EXPECT_EQ(r.log.front(), "NLGEOM fixed-Δλ scan: dλ=0.050000");
}

// A corrector that never converges (no iteration allowed): the arc halves
// from ds until it reaches its floor (1.01 ds_min), attempt after attempt.
TEST(StaticContinuation, CutBacksHalveTheArcDownToItsFloor) {
    struct Case {
        double ds_min;
        int cutbacks;
        const char* last;
    };
    // 0.02 / 2^14 = 1.22e-6 still goes on; the fifteenth clamps to 1e-6.
    const Case cases[] = {{1e-6, 15, "  NLGEOM arc cutback ds=0.000001"},
                          {1e-3, 5, "  NLGEOM arc cutback ds=0.001000"}};
    for (const Case& k : cases) {
        Continuation c;
        build_truss(c, 1000.0, 6.0);
        ArcLengthSwitches s;
        s.max_newton = 0;
        s.ds_min = k.ds_min;
        const Trace r = c.run(s);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.lam.empty());
        EXPECT_EQ(r.lines_with("  NLGEOM arc cutback ds="), k.cutbacks) << k.ds_min;
        EXPECT_EQ(r.log.back(), k.last);
        EXPECT_EQ(r.lines_with("  NLGEOM arc cutback ds=0.010000"), 1);
    }
}

// A linear spring: every predictor is exact, so each load-fraction step is
// ds / sqrt(|du_t|^2 + 1) and grows as the arc does, by 1.05 up to ds_max.
TEST(StaticContinuation, ArcGrowsByFivePercentUpToItsMaximum) {
    Continuation c;
    Model& m = c.model;
    m.nlgeom = true;
    m.nodes = {{1, {0.0, 0.0, 0.0}}};
    SpringDef s;
    s.node1 = 1;
    s.dof1 = 1;
    s.grounded = true;
    s.stiffness = 1000.0;
    m.springs.push_back(s);
    fix(m, 1, 2);
    fix(m, 1, 3);
    c.finish();
    c.load_dof = 0;
    c.load = 1.0;
    ArcLengthSwitches sw;
    sw.ds = 0.02;
    sw.ds_max = 0.03;
    const Trace r = c.run(sw);
    ASSERT_TRUE(r.ok);
    ASSERT_GE(r.lam.size(), 12u);
    std::vector<double> dl;
    for (std::size_t i = 0; i < r.lam.size(); ++i) dl.push_back(r.lam[i] - (i == 0 ? 0.0 : r.lam[i - 1]));
    const double n = std::sqrt(1.0 + 1e-6);  // |du_t| = 1 / 1000
    EXPECT_NEAR(dl[0], 0.02 / n, 1e-12);
    // 0.02 1.05^8 = 0.02955 < 0.03, the ninth growth is clamped.
    for (int i = 1; i <= 8; ++i) EXPECT_NEAR(dl[i] / dl[i - 1], 1.05, 1e-9) << i;
    EXPECT_NEAR(dl[9], 0.03 / n, 1e-12);
    for (std::size_t i = 10; i + 1 < dl.size(); ++i) EXPECT_NEAR(dl[i], 0.03 / n, 1e-12) << i;
    EXPECT_EQ(r.lam.back(), 1.0);
    // Within the force tolerance of the tangent's small diagonal spring.
    for (std::size_t i = 0; i < r.lam.size(); ++i) EXPECT_NEAR(r.u[i][0], r.lam[i] / 1000.0, 1e-5 * r.lam[i] / 1000.0);
    EXPECT_EQ(r.lines_with("  NLGEOM arc end at λ=1 from λ="), 1);
}

// Every accepted step of the bordered corrector lies on its arc:
// |psi^2 dlam^2 + |du|^2 - ds^2| <= 1e-8 ds^2.
TEST(StaticContinuation, BorderedStepsLieOnTheirArc) {
    Continuation c;
    build_truss(c, 1000.0, 6.0);
    ArcLengthSwitches s;
    s.ds = s.ds_max = 0.02;  // one arc length throughout
    const Trace r = c.run(s);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.lines_with("cutback"), 0);
    EXPECT_EQ(r.lines_with("  NLGEOM arc constraint"), 0);
    for (std::size_t i = 0; i + 1 < r.lam.size(); ++i) {  // the last ends on lambda = 1 instead
        const double dlam = r.lam[i] - (i == 0 ? 0.0 : r.lam[i - 1]);
        const double du = r.u[i][static_cast<std::size_t>(c.load_dof)] -
                          (i == 0 ? 0.0 : r.u[i - 1][static_cast<std::size_t>(c.load_dof)]);
        EXPECT_LE(std::abs(dlam * dlam + du * du - 0.02 * 0.02), 1e-8 * 0.02 * 0.02) << i;
    }
}

// A unit cube held at its base, its top pushed through the base (inverted):
// the configuration backtrack halves the step once per iteration.
TEST(StaticContinuation, NewtonBacktracksAnInvertedConfigurationOncePerIteration) {
    struct Case {
        bool backtrack;
        double push;  // downward displacement of the top face
        int backtracks;
        int invalid;
    };
    const Case cases[] = {
        {false, 3.0, 0, 1},  // no switch: the first inversion fails
        {true, 3.0, 1, 1},   // halved to 1.5, still inverted: fails
        {true, 1.5, 1, 0},   // halved to 0.75: valid again
    };
    for (const Case& k : cases) {
        Continuation c;
        Model& m = c.model;
        m.nlgeom = true;
        int id = 1;
        for (double z : {0.0, 1.0})
            for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) m.nodes[id++] = {x, y, z};
        Element e;
        e.type = "C3D8";
        e.kind = ElementKind::C3D8;
        e.nodes = {1, 2, 3, 4, 5, 6, 7, 8};
        m.elements[1] = e;
        m.elsets["CUBE"] = {1};
        Material mat;
        mat.name = "M";
        mat.youngs_modulus = 1000.0;
        mat.poisson_ratio = 0.3;
        m.materials["M"] = mat;
        m.section_materials["CUBE"] = "M";
        for (int n = 1; n <= 4; ++n)
            for (int d = 1; d <= 3; ++d) fix(m, n, d);
        c.finish();
        c.springs.nonlinear.configuration_backtrack = k.backtrack;
        Trace r;
        const StaticArcLengthStepContext ctx = c.context(r);
        const std::vector<double> u_ref(24, 0.0);
        std::vector<double> u = u_ref;
        for (int n = 5; n <= 8; ++n) u[static_cast<std::size_t>(3 * (n - 1) + 2)] = -k.push;
        PlasticState ps_ref, trial;
        Model working;
        std::vector<double> f;
        PrescribedDofs prescribed;
        double r_out = 0.0;
        ArcLengthSwitches s;
        s.max_newton = 1;
        newton_at_lam(ctx, s, 0.5, 0.0, u_ref, ps_ref, u, trial, working, f, prescribed, r_out, 0.0);
        EXPECT_EQ(r.lines_with("  NLGEOM arc J backtrack: "), k.backtracks) << k.push;
        EXPECT_EQ(r.lines_with("  NLGEOM arc invalid: "), k.invalid) << k.push;
        if (k.backtracks == 1 && k.invalid == 0) {
            EXPECT_LT(r_out, 1e300) << "the halved state was assembled";
        }
    }
}

}  // namespace
