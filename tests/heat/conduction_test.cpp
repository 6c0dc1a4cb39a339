/*
 * Checks the matrices from thermal_element_conductivity, and the quadratic shape functions with
 * their derivatives, against general properties and hand-computed values. One affine map turns the
 * reference node tables into distorted but valid elements, whose matrices must be symmetric, have
 * zero row sums and give the exact energy of a linear field. Other tests cover unit cube entries,
 * node orientation, refused input and a flattened wedge. Matrices are flat and row-major: entry
 * (i, j) of an m-node element is at i * m + j.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "heat/conduction.hpp"
#include "fields/solid_shapes.hpp"

using namespace quellarion;
using X = std::vector<std::array<double, 3>>;

namespace {

// Bottom ring first, then the top ring in the same order, so node i + 4 lies directly above node i
// and node 6 is diagonally opposite node 0. The tests below rely on both.
X unit_cube() {
    return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
}

// Natural node positions mapped through an affine distortion.
X mapped(const std::vector<std::array<double, 3>>& nat) {
    X x;
    // The detA expression in the row-sum test repeats these coefficients by hand, so change both
    // together. The determinant is 3.536; being positive, it keeps the node orientation that the
    // hexahedra need.
    for (const auto& p : nat)
        x.push_back({2.0 * p[0] + 0.3 * p[1] + 1.0, 0.2 * p[0] + 1.5 * p[1] - 0.1 * p[2],
                     0.1 * p[1] + 1.2 * p[2] + 0.4 * p[0]});
    return x;
}

struct Shape {
    const char* type;
    X x;
};

std::vector<Shape> shapes() {
    std::vector<std::array<double, 3>> tet10(heat::TET10_NAT.begin(), heat::TET10_NAT.end());
    std::vector<std::array<double, 3>> wedge15(heat::WEDGE15_NAT.begin(), heat::WEDGE15_NAT.end());
    std::vector<std::array<double, 3>> hex20(heat::HEX20_NAT.begin(), heat::HEX20_NAT.end());
    // Linear elements take the leading corner nodes of the quadratic tables: 4 of 10, 6 of 15 and
    // 8 of 20.
    return {{"DC3D4", mapped({tet10.begin(), tet10.begin() + 4})},
            {"C3D6", mapped({wedge15.begin(), wedge15.begin() + 6})},
            {"DC3D8", mapped({hex20.begin(), hex20.begin() + 8})},
            {"C3D8R", mapped({hex20.begin(), hex20.begin() + 8})},
            {"DC3D10", mapped(tet10)},
            {"C3D15", mapped(wedge15)},
            {"DC3D20", mapped(hex20)},
            {"C3D20R", mapped(hex20)}};
}

}  // namespace

TEST(Conduction, RowSumsZeroSymmetricAndLinearFieldExact) {
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.type);
        const double k = 2.5;
        const std::vector<double> K = thermal_element_conductivity(s.type, s.x, k);
        const std::size_t m = s.x.size();
        ASSERT_EQ(K.size(), m * m);
        double scale = 0.0;
        for (double v : K) scale = std::max(scale, std::abs(v));
        for (std::size_t i = 0; i < m; ++i) {
            double row = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                row += K[i * m + j];
                EXPECT_NEAR(K[i * m + j], K[j * m + i], 1e-12 * scale);
            }
            EXPECT_NEAR(row, 0.0, 1e-12 * scale);
            EXPECT_GT(K[i * m + i], 0.0);
        }
        // Energy of a linear field T = g . x is k |g|^2 V; patch-test the volume via
        // two fields: T = x gives T^T K T = k V.
        std::vector<double> T(m);
        for (std::size_t a = 0; a < m; ++a) T[a] = s.x[a][0];
        double e = 0.0;
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j) e += T[i] * K[i * m + j] * T[j];
        // Volume of the affine image: |det A| times the natural volume.
        const double detA = 2.0 * (1.5 * 1.2 - (-0.1) * 0.1) - 0.3 * (0.2 * 1.2 - (-0.1) * 0.4) +
                            0.0;
        // A hexahedron spans -1 to 1 on each natural axis, hence 8, so its expected energy is 2.5
        // * 3.536 * 8 = 70.72.
        const double nat_volume = (m == 4 || m == 10) ? 1.0 / 6.0 : (m == 6 || m == 15) ? 1.0 : 8.0;
        EXPECT_NEAR(e, k * std::abs(detA) * nat_volume, 1e-10 * k * nat_volume * std::abs(detA));
    }
}

TEST(Conduction, UnitCubeEntries) {
    const std::vector<double> K = thermal_element_conductivity("DC3D8", unit_cube(), 1.0);
    EXPECT_NEAR(K[0], 1.0 / 3.0, 1e-14);
    // Each direction contributes -1 * 1/6 * 1/6 = -1/36, and the three add up to -1/12.
    EXPECT_NEAR(K[0 * 8 + 6], -1.0 / 12.0, 1e-14);
    // The reduced-integration name must still get the full rule: a single centre point would give
    // K[0] = 3 * (1/4)^2 = 3/16, not 1/3.
    EXPECT_EQ(K, thermal_element_conductivity("C3D8R", unit_cube(), 1.0));
}

TEST(Conduction, InvertedElementsRefused) {
    X x = unit_cube();
    for (int i = 0; i < 4; ++i) std::swap(x[i], x[i + 4]);
    EXPECT_THROW(thermal_element_conductivity("DC3D8", x, 1.0), std::domain_error);
    std::vector<std::array<double, 3>> hex20(heat::HEX20_NAT.begin(), heat::HEX20_NAT.end());
    for (auto& p : hex20) p[2] = -p[2];  // mirrored: negative Jacobian everywhere
    EXPECT_THROW(thermal_element_conductivity("DC3D20", hex20, 1.0), std::domain_error);
    // The tetrahedron uses |V|: swapping two nodes permutes the matrix.
    const X t = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const X ts = {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const auto K = thermal_element_conductivity("DC3D4", t, 1.0);
    const auto Ks = thermal_element_conductivity("DC3D4", ts, 1.0);
    // Index 5 is entry (1, 1), the place node 0 of t takes in ts. Both equal |(-1, -1, -1)|^2 / 6
    // = 0.5.
    EXPECT_NEAR(K[0], Ks[5], 1e-14);
    EXPECT_NEAR(K[1 * 4 + 2], Ks[0 * 4 + 2], 1e-14);
}

TEST(Conduction, RefusalsAndDegenerateWedge) {
    struct Case {
        const char* type;
        int nodes;
        const char* message;
    };
    for (const Case& c : {Case{"DC3D10", 9, "DC3D10 需要 10 节点"}, Case{"C3D10", 9, "DC3D10 需要 10 节点"},
                          Case{"C3D20", 19, "DC3D20 需要 20 节点"}, Case{"DC3D8", 6, "DC3D8 需要 8 节点"},
                          Case{"C3D4", 3, "DC3D4 需要 4 节点"}, Case{"C3D8I", 8, "不支持的单元类型: C3D8I"}}) {
        // All nodes coincide, so the type and count checks must come before any geometry check. A
        // std::domain_error is not a std::runtime_error and would escape the catch below.
        X x(c.nodes, {0, 0, 0});
        try {
            thermal_element_conductivity(c.type, x, 1.0);
            ADD_FAILURE() << c.type;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    const X flat = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // A wedge of zero height yields a zero matrix instead of an exception, and a NaN entry would
    // fail this comparison too.
    for (double v : thermal_element_conductivity("DC3D6", flat, 1.0)) EXPECT_EQ(v, 0.0);
}

TEST(Conduction, QuadraticShapesArePartitionsOfUnityWithConsistentDerivatives) {
    using Fn = void (*)(double, double, double, std::vector<double>&, std::vector<heat::Vec3>&);
    const std::array<double, 3> p = {0.21, 0.17, -0.33};
    for (Fn fn : {Fn(&heat::tet10_shape), Fn(&heat::wedge15_shape), Fn(&heat::hex20_shape)}) {
        std::vector<double> N, Np, Nm;
        std::vector<heat::Vec3> dN, d;
        fn(p[0], p[1], p[2], N, dN);
        double sum = 0.0;
        for (double v : N) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-13);
        for (int k = 0; k < 3; ++k) {
            auto q = p, r = p;
            q[k] += 1e-6;
            r[k] -= 1e-6;
            // Np, Nm and d are reused for each direction, so fn must overwrite its outputs, not
            // append. With a step of 1e-6 the round-off in the central difference is near 1e-10,
            // well under the 1e-7 tolerance.
            fn(q[0], q[1], q[2], Np, d);
            fn(r[0], r[1], r[2], Nm, d);
            for (std::size_t a = 0; a < N.size(); ++a)
                EXPECT_NEAR((Np[a] - Nm[a]) / 2e-6, dN[a][k], 1e-7);
        }
    }
}
