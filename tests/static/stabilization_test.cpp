// The viscous stabilization of one Newton iteration: the damping follows the
// tangent's diagonal, the STABILIZE factor is scaled down so that the viscous
// force stays within ALLSDTOL times the load norm, and the fallback uses its
// fixed factor unscaled.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "static/newton/newton_residual.hpp"

namespace quellarion {
namespace {

double norm(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

struct Outcome {
    std::vector<double> viscous;  // the force added to f_int
    std::vector<double> diagonal;  // what the tangent gained per DOF
};

// Three DOFs with diagonals 100, 300 and -5 (the last takes no part) and one
// off-diagonal entry that must not count.
Outcome stabilize(double motion, bool step, double allsdtol) {
    TripletList K{{0, 0, 60.0}, {0, 0, 40.0}, {1, 1, 300.0}, {2, 2, -5.0}, {0, 1, 1e6}};
    const std::size_t before = K.size();
    const std::vector<double> f_load{3.0, 4.0, 1e3};
    const std::vector<double> u_start{0.0, 1.0, 0.0};
    const std::vector<double> u{motion, 1.0 + 2.0 * motion, motion};
    std::vector<double> f_int(3, 0.0);
    AffineConstraints C;
    C.close();
    stabilize_residual(K, f_int, f_load, u, u_start, u_start, C, 0.5, step, 0.0002, allsdtol);
    Outcome o{f_int, std::vector<double>(3, 0.0)};
    for (std::size_t i = before; i < K.size(); ++i) {
        EXPECT_EQ(K[i].row, K[i].col);
        o.diagonal[static_cast<std::size_t>(K[i].row)] += K[i].value;
    }
    return o;
}

TEST(ViscousStabilization, DampingFollowsTheDiagonalUntilAllsdtolCapsIt) {
    // Small motion: c = k_d s with s = 0.0002, force c / dt (u - u_start).
    const Outcome small = stabilize(1e-3, true, 0.05);
    EXPECT_NEAR(small.diagonal[0], 100 * 0.0002 / 0.5, 1e-15);
    EXPECT_NEAR(small.diagonal[1], 300 * 0.0002 / 0.5, 1e-15);
    EXPECT_EQ(small.diagonal[2], 0.0);
    EXPECT_NEAR(small.viscous[0], 100 * 0.0002 / 0.5 * 1e-3, 1e-15);
    EXPECT_NEAR(small.viscous[1], 300 * 0.0002 / 0.5 * 2e-3, 1e-15);
    EXPECT_EQ(small.viscous[2], 0.0);

    // Large motion: the force is cut back to ALLSDTOL times the norm of the
    // load on the participating DOFs (|(3, 4)| = 5), not beyond.
    for (double allsdtol : {0.05, 0.01}) {
        const Outcome large = stabilize(100.0, true, allsdtol);
        EXPECT_NEAR(norm(large.viscous), allsdtol * 5.0, 1e-12);
        EXPECT_NEAR(large.viscous[1] / large.viscous[0], 6.0, 1e-12);  // still along k_d (u - u_start)
    }

    // The fallback takes the fixed factor unscaled, whatever the motion.
    const Outcome fallback = stabilize(100.0, false, 0.05);
    EXPECT_NEAR(fallback.viscous[0], 100 * 0.0002 / 0.5 * 100.0, 1e-10);
    EXPECT_NEAR(fallback.diagonal[1], 300 * 0.0002 / 0.5, 1e-15);
}

TEST(ViscousStabilization, NothingWithoutATimeIncrement) {
    TripletList K{{0, 0, 1.0}};
    std::vector<double> f_int{0.0};
    AffineConstraints C;
    C.close();
    stabilize_residual(K, f_int, {1.0}, {1.0}, {0.0}, {0.0}, C, 0.0, true, 0.0002, 0.05);
    EXPECT_EQ(K.size(), 1u);
    EXPECT_EQ(f_int[0], 0.0);
}

}  // namespace
}  // namespace quellarion
