// Shell sections after the last line: lamina and single-row anisotropic
// shells become one-layer composites, composite sections are held to what
// the composite formulation handles, and each must bind its own S3/S4
// elements with its material and total thickness. Shell elements are refused
// at *ELEMENT until their kernels exist, so these tests run the section
// keywords and the phases on an interpreter state of their own and place the
// elements themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/shells.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_canon.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/parse_state.hpp"

namespace quellarion {
namespace {

// Runs the keyword lines of text through their handlers, as the deck loop does.
void read_keywords(ParseState& state, const std::string& text) {
    // Only the keywords of these six groups are known, so a test deck using another one, such as
    // *ELEMENT if none of them registers it, stops at the assertion below.
    KeywordHandlerTable table;
    register_set_keywords(table);
    register_assembly_keywords(table);
    register_step_keywords(table);
    register_temperature_keywords(table);
    register_material_keywords(table);
    register_section_keywords(table);
    std::istringstream in(text);
    std::string line;
    // New lines go after those already in the state, and reading starts at the first new one, so a
    // second call does not run earlier keywords again.
    const std::size_t first = state.lines.size();
    while (std::getline(in, line)) {
        state.lines.push_back(line);
        state.line_files.push_back("deck.inp");
        // Taken after the push, so numbers count from 1. The line numbers expected in the tests
        // rest on this.
        state.line_numbers.push_back(static_cast<int>(state.lines.size()));
    }
    state.deck_path = "deck.inp";
    state.line_index = first;
    while (state.line_index < state.lines.size()) {
        const std::string t = strip_comment(state.lines[state.line_index]);
        // Data lines are normally consumed by the handler of their keyword. Those a handler leaves
        // behind, blank lines and comments are passed over without an error.
        if (t.empty() || t[0] != '*') {
            ++state.line_index;
            continue;
        }
        parse_keyword(t, state.keyword, state.params);
        const KeywordHandler handler = table.find(state.keyword);
        // A fatal assertion returns from this helper only. The calling test goes on with a partly
        // read state, so look at the first failure reported.
        ASSERT_NE(handler, nullptr) << state.keyword;
        const std::size_t entry = state.line_index;
        handler(state);
        // A handler that reads no data may leave the index on its own line. Without this step the
        // loop would run the same keyword for ever.
        if (state.line_index == entry) ++state.line_index;
        state.keyword.clear();
        state.params.clear();
    }
}

// The phases that run before the assembly is flattened.
void run_early_phases(ParseState& state) {
    // The survey comes first here and in the tests that call the phases singly. The conversion
    // precedes the checks, so these see the model with its one-layer composites already made.
    phase_step_survey(state);
    phase_homogeneous_shells_to_composites(state);
    phase_composite_shell_checks(state);
}

const char* const kLamina = "*MATERIAL, NAME=LAM\n*ELASTIC, TYPE=LAMINA\n100., 50., 0.3, 20., 20., 20.\n";
const char* const kSteel = "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n";
const char* const kStatic = "*STEP\n*STATIC\n*END STEP\n";

// Both records are required, because a section inside a part has layers under its part key but no
// composite entry.
bool converted(const ParseState& state, const std::string& set) {
    const Model& m = state.model;
    return m.shell_layers.count(set) != 0 && m.composite_sets.count(set) != 0;
}

TEST(HomogeneousShells, LaminaBecomesOneLayerCompositeInALinearStaticStep) {
    ParseState state;
    read_keywords(state, std::string(kLamina) + "*SHELL SECTION, ELSET=S, MATERIAL=LAM\n0.5\n" + kStatic);
    run_early_phases(state);
    ASSERT_TRUE(converted(state, "S"));
    // A layer is a pair of thickness and angle: 0.5 comes from the section's data line, and the
    // angle is 0.
    EXPECT_EQ(state.model.shell_layers.at("S"), (std::vector<std::pair<double, double>>{{0.5, 0.0}}));
    EXPECT_EQ(state.model.shell_layer_materials.at("S"), std::vector<std::string>{"LAM"});
}

TEST(HomogeneousShells, WhatKeepsAShellHomogeneous) {
    struct Case {
        const char* what;
        std::string deck;
        bool converts;
    };
    const std::string shell = "*SHELL SECTION, ELSET=S, MATERIAL=LAM\n0.5\n";
    const std::string eng1 = "*MATERIAL, NAME=LAM\n*ELASTIC, TYPE=ENGINEERING CONSTANTS\n"
                             "100., 50., 50., 0.3, 0.3, 0.3, 20., 20., 20.\n";
    // Each row takes two lines, eight values and then the ninth with its temperature. The table so
    // has rows at 20 and at 100, and data that vary with temperature keep the shell homogeneous.
    const std::string eng2 = "*MATERIAL, NAME=LAM\n*ELASTIC, TYPE=ENGINEERING CONSTANTS\n"
                             "100., 50., 50., 0.3, 0.3, 0.3, 20., 20.\n20., 20.\n"
                             "90., 45., 45., 0.3, 0.3, 0.3, 18., 18.\n18., 100.\n";
    // Expansion alone does not prevent the conversion. The last two cases show that it does once
    // an initial or a step temperature is given with it.
    const std::string expansion = std::string(kLamina) + "*EXPANSION\n1e-5\n";
    const Case cases[] = {
        {"NLGEOM step", std::string(kLamina) + shell + "*STEP, NLGEOM=YES\n*STATIC\n*END STEP\n", false},
        {"heat transfer step", std::string(kLamina) + shell + "*STEP\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n", false},
        {"isotropic material", std::string(kSteel) + "*SHELL SECTION, ELSET=S, MATERIAL=STEEL\n0.5\n" + kStatic,
         false},
        {"undefined material", shell + kStatic, false},
        {"engineering constants once", eng1 + shell + kStatic, true},
        {"engineering constants at two temperatures", eng2 + shell + kStatic, false},
        {"lamina with expansion", expansion + shell + kStatic, true},
        {"lamina with expansion and initial temperatures",
         expansion + shell + "*NSET, NSET=N\n*INITIAL CONDITIONS, TYPE=TEMPERATURE\nN, 20.\n" + kStatic, false},
        {"lamina with expansion and a step temperature",
         expansion + shell + "*NSET, NSET=N\n*STEP\n*STATIC\n*TEMPERATURE\nN, 50.\n*END STEP\n", false},
    };
    for (const Case& c : cases) {
        ParseState state;
        read_keywords(state, c.deck);
        run_early_phases(state);
        // The description is printed on failure, since every case uses the same set name S.
        EXPECT_EQ(converted(state, "S"), c.converts) << c.what;
    }
}

TEST(HomogeneousShells, PlasticLaminaIsNeverConverted) {
    ParseState state;
    read_keywords(state, std::string(kLamina) + "*SHELL SECTION, ELSET=S, MATERIAL=LAM\n0.5\n" + kStatic);
    // The deck has no *PLASTIC, so the test writes the plastic state itself, both as a point of
    // the material and as a name in the step state. It does not show which of the two stops the
    // conversion.
    state.model.materials.at("LAM").plastic_points.push_back({100.0, 0.0, 0.0});
    step_parse_state(state).nonlinear_material_names.insert("LAM");
    run_early_phases(state);
    EXPECT_FALSE(converted(state, "S"));
}

TEST(HomogeneousShells, DeveloperSwitches) {
    const std::string deck = std::string(kLamina) + "*SHELL SECTION, ELSET=S, MATERIAL=LAM\n0.5\n" +
                             "*SHELL SECTION, ELSET=T, MATERIAL=NONE\n0.5\n" + kStatic;
    {
        ParseState state;
        // Switches are set before the deck is read, so that they hold for the handlers as well as
        // the phases.
        state.switches.keep_homogeneous_shells = true;
        read_keywords(state, deck);
        run_early_phases(state);
        EXPECT_FALSE(converted(state, "S"));
    }
    ParseState state;
    state.switches.debug_composites = true;
    read_keywords(state, deck);
    // Capturing starts after the deck is read, so the exact comparison covers only what the phases
    // print.
    testing::internal::CaptureStderr();
    run_early_phases(state);
    const std::string err = testing::internal::GetCapturedStderr();
    // S has a known material and gets a second line with the findings about it. The material of T
    // is undefined, so its report ends at found=0 and the phase goes on without an error.
    EXPECT_EQ(err, "HOMOG  S found=1\nHOMOG2 lam=1 eng=0 nl=0 ns=0 extra=0\nHOMOG  T found=0\n");
    EXPECT_TRUE(converted(state, "S"));
}

TEST(HomogeneousShells, SectionInsideAPartReachesItsInstances) {
    ParseState state;
    read_keywords(state, std::string(kLamina) +
                             "*PART, NAME=P\n*ELSET, ELSET=S\n"
                             "*SHELL SECTION, ELSET=S, MATERIAL=LAM, ORIENTATION=ORI\n0.5\n*END PART\n"
                             "*ASSEMBLY, NAME=A\n*INSTANCE, NAME=I1, PART=P\n*END INSTANCE\n*END ASSEMBLY\n" +
                             kStatic);
    run_early_phases(state);
    const Model& m = state.model;
    // In the part the layers are kept under the key P::S and no composite is recorded for it. The
    // instance gets the usable entry I1.S, with layers, material and orientation, while the part
    // keeps its own orientation.
    EXPECT_EQ(m.shell_layers.count("P::S"), 1u);
    EXPECT_EQ(m.composite_sets.count("P::S"), 0u);
    ASSERT_TRUE(converted(state, "I1.S"));
    EXPECT_EQ(m.shell_layer_materials.at("I1.S"), std::vector<std::string>{"LAM"});
    EXPECT_EQ(m.section_orientations.at("I1.S"), "ORI");
    EXPECT_EQ(state.parts.at("P").section_orientations.at("S"), "ORI");
}

// The pointer type fits phases that take the state as const, as the two checking phases do.
// Exceptions other than InputError pass through and fail the test.
InputDiagnostic refusal(ParseState& state, void (*phase)(const ParseState&)) {
    try {
        phase(state);
    } catch (const InputError& e) {
        return e.diagnostic;
    }
    // The failure is recorded without ending the test, and the empty diagnostic lets the caller's
    // comparisons run on.
    ADD_FAILURE() << "no refusal";
    return {};
}

// Two layers of 1.0 each, so the total thickness is 2, the figure the binding tests work with.
const char* const kLayers = "*SHELL SECTION, ELSET=C, COMPOSITE\n1.0, 3, STEEL, 0.\n1.0, 3, STEEL, 90.\n";

TEST(CompositeShells, LayersAreReadWithTheirTotalThickness) {
    ParseState state;
    read_keywords(state, "*ELSET, ELSET=C\n*SHELL SECTION, ELSET=C, COMPOSITE\n0.1, 3, M1, 0\n0.2, 5, M2, 45\n");
    const Model& m = state.model;
    // In doubles 0.1 + 0.2 is not exactly 0.3, hence the small tolerance.
    EXPECT_NEAR(m.section_thicknesses.at("C"), 0.3, 1e-15);
    // The section as a whole carries the material of its first layer, even though the second layer
    // is M2.
    EXPECT_EQ(m.section_materials.at("C"), "M1");
    EXPECT_EQ(m.shell_layers.at("C"), (std::vector<std::pair<double, double>>{{0.1, 0.0}, {0.2, 45.0}}));
    EXPECT_EQ(m.shell_layer_materials.at("C"), (std::vector<std::string>{"M1", "M2"}));
    const auto& candidates = step_parse_state(state).composite_shell_candidates;
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].material, "M1");
    EXPECT_NEAR(candidates[0].total_thickness, 0.3, 1e-15);
    // The candidate remembers the line of *SHELL SECTION, second after *ELSET, so that a later
    // phase can name it in a refusal.
    EXPECT_EQ(candidates[0].line, 2);
}

TEST(CompositeShells, RefusedUnderNlgeomOrOutsidePlainStatic) {
    struct Case {
        const char* step;
        const char* detail;
    };
    const Case cases[] = {
        {"*STEP, NLGEOM=YES\n*STATIC\n*END STEP\n", "同材各向同性复合壳目前仅经 NLGEOM=NO 隔离金标验证；大变形明确拒绝"},
        {"*STEP\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n", "同材各向同性复合壳目前仅支持普通静力步，不支持传热或其他分析"},
    };
    for (const Case& c : cases) {
        ParseState state;
        read_keywords(state, std::string(kSteel) + kLayers + c.step);
        // The phases are called one by one because only the last is expected to refuse; an
        // exception from the first two would fail the test.
        phase_step_survey(state);
        phase_homogeneous_shells_to_composites(state);
        const InputDiagnostic d = refusal(state, phase_composite_shell_checks);
        EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(d.keyword, "*SHELL SECTION");
        EXPECT_EQ(d.parameter, "COMPOSITE");
        EXPECT_EQ(d.source, "deck.inp");
        EXPECT_EQ(d.line, 4);
        EXPECT_EQ(d.detail, c.detail);
    }
}

const char* const kLayerMaterialDetail =
    "复合壳仅支持所有铺层使用同一温度无关、无其他材料行为的各向同性线弹性材料";

TEST(CompositeShells, LayerMaterialsAreCheckedInsideAPartToo) {
    // Elastic data over two temperatures is no plain isotropic layer.
    const std::string warm = "*MATERIAL, NAME=WARM\n*ELASTIC\n210000., 0.3, 20.\n200000., 0.3, 300.\n";
    const std::string layers = "*SHELL SECTION, ELSET=C, COMPOSITE\n1.0, 3, WARM, 0.\n";
    // The same section is tried at deck level and inside a part, and both must give the same
    // detail.
    for (const bool in_part : {false, true}) {
        ParseState state;
        read_keywords(state, warm + (in_part ? "*PART, NAME=P\n*ELSET, ELSET=C\n" : "") + layers +
                                 (in_part ? "*END PART\n" : "") + kStatic);
        phase_step_survey(state);
        const InputDiagnostic d = refusal(state, phase_composite_shell_checks);
        EXPECT_EQ(d.detail, kLayerMaterialDetail) << "in part " << in_part;
    }
    // Plain isotropic layers, and laminae, pass in a part.
    ParseState state;
    read_keywords(state, std::string(kSteel) + kLamina + "*PART, NAME=P\n*ELSET, ELSET=C\n" +
                             "*SHELL SECTION, ELSET=C, COMPOSITE\n1.0, 3, STEEL, 0.\n1.0, 3, LAM, 0.\n"
                             "*END PART\n" + kStatic);
    EXPECT_NO_THROW(run_early_phases(state));
}

TEST(CompositeShells, OneSetNameAcrossPartsNeedsTheSameLayers) {
    // Both parts use the set name C with the same first layer. Only the second layer's thickness
    // in part B varies, so 1.5 makes the layers differ and 1.0 makes them equal.
    const auto deck = [](const char* second_thickness) {
        return std::string(kSteel) + "*PART, NAME=A\n*ELSET, ELSET=C\n" + kLayers + "*END PART\n" +
               "*PART, NAME=B\n*ELSET, ELSET=C\n*SHELL SECTION, ELSET=C, COMPOSITE\n1.0, 3, STEEL, 0.\n" +
               second_thickness + ", 3, STEEL, 90.\n*END PART\n" + kStatic;
    };
    ParseState other;
    read_keywords(other, deck("1.5"));
    phase_step_survey(other);
    const InputDiagnostic d = refusal(other, phase_composite_shell_checks);
    EXPECT_EQ(d.detail, "复合壳截面名跨部件复用，当前输入展平无法保证逐部件厚度与输出侧");
    EXPECT_EQ(d.line, 6);  // the first of the two sections meets the other first
    ParseState same;
    read_keywords(same, deck("1.0"));
    EXPECT_NO_THROW(run_early_phases(same));
}

// A composite over the deck-level set C, its S4 elements placed by hand.
ParseState bound_composite(const std::string& extra = "") {
    ParseState state;
    read_keywords(state, std::string(kSteel) + "*ELSET, ELSET=C\n" + kLayers + extra + kStatic);
    run_early_phases(state);
    Model& m = state.model;
    // The elements are added after the early phases, as if the assembly had just been flattened.
    // Their nodes are not defined in the model, and the binding phase passes without them.
    for (std::int32_t id : {1, 2}) {
        Element e;
        e.type = "S4";
        e.nodes = {1, 2, 3, 4};
        m.elements[id] = e;
    }
    // Replaces the empty set read from the deck, since the binding needs elements to look at.
    m.elsets["C"] = {1, 2};
    return state;
}

TEST(CompositeShells, BindingOfElementsMaterialAndThickness) {
    // The untouched model must pass first. Each case below changes it in one respect, so its
    // refusal can be put down to that change.
    ParseState good = bound_composite();
    EXPECT_NO_THROW(phase_composite_shell_binding(good));

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(Model&);
    };
    const Case cases[] = {
        {"S4R element", [](Model& m) { m.elements[2].type = "S4R"; }},
        {"missing element", [](Model& m) { m.elements.erase(2); }},
        {"empty set", [](Model& m) { m.elsets["C"].clear(); }},
        {"no set", [](Model& m) { m.elsets.erase("C"); }},
        {"thickness 2.000000001", [](Model& m) { m.section_thicknesses["C"] = 2.000000001; }},
        {"other material", [](Model& m) { m.section_materials["C"] = "OTHER"; }},
        {"overlapping homogeneous section",
         [](Model& m) {
             // H has the same material and thickness as C, so nothing but element 2 belonging to
             // two sections can cause the refusal.
             m.elsets["H"] = {2};
             m.section_materials["H"] = "STEEL";
             m.section_thicknesses["H"] = 2.0;
         }},
    };
    for (const Case& c : cases) {
        // The model is built anew for every case, so one spoiled model does not carry over into
        // the next.
        ParseState state = bound_composite();
        c.spoil(state.model);
        const InputDiagnostic d = refusal(state, phase_composite_shell_binding);
        EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER) << c.what;
        EXPECT_EQ(d.keyword, "*SHELL SECTION") << c.what;
        EXPECT_EQ(d.parameter, "COMPOSITE") << c.what;
        EXPECT_EQ(d.line, 5) << c.what;
        EXPECT_EQ(d.detail, "复合壳 ELSET 必须唯一绑定已存在的 S3/S4 单元、材料和总厚度") << c.what;
    }
    // The tolerance is 1e-10 x max(t, 1) of the total thickness 2.
    ParseState near = bound_composite();
    // The deviation of 1e-10 is within 1e-10 x 2 = 2e-10, while the 1e-9 of the refused case above
    // is ten times larger.
    near.model.section_thicknesses["C"] = 2.0000000001;
    EXPECT_NO_THROW(phase_composite_shell_binding(near));
}

TEST(CompositeShells, SectionInAPartWithoutInstanceIsRefused) {
    ParseState state;
    read_keywords(state, std::string(kSteel) + "*PART, NAME=P\n*ELSET, ELSET=C\n" + kLayers + "*END PART\n" +
                             kStatic);
    // The early phases accept the unused part. The refusal comes only at binding, where no
    // instance has given the section any elements.
    run_early_phases(state);
    const InputDiagnostic d = refusal(state, phase_composite_shell_binding);
    EXPECT_EQ(d.detail, "复合壳 ELSET 必须唯一绑定已存在的 S3/S4 单元、材料和总厚度");
    EXPECT_EQ(d.line, 6);
}

TEST(CompositeShells, SectionInAnInstancedPartBindsEachInstance) {
    ParseState state;
    read_keywords(state, std::string(kSteel) + "*PART, NAME=P\n*ELSET, ELSET=C\n" + kLayers + "*END PART\n" +
                             "*ASSEMBLY, NAME=A\n*INSTANCE, NAME=I1, PART=P\n*END INSTANCE\n*END ASSEMBLY\n" +
                             kStatic);
    run_early_phases(state);
    Model& m = state.model;
    // Material, thickness and composite mark are already present under the instance's name after
    // the early phases, before any element exists.
    EXPECT_EQ(m.section_materials.at("I1.C"), "STEEL");
    EXPECT_DOUBLE_EQ(m.section_thicknesses.at("I1.C"), 2.0);
    EXPECT_EQ(m.composite_sets.count("I1.C"), 1u);
    // The instance's set is empty until elements are placed in it.
    EXPECT_THROW(phase_composite_shell_binding(state), InputError);
    Element e;
    e.type = "S3";
    e.nodes = {1, 2, 3};
    m.elements[7] = e;
    // Element 7 is listed under both I1.C and the bare name C, and this is not taken for a second
    // binding.
    m.elsets["I1.C"] = {7};
    m.elsets["C"] = {7};
    EXPECT_NO_THROW(phase_composite_shell_binding(state));
}

}  // namespace
}  // namespace quellarion
