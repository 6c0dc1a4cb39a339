// Steps, boundary conditions, loads, temperatures, materials, sections and
// the end-of-deck defaults, read through parse_inp.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

// Decks are built from string pieces, parsed, and the finished model is compared with values
// worked out by hand; the last test runs a table of faulty decks through refusal_of. Most decks
// start with this cube, whose BOTTOM and TOP sets carry the supports and loads. Several tests
// follow a value along its path: from the deck line into a step's record, from there into the
// step's evaluated values, and for the first step on into the model level. Refusal tests depend on
// the exact line count of these pieces.
const char* const kCubeMesh =
    "*NODE\n"
    "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
    "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
    "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*NSET, NSET=BOTTOM\n1, 2, 3, 4\n"
    "*NSET, NSET=TOP\n5, 6, 7, 8\n";

// The material is named Steel and used as STEEL, so each deck with these lines also needs names to
// match without regard to case.
const char* const kCubeProps =
    "*MATERIAL, NAME=Steel\n*ELASTIC\n210000., 0.3\n"
    "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n";

std::string cube(const std::string& rest) { return std::string(kCubeMesh) + kCubeProps + rest; }

TEST(InterpreterCube, StaticStepGivesTheCompleteModel) {
    DeckDir dir;
    const Model m = dir.parse(cube(
        "*STEP, NAME=Load\n*STATIC\n0.25, 1.0\n"
        "*BOUNDARY\nBOTTOM, 1, 3\n"
        "*CLOAD\nTOP, 3, -10.\n7, 3, -5.\n"
        "*NODE OUTPUT\nU\n*END STEP\n"));
    ASSERT_EQ(m.steps.size(), 1u);
    const StepDef& s = m.steps[0];
    EXPECT_EQ(s.name, "LOAD");
    EXPECT_EQ(s.procedure, "STATIC");
    EXPECT_DOUBLE_EQ(s.initial_increment, 0.25);
    // Four BOTTOM nodes times DOFs 1 to 3 give 12 entries.
    EXPECT_EQ(s.boundaries.size(), 12u);
    EXPECT_EQ(s.boundary_values.size(), 12u);
    EXPECT_EQ(s.boundaries.at({4, 3}).type, "DISPLACEMENT");
    // Loads on the same node and DOF add up: -10 through TOP and -5 on node 7 itself give -15. The
    // cloads record below does not add up and shows only the later line.
    EXPECT_DOUBLE_EQ(s.cload_values.at({7, 3}), -15.0);
    EXPECT_DOUBLE_EQ(s.cloads.at({7, 3}).value, -5.0);  // the last line's record
    // First step merged into the model level.
    EXPECT_EQ(m.boundary_values.size(), 12u);
    EXPECT_DOUBLE_EQ(m.cload_values.at({5, 3}), -10.0);
    EXPECT_DOUBLE_EQ(m.cload_values.at({7, 3}), -15.0);
    // Defaults.
    EXPECT_EQ(m.temperatures.size(), 8u);
    // The deck sets no temperature, yet each of the 8 nodes has one, equal to its initial value.
    EXPECT_TRUE(m.temperatures_unchanged);
    EXPECT_EQ(m.nsets.at("ALL").size(), 8u);
    EXPECT_EQ(m.elsets.at("ALL"), std::vector<std::int32_t>{1});
    EXPECT_FALSE(m.rotations_needed);
    EXPECT_TRUE(m.element_pass_done);
    EXPECT_EQ(m.materials.at("STEEL").youngs_modulus, 210000.0);
    EXPECT_EQ(m.section_materials.at("CUBE"), "STEEL");
    // An output request is not refused; its keyword is only listed as skipped.
    EXPECT_EQ(m.skipped_keywords, std::vector<std::string>{"*NODE OUTPUT"});
}

TEST(InterpreterCube, EncastreNeedsRotationsAndNamedFormsFollowTheTable) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> dofs;
    };
    // For each axis the SYMM and ASYMM names split the six DOFs between them: XSYMM fixes 1, 5, 6
    // and XASYMM the other three, 2, 3, 4. The lists must stay ascending, since both the
    // comparison and the rotation check below rely on it.
    const Case cases[] = {{"ENCASTRE", {1, 2, 3, 4, 5, 6}}, {"PINNED", {1, 2, 3}}, {"XSYMM", {1, 5, 6}},
                          {"YSYMM", {2, 4, 6}},           {"ZSYMM", {3, 4, 5}}, {"XASYMM", {2, 3, 4}},
                          {"YASYMM", {1, 3, 5}},          {"ZASYMM", {1, 2, 6}}};
    for (const Case& c : cases) {
        // Inside a step and outside it the result has to be the same, because the first step's
        // values are merged into the model level.
        for (const bool in_step : {false, true}) {
            DeckDir dir;
            const std::string bc = std::string("*BOUNDARY\nBOTTOM, ") + c.name + "\n";
            const Model m = dir.parse(cube(in_step ? "*STEP\n*STATIC\n" + bc + "*END STEP\n" : bc));
            std::vector<std::int32_t> got;
            for (const auto& [key, v] : m.boundary_values)
                if (key.first == 1) got.push_back(key.second);
            EXPECT_EQ(got, c.dofs) << c.name << " in step " << in_step;
            EXPECT_EQ(m.boundary_values.size(), 4 * c.dofs.size()) << c.name;
            // The last entry is the largest DOF, so this asks whether any DOF above 3 is fixed:
            // PINNED ends at 3 and needs no rotations.
            EXPECT_EQ(m.rotations_needed, c.dofs.back() >= 4) << c.name;
        }
    }
}

TEST(InterpreterCube, PartInstanceEncastreAndNoStepGiveTheSameModel) {
    DeckDir dir;
    const Model plain = dir.parse(cube(
        "*STEP\n*STATIC\n*BOUNDARY\nBOTTOM, 1, 6\n*CLOAD\nTOP, 3, -1.\n*END STEP\n"));
    const Model encastre = dir.parse(cube(
        "*STEP\n*STATIC\n*BOUNDARY\nBOTTOM, ENCASTRE\n*CLOAD\nTOP, 3, -1.\n*END STEP\n"));
    const Model no_step = dir.parse(cube("*BOUNDARY\nBOTTOM, 1, 6\n*CLOAD\nTOP, 3, -1.\n"));
    const Model instanced = dir.parse(std::string("*PART, NAME=P\n") + kCubeMesh +
                                      "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n*END PART\n"
                                      "*ASSEMBLY, NAME=A\n*INSTANCE, NAME=P-1, PART=P\n*END INSTANCE\n"
                                      "*END ASSEMBLY\n*MATERIAL, NAME=Steel\n*ELASTIC\n210000., 0.3\n"
                                      "*STEP\n*STATIC\n*BOUNDARY\nP-1.BOTTOM, 1, 6\n"
                                      "*CLOAD\nP-1.TOP, 3, -1.\n*END STEP\n");
    // ENCASTRE, a deck without a step and a part instance must all end in the same numbers as the
    // plain deck. The instance case also needs the part's nodes to keep their ids, since the maps
    // are keyed by node.
    for (const Model* m : {&encastre, &no_step, &instanced}) {
        EXPECT_EQ(m->boundary_values, plain.boundary_values);
        EXPECT_EQ(m->cload_values, plain.cload_values);
        ASSERT_EQ(m->steps.size(), 1u);
        EXPECT_EQ(m->steps[0].boundary_values, plain.steps[0].boundary_values);
        EXPECT_EQ(m->steps[0].cload_values, plain.steps[0].cload_values);
        EXPECT_EQ(m->rotations_needed, plain.rotations_needed);
    }
    // The step made for a deck without *STEP is called Step-1 in mixed case, while an unnamed
    // *STEP gets STEP-1.
    EXPECT_EQ(no_step.steps[0].name, "Step-1");
    // The default step gets the evaluated values, as compared above, but no boundary records of
    // its own.
    EXPECT_TRUE(no_step.steps[0].boundaries.empty());
}

TEST(InterpreterSteps, NamingAndNlgeomInheritance) {
    DeckDir dir;
    // Heat steps: a static step with NLGEOM is refused (incremental steps are not built).
    const Model m = dir.parse(
        "*STEP, NLGEOM=YES\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n"
        "*STEP, NAME=named\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n"
        "*STEP, NLGEOM=MAYBE\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n"
        "*STEP, NLGEOM=NO\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n"
        "*STEP, NLGEOM\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n");
    ASSERT_EQ(m.steps.size(), 5u);
    // An unnamed step is numbered by its position, so the one after NAMED is STEP-3, not STEP-2.
    const std::vector<std::string> names = {"STEP-1", "NAMED", "STEP-3", "STEP-4", "STEP-5"};
    // The second step has no NLGEOM and takes over the first one's setting. The unknown value
    // MAYBE leaves it on as well, NO turns it off, and the bare parameter turns it on again.
    const std::vector<bool> nlgeom = {true, true, true, false, true};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.steps[i].name, names[i]);
        EXPECT_EQ(m.steps[i].nlgeom, nlgeom[i]) << i;
    }
    // The model-level flag is set although the fourth step has it off.
    EXPECT_TRUE(m.nlgeom);
    // The same steps as static steps on a plane element, which has no
    // finite-strain kernel: refused by the model-level element rule.
    const InputDiagnostic d = refusal_of(dir.write(
        "static.inp", "*NODE\n1, 0., 0.\n2, 1., 0.\n3, 1., 1.\n4, 0., 1.\n*ELEMENT, TYPE=CPE4, ELSET=E\n"
                      "1, 1, 2, 3, 4\n*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=E, MATERIAL=M\n"
                      "*STEP, NLGEOM=NO\n*STATIC\n*END STEP\n*STEP, NLGEOM=MAYBE\n*STATIC\n*END STEP\n"
                      "*STEP, NLGEOM\n*STATIC\n*END STEP\n"));
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    // The refusal is placed on *ELEMENT, since the element type is what lacks the support, and
    // names NLGEOM as the parameter.
    EXPECT_EQ(d.keyword, "*ELEMENT");
    EXPECT_EQ(d.parameter, "NLGEOM");
    EXPECT_NE(d.detail.find("CPE4 尚无几何非线性实现"), std::string::npos) << d.detail;
}

TEST(InterpreterSteps, StaticDataLine) {
    struct Case {
        const char* line;
        bool direct;
        double initial, period, min_inc, max_inc;
        std::size_t points;
    };
    // The fields are initial increment, period, minimum and maximum. A missing, zero or negative
    // one falls back: the period to 1, the initial and maximum increment to the period, the
    // minimum to 1e-5 times the period. So -1, 2.0, 0, 0 gives 2, 2, 2e-5 and 2. Without DIRECT
    // there is one end time, the period; with it 1.0 / 0.1 = 10 of them.
    const Case cases[] = {
        {"0.1, 1.0", false, 0.1, 1.0, 1e-5, 1.0, 1},
        {"0.1, 1.0", true, 0.1, 1.0, 1e-5, 1.0, 10},
        {"-1, 2.0, 0, 0", false, 2.0, 2.0, 2e-5, 2.0, 1},
        {", 2.0", false, 2.0, 2.0, 2e-5, 2.0, 1},  // empty fields keep their place
        {"0.5, , , 0.25", false, 0.5, 1.0, 1e-5, 0.25, 1},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const Model m = dir.parse(std::string("*STEP\n*STATIC") + (c.direct ? ", DIRECT" : "") + "\n" + c.line +
                                  "\n*END STEP\n");
        const StepDef& s = m.steps.at(0);
        EXPECT_DOUBLE_EQ(s.initial_increment, c.initial) << c.line;
        EXPECT_DOUBLE_EQ(s.time_period, c.period) << c.line;
        EXPECT_DOUBLE_EQ(s.min_increment, c.min_inc) << c.line;
        EXPECT_DOUBLE_EQ(s.max_increment, c.max_inc) << c.line;
        ASSERT_EQ(s.increment_end_times.size(), c.points) << c.line;
        // The last end time must equal the period exactly. Adding 0.1 ten times in floating point
        // gives slightly less than 1, so a plain running sum would fail here.
        EXPECT_EQ(s.increment_end_times.back(), c.period);
        if (c.direct) {
            EXPECT_NEAR(s.increment_end_times[0], 0.1, 1e-15);
            EXPECT_NEAR(s.increment_end_times[8], 0.9, 1e-12);
        }
        EXPECT_EQ(m.increment_end_times, s.increment_end_times);
    }
}

TEST(InterpreterLoads, CloadAccumulatesAndStepTwoAmplitudeUsesTotalTime) {
    DeckDir dir;
    const Model m = dir.parse(cube(
        "*AMPLITUDE, NAME=Ramp, TIME=TOTAL TIME\n0, 0, 4, 1\n"
        "*STEP\n*STATIC\n*CLOAD\n7, 3, 1.\n7, 3, 2.\n*CLOAD, AMPLITUDE=ramp\n7, 1, 8.\n*END STEP\n"
        "*STEP\n*STATIC\n*CLOAD, AMPLITUDE=RAMP\n7, 1, 8.\n*END STEP\n"));
    ASSERT_EQ(m.steps.size(), 2u);
    // The ramp rises from 0 at time 0 to 1 at time 4. Step one ends at total time 1, so the load
    // is 8 * 1/4 = 2; step two ends at 2 and gives 8 * 2/4 = 4. Measured in step time, both would
    // give 2.
    EXPECT_DOUBLE_EQ(m.steps[0].cload_values.at({7, 1}), 2.0);  // at total time 1
    EXPECT_DOUBLE_EQ(m.steps[1].cload_values.at({7, 1}), 4.0);  // at total time 2
    EXPECT_EQ(m.steps[1].cloads.at({7, 1}).amplitude, "RAMP");
    EXPECT_DOUBLE_EQ(m.cload_values.at({7, 3}), 3.0);
    EXPECT_DOUBLE_EQ(m.cload_values.at({7, 1}), 2.0);  // the first step merged once
    // Without any step the model-level lines accumulate into the default step.
    const Model d = dir.parse(cube("*CLOAD\n7, 3, 1.\n7, 3, 2.\n"));
    // In the default step the record itself holds the sum 1 + 2, unlike in a written step, where
    // it keeps the last line.
    EXPECT_DOUBLE_EQ(d.steps.at(0).cloads.at({7, 3}).value, 3.0);
}

TEST(InterpreterLoads, BoundaryOutsideStepScalesVelocityAndReadsDof11) {
    DeckDir dir;
    // The step's period is also the time base of the model-level conditions.
    const Model m = dir.parse(cube(
        "*STEP\n*STATIC\n0.5, 0.5\n*END STEP\n*BOUNDARY, TYPE=VELOCITY\n1, 1, 1, 2.\n"
        "*BOUNDARY, TYPE=ACCELERATION\n2, 2, 2, 2.\n*BOUNDARY\n3, 11, 11, 25.\n"));
    // A velocity becomes a displacement over the period, 2 * 0.5 = 1. An acceleration gives half
    // its value times the period squared, 2 * 0.5^2 / 2 = 0.25. With the default period of 1 both
    // numbers would come out differently.
    EXPECT_DOUBLE_EQ(m.base_boundary_values.at({1, 1}), 1.0);
    EXPECT_DOUBLE_EQ(m.base_boundary_values.at({2, 2}), 0.25);
    EXPECT_DOUBLE_EQ(m.node_values_a.at(3), 25.0);
    EXPECT_DOUBLE_EQ(m.boundary_values.at({1, 1}), 1.0);
}

TEST(InterpreterHeat, SteadyStateDeckGivesHeatProcedureTemperaturesAndFilms) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
        "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
        "*ELEMENT, TYPE=DC3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
        "*NSET, NSET=BOTTOM\n1, 2, 3, 4\n"
        "*SURFACE, NAME=TOPS\nCUBE, S2\n"
        "*MATERIAL, NAME=Cu\n*CONDUCTIVITY\n400.\n"
        "*SOLID SECTION, ELSET=CUBE, MATERIAL=CU\n"
        "*STEP\n*HEAT TRANSFER, STEADY STATE\n1., 1.\n"
        "*BOUNDARY\nBOTTOM, 11, 11, 100.\n"
        "*FILM\nCUBE, F3, 20., 5.\n"
        "*SFILM\nTOPS, F, 30., 7.\n*END STEP\n");
    EXPECT_EQ(m.procedure, "HEAT");
    ASSERT_EQ(m.steps.size(), 1u);
    EXPECT_EQ(m.steps[0].procedure, "HEAT");
    EXPECT_DOUBLE_EQ(m.node_values_a.at(1), 100.0);
    // A DOF 11 condition is kept twice: as a nodal value above and among the step's boundary
    // values here.
    EXPECT_DOUBLE_EQ(m.steps[0].boundary_values.at({4, 11}), 100.0);
    EXPECT_DOUBLE_EQ(m.materials.at("CU").conductivity, 400.0);
    ASSERT_EQ(m.steps[0].films.size(), 2u);
    EXPECT_EQ(m.steps[0].films[0].face, 3);  // F3 is face 3
    // The *SFILM label F has no number; the face comes from the surface, which was defined with
    // S2.
    EXPECT_EQ(m.steps[0].films[1].face, 2);
    EXPECT_EQ(m.films.size(), 2u);  // once, not twice
}

TEST(InterpreterMaterials, ElasticRowLengthRule) {
    struct Case {
        int count;
        std::size_t rows;
        double first_temperature;
    };
    // A total that divides by ten is read as rows of ten with a temperature at the end, anything
    // else here as rows of nine at temperature 0. So 18 numbers are two rows without temperatures
    // and 20 are two rows with them.
    const Case cases[] = {{9, 1, 0.0}, {10, 1, 10.0}, {18, 2, 0.0}, {20, 2, 10.0}};
    for (const Case& c : cases) {
        std::string data;
        for (int i = 1; i <= c.count; ++i) {
            // k is the place within a row: 0 to 2 are the Young's moduli, 3 to 5 the Poisson
            // ratios, 6 to 8 the shear moduli, and 9 the temperature. For a count of 18, i = 10
            // gives k = 0 and starts the second row.
            const int k = (i - 1) % (c.count % 10 == 0 ? 10 : 9);
            const double v = k < 3 ? 200.0 : (k < 6 ? 0.3 : (k < 9 ? 80.0 : 10.0));
            // Lines break after eight numbers, so a row always runs on into the next line and the
            // reader has to count values, not lines. The data also ends in a comma, which must not
            // count as another empty value.
            data += std::to_string(v) + (i % 8 == 0 ? "\n" : ", ");
        }
        DeckDir dir;
        const Model m = dir.parse("*MATERIAL, NAME=M\n*ELASTIC, TYPE=ENGINEERING CONSTANTS\n" + data + "\n");
        const Material& mat = m.materials.at("M");
        ASSERT_EQ(mat.anisotropic_table.size(), c.rows) << c.count;
        EXPECT_DOUBLE_EQ(mat.anisotropic_table[0].temperature, c.first_temperature);
        EXPECT_TRUE(mat.anisotropic);
        // Isotropic constants: C11 = E(1-nu)/((1+nu)(1-2nu)).
        EXPECT_NEAR(mat.anisotropic_d[0], 200.0 * 0.7 / (1.3 * 0.4), 1e-9);
        // The shear modulus goes into the matrix as given: 80, not the 200 / (2 * 1.3) = 76.9 that
        // would follow from the other two constants.
        EXPECT_DOUBLE_EQ(mat.anisotropic_d[21], 80.0);
    }
}

TEST(InterpreterMaterials, IsotropicTablesAndSingleConstants) {
    DeckDir dir;
    const Model m = dir.parse(
        "*MATERIAL, NAME=m\n*ELASTIC\n200., 0.3, 20.,\n100., 0.25, 300.\n"
        "*EXPANSION, ZERO=20.\n1.2e-5\n*DENSITY\n7.8e-9, 20.\n7.8e-9, 300.\n");
    const Material& mat = m.materials.at("M");
    ASSERT_EQ(mat.youngs_modulus_table.size(), 2u);
    // The single constant takes the first row of the table. The comma at the end of that row is
    // allowed.
    EXPECT_DOUBLE_EQ(mat.youngs_modulus, 200.0);
    EXPECT_DOUBLE_EQ(mat.poisson_ratio_table[1].value, 0.25);
    EXPECT_DOUBLE_EQ(mat.expansion_coefficient, 1.2e-5);
    EXPECT_DOUBLE_EQ(mat.expansion_reference_temperature, 20.0);
    // Two density rows are accepted because their values agree; the table of refusals below has a
    // deck where they differ.
    EXPECT_DOUBLE_EQ(mat.density, 7.8e-9);
}

TEST(InterpreterSections, SolidAndShellSections) {
    DeckDir dir;
    const Model m = dir.parse(
        "*ELSET, ELSET=A\n*ELSET, ELSET=B\n*ELSET, ELSET=S\n*ELSET, ELSET=C\n"
        "*SOLID SECTION, ELSET=a, MATERIAL=m\n2.5\n"
        "*SOLID SECTION, ELSET=b, MATERIAL=m\n\n"
        "*SHELL SECTION, ELSET=s, MATERIAL=m, OFFSET=MIDSURFACE\n0.5, 5\n");
    EXPECT_DOUBLE_EQ(m.section_areas.at("A"), 2.5);
    // The one number on a *SOLID SECTION is stored both as area and as thickness. The blank data
    // line of set B stores no thickness at all.
    EXPECT_DOUBLE_EQ(m.section_thicknesses.at("A"), 2.5);
    EXPECT_EQ(m.section_thicknesses.count("B"), 0u);  // a solid takes no value
    EXPECT_DOUBLE_EQ(m.section_thicknesses.at("S"), 0.5);
    // Composite layers are read in shell_section_phases_test; their undefined
    // layer materials would refuse this deck.
    const InputDiagnostic d = refusal_of(dir.write(
        "composite.inp", "*ELSET, ELSET=C\n*SHELL SECTION, ELSET=C, COMPOSITE\n0.1, 3, M1, 0\n0.2, 5, M2, 45\n"));
    EXPECT_EQ(d.parameter, "COMPOSITE");
    EXPECT_EQ(d.line, 2);
}

TEST(InterpreterDefaults, InitialStressesAndTemperatures) {
    DeckDir dir;
    // An initial stress on an element is kept with all six components; a
    // later record on the same element replaces it.
    const Model stressed = dir.parse(cube(
        "*INITIAL CONDITIONS, TYPE=STRESS\n1, 9, 9, 9, 9, 9, 9\n1, 1, 2, 3, 4, 5, 6\n"));
    ASSERT_EQ(stressed.initial_stresses.count(1), 1u);
    EXPECT_EQ(stressed.initial_stresses.at(1), (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    const Model m = dir.parse(cube(
        "*INITIAL CONDITIONS, TYPE=TEMPERATURE\nBOTTOM, 20.\n"
        "*TEMPERATURE\n5, 50.\n*INITIAL CONDITIONS, TYPE=VELOCITY\nALL, 1, 0\n"));
    EXPECT_DOUBLE_EQ(m.initial_temperatures.at(1), 20.0);
    // No *TEMPERATURE line names node 1, so its current temperature is its initial 20. Node 5 goes
    // the other way: it has a current 50 but no initial value, which leaves that at 0.
    EXPECT_DOUBLE_EQ(m.temperatures.at(1), 20.0);
    EXPECT_DOUBLE_EQ(m.temperatures.at(5), 50.0);
    EXPECT_DOUBLE_EQ(m.initial_temperatures.at(5), 0.0);
    EXPECT_FALSE(m.temperatures_unchanged);
}

// Whether some current temperature differs from its initial one, which
// defaults to 0; a node without a current temperature keeps its initial one.
TEST(InterpreterDefaults, TemperaturesUnchangedOnlyWhereEveryNodeKeepsItsInitialValue) {
    // A single node is enough to clear the flag. Setting node 8 to 20 counts as a change when only
    // BOTTOM starts at 20, because node 8 starts at 0; setting it to 0 does not. Writing a
    // temperature equal to the initial one changes nothing either.
    const struct {
        const char* cards;
        bool unchanged;
    } cases[] = {
        {"", true},
        {"*TEMPERATURE\n5, 0.\n", true},
        {"*TEMPERATURE\n5, 50.\n", false},
        {"*INITIAL CONDITIONS, TYPE=TEMPERATURE\nBOTTOM, 20.\n", true},
        {"*INITIAL CONDITIONS, TYPE=TEMPERATURE\nBOTTOM, 20.\n*TEMPERATURE\nBOTTOM, 20.\n", true},
        {"*INITIAL CONDITIONS, TYPE=TEMPERATURE\nBOTTOM, 20.\n*TEMPERATURE\n1, 20.\n8, 0.\n", true},
        {"*INITIAL CONDITIONS, TYPE=TEMPERATURE\nBOTTOM, 20.\n*TEMPERATURE\n8, 20.\n", false},
        {"*INITIAL CONDITIONS, TYPE=TEMPERATURE\nALL, 20.\n*TEMPERATURE\n8, 21.\n", false},
    };
    DeckDir dir;
    for (const auto& c : cases) EXPECT_EQ(dir.parse(cube(c.cards)).temperatures_unchanged, c.unchanged) << c.cards;
}

struct RefusalCase {
    const char* what;
    // The complete deck, unlike a fragment put behind a mesh, so line counts from its first line.
    std::string deck;
    InputErrorCode code;
    const char* keyword;
    const char* parameter;
    int line;  // -1: not checked
};

TEST(InterpreterRefusals, FaultTable) {
    const std::string mesh = kCubeMesh;  // 13 lines
    const std::string props = std::string(kCubeMesh) + kCubeProps;  // 17 lines
    // Most cases expect the keyword's line, but the second density row is reported at its own
    // line, 4. Eight constants make neither a row of nine nor one of ten. The indefinite case has
    // unit moduli and Poisson ratios of 0.9, so the determinant of its compliance is 1.9^2 * (1 -
    // 1.8) = -2.888, below zero. The code also varies by keyword: a non-number is INVALID_INPUT in
    // *CLOAD but UNSUPPORTED_PARAMETER in an initial stress.
    const RefusalCase cases[] = {
        {"unknown BC set in step", props + "*STEP\n*STATIC\n*BOUNDARY\nNOSUCH, 1, 3\n*END STEP\n",
         InputErrorCode::INVALID_INPUT, "*BOUNDARY", "", 22},
        {"unknown BC set outside", props + "*BOUNDARY\nNOSUCH, 1, 3\n", InputErrorCode::INVALID_INPUT,
         "*BOUNDARY", "", 20},
        {"unknown CLOAD set", props + "*STEP\n*STATIC\n*CLOAD\nNOSUCH, 1, 3.\n*END STEP\n",
         InputErrorCode::INVALID_INPUT, "*CLOAD", "", 22},
        {"CLOAD undefined node", props + "*STEP\n*STATIC\n*CLOAD\n99, 1, 3.\n*END STEP\n",
         InputErrorCode::INVALID_INPUT, "*CLOAD", "", 22},
        {"CLOAD bad dof", props + "*CLOAD\n7, X, 3.\n", InputErrorCode::INVALID_INPUT, "*CLOAD", "DOF", 20},
        {"CLOAD bad magnitude", props + "*CLOAD\n7, 1, abc\n", InputErrorCode::INVALID_INPUT, "*CLOAD", "DATA",
         20},
        {"BC misspelt name", props + "*BOUNDARY\nBOTTOM, ENCASTR\n", InputErrorCode::INVALID_INPUT, "*BOUNDARY",
         "DOF", 20},
        {"BC unknown SYMM name", props + "*BOUNDARY\nBOTTOM, WSYMM\n", InputErrorCode::INVALID_INPUT,
         "*BOUNDARY", "DATA", 20},
        {"DLOAD P7 on surface", props + "*SURFACE, NAME=S\nCUBE, S1\n*DLOAD\nS, PX, 1.\n",
         InputErrorCode::INVALID_INPUT, "*DLOAD", "", 22},  // placed at the *DLOAD line
        {"ELASTIC unknown type", "*MATERIAL, NAME=M\n*ELASTIC, TYPE=TRACTION\n1, 2, 3\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*ELASTIC", "TYPE", 2},
        {"ELASTIC one number", "*MATERIAL, NAME=M\n*ELASTIC\n210000.\n", InputErrorCode::INVALID_INPUT,
         "*ELASTIC", "DATA", 2},
        {"ELASTIC empty Poisson field", "*MATERIAL, NAME=M\n*ELASTIC\n210000., , 20.\n",
         InputErrorCode::INVALID_INPUT, "*ELASTIC", "DATA", 2},
        {"ELASTIC empty field in a row",
         "*MATERIAL, NAME=M\n*ELASTIC, TYPE=ORTHOTROPIC\n1, , 3, 4, 5, 6, 7, 8, 9, 10\n",
         InputErrorCode::INVALID_INPUT, "*ELASTIC", "DATA", 2},
        {"ELASTIC partial row", "*MATERIAL, NAME=M\n*ELASTIC, TYPE=ORTHOTROPIC\n1, 2, 3, 4, 5, 6, 7, 8\n",
         InputErrorCode::INVALID_INPUT, "*ELASTIC", "DATA", 2},
        {"ELASTIC zero modulus",
         "*MATERIAL, NAME=M\n*ELASTIC, TYPE=ENGINEERING CONSTANTS\n0, 1, 1, 0, 0, 0, 1, 1\n1\n",
         InputErrorCode::INVALID_INPUT, "*ELASTIC", "TYPE", 2},
        {"ELASTIC indefinite",
         "*MATERIAL, NAME=M\n*ELASTIC, TYPE=ENGINEERING CONSTANTS\n1, 1, 1, 0.9, 0.9, 0.9, 1, 1\n1\n",
         InputErrorCode::INVALID_INPUT, "*ELASTIC", "TYPE", 2},
        {"EXPANSION unknown type", "*MATERIAL, NAME=M\n*EXPANSION, TYPE=ANISO\n1e-5\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*EXPANSION", "TYPE", 2},
        {"CONDUCTIVITY ortho", "*MATERIAL, NAME=M\n*CONDUCTIVITY, TYPE=ORTHO\n1, 2, 3\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*CONDUCTIVITY", "TYPE", 2},
        // Sound input that is not built: unsupported, at the data line that asks for it.
        {"DENSITY by temperature", "*MATERIAL, NAME=M\n*DENSITY\n1., 20.\n2., 300.\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*DENSITY", "DATA", 4},
        {"initial stress unknown set", props + "*INITIAL CONDITIONS, TYPE=STRESS\nNOSUCH, 1, 2\n",
         InputErrorCode::INVALID_INPUT, "*INITIAL CONDITIONS", "TYPE=STRESS", 20},
        {"initial stress non-number", props + "*INITIAL CONDITIONS, TYPE=STRESS\n1, 1, x\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*INITIAL CONDITIONS", "DATA", 20},
        {"initial plastic strain", props + "*INITIAL CONDITIONS, TYPE=PLASTIC STRAIN\n1, 0.1\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*INITIAL CONDITIONS", "TYPE=PLASTIC STRAIN", 20},
        {"transient heat", "*STEP\n*HEAT TRANSFER\n0.1, 1.\n", InputErrorCode::UNSUPPORTED_PARAMETER,
         "*HEAT TRANSFER", "STEADY STATE", 2},
        {"shell offset", "*SHELL SECTION, ELSET=S, MATERIAL=M, OFFSET=SPOS\n1.\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*SHELL SECTION", "OFFSET", 1},
        {"undefined amplitude", props + "*STEP\n*STATIC\n*CLOAD, AMPLITUDE=RAMPP\n7, 1, 1.\n*END STEP\n",
         InputErrorCode::INVALID_INPUT, "*CLOAD", "AMPLITUDE", 22},
        {"decay amplitude", "*AMPLITUDE, NAME=D, DEFINITION=DECAY\n0, 1, 0, 0\n", InputErrorCode::INVALID_INPUT,
         "*AMPLITUDE", "DEFINITION=DECAY", 1},
        {"visco outside step", "*VISCO\n", InputErrorCode::UNSUPPORTED_PARAMETER, "*VISCO", "OUTSIDE STEP", 1},
        {"static NLGEOM", "*STEP\n*STATIC, NLGEOM\n", InputErrorCode::UNSUPPORTED_PARAMETER, "*STATIC", "NLGEOM",
         2},
        {"inertia relief data", "*STEP\n*INERTIA RELIEF\n1, 2\n", InputErrorCode::UNSUPPORTED_PARAMETER,
         "*INERTIA RELIEF", "DATA", 2},
        {"dsload type", "*DSLOAD\nS, PX, 1.\n", InputErrorCode::UNSUPPORTED_PARAMETER, "*DSLOAD", "PX", 1},
        {"dsload on an undefined surface", "*DSLOAD\nS, P, 1.\n", InputErrorCode::UNSUPPORTED_PARAMETER, "*DSLOAD",
         "S", 1},
        {"dload follower", props + "*DLOAD, FOLLOWER=NO\nCUBE, P1, 1.\n", InputErrorCode::UNSUPPORTED_PARAMETER,
         "*DLOAD", "FOLLOWER", 20},
        {"film on nothing", mesh + "*FILM\nNOSUCH, F1, 1., 2.\n", InputErrorCode::INVALID_INPUT, "*SFILM", "",
         16},
    };
    for (const RefusalCase& c : cases) {
        DeckDir dir;
        const std::string path = dir.write("deck.inp", c.deck);
        // Only one refusal comes back per deck, so the order of the checks matters where a deck
        // has several gaps. The shell offset case defines neither S nor M, yet OFFSET has to be
        // the one reported.
        const InputDiagnostic d = refusal_of(path);
        // These are EXPECT checks, so a wrong case is reported and the rest of the table still
        // runs.
        EXPECT_EQ(d.code, c.code) << c.what << ": " << d.detail;
        EXPECT_EQ(d.keyword, c.keyword) << c.what;
        EXPECT_EQ(d.parameter, c.parameter) << c.what << ": " << d.detail;
        if (c.line >= 0) {
            EXPECT_EQ(d.line, c.line) << c.what;
        }
    }
}

}  // namespace
}  // namespace quellarion
