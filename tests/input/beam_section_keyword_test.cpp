// *BEAM SECTION and *BEAM GENERAL SECTION read from decks: the properties and
// material each section leaves under its element set, and the refusals of
// shapes, dimensions and elastic data that would give another section.
// Beam elements are refused at *ELEMENT until their kernels exist, so the
// decks carry the section's set without elements.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "input/resolution/beam_section_properties.hpp"
#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;
using V = BeamProfileGeom::Value;

const char* const kSteel = "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n";

// The keyword line spells set, material and shape in lower case, while the results are looked up
// in upper case, so the names must be matched without regard to case.
TEST(BeamSectionKeyword, RectPropertiesAxisAndMaterial) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kSteel) +
                              "*ELSET, ELSET=B\n"
                              "*BEAM SECTION, ELSET=b, MATERIAL=steel, SECTION=rect\n10., 20.\n0., 1., 0.\n");
    EXPECT_EQ(m.section_materials.at("B"), "STEEL");
    EXPECT_EQ(m.beam_shapes.at("B"), "RECT");
    EXPECT_DOUBLE_EQ(m.section_areas.at("B"), 200.0);
    // With a = 10 and b = 20, I11 is a b^3 / 12, about 6666.7, and I22 is a^3 b / 12, about
    // 1666.7. Exchanging the two dimensions would swap these values without changing the area, so
    // both are checked.
    EXPECT_DOUBLE_EQ(m.beam_i11.at("B"), 200.0 * 400.0 / 12.0);
    EXPECT_DOUBLE_EQ(m.beam_i22.at("B"), 200.0 * 100.0 / 12.0);
    EXPECT_DOUBLE_EQ(m.beam_torsion_constant.at("B"), rect_torsion_constant(10.0, 20.0));
    EXPECT_EQ(m.beam_n1.at("B"), (std::array<double, 3>{0.0, 1.0, 0.0}));
    EXPECT_EQ(m.beam_profiles.count("B"), 0u);
    EXPECT_DOUBLE_EQ(m.materials.at("STEEL").youngs_modulus, 210000.0);  // untouched
}

TEST(BeamSectionKeyword, ProfilesAreStoredWithTheirCentroidalMoments) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kSteel) +
                              "*ELSET, ELSET=P\n*ELSET, ELSET=I\n*ELSET, ELSET=X\n*ELSET, ELSET=C\n"
                              "*BEAM SECTION, ELSET=P, MATERIAL=STEEL, SECTION=PIPE\n1., 0.1\n"
                              "*BEAM SECTION, ELSET=I, MATERIAL=STEEL, SECTION=I\n5., 10., 4., 4., 0.5, 0.5, 0.25\n"
                              "*BEAM SECTION, ELSET=X, MATERIAL=STEEL, SECTION=BOX\n4., 6., 0.6, 0.2, 0.2, 0.2\n"
                              "*BEAM SECTION, ELSET=C, MATERIAL=STEEL, SECTION=CIRC\n1.\n");
    // The wall area is the mean circumference times the thickness, with a mean radius of 1 - 0.1 /
    // 2 = 0.95. This gives 0.19 pi, the same as pi (1^2 - 0.9^2).
    EXPECT_NEAR(m.section_areas.at("P"), 2.0 * std::numbers::pi * 0.95 * 0.1, 1e-14);
    EXPECT_EQ(m.beam_profiles.at("P").fibers.size(), 16u);
    EXPECT_EQ(m.beam_profiles.at("I").shape, "I");
    // Both flanges are 4 wide and 0.5 thick, so the shear centre coincides with the centroid,
    // although the reference height l is given as 5 and not zero.
    EXPECT_DOUBLE_EQ(m.beam_profiles.at("I").value(V::kShearCenterY), 0.0);
    // The stored moment must equal the one from the section function, where l = 5 would show up if
    // the moment were taken about another axis than the centroid.
    EXPECT_DOUBLE_EQ(m.beam_i11.at("I"), i_section(5, 10, 4, 4, 0.5, 0.5, 0.25).i11);
    // The first wall is 0.6 thick and the other three 0.2. The box is no longer symmetric, which
    // moves the shear centre off the centroid; the sign of the offset is part of the check.
    EXPECT_GT(m.beam_profiles.at("X").value(V::kShearCenterX), 0.0);
    EXPECT_DOUBLE_EQ(m.beam_torsion_constant.at("X"), box_section(4, 6, 0.6, 0.2, 0.2, 0.2).torsion_j);
    EXPECT_DOUBLE_EQ(m.section_areas.at("C"), std::numbers::pi);
    // For a solid circle J = pi r^4 / 2, and r = 1 makes the area pi.
    EXPECT_DOUBLE_EQ(m.beam_torsion_constant.at("C"), std::numbers::pi / 2.0);
}

// The data line gives area, I11, I12, I22 and the torsion constant in this order, so the zero in G
// is the product moment.
TEST(BeamSectionKeyword, GeneralSectionValues) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kSteel) +
                              "*ELSET, ELSET=G\n*ELSET, ELSET=H\n"
                              "*BEAM GENERAL SECTION, ELSET=G, MATERIAL=STEEL\n10., 5., 0., 6., 2.\n"
                              "*BEAM GENERAL SECTION, ELSET=H, MATERIAL=STEEL, SECTION=GENERAL\n10.\n");
    // A missing SECTION parameter is stored as an empty shape, not replaced by GENERAL, which is
    // what H gets by naming it.
    EXPECT_EQ(m.beam_shapes.at("G"), "");
    EXPECT_DOUBLE_EQ(m.section_areas.at("G"), 10.0);
    EXPECT_DOUBLE_EQ(m.beam_i11.at("G"), 5.0);
    EXPECT_DOUBLE_EQ(m.beam_i22.at("G"), 6.0);
    EXPECT_DOUBLE_EQ(m.beam_torsion_constant.at("G"), 2.0);
    EXPECT_EQ(m.beam_shapes.at("H"), "GENERAL");
    EXPECT_DOUBLE_EQ(m.section_areas.at("H"), 10.0);
    // Values that the data line leaves out get no entry at all. A stored zero could not be told
    // apart from a stiffness given as zero.
    EXPECT_EQ(m.beam_i11.count("H"), 0u);
    EXPECT_EQ(m.beam_torsion_constant.count("H"), 0u);
}

// The elastic line is the third data line, so the direction line has to be present before it, even
// where its value is not of interest.
TEST(BeamSectionKeyword, OwnElasticLineMakesOrFillsTheMaterial) {
    DeckDir dir;
    // No MATERIAL: a material of the section's own; with MATERIAL, a material
    // without stiffness takes E and nu; one with stiffness keeps its own.
    const Model m = dir.parse(std::string(kSteel) +
                              "*MATERIAL, NAME=BARE\n*DENSITY\n7.8e-9\n"
                              "*ELSET, ELSET=B\n*ELSET, ELSET=F\n*ELSET, ELSET=K\n"
                              "*BEAM SECTION, ELSET=B, SECTION=RECT\n1., 2.\n0., 0., -1.\n210., 80.\n"
                              "*BEAM SECTION, ELSET=F, MATERIAL=BARE, SECTION=CIRC\n1.\n0., 0., -1.\n100., 40.\n"
                              "*BEAM SECTION, ELSET=K, MATERIAL=STEEL, SECTION=CIRC, POISSON=0.2\n1.\n\n"
                              "0., 0., -1.\n100.\n");
    // The generated name carries the set name, so sections of this kind on different sets do not
    // share one material.
    EXPECT_EQ(m.section_materials.at("B"), "BEAMMAT_B");
    const Material& own = m.materials.at("BEAMMAT_B");
    EXPECT_DOUBLE_EQ(own.youngs_modulus, 210.0);
    // The second elastic value is G, from which nu = E / (2G) - 1 = 210 / 160 - 1 = 0.3125.
    EXPECT_DOUBLE_EQ(own.poisson_ratio, 210.0 / 160.0 - 1.0);
    EXPECT_DOUBLE_EQ(m.materials.at("BARE").youngs_modulus, 100.0);
    // BARE had only a density, so it takes E = 100 and nu = 100 / 80 - 1 = 0.25.
    EXPECT_DOUBLE_EQ(m.materials.at("BARE").poisson_ratio, 0.25);
    // Section K offers E = 100 and POISSON=0.2, but STEEL already has a stiffness and neither
    // value may replace it.
    EXPECT_DOUBLE_EQ(m.materials.at("STEEL").youngs_modulus, 210000.0);
    EXPECT_DOUBLE_EQ(m.materials.at("STEEL").poisson_ratio, 0.3);
}

// The choice is made only when it is unambiguous.
TEST(BeamSectionKeyword, SectionWithoutMaterialTakesTheOnlyMaterial) {
    DeckDir dir;
    const Model one = dir.parse(std::string(kSteel) + "*ELSET, ELSET=B\n*BEAM SECTION, ELSET=B, SECTION=CIRC\n1.\n");
    EXPECT_EQ(one.section_materials.at("B"), "STEEL");
    const Model two = dir.parse(std::string(kSteel) + "*MATERIAL, NAME=OTHER\n*ELASTIC\n1., 0.3\n" +
                                "*ELSET, ELSET=B\n*BEAM SECTION, ELSET=B, SECTION=CIRC\n1.\n");
    // With two candidates the material is left empty; parsing still succeeds, and neither one is
    // picked by position in the deck.
    EXPECT_EQ(two.section_materials.at("B"), "");
}

// The part holds neither nodes nor elements, so this follows the section data alone from the part
// to the instance. The results appear under both I1.B and the bare name B.
TEST(BeamSectionKeyword, SectionInsideAPartReachesEachInstance) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kSteel) +
                              "*PART, NAME=P\n*ELSET, ELSET=B\n"
                              "*BEAM SECTION, ELSET=B, MATERIAL=STEEL, SECTION=PIPE\n1., 0.1\n*END PART\n"
                              "*ASSEMBLY, NAME=A\n*INSTANCE, NAME=I1, PART=P\n*END INSTANCE\n*END ASSEMBLY\n");
    EXPECT_EQ(m.section_materials.at("I1.B"), "STEEL");
    EXPECT_DOUBLE_EQ(m.section_areas.at("I1.B"), m.section_areas.at("B"));
    EXPECT_EQ(m.beam_profiles.at("I1.B").shape, "PIPE");
}

// One deck that must be refused, with the diagnostic expected for it. The lines start with the
// section keyword, because the expected keyword is cut from them.
struct BeamRefusal {
    const char* what;
    const char* lines;  // keyword line and data, after the set at line 4
    InputErrorCode code;
    const char* parameter;
    const char* detail;  // a piece of the detail, "" not checked
};

TEST(BeamSectionKeyword, Refusals) {
    using C = InputErrorCode;
    // The code separates two situations: UNSUPPORTED_PARAMETER for input that is understood but
    // not implemented, INVALID_INPUT for values that make no valid section. The elastic cases sit
    // at or beyond the open interval (-0.9, 0.49): 210 / 140 - 1 = 0.5, 10 / 200 - 1 = -0.95, and
    // 0.49 itself, which is excluded. A rectangle with one field counts as unsupported, since its
    // single number must not be taken for an area.
    const BeamRefusal cases[] = {
        {"ARB shape", "*BEAM SECTION, ELSET=B, MATERIAL=STEEL, SECTION=ARB\n1., 2.\n", C::UNSUPPORTED_PARAMETER,
         "SECTION=ARB", ""},
        {"GENERAL in *BEAM SECTION", "*BEAM SECTION, ELSET=B, SECTION=GENERAL\n1.\n", C::UNSUPPORTED_PARAMETER,
         "SECTION=GENERAL", ""},
        {"no shape", "*BEAM SECTION, ELSET=B, MATERIAL=STEEL\n1., 2.\n", C::UNSUPPORTED_PARAMETER,
         "SECTION=<缺省>", ""},
        {"PIPE in general", "*BEAM GENERAL SECTION, ELSET=B, SECTION=PIPE\n1., 0.1\n", C::UNSUPPORTED_PARAMETER,
         "SECTION=PIPE", ""},
        {"product moment", "*BEAM GENERAL SECTION, ELSET=B\n10., 5., 1., 6., 2.\n", C::UNSUPPORTED_PARAMETER,
         "I12", ""},
        {"RECT one field", "*BEAM SECTION, ELSET=B, SECTION=RECT\n10.\n", C::UNSUPPORTED_PARAMETER,
         "SECTION=RECT",
         "梁截面 SECTION=RECT 尚未实现（只支持 RECT/CIRC/ARB/GENERAL），不能把首个数据当面积"},
        {"RECT words", "*BEAM SECTION, ELSET=B, SECTION=RECT\nwide, 2.\n", C::INVALID_INPUT, "SECTION=RECT",
         "RECT 截面尺寸必须是数值，不能读作 0：wide"},
        {"RECT trailing text", "*BEAM SECTION, ELSET=B, SECTION=RECT\n1., 2mm\n", C::INVALID_INPUT,
         "SECTION=RECT", "2mm"},
        {"RECT zero", "*BEAM SECTION, ELSET=B, SECTION=RECT\n0., 2.\n", C::INVALID_INPUT, "SECTION=RECT",
         "RECT 截面尺寸 a, b 必须为正"},
        {"CIRC words", "*BEAM SECTION, ELSET=B, SECTION=CIRC\nr\n", C::INVALID_INPUT, "SECTION=CIRC", "r"},
        {"I flange word", "*BEAM SECTION, ELSET=B, SECTION=I\n0., 10., b1, 4., 0.5, 0.5, 0.25\n",
         C::INVALID_INPUT, "SECTION=I", "b1"},
        {"PIPE one field", "*BEAM SECTION, ELSET=B, SECTION=PIPE\n1.\n", C::INVALID_INPUT, "SECTION=PIPE",
         "PIPE 截面需要外半径 r 与壁厚 t"},
        {"PIPE solid", "*BEAM SECTION, ELSET=B, SECTION=PIPE\n1., 1.\n", C::INVALID_INPUT, "SECTION=PIPE",
         "PIPE 截面尺寸必须满足 0 < t < r"},
        {"I six fields", "*BEAM SECTION, ELSET=B, SECTION=I\n0., 10., 4., 4., 0.5, 0.5\n", C::INVALID_INPUT,
         "SECTION=I", "I 截面需要 l, h, b1, b2, t1, t2, t3 共 7 个尺寸参数"},
        {"I no flange", "*BEAM SECTION, ELSET=B, SECTION=I\n0., 10., 0., 0., 0., 0., 0.25\n", C::INVALID_INPUT,
         "SECTION=I", "I 截面尺寸非法"},
        {"BOX two fields", "*BEAM SECTION, ELSET=B, SECTION=BOX\n4., 6.\n", C::INVALID_INPUT, "SECTION=BOX",
         "BOX 截面至少需要 a, b, t1 参数"},
        {"BOX walls meet", "*BEAM SECTION, ELSET=B, SECTION=BOX\n1., 6., 1.\n", C::INVALID_INPUT, "SECTION=BOX",
         "BOX 截面尺寸或壁厚非法"},
        {"G gives nu 0.5", "*BEAM SECTION, ELSET=B, SECTION=CIRC\n1.\n0., 0., -1.\n210., 70.\n", C::INVALID_INPUT,
         "DATA", "泊松比 0.5（E/(2G) - 1，E = 210，G = 70） 不在 (-0.9, 0.49) 内"},
        {"G gives nu -0.95", "*BEAM SECTION, ELSET=B, SECTION=CIRC\n1.\n0., 0., -1.\n10., 100.\n",
         C::INVALID_INPUT, "DATA", "泊松比 -0.95（E/(2G) - 1"},
        {"POISSON 0.49", "*BEAM SECTION, ELSET=B, SECTION=CIRC, POISSON=0.49\n1.\n0., 0., -1.\n210., 80.\n",
         C::INVALID_INPUT, "POISSON", "梁截面 ELSET=B 的泊松比 0.49（POISSON=） 不在 (-0.9, 0.49) 内，不能改用 0.3 而改变给出的弹性常数"},
        {"unread parameter", "*BEAM SECTION, ELSET=B, SECTION=CIRC, DENSITY=7.8e-9\n1.\n",
         C::UNSUPPORTED_PARAMETER, "DENSITY", ""},
        {"no set", "*BEAM SECTION, SECTION=CIRC\n1.\n", C::INVALID_INPUT, "ELSET", ""},
    };
    DeckDir dir;
    for (const BeamRefusal& c : cases) {
        // Each case supplies its own keyword and data after the common head, so a refusal can only
        // come from the lines under test.
        const std::string path = dir.write("deck.inp", std::string(kSteel) + "*ELSET, ELSET=B\n" + c.lines);
        const InputDiagnostic d = refusal_of(path);
        EXPECT_EQ(d.code, c.code) << c.what;
        // The text up to the first comma is the keyword, which tells *BEAM SECTION from *BEAM
        // GENERAL SECTION.
        EXPECT_EQ(d.keyword, std::string(c.lines).substr(0, std::string(c.lines).find(',')) ) << c.what;
        EXPECT_EQ(d.parameter, c.parameter) << c.what;
        // The diagnostic points at the keyword line even when the offending value stands on a data
        // line below it.
        EXPECT_EQ(d.line, 5) << c.what;
        // An empty expected detail is found at position 0 in any string, so the cases with "" pass
        // this check whatever the text is.
        EXPECT_NE(d.detail.find(c.detail), std::string::npos) << c.what << ": " << d.detail;
    }
}

// What stays accepted at the edges of the refusals above.
TEST(BeamSectionKeyword, AdmissibleElasticLines) {
    // All three sections leave out MATERIAL although STEEL is the only material in the deck. A and
    // B still get materials of their own, because their elastic line takes precedence over that
    // default.
    DeckDir dir;
    const Model m = dir.parse(std::string(kSteel) +
                              "*ELSET, ELSET=A\n*ELSET, ELSET=B\n*ELSET, ELSET=C\n"
                              // E without G: nu 0.3; POISSON wins over G.
                              "*BEAM SECTION, ELSET=A, SECTION=CIRC\n1.\n0., 0., -1.\n210.\n"
                              "*BEAM SECTION, ELSET=B, SECTION=CIRC, POISSON=0.1\n1.\n0., 0., -1.\n210., 70.\n"
                              // No E: nothing is made, and nothing is refused.
                              "*BEAM SECTION, ELSET=C, SECTION=CIRC\n1.\n0., 0., -1.\n0., 70.\n");
    EXPECT_DOUBLE_EQ(m.materials.at("BEAMMAT_A").poisson_ratio, 0.3);
    // G = 70 would give nu = 210 / 140 - 1 = 0.5, which is refused among the cases above.
    // POISSON=0.1 is used instead, so G is not even checked here.
    EXPECT_DOUBLE_EQ(m.materials.at("BEAMMAT_B").poisson_ratio, 0.1);
    // With E = 0 the G value is ignored too: no material is generated from a shear modulus alone.
    EXPECT_EQ(m.materials.count("BEAMMAT_C"), 0u);
}

}  // namespace
}  // namespace quellarion
