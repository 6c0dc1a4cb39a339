// The plastic one-point hexahedron kernels: the finite-strain element, the
// small-strain elements with the gamma hourglass force and with the mixed
// hourglass tangent, and the corotational gamma force they share. Checked
// against the linear element, rigid rotations, linear fields and
// independent central differences.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "elements/linear/c3d8r.hpp"
#include "elements/nonlinear/c3d8r_finite.hpp"
#include "elements/nonlinear/c3d8r_gamma_hourglass.hpp"
#include "elements/nonlinear/c3d8r_hourglass.hpp"
#include "materials/return_mapping.hpp"
#include "fixtures/nlsolid_support.hpp"

namespace quellarion {
namespace {

using namespace nlsolid_test;
using Eigen::Matrix3d;
using Eigen::Vector3d;

// Unit cube with its corners shifted by up to 0.3 (the x of node 6 is 1.3), so faces warp and
// edges are not parallel. On such a shape a plain hourglass vector is no longer orthogonal to
// linear fields, which a cube would hide.
Hex8Coords distorted() {
    return {{{0, 0, 0}, {1.2, 0.1, -0.05}, {1.1, 1.0, 0.1}, {-0.1, 0.9, 0.0},
             {0.05, -0.1, 1.0}, {1.0, 0.0, 1.2}, {1.3, 1.1, 0.9}, {0.0, 1.0, 1.1}}};
}

Hex8Coords unit_cube() {
    Hex8Coords X{};
    // Parent corners at -1 and +1 land on 0 and 1: 0.5 * (-1 + 1) = 0 and 0.5 * (1 + 1) = 1.
    for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k) X[a][k] = 0.5 * (NODE_XI[a][k] + 1.0);
    return X;
}

Mat6 elastic_D() { return isotropic_elasticity_matrix(kE, kNu); }

// The first hourglass base vector (xi eta) in direction k, amplitude a.
std::vector<double> hourglass_mode(double a, int k = 0) {
    std::vector<double> u(24, 0.0);
    // Each node moves by +a or -a in direction k alone. On a cube this has no mean gradient; on
    // the distorted element it may bring some uniform strain as well.
    for (int n = 0; n < 8; ++n) u[3 * n + k] = a * NODE_XI[n][0] * NODE_XI[n][1];
    return u;
}

// AngleAxisd needs a unit axis, so callers may pass one of any nonzero length.
Matrix3d rotation(double angle, Vector3d axis) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// x = Q (X + u) as a displacement.
std::vector<double> turned(const Hex8Coords& X, const std::vector<double>& u, const Matrix3d& Q) {
    std::vector<double> out(24);
    for (int a = 0; a < 8; ++a) {
        const Vector3d Xa(X[a][0], X[a][1], X[a][2]);
        // The turn is about the origin and acts on the deformed position; subtracting Xa makes it
        // a displacement again. With u = 0 the result is a pure rigid turn.
        const Vector3d x = Q * (Xa + Vector3d(u[3 * a], u[3 * a + 1], u[3 * a + 2])) - Xa;
        for (int k = 0; k < 3; ++k) out[3 * a + k] = x(k);
    }
    return out;
}

std::vector<double> times(const Hex8K& K, const std::vector<double>& u) {
    std::vector<double> f(24, 0.0);
    // K is stored by rows: entry (r, c) is K[24 * r + c], the same layout that difference_tangent
    // writes.
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) f[r] += K[24 * r + c] * u[c];
    return f;
}

// The loop runs over a's length, so b must be at least as long. The largest entry is taken, not a
// norm, so one wrong component cannot be averaged away.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// One increment of the finite-strain kernel from u_n to u, with old_state as the state committed
// at u_n. The tests set the fields and call run(); the two displacements and the old state must
// belong together, or the increment starts from a stress that does not fit its geometry.
struct Finite {
    Hex8Coords X = distorted();
    Mat6 D = elastic_D();
    Material material = plastic_material();
    std::vector<double> u_n = std::vector<double>(24, 0.0);
    std::vector<double> u = std::vector<double>(24, 0.0);
    GaussPointState old_state{};
    double T = 0.0, dT = 0.0;
    bool enhanced = false;
    double factor = 1.0;

    Result run(bool tangent = true) const { return run_at(u, tangent); }
    // Takes the end displacement as an argument so that a difference quotient can perturb it while
    // u_n and old_state stay fixed. Each call starts with a fresh output state and recomputes the
    // reference gradients, so no evaluation depends on an earlier one.
    Result run_at(const std::vector<double>& uu, bool tangent) const {
        Hex8Grad b0{};
        double V0 = 0.0;
        // b0 and V0 come from the undeformed coordinates X, not from the current ones.
        c3d8r_uniform_strain_gradient(X, b0, V0);
        Result r;
        r.state.point_states.assign(1, GaussPointState{});
        c3d8r_finite_force_tangent(KernelContext{}, X, D, material, u_n.data(), uu.data(), old_state,
                                   r.state.point_states[0], T, dT, b0, V0, enhanced, factor, r.f,
                                   tangent ? &r.K : nullptr);
        return r;
    }
};

// Central differences of a force: D[24 i + j] = d f_i / d u_j.
template <class Force>
std::vector<double> difference_tangent(const std::vector<double>& u, double h, Force force_at) {
    // Costs 48 force evaluations. force_at must depend on its argument alone: every column has to
    // restart from the same committed state, otherwise the quotient would mix in the history of
    // earlier columns.
    std::vector<double> D(576);
    for (int j = 0; j < 24; ++j) {
        std::vector<double> up = u, um = u;
        up[j] += h;
        um[j] -= h;
        const std::vector<double> fp = force_at(up), fm = force_at(um);
        for (int i = 0; i < 24; ++i) D[24 * i + j] = (fp[i] - fm[i]) / (2 * h);
    }
    return D;
}

// Used for two tangents held as vectors; max_K_diff below does the same against a fixed-size
// Hex8K.
double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double err = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) err = std::max(err, std::abs(a[i] - b[i]));
    return err;
}

double max_K_diff(const std::vector<double>& K, const Hex8K& ref) {
    double m = 0.0;
    // K must already hold all 576 entries, which is the case only when the kernel was asked for a
    // tangent.
    for (int i = 0; i < 576; ++i) m = std::max(m, std::abs(K[i] - ref[i]));
    return m;
}

double max_abs_K(const Hex8K& K) {
    double m = 0.0;
    for (double v : K) m = std::max(m, std::abs(v));
    return m;
}

// At the reference state the finite-strain element is the linear one-point
// element with its hourglass stiffness: stress and hourglass parts both.
TEST(C3D8RFinite, TangentAtTheReferenceIsTheLinearElement) {
    for (double factor : {1.0, 2.5}) {
        // u and u_n stay zero here, so the force must vanish and only the tangent is compared. The
        // factor 2.5 shows that the hourglass part scales in the tangent while the stress part
        // does not.
        Finite e;
        e.material = elastic_material();
        e.factor = factor;
        const Result r = e.run();
        const Hex8K K = c3d8r_stiffness(e.X, e.D, false, factor);
        const double scale = max_abs_K(K);
        EXPECT_LT(max_K_diff(r.K, K), 1e-6 * scale) << factor;
        EXPECT_LT(max_abs(r.f), 1e-9 * scale) << factor;
    }
}

// An element stretched beyond yield with some hourglass deformation, then
// turned rigidly by a quarter turn about an oblique axis in the next
// increment: force and stress turn with it, the plastic history stays.
TEST(C3D8RFinite, RigidQuarterTurnTurnsForceStressAndHourglassForce) {
    Finite e;
    // A stretch of 0.4 percent along x with a lateral contraction of 0.3 times that, 0.0012 /
    // 0.004, so the load is close to uniaxial and passes yield.
    for (int a = 0; a < 8; ++a) {
        e.u[3 * a] = 0.004 * e.X[a][0];
        e.u[3 * a + 1] = -0.0012 * e.X[a][1];
        e.u[3 * a + 2] = -0.0012 * e.X[a][2];
    }
    const std::vector<double> hg = hourglass_mode(0.002, 1);
    for (int i = 0; i < 24; ++i) e.u[i] += hg[i];
    const Result first = e.run(false);
    ASSERT_GT(first.state.point_states[0].peeq, 0.0);
    // The same state without hourglass stiffness. The force has to change by more than 1e-3 of its
    // size, far above the 1e-8 tolerance used below, or an hourglass force that fails to turn
    // would go unnoticed.
    Finite zero_hg = e;
    zero_hg.factor = 0.0;
    ASSERT_GT(max_diff(zero_hg.run(false).f, first.f), 1e-3 * max_abs(first.f))
        << "the hourglass force must take part";

    const Matrix3d Q = rotation(M_PI / 2, Vector3d(1.0, 2.0, 0.5));
    Finite next = e;
    // The second increment starts exactly where the first ended, in displacement and in state. Its
    // motion is then a pure rotation with no stretch, so neither the rotated stress nor peeq may
    // pick up anything new.
    next.u_n = e.u;
    next.old_state = first.state.point_states[0];
    next.u = turned(e.X, e.u, Q);
    const Result second = next.run(false);
    const double scale = max_abs(first.f);
    for (int a = 0; a < 8; ++a) {
        const Vector3d f1(first.f[3 * a], first.f[3 * a + 1], first.f[3 * a + 2]);
        const Vector3d f2(second.f[3 * a], second.f[3 * a + 1], second.f[3 * a + 2]);
        EXPECT_LT((f2 - Q * f1).norm(), 1e-8 * scale) << "node " << a;
    }
    const auto tensor = [](const std::array<double, 6>& v) {
        Matrix3d t;
        // The component order is 11, 22, 33, 12, 13, 23, so v[3] is the 12 entry and v[5] the 23
        // entry.
        t << v[0], v[3], v[4], v[3], v[1], v[5], v[4], v[5], v[2];
        return t;
    };
    const GaussPointState& s1 = first.state.point_states[0];
    const GaussPointState& s2 = second.state.point_states[0];
    const Matrix3d expected = Q * tensor(s1.stress) * Q.transpose();
    EXPECT_LT((tensor(s2.stress) - expected).norm(), 1e-8 * kYield);
    EXPECT_NEAR(s2.peeq, s1.peeq, 1e-12);
    // The strain is the spatial Hencky strain of the turned element.
    const Matrix3d eps1 = tensor(s1.strain), eps2 = tensor(s2.strain);
    // Ones on the diagonal and 0.5 elsewhere: stored shear strains are engineering values, twice
    // the tensor components. A stored 0.002 becomes 0.001; without the halving, Q e Q^T would not
    // be the turned strain. Stresses need no such factor.
    const Matrix3d half_shear = Matrix3d::Constant(0.5) + 0.5 * Matrix3d::Identity();
    EXPECT_LT((eps2.cwiseProduct(half_shear) - Q * eps1.cwiseProduct(half_shear) * Q.transpose()).norm(),
              1e-10);
}

TEST(C3D8RFinite, HourglassControlOffAndScaled) {
    // A pure hourglass mode of a cube: no uniform strain, so the force is the
    // hourglass force alone.
    Finite base;
    base.X = unit_cube();
    base.material = elastic_material();
    base.u = hourglass_mode(1e-3);
    const Result one = base.run(false);
    // The reference force must be well above zero, since the cases below are measured as multiples
    // of it.
    ASSERT_GT(max_abs(one.f), 0.1);
    const struct {
        const char* name;
        bool enhanced;
        double factor;
        double ratio;  // force over that of factor 1
    } cases[] = {
        {"enhanced", true, 1.0, 0.0},
        {"negative factor", false, -2.0, 0.0},
        {"factor not a number", false, std::numeric_limits<double>::quiet_NaN(), 0.0},
        {"zero factor", false, 0.0, 0.0},
        {"double factor", false, 2.0, 2.0},
    };
    for (const auto& c : cases) {
        Finite e = base;
        e.enhanced = c.enhanced;
        e.factor = c.factor;
        const Result r = e.run();
        // A NaN that reached the force would fail here too, because a comparison with NaN is never
        // within tolerance. A factor that is negative or not a number has to act like zero.
        for (int i = 0; i < 24; ++i) EXPECT_NEAR(r.f[i], c.ratio * one.f[i], 1e-9 * max_abs(one.f)) << c.name;
        for (double k : r.K) ASSERT_TRUE(std::isfinite(k)) << c.name;
    }
}

// A flattened element is still valid, but a perturbation of the difference
// tangent turns it inside out: the whole call fails, the force alone does not.
TEST(C3D8RFinite, InvertedAtAPerturbedStateFailsTheCall) {
    Finite e;
    e.X = unit_cube();
    e.material = elastic_material();
    // Leaves the cube 1e-8 high, so the Jacobian is 1e-8 and still positive. Moving one node by h
    // along z changes the mean F33 by h / 4, because each node's gradient on a unit cube is 1/4 in
    // size; a step above 4e-8 therefore turns the element inside out.
    for (int a = 0; a < 8; ++a) e.u[3 * a + 2] = -(1.0 - 1e-8) * e.X[a][2];
    EXPECT_NO_THROW(e.run(false));
    try {
        e.run(true);
        FAIL() << "accepted";
    } catch (const std::domain_error& ex) {
        EXPECT_STREQ(ex.what(), "C3D8R: non-positive deformation Jacobian");
    }
    // Inverted at the start of the increment.
    Finite start = e;
    start.u_n = e.u;
    // Maps z to -z, so F33 = -1 at the start while the end state stays valid. No tangent is
    // requested, which shows that the start of the increment is checked by itself.
    for (int a = 0; a < 8; ++a) start.u_n[3 * a + 2] = -2.0 * e.X[a][2];
    try {
        start.run(false);
        FAIL() << "accepted";
    } catch (const std::domain_error& ex) {
        EXPECT_STREQ(ex.what(), "C3D8R: non-positive deformation Jacobian");
    }
}

// Independent central differences with another step, in the plastic range
// from a committed plastic state on a distorted element; the state written
// is that of the unperturbed displacement.
TEST(C3D8RFinite, TangentMatchesCentralDifferencesFromAPlasticState) {
    Finite e;
    for (int a = 0; a < 8; ++a) {
        // The sine terms differ from node to node, so the field is not linear and the hourglass
        // part takes part in the committed state.
        e.u_n[3 * a] = 0.003 * e.X[a][0] + 0.0002 * std::sin(1.3 * a);
        e.u_n[3 * a + 1] = -0.0009 * e.X[a][1] + 0.0001 * e.X[a][0];
        e.u_n[3 * a + 2] = -0.0009 * e.X[a][2];
    }
    // A first increment from zero to u_n produces the state that belongs to u_n; it must run
    // before e.u is moved on from there.
    Finite first = e;
    first.u = e.u_n;
    first.u_n.assign(24, 0.0);
    e.old_state = first.run(false).state.point_states[0];
    ASSERT_GT(e.old_state.peeq, 0.0);
    e.u = e.u_n;
    for (int a = 0; a < 8; ++a) {
        e.u[3 * a] += 0.001 * e.X[a][0] + 0.05 * std::cos(0.7 * a);  // finite rotation-ish motion
        e.u[3 * a + 1] += 0.0004 * e.X[a][2] + 0.0003 * std::sin(2.1 * a);
    }
    e.T = e.dT = 0.0;
    const Result r = e.run();
    // The second increment must yield further. If it unloaded, the comparison would only exercise
    // the elastic tangent.
    ASSERT_GT(r.state.point_states[0].peeq, e.old_state.peeq);
    // Exact equality is intended: asking for the tangent may not alter the force, nor leave the
    // stress of a perturbed displacement in the output state.
    const Result plain = e.run(false);
    EXPECT_EQ(plain.state.point_states[0].stress, r.state.point_states[0].stress);
    EXPECT_EQ(plain.f, r.f);
    // Every perturbed force integrates the whole increment again from the same u_n and old_state,
    // so the quotient contains the change of the plastic flow as well as that of the geometry.
    const auto D = difference_tangent(e.u, 1e-6, [&](const std::vector<double>& u) { return e.run_at(u, false).f; });
    EXPECT_LT(max_difference(D, r.K), 1e-5 * max_abs(r.K));
}

// The corotational gamma force sees no linear field, even a finite one, on a
// distorted element, never has a resultant, and turns with the element.
TEST(GammaHourglassForce, BlindToLinearFieldsAndWithoutResultant) {
    const Hex8Coords X = distorted();
    Hex8Gamma gamma0{};
    Hex8Grad b0{};
    double V0 = 0.0;
    // gamma0, b0 and V0 come from one call and are used together: the force below builds F from
    // the same b0.
    c3d8r_hg_gamma(X, gamma0, b0, V0);
    const std::array<double, 3> kappa = c3d8r_gamma_hourglass_stiffness(80000.0, 1.0, V0, b0);
    const auto force = [&](const std::vector<double>& u) {
        Matrix3d F = Matrix3d::Identity();
        for (int a = 0; a < 8; ++a)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) F(i, j) += u[3 * a + i] * b0[a][j];
        // The kernel adds into f, so the vector has to start at zero.
        std::vector<double> f(24, 0.0);
        c3d8r_add_corotational_gamma_force(X, u.data(), F, gamma0, kappa, 1.0, f.data());
        return f;
    };
    // The force of a 1e-3 hourglass mode sets the scale, since the linear field itself should give
    // no force to measure against.
    const double reference = max_abs(force(hourglass_mode(1e-3)));
    ASSERT_GT(reference, 1e-2);
    // Stretch, shear and a 40 degree turn together, plus a translation.
    Matrix3d A;
    A << 0.2, 0.05, -0.1, 0.03, -0.15, 0.07, 0.0, 0.12, 0.1;
    // M stretches and shears first and rotates afterwards, M = R (I + A), so the rotation has to
    // be separated from a genuine strain.
    const Matrix3d M = rotation(0.7, Vector3d(0.3, -1.0, 0.4)) * (Matrix3d::Identity() + A);
    std::vector<double> linear(24);
    for (int a = 0; a < 8; ++a) {
        const Vector3d Xa(X[a][0], X[a][1], X[a][2]);
        const Vector3d d = M * Xa - Xa + Vector3d(0.3, -0.2, 0.1);
        for (int k = 0; k < 3; ++k) linear[3 * a + k] = d(k);
    }
    EXPECT_LT(max_abs(force(linear)), 1e-9 * reference);
    // A linear field plus an hourglass mode: no resultant force.
    std::vector<double> mixed = linear;
    const std::vector<double> hg = hourglass_mode(0.05, 2);
    for (int i = 0; i < 24; ++i) mixed[i] += hg[i];
    const std::vector<double> f = force(mixed);
    ASSERT_GT(max_abs(f), reference);
    for (int k = 0; k < 3; ++k) {
        double s = 0.0;
        // The nodal forces in each direction must cancel, which is what keeps the hourglass force
        // from pushing the element as a whole.
        for (int a = 0; a < 8; ++a) s += f[3 * a + k];
        EXPECT_NEAR(s, 0.0, 1e-10 * max_abs(f)) << k;
    }
    // Small hourglass motion does no work on any linear velocity field.
    const std::vector<double> small = force(hourglass_mode(1e-7, 1));
    double work = 0.0, size = 0.0;
    for (int a = 0; a < 8; ++a) {
        const Vector3d Xa(X[a][0], X[a][1], X[a][2]);
        const Vector3d v = A * Xa + Vector3d(1.0, 2.0, 3.0);
        for (int k = 0; k < 3; ++k) {
            work += small[3 * a + k] * v(k);
            // The terms of the work cancel one another, so the sum of their absolute values is the
            // scale for judging how near to zero it is.
            size += std::abs(small[3 * a + k] * v(k));
        }
    }
    EXPECT_LT(std::abs(work), 1e-5 * size);
}

// One increment of the small-strain plastic kernels on the distorted element. gamma() and mixed()
// run the two hourglass variants, and stress_force() gives the stress part alone, so subtracting
// it from a kernel's force isolates the hourglass part. hg_dep reaches only the gamma variant; the
// mixed one takes its options as an argument.
struct Small {
    Hex8Coords X = distorted();
    Mat6 D = elastic_D();
    Material material = plastic_material();
    std::vector<double> u_n = std::vector<double>(24, 0.0);
    std::vector<double> u = std::vector<double>(24, 0.0);
    GaussPointState old_state{};
    double factor = 1.0;
    bool hg_dep = false;

    Result gamma(bool tangent = true) const { return gamma_at(u, tangent); }
    Result gamma_at(const std::vector<double>& uu, bool tangent) const {
        Hex8Grad b{};
        double V = 0.0;
        // This variant takes its gradient from c3d8r_uniform_gradient, while mixed_at uses
        // c3d8r_uniform_strain_gradient. stress_force() follows this one.
        c3d8r_uniform_gradient(X, b, V);
        Hex8B B{};
        B_matrix(b, B);
        Result r;
        r.state.point_states.assign(1, GaussPointState{});
        c3d8r_linear_plastic_gamma_hg_force_tangent(KernelContext{}, X, b, V, B, D, material, u_n.data(), uu.data(),
                                                    old_state, 0.0, 0.0, factor, hg_dep,
                                                    r.state.point_states[0], r.f,
                                                    tangent ? &r.K : nullptr);
        return r;
    }
    Result mixed(const MixedHourglassOptions& o, bool tangent = true) const { return mixed_at(u, o, tangent); }
    Result mixed_at(const std::vector<double>& uu, const MixedHourglassOptions& o, bool tangent) const {
        Hex8Grad b{};
        double V = 0.0;
        c3d8r_uniform_strain_gradient(X, b, V);
        Hex8B B{};
        B_matrix(b, B);
        Result r;
        r.state.point_states.assign(1, GaussPointState{});
        c3d8r_linear_plastic_mixed_hg_tangent(KernelContext{}, X, B, V, D, material, u_n.data(), uu.data(), old_state,
                                              0.0, 0.0, factor, o, r.state.point_states[0], r.f,
                                              tangent ? &r.K : nullptr);
        return r;
    }
    // The small-strain stress force V B^T sigma of the return mapping.
    std::vector<double> stress_force(Mat6* C = nullptr) const {
        Hex8Grad b{};
        double V = 0.0;
        c3d8r_uniform_gradient(X, b, V);
        Hex8B B{};
        B_matrix(b, B);
        Vec6 e{};
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 24; ++c) e[k] += B[24 * k + c] * (u[c] - u_n[c]);
        Vec6 s{};
        Mat6 Ct{};
        GaussPointState out;
        radial_return_mapping(KernelContext{}, D, e, old_state, material, 0.0, s, out, Ct);
        if (C != nullptr) *C = Ct;
        std::vector<double> f(24, 0.0);
        for (int c = 0; c < 24; ++c)
            for (int k = 0; k < 6; ++k) f[c] += V * B[24 * k + c] * s[k];
        return f;
    }
};

// A stretch past yield plus small waves that differ per node and direction, so the field is not
// linear and no direction stays free of hourglass motion by symmetry.
std::vector<double> yielding(const Hex8Coords& X) {
    std::vector<double> u(24);
    for (int a = 0; a < 8; ++a) {
        u[3 * a] = 0.004 * X[a][0] + 0.0003 * std::sin(1.7 * a);
        u[3 * a + 1] = -0.0011 * X[a][1] + 0.0002 * std::cos(2.3 * a);
        u[3 * a + 2] = -0.0009 * X[a][2] + 0.0001 * std::sin(0.9 * a + 0.3);
    }
    return u;
}

TEST(C3D8RGammaHourglass, ElasticLimitsAreTheLinearElement) {
    // A factor of 0 leaves the stress stiffness alone and 1 adds the hourglass stiffness, so an
    // error can be traced to one of the two parts.
    for (double factor : {0.0, 1.0}) {
        Small e;
        e.material = elastic_material();
        e.factor = factor;
        const Result r = e.gamma();
        const Hex8K K = c3d8r_stiffness(e.X, e.D, false, factor);
        EXPECT_LT(max_K_diff(r.K, K), 1e-6 * max_abs_K(K)) << factor;
        EXPECT_LT(max_abs(r.f), 1e-9) << factor;
    }
}

// The stress follows the small-strain B, the hourglass force the corotated
// nodes: a finite rigid turn has stress force and no hourglass force.
TEST(C3D8RGammaHourglass, RigidTurnHasStressForceOnly) {
    Small e;
    e.material = elastic_material();
    const Matrix3d Q = rotation(0.5, Vector3d(1.0, 1.0, 0.2));
    // Small strain does not vanish under a finite turn: a turn by 0.5 rad about z, for instance,
    // gives cos 0.5 - 1 = -0.12 in the x direction. That is where the large stress force comes
    // from.
    e.u = turned(e.X, std::vector<double>(24, 0.0), Q);
    const std::vector<double> stress = e.stress_force();
    ASSERT_GT(max_abs(stress), 1e3);
    EXPECT_LT(max_diff(e.gamma(false).f, stress), 1e-9 * max_abs(stress));
    // Turned at both ends of the increment: nothing at all.
    e.u_n = e.u;
    EXPECT_LT(max_abs(e.gamma(false).f), 1e-9 * max_abs(stress));
}

TEST(C3D8RGammaHourglass, TangentShearScalesTheHourglassForce) {
    Small e;
    e.u = yielding(e.X);
    const std::vector<double> hg = hourglass_mode(0.002);
    for (int i = 0; i < 24; ++i) e.u[i] += hg[i];
    Mat6 C{};
    const std::vector<double> stress = e.stress_force(&C);
    const Result elastic_scale = e.gamma();
    ASSERT_GT(elastic_scale.state.point_states[0].peeq, 0.0);
    Small dep = e;
    dep.hg_dep = true;
    const Result scaled = dep.gamma();
    // G = E / (2 (1 + nu)), so s is C[21] / G: 1 while elastic, smaller once the point yields.
    const double s = C[21] / kE * 2.0 * (1.0 + kNu);
    ASSERT_LT(s, 0.9) << "the point must have softened";
    // Taking the stress force off both sides leaves the hourglass forces, which must differ by
    // exactly the factor s.
    for (int i = 0; i < 24; ++i)
        EXPECT_NEAR(scaled.f[i] - stress[i], s * (elastic_scale.f[i] - stress[i]), 1e-9 * max_abs(stress));
    // Independent differences of the whole force, hourglass scaling included.
    const auto D =
        difference_tangent(dep.u, 1e-7, [&](const std::vector<double>& u) { return dep.gamma_at(u, false).f; });
    // s itself changes with u through the return mapping, so the tangent has to include that
    // derivative and not just s times the hourglass stiffness.
    EXPECT_LT(max_difference(D, scaled.K), 1e-5 * max_abs(scaled.K));
}

TEST(C3D8RMixedHourglass, ElasticRangeIsTheLinearElementWhateverTheBlend) {
    // In the elastic range C[21] equals G, so the blend (1 - w) G + w C[21] is G for every w and
    // the choice of options must not show.
    for (const MixedHourglassOptions o : {MixedHourglassOptions{0.076, false}, MixedHourglassOptions{1.0, true},
                                          MixedHourglassOptions{0.3, false}}) {
        Small e;
        e.material = elastic_material();
        for (int i = 0; i < 24; ++i) e.u[i] = 1e-5 * std::sin(0.7 * i + 0.2);
        const Result r = e.mixed(o);
        const Hex8K K = c3d8r_stiffness(e.X, e.D, false, 1.0);
        EXPECT_LT(max_K_diff(r.K, K), 1e-6 * max_abs_K(K)) << o.blend;
        // The response is linear here, so the force has to equal K u for a displacement that is
        // not a special mode.
        const std::vector<double> Ku = times(K, e.u);
        EXPECT_LT(max_diff(r.f, Ku), 1e-9 * max_abs(Ku)) << o.blend;
    }
}

TEST(C3D8RMixedHourglass, PlasticHourglassModulusBlendsAndTangentIsTheSymmetricDifference) {
    Small e;
    e.u = yielding(e.X);
    const std::vector<double> hg = hourglass_mode(0.001, 2);
    for (int i = 0; i < 24; ++i) e.u[i] += hg[i];
    Mat6 C{};
    const std::vector<double> stress = e.stress_force(&C);
    const double G = e.D[21];
    ASSERT_LT(C[21], 0.9 * G);
    // Stiffness with hourglass factor 1 and with factor 0: the difference of the two products is
    // the elastic hourglass force, with no need for the hourglass matrix itself.
    const std::vector<double> Khg_u = times(c3d8r_stiffness(e.X, e.D, false, 1.0), e.u);
    const std::vector<double> Kel_u = times(c3d8r_stiffness(e.X, e.D, false, 0.0), e.u);
    for (double w : {0.0, 0.076, 1.0}) {
        const Result r = e.mixed(MixedHourglassOptions{w, false});
        // The blended shear modulus: w = 0 keeps the elastic G, w = 1 takes the plastic C[21].
        // With C[21] = 0.5 G and w = 0.076 it is 0.924 G + 0.038 G = 0.962 G.
        const double Gb = (1.0 - w) * G + w * C[21];
        for (int i = 0; i < 24; ++i)
            EXPECT_NEAR(r.f[i] - stress[i], Gb / G * (Khg_u[i] - Kel_u[i]), 1e-9 * max_abs(stress)) << w;
        // The tangent is the symmetric part of the force's own derivative.
        const auto D = difference_tangent(e.u, 1e-7, [&](const std::vector<double>& u) {
            return e.mixed_at(u, MixedHourglassOptions{w, false}, false).f;
        });
        double err = 0.0;
        for (int i = 0; i < 24; ++i)
            for (int j = 0; j < 24; ++j)
                err = std::max(err, std::abs(0.5 * (D[24 * i + j] + D[24 * j + i]) - r.K[24 * i + j]));
        EXPECT_LT(err, 1e-5 * max_abs(r.K)) << w;
    }
}

// The entry takes the plastic one-point element's variants from the run's
// element switches (their rules are in the driver's table).

Call plastic_c3d8r() {
    // Uses the same distorted element and a yielding displacement with an added hourglass mode, so
    // the results can be set against those of Small, whose default geometry and material are the
    // same.
    Call c("C3D8R", plastic_material(), false);
    const Hex8Coords X = distorted();
    c.u = yielding(X);
    c.coords.assign(X.begin(), X.end());
    const std::vector<double> hg = hourglass_mode(0.001, 1);
    for (int i = 0; i < 24; ++i) c.u[i] += hg[i];
    return c;
}

TEST(C3D8RSwitches, EachSwitchSelectsItsKernel) {
    const Call c = plastic_c3d8r();
    const Result plain = c.run();
    Call nl = c;
    nl.nlgeom = true;
    const Result finite = nl.run();
    ASSERT_GT(max_diff(plain.f, finite.f), 1e-6 * max_abs(plain.f));

    Call on = c;
    // sw refers to the switches inside on, so each change acts on the next on.run(). Every variant
    // is cleared before the next is set; copies of on made later carry their own switches.
    C3D8RPlasticSwitches& sw = on.switches.c3d8r_plastic;
    sw.finite = true;
    // Equality is exact: the switch has to reach the same kernel that nlgeom selects, not a merely
    // similar one.
    EXPECT_EQ(on.run().f, finite.f);
    sw.finite = false;

    Small s;
    s.u = c.u;
    sw.gamma_hg = true;
    EXPECT_EQ(on.run().f, s.gamma().f);
    sw.hg_dep = true;
    s.hg_dep = true;
    EXPECT_EQ(on.run().f, s.gamma().f);
    // Ignored with enhanced hourglass control and for an elastic material.
    sw.hg_dep = false;
    // Both copies are taken while gamma_hg is set. Running them with it and again without it must
    // give identical forces, which shows that the switch is ignored there.
    Call enhanced = on;
    enhanced.enhanced = true;
    Call elastic = on;
    elastic.material = elastic_material();
    const Result enhanced_on = enhanced.run(), elastic_on = elastic.run();
    enhanced.switches.c3d8r_plastic.gamma_hg = false;
    elastic.switches.c3d8r_plastic.gamma_hg = false;
    EXPECT_EQ(enhanced.run().f, enhanced_on.f);
    EXPECT_EQ(elastic.run().f, elastic_on.f);

    sw.gamma_hg = false;
    sw.mixed_hg = true;
    sw.mixed_blend = 0.5;
    Small m;
    m.u = c.u;
    EXPECT_EQ(on.run().f, m.mixed(MixedHourglassOptions{0.5, false}).f);
    sw.mixed_blend = 0.076;
    sw.mixed_analytic = true;
    const Result analytic = on.run();
    const Result expected = m.mixed(MixedHourglassOptions{0.076, true});
    EXPECT_EQ(analytic.f, expected.f);
    // The tangent is compared as well, because mixed_analytic is an option of the tangent kernel
    // that the force alone need not reveal.
    EXPECT_EQ(analytic.K, expected.K);
}

// The gamma force in place of the linear hourglass force: the linear
// hourglass force of a turned element is not turned, the gamma force is.
TEST(C3D8RSwitches, GammaForceReplacesTheLinearHourglassForce) {
    Call c = plastic_c3d8r();
    const Hex8Coords X = distorted();
    const double eps = 1e-5;
    const std::vector<double> hg = hourglass_mode(eps, 0);
    const Matrix3d Q = rotation(0.3, Vector3d(0.0, 0.0, 1.0));
    // The turn gives the small-strain stress a large value (cos 0.3 - 1 = -0.045 in the plane),
    // but both runs share it, so it drops out of gamma.f - linear.f.
    c.u = turned(X, hg, Q);
    const Result linear = c.run();
    c.switches.c3d8r_plastic.gamma_force = true;
    const Result gamma = c.run();
    EXPECT_EQ(gamma.K, linear.K);  // the tangent keeps the linear hourglass stiffness
    Hex8K Khg{};
    c3d8r_add_stiffness_hourglass(X, elastic_D(), 1.0, Khg);
    // Ku is the linear hourglass force of the turned element, Kh that of the unturned mode.
    // Replacing the one by the other turned with Q changes the force by Q Kh - Ku, which the loop
    // checks node by node.
    const std::vector<double> Ku = times(Khg, c.u), Kh = times(Khg, hg);
    double scale = 0.0;
    for (int a = 0; a < 8; ++a) {
        const Vector3d g = Q * Vector3d(Kh[3 * a], Kh[3 * a + 1], Kh[3 * a + 2]);
        for (int k = 0; k < 3; ++k) {
            scale = std::max(scale, std::abs(g(k)));
            EXPECT_NEAR(gamma.f[3 * a + k] - linear.f[3 * a + k], g(k) - Ku[3 * a + k], 1e-3 * max_abs(Kh))
                << a << " " << k;
        }
    }
    ASSERT_GT(max_diff(Ku, std::vector<double>(24, 0.0)), 0.1 * scale) << "the linear force must differ";
}

}  // namespace
}  // namespace quellarion
