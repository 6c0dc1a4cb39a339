#include <gtest/gtest.h>

#include <cmath>

#include "model/model.hpp"
#include "results/gauss_to_nodes.hpp"
#include "results/section_point_results.hpp"

using namespace quellarion;

namespace {

Model square_shell(std::array<double, 3> fourth) {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {1, 0, 0};
    m.nodes[3] = {1, 1, 0};
    m.nodes[4] = fourth;
    Element e;
    e.type = "S4R";
    e.nodes = {1, 2, 3, 4};
    m.elements[1] = e;
    return m;
}

TEST(ShellSectionFlip, FlatConvexAndFolded) {
    const Model flat = square_shell({0, 1, 0});
    EXPECT_FALSE(shell_element_section_flip(flat, flat.elements.at(1)));
    EXPECT_EQ(shell_section_physical_layer(flat, flat.elements.at(1), 1), 0);
    EXPECT_EQ(shell_section_physical_layer(flat, flat.elements.at(1), 5), 4);
    EXPECT_EQ(shell_section_physical_layer(flat, flat.elements.at(1), 3), 0);

    const Model folded = square_shell({2, -1, 0});
    EXPECT_TRUE(shell_element_section_flip(folded, folded.elements.at(1)));
    EXPECT_EQ(shell_section_physical_layer(folded, folded.elements.at(1), 1), 4);
    EXPECT_EQ(shell_section_physical_layer(folded, folded.elements.at(1), 5), 0);

    // Triangles and solids are never flipped.
    Model tri = folded;
    tri.elements[1].type = "S3";
    tri.elements[1].nodes = {1, 3, 2};
    EXPECT_FALSE(shell_element_section_flip(tri, tri.elements.at(1)));
    Model solid = folded;
    solid.elements[1].type = "C3D8";
    EXPECT_FALSE(shell_element_section_flip(solid, solid.elements.at(1)));
}

TEST(ShellLayerValues, OnePointAndFourPointLayouts) {
    // One in-plane point: states 0..4 are layers 0..4.
    std::vector<GaussPointState> five(5);
    for (int l = 0; l < 5; ++l) {
        five[l].stress[0] = 10.0 * l;
        five[l].peeq = -0.1 * l;
    }
    ElementNodalValues out;
    shell_layer_values(4, 4, five, out);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(out.stress[n][0], 40.0);
        EXPECT_DOUBLE_EQ(out.peeq[n], -0.4);  // as stored
    }
    // Four in-plane points, a field linear in xi on layer 2: exact at the corners.
    std::vector<GaussPointState> twenty(20);
    const double g = 0.5773502691896258;
    const double xi_k[4] = {-g, g, g, -g};
    for (int k = 0; k < 4; ++k) twenty[5 * k + 2].strain[0] = 1.0 + 2.0 * xi_k[k];
    shell_layer_values(2, 4, twenty, out);
    const double xi_n[4] = {-1, 1, 1, -1};
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(out.strain[n][0], 1.0 + 2.0 * xi_n[n], 1e-12);
    // Unsupported layout: zeros.
    shell_layer_values(4, 8, twenty, out);
    EXPECT_EQ(out.strain[7][0], 0.0);
}

Model circular_b31() {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {2, 0, 0};
    Element e;
    e.type = "B31";
    e.nodes = {1, 2};
    m.elements[3] = e;
    m.elsets["B"] = {3};
    m.section_materials["B"] = "M";
    m.beam_shapes["B"] = "CIRC";
    m.beam_n1["B"] = {0, 0, 1};
    m.section_areas["B"] = M_PI * 0.25;  // r = 0.5
    Material mat;
    mat.name = "M";
    mat.youngs_modulus = 100.0;
    mat.poisson_ratio = 0.25;
    m.materials["M"] = mat;
    return m;
}

TEST(CircularBeamSections, PureAxialLoad) {
    const Model m = circular_b31();
    const Material* mat = &m.materials.at("M");
    FieldResult fr;
    ElementNodalValues nodal;
    nodal.reset(2);
    std::vector<double> ue(12, 0.0);
    ue[6] = 0.004;  // axial strain 0.002 over L = 2
    double eprin = -1.0;
    ASSERT_TRUE(circular_beam_section_points(m, 3, m.elements.at(3), mat, {{0, 0, 0}, {2, 0, 0}}, ue,
                                             {0.0, 0.0}, fr, nodal, eprin));
    ASSERT_EQ(fr.beam_sections.size(), 8u);
    for (const auto& [key, r] : fr.beam_sections) {
        const auto [point, node, eid] = key;
        EXPECT_EQ(eid, 3);
        EXPECT_TRUE(point == 3 || point == 7 || point == 11 || point == 15);
        EXPECT_NEAR(r.strain[0], 0.002, 1e-15);
        EXPECT_NEAR(r.stress[0], 0.2, 1e-13);
        for (int c = 1; c < 6; ++c) {
            EXPECT_NEAR(r.strain[c], 0.0, 1e-15);
            EXPECT_NEAR(r.stress[c], 0.0, 1e-13);
        }
        EXPECT_NEAR(std::hypot(r.y, r.z), 0.5, 1e-15);
    }
    EXPECT_NEAR(nodal.stress[1][0], 0.2, 1e-13);
    EXPECT_NEAR(eprin, 0.002, 1e-15);

    // A temperature change or a non-circular section leaves the element alone.
    FieldResult untouched;
    EXPECT_FALSE(circular_beam_section_points(m, 3, m.elements.at(3), mat, {{0, 0, 0}, {2, 0, 0}},
                                              ue, {0.0, 1.0}, untouched, nodal, eprin));
    Model rect = m;
    rect.beam_shapes["B"] = "RECT";
    EXPECT_FALSE(circular_beam_section_points(rect, 3, rect.elements.at(3), mat,
                                              {{0, 0, 0}, {2, 0, 0}}, ue, {0.0, 0.0}, untouched,
                                              nodal, eprin));
    EXPECT_TRUE(untouched.beam_sections.empty());
}

// Deflection v = a x^3 along a2 = -y (n1 = z, so a1 = z): the cubic beams see
// the exact end curvatures v''(0) = 0 and v''(L) = 6 a L, the linear beams their
// mean 3 a L at both ends. Rim point 3 (z = -r) carries the bending strain r v''.
TEST(CircularBeamSections, BendingCurvatureAtTheEnds) {
    const double a = 0.001, L = 2.0, r = 0.5;
    std::vector<double> ue(12, 0.0);
    ue[7] = -a * L * L * L;       // u_y at the second node
    ue[11] = -3.0 * a * L * L;    // rotation about z there
    const struct {
        const char* type;
        double k0, k1;  // curvature seen at end 0 and end 1
    } cases[] = {{"B33", 0.0, 6 * a * L}, {"B23", 0.0, 6 * a * L}, {"B31", 3 * a * L, 3 * a * L}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Model m = circular_b31();
        m.elements[3].type = c.type;
        FieldResult fr;
        ElementNodalValues nodal;
        nodal.reset(2);
        double eprin = 0.0;
        ASSERT_TRUE(circular_beam_section_points(m, 3, m.elements.at(3), &m.materials.at("M"),
                                                 {{0, 0, 0}, {2, 0, 0}}, ue, {0.0, 0.0}, fr, nodal,
                                                 eprin));
        EXPECT_NEAR(fr.beam_sections.at({3, 1, 3}).strain[0], r * c.k0, 1e-15);
        EXPECT_NEAR(fr.beam_sections.at({11, 1, 3}).strain[0], -r * c.k0, 1e-15);
        EXPECT_NEAR(fr.beam_sections.at({3, 2, 3}).strain[0], r * c.k1, 1e-15);
        EXPECT_NEAR(fr.beam_sections.at({11, 2, 3}).strain[0], -r * c.k1, 1e-15);
        // Points 7 and 15 lie on the neutral axis of this bending.
        EXPECT_NEAR(fr.beam_sections.at({7, 2, 3}).strain[0], 0.0, 1e-15);
        EXPECT_NEAR(nodal.stress[1][0], 100.0 * r * c.k1, 1e-12);
        EXPECT_NEAR(eprin, std::max(r * c.k0, 0.0), 1e-15);
    }
}

TEST(CircularBeamSections, TorsionGivesRimShear) {
    const Model m = circular_b31();
    FieldResult fr;
    ElementNodalValues nodal;
    nodal.reset(2);
    std::vector<double> ue(12, 0.0);
    ue[9] = 0.02;  // twist 0.02 over L = 2: rim shear strain g = r * 0.01 = 0.005
    double eprin = 0.0;
    ASSERT_TRUE(circular_beam_section_points(m, 3, m.elements.at(3), &m.materials.at("M"),
                                             {{0, 0, 0}, {2, 0, 0}}, ue, {0.0, 0.0}, fr, nodal, eprin));
    // Principal strain of the engineering shear g taken as the section's tau: g itself.
    EXPECT_NEAR(eprin, 0.005, 1e-15);
    const BeamSectionResult& p3 = fr.beam_sections.at({3, 1, 3});
    const double G = 100.0 / 2.5;
    // d = a1 at point 3; with n1 = z the section axes are a2 = -y, a1 = z.
    EXPECT_NEAR(std::abs(p3.strain[4]), 0.005, 1e-15);  // engineering 13 shear
    EXPECT_NEAR(std::abs(p3.stress[4]), G * 0.005, 1e-12);
}

}  // namespace
