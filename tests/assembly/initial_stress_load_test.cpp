// Initial-stress loads: minus the internal force of the stress at zero
// displacement, checked by the virtual work of affine displacement fields.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "assembly/initial_stress_load.hpp"
#include "model/kernel_context.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using P = std::array<double, 3>;
// Used only for the revolved volumes of the axisymmetric cases, which are taken over the full turn
// of 2 pi.
constexpr double kPi = 3.141592653589793;

// Node ids run from 1 in the order of x, so x[k] is node k + 1 and its forces start at 3 * k in a
// three-DOF model. No section thickness is set, so a plane case's expected work can use its bare
// area.
Model single(const std::string& type, const std::vector<P>& x) {
    Model m;
    Element e;
    e.type = type;
    for (std::size_t i = 0; i < x.size(); ++i) {
        m.nodes[static_cast<std::int32_t>(i + 1)] = x[i];
        e.nodes.push_back(static_cast<std::int32_t>(i + 1));
    }
    m.elements[1] = e;
    m.elsets["E"] = {1};
    Material mat;
    mat.name = "M";
    mat.youngs_modulus = 1000.0;
    mat.poisson_ratio = 0.3;
    m.materials["M"] = mat;
    m.section_materials["E"] = "M";
    return m;
}

P mid(const P& a, const P& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

// The 2 x 1 x 3 box, volume 6: the four nodes at z = 0 going round, then the four above them in
// the same order.
std::vector<P> box8() {
    return {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 3}, {2, 0, 3}, {2, 1, 3}, {0, 1, 3}};
}

// The mid-edge nodes follow the corners: bottom edges, top edges, then uprights. The pairs index
// corners only, so the list may grow while it is read; mid returns a new point before push_back
// can move the storage. Pair {0, 1} gives node 9 at (1, 0, 0).
std::vector<P> box20() {
    std::vector<P> c = box8();
    const int e[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& p : e) c.push_back(mid(c[static_cast<std::size_t>(p[0])], c[static_cast<std::size_t>(p[1])]));
    return c;
}

// Volume 2 * 1 * 3 / 6 = 1; the midpoints go round the base first, then up the three edges to the
// apex.
std::vector<P> tet10() {
    std::vector<P> c = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}};
    const int e[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (const auto& p : e) c.push_back(mid(c[static_cast<std::size_t>(p[0])], c[static_cast<std::size_t>(p[1])]));
    return c;
}

// A 2 x 1 rectangle whose inner edge lies at x = r0. With r0 = 1 the centroid radius is 2, so the
// revolved volume is 2 pi * 2 * 2, the 2 pi * 4 of the CAX4 case.
std::vector<P> rect(double r0) { return {{r0, 0, 0}, {r0 + 2, 0, 0}, {r0 + 2, 1, 0}, {r0, 1, 0}}; }

std::vector<P> rect8() {
    std::vector<P> c = rect(0.0);
    // The modulo closes the loop: i = 3 joins corner 3 to corner 0 and gives (0, 0.5, 0).
    for (int i = 0; i < 4; ++i) c.push_back(mid(c[static_cast<std::size_t>(i)], c[static_cast<std::size_t>((i + 1) % 4)]));
    return c;
}

std::vector<P> tri6() {
    std::vector<P> c = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) c.push_back(mid(c[static_cast<std::size_t>(i)], c[static_cast<std::size_t>((i + 1) % 3)]));
    return c;
}

struct Case {
    const char* type;
    std::vector<P> x;
    // For solids and plane types this is also the number of coordinates the affine field uses; 0
    // only selects the axisymmetric branch.
    int dims;       // 3: solid, 2: plane, 0: axisymmetric
    double volume;  // plane: area; axisymmetric: the revolved volume
};

std::vector<Case> cases() {
    return {
        {"C3D8", box8(), 3, 6.0},
        {"C3D8R", box8(), 3, 6.0},
        {"C3D8I", box8(), 3, 6.0},
        {"C3D20", box20(), 3, 6.0},
        {"C3D20R", box20(), 3, 6.0},
        {"C3D4", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}}, 3, 1.0},
        {"C3D10", tet10(), 3, 1.0},
        {"C3D6", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}, {2, 0, 3}, {0, 1, 3}}, 3, 3.0},
        {"CPE4", rect(0.0), 2, 2.0},
        {"CPE4R", rect(0.0), 2, 2.0},
        {"CPE4I", rect(0.0), 2, 2.0},
        {"CPE3", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 2, 1.0},
        {"CPS4", rect(0.0), 2, 2.0},
        {"CPS4R", rect(0.0), 2, 2.0},
        {"CPS4I", rect(0.0), 2, 2.0},
        {"CPS3", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 2, 1.0},
        {"CPS8", rect8(), 2, 2.0},
        {"CPS6", tri6(), 2, 1.0},
        {"CAX4", rect(1.0), 0, 2.0 * kPi * 4.0},
        {"CAX3", {{1, 0, 0}, {3, 0, 0}, {1, 1, 0}}, 0, 2.0 * kPi * 5.0 / 3.0},
    };
}

// The stress a type can carry: plane stress without s33, plane types in-plane shear only.
std::array<double, 6> stress_for(const Case& c) {
    // Component order is 11, 22, 33, 12, 13, 23. The values all differ, so swapped components
    // change the work.
    if (c.dims == 3) return {3.0, -2.0, 5.0, 1.5, -0.7, 0.9};
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. CPE
    // and CAX types keep s33 = 5; in the axisymmetric case it is the hoop stress and does work.
    const bool plane_stress = std::string(c.type).rfind("CPS", 0) == 0;
    return {3.0, -2.0, plane_stress ? 0.0 : 5.0, 1.5, 0.0, 0.0};
}

// f . u for u = H x must be -V s : eps(H) (engineering shears) for every
// affine field: the load is minus the integral of B^T s.
TEST(InitialStressLoad, EveryContinuumTypeGivesMinusIntegralOfBTs) {
    // Not symmetric on purpose of the check: the field also holds a rotation, on which a symmetric
    // stress does no work, so only the sums H[i][j] + H[j][i] enter the expected value.
    const double H[3][3] = {{0.3, -0.2, 0.5}, {0.1, 0.7, -0.4}, {0.6, 0.25, -0.15}};
    for (const Case& c : cases()) {
        Model m = single(c.type, c.x);
        const auto s = stress_for(c);
        m.initial_stresses[1] = s;
        const DofMap map = build_dof_map(m);
        const std::vector<double> f = assemble_initial_stress_load(KernelContext{}, m, map);
        ASSERT_EQ(f.size(), 3 * c.x.size()) << c.type;
        double work = 0.0, sum[3] = {0, 0, 0}, norm = 0.0;
        for (std::size_t k = 0; k < c.x.size(); ++k) {
            const P& x = c.x[k];
            for (int i = 0; i < 3; ++i) {
                double u = 0.0;
                if (c.dims == 0) {
                    // u_r = a r, u_z = b z + g r: eps_rr = eps_hoop = a, eps_zz = b, gamma = g
                    u = i == 0 ? H[0][0] * x[0] : (i == 1 ? H[1][1] * x[1] + H[1][0] * x[0] : 0.0);
                } else {
                    // For plane types the third component of u stays 0, and z does not enter the
                    // in-plane ones.
                    for (int j = 0; j < c.dims; ++j) u += (i < c.dims ? H[i][j] : 0.0) * x[static_cast<std::size_t>(j)];
                }
                const double fi = f[3 * k + static_cast<std::size_t>(i)];
                work += fi * u;
                // Radial forces of a ring need not cancel: a uniform u_r = 1 still strains the
                // hoop by 1/r, so the hoop stress leaves a net radial sum.
                if (c.dims != 0 || i != 0) sum[i] += fi;
                norm += std::abs(fi);
            }
        }
        double expected = 0.0;
        if (c.dims == 3) {
            // For the solids this is 0.9 - 1.4 - 0.75 - 0.15 - 0.77 - 0.135 = -2.305; times -6 for
            // the box, the work must be 13.83.
            expected = s[0] * H[0][0] + s[1] * H[1][1] + s[2] * H[2][2] + s[3] * (H[0][1] + H[1][0]) +
                       s[4] * (H[0][2] + H[2][0]) + s[5] * (H[1][2] + H[2][1]);
        } else if (c.dims == 2) {
            // s33 is absent although the CPE types carry it, because the out-of-plane strain is
            // zero.
            expected = s[0] * H[0][0] + s[1] * H[1][1] + s[3] * (H[0][1] + H[1][0]);
        } else {
            // Radial and hoop strain are both H[0][0], hence s[0] + s[2]. Here 2.4 - 1.4 + 0.15 =
            // 1.15, before the factor of minus the revolved volume.
            expected = (s[0] + s[2]) * H[0][0] + s[1] * H[1][1] + s[3] * H[1][0];
        }
        expected *= -c.volume;
        EXPECT_GT(norm, 0.0) << c.type;
        EXPECT_NEAR(work, expected, 1e-9 * std::abs(expected)) << c.type;
        // a uniform stress is self-equilibrated (radially only in the plane)
        for (double v : sum) EXPECT_NEAR(v, 0.0, 1e-10 * norm) << c.type;
    }
}

// The section thickness scales every plane type once, plane strain and triangles included.
TEST(InitialStressLoad, PlaneThicknessScalesEveryPlaneTypeOnce) {
    for (const Case& c : cases()) {
        if (c.dims != 2) continue;
        Model m = single(c.type, c.x);
        m.initial_stresses[1] = stress_for(c);
        const DofMap map = build_dof_map(m);
        const auto unit = assemble_initial_stress_load(KernelContext{}, m, map);
        // The first load had no thickness entry and counts as thickness 1. Applying 0.5 twice
        // would give a quarter of it, and leaving it out the whole.
        m.section_thicknesses["E"] = 0.5;
        const auto half = assemble_initial_stress_load(KernelContext{}, m, map);
        for (std::size_t i = 0; i < unit.size(); ++i) EXPECT_NEAR(half[i], 0.5 * unit[i], 1e-12) << c.type << " " << i;
    }
}

// A unit cube under a uniform stress: node k is pushed by -s n_k / 4, n_k its
// corner signs, which the supports of a clamped block give back as reactions.
TEST(InitialStressLoad, CubeCornersCarryTheStressOnTheirFaceQuarters) {
    Model m = single("C3D8", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    const std::array<double, 6> s{3.0, -2.0, 5.0, 1.5, -0.7, 0.9};
    m.initial_stresses[1] = s;
    const auto f = assemble_initial_stress_load(KernelContext{}, m, build_dof_map(m));
    const double S[3][3] = {{s[0], s[3], s[4]}, {s[3], s[1], s[5]}, {s[4], s[5], s[2]}};
    for (std::size_t k = 0; k < 8; ++k) {
        const P& x = m.nodes.at(static_cast<std::int32_t>(k + 1));
        // Maps the coordinates 0 and 1 to the signs -1 and +1 of the outward normals of the three
        // faces meeting at the corner.
        const double n[3] = {2 * x[0] - 1, 2 * x[1] - 1, 2 * x[2] - 1};
        for (int i = 0; i < 3; ++i) {
            double t = 0.0;
            for (int j = 0; j < 3; ++j) t += S[i][j] * n[j];
            // Node 1 has n = (-1, -1, -1), so in x t = -(3 + 1.5 - 0.7) = -3.8 and the force is
            // +0.95.
            EXPECT_NEAR(f[3 * k + static_cast<std::size_t>(i)], -t / 4.0, 1e-12) << k << "/" << i;
        }
    }
}

TEST(InitialStressLoad, BarTakesAxialStressTimesAreaAndShellsNothing) {
    Model m = single("B31", {{0, 0, 0}, {4, 0, 0}});
    // Drops the set "E", so the bar can be found only through "PART-1.B".
    m.elsets.clear();
    m.elsets["PART-1.B"] = {1};
    m.section_areas["B"] = 2.0;  // found through the name after the point
    m.initial_stresses[1] = {5.0, 0, 0, 0, 0, 0};
    Element shell;
    shell.type = "S4";
    // The shell shares nodes 1 and 2 with the bar, so a contribution from it would show in the
    // bar's end forces or in the rest. Its other nodes must exist before the DOF map is built
    // below.
    shell.nodes = {1, 2, 3, 4};
    m.nodes[3] = {4, 1, 0};
    m.nodes[4] = {0, 1, 0};
    m.elements[2] = shell;
    m.initial_stresses[2] = {7, 7, 7, 7, 7, 7};
    const DofMap map = build_dof_map(m);
    const auto f = assemble_initial_stress_load(KernelContext{}, m, map);
    // Read from the map because shell and beam nodes also have rotations; node 2's x force
    // therefore sits at this offset, not at 3.
    const int dpn = map.dofs_per_node;
    // Stress 5 times area 2. A tensile initial stress pulls the ends together: +x at node 1, -x at
    // node 2.
    EXPECT_DOUBLE_EQ(f[0], 10.0);
    EXPECT_DOUBLE_EQ(f[static_cast<std::size_t>(dpn)], -10.0);
    double rest = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i != 0 && i != static_cast<std::size_t>(dpn)) rest += std::abs(f[i]);
    }
    EXPECT_EQ(rest, 0.0);
    // Without an area entry the bar adds nothing.
    m.section_areas.clear();
    for (double v : assemble_initial_stress_load(KernelContext{}, m, map)) EXPECT_EQ(v, 0.0);
}

// Without any entry the result still has full length, 8 nodes * 3 DOFs = 24, so callers can add it
// unconditionally.
TEST(InitialStressLoad, NoInitialStressesGiveZeros) {
    Model m = single("C3D8", box8());
    const auto f = assemble_initial_stress_load(KernelContext{}, m, build_dof_map(m));
    ASSERT_EQ(f.size(), 24u);
    for (double v : f) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace quellarion
