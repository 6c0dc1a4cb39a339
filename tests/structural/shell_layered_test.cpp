// Layered shell kernel: consistent tangent at a yielded state, the bending
// limit of the five-point section, objectivity under NLGEOM, threads, and a
// refusal on the orthotropic geometric membrane.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "model/model.hpp"
#include "structural/shell_kernels.hpp"
#include "structural/shell_s4_operators.hpp"
#include "shell_test_support.hpp"

namespace quellarion {
namespace {

using shell_test::P3;
constexpr double kPi = 3.14159265358979323846;
// The yield strain is SY / E = 1.25e-3; the displacements imposed in these tests are sized against
// it.
const double E = 2e5, SY = 250.0, T = 0.1;

// Connectivity is passed as positions in x, starting at 0, and the single element is then found
// under id 1. The default hardening of 0 gives a flat yield curve (perfect plasticity), while 2000
// raises the yield stress from 250 to 2250 over a plastic strain of 1.
Model one_element(const std::vector<P3>& x, const std::string& type, bool plastic, double hardening = 0.0) {
    std::vector<int> conn;
    for (std::size_t i = 0; i < x.size(); ++i) conn.push_back(static_cast<int>(i));
    Model m = shell_test::shell_model(x, {conn}, type, E, type == "S3" ? 0.25 : 0.3, T);
    if (plastic) {
        Material& mat = m.materials["STEEL"];
        mat.inelastic = true;
        mat.plastic_points = {{SY, 0.0, 0.0}, {SY + hardening, 1.0, 0.0}};
    }
    return m;
}

struct Eval {
    std::vector<double> f, K;
    ElementState state;
};

// Runs the kernel once on element 1 from an empty old state, so a call depends on its arguments
// alone and two calls with the same u agree. That is what lets the tests difference forces or
// compare them exactly. A null u0 means the step starts from zero displacement.
Eval eval(const Model& m, const std::vector<double>& u, bool tangent = true,
          const std::vector<double>* u0 = nullptr, const KernelContext& ctx = KernelContext{}) {
    Eval r;
    const Element& e = m.elements.at(1);
    const std::vector<double> zero(u.size(), 0.0);
    ElementState old;
    shell_element_plastic_internal(ctx, m, 1, e, u0 ? *u0 : zero, u, old, r.state, r.f, r.K, {}, {}, tangent);
    return r;
}

// Each node has six DOFs, three translations and then three rotations. The in-plane part gives
// direct strains of 4e-3 and 3e-3 and a shear of 1e-3 - 2e-3 = -1e-3, well past the yield strain
// of 1.25e-3; the other terms add bending, twist and unequal rotations about the third axis.
std::vector<double> yielding_displacement(const std::vector<P3>& x) {
    std::vector<double> u(6 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        u[6 * i] = 4e-3 * x[i][0] + 1e-3 * x[i][1];
        u[6 * i + 1] = -2e-3 * x[i][0] + 3e-3 * x[i][1];
        u[6 * i + 2] = 0.02 * x[i][0] * x[i][1];
        u[6 * i + 3] = 0.04 * x[i][0] - 0.01 * x[i][1];
        u[6 * i + 4] = -0.05 * x[i][1] + 0.02 * x[i][0];
        u[6 * i + 5] = 1e-3 * static_cast<double>(i);
    }
    return u;
}

TEST(LayeredShell, TangentEqualsCentralDifferenceAtAYieldedState) {
    const std::vector<P3> quad = {{0, 0, 0}, {1.1, 0.05, 0}, {1.0, 0.9, 0}, {-0.05, 1.0, 0}};
    const std::vector<P3> tri = {{0, 0, 0}, {1.1, 0.05, 0}, {0.2, 0.9, 0}};
    // The first entry spells out the pair type so that the list's element type can be deduced; the
    // later entries may then be bare braces.
    for (const auto& [type, x] : {std::pair<std::string, std::vector<P3>>{"S3", tri}, {"S4", quad}, {"S4R", quad}}) {
        const Model m = one_element(x, type, true, 2000.0);
        const auto u = yielding_displacement(x);
        const Eval base = eval(m, u);
        double peeq = 0.0;
        for (const auto& s : base.state.point_states) peeq = std::max(peeq, s.peeq);
        // Without some plastic strain the comparison below would only test the elastic stiffness.
        ASSERT_GT(peeq, 0.0) << type;
        const std::size_t N = u.size();
        double kmax = 0.0;
        for (double v : base.K) kmax = std::max(kmax, std::abs(v));
        // The step is tiny beside the yield strain, so both trials stay close to the base state,
        // and large enough that the force difference stands clear of rounding.
        const double h = 1e-7;
        for (std::size_t j = 0; j < N; ++j) {
            auto up = u, um = u;
            up[j] += h;
            um[j] -= h;
            // Column j of the tangent is (f(u + h) - f(u - h)) / 2h. K is stored by rows, so entry
            // (i, j) sits at i * N + j, and the tolerance is taken from the largest entry because
            // many entries are near zero.
            const auto fp = eval(m, up, false).f, fm = eval(m, um, false).f;
            for (std::size_t i = 0; i < N; ++i)
                EXPECT_NEAR(base.K[i * N + j], (fp[i] - fm[i]) / (2 * h), 2e-4 * kmax) << type << " " << i << "," << j;
        }
        // Without the tangent, a plastic material gives K = 0 but the same force.
        const Eval notan = eval(m, u, false);
        for (double v : notan.K) EXPECT_EQ(v, 0.0);
        // An exact comparison: leaving out the tangent must not change the force by even one bit.
        EXPECT_EQ(notan.f, base.f);
    }
}

// Moment per unit width of a square strip element bent by kappa about its
// width: the curvature is imposed through the x-slopes, and the element is
// free to curve the other way (anticlastic) by Newton iterations on the
// remaining DOFs, so the section stays in uniaxial stress as a strip does.
double bending_moment(const Model& m, double a, double kappa) {
    const Element& e = m.elements.at(1);
    std::vector<double> u(24, 0.0);
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < 4; ++i) {
        const P3& x = m.nodes.at(e.nodes[i]);
        // The deflection -kappa x^2 / 2 has slope -kappa x, and the rotation about y set next is
        // kappa x, its negative. The two cancel in the transverse shear, which leaves pure
        // bending.
        u[6 * i + 2] = -0.5 * kappa * x[0] * x[0];
        u[6 * i + 4] = kappa * x[0];
        // Node 0 keeps its y displacement so that the element cannot slide along y, which would
        // make the reduced system singular. With w free only on the side y = a and both remaining
        // rotations free everywhere, a square element has 3 + 2 + 8 = 13 unknowns.
        if (i != 0) free.push_back(6 * i + 1);
        if (x[1] > 0.5 * a) free.push_back(6 * i + 2);
        free.push_back(6 * i + 3);
        free.push_back(6 * i + 5);
    }
    const Eigen::Index nf = static_cast<Eigen::Index>(free.size());
    Eval r;
    for (int it = 0; it < 40; ++it) {
        // Force and tangent are evaluated before the convergence test, so on leaving by the break
        // r belongs to the final u.
        r = eval(m, u);
        Eigen::VectorXd res(nf);
        Eigen::MatrixXd K(nf, nf);
        for (Eigen::Index p = 0; p < nf; ++p) {
            // The free DOFs carry no outside load, so their internal force is itself the residual;
            // the prescribed ones are left out and act as supports.
            res(p) = r.f[free[static_cast<std::size_t>(p)]];
            for (Eigen::Index q = 0; q < nf; ++q)
                K(p, q) = r.K[free[static_cast<std::size_t>(p)] * 24 + free[static_cast<std::size_t>(q)]];
        }
        if (res.norm() < 1e-12 * SY * T * T) break;
        // Full pivoting tolerates a tangent that is badly scaled or nearly singular, as can happen
        // once a section without hardening has yielded.
        const Eigen::VectorXd du = K.fullPivLu().solve(-res);
        for (Eigen::Index p = 0; p < nf; ++p) u[free[static_cast<std::size_t>(p)]] += du(p);
    }
    // The moments about y at nodes 1 and 2 add up to the total on that side; dividing by the width
    // a gives it per unit width. This relies on the node order of the square passed in.
    return (r.f[6 * 1 + 4] + r.f[6 * 2 + 4]) / a;  // nodes at x = a
}

TEST(LayeredShell, StripYieldsAtOneSixthAndReachesOneQuarter) {
    const double a = 1.0;
    Model m = one_element({{0, 0, 0}, {a, 0, 0}, {a, a, 0}, {0, a, 0}}, "S4", true);
    // With no Poisson effect the elastic strip does not curve sideways, and its moment follows
    // directly from E and kappa.
    m.materials["STEEL"].poisson_ratio = 0.0;
    // Curvature at first yield: the surface strain kappa T / 2 equals SY / E at kappa = 0.025,
    // since 0.025 * 0.05 = 1.25e-3.
    const double ky = 2 * SY / (E * T);
    // Just below first yield the moment is still linear, 0.999 * SY T^2 / 6, or about 0.416.
    EXPECT_NEAR(bending_moment(m, a, 0.999 * ky), 0.999 * SY * T * T / 6, 2e-3 * SY * T * T / 6);
    // At 50 times that curvature the elastic core is 1/50 of the thickness, so the exact moment is
    // within about 0.02% of the plastic limit SY T^2 / 4 = 0.625. The limit exists only because
    // the material was built without hardening.
    EXPECT_NEAR(bending_moment(m, a, 50 * ky), SY * T * T / 4, 5e-3 * SY * T * T / 4);
}

// Rotation matrix about a unit axis.
std::array<double, 9> rotation(const P3& n, double th) {
    // Rodrigues' formula with the matrix stored by rows; n must have unit length. For n = (0, 0,
    // 1) the first row is c, -s, 0.
    const double c = std::cos(th), s = std::sin(th), C = 1 - c;
    return {c + n[0] * n[0] * C,        n[0] * n[1] * C - n[2] * s, n[0] * n[2] * C + n[1] * s,
            n[1] * n[0] * C + n[2] * s, c + n[1] * n[1] * C,        n[1] * n[2] * C - n[0] * s,
            n[2] * n[0] * C - n[1] * s, n[2] * n[1] * C + n[0] * s, c + n[2] * n[2] * C};
}

TEST(LayeredShell, RigidRotationsUnderNlgeomStrainNothing) {
    const std::vector<P3> quad = {{0, 0, 0}, {1.1, 0.05, 0}, {1.0, 0.9, 0}, {-0.05, 1.0, 0}};
    const std::vector<P3> tri = {{0, 0, 0}, {1.1, 0.05, 0}, {0.2, 0.9, 0}};
    const double s3 = 1.0 / std::sqrt(3.0);
    for (const auto& [type, x] : {std::pair<std::string, std::vector<P3>>{"S3", tri}, {"S4", quad}, {"S4R", quad}})
        for (bool plastic : {false, true})
            for (double deg : {10.0, 30.0, 90.0, 180.0}) {
                Model m = one_element(x, type, plastic);
                // Needed here: with small-displacement kinematics a finite rotation shows up as
                // strain and the forces would not vanish.
                m.nlgeom = true;
                const P3 axis{s3, s3, s3};
                const auto R = rotation(axis, deg * kPi / 180);
                std::vector<double> u(6 * x.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    for (int j = 0; j < 3; ++j) {
                        // The displacement is R x - x plus a shift of 0.3 in each direction, so
                        // translation is tested together with rotation. The nodal rotations are
                        // the same motion as a vector, axis times angle in radians; the two must
                        // agree or the element would really deform.
                        u[6 * i + j] = R[3 * j] * x[i][0] + R[3 * j + 1] * x[i][1] + R[3 * j + 2] * x[i][2] - x[i][j] + 0.3;
                        u[6 * i + 3 + j] = axis[j] * deg * kPi / 180;
                    }
                const Eval r = eval(m, u);
                double fmax = 0.0;
                for (double v : r.f) fmax = std::max(fmax, std::abs(v));
                // The bound is 1e-8 * E * T = 2e-4 in force, small beside the membrane stiffness E
                // T = 2e4.
                EXPECT_LT(fmax, 1e-8 * E * T) << type << " " << deg << (plastic ? " plastic" : "");
            }
}

TEST(LayeredShell, OneAndManyThreadsAgree) {
    const auto mesh = shell_test::quad_mesh(6, 6, [](double s, double t) {
        return P3{s + 0.1 * t * t, t, 0.05 * s * t};
    });
    for (const std::string type : {"S4", "S4R"}) {
        Model m = shell_test::shell_model(mesh.nodes, mesh.elements, type, E, 0.3, T);
        m.materials["STEEL"].inelastic = true;
        m.materials["STEEL"].plastic_points = {{SY, 0.0, 0.0}, {SY + 500, 1.0, 0.0}};
        const int ne = static_cast<int>(m.elements.size());
        // Every element has its own slot, sized beforehand, so threads write to separate vectors
        // and need no lock.
        std::vector<std::vector<double>> serial(static_cast<std::size_t>(ne)), parallel(static_cast<std::size_t>(ne));
        // Working arrays and states are local to the call and the model is only read, which the
        // parallel loop depends on. The x strain of 3e-3 is past yield, so the plastic path is
        // exercised too.
        const auto run = [&](int id, std::vector<double>& out) {
            const Element& e = m.elements.at(id);
            std::vector<double> u0(24, 0.0), u(24);
            for (std::size_t i = 0; i < 4; ++i) {
                const P3& x = m.nodes.at(e.nodes[i]);
                u[6 * i] = 3e-3 * x[0];
                u[6 * i + 3] = 0.05 * x[1];
                u[6 * i + 4] = -0.08 * x[0];
            }
            ElementState old, fresh;
            std::vector<double> f, K;
            shell_element_plastic_internal(KernelContext{}, m, id, e, u0, u, old, fresh, f, K, {}, {}, true);
            // The force and then the tangent go into one vector, so a single comparison covers
            // both.
            out = f;
            out.insert(out.end(), K.begin(), K.end());
        };
        for (int id = 1; id <= ne; ++id) run(id, serial[static_cast<std::size_t>(id - 1)]);
#pragma omp parallel for num_threads(4)
        for (int id = 1; id <= ne; ++id) run(id, parallel[static_cast<std::size_t>(id - 1)]);
        // Exact equality is fair because nothing is summed across elements, so the order in which
        // threads run cannot change a result.
        EXPECT_EQ(serial, parallel) << type;
    }
}

TEST(LayeredShell, OrthotropicGeometricMembraneRefusesACollapsedEdge) {
    // A composite S4 on the geometric membrane with the composite stiffness
    // giving its ratios; a collapsed edge makes the operator throw there.
    Model m = one_element({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, "S4", false);
    m.temperature_field_applied = true;
    m.shell_layers["SHELL"] = {{0.05, 0.0}, {0.05, 90.0}};
    m.shell_layer_materials["SHELL"] = {"STEEL", "STEEL"};
    ShellSwitches shells;
    shells.orthotropic_geometric_membrane = true;
    KernelContext ctx;
    // The context holds only a pointer, so shells must stay alive until the kernel call returns.
    ctx.shells = &shells;
    std::string text;
    try {
        eval(m, std::vector<double>(24, 0.0), true, nullptr, ctx);
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    // If nothing is thrown text stays empty and this fails; nodes 1 and 2 share the point (1, 0,
    // 0), which is the collapsed edge.
    EXPECT_EQ(text, "S4 geometric membrane edge is degenerate");
}

TEST(LayeredShell, ElasticForceIsStiffnessTimesDisplacementAndNoMaterialGivesZeros) {
    const std::vector<P3> quad = {{0, 0, 0}, {1.1, 0.05, 0.02}, {1.0, 0.9, 0}, {-0.05, 1.0, 0.01}};
    const Model m = one_element(quad, "S4", false);
    const auto u = yielding_displacement(quad);
    const Eval r = eval(m, u);
    for (std::size_t i = 0; i < 24; ++i) {
        double ku = 0.0;
        for (std::size_t j = 0; j < 24; ++j) ku += r.K[i * 24 + j] * u[j];
        EXPECT_NEAR(r.f[i], ku, 1e-9 * E * T);
    }
    // Six zero modes are the rigid-body motions; more would mean a spurious mechanism, fewer a
    // stiffness that resists rigid motion.
    EXPECT_EQ(shell_test::zero_modes(r.K), 6);
    // Four in-plane points times five through the thickness, recorded even though the material is
    // elastic.
    EXPECT_EQ(r.state.point_states.size(), 20u);
    Model bare = m;
    // With no material assigned to the section the kernel must return zeros of full length and no
    // point states, without throwing.
    bare.section_materials.clear();
    const Eval z = eval(bare, u);
    EXPECT_EQ(z.f, std::vector<double>(24, 0.0));
    EXPECT_TRUE(z.state.point_states.empty());
}

// The force set up once for many trials is the kernel's own at each: from a
// moved, yielded start, flat and warped, with and without NLGEOM.
TEST(LayeredShell, ForceSetUpOnceIsTheKernelsAtEveryTrial) {
    const std::vector<P3> quad = {{0, 0, 0}, {1.1, 0.05, 0}, {1.0, 0.9, 0}, {-0.05, 1.0, 0}};
    const std::vector<P3> warped = {{0, 0, 0}, {1.1, 0.05, 0.04}, {1.0, 0.9, -0.03}, {-0.05, 1.0, 0.05}};
    const std::vector<P3> tri = {{0, 0, 0}, {1.1, 0.05, 0}, {0.2, 0.9, 0}};
    for (const auto& [type, x] : {std::pair<std::string, std::vector<P3>>{"S3", tri},
                                  {"S4", quad}, {"S4", warped}, {"S4R", quad}, {"S4R", warped}})
        for (bool plastic : {false, true})
            for (bool nlgeom : {false, true}) {
                Model m = one_element(x, type, plastic, 2000.0);
                m.nlgeom = nlgeom;
                const Element& e = m.elements.at(1);
                const std::vector<double> u_end = yielding_displacement(x);
                std::vector<double> u_start(u_end.size());
                // Half the displacement still strains the element by 2e-3, so the starting state
                // has already yielded when the material is plastic.
                for (std::size_t k = 0; k < u_end.size(); ++k) u_start[k] = 0.5 * u_end[k];
                const Eval start = eval(m, u_start);
                const std::vector<double> temps, dtemps;
                const KernelContext ctx;
                // Built once and used for all the trials below, so anything one trial left behind
                // would spoil the next comparison.
                LayeredShellForce once(ctx, m, 1, e, u_start, start.state, temps, dtemps);
                std::vector<std::vector<double>> trials = {u_start, u_end};
                // A stride of 5 over six DOFs per node moves the nudge to a different kind of DOF
                // each time: for 24 entries it hits 0, 5, 10, 15 and 20.
                for (std::size_t k = 0; k < u_end.size(); k += 5) {
                    trials.push_back(u_end);
                    trials.back()[k] += 1e-3;
                }
                for (const auto& u : trials) {
                    ElementState fresh;
                    std::vector<double> f_kernel, K, f_once;
                    shell_element_plastic_internal(ctx, m, 1, e, u_start, u, start.state, fresh, f_kernel, K, temps,
                                                   dtemps, false);
                    once.force(u, f_once);
                    const std::string what = type + (plastic ? " plastic" : "") + (nlgeom ? " nlgeom" : "");
                    // A plastic force is the kernel's to the bit; an elastic
                    // one sums K w in another order.
                    if (plastic) {
                        ASSERT_EQ(f_once, f_kernel) << what;
                        continue;
                    }
                    ASSERT_EQ(f_once.size(), f_kernel.size()) << what;
                    double scale = 0.0;
                    for (double v : f_kernel) scale = std::max(scale, std::abs(v));
                    // Guards the relative tolerance below, which would be meaningless for a zero
                    // force.
                    ASSERT_GT(scale, 0.0) << what;
                    for (std::size_t k = 0; k < f_kernel.size(); ++k)
                        EXPECT_NEAR(f_once[k], f_kernel[k], 1e-13 * scale) << what << " entry " << k;
                }
            }
}

}  // namespace
}  // namespace quellarion
