// *HYPERELASTIC, *HYPERFOAM (constant, by temperature and fitted to test
// data), *MULLINS EFFECT and the requirements of hyper models, read through
// parse_inp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "input/deck/deck_lines.hpp"
#include "input/deck/inp_parser.hpp"
#include "input/inp_parser_test_support.hpp"
#include "input/deck/parse_state.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

// Feeds small input decks to the reader and checks either the material data it stores or the
// diagnostic it refuses them with. Tests of stored values run the keyword handlers through
// keywords_of and look the material up in the returned model. Refusal tables go through
// expect_diagnostics, which compares code, keyword, parameter, line and, where given, text. The
// fit tests generate curves from known terms and expect the fit to recover them or their curve.
// The last group wraps a material in a deck with nodes, an element and a section, because its
// rules depend on steps, element types and constraints.
const Material& material_of(const Model& m, const std::string& name = "M") { return m.materials.at(name); }

std::string with_material(const std::string& block) { return "*MATERIAL, NAME=M\n" + block; }

// What the keyword handlers stored. A hyper deck is always refused at the
// end of the deck until its nonlinear solution exists, so the stored values
// are read before the end-of-deck phases.
Model keywords_of(const DeckDir& dir, const std::string& text, const InputSwitches& switches = kNoInputSwitches) {
    ParseState state;
    // The switches go in before any keyword is read, so the penalty ratio and the fit trace
    // already have this test's values when a material is handled.
    state.switches = switches;
    state.deck_path = dir.write("deck.inp", text);
    state.model.deck_path = state.deck_path;
    // Loading has to come before read_deck_keywords, which receives nothing but the state and so
    // depends on the lines, their files and their numbers being in it.
    load_inp_lines(state.deck_path, state.lines, state.line_files, state.line_numbers);
    read_deck_keywords(state);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // model would be copied. The state dies here, which makes emptying it harmless.
    return std::move(state.model);
}

// Seventeen significant digits let a double survive the trip through text unchanged, so the fits
// see the generated curve without extra rounding. The longest such text, sign and three-digit
// exponent included, is 24 characters and fits the buffer.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// One deck and the diagnostic it must produce. The line counts from 1 in the deck text, and an
// empty parameter is itself an expected value, compared like any other.
struct DiagnosticCase {
    const char* what;
    std::string deck;
    InputErrorCode code;
    std::string keyword;
    std::string parameter;
    int line;
    std::string detail;  // exact detail, or empty for the standard refusal text
};

// Reads the decks one after another, each in a directory of its own, and compares the diagnostics
// field by field. The checks are EXPECT rather than ASSERT, so one wrong case does not hide the
// ones after it; the name in what tells them apart in the output.
void expect_diagnostics(const std::vector<DiagnosticCase>& cases) {
    for (const DiagnosticCase& c : cases) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", c.deck));
        EXPECT_EQ(d.code, c.code) << c.what << ": " << d.detail;
        EXPECT_EQ(d.keyword, c.keyword) << c.what;
        EXPECT_EQ(d.parameter, c.parameter) << c.what << ": " << d.detail;
        EXPECT_EQ(d.line, c.line) << c.what;
        // An empty detail switches this comparison off instead of demanding an empty text; the
        // other four fields are still compared.
        if (!c.detail.empty()) {
            EXPECT_EQ(d.detail, c.detail) << c.what;
        }
    }
}

// ---------------------------------------------------------------- hyperelastic

TEST(InterpreterHyperelastic, ValueCountPerForm) {
    struct Form {
        const char* parameters;
        int values;
    };
    // The counts follow from the form: a polynomial of order N has N(N+3)/2 coefficients and N
    // values of D, so N=2 gives 5+2=7 and N=3 gives 9+3=12. A reduced polynomial takes 2N and
    // Ogden 3N. With MOONEY-RIVLIN and OGDEN both present, the six values show that OGDEN decides.
    const Form forms[] = {
        {"", 3},                          // POLYNOMIAL, N=1: C10, C01, D1
        {", POLYNOMIAL, N=2", 7},         // C10, C01, C20, C11, C02, D1, D2
        {", POLYNOMIAL, N=3", 12},        // nine C_ij and three D
        {", MOONEY-RIVLIN", 3},           //
        {", NEO HOOKE, N=3", 2},          // N ignored
        {", NEOHOOKE", 2},                //
        {", YEOH", 6},                    // C10, C20, C30, D1..D3 whatever N says
        {", YEOH, N=1", 6},               //
        {", REDUCED POLYNOMIAL, N=3", 6}, // C10, C20, C30, D1..D3
        {", OGDEN, N=2", 6},              // mu1, alpha1, mu2, alpha2, D1, D2
        {", MOONEY-RIVLIN, OGDEN, N=2", 6},
        {", ARRUDA-BOYCE", 3},            // mu, lambda_m, D
        {", ARRUDABOYCE, N=4", 3},
    };
    for (const Form& f : forms) {
        // One value too few and one too many are tried beside the right count, so a check that
        // tests for a minimum alone would fail here.
        for (int count : {f.values - 1, f.values, f.values + 1}) {
            // Values spread over lines; every second one a 1.5 (a valid
            // exponent or stretch), the others 0.5.
            std::string data;
            // The alternation keeps the values themselves valid: the second value of ARRUDA-BOYCE
            // must exceed 1 and an Ogden exponent must not be 0, and both fall on odd k, which
            // gives 1.5. A line ends after three values, so seven values give lines of 3, 3 and 1,
            // the last with a trailing comma that must not count as a value.
            for (int k = 0; k < count; ++k) data += std::string(k % 2 ? "1.5" : "0.5") + (k % 3 == 2 ? "\n" : ", ");
            data += "\n";
            DeckDir dir;
            const std::string deck = with_material("*HYPERELASTIC" + std::string(f.parameters) + "\n" + data);
            if (count == f.values) {
                EXPECT_NO_THROW(keywords_of(dir, deck)) << f.parameters;
                continue;
            }
            // A wrong count is reported against TEMPERATURE in both directions, since a surplus
            // value cannot be told from the temperature column of a table. The message is the same
            // for too few values.
            const InputDiagnostic d = refusal_of(dir.write("deck.inp", deck));
            EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER) << f.parameters << " " << count;
            EXPECT_EQ(d.parameter, "TEMPERATURE") << f.parameters << " " << count;
            EXPECT_EQ(d.detail, "超弹系数个数与模型不符（温度相关表本刀不支持）");
        }
    }
}

// C10=0.5 and D1=0.1 give mu0 = 2*0.5 = 1 and K0 = 2/0.1 = 20. Then E = 9*K0*mu0/(3*K0+mu0) =
// 180/61, and nu = (3*K0-2*mu0)/(2*(3*K0+mu0)) = 58/122.
TEST(InterpreterHyperelastic, NeoHookeModuliAndFoamEquivalent) {
    DeckDir dir;
    const Model m = keywords_of(dir, with_material("*HYPERELASTIC, NEO HOOKE\n0.5, 0.1\n"));
    const Material& h = material_of(m);
    EXPECT_TRUE(h.hyperelastic);
    EXPECT_EQ(h.hyperelastic_model, 0);
    EXPECT_EQ(h.poly_i, std::vector<std::int32_t>{1});
    EXPECT_EQ(h.poly_j, std::vector<std::int32_t>{0});
    EXPECT_EQ(h.poly_c, std::vector<double>{0.5});
    EXPECT_DOUBLE_EQ(h.initial_shear_modulus, 1.0);
    EXPECT_DOUBLE_EQ(h.initial_bulk_modulus, 20.0);
    EXPECT_DOUBLE_EQ(h.youngs_modulus, 180.0 / 61.0);
    EXPECT_DOUBLE_EQ(h.poisson_ratio, 58.0 / 122.0);
    // This field holds a bulk modulus when the reader has to supply one as a penalty for D1=0.
    // Here D1 is positive, so it stays 0 although initial_bulk_modulus is 20.
    EXPECT_EQ(h.hyper_bulk_modulus, 0.0);
    // The hyperelastic material also carries a one-term foam with the same initial moduli: mu =
    // mu0 = 1, exponent 2 and nu = 58/122, about 0.475. Code that tests hyperfoam alone therefore
    // does not separate foams from hyperelastic materials.
    EXPECT_TRUE(h.hyperfoam);
    EXPECT_EQ(h.hyperfoam_order, 1);
    ASSERT_EQ(h.hyperfoam_coefficients.size(), 3u);
    EXPECT_DOUBLE_EQ(h.hyperfoam_coefficients[0], 1.0);
    EXPECT_EQ(h.hyperfoam_coefficients[1], 2.0);
    EXPECT_DOUBLE_EQ(h.hyperfoam_coefficients[2], 58.0 / 122.0);
}

// The third value, D=0.01, gives K0 = 2/0.01 = 200, and E and nu follow from K0 and mu0 as for the
// other forms.
TEST(InterpreterHyperelastic, ArrudaBoyceModuli) {
    DeckDir dir;
    const Model m = keywords_of(dir, with_material("*HYPERELASTIC, ARRUDA-BOYCE\n2., 2., 0.01\n"));
    const Material& h = material_of(m);
    EXPECT_EQ(h.hyperelastic_model, 3);
    EXPECT_EQ(h.arruda_boyce_mu, 2.0);
    EXPECT_EQ(h.arruda_boyce_lambda_m, 2.0);
    // mu0 = mu (1 + 3/5 x + 99/175 x^2 + 513/875 x^3 + 42039/67375 x^4), x = 1/lambda_m^2.
    const double x = 0.25;
    const double mu0 = 2.0 * (1 + 0.6 * x + 99.0 / 175 * x * x + 513.0 / 875 * x * x * x +
                              42039.0 / 67375 * x * x * x * x);
    EXPECT_NEAR(h.initial_shear_modulus, mu0, 1e-13);
    EXPECT_DOUBLE_EQ(h.initial_bulk_modulus, 200.0);
    EXPECT_NEAR(h.youngs_modulus, 9 * 200 * mu0 / (600 + mu0), 1e-12);
    EXPECT_NEAR(h.poisson_ratio, (600 - 2 * mu0) / (2 * (600 + mu0)), 1e-14);
}

// For the polynomial family mu0 is 2*(C10+C01), so the 5, 6 and 7 of the second-order terms must
// not enter. For Ogden it is the plain sum of the mu, 0.7+0.3=1; weighting them by their exponents
// would give 0.8. The first D is 0.02 in all five blocks, hence K0 = 2/0.02 = 100.
TEST(InterpreterHyperelastic, InitialShearModulusOfEachForm) {
    struct Case {
        const char* block;
        double mu0;
        int model;
    };
    const Case cases[] = {
        {"*HYPERELASTIC, MOONEY-RIVLIN\n0.4, 0.1, 0.02\n", 1.0, 0},
        {"*HYPERELASTIC, POLYNOMIAL, N=2\n0.3, 0.2, 5, 6, 7, 0.02, 0\n", 1.0, 0},
        {"*HYPERELASTIC, YEOH\n0.5, -0.01, 0.001, 0.02, 0, 0\n", 1.0, 0},
        {"*HYPERELASTIC, REDUCED POLYNOMIAL, N=2\n0.5, 0.3, 0.02, 0\n", 1.0, 0},
        {"*HYPERELASTIC, OGDEN, N=2\n0.7, 2., 0.3, -2., 0.02, 0\n", 1.0, 1},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        // material_of returns a reference into the model, and that model is a temporary here. It
        // has to be copied into a Material in the same statement; a reference would dangle
        // afterwards. Where a test binds a reference instead, it keeps the Model in a variable
        // first.
        const Material h = material_of(keywords_of(dir, with_material(c.block)));
        EXPECT_DOUBLE_EQ(h.initial_shear_modulus, c.mu0) << c.block;
        EXPECT_DOUBLE_EQ(h.initial_bulk_modulus, 100.0) << c.block;
        EXPECT_EQ(h.hyperelastic_model, c.model) << c.block;
    }
    DeckDir dir;
    // The polynomial terms are stored by rising total order and, within an order, by falling i:
    // C10, C01, C20, C11, C02. Coefficients, poly_i and poly_j are matched by position, so a
    // change in this order pairs values with the wrong powers.
    const Material p = material_of(keywords_of(dir, with_material("*HYPERELASTIC, POLYNOMIAL, N=2\n1, 2, 3, 4, 5, 0, 0\n")));
    EXPECT_EQ(p.poly_i, (std::vector<std::int32_t>{1, 0, 2, 1, 0}));
    EXPECT_EQ(p.poly_j, (std::vector<std::int32_t>{0, 1, 0, 1, 2}));
    // The deck interleaves mu and alpha term by term, while the model keeps them in two lists of
    // equal length. A negative exponent is legal; the refusal concerns zero.
    const Material o = material_of(keywords_of(dir, with_material("*HYPERELASTIC, OGDEN, N=2\n0.7, 2., 0.3, -2., 0, 0\n")));
    EXPECT_EQ(o.ogden_mu, (std::vector<double>{0.7, 0.3}));
    EXPECT_EQ(o.ogden_alpha, (std::vector<double>{2.0, -2.0}));
}

// D1 = 0: the reader's penalty ratio (QLR_HYPER_PENALTY_RATIO, whose rule is a
// row of the developer-switch table), 10000 when the switch is not set.
TEST(InterpreterHyperelastic, IncompressiblePenaltyRatio) {
    const std::string deck = with_material("*HYPERELASTIC, NEO HOOKE\n0.5, 0.\n");
    InputSwitches hundred;
    hundred.hyper_penalty_ratio = 100.0;
    for (const auto& [switches, ratio] : {std::pair{kNoInputSwitches, 10000.0}, std::pair{hundred, 100.0}}) {
        DeckDir dir;
        const Material h = material_of(keywords_of(dir, deck, switches));
        EXPECT_DOUBLE_EQ(h.initial_bulk_modulus, ratio);
        EXPECT_DOUBLE_EQ(h.hyper_bulk_modulus, ratio);
    }
    DeckDir dir;
    const Material h = material_of(keywords_of(dir, deck));
    // From K0 = 10000 and mu0 = 1, nu = 29998/60002, which is 0.49995 within the tolerance. The
    // foam equivalent does not take that value over: its nu is cut to 0.49, whereas the 0.475 of a
    // compressible material passes unchanged.
    EXPECT_NEAR(h.poisson_ratio, 0.49995, 5e-6);
    EXPECT_EQ(h.hyperfoam_coefficients[2], 0.49);
}

// A curve line holds stress and then strain, so marlow_x takes the second column and marlow_y the
// first. The modulus comes from the first segment, 0.3/0.1 = 3, and mu0 is a third of it, 1; the
// flatter second segment does not count.
TEST(InterpreterHyperelastic, MarlowCurve) {
    DeckDir dir;
    {
        const Material h = material_of(
            keywords_of(dir, with_material("*HYPERELASTIC, MARLOW\n*UNIAXIAL TEST DATA\n0., 0.\n0.3, 0.1\n0.5, 0.2\n")));
        EXPECT_EQ(h.hyperelastic_model, 2);
        EXPECT_EQ(h.marlow_x, (std::vector<double>{0.0, 0.1, 0.2}));
        EXPECT_EQ(h.marlow_y, (std::vector<double>{0.0, 0.3, 0.5}));
        EXPECT_DOUBLE_EQ(h.initial_shear_modulus, 1.0);
        EXPECT_DOUBLE_EQ(h.initial_bulk_modulus, 10000.0);
        // Without POISSON the curve says nothing about volume change, so D is 0 and the bulk
        // modulus is the penalty, 10000 * mu0.
        EXPECT_EQ(h.hyper_d, std::vector<double>{0.0});
    }
    {
        const Model m = keywords_of(dir, 
            with_material("*HYPERELASTIC, MARLOW, POISSON=0.3\n*UNIAXIAL TEST DATA\n0.3, 0.1\n*DENSITY\n7.\n"));
        const Material& h = material_of(m);
        // With POISSON, K0 = 2*mu0*(1+nu)/(3*(1-2*nu)); for mu0 = 1 and nu = 0.3 that is 2.6/1.2,
        // about 2.17, and D becomes 2/K0, about 0.92. Since D is no longer 0, no penalty modulus
        // is stored. The curve here starts at its first real point, without the origin.
        const double k0 = 2.0 * 1.3 / (3 * 0.4);
        EXPECT_DOUBLE_EQ(h.initial_bulk_modulus, k0);
        ASSERT_EQ(h.hyper_d.size(), 1u);
        EXPECT_DOUBLE_EQ(h.hyper_d[0], 2.0 / k0);
        EXPECT_EQ(h.hyper_bulk_modulus, 0.0);
        EXPECT_EQ(h.density, 7.0);  // the loop resumes after the curve
    }
}

TEST(InterpreterHyperelastic, Refusals) {
    const auto P = InputErrorCode::UNSUPPORTED_PARAMETER;
    const auto I = InputErrorCode::INVALID_INPUT;
    const std::string H = "*HYPERELASTIC";
    expect_diagnostics({
        {"N seven", with_material("*HYPERELASTIC, N=7\n1, 2, 3\n"), P, H, "N", 2, "超弹 N 仅支持 1 至 6"},
        {"N two digits", with_material("*HYPERELASTIC, N=01\n1, 2, 3\n"), P, H, "N", 2, ""},
        {"name before N", with_material("*HYPERELASTIC, DEPENDENCIES=1, N=9\n1, 2, 3\n"), P, H, "DEPENDENCIES", 2,
         ""},
        {"test data input", with_material("*HYPERELASTIC, MARLOW, TEST DATA INPUT\n*UNIAXIAL TEST DATA\n1, 1\n"),
         P, H, "TEST DATA INPUT", 2, ""},
        {"poisson without marlow", with_material("*HYPERELASTIC, POISSON=0.3\n1, 2, 3\n"), P, H, "POISSON", 2, ""},
        {"no material", "*HYPERELASTIC\n1, 2, 3\n", I, H, "", 1, "HYPERELASTIC 需要当前材料"},
        {"after elastic", with_material("*ELASTIC\n10., 0.3\n*HYPERELASTIC\n1, 2, 3\n"), I, H, "", 4,
         "超弹材料定义冲突"},
        {"twice", with_material("*HYPERELASTIC\n1, 0, 0\n*HYPERELASTIC\n1, 0, 0\n"), I, H, "", 4,
         "超弹材料定义冲突"},
        {"after hyperfoam", with_material("*HYPERFOAM\n2., 8., 0.2\n*HYPERELASTIC\n1, 0, 0\n"), I, H, "", 4,
         "超弹材料定义冲突"},
        {"after plastic", with_material("*PLASTIC\n250., 0.\n*HYPERELASTIC\n1, 0, 0\n"), I, H, "", 4,
         "超弹材料定义冲突"},
        {"not finite", with_material("*HYPERELASTIC\n1, 0, nan\n"), I, H, "", 2, "超弹系数必须有限"},
        {"negative D", with_material("*HYPERELASTIC\n1, 0, -0.1\n"), I, H, "", 2, "超弹 D 不能为负"},
        {"ogden zero alpha", with_material("*HYPERELASTIC, OGDEN\n1, 0, 0.1\n"), I, H, "", 2, "Ogden α 不能为 0"},
        {"locking stretch", with_material("*HYPERELASTIC, ARRUDA-BOYCE\n1, 1, 0.1\n"), I, H, "", 2,
         "ARRUDA-BOYCE λm 必须大于 1"},
        {"negative modulus", with_material("*HYPERELASTIC, NEO HOOKE\n-1, 0.1\n"), I, H, "", 2,
         "超弹初始剪切模量非正"},
        {"marlow data line", with_material("*HYPERELASTIC, MARLOW\n1, 2\n*UNIAXIAL TEST DATA\n1, 1\n"), P, H,
         "MARLOW", 2, ""},
        {"marlow last line", with_material("*HYPERELASTIC, MARLOW\n"), P, H, "MARLOW", 2, ""},
        {"marlow other block", with_material("*HYPERELASTIC, MARLOW\n*BIAXIAL TEST DATA\n1, 1\n"), P, H, "MARLOW",
         2, ""},
        {"marlow block parameter", with_material("*HYPERELASTIC, MARLOW\n*UNIAXIAL TEST DATA, SMOOTH=3\n1, 1\n"),
         P, H, "MARLOW", 2, ""},
        {"marlow one field", with_material("*HYPERELASTIC, MARLOW\n*UNIAXIAL TEST DATA\n1\n"), P, H, "MARLOW", 2,
         ""},
        {"marlow repeated strain", with_material("*HYPERELASTIC, MARLOW\n*UNIAXIAL TEST DATA\n1, 1\n2, 1\n"), P, H,
         "MARLOW", 2, ""},
        {"marlow falling stress", with_material("*HYPERELASTIC, MARLOW\n*UNIAXIAL TEST DATA\n2, 1\n1, 2\n"), P, H,
         "MARLOW", 2, ""},
        {"marlow origin only", with_material("*HYPERELASTIC, MARLOW\n*UNIAXIAL TEST DATA\n0, 0\n"), P, H, "MARLOW",
         2, ""},
        {"marlow poisson", with_material("*HYPERELASTIC, MARLOW, POISSON=0.6\n*UNIAXIAL TEST DATA\n1, 1\n"), P, H,
         "POISSON", 2, ""},
    });
}

// ---------------------------------------------------------------- hyperfoam

TEST(InterpreterHyperfoam, ConstantCoefficientsAndModuli) {
    DeckDir dir;
    const Material f = material_of(keywords_of(dir, with_material("*HYPERFOAM, N=1\n2., 8., 0.2\n")));
    EXPECT_TRUE(f.hyperfoam);
    EXPECT_FALSE(f.hyperelastic);
    EXPECT_EQ(f.hyperfoam_order, 1);
    EXPECT_EQ(f.hyperfoam_coefficients, (std::vector<double>{2.0, 8.0, 0.2}));
    EXPECT_TRUE(f.hyperfoam_table.empty());
    EXPECT_DOUBLE_EQ(f.youngs_modulus, 4.8);
    EXPECT_DOUBLE_EQ(f.poisson_ratio, 0.2);

    // A fourth value is a temperature. A single row at temperature 0 is treated as constant
    // coefficients and leaves the table empty, while a single row at 20 becomes a table of one
    // row, as the temperature test checks.
    const Material zero_t = material_of(keywords_of(dir, with_material("*HYPERFOAM\n2., 8., 0.2, 0.\n")));
    EXPECT_EQ(zero_t.hyperfoam_coefficients, (std::vector<double>{2.0, 8.0, 0.2}));
    EXPECT_TRUE(zero_t.hyperfoam_table.empty());

    // With one term nu may be left out and is read as 0.
    const Material no_nu = material_of(keywords_of(dir, with_material("*HYPERFOAM\n2., 8.\n")));
    EXPECT_EQ(no_nu.hyperfoam_coefficients, (std::vector<double>{2.0, 8.0, 0.0}));

    // A blank in the nu columns counts as 0 and holds its place, so 0.1 stays with the second
    // term. If the blank were dropped, 0.1 would move to the first.
    const Material empty_nu = material_of(keywords_of(dir, with_material("*HYPERFOAM, N=2\n1., 2., 3., 4., , 0.1\n")));
    EXPECT_EQ(empty_nu.hyperfoam_coefficients, (std::vector<double>{1, 2, 3, 4, 0, 0.1}));

    // The limit on nu is 0.45 and excludes the bound: 0.449 is accepted here, 0.45 is refused in
    // the table of refusals.
    const Material edge = material_of(keywords_of(dir, with_material("*HYPERFOAM\n2., 8., 0.449\n")));
    EXPECT_EQ(edge.hyperfoam_coefficients[2], 0.449);
}

// Five terms over a line of ten values and a line of five: the fifteen
// values in order, mu_k and alpha_k first, then the five nu.
TEST(InterpreterHyperfoam, FiveTermsOverTwoLinesKeepTheirOrder) {
    DeckDir dir;
    const Material f = material_of(keywords_of(dir, with_material(
        "*HYPERFOAM, N=5\n0.1, 2., 0.2, 3., 0.3, 4., 0.4, 5., 0.5, 6.\n0.01, 0.02, 0.03, 0.04, 0.05\n")));
    EXPECT_EQ(f.hyperfoam_order, 5);
    EXPECT_EQ(f.hyperfoam_coefficients, (std::vector<double>{0.1, 2, 0.2, 3, 0.3, 4, 0.4, 5, 0.5, 6, 0.01, 0.02,
                                                             0.03, 0.04, 0.05}));
    EXPECT_TRUE(f.hyperfoam_table.empty());
    double g0 = 0.0, k0 = 0.0;
    for (int k = 0; k < 5; ++k) {
        // The five nu start at index 2*5 = 10, after the mu and alpha pairs. The initial moduli
        // are sums over the terms, G0 of mu and K0 of 2*mu*(1/3 + beta) with beta = nu/(1-2*nu).
        // For one term with mu=2 and nu=0.2 this gives K0 = 8/3 and again E = 4.8.
        const double mu = f.hyperfoam_coefficients[2 * k], nu = f.hyperfoam_coefficients[10 + k];
        g0 += mu;
        k0 += 2 * mu * (1.0 / 3 + nu / (1 - 2 * nu));
    }
    EXPECT_DOUBLE_EQ(f.youngs_modulus, 9 * k0 * g0 / (3 * k0 + g0));
}

// The rows arrive as 50 and then 20 and are stored by rising temperature. The constant
// coefficients and E come from the coldest row, so they are 2, 8, 0.2 and 4.8, not the values of
// the row written first.
TEST(InterpreterHyperfoam, TemperatureTable) {
    DeckDir dir;
    const Material f =
        material_of(keywords_of(dir, with_material("*HYPERFOAM\n3., 6., 0.1, 50.\n2., 8., 0.2, 20.\n")));
    ASSERT_EQ(f.hyperfoam_table.size(), 2u);
    EXPECT_EQ(f.hyperfoam_table[0].temperature, 20.0);
    EXPECT_EQ(f.hyperfoam_table[1].temperature, 50.0);
    EXPECT_EQ(f.hyperfoam_table[1].coeffs, (std::vector<double>{3.0, 6.0, 0.1}));
    EXPECT_EQ(f.hyperfoam_coefficients, (std::vector<double>{2.0, 8.0, 0.2}));
    EXPECT_DOUBLE_EQ(f.youngs_modulus, 4.8);

    const Material one = material_of(keywords_of(dir, with_material("*HYPERFOAM\n2., 8., 0.2, 20.\n")));
    ASSERT_EQ(one.hyperfoam_table.size(), 1u);
    EXPECT_EQ(one.hyperfoam_table[0].temperature, 20.0);
}

// Blank fields are treated by column. A blank mu or alpha is refused outright, and in a one-term
// row of 1, 2, blank, 20 the blank is dropped, so 20 is read as nu and fails the range. Two lines
// of one value are not joined into a mu and alpha pair. Rows are sorted, so a falling order is no
// error but equal temperatures are. The hotter row of a table is checked too, not just the one
// that supplies the constants.
TEST(InterpreterHyperfoam, Refusals) {
    const auto P = InputErrorCode::UNSUPPORTED_PARAMETER;
    const auto I = InputErrorCode::INVALID_INPUT;
    const std::string F = "*HYPERFOAM";
    expect_diagnostics({
        {"no material", "*HYPERFOAM\n2., 8., 0.2\n", I, F, "", 1, "HYPERFOAM 需要当前材料"},
        {"N seven", with_material("*HYPERFOAM, N=7\n2., 8., 0.2\n"), P, F, "N", 2, "泡沫 N 仅支持 1 至 6"},
        {"unknown parameter", with_material("*HYPERFOAM, FOO\n2., 8., 0.2\n"), P, F, "FOO", 2, ""},
        {"poisson without test data", with_material("*HYPERFOAM, POISSON=0.1\n2., 8., 0.2\n"), P, F, "POISSON", 2,
         ""},
        {"test data value", with_material("*HYPERFOAM, TEST DATA=YES\n"), P, F, "TEST DATA", 2, ""},
        {"test data input value", with_material("*HYPERFOAM, TEST DATA INPUT=YES\n"), P, F, "TEST DATA INPUT", 2,
         ""},
        {"after elastic", with_material("*ELASTIC\n10., 0.3\n*HYPERFOAM\n2., 8., 0.2\n"), I, F, "", 4,
         "泡沫材料定义冲突"},
        {"twice", with_material("*HYPERFOAM\n2., 8., 0.2\n*HYPERFOAM\n2., 8., 0.2\n"), I, F, "", 4,
         "泡沫材料定义冲突"},
        {"after hyperelastic", with_material("*HYPERELASTIC\n1, 0, 0\n*HYPERFOAM\n2., 8., 0.2\n"), I, F, "", 4,
         "泡沫材料定义冲突"},
        {"after creep", with_material("*CREEP\n1, 2\n*HYPERFOAM\n2., 8., 0.2\n"), I, F, "", 4, "泡沫材料定义冲突"},
        {"not finite", with_material("*HYPERFOAM\n2., 8x, 0.2\n"), I, F, "", 2, "泡沫系数必须有限"},
        {"empty alpha", with_material("*HYPERFOAM, N=2\n1., , 3., 4., 5.\n"), P, F, "EMPTY COLUMN", 2,
         "泡沫 μ/α 空列尚未验证"},
        {"blank dropped then nu 20", with_material("*HYPERFOAM\n1., 2., , 20.\n"), I, F, "", 2,
         "泡沫指数或泊松参数超出已验证范围"},
        {"three terms six values", with_material("*HYPERFOAM, N=3\n1, 2, 3, 4, 5, 6\n"), I, F, "", 2,
         "泡沫需要完整恒定系数"},
        {"two lines short", with_material("*HYPERFOAM\n2.\n8.\n"), I, F, "", 2, "泡沫需要完整恒定系数"},
        {"equal temperatures", with_material("*HYPERFOAM\n2., 8., 0.2, 20.\n3., 8., 0.2, 20.\n"), I, F,
         "TEMPERATURE", 2, "泡沫温度系数表温度必须严格递增"},
        {"nu at bound", with_material("*HYPERFOAM\n2., 8., 0.45\n"), I, F, "", 2,
         "泡沫指数或泊松参数超出已验证范围"},
        {"zero alpha", with_material("*HYPERFOAM\n2., 0., 0.2\n"), I, F, "", 2,
         "泡沫指数或泊松参数超出已验证范围"},
        {"negative modulus", with_material("*HYPERFOAM\n-2., 8., 0.2\n"), I, F, "", 2,
         "泡沫初始模量非正或非有限"},
        {"bad table row", with_material("*HYPERFOAM\n2., 8., 0.2, 20.\n3., 0., 0.2, 50.\n"), I, F, "", 2,
         "泡沫指数或泊松参数超出已验证范围"},
    });
}

// ---------------------------------------------------------------- test data

// Nominal uniaxial stress of terms (mu, alpha) without lateral contraction.
double uniaxial_stress(const std::vector<std::pair<double, double>>& terms, double lambda) {
    double t = 0.0;
    for (const auto& [mu, alpha] : terms) t += mu * 2.0 * (std::pow(lambda, alpha) - 1.0) / (alpha * lambda);
    return t;
}

// Simple-shear stress of one term: the volume is kept, the larger principal
// stretch is exp(asinh(gamma / 2)).
double shear_stress(double mu, double alpha, double gamma) {
    return mu * 2.0 * std::sinh(alpha * std::asinh(gamma / 2.0)) / (alpha * std::sqrt(1.0 + gamma * gamma / 4.0));
}

// Writes stress and strain from compression at -0.525 to tension at 1.2 in steps of 0.075, which
// covers both sides of the origin.
std::string uniaxial_block(const std::vector<std::pair<double, double>>& terms) {
    std::string out = "*UNIAXIAL TEST DATA\n0., 0.\n";
    for (int k = 1; k <= 24; ++k) {
        const double strain = -0.6 + 1.8 * k / 24.0;
        // At k=8 the strain is -0.6+0.6, the origin that the first line already holds. Rounding
        // may leave a tiny residue instead of 0, hence the tolerance rather than a comparison with
        // 0.
        if (std::abs(strain) < 1e-12) continue;
        out += number(uniaxial_stress(terms, 1.0 + strain)) + ", " + number(strain) + "\n";
    }
    return out;
}

// Twelve points from gamma 0.1 to 1.2, stress first. The origin is left out.
std::string shear_block(double mu, double alpha) {
    std::string out = "*SIMPLE SHEAR TEST DATA\n";
    for (int k = 1; k <= 12; ++k) {
        const double gamma = 0.1 * k;
        out += number(shear_stress(mu, alpha, gamma)) + ", " + number(gamma) + "\n";
    }
    return out;
}

// Fits the block and returns the coefficients in the stored order: pairs of mu and alpha, then one
// nu per term. Pass n to see the order that was actually stored, which can differ from the N asked
// for.
std::vector<double> fitted(const std::string& block, int* n = nullptr) {
    DeckDir dir;
    const Material f = material_of(keywords_of(dir, with_material(block)));
    // ASSERT macros return without a value and do not compile in a function that returns one, so
    // this check is an EXPECT.
    EXPECT_TRUE(f.hyperfoam_table.empty());
    if (n != nullptr) *n = f.hyperfoam_order;
    return f.hyperfoam_coefficients;
}

// Simple shear keeps the volume, so the curve holds no information on nu; it comes from POISSON,
// or is 0 without it. Asking for N=3 yields two terms, half of mu with alpha and half with -alpha.
// Both halves give the same shear stress, so together they reproduce the one-term curve.
TEST(InterpreterHyperfoamFit, SimpleShearGivesOneTermOrTwoHalves) {
    const std::string data = shear_block(0.2, 3.0);
    int n = 0;
    const std::vector<double> one = fitted("*HYPERFOAM, N=1, TEST DATA INPUT\n" + data, &n);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_NEAR(one[0], 0.2, 1e-6);
    EXPECT_NEAR(one[1], 3.0, 1e-5);
    EXPECT_EQ(one[2], 0.0);

    const std::vector<double> halves = fitted("*HYPERFOAM, N=3, TESTDATA, POISSON=0.2\n" + data, &n);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(halves.size(), 6u);
    EXPECT_NEAR(halves[0], 0.1, 1e-6);
    EXPECT_NEAR(halves[1], 3.0, 1e-5);
    // Compared exactly, because the second term is a mirror of the first and not a separately
    // fitted one.
    EXPECT_EQ(halves[2], halves[0]);
    EXPECT_EQ(halves[3], -halves[1]);
    EXPECT_EQ(halves[4], 0.2);
    EXPECT_EQ(halves[5], 0.2);
}

TEST(InterpreterHyperfoamFit, UniaxialRecoversKnownTermsForEveryOrder) {
    // One and two terms are identifiable from one curve.
    const std::vector<double> one = fitted("*HYPERFOAM, TEST DATA INPUT, POISSON=0\n" + uniaxial_block({{0.05, 5.0}}));
    ASSERT_EQ(one.size(), 3u);
    EXPECT_NEAR(one[0], 0.05, 1e-7);
    EXPECT_NEAR(one[1], 5.0, 1e-5);
    EXPECT_EQ(one[2], 0.0);

    // The fitted terms come back by rising exponent, so the pair (0.03, -2), written second here,
    // is expected first.
    const std::vector<std::pair<double, double>> two_terms = {{0.08, 6.0}, {0.03, -2.0}};
    const std::vector<double> two = fitted("*HYPERFOAM, N=2, TEST DATA INPUT\n" + uniaxial_block(two_terms));
    ASSERT_EQ(two.size(), 6u);
    EXPECT_NEAR(two[0], 0.03, 1e-4);
    EXPECT_NEAR(two[1], -2.0, 1e-2);
    EXPECT_NEAR(two[2], 0.08, 1e-4);
    EXPECT_NEAR(two[3], 6.0, 1e-2);

    // More terms than the curve holds: the curve is reproduced.
    const std::vector<std::pair<double, double>> three = {{0.08, 6.0}, {0.03, -2.0}, {0.01, 12.0}};
    // For three and more terms different coefficient sets can give nearly the same curve, so the
    // test compares stresses instead of coefficients. The four strains lie inside the data range
    // of -0.525 to 1.2, and the fit may be off by 2 percent at each.
    const std::string data = uniaxial_block(three);
    for (int n = 3; n <= 6; ++n) {
        const std::vector<double> c = fitted("*HYPERFOAM, N=" + std::to_string(n) + ", TEST DATA INPUT\n" + data);
        ASSERT_EQ(c.size(), static_cast<std::size_t>(3 * n));
        std::vector<std::pair<double, double>> terms;
        for (int i = 0; i < n; ++i) terms.emplace_back(c[2 * i], c[2 * i + 1]);
        for (double strain : {-0.5, -0.2, 0.3, 0.9}) {
            const double want = uniaxial_stress(three, 1 + strain);
            EXPECT_NEAR(uniaxial_stress(terms, 1 + strain) / want, 1.0, 0.02) << n << " " << strain;
        }
        // uniaxial_stress is valid for nu = 0 alone, so the comparison above holds just because
        // these are exactly 0.
        for (int i = 0; i < n; ++i) EXPECT_EQ(c[2 * n + i], 0.0);
    }
}

// Lateral strains measured with the axial ones give nu; the general fit then
// recovers the term for that nu.
TEST(InterpreterHyperfoamFit, LateralStrainsGiveNuAndTheGeneralFit) {
    const double mu = 0.3, alpha = 3.0, nu = 0.2;
    // For nu = 0.2, beta = 0.2/0.6 = 1/3, and the exponent below is -beta/(1+2*beta) = -0.2, that
    // is -nu. The lateral stretch is therefore lambda^-0.2, the value at which the lateral stress
    // vanishes. At lambda = 2 it is about 0.871.
    const double beta = nu / (1 - 2 * nu);
    std::string data = "*UNIAXIAL TEST DATA\n";
    for (int k = 1; k <= 16; ++k) {
        const double lambda = 0.5 + 0.1 * k;
        // At k=5 the stretch is 1 and the strains are 0, a point that says nothing about the ratio
        // of lateral to axial strain.
        if (std::abs(lambda - 1.0) < 1e-12) continue;
        const double lt = std::pow(lambda, -beta / (1 + 2 * beta));
        const double J = lambda * lt * lt;
        const double t = (2 * mu / alpha) * (std::pow(lambda, alpha) - std::pow(J, -alpha * beta)) / lambda;
        data += number(t) + ", " + number(lambda - 1) + ", " + number(lt - 1) + "\n";
    }
    const std::vector<double> c = fitted("*HYPERFOAM, TEST DATA INPUT\n" + data);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_NEAR(c[0], mu, 1e-6);
    EXPECT_NEAR(c[1], alpha, 1e-5);
    EXPECT_NEAR(c[2], nu, 1e-12);
}

// Both curves come from the same term, mu=0.3 and alpha=3 with nu=0, so one set of coefficients
// can satisfy them together. The second deck swaps the two blocks to show that either may come
// first.
TEST(InterpreterHyperfoamFit, UniaxialAndShearTogetherUseTheGeneralFit) {
    const std::vector<double> c = fitted("*HYPERFOAM, TEST DATA INPUT\n" + uniaxial_block({{0.3, 3.0}}) +
                                         shear_block(0.3, 3.0) + "*DENSITY\n5.\n");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_NEAR(c[0], 0.3, 1e-6);
    EXPECT_NEAR(c[1], 3.0, 1e-5);
    EXPECT_EQ(c[2], 0.0);
    DeckDir dir;
    const Model m = keywords_of(dir, with_material("*HYPERFOAM, TEST DATA INPUT\n" + shear_block(0.3, 3.0) +
                                            uniaxial_block({{0.3, 3.0}}) + "*DENSITY\n5.\n"));
    EXPECT_EQ(material_of(m).density, 5.0);  // the blocks are consumed, the next keyword is read
}

// The trace prints a line per fitted material (after one per general fit);
// without it the fits print nothing.
TEST(InterpreterHyperfoamFit, TraceLinesNameTheMaterial) {
    InputSwitches trace;
    trace.hyperfoam_fit_trace = true;
    const std::string general = uniaxial_block({{0.3, 3.0}}) + shear_block(0.3, 3.0);
    // The switches are held by reference, which works because trace and kNoInputSwitches both
    // outlive the array.
    const struct {
        const char* what;
        std::string block;
        const InputSwitches& switches;
        std::string first;  // how stderr begins; empty: nothing printed
        std::string later;  // a later part of stderr, or empty
    } cases[] = {
        {"simple shear", shear_block(0.2, 3.0), trace, "[HF_FIT] material=M N=1 blocks=1 0.2 3 0\n", ""},
        {"general", general, trace, "[HF_FIT] general N=1 rows=", "\n[HF_FIT] material=M N=1 blocks=2 "},
        {"simple shear untraced", shear_block(0.2, 3.0), kNoInputSwitches, "", ""},
        {"general untraced", general, kNoInputSwitches, "", ""},
    };
    for (const auto& c : cases) {
        DeckDir dir;
        // Capturing starts before the deck is read and ends right after, so stderr output from
        // other code does not reach the comparison. The deck is read for its output; the returned
        // model is dropped.
        testing::internal::CaptureStderr();
        keywords_of(dir, with_material("*HYPERFOAM, TEST DATA INPUT\n" + c.block), c.switches);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.first.empty()) {
            // This carries the untraced cases: the prefix check below also holds for an empty
            // prefix and would let any output through.
            EXPECT_EQ(err, "") << c.what;
        }
        // Searching backwards from position 0 can match at the very start alone, so the result is
        // 0 exactly when the output begins with the expected text.
        EXPECT_EQ(err.rfind(c.first, 0), 0u) << c.what << ": " << err;
        if (!c.later.empty()) {
            EXPECT_NE(err.find(c.later), std::string::npos) << c.what << ": " << err;
        }
    }
}

TEST(InterpreterHyperfoamFit, Refusals) {
    const auto P = InputErrorCode::UNSUPPORTED_PARAMETER;
    const auto I = InputErrorCode::INVALID_INPUT;
    const std::string F = "*HYPERFOAM";
    const std::string head = "*HYPERFOAM, TEST DATA INPUT";
    const std::string two_col = "*UNIAXIAL TEST DATA\n0.1, 0.1\n0.2, 0.2\n0.3, 0.3\n";
    expect_diagnostics({
        {"own data", with_material(head + "\n2., 8., 0.2\n" + two_col), I, F, "", 2,
         "泡沫试验数据不得与直接系数混写"},
        {"last line", with_material(head + "\n"), I, F, "", 2, "泡沫缺少试验数据"},
        {"no block", with_material(head + "\n*DENSITY\n1.\n"), P, F, "TEST DATA INPUT", 2, ""},
        {"block parameter", with_material(head + "\n*UNIAXIAL TEST DATA, SMOOTH=3\n0.1, 0.1\n"), P, F,
         "TEST DATA INPUT", 2, ""},
        {"not finite", with_material(head + "\n*UNIAXIAL TEST DATA\n0.1, inf\n"), I, F, "", 2,
         "泡沫试验数据必须有限"},
        {"four values", with_material(head + "\n*UNIAXIAL TEST DATA\n0.1, 0.1, 0, 1\n"), I, F, "", 2,
         "泡沫试验数据需要两列或三列"},
        {"one value", with_material(head + "\n*UNIAXIAL TEST DATA\n0.1\n"), I, F, "", 2,
         "泡沫试验数据需要两列或三列"},
        {"poisson out of range", with_material(head + ", POISSON=0.45\n" + shear_block(0.2, 3.0)), I, F, "POISSON",
         2, "试验数据泊松参数未验证"},
        {"poisson with one uniaxial curve", with_material(head + ", POISSON=0.1\n" + two_col), P, F, "POISSON", 2,
         ""},
        {"estimated nu too large", with_material(head + "\n*UNIAXIAL TEST DATA\n0.1, 0.1, -0.06\n0.2, 0.2, -0.1\n"),
         I, F, "POISSON", 2, "横向应变回归泊松比未验证"},
        {"non-positive stretch with two blocks",
         with_material(head + "\n*UNIAXIAL TEST DATA\n-0.1, -1.\n" + shear_block(0.2, 3.0)), I, F, "", 2,
         "泡沫试验伸长比必须为正"},
        {"uniaxial fit message",
         with_material(head + "\n*UNIAXIAL TEST DATA\n-0.1, -1.\n0.1, 0.1\n0.2, 0.2\n0.3, 0.3\n"), I, F, "", 2,
         "单轴拟合需要同号非零名义应力与大于 -1 的名义应变"},
        {"two-term uniaxial falls back to the general fit",
         with_material("*HYPERFOAM, N=2, TEST DATA INPUT\n*UNIAXIAL TEST DATA\n-0.1, -1.\n0.1, 0.1\n0.2, 0.2\n"),
         I, F, "", 2, "泡沫试验伸长比必须为正"},
        {"shear fit message", with_material(head + "\n*SIMPLE SHEAR TEST DATA\n0.1, 0.1\n0.2, 0.2\n"), I, F, "", 2,
         "一阶剪切拟合曲线点数未验证"},
        {"another test data keyword after the blocks",
         with_material(head + "\n" + shear_block(0.2, 3.0) + "*SHEAR TEST DATA\n1, 1\n"), P, F,
         "MULTIPLE TEST DATA", 2, ""},
    });
}

// ---------------------------------------------------------------- Mullins

TEST(InterpreterMullins, ConstantsRead) {
    DeckDir dir;
    const Material a = material_of(keywords_of(dir, with_material("*MULLINS EFFECT\n2.0, 0.1, 0.0\n")));
    EXPECT_TRUE(a.mullins);
    EXPECT_EQ(a.mullins_r, 2.0);
    EXPECT_EQ(a.mullins_m, 0.1);
    EXPECT_EQ(a.mullins_beta, 0.0);
    const Material b = material_of(keywords_of(dir, with_material("*MULLINS EFFECT\n2.0, 0.1\n0.5\n")));
    EXPECT_EQ(b.mullins_beta, 0.5);
    const Material c = material_of(keywords_of(dir, with_material("*MULLINS EFFECT\n2.0, 0.1, 0.0, 7.0\n*MULLINS EFFECT\n3., 0., 0.\n")));
    EXPECT_EQ(c.mullins_r, 3.0);

    const auto I = InputErrorCode::INVALID_INPUT;
    const std::string K = "*MULLINS EFFECT";
    const std::string range = "MULLINS EFFECT 需要 r>1, m>=0, beta>=0";
    // r must exceed 1 while m and beta may be 0, so r=1 is refused and beta=0 above is not. A
    // missing third value falls under the same range message. In the last case TEST DATA INPUT
    // passes the parameter check and BETA is the name reported.
    expect_diagnostics({
        {"r one", with_material("*MULLINS EFFECT\n1.0, 0.1, 0.0\n"), I, K, "", 2, range},
        {"two values", with_material("*MULLINS EFFECT\n2.0, 0.1\n"), I, K, "", 2, range},
        {"negative m", with_material("*MULLINS EFFECT\n2.0, -0.1, 0\n"), I, K, "", 2, range},
        {"not finite", with_material("*MULLINS EFFECT\n2.0, x, 0\n"), I, K, "", 2, "MULLINS EFFECT 系数必须有限"},
        {"no material", "*MULLINS EFFECT\n2.0, 0.1, 0\n", I, K, "", 1, "MULLINS EFFECT 需要当前材料"},
        {"parameter", with_material("*MULLINS EFFECT, TEST DATA INPUT, BETA=1\n2.0, 0.1, 0\n"),
         InputErrorCode::UNSUPPORTED_PARAMETER, K, "BETA", 2, ""},
    });
}

// ---------------------------------------------------------------- requirements

// A cube of the given element type (C3D8 node order; the first element
// nodes that a type needs) with material M and optional step text.
std::string cube_deck(const std::string& type, const std::string& material, const std::string& rest) {
    std::string nodes = "*NODE\n";
    // Nodes come in layers of four over the unit square, from z=0 to z=4. Node 20 at (1, 1, 4)
    // belongs to no element of 4, 8 or 10 nodes, which leaves it free as the reference node of the
    // rigid bodies below.
    for (int k = 0; k < 20; ++k)
        nodes += std::to_string(k + 1) + ", " + std::to_string(k % 2) + ", " + std::to_string((k / 2) % 2) + ", " +
                 std::to_string(k / 4) + "\n";
    int count = 8;
    if (type == "C3D4") count = 4;
    // Comparing prefixes lets C3D10M count as C3D10 and C3D20R as C3D20. Types that match none of
    // the three tests get 8 nodes, which covers C3D8 and its variants.
    if (type.rfind("C3D10", 0) == 0) count = 10;
    if (type.rfind("C3D20", 0) == 0) count = 20;
    std::string element = "1";
    for (int k = 1; k <= count; ++k) element += ", " + std::to_string(k);
    return nodes + "*ELEMENT, TYPE=" + type + ", ELSET=E\n" + element + "\n" + material +
           "*SOLID SECTION, ELSET=E, MATERIAL=M\n" + rest;
}

// A static step that satisfies the step rules, so a case using it fails for another reason. It is
// a plain character pointer and must be wrapped in std::string before it can be added to a
// literal.
const char* const kNlgeomStep = "*STEP, NLGEOM=YES\n*STATIC\n*END STEP\n";

TEST(InterpreterHyperRequirements, RefusedAtTheFirstDefinitionSite) {
    const auto P = InputErrorCode::UNSUPPORTED_PARAMETER;
    const std::string foam = "*MATERIAL, NAME=M\n*HYPERFOAM\n2., 8., 0.2\n";
    const std::string hyper = "*MATERIAL, NAME=M\n*HYPERELASTIC, NEO HOOKE\n0.5, 0.1\n";
    // cube_deck: 20 node lines, then *ELEMENT on line 22; the material starts on line 24.
    expect_diagnostics({
        {"foam without step or NLGEOM", cube_deck("C3D8", foam, ""), P, "*HYPERFOAM", "NLGEOM", 25,
         "存在泡沫材料定义时要求 NLGEOM=YES"},
        {"foam in a linear step", cube_deck("C3D8", foam, "*STEP\n*STATIC\n*END STEP\n"), P, "*HYPERFOAM", "NLGEOM",
         25, ""},
        {"foam in a heat step", cube_deck("C3D8", foam, "*STEP, NLGEOM=YES\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n"),
         P, "*HYPERFOAM", "ANALYSIS", 25, "泡沫仅支持静力步"},
        {"foam with a rigid body",
         cube_deck("C3D8", foam, "*RIGID BODY, REF NODE=20, ELSET=E\n" + std::string(kNlgeomStep)), P, "*HYPERFOAM",
         "CONSTRAINT", 25, "泡沫不支持接触、TIE 或刚体"},
        {"foam on C3D10M", cube_deck("C3D10M", foam, kNlgeomStep), P, "*HYPERFOAM", "ELEMENT TYPE", 25,
         "泡沫本刀仅支持 C3D8、C3D8R、C3D8I、C3D4、C3D6 及 C3D10"},
        {"expanding foam on C3D4", cube_deck("C3D4", foam + "*EXPANSION\n1e-5\n", kNlgeomStep), P, "*HYPERFOAM",
         "TEMPERATURE", 25, "热泡沫本刀仅支持 C3D8、C3D8R、C3D8I 及 C3D8RH/C3D8IH 类型名"},
        {"foam with a potential", cube_deck("C3D8", foam + "*POTENTIAL\n1, 1.2, 1\n", kNlgeomStep), P, "*HYPERFOAM",
         "MATERIAL", 25, "本刀泡沫不支持塑性、各向异性或势函数"},
        {"hyperelastic without NLGEOM", cube_deck("C3D8", hyper, "*STEP\n*STATIC\n*END STEP\n"), P,
         "*HYPERELASTIC", "NLGEOM", 25, "存在超弹性材料时要求 NLGEOM=YES"},
        {"hyperelastic without steps", cube_deck("C3D8", hyper, ""), P, "*HYPERELASTIC", "NLGEOM", 25, ""},
        {"hyperelastic in a heat step",
         cube_deck("C3D8", hyper, "*STEP, NLGEOM=YES\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n"), P,
         "*HYPERELASTIC", "ANALYSIS", 25, "超弹性仅支持静力步"},
        {"expanding hyperelastic", cube_deck("C3D8", hyper + "*EXPANSION\n1e-5\n", kNlgeomStep), P, "*HYPERELASTIC",
         "TEMPERATURE", 25, "超弹性热膨胀尚未实现"},
        {"hyperelastic on C3D20R", cube_deck("C3D20R", hyper, kNlgeomStep), P, "*HYPERELASTIC", "ELEMENT TYPE", 25,
         "超弹性暂仅支持 C3D8/C3D8R/C3D8I/C3D4/C3D6/C3D10 及其杂交元"},
    });
}

// The location is that of the first material by name, whichever breaks the
// rule; a hyperelastic material with POISSON is held to the hyperelastic
// rules only.
TEST(InterpreterHyperRequirements, LocationAndFoamEquivalent) {
    std::string deck = cube_deck("C3D8",
                                 "*MATERIAL, NAME=B\n*HYPERELASTIC\n1, 0, 0.1\n*PLASTIC\n250., 0.\n"
                                 "*MATERIAL, NAME=A\n*HYPERELASTIC\n1, 0, 0.1\n"
                                 "*MATERIAL, NAME=M\n*HYPERELASTIC\n1, 0, 0.1\n",
                                 kNlgeomStep);
    DeckDir dir;
    InputDiagnostic d = refusal_of(dir.write("deck.inp", deck));
    EXPECT_EQ(d.parameter, "MATERIAL");
    EXPECT_EQ(d.detail, "超弹性不支持塑性、各向异性或势函数");
    EXPECT_EQ(d.line, 30);  // A's *HYPERELASTIC, although B breaks the rule

    // Passing every hyper rule (a rigid body is no foam rule for a
    // hyperelastic material), the deck with a rigid body in its NLGEOM step
    // is read.
    const std::string marlow =
        "*MATERIAL, NAME=M\n*HYPERELASTIC, MARLOW, POISSON=0.3\n*UNIAXIAL TEST DATA\n0.3, 0.1\n";
    // Plain, quadratic, hybrid and tetrahedral types are tried, each with *MULLINS EFFECT added.
    // These decks go through parse_inp and not keywords_of, so the checks made after the last
    // keyword are covered as well.
    for (const std::string type : {"C3D8", "C3D10", "C3D8H", "C3D4"}) {
        EXPECT_NO_THROW(parse_inp(dir.write("deck.inp", cube_deck(type, marlow + "*MULLINS EFFECT\n2, 0.1, 0\n",
                                                                   "*RIGID BODY, REF NODE=20, ELSET=E\n" +
                                                                       std::string(kNlgeomStep)))))
            << type;
    }
    // Without the rigid body the NLGEOM step of a 3-D continuum deck is read.
    EXPECT_NO_THROW(parse_inp(dir.write("deck.inp", cube_deck("C3D10", "*MATERIAL, NAME=M\n*HYPERFOAM\n2., 8., 0.2\n",
                                                               kNlgeomStep))));
}

}  // namespace
}  // namespace quellarion
