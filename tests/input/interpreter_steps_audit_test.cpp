// Details of the step, load and temperature records that the solver and
// scripts rely on: the DOF-map flag, refusals of targets and amplitudes that
// would silently drop or distort a load, and element ids of load targets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

const char* const kMesh =
    "*NODE\n"
    "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
    "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
    "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*NSET, NSET=BOTTOM\n1, 2, 3, 4\n"
    "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n"
    "*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n";  // 17 lines

TEST(InterpreterStepsAudit, PrescribedDofsAboveThreeRaiseTheRotationFlag) {
    // The flag depends on the DOF number alone, so DOF 11 raises it as a rotation does. One node
    // in any step is enough, as the second-step case shows.
    struct Case {
        const char* what;
        const char* rest;
        bool rotations;
    };
    const Case cases[] = {
        {"translations only", "*BOUNDARY\nBOTTOM, 1, 3\n", false},
        {"model-level rotation", "*BOUNDARY\nBOTTOM, 4, 4\n", true},
        {"model-level DOF 11", "*BOUNDARY\nBOTTOM, 11, 11, 20.\n", true},
        {"step DOF 11", "*STEP\n*STATIC\n*BOUNDARY\nBOTTOM, 11, 11, 20.\n*END STEP\n", true},
        {"second step rotation", "*STEP\n*STATIC\n*END STEP\n*STEP\n*STATIC\n*BOUNDARY\n1, 6, 6\n*END STEP\n",
         true},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const Model m = dir.parse(std::string(kMesh) + c.rest);
        EXPECT_EQ(m.rotations_needed, c.rotations) << c.what;
    }
}

TEST(InterpreterStepsAudit, FilmFaceLabels) {
    struct Case {
        const char* label;
        std::int32_t face;
    };
    // The digit picks the face, with or without a letter before it and in either case. F0 and a
    // bare F carry no usable number and fall back to face 1.
    const Case cases[] = {{"F3", 3}, {"f5", 5}, {"F0", 1}, {"S4", 4}, {"2", 2}, {"F", 1}};
    for (const Case& c : cases) {
        DeckDir dir;
        const Model m = dir.parse(std::string(kMesh) + "*FILM\nCUBE, " + c.label + ", 20., 5.\n");
        ASSERT_EQ(m.films.size(), 1u) << c.label;
        EXPECT_EQ(m.films[0].face, c.face) << c.label;
        EXPECT_EQ(m.films[0].element, 1) << c.label;
    }
}

// An assembly-level element whose number an instance took is moved; a plain
// number in a load names it as written, while set members already carry
// model ids and must not be moved a second time.
TEST(InterpreterStepsAudit, LoadTargetsFollowMovedAssemblyElements) {
    std::string cube_nodes;
    // The bits of k give the corner: k = 3 is node 4 at (1, 1, 0), and k = 6 is node 7 at (0, 1,
    // 1). Nodes 3 and 4 thus lie crosswise, which is why the connectivity below runs 1, 2, 4, 3 to
    // go round the face.
    for (int k = 0; k < 8; ++k)
        cube_nodes += std::to_string(k + 1) + ", " + std::to_string(k % 2) + ", " + std::to_string((k / 2) % 2) +
                      ", " + std::to_string(k / 4) + "\n";
    DeckDir dir;
    const Model m = dir.parse("*PART, NAME=P\n*NODE\n" + cube_nodes +
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 4, 3, 5, 6, 8, 7\n*END PART\n"
                              "*ASSEMBLY, NAME=A\n*INSTANCE, NAME=P-1, PART=P\n*END INSTANCE\n*NODE\n" +
                              cube_nodes +
                              "*ELEMENT, TYPE=C3D8, ELSET=LOOSE\n1, 1, 2, 4, 3, 5, 6, 8, 7\n*END ASSEMBLY\n"
                              "*FILM\nP-1.CUBE, F1, 1., 2.\nLOOSE, F2, 1., 2.\n1, F3, 1., 2.\n"
                              "*HEAT TRANSFER, STEADY STATE\n");
    ASSERT_EQ(m.elsets.at("LOOSE").size(), 1u);
    const std::int32_t moved = m.elsets.at("LOOSE")[0];
    // If nothing had been moved, the checks below could not tell the instance's element from the
    // assembly's.
    ASSERT_NE(moved, 1);
    ASSERT_EQ(m.films.size(), 3u);
    EXPECT_EQ(m.films[0].element, 1);
    EXPECT_EQ(m.films[1].element, moved);
    EXPECT_EQ(m.films[2].element, moved);
    // Body loads and face pressures follow the same moved ids.
    const Model d = dir.parse("*PART, NAME=P\n*NODE\n" + cube_nodes +
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 4, 3, 5, 6, 8, 7\n"
                              "*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n*END PART\n"
                              "*ASSEMBLY, NAME=A\n*INSTANCE, NAME=P-1, PART=P\n*END INSTANCE\n*NODE\n" +
                              cube_nodes +
                              "*ELEMENT, TYPE=C3D8, ELSET=LOOSE\n1, 1, 2, 4, 3, 5, 6, 8, 7\n"
                              "*SOLID SECTION, ELSET=LOOSE, MATERIAL=M\n*END ASSEMBLY\n"
                              "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*DENSITY\n2.\n"
                              "*STEP\n*STATIC\n*DLOAD\nP-1.CUBE, GRAV, 9.81\nLOOSE, BZ, 2.\n1, P2, 3.\n*END STEP\n");
    // The id is read again from the second model, not carried over from the first deck.
    const std::int32_t loose = d.elsets.at("LOOSE")[0];
    ASSERT_EQ(d.steps.size(), 1u);
    const StepDef& st = d.steps[0];
    // GRAV and BZ both become body forces, while P2 becomes a pressure on face 2.
    ASSERT_EQ(st.body_forces.size(), 2u);
    EXPECT_EQ(st.body_forces[0].element, 1);
    EXPECT_EQ(st.body_forces[1].element, loose);
    ASSERT_EQ(st.face_pressures.size(), 1u);
    EXPECT_EQ(st.face_pressures[0].element, loose);
    EXPECT_EQ(st.face_pressures[0].face, 2);
}

TEST(InterpreterStepsAudit, AmplitudesThatCanBeEvaluatedAreAccepted) {
    struct Case {
        const char* amplitude;
        double factor;  // at step time 1
    };
    // With the default period of 1 the curves are taken at time 1. The table is halfway from (0,
    // 0) to (2, 1), giving 0.5. The smooth step at x = 0.5 gives x^3 (10 - 15x + 6x^2) = 0.125 * 4
    // = 0.5. The decay gives exp(-1), and the modulated curve has amplitude 0, so only its offset
    // 0.5 is left.
    const Case cases[] = {
        {"*AMPLITUDE, NAME=A\n0, 0, 2, 1\n", 0.5},
        {"*AMPLITUDE, NAME=A, DEFINITION=SMOOTH STEP\n0, 0, 2, 1\n", 0.5},
        {"*AMPLITUDE, NAME=A, DEFINITION=DECAY\n0, 1, 0, 1\n", std::exp(-1.0)},
        {"*AMPLITUDE, NAME=A, DEFINITION=MODULATED\n0.5, 0, 0, 1, 1\n", 0.5},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const Model m = dir.parse(std::string(kMesh) + c.amplitude +
                                  "*STEP\n*STATIC\n*CLOAD, AMPLITUDE=a\n7, 3, 10.\n*END STEP\n");
        EXPECT_NEAR(m.steps.at(0).cload_values.at({7, 3}), 10.0 * c.factor, 1e-12) << c.amplitude;
    }
    // A curve that no load names is never evaluated and is not refused.
    DeckDir dir;
    EXPECT_NO_THROW(dir.parse(std::string(kMesh) + "*AMPLITUDE, NAME=E, DEFINITION=EQUALLY SPACED, "
                                                   "FIXED INTERVAL=1\n0, 1, 2\n"));
}

struct Refusal {
    const char* what;
    std::string rest;
    InputErrorCode code;
    const char* keyword;
    const char* parameter;
    int line;
};

TEST(InterpreterStepsAudit, TargetsAndCurvesThatWouldLoseALoadAreRefused) {
    // A curve that exists but cannot be evaluated is UNSUPPORTED_PARAMETER, an undefined one
    // INVALID_INPUT. Either way the refusal names the load keyword that uses the curve, not
    // *AMPLITUDE, because an unused curve is accepted.
    const Refusal cases[] = {
        {"step temperature on unknown set", "*STEP\n*STATIC\n*TEMPERATURE\nNOSUCH, 100.\n*END STEP\n",
         InputErrorCode::INVALID_INPUT, "*TEMPERATURE", "", 20},
        {"model temperature on unknown set", "*TEMPERATURE\nNOSUCH, 100.\n", InputErrorCode::INVALID_INPUT,
         "*TEMPERATURE", "", 18},
        {"initial temperature on unknown set", "*INITIAL CONDITIONS, TYPE=TEMPERATURE\nNOSUCH, 20.\n",
         InputErrorCode::INVALID_INPUT, "*INITIAL CONDITIONS", "TYPE=TEMPERATURE", 18},
        {"equally spaced curve in use",
         "*AMPLITUDE, NAME=E, DEFINITION=EQUALLY SPACED, FIXED INTERVAL=1\n0, 1, 2\n"
         "*STEP\n*STATIC\n*CLOAD, AMPLITUDE=E\n7, 3, 1.\n*END STEP\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*CLOAD", "AMPLITUDE", 22},
        {"modulated curve short of data",
         "*AMPLITUDE, NAME=M2, DEFINITION=MODULATED\n0, 1, 0\n"
         "*STEP\n*STATIC\n*BOUNDARY, AMPLITUDE=M2\n1, 1, 1, 0.1\n*END STEP\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*BOUNDARY", "AMPLITUDE", 22},
        {"table without points", "*AMPLITUDE, NAME=T\n*CLOAD, AMPLITUDE=T\n7, 3, 1.\n",
         InputErrorCode::UNSUPPORTED_PARAMETER, "*CLOAD", "AMPLITUDE", 19},
        {"step temperature with unknown curve",
         "*STEP\n*STATIC\n*TEMPERATURE, AMPLITUDE=NONE\n5, 100.\n*END STEP\n", InputErrorCode::INVALID_INPUT,
         "*TEMPERATURE", "AMPLITUDE", 20},
    };
    for (const Refusal& c : cases) {
        DeckDir dir;
        const std::string path = dir.write("deck.inp", std::string(kMesh) + c.rest);
        const InputDiagnostic d = refusal_of(path);
        EXPECT_EQ(d.code, c.code) << c.what << ": " << d.detail;
        EXPECT_EQ(d.keyword, c.keyword) << c.what;
        EXPECT_EQ(d.parameter, c.parameter) << c.what << ": " << d.detail;
        EXPECT_EQ(d.line, c.line) << c.what;
    }
}

}  // namespace
}  // namespace quellarion
