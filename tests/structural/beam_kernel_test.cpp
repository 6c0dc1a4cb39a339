// Two-node and three-node beams at element level: the stiffness at rest in its
// frame, turned beams, the fibre rules, fibre plasticity (plastic moment,
// consistent tangent, moments after reversed loading) and large rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/state_records.hpp"
#include "structural/beam_fibres.hpp"
#include "structural/beam_frame.hpp"
#include "structural/beam_kernel.hpp"
#include "structural/structural_elements.hpp"
#include "structural_fixtures.hpp"

namespace quellarion {
namespace {

using structural_test::max_abs;
using structural_test::mat_vec;
using structural_test::one_element;

// Checks the beam element calls against closed formulas, against each other and against
// differences of the force. Tests typically build a one-element model with rect_beam, adjust some
// section or material entries, and pass total displacements at the start and end of an increment
// to beam_force, which returns force, tangent and new state. For two nodes a vector holds twelve
// components, per node three translations and then three rotations. Matrices are stored by rows,
// so K[12 * l + k] is the change of force l with component k. In a path of several increments each
// state must go with the displacements it was reached at.
constexpr double kPi = std::numbers::pi;

struct BeamRun {
    std::vector<double> f, K;
    ElementState state;
};

// Both u_start and u are totals, not increments, and old_state must belong to u_start. The default
// empty state means a beam without history. The last argument of the element call asks for the
// tangent too.
BeamRun beam_force(const Model& m, const std::vector<double>& u_start, const std::vector<double>& u,
                   const ElementState& old_state = {}) {
    BeamRun r;
    structural_element_internal_force_and_tangent(KernelContext{}, m, 1, m.elements.at(1), u_start, u, old_state, r.state, r.f, r.K,
                                                  {}, {}, true);
    return r;
}

Model rect_beam(const std::string& type, const std::array<double, 3>& x2, double b, double h) {
    Model m = one_element(type, {{0, 0, 0}, x2}, 1000.0, 0.3);
    m.section_areas["E"] = b * h;
    m.beam_i11["E"] = b * h * h * h / 12.0;  // about n1: depth h along n2
    m.beam_i22["E"] = h * b * b * b / 12.0;
    m.beam_torsion_constant["E"] = 0.2;
    m.beam_shapes["E"] = "RECT";
    return m;
}

TEST(BeamFibres, CircularAndRectangularRules) {
    // A solid circle has I = A^2 / (4 pi), so area 1 with both second moments at 1 / (4 pi)
    // selects the circular rule. Its weights must add up to the area and reproduce both second
    // moments.
    const BeamFibreSection c = beam_fibre_section(1.0, 1.0 / (4 * kPi), 1.0 / (4 * kPi), 0.3, nullptr);
    ASSERT_EQ(c.fibres.size(), 32u);
    EXPECT_TRUE(c.circular);
    double w = 0, wy2 = 0, wz2 = 0;
    for (const BeamFibre& f : c.fibres) {
        w += f.w;
        wy2 += f.w * f.y * f.y;
        wz2 += f.w * f.z * f.z;
    }
    EXPECT_NEAR(w, 1.0, 1e-14);
    EXPECT_NEAR(wy2, 1.0 / (4 * kPi), 1e-14);
    EXPECT_NEAR(wz2, 1.0 / (4 * kPi), 1e-14);
    EXPECT_NEAR(c.ks_y, 6 * 1.3 / (7 + 6 * 0.3), 1e-15);

    // The sides follow from the second moments: sqrt(12 / 3) = 2 along y and sqrt(12 / 12) = 1
    // along z. The first of the 5 x 5 points is therefore the corner (-1, -0.5), and its weight is
    // the product of two Simpson end weights, 1/12 x 1/12 = 1/144.
    const BeamFibreSection r = beam_fibre_section(1.0, 1.0 / 12, 1.0 / 3, 0.3, nullptr);
    ASSERT_EQ(r.fibres.size(), 25u);
    EXPECT_FALSE(r.circular);
    EXPECT_NEAR(r.fibres[0].y, -1.0, 1e-15);
    EXPECT_NEAR(r.fibres[0].z, -0.5, 1e-15);
    EXPECT_NEAR(r.fibres[0].w, 1.0 / 144, 1e-15);
    wy2 = wz2 = 0;
    for (const BeamFibre& f : r.fibres) {
        wy2 += f.w * f.y * f.y;
        wz2 += f.w * f.z * f.z;
    }
    EXPECT_NEAR(wy2, 1.0 / 3, 1e-14);
    EXPECT_NEAR(wz2, 1.0 / 12, 1e-14);
    EXPECT_NEAR(r.ks_z, 10 * 1.3 / (12 + 11 * 0.3), 1e-15);
    // An equal-inertia section whose area misses the circle by 1 % is rectangular.
    const double I = 1.0 / (4 * kPi * 1.01);
    EXPECT_FALSE(beam_fibre_section(1.0, I, I, 0.3, nullptr).circular);
}

TEST(BeamFibres, LocalStiffnessShearParameters) {
    // The arguments are L, G, J, EA, EI11, EI22 and the shear parameters Phi of the two bending
    // planes. Displacement along y (index 1) bends with EI22, giving 12 x 5 / 8 = 7.5; the end
    // rotations about y (4 and 10) couple through EI11, giving 2 x 3 / 2 = 3.
    const auto eb = beam_local_stiffness(2.0, 1.0, 1.0, 1.0, 3.0, 5.0, 0.0, 0.0);
    EXPECT_NEAR(eb[12 * 1 + 1], 12 * 5.0 / 8, 1e-15);
    EXPECT_NEAR(eb[12 * 4 + 10], 2 * 3.0 / 2, 1e-15);
    // The end rotations couple through EI (2 - Phi) / (L (1 + Phi)), so Phi = 2 makes the entry
    // vanish exactly and it can be compared with 0.0.
    const auto t = beam_local_stiffness(2.0, 1.0, 1.0, 1.0, 3.0, 5.0, 2.0, 0.0);
    EXPECT_EQ(t[12 * 4 + 10], 0.0);
}

// An offset profile: its axial force acts at the centroid, so stretching the
// reference axis also loads the end moments.
TEST(BeamFibres, OffsetProfileActsThroughTheCentroid) {
    Model m = one_element("B31", {{0, 0, 0}, {2, 0, 0}}, 1000.0, 0.3);
    m.beam_n1["E"] = {0, 1, 0};  // local axes = global ones
    BeamProfileGeom p;
    const double y0 = 0.4, A = 0.5;
    // Four equal fibres around (0.4, 0). The section values below must be the sums over them, such
    // as 0.5 x (0.16 + 0.01) = 0.085 for the second moment of y. The z offsets cancel in pairs, so
    // no first moment of z is entered.
    for (double dy : {-0.1, 0.1})
        for (double dz : {-0.2, 0.2}) p.fibers.push_back({y0 + dy, dz, A / 4});
    p.section_values[0] = A;
    p.section_values[2] = A * y0;  // first moment of y
    p.section_values[3] = A * 0.04;
    p.section_values[4] = A * (y0 * y0 + 0.01);
    m.section_areas["E"] = A;
    m.beam_profiles["E"] = p;
    std::vector<double> u(12, 0.0);
    // A pure stretch without end rotations: N = 1000 x 0.5 x 0.0005 = 0.25, and the lever of 0.4
    // turns it into end moments of 0.1 about z.
    u[6] = 1e-3;
    const auto r = beam_force(m, std::vector<double>(12, 0.0), u);
    const double N = 1000.0 * A * 1e-3 / 2.0;
    EXPECT_NEAR(r.f[6], N, 1e-12);
    EXPECT_NEAR(r.f[0], -N, 1e-12);
    EXPECT_NEAR(r.f[11], -y0 * N, 1e-12);
    EXPECT_NEAR(r.f[5], y0 * N, 1e-12);
}

TEST(Beam, B31AtRestIsTheTurnedLocalMatrix) {
    const double b = 0.3, h = 0.5, L = 2.0, E = 1000.0, nu = 0.3, G = E / (2 * (1 + nu));
    Model m = rect_beam("B31", {L, 0, 0}, b, h);
    // With the beam along x and n1 along y, local and global axes coincide, so the local matrix is
    // compared without turning it.
    m.beam_n1["E"] = {0, 1, 0};
    const auto K = structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
    const double A = b * h, I11 = b * h * h * h / 12, I22 = h * b * b * b / 12;
    // Phi0 puts a softened shear stiffness into the usual formula. With 1 + Phi = 12 E I / (ks G A
    // L^2) + E / (4 ks G), the term 12 E I / (L^3 (1 + Phi)) equals ks G A / L divided by 1 + A
    // L^2 / (48 I). For nu = 0.3 Phi0 is -0.235, so Phi can be negative.
    const double ks = 10 * (1 + nu) / (12 + 11 * nu), Phi0 = E / (4 * ks * G) - 1;
    const auto Kl = beam_local_stiffness(L, G, 0.2, E * A, E * I11, E * I22,
                                         12 * E * I11 / (ks * G * A * L * L) + Phi0,
                                         12 * E * I22 / (ks * G * A * L * L) + Phi0);
    for (std::size_t i = 0; i < 144; ++i) EXPECT_NEAR(K[i], Kl[i], 1e-9 * max_abs(K)) << i;
    // f = K u from rest and an empty state.
    std::vector<double> u{0.01, -0.02, 0.03, 0.01, 0.02, -0.01, 0.0, 0.01, -0.02, 0.03, -0.01, 0.02};
    const auto r = beam_force(m, std::vector<double>(12, 0.0), u);
    const auto Ku = mat_vec(K, u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(r.f[i], Ku[i], 1e-9 * max_abs(Ku)) << i;
    // B33 on the fibre path is shear-rigid.
    m.elements.at(1).type = "B33";
    const auto Kb = structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
    EXPECT_NEAR(Kb[12 * 1 + 1], 12 * E * I22 / (L * L * L), 1e-9 * Kb[12 * 1 + 1]);
}

// No n1 is given, so the default section axes have to turn with the beam as well. The two second
// moments differ in each model, so swapped axes would show.
TEST(Beam, BeamAlongYIsTheBeamAlongXTurned) {
    for (const char* type : {"B31", "B33", "B32"}) {
        SCOPED_TRACE(type);
        const bool three = std::string(type) == "B32";
        auto model = [&](bool along_y) {
            Model m = three ? one_element(type, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}) : rect_beam(type, {0, 0, 0}, 0.3, 0.5);
            if (three) {
                m.section_areas["E"] = 0.15;
                m.beam_i11["E"] = 0.003;
                m.beam_i22["E"] = 0.001;
            }
            const std::size_t n = three ? 3 : 2;
            // Node 1 stays at the origin. A B32 gets its node 2 in the middle at 1 and node 3 at
            // the end at 2, a two-node beam its node 2 at 2.
            for (std::size_t k = 1; k < n; ++k) {
                const double s = 2.0 * static_cast<double>(k) / static_cast<double>(n - 1);
                m.nodes[static_cast<std::int32_t>(k + 1)] = along_y ? std::array<double, 3>{0, s, 0}
                                                                   : std::array<double, 3>{s, 0, 0};
            }
            return m;
        };
        const Model mx = model(false), my = model(true);
        const auto Kx = structural_element_stiffness(KernelContext{}, mx, 1, mx.elements.at(1));
        const auto Ky = structural_element_stiffness(KernelContext{}, my, 1, my.elements.at(1));
        // Q turns x to y about z: Ky = T Kx T^T with T = blockdiag(Q).
        const std::size_t nd = Kx.size() == 324 ? 18 : 12;
        // Translations and rotations of a node both turn as vectors, so the same Q sits in every
        // diagonal block and entries between blocks are zero.
        auto T = [](std::size_t i, std::size_t j) {
            if (i / 3 != j / 3) return 0.0;
            const std::size_t a = i % 3, b = j % 3;
            const double Q[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
            return Q[a][b];
        };
        for (std::size_t i = 0; i < nd; ++i)
            for (std::size_t j = 0; j < nd; ++j) {
                double v = 0.0;
                for (std::size_t k = 0; k < nd; ++k)
                    for (std::size_t l = 0; l < nd; ++l) v += T(i, k) * Kx[nd * k + l] * T(j, l);
                EXPECT_NEAR(Ky[nd * i + j], v, 1e-9 * max_abs(Kx)) << i << "," << j;
            }
    }
}

// A perfectly plastic rectangle bent far past yield carries sigma_y b h^2 / 4;
// bent back a little, its moment follows the fibres, against the curvature.
TEST(BeamFibrePlasticity, RectangleReachesThePlasticMomentAndUnloadsAlongTheFibres) {
    const double b = 0.2, h = 0.4, L = 1.0, E = 1000.0, sy = 2.0;
    Model m = rect_beam("B31", {L, 0, 0}, b, h);
    m.beam_n1["E"] = {0, 1, 0};  // bending about n1 = y: rotations ry, depth along z
    structural_test::make_plastic(m, {{sy, 0.0, 0.0}});
    // This is 0.01 here. At ten times that curvature the fibres at h/4 are strained to five times
    // yield, so the five points across the depth give sy b h (2 x 1/12 x h/2 + 2 x 4/12 x h/4) =
    // sy b h^2 / 4, the exact plastic moment of 0.016.
    const double ky = 2.0 * sy / (E * h);  // first-yield curvature
    const double Mp = sy * b * h * h / 4.0, I = b * h * h * h / 12.0;
    // Equal and opposite end rotations without displacements give a uniform curvature, and their
    // zero mean leaves no shear.
    auto bent = [&](double kappa) {
        std::vector<double> u(12, 0.0);
        u[4] = -kappa * L / 2;
        u[10] = kappa * L / 2;
        return u;
    };
    const auto loaded = beam_force(m, std::vector<double>(12, 0.0), bent(10 * ky));
    EXPECT_NEAR(loaded.f[10], Mp, 1e-9 * Mp);
    EXPECT_NEAR(loaded.f[4], -Mp, 1e-9 * Mp);
    for (double back : {1.0, 1.5, 1.8}) {
        SCOPED_TRACE(back);
        const auto r = beam_force(m, bent(10 * ky), bent((10 - back) * ky), loaded.state);
        const double M = Mp - E * I * back * ky;  // elastic unloading
        EXPECT_NEAR(r.f[10], M, 1e-9 * Mp);
        EXPECT_NEAR(r.f[4], -M, 1e-9 * Mp);
    }
}

TEST(BeamFibrePlasticity, TangentIsTheDifferenceOfTheForceAtAYieldedState) {
    Model m = rect_beam("B31", {1.2, 0.3, -0.2}, 0.2, 0.4);
    structural_test::make_plastic(m, {{2.0, 0.0, 0.0}, {3.0, 0.05, 0.0}});
    const std::vector<double> u0{0, 0, 0, 0.01, 0.03, -0.06, 0.002, 0.001, 0.0, -0.02, -0.04, 0.07};
    const auto start = beam_force(m, std::vector<double>(12, 0.0), u0);
    std::vector<double> u1 = u0;
    for (std::size_t i = 0; i < 12; ++i) u1[i] *= 1.2;
    const auto r = beam_force(m, u0, u1, start.state);
    // In an elastic state the tangent would match even with wrong plastic terms, so at least one
    // point must have yielded.
    bool yielded = false;
    for (const GaussPointState& s : r.state.point_states) yielded = yielded || s.peeq > 0.0;
    ASSERT_TRUE(yielded);
    const double h = 1e-7;
    for (std::size_t k = 0; k < 12; ++k) {
        std::vector<double> up = u1, um = u1;
        up[k] += h;
        um[k] -= h;
        // Both trials start from the same displacements and state as r, so the difference is the
        // derivative of this one increment, history included.
        const auto fp = beam_force(m, u0, up, start.state).f, fm = beam_force(m, u0, um, start.state).f;
        for (std::size_t l = 0; l < 12; ++l)
            EXPECT_NEAR(r.K[12 * l + k], (fp[l] - fm[l]) / (2 * h), 1e-5 * max_abs(r.K)) << l << "," << k;
    }
}

TEST(BeamNlgeom, RigidRotationsGiveNoForce) {
    const std::array<double, 3> axis{1.0 / std::sqrt(14.0), 2.0 / std::sqrt(14.0), 3.0 / std::sqrt(14.0)};
    for (const char* type : {"B31", "B33", "B21", "B23"}) {
        for (double deg : {10.0, 30.0, 90.0}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(deg));
            Model m = rect_beam(type, {1.5, 0.5, 0.2}, 0.2, 0.3);
            m.nodes[1] = {0.3, -0.2, 0.1};
            m.nlgeom = true;
            const std::vector<double> u = structural_test::rigid_rotation_of_beam(m, axis, deg * kPi / 180.0);
            // The force at rest is zero and gives no scale, so the tolerance is taken from the
            // largest stiffness entry.
            const auto rest = beam_force(m, std::vector<double>(12, 0.0), std::vector<double>(12, 0.0));
            const auto r = beam_force(m, std::vector<double>(12, 0.0), u);
            EXPECT_LT(max_abs(r.f), 1e-10 * max_abs(rest.K));
        }
    }
}

// A slender section (EA L^2 / EI = 1.2e5) far from rest: the axial force's
// geometric terms outweigh the bending stiffness, so a wrong sign or a missing
// spin term shows at once against differences of the internal force.
TEST(BeamNlgeom, TangentIsTheDifferenceOfTheForceAtStronglyRotatedStates) {
    struct Case {
        const char* type;
        std::array<double, 3> axis;
        double angle;
        std::array<double, 6> extra;  // chord change, then twist, bend about y, bend about z
    };
    const double s3 = 1.0 / std::sqrt(14.0);
    const Case cases[] = {
        {"B31", {0.0, 1.0, 0.0}, 1.3, {2e-4, 0.0, 0.01, 0.0, 0.25, 0.0}},
        {"B31", {0.0, 1.0, 0.0}, 2.9, {-3e-4, 0.0, -0.02, 0.0, -0.4, 0.0}},
        {"B31", {s3, 2 * s3, 3 * s3}, 1.7, {1e-4, -2e-3, 3e-3, 0.05, 0.2, -0.15}},
        {"B21", {0.0, 0.0, 1.0}, 1.3, {2e-4, 0.01, 0.0, 0.0, 0.0, 0.25}},
        {"B21", {0.0, 0.0, 1.0}, -2.6, {-1e-4, -0.02, 0.0, 0.0, 0.0, -0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.angle));
        const bool planar_xy = std::string(c.type) == "B21";
        Model m = rect_beam(c.type, {0.25, 0.0, 0.0}, 0.1, 0.1);
        m.materials.begin()->second.youngs_modulus = 1.2e7;
        // Replaces the 0.2 set by rect_beam: 0.141 a^4 is the torsion constant of a solid square
        // of side a.
        m.beam_torsion_constant["E"] = 0.1 * 0.1 * 0.1 * 0.1 * 0.141;
        m.nlgeom = true;
        const auto R = structural_test::rotation(c.axis, c.angle);
        std::vector<double> u(12, 0.0);
        // The rigid part comes first: each node moves to its turned position and its rotation
        // becomes the full rotation vector, angle times axis. Node 1 lies at the origin, so only
        // node 2 translates. The strains come from the additions after this loop.
        for (std::size_t k = 0; k < 2; ++k) {
            const auto X = m.nodes.at(static_cast<std::int32_t>(k + 1));
            const auto x = structural_test::apply(R, X);
            for (std::size_t d = 0; d < 3; ++d) {
                u[6 * k + d] = x[d] - X[d];
                u[6 * k + 3 + d] = c.angle * c.axis[d];
            }
        }
        // Stretch and shear the chord, bend and twist the ends apart.
        for (std::size_t d = 0; d < 3; ++d) u[6 + d] += c.extra[d];
        // The planar case splits the bend evenly, so the mean end rotation stays at the rigid
        // turn. The spatial one twists node 1 and bends node 2, which shifts the mean as well.
        if (planar_xy) {
            u[5] -= 0.5 * c.extra[5];
            u[11] += 0.5 * c.extra[5];
        } else {
            u[3] -= c.extra[3];
            u[10] += c.extra[4];
            u[5] += c.extra[5];
        }
        const auto r = beam_force(m, std::vector<double>(12, 0.0), u);
        const double scale = max_abs(r.K);
        const double h = 1e-7;
        double worst = 0.0;
        for (std::size_t k = 0; k < 12; ++k) {
            std::vector<double> up = u, um = u;
            up[k] += h;
            um[k] -= h;
            const auto fp = beam_force(m, std::vector<double>(12, 0.0), up).f;
            const auto fm = beam_force(m, std::vector<double>(12, 0.0), um).f;
            for (std::size_t l = 0; l < 12; ++l)
                worst = std::max(worst, std::abs(r.K[12 * l + k] - (fp[l] - fm[l]) / (2 * h)));
        }
        EXPECT_LT(worst, 1e-6 * scale);
    }
}

// The difference tangent of an elastic NLGEOM beam or shell asks for the force
// alone, and a two-node beam's comes straight from the mean-rotation routine:
// either must be the force of the full element call bit for bit, or every
// tangent (and with it every path) would move.
TEST(BeamNlgeom, ForceWithoutTangentIsTheElementCallsForceBitForBit) {
    // Each call starts from rest with an empty state, so it is a reference that carries nothing
    // over from one trial to the next.
    const auto call = [](const Model& m, const std::vector<double>& u, bool want_tangent) {
        std::vector<double> f, K;
        ElementState state;
        structural_element_internal_force_and_tangent(KernelContext{}, m, 1, m.elements.at(1),
                                                      std::vector<double>(u.size(), 0.0), u, ElementState{}, state, f,
                                                      K, {}, {}, want_tangent);
        return f;
    };
    const double s3 = 1.0 / std::sqrt(14.0);
    for (const char* type : {"B31", "B21"}) {
        for (double angle : {0.0, 0.7, 2.9}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(angle));
            Model m = rect_beam(type, {0.25, 0.1, -0.05}, 0.1, 0.1);
            m.beam_torsion_constant["E"] = 1.41e-5;
            m.nlgeom = true;
            const std::array<double, 3> axis{s3, 2 * s3, 3 * s3};
            // A rigid turn and a small strain on top.
            std::vector<double> u = structural_test::rigid_rotation_of_beam(m, axis, angle);
            for (std::size_t k = 0; k < 2; ++k) {
                for (std::size_t d = 0; d < 3; ++d) {
                    u[6 * k + d] += 1e-3 * static_cast<double>(d + k);
                    u[6 * k + 3 + d] = u[6 * k + 3 + d] + 0.02 * static_cast<double>(k) - 0.01 * static_cast<double>(d);
                }
            }
            const std::vector<double> whole = call(m, u, true);
            // Two zero vectors would be equal too, so this makes sure the exact comparisons below
            // have something to compare.
            ASSERT_GT(max_abs(whole), 0.0);
            EXPECT_EQ(call(m, u, false), whole);
            BeamElasticData b;
            // The result says whether the short routine applies to the element; if so, b holds its
            // data and stays fixed while the displacements change.
            ASSERT_TRUE(mean_rotation_beam(m, 1, m.elements.at(1), b));
            std::vector<double> f;
            MeanRotationTurn turn;
            // The turn is kept from call to call and may save work but not alter a result. That is
            // why one object goes through all trials below, each compared with a call that keeps
            // nothing.
            mean_rotation_beam_force(b, u, f, turn);
            EXPECT_EQ(f, whole);
            // The trials of a difference tangent, each after the last: a moved
            // translation keeps the frame's rotation, a moved rotation remakes it.
            for (std::size_t k : {7u, 0u, 4u, 8u, 10u, 2u}) {
                for (double h : {1e-7, -1e-7}) {
                    std::vector<double> trial = u;
                    trial[k] += h;
                    mean_rotation_beam_force(b, trial, f, turn);
                    EXPECT_EQ(f, call(m, trial, true)) << "dof " << k << " step " << h;
                }
            }
            // A whole difference tangent's trials in its order: one end's
            // rotation steps turn the mean as the other end's may, and more
            // turns come than the kept ones.
            for (std::size_t k = 0; k < 12; ++k) {
                // The step scales with components larger than 1 and stays fixed below, so a
                // component of 2 gets twice the step and a zero one is still moved.
                const double h = 1.4901161193847656e-8 * std::max(std::abs(u[k]), 1.0);
                for (double step : {h, -h}) {
                    std::vector<double> trial = u;
                    trial[k] += step;
                    mean_rotation_beam_force(b, trial, f, turn);
                    EXPECT_EQ(f, call(m, trial, true)) << "dof " << k << " step " << step;
                }
            }
            // Node 2 moved onto node 1: no chord, no force, as the element call.
            std::vector<double> flat(12, 0.0);
            // This puts both nodes at the same point, where the chord has no length and no
            // direction to divide out. The turn left by the ordinary trials must not leak into the
            // result.
            for (std::size_t d = 0; d < 3; ++d) flat[6 + d] = m.nodes.at(1)[d] - m.nodes.at(2)[d];
            mean_rotation_beam_force(b, flat, f, turn);
            EXPECT_EQ(f, call(m, flat, true));
            EXPECT_EQ(max_abs(f), 0.0);
        }
    }
    // Elements with another path are not taken for one.
    BeamElasticData b;
    Model corotational = rect_beam("B33", {0.25, 0.0, 0.0}, 0.1, 0.1);
    corotational.nlgeom = true;
    EXPECT_FALSE(mean_rotation_beam(corotational, 1, corotational.elements.at(1), b));
    Model small = rect_beam("B31", {0.25, 0.0, 0.0}, 0.1, 0.1);
    EXPECT_FALSE(mean_rotation_beam(small, 1, small.elements.at(1), b));
    Model released = small;
    released.nlgeom = true;
    // Accepted before the release is added, so the refusal that follows can only come from
    // end_releases.
    EXPECT_TRUE(mean_rotation_beam(released, 1, released.elements.at(1), b));
    released.elements.at(1).end_releases = {1, 0};
    EXPECT_FALSE(mean_rotation_beam(released, 1, released.elements.at(1), b));
    Model yielding = small;
    yielding.nlgeom = true;
    structural_test::make_plastic(yielding, {{10.0, 0.0}, {12.0, 0.1}});
    EXPECT_FALSE(mean_rotation_beam(yielding, 1, yielding.elements.at(1), b));

    // An elastic four-node shell under NLGEOM.
    Model shell = structural_test::one_element("S4R", {{0, 0, 0}, {1, 0, 0.05}, {1.1, 0.9, 0.1}, {0, 1, 0}}, 1000.0);
    shell.section_thicknesses["E"] = 0.02;
    shell.nlgeom = true;
    std::vector<double> us(24, 0.0);
    // The sine gives each of the 24 components its own nonzero value of at most 0.01. For the
    // shell only the element calls with and without tangent are compared.
    for (std::size_t i = 0; i < 24; ++i) us[i] = 0.01 * std::sin(1.0 + 0.7 * static_cast<double>(i));
    const std::vector<double> whole = call(shell, us, true);
    ASSERT_GT(max_abs(whole), 0.0);
    EXPECT_EQ(call(shell, us, false), whole);
}

TEST(BeamFrame, RotationVectorAtPiAndTheIdentity) {
    const BM33 R{-1, 0, 0, 0, 1, 0, 0, 0, -1};  // pi about y
    // At pi the matrix is symmetric, so its antisymmetric part is zero and the axis must come from
    // the symmetric part. Turns by +pi and -pi are the same rotation, so only the size of the y
    // component is fixed.
    const BV3 v = rotvec_from_R_loc(R);
    EXPECT_NEAR(v[0], 0.0, 1e-12);
    EXPECT_NEAR(std::abs(v[1]), kPi, 1e-12);
    EXPECT_NEAR(v[2], 0.0, 1e-12);
    const BV3 z = rotvec_from_R_loc({1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(z, (BV3{0, 0, 0}));
    BM33 Rs{};
    // The second-order term, about 5e-31, is lost beside 1, so the matrix is exactly the identity
    // plus the skew part.
    rodrigues_loc({1e-15, 0, 0}, Rs);
    EXPECT_EQ(Rs, (BM33{1, 0, 0, 0, 1, -1e-15, 0, 1e-15, 1}));
    // Round trip of a general rotation.
    BM33 Rg{};
    // The angle is sqrt(1.79) = 1.338, below pi, so the same vector must come back; beyond pi a
    // shorter vector describes the same rotation.
    rodrigues_loc({0.3, -1.1, 0.7}, Rg);
    const BV3 back = rotvec_from_R_loc(Rg);
    EXPECT_NEAR(back[0], 0.3, 1e-12);
    EXPECT_NEAR(back[1], -1.1, 1e-12);
    EXPECT_NEAR(back[2], 0.7, 1e-12);
}

TEST(Beam, LinearStiffnessIsTheTangentAtRest) {
    for (const char* type : {"B31", "B33", "B21", "B23"}) {
        SCOPED_TRACE(type);
        const Model m = rect_beam(type, {1.0, 2.0, 0.5}, 0.2, 0.3);
        const auto K = structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
        const auto r = beam_force(m, std::vector<double>(12, 0.0), std::vector<double>(12, 0.0));
        // An exact comparison: both calls have to do the same arithmetic, and reordering the sums
        // in one of them alone can fail this test.
        EXPECT_EQ(K, r.K);
    }
}

}  // namespace
}  // namespace quellarion
