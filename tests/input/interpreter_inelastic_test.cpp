// *PLASTIC, *POTENTIAL, *CREEP, *VISCOELASTIC and *TRS read through parse_inp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/inp_parser_test_support.hpp"
#include "materials/creep.hpp"
#include "materials/hardening.hpp"
#include "materials/material_eval.hpp"
#include "materials/return_mapping.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

// Looks the material up with at(), so a deck that lost M throws instead of being compared with a
// default material. The reference points into the model passed in; keep that Model in a named
// local for as long as the reference is used.
const Material& material_of(const Model& m, const std::string& name = "M") { return m.materials.at(name); }

// One material M with the given keyword block.
std::string with_material(const std::string& block) { return "*MATERIAL, NAME=M\n*ELASTIC\n200., 0.3\n" + block; }

// The three rows differ in length to show which fields may be left out. "400." gives only a stress
// and gets plastic strain 0 and temperature 0, while the row of four fields takes its temperature
// from the third one. The lower-case hardening word comes back in upper case.
TEST(InterpreterPlastic, HardeningWordsPointsAndDefaults) {
    DeckDir dir;
    const Model m = dir.parse(with_material("*PLASTIC, HARDENING=kinematic\n250., 0.\n300., 0.1, 20., 7.\n400.\n"));
    const Material& mat = material_of(m);
    EXPECT_TRUE(mat.inelastic);
    EXPECT_EQ(mat.hardening, "KINEMATIC");
    // ASSERT rather than EXPECT, because the lines below index the vector and would read past its
    // end if a row were missing.
    ASSERT_EQ(mat.plastic_points.size(), 3u);
    EXPECT_EQ(mat.plastic_points[1].stress, 300.0);
    EXPECT_EQ(mat.plastic_points[1].plastic_strain, 0.1);
    EXPECT_EQ(mat.plastic_points[1].temperature, 20.0);  // the rate column is not a temperature
    EXPECT_EQ(mat.plastic_points[2].plastic_strain, 0.0);
    EXPECT_EQ(mat.plastic_points[2].temperature, 0.0);

    // RATE=0 is read without complaint, while RATE=0.1 is refused in the refusal test further
    // down. With no HARDENING word the law is ISOTROPIC.
    const Model iso = dir.parse(with_material("*PLASTIC, RATE=0\n250., 0.\n*PLASTIC\n260., 0.\n"));
    EXPECT_EQ(material_of(iso).hardening, "ISOTROPIC");
    ASSERT_EQ(material_of(iso).plastic_points.size(), 1u);  // a repeated *PLASTIC replaces the points
    EXPECT_EQ(material_of(iso).plastic_points[0].stress, 260.0);

    // Before any material the keyword is read over.
    const Model none = dir.parse("*PLASTIC\n250., 0.\n*MATERIAL, NAME=M\n");
    // Only the missing effect is checked: M is created after the stray *PLASTIC and must not pick
    // it up. *CREEP, *VISCOELASTIC and *TRS behave differently and are refused outside a material.
    EXPECT_FALSE(material_of(none).inelastic);
}

TEST(InterpreterPlastic, PotentialRatiosDefaultToOne) {
    DeckDir dir;
    // The first row stops after three ratios, so the other three are filled with 1.0. The second
    // gives all six, and its seventh field, 100, is the temperature.
    const Model m = dir.parse(with_material("*POTENTIAL\n1.0, 1.2, 1.0\n1., 1., 1., 0.9, 0.8, 0.7, 100.\n"));
    const Material& mat = material_of(m);
    EXPECT_TRUE(mat.hill);
    ASSERT_EQ(mat.hill_rows.size(), 2u);
    // Compared exactly, so the parser must turn "1.2" into the same double as the literal here.
    const std::array<double, 6> first{1.0, 1.2, 1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(mat.hill_rows[0].r, first);
    EXPECT_EQ(mat.hill_rows[0].temperature, 0.0);
    EXPECT_EQ(mat.hill_rows[1].r[5], 0.7);
    EXPECT_EQ(mat.hill_rows[1].temperature, 100.0);
}

struct RefusalCase {
    const char* what;
    std::string block;
    InputErrorCode code;
    std::string parameter;
};

// Checks every case against one shared keyword, so a table passed here must not mix keywords. The
// checks are EXPECTs, which lets the remaining cases run after one fails, and each case writes its
// deck through its own DeckDir.
void expect_refusals(const std::vector<RefusalCase>& cases, const char* keyword) {
    for (const RefusalCase& c : cases) {
        DeckDir dir;
        const std::string deck = with_material(c.block);
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", deck));
        EXPECT_EQ(d.code, c.code) << c.what << ": " << d.detail;
        EXPECT_EQ(d.keyword, keyword) << c.what;
        EXPECT_EQ(d.parameter, c.parameter) << c.what << ": " << d.detail;
        EXPECT_EQ(d.line, 4) << c.what;  // the keyword line after *MATERIAL and *ELASTIC
    }
}

// Hardening laws and rates that are not built, and a curve without points,
// would all be solved as something else.
TEST(InterpreterPlastic, UnbuiltHardeningRateAndEmptyCurveAreRefused) {
    // Two codes are in play: an option that is not built gives UNSUPPORTED_PARAMETER, while a
    // curve without points gives INVALID_INPUT with the parameter DATA.
    const auto P = InputErrorCode::UNSUPPORTED_PARAMETER;
    // A refused hardening word is reported together with its value, a refused rate by name alone.
    // The USER case has no data lines and still expects HARDENING=USER, so the word must be judged
    // before the empty curve. A line of blank fields counts as no data.
    expect_refusals({{"combined", "*PLASTIC, HARDENING=COMBINED\n250., 0.\n", P, "HARDENING=COMBINED"},
                     {"johnson cook", "*PLASTIC, HARDENING=JOHNSON COOK\n1, 2, 3, 4, 5, 6\n", P,
                      "HARDENING=JOHNSON COOK"},
                     {"user", "*PLASTIC, HARDENING=USER\n", P, "HARDENING=USER"},
                     {"any other word", "*PLASTIC, HARDENING=LINEAR\n250., 0.\n", P, "HARDENING=LINEAR"},
                     {"rate", "*PLASTIC, RATE=0.1\n250., 0.\n", P, "RATE"},
                     {"rate not a number", "*PLASTIC, RATE=fast\n250., 0.\n", P, "RATE"},
                     {"empty block", "*PLASTIC\n", InputErrorCode::INVALID_INPUT, "DATA"},
                     {"only empty fields", "*PLASTIC\n, ,\n", InputErrorCode::INVALID_INPUT, "DATA"}},
                    "*PLASTIC");
}

// creep_law is an integer code: 0 for TIME, 1 for the default, 2 for the hyperbolic law, 3 for
// ANAND and 4 for DARVEAUX. Each family of laws keeps its rows in its own vector, while
// creep_constant() gives the value now in a slot, whichever law filled it.
TEST(InterpreterCreep, LawsRowsAndCurrentConstants) {
    DeckDir dir;
    {
        // The columns are A, n, m and temperature. The first row stops after n, so m and
        // temperature become 0; the second row fills all four.
        const Model m = dir.parse(with_material("*CREEP\n1e-10, 3.\n2e-10, 4., -0.5, 100.\n"));
        const Material& mat = material_of(m);
        // Without a TIME parameter the law works on total time; the next block shows TIME=creep
        // clearing the flag.
        EXPECT_TRUE(mat.creep && mat.inelastic && mat.creep_total_time);
        EXPECT_EQ(mat.creep_law, 1);  // STRAIN without LAW
        ASSERT_EQ(mat.creep_power_rows.size(), 2u);
        EXPECT_EQ(mat.creep_power_rows[0].m, 0.0);
        EXPECT_EQ(mat.creep_power_rows[0].temperature, 0.0);
        EXPECT_EQ(mat.creep_power_rows[1].m, -0.5);
        EXPECT_EQ(mat.creep_constant(creep_a), 1e-10);  // the first row is current
        EXPECT_EQ(mat.creep_constant(creep_n), 3.0);
    }
    {
        const Model m = dir.parse(with_material("*CREEP, LAW=TIME, TIME=creep\n1e-10, 3., 0.\n"));
        EXPECT_EQ(material_of(m).creep_law, 0);
        EXPECT_FALSE(material_of(m).creep_total_time);
    }
    {
        // The long spelling selects the same law as HYPERB. Three fields leave the activation
        // energy at 0, which makes the exponential temperature factor exp(0) = 1, whatever R is.
        const Model m = dir.parse(with_material("*CREEP, LAW=hyperbolic\n1e-3, 0.02, 4.\n"));
        const Material& mat = material_of(m);
        EXPECT_EQ(mat.creep_law, 2);
        ASSERT_EQ(mat.creep_hyperb_rows.size(), 1u);
        EXPECT_EQ(mat.creep_hyperb_rows[0].activation_energy, 0.0);
        EXPECT_EQ(mat.creep_hyperb_rows[0].gas_constant, 8.314);
        EXPECT_EQ(mat.creep_hyperb_rows[0].temperature, 0.0);
    }
    {
        // The deck's R is the one the update divides the activation energy by.
        const Model m = dir.parse(with_material("*CREEP, LAW=HYPERB\n1e-3, 0.02, 4., 9e4, 1.987, 300.\n"));
        const Material& mat = material_of(m);
        EXPECT_EQ(mat.creep_constant(creep_a), 1e-3);
        EXPECT_EQ(mat.creep_constant(creep_b), 0.02);
        EXPECT_EQ(mat.creep_constant(creep_n), 4.0);
        EXPECT_EQ(mat.creep_constant(creep_q), 9e4);
        EXPECT_EQ(mat.creep_constant(gas_constant), 1.987);
        EXPECT_EQ(mat.creep_hyperb_rows[0].temperature, 300.0);
    }
    {
        // Seven different numbers make any swapped column show up. The second field lands in
        // anand_q, not in the creep_q slot the hyperbolic law fills, while creep_a and creep_n are
        // shared with the other laws.
        const Model m = dir.parse(with_material("*CREEP, LAW=DARVEAUX\n1, 2, 3, 4, 5, 6, 7\n"));
        const Material& mat = material_of(m);
        EXPECT_EQ(mat.creep_law, 4);
        EXPECT_EQ(mat.creep_darveaux_rows[0].temperature, 7.0);
        EXPECT_EQ(mat.creep_constant(creep_a), 1.0);
        EXPECT_EQ(mat.creep_constant(anand_q), 2.0);
        EXPECT_EQ(mat.creep_constant(darveaux_alpha), 3.0);
        EXPECT_EQ(mat.creep_constant(creep_n), 4.0);
        EXPECT_EQ(mat.creep_constant(darveaux_eps_t), 5.0);
        EXPECT_EQ(mat.creep_constant(darveaux_b), 6.0);
    }
}

// The three Anand layouts; the constants land in the slots the update reads.
TEST(InterpreterCreep, AnandLayouts) {
    DeckDir dir;
    const std::string nine = "1, 2, 3, 4, 5, 6, 7, 8, 9";
    // Listed in the order of the deck's columns, so column k + 1 belongs in slots[k]: anand_s0
    // must read 1 and anand_a_exp must read 9.
    const CreepConstant slots[9] = {anand_s0, anand_q, anand_a, anand_xi, anand_m,
                                    anand_h0, anand_s_hat, anand_n, anand_a_exp};
    {
        const Model m = dir.parse(with_material("*CREEP, LAW=ANAND\n" + nine + "\n"));
        const Material& mat = material_of(m);
        EXPECT_EQ(mat.creep_law, 3);
        ASSERT_EQ(mat.creep_anand_rows.size(), 1u);
        EXPECT_EQ(mat.creep_anand_rows[0].temperature, 0.0);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(mat.creep_constant(slots[k]), k + 1.0) << k;
    }
    {
        // With exactly ten values the tenth is the temperature.
        const Model m = dir.parse(with_material("*CREEP, LAW=ANAND\n" + nine + ", 350\n"));
        EXPECT_EQ(material_of(m).creep_anand_rows[0].temperature, 350.0);
    }
    {
        // With fifteen values the tenth is no longer a temperature but the first extra constant,
        // and the temperature stays 0. The count alone decides the meaning, which is why eleven or
        // sixteen values are refused in ValidationTable.
        const Model m = dir.parse(with_material("*CREEP, LAW=ANAND\n" + nine + ", 10, 11, 12, 13, 14, 15\n"));
        const Material& mat = material_of(m);
        ASSERT_EQ(mat.creep_anand_rows.size(), 1u);
        EXPECT_EQ(mat.creep_anand_rows[0].temperature, 0.0);
        EXPECT_EQ(mat.creep_constant(anand_extra_1), 10.0);
        EXPECT_EQ(mat.creep_constant(anand_extra_6), 15.0);
    }
    {
        // A pair of lines; the temperature from the first line's ninth field
        // or the second line's second field.
        const Model a = dir.parse(with_material("*CREEP, LAW=ANAND\n11, 12, 13, 14, 15, 16, 17, 18, 300\n19\n"));
        const Material& mat = material_of(a);
        ASSERT_EQ(mat.creep_anand_rows.size(), 1u);
        // The ninth constant comes from the second line, because the ninth field of the first line
        // is the temperature: c[8] is 19, not 300.
        EXPECT_EQ(mat.creep_anand_rows[0].c[8], 19.0);
        EXPECT_EQ(mat.creep_anand_rows[0].temperature, 300.0);
        EXPECT_EQ(mat.creep_constant(anand_s0), 11.0);
        EXPECT_EQ(mat.creep_constant(anand_a_exp), 19.0);
        EXPECT_EQ(mat.creep_constant(anand_extra_1), 0.0);
        const Model b = dir.parse(with_material("*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8\n9, 400\n"));
        EXPECT_EQ(material_of(b).creep_anand_rows[0].temperature, 400.0);
        // A ninth field of 0 counts as no temperature, so the 400 of the second line is used. A
        // nonzero one next to it, 300 and 400, is refused in ValidationTable.
        const Model c = dir.parse(with_material("*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8, 0\n9, 400\n"));
        EXPECT_EQ(material_of(c).creep_anand_rows[0].temperature, 400.0);
    }
    {
        // Lines of 8, 1 and 6 values are the 15-value form.
        const Model m = dir.parse(
            with_material("*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8\n9\n10, 11, 12, 13, 14, 15\n"));
        // 8 + 1 + 6 = 15 values join into a single row, so the pair reading of the first two lines
        // must not win here.
        EXPECT_EQ(material_of(m).creep_anand_rows.size(), 1u);
        EXPECT_EQ(material_of(m).creep_constant(anand_extra_6), 15.0);
    }
}

TEST(InterpreterViscoelastic, PronyAndShifts) {
    DeckDir dir;
    // Each Prony row is g, k, tau and adds one entry to each of three parallel vectors. *TRS comes
    // after *VISCOELASTIC because it is refused in a material that has none yet. Its second line,
    // 1, 2, 3, must not overwrite the constants of the first.
    const Model m = dir.parse(
        with_material("*VISCOELASTIC, TIME=prony\n0.3, 0.3, 0.1\n0.2, 0.1, 10.\n*TRS\n8.86, 101.6, 20\n1, 2, 3\n"));
    const Material& mat = material_of(m);
    EXPECT_TRUE(mat.viscoelastic);
    EXPECT_EQ(mat.prony_g, (std::vector<double>{0.3, 0.2}));
    EXPECT_EQ(mat.prony_k, (std::vector<double>{0.3, 0.1}));
    EXPECT_EQ(mat.prony_tau, (std::vector<double>{0.1, 10.0}));
    EXPECT_EQ(mat.trs_definition, 1);
    EXPECT_EQ(mat.wlf_c1, 8.86);
    EXPECT_EQ(mat.wlf_c2, 101.6);
    EXPECT_EQ(mat.wlf_reference_temperature, 20.0);

    // The Arrhenius form needs two values, an activation energy and a reference temperature, where
    // the default form is refused with two.
    const Model a = dir.parse(
        with_material("*VISCOELASTIC, TIME=PRONY\n0.3, 0.3, 0.1\n*TRS, DEFINITION=arrhenius\n5e4, 300.\n"));
    EXPECT_EQ(material_of(a).trs_definition, 2);
    EXPECT_EQ(material_of(a).arrhenius_activation_energy, 5e4);
    EXPECT_EQ(material_of(a).arrhenius_reference_temperature, 300.0);
}

// The creep validation table: each case is refused with its parameter at the
// keyword line, or read (empty parameter).
TEST(InterpreterCreep, ValidationTable) {
    const auto P = InputErrorCode::UNSUPPORTED_PARAMETER;
    // This refusal carries its explanation inside the parameter, so the whole text has to match
    // byte for byte, full-width punctuation included.
    const std::string user = "LAW=USER（需 Abaqus 用户子程序 CREEP，Quellarion 不支持用户子程序，无合法 fallback）";
    // The cases sit on the edges of the allowed ranges: m is refused at -1 and at 0.1, n at 0, and
    // the g sum at 0.5 + 0.5 = 1. Unlike *PLASTIC, an empty block here gives
    // UNSUPPORTED_PARAMETER.
    const std::vector<RefusalCase> refused = {
        {"unknown parameter", "*CREEP, LAW=TIME, FOO=1\n1, 2\n", P, "FOO"},
        {"user law", "*CREEP, LAW=USER\n1, 2\n", P, user},
        {"unknown law", "*CREEP, LAW=POWER\n1, 2\n", P, "LAW=POWER"},
        {"unknown time", "*CREEP, TIME=REAL\n1, 2\n", P, "TIME=REAL"},
        {"empty block", "*CREEP\n", P, "DATA"},
        {"one field", "*CREEP\n1\n", P, "DATA"},
        {"power non-number", "*CREEP\n1, x\n", P, "DATA"},
        {"power extra field", "*CREEP\n1, 2, 0, 20, 5\n", P, "DATA"},
        {"m above zero", "*CREEP\n1, 2, 0.1\n", P, "DATA"},
        {"m at -1", "*CREEP\n1, 2, -1\n", P, "DATA"},
        {"negative A", "*CREEP\n-1, 2\n", P, "DATA"},
        {"zero n", "*CREEP\n1, 0\n", P, "DATA"},
        {"hyperbolic two fields", "*CREEP, LAW=HYPERB\n1, 2\n", P, "DATA"},
        {"hyperbolic zero B", "*CREEP, LAW=HYPERB\n1, 0, 2\n", P, "DATA"},
        {"hyperbolic non-number dH", "*CREEP, LAW=HYPERB\n1, 2, 3, abc\n", P, "DATA"},
        {"hyperbolic trailing text", "*CREEP, LAW=HYPERB\n1, 2, 3, 4e4x\n", P, "DATA"},
        {"hyperbolic extra field", "*CREEP, LAW=HYPERB\n1, 2, 3, 4, 8.314, 300, 9\n", P, "DATA"},
        {"hyperbolic zero R", "*CREEP, LAW=HYPERB\n1, 2, 3, 4, 0\n", P, "DATA"},
        {"darveaux five fields", "*CREEP, LAW=DARVEAUX\n1, 2, 3, 4, 5\n", P, "DATA"},
        {"darveaux bad temperature", "*CREEP, LAW=DARVEAUX\n1, 2, 3, 4, 5, 6, hot\n", P, "DATA"},
        {"anand eight", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8\n", P, "DATA"},
        {"anand eleven", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\n", P, "DATA"},
        {"anand sixteen", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\n", P,
         "DATA"},
        {"anand non-number", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8, x\n", P, "DATA"},
        {"anand two pairs (more than fifteen values)",
         "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8, 300\n9\n1, 2, 3, 4, 5, 6, 7, 8, 400\n9\n", P, "DATA"},
        {"anand unpaired line", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8\n9\n1\n", P, "DATA"},
        {"anand short pair", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7\n9\n", P, "DATA"},
        {"anand long second line", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8\n9, 300, 1\n", P, "DATA"},
        {"anand two temperatures", "*CREEP, LAW=ANAND\n1, 2, 3, 4, 5, 6, 7, 8, 300\n9, 400\n", P, "DATA"},
        {"visco without time", "*VISCOELASTIC\n0.3, 0.3, 0.1\n", P, "TIME"},
        {"visco frequency", "*VISCOELASTIC, TIME=FREQUENCY DATA\n0.3, 0.3, 0.1\n", P, "TIME"},
        {"visco other parameter", "*VISCOELASTIC, FREQUENCY=1, TIME=PRONY\n0.3, 0.3, 0.1\n", P, "FREQUENCY"},
        {"visco empty", "*VISCOELASTIC, TIME=PRONY\n", P, "DATA"},
        {"visco two values", "*VISCOELASTIC, TIME=PRONY\n0.3, 0.3\n", P, "DATA"},
        {"visco g sum one", "*VISCOELASTIC, TIME=PRONY\n0.5, 0.1, 1\n0.5, 0.1, 2\n", P, "DATA"},
        {"visco zero tau", "*VISCOELASTIC, TIME=PRONY\n0.5, 0.1, 0\n", P, "DATA"},
        {"trs first", "*TRS\n8.86, 101.6, 20\n", P, "需要同材料 *VISCOELASTIC"},
        {"trs definition", "*VISCOELASTIC, TIME=PRONY\n0.3, 0.3, 0.1\n*TRS, DEFINITION=TABULAR\n1, 2, 3\n", P,
         "DEFINITION=TABULAR"},
        {"trs short", "*VISCOELASTIC, TIME=PRONY\n0.3, 0.3, 0.1\n*TRS\n8.86, 101.6\n", P, "DATA"},
    };
    // expect_refusals does not fit this table, which mixes three keywords and expects two
    // different lines.
    for (const RefusalCase& c : refused) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", with_material(c.block)));
        EXPECT_EQ(d.code, c.code) << c.what << ": " << d.detail;
        EXPECT_EQ(d.parameter, c.parameter) << c.what << ": " << d.detail;
        const bool trs = c.block.find("*TRS") != std::string::npos && c.parameter != "需要同材料 *VISCOELASTIC";
        EXPECT_EQ(d.line, trs ? 6 : 4) << c.what;
    }
    // The allowed side of the same edges: m of 0 and -0.5, A of 0, and a g sum of 0.5 + 0.4 = 0.9.
    // Only the absence of a throw is checked, not the values stored.
    const std::vector<std::string> accepted = {
        "*CREEP\n1, 2, 0\n", "*CREEP\n1, 2, -0.5\n", "*CREEP\n0, 2\n", "*CREEP, DEPENDENCIES=1\n1, 2\n",
        "*CREEP, LAW=TIME, TIME=TOTAL\n1, 2, -0.2, 100\n", "*CREEP, LAW=HYPERB\n1, 2, 3, 4e4, 8.314, 300\n",
        "*CREEP, LAW=DARVEAUX\n1, 2, 3, 4, 5, 6\n", "*VISCOELASTIC, TIME=PRONY\n0.5, 0.1, 1\n0.4, 0.1, 2\n"};
    for (const std::string& block : accepted) {
        DeckDir dir;
        EXPECT_NO_THROW(dir.parse(with_material(block))) << block;
    }
}

// The hyperbolic-sine law as read from a deck: the point update divides the
// activation energy by the R the deck gives, on absolute temperature.
TEST(InterpreterCreep, HyperbolicRowFromTheDeckDrivesTheUpdate) {
    DeckDir dir;
    const Model model = dir.parse(
        "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.25\n*CREEP, LAW=HYPERB\n1e3, 0.01, 2., 5e4, 1.987\n");
    const Material& m = material_of(model);
    GaussPointState old;
    old.stress = {60, 0, 0, 0, 0, 0};
    // The last value is absolute zero on the deck's temperature scale: 100 - (-273.15) gives the
    // 373.15 used in the expected rate.
    const CreepClock clock{true, 1.0, 0.0, 1.0, -273.15};
    KernelContext ctx;
    // The context holds a pointer, so clock has to stay alive until the update has returned.
    ctx.creep_clock = &clock;
    Vec6 s{};
    GaussPointState st;
    Mat6 C{};
    radial_return_mapping(ctx, isotropic_elasticity_matrix(1000.0, 0.25), {}, old, m, 100.0, s, st, C);
    // The stress is the updated one, not the starting 60, so the expected strain follows an
    // implicit step: the rate at the end of the step over a unit time.
    const double q = von_mises_stress(s);
    // With R = 1.987 the exponent is about -67.4 and the rate about 2e-27. An update that used
    // 8.314 instead would give roughly 4e-5 and miss the tolerance by far.
    const double rate = 1e3 * std::pow(std::sinh(0.01 * q), 2.0) * std::exp(-5e4 / (1.987 * 373.15));
    // Needed next to the tolerance below: a strain of exactly 0 would also lie within 1e-12 of the
    // tiny expected rate.
    ASSERT_GT(st.ceeq, 0.0);
    EXPECT_NEAR(st.ceeq, rate, 1e-12 * std::max(1.0, st.ceeq));
}

TEST(InterpreterCreep, OutsideMaterialIsRefused) {
    for (const char* keyword : {"*CREEP\n1, 2\n", "*VISCOELASTIC, TIME=PRONY\n0.3, 0.3, 0.1\n", "*TRS\n1, 2, 3\n"}) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", keyword));
        EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER) << keyword;
        EXPECT_EQ(d.parameter, "OUTSIDE MATERIAL") << keyword;
        EXPECT_EQ(d.line, 1) << keyword;
    }
}

}  // namespace
}  // namespace quellarion
