// The measures, lines and tests of one Newton iterate: which DOFs each
// residual maximum and reference scale reads, the prescribed check with its
// trace, the iterations that print their lines, the tangent's touched DOFs and
// the divergence test with contact pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "static/newton/newton_contact.hpp"
#include "static/newton/newton_convergence.hpp"
#include "static/newton/newton_dofs.hpp"
#include "static/newton/newton_residual.hpp"
#include "static/newton/newton_tangent.hpp"

namespace quellarion {
namespace {

// Two nodes of six DOFs: DOF 0 prescribed; only node 1's rotations carry
// stiffness.
NewtonDofs two_shell_nodes() {
    NewtonDofs dofs;
    dofs.dofs_per_node = 6;
    dofs.prescribed.assign(12, 0);
    dofs.prescribed[0] = 1;
    dofs.rotational_active.assign(12, 0);
    for (int d = 9; d < 12; ++d) dofs.rotational_active[static_cast<std::size_t>(d)] = 1;
    dofs.rotation_corrected.assign(12, 0);
    return dofs;
}

struct Captured {
    std::ostringstream out;
    RunLogger log;
    Captured() {
        log.verbosity = 2;
        log.primary = &out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
};

TEST(NewtonMeasures, ResidualsAndScalesReadTheirOwnDofs) {
    const NewtonDofs dofs = two_shell_nodes();
    std::vector<char> touched(12, 1);
    touched[2] = 0;
    IterateResidual r;
    r.r_aff.assign(12, 0.0);
    r.r_aff[0] = 50.0;  // prescribed
    r.r_aff[2] = 40.0;  // untouched
    r.r_aff[1] = 0.3;
    r.r_aff[7] = -0.5;
    r.r_aff[3] = 9.0;   // a rotation without stiffness
    r.r_aff[10] = -2.0;
    r.f_load.assign(12, 0.0);
    r.f_int.assign(12, 0.0);
    r.f_int[0] = 7.0;   // the prescribed DOF's reaction sets the force scale
    r.f_load[1] = 3.0;
    r.f_int[2] = 100.0;  // untouched
    r.f_load[11] = 30.0;
    const std::vector<double> u(12, 0.0), u_start(12, 0.0), last(12, 1.0);
    ConvergenceSetting setting;
    setting.model_size = 2.0;
    setting.step_ref_force = 1.0;
    const ConvergenceMeasures m =
        measure_iterate(r, touched, dofs, IteratePosition{u, u_start, last, false, 3}, setting, true);
    EXPECT_DOUBLE_EQ(m.r_f, 0.5);
    EXPECT_DOUBLE_EQ(m.r_m, 2.0);
    EXPECT_TRUE(m.has_rotations);
    EXPECT_DOUBLE_EQ(m.q_f, 7.0);
    EXPECT_DOUBLE_EQ(m.q_m, 30.0);
    EXPECT_DOUBLE_EQ(m.mean_force, 5.0) << "the mean of 7 and 3";
    EXPECT_DOUBLE_EQ(m.du_max, 0.0) << "no correction yet";
    EXPECT_DOUBLE_EQ(m.dr_max, 0.0);
    EXPECT_EQ(m.iteration, 3);

    // The step's moment scale and L q_f raise q_m; the contact force joins
    // the scales.
    setting.step_ref_moment = 40.0;
    r.with_contact = true;
    r.f_material = r.f_int;
    r.f_contact.assign(12, 0.0);
    r.f_contact[7] = -9.0;
    const ConvergenceMeasures c =
        measure_iterate(r, touched, dofs, IteratePosition{u, u_start, last, true, 3}, setting, false);
    EXPECT_DOUBLE_EQ(c.q_f, 9.0);
    EXPECT_DOUBLE_EQ(c.q_m, 40.0);
    EXPECT_DOUBLE_EQ(c.mean_force, (7.0 + 3.0 + 9.0) / 3.0);
    EXPECT_DOUBLE_EQ(c.du_max, 1.0);
    EXPECT_DOUBLE_EQ(c.dr_max, 1.0);
    setting.step_ref_moment = 0.0;
    const ConvergenceMeasures l =
        measure_iterate(r, touched, dofs, IteratePosition{u, u_start, last, true, 3}, setting, false);
    EXPECT_DOUBLE_EQ(l.q_m, 30.0);
    r.f_load[11] = 0.0;
    EXPECT_DOUBLE_EQ(measure_iterate(r, touched, dofs, IteratePosition{u, u_start, last, true, 3}, setting, false).q_m,
                     18.0)
        << "L q_f";

    // Nothing loaded and nothing touched: the floors.
    const std::vector<char> none(12, 0);
    const ConvergenceMeasures z =
        measure_iterate(r, none, dofs, IteratePosition{u, u_start, last, true, 0}, ConvergenceSetting{}, true);
    EXPECT_DOUBLE_EQ(z.r_f, 0.0);
    EXPECT_DOUBLE_EQ(z.q_f, 1e-12);
    EXPECT_DOUBLE_EQ(z.q_m, 1e-12);
    EXPECT_DOUBLE_EQ(z.mean_force, 1e-12);
    EXPECT_FALSE(z.has_rotations);
}

TEST(NewtonMeasures, PrescribedCheckPassesOverWrittenDofsUnlessStrict) {
    NewtonDofs dofs = two_shell_nodes();
    dofs.prescribed[7] = 1;
    dofs.rotation_corrected[7] = 1;
    PrescribedDofs prescribed;
    prescribed.dofs = {0, 7};
    prescribed.values = {2.0, 0.0};
    AffineConstraints C;
    C.close();
    std::vector<double> u(12, 0.0);
    u[0] = 2.0;
    u[7] = 1e-3;  // the finite-rotation correction moved it
    NewtonSwitches switches;
    Captured quiet;
    EXPECT_TRUE(prescribed_values_held(prescribed, dofs, C, u, 1, switches, &quiet.log));
    switches.strict_prescribed_slaves = true;
    EXPECT_FALSE(prescribed_values_held(prescribed, dofs, C, u, 1, switches, &quiet.log));
    EXPECT_TRUE(quiet.out.str().empty()) << "no trace without its switch";

    // Off by twice the tolerance of max(1, |value|) = 2: blocked, and traced
    // from iteration 1 on, every DOF off its value.
    switches.strict_prescribed_slaves = false;
    switches.debug_prescribed = true;
    u[0] = 2.0 + 4e-12;
    Captured first, later;
    EXPECT_FALSE(prescribed_values_held(prescribed, dofs, C, u, 0, switches, &first.log));
    EXPECT_TRUE(first.out.str().empty());
    EXPECT_FALSE(prescribed_values_held(prescribed, dofs, C, u, 2, switches, &later.log));
    const std::vector<std::string> lines = later.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  [prescribed] dof 0 node_idx 0 comp 0 err=4.000e-12 ubar=2 constrained=0 frc=0");
    EXPECT_EQ(lines[1], "  [prescribed] dof 7 node_idx 1 comp 1 err=1.000e-03 ubar=0 constrained=0 frc=1");
    u[0] = 2.0 + 1e-12;
    EXPECT_TRUE(prescribed_values_held(prescribed, dofs, C, u, 2, NewtonSwitches{}, &quiet.log));
}

TEST(NewtonLines, IterationLinesAppearInTheirIterationsWithTheirResiduals) {
    const NewtonDofs dofs = two_shell_nodes();
    DofMap map;
    map.ndof = 12;
    map.dofs_per_node = 6;
    map.node_ids = {11, 12};
    IterateResidual r;
    r.r_aff.assign(12, 0.0);
    r.r_aff[0] = 9.0;  // prescribed: never among the largest
    r.r_aff[1] = 0.5;
    r.r_aff[6] = -0.5;  // equal magnitude: the larger DOF first
    r.r_aff[8] = 0.25;
    r.residual = r.r_aff;
    r.f_load.assign(12, 1.0);
    r.f_int.assign(12, 0.0);
    ConvergenceMeasures m;
    m.r_f = 0.5;
    m.q_f = 2.0;
    m.q_m = 4.0;
    std::set<int> printed;
    for (int i = 0; i <= 17; ++i) {
        m.iteration = i;
        Captured c;
        print_newton_iteration(m, nullptr, r, dofs, map, &c.log);
        if (!c.out.str().empty()) printed.insert(i);
    }
    EXPECT_EQ(printed, (std::set<int>{0, 1, 2, 3, 5, 10, 15, 16, 17}));

    PenaltyContactSummary stats;
    stats.active_points = 3;
    stats.max_penetration = 0.125;
    stats.total_normal_force = 7.5;
    m.iteration = 2;
    Captured c;
    print_newton_iteration(m, &stats, r, dofs, map, &c.log);
    const std::vector<std::string> lines = c.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  Iter 2 r_f=0.500000 (tol=0.010000 q_f=2.000000) r_m=0.000000 (tol=0.020000 q_m=4.000000)");
    EXPECT_EQ(lines[1], "    contact active=3 max_pen=0.125000 Fn=7.500000");
    EXPECT_EQ(lines[2].rfind("    Top residuals: N12.dof1=0.500000 [R=-0.500000 R_aff=-0.500000 F_ext=1.000000 "
                             "F_mat=0.000000 F_contact=0.000000] N11.dof2=0.500000 [",
                             0),
              0u)
        << lines[2];
    EXPECT_NE(lines[2].find("N12.dof3=0.250000"), std::string::npos);
    EXPECT_EQ(lines[2].find("N11.dof1="), std::string::npos) << "the prescribed DOF";

    Captured done;
    print_newton_converged(m, true, &stats, &done.log);
    const std::vector<std::string> converged = done.lines();
    ASSERT_EQ(converged.size(), 2u);
    EXPECT_EQ(converged[0],
              "  Iter 2 r_f=0.500000 (tol=0.010000) r_m=0.000000 (tol=0.020000) ACCEPTED ABOVE TOL (small correction)");
    EXPECT_EQ(converged[1], lines[1]);
}

TEST(NewtonTangent, TouchedDofsSkipTinyEntriesAndRowsOutsideTheMap) {
    TripletList K;
    K.push_back({0, 0, 1e-30});
    K.push_back({1, 4, -2.0});
    K.push_back({7, 2, 1.0});   // row outside, column inside
    K.push_back({-1, 3, 1.0});
    EXPECT_EQ(touched_dofs(K, 5), (std::vector<char>{0, 1, 1, 1, 1}));
    // A list long enough to be cut into ranges marks what a single pass does.
    TripletList long_list;
    const int ndof = 1000;
    std::vector<char> expected(ndof, 0);
    for (int k = 0; k < 700000; ++k) {
        const int row = static_cast<int>((static_cast<long long>(k) * 7919) % 1300);
        const double value = k % 3 == 0 ? 0.0 : 1.0;
        long_list.push_back({row, row, value});
        if (value != 0.0 && row < ndof) expected[static_cast<std::size_t>(row)] = 1;
    }
    EXPECT_EQ(touched_dofs(long_list, ndof), expected);
}

// Through the iterations of an attempt the answer is always the whole
// list's, whatever became of the entries that touched each DOF before.
TEST(NewtonTangent, TouchedDofsAcrossIterationsAnswerAsTheWholeList) {
    const int ndof = 6;
    // Two-DOF blocks along a chain, as elements give them.
    auto chain = [&](double scale) {
        TripletList K;
        for (int e = 0; e + 1 < ndof; ++e)
            for (int a = e; a <= e + 1; ++a)
                for (int b = e; b <= e + 1; ++b) K.push_back({a, b, scale * (a == b ? 2.0 : -1.0)});
        return K;
    };
    std::vector<TripletList> iterations;
    iterations.push_back(chain(1.0));
    iterations.push_back(chain(3.0));  // the same places, new values
    TripletList lost = chain(1.0);
    for (Triplet& t : lost) {
        if (t.row == 5 || t.col == 5) t.value = 0.0;  // DOF 5 no longer reached
    }
    iterations.push_back(lost);
    iterations.push_back(chain(1.0));  // and reached again
    TripletList moved = chain(1.0);
    std::reverse(moved.begin(), moved.end());  // every entry at another index
    iterations.push_back(moved);
    TripletList shorter = chain(1.0);
    shorter.resize(4);  // the entries of the DOFs 2 to 5 gone
    iterations.push_back(shorter);
    iterations.push_back(chain(1.0));
    TripletList tiny = chain(1.0);
    tiny[0].value = 1e-31;  // DOF 0's first entry below the threshold
    iterations.push_back(tiny);
    iterations.push_back(TripletList{});
    iterations.push_back(chain(2.0));
    TouchedDofs touched;
    for (std::size_t i = 0; i < iterations.size(); ++i)
        EXPECT_EQ(touched.of(iterations[i], ndof), touched_dofs(iterations[i], ndof)) << "iteration " << i;
}

TEST(NewtonDivergence, ContactPairsHandTheGrowthRuleToPenetrationFromIteration15) {
    ContactTerms pairs;
    pairs.pairs = true;
    pairs.typical_length = 1.0;
    const std::vector<double> growing{1000.0, 2000.0, 4000.0};
    Captured c;
    EXPECT_TRUE(detect_divergence(4000.0, 0.1, 0.1, growing, 14, pairs, 0.0, &c.log)) << "growth before 15";
    EXPECT_EQ(c.out.str(), "  Divergence detected (r_max=4000.000000), cutting back increment\n");
    EXPECT_FALSE(detect_divergence(4000.0, 0.1, 0.1, growing, 15, pairs, 0.4, nullptr)) << "shallow";
    EXPECT_TRUE(detect_divergence(60.0, 0.1, 0.1, growing, 15, pairs, 0.6, nullptr)) << "deeper than half a length";
    EXPECT_FALSE(detect_divergence(40.0, 0.1, 0.1, growing, 15, pairs, 0.6, nullptr)) << "merit within 50 q";
    EXPECT_TRUE(detect_divergence(4000.0, 0.1, 0.1, growing, 15, ContactTerms{}, 0.0, nullptr)) << "no pairs";
}

}  // namespace
}  // namespace quellarion
