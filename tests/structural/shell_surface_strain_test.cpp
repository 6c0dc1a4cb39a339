// Shell strains at a height through the thickness, at the element nodes: a
// membrane stretch and a pure bending state against their closed forms at both
// faces, the same fields on a turned element, bilinear extrapolation of S4,
// the one centre value of S4R, the warp of S4 under a rigid rotation, the
// orthotropic geometric membrane of composite S4R, and the cases that give zeros.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "structural/shell_surface_strain.hpp"
#include "structural_fixtures.hpp"

namespace quellarion {
namespace {

using P3 = std::array<double, 3>;
using V6 = std::array<double, 6>;
using structural_test::one_element;
using structural_test::rotation;

const std::vector<P3> kRectangle = {{-1.0, -0.5, 0.0}, {1.0, -0.5, 0.0}, {1.0, 0.5, 0.0}, {-1.0, 0.5, 0.0}};
const std::vector<P3> kTriangle = {{0.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};
constexpr double kThickness = 0.1;

Model shell(const std::string& type, const std::vector<P3>& x) {
    Model m = one_element(type, x);
    m.section_thicknesses["E"] = kThickness;
    return m;
}

// Six DOFs per node from a translation field and a rotation field of the position.
template <class T, class R>
std::vector<double> dofs(const Model& m, T translation, R rotation_field) {
    std::vector<double> u;
    for (std::int32_t id : m.elements.at(1).nodes) {
        const P3 x = m.nodes.at(id);
        const P3 t = translation(x), r = rotation_field(x);
        u.insert(u.end(), {t[0], t[1], t[2], r[0], r[1], r[2]});
    }
    return u;
}

std::vector<V6> strains(const Model& m, const std::vector<double>& u, double offset,
                        const KernelContext& ctx = KernelContext{}) {
    std::vector<V6> out;
    structural_shell_surface_strain_elnode(ctx, m, 1, m.elements.at(1), u, offset, out);
    return out;
}

void expect_every_node(const std::vector<V6>& got, const V6& want, double tol, const std::string& what) {
    for (std::size_t k = 0; k < got.size(); ++k)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(got[k][j], want[j], tol) << what << " node " << k << " component " << j;
}

// S4R takes its geometric membrane on the displaced element (the current
// corners P + a), so it meets the linear membrane strain to second order in
// the strain only: within `quadratic` times the square of the largest strain.
struct Case {
    std::string type;
    const std::vector<P3>* x;
    double quadratic = 0.0;
};
const Case kTypes[] = {{"S4", &kRectangle}, {"S4R", &kRectangle, 2.0}, {"S3", &kTriangle}, {"S3R", &kTriangle}};

TEST(ShellSurfaceStrain, MembraneStretchIsTheSameAtBothFaces) {
    const double a = 1e-3, b = 2e-4, c = -3e-4, d = -4e-4;
    for (const Case& k : kTypes) {
        const Model m = shell(k.type, *k.x);
        const auto u = dofs(
            m, [&](const P3& x) { return P3{a * x[0] + b * x[1], c * x[0] + d * x[1], 0.0}; },
            [](const P3&) { return P3{0.0, 0.0, 0.0}; });
        for (double offset : {-0.5, 0.0, 0.5}) {
            const auto e = strains(m, u, offset);
            ASSERT_EQ(e.size(), k.x->size());
            expect_every_node(e, {a, d, 0.0, b + c, 0.0, 0.0}, 1e-15 + k.quadratic * a * a,
                              k.type + " offset " + std::to_string(offset));
        }
    }
}

TEST(ShellSurfaceStrain, PureBendingGivesOppositeFaceStrainsOfHalfTheThicknessTimesTheCurvature) {
    // w = -(k1 x^2 + k2 y^2)/2 with its slopes as rotations: theta_x = dw/dy,
    // theta_y = -dw/dx; the faces stretch by +-t/2 times the curvatures.
    const double k1 = 0.02, k2 = -0.008;
    for (const Case& k : kTypes) {
        const Model m = shell(k.type, *k.x);
        const auto u = dofs(
            m, [&](const P3& x) { return P3{0.0, 0.0, -(k1 * x[0] * x[0] + k2 * x[1] * x[1]) / 2.0}; },
            [&](const P3& x) { return P3{-k2 * x[1], k1 * x[0], 0.0}; });
        for (double offset : {-0.5, 0.0, 0.5}) {
            const double z = offset * kThickness;
            expect_every_node(strains(m, u, offset), {z * k1, z * k2, 0.0, 0.0, 0.0, 0.0}, 1e-16,
                              k.type + " offset " + std::to_string(offset));
        }
        const auto top = strains(m, u, 0.5), bottom = strains(m, u, -0.5);
        EXPECT_DOUBLE_EQ(top[0][0], 1e-3) << k.type;
        EXPECT_DOUBLE_EQ(bottom[0][0], -1e-3) << k.type;
    }
}

TEST(ShellSurfaceStrain, ATurnedElementGivesTheSameLocalStrains) {
    // Stretch plus bending on the flat element, then the element, its
    // displacements and rotations turned together: the local values stay.
    const double l = std::sqrt(0.3 * 0.3 + 0.5 * 0.5 + 0.8 * 0.8);
    const auto R = rotation({0.3 / l, -0.5 / l, 0.8 / l}, 0.7);
    for (const Case& k : kTypes) {
        std::vector<P3> turned;
        for (const P3& x : *k.x) turned.push_back(structural_test::apply(R, x));
        const Model flat = shell(k.type, *k.x), rotated = shell(k.type, turned);
        const auto t_flat = [](const P3& x) { return P3{1e-3 * x[0] + 2e-4 * x[1], -5e-4 * x[1], 0.0}; };
        const auto r_flat = [](const P3& x) { return P3{0.01 * x[1], 0.02 * x[0], 0.0}; };
        const auto u_flat = dofs(flat, t_flat, r_flat);
        std::vector<double> u_turned;
        for (std::size_t i = 0; i < k.x->size(); ++i) {
            const P3 t = structural_test::apply(R, t_flat((*k.x)[i])), r = structural_test::apply(R, r_flat((*k.x)[i]));
            u_turned.insert(u_turned.end(), {t[0], t[1], t[2], r[0], r[1], r[2]});
        }
        const auto a = strains(flat, u_flat, 0.5), b = strains(rotated, u_turned, 0.5);
        for (std::size_t n = 0; n < a.size(); ++n)
            for (int j = 0; j < 6; ++j) EXPECT_NEAR(b[n][j], a[n][j], 1e-15 + k.quadratic * 1e-6) << k.type << " node " << n;
    }
}

TEST(ShellSurfaceStrain, S4ExtrapolatesALinearStrainToItsCornersAndS4RCopiesItsCentre) {
    // u_x = alpha x y: e11 = alpha y and g12 = alpha x, linear, so the corner
    // values of S4 are exact; S4R carries one value to all four corners.
    const double alpha = 1e-3;
    const auto translation = [&](const P3& x) { return P3{alpha * x[0] * x[1], 0.0, 0.0}; };
    const auto still = [](const P3&) { return P3{0.0, 0.0, 0.0}; };
    const Model full = shell("S4", kRectangle);
    const auto e = strains(full, dofs(full, translation, still), 0.5);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(e[k][0], alpha * kRectangle[k][1], 1e-15) << k;
        EXPECT_NEAR(e[k][1], 0.0, 1e-15) << k;
        EXPECT_NEAR(e[k][3], alpha * kRectangle[k][0], 1e-15) << k;
    }
    const Model reduced = shell("S4R", kRectangle);
    const auto r = strains(reduced, dofs(reduced, translation, still), 0.5);
    for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(r[k], r[0]) << k;
}

TEST(ShellSurfaceStrain, TheWarpOffsetOfS4KeepsARigidRotationFreeOfStrain) {
    // One corner raised (n stays normal to e1): the warp terms take the
    // rotation's share out of the nodal displacements; a composite S4 whose
    // laminate is dropped drops the warp too and strains.
    const std::vector<P3> warped = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0.2}, {0, 1, 0}};
    const P3 omega{0.004, -0.003, 0.002};
    const auto rigid = [&](const P3& x) {
        return P3{omega[1] * x[2] - omega[2] * x[1], omega[2] * x[0] - omega[0] * x[2], omega[0] * x[1] - omega[1] * x[0]};
    };
    const auto turn = [&](const P3&) { return omega; };
    Model m = shell("S4", warped);
    const auto u = dofs(m, rigid, turn);
    expect_every_node(strains(m, u, 0.5), {}, 1e-17, "warped S4");

    StructuralSwitches drop;
    drop.composite_s4_without_laminate = true;
    KernelContext ctx;
    ctx.structural = &drop;
    expect_every_node(strains(m, u, 0.5, ctx), {}, 1e-17, "no composite section: the switch does nothing");
    m.composite_sets.insert("E");
    expect_every_node(strains(m, u, 0.5), {}, 1e-17, "composite S4 with its laminate");
    double largest = 0.0;
    for (const V6& v : strains(m, u, 0.5, ctx))
        for (double x : v) largest = std::max(largest, std::abs(x));
    EXPECT_GT(largest, 1e-5);
}

TEST(ShellSurfaceStrain, CompositeS4RTakesTheLaminatePoissonRatiosOnlyWithTheOrthotropicSwitch) {
    const std::vector<P3> skew = {{0, 0, 0}, {1.5, 0.2, 0}, {1.2, 1.1, 0}, {0.1, 0.9, 0}};
    Model m = shell("S4R", skew);
    Material ply;
    ply.name = "L";
    ply.lamina = true;
    ply.lamina_constants = {140e3, 10e3, 0.3, 5e3, 5e3, 3.5e3};
    m.materials["L"] = ply;
    m.shell_layers["E"] = {{0.05, 0.0}, {0.05, 90.0}};
    m.shell_layer_materials["E"] = {"L", "L"};
    m.composite_sets.insert("E");
    const auto u = dofs(
        m, [](const P3& x) { return P3{1e-3 * x[0] * x[1], -2e-3 * x[0] * x[0], 0.0}; },
        [](const P3&) { return P3{0.0, 0.0, 0.0}; });
    const auto plain = strains(m, u, 0.0);

    ShellSwitches ortho;
    ortho.orthotropic_geometric_membrane = true;
    KernelContext on;
    on.shells = &ortho;
    const auto turned_on = strains(m, u, 0.0, on);
    EXPECT_GT(std::abs(turned_on[0][0] - plain[0][0]) + std::abs(turned_on[0][1] - plain[0][1]), 1e-7);

    StructuralSwitches drop;
    drop.composite_s4_without_laminate = true;
    KernelContext both = on;
    both.structural = &drop;
    EXPECT_EQ(strains(m, u, 0.0, both), plain);
}

TEST(ShellSurfaceStrain, TheThicknessComesFromTheSetThenItsBareNameThenTheFirstSection) {
    struct Row {
        std::string set;
        std::map<std::string, double> sections;
        double thickness;
    };
    const Row rows[] = {{"E", {{"E", 0.1}, {"A", 0.3}}, 0.1},
                        {"PART-1.E", {{"E", 0.2}}, 0.2},
                        {"E", {{"A", 0.3}, {"B", 0.4}}, 0.3},
                        {"E", {}, 1.0}};
    const double kappa = 0.01;
    for (const Row& row : rows) {
        Model m = shell("S4", kRectangle);
        m.elsets.clear();
        m.section_materials.clear();
        m.elsets[row.set] = {1};
        m.section_thicknesses = row.sections;
        const auto u = dofs(
            m, [](const P3&) { return P3{0.0, 0.0, 0.0}; }, [&](const P3& x) { return P3{0.0, kappa * x[0], 0.0}; });
        EXPECT_NEAR(strains(m, u, 0.5)[0][0], 0.5 * row.thickness * kappa, 1e-17) << row.set;
    }
}

TEST(ShellSurfaceStrain, UnsupportedInputGivesZerosAndAMissingNodeThrows) {
    const auto bend = [](const Model& m) {
        return dofs(
            m, [](const P3& x) { return P3{1e-3 * x[0], 0.0, 0.0}; }, [](const P3& x) { return P3{0.0, 0.01 * x[0], 0.0}; });
    };
    Model nlgeom = shell("S4", kRectangle);
    nlgeom.nlgeom = true;
    expect_every_node(strains(nlgeom, bend(nlgeom), 0.5), {}, 0.0, "NLGEOM");
    EXPECT_EQ(strains(nlgeom, bend(nlgeom), 0.5).size(), 4u);

    const Model s4 = shell("S4", kRectangle);
    std::vector<double> short_u = bend(s4);
    short_u.pop_back();
    expect_every_node(strains(s4, short_u, 0.5), {}, 0.0, "short u");
    std::vector<double> long_u = bend(s4);
    long_u.insert(long_u.end(), 6, 1.0);
    expect_every_node(strains(s4, long_u, 0.0), {1e-3, 0, 0, 0, 0, 0}, 1e-15, "only the first 6n entries");

    const Model line = shell("S4", {{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(strains(line, std::vector<double>(12, 1.0), 0.5), std::vector<V6>(2, V6{}));

    const Model flat = shell("S3", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    expect_every_node(strains(flat, bend(flat), 0.5), {}, 0.0, "collinear triangle");

    Model missing = shell("S4", kRectangle);
    missing.nodes.erase(3);
    EXPECT_THROW(strains(missing, std::vector<double>(24, 0.0), 0.5), std::out_of_range);
}

}  // namespace
}  // namespace quellarion
