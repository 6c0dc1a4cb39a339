// *HYPERFOAM of the current material: constant coefficients, a table over
// temperature, or coefficients fitted to the test data that follow.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/keywords/hyperfoam_test_data.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/material.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// Defines a foam material from constants, a temperature table or a fit to test data. The handler
// first folds the test-data spellings into this one name, then checks parameters and conflicts,
// and gathers the data values into a flat list. Their number decides between constants and a
// table, unless test data is requested. All three routes pass through check_hyperfoam_parameters,
// which supplies the initial moduli from which the elastic constants are derived. The material is
// written after those checks, and reading resumes past whatever data was used.
const char* const kTestDataInput = "TEST DATA INPUT";

[[noreturn]] void refuse_invalid(const ParseState& state, const std::string& parameter,
                                 const std::string& detail) {
    refuse_material_keyword(state, InputErrorCode::INVALID_INPUT, parameter, detail);
}

// Validates 3N coefficients mu_1, alpha_1, ..., mu_N, alpha_N, nu_1..nu_N and
// gives the initial shear and bulk moduli.
void check_hyperfoam_parameters(const ParseState& state, int n, const std::vector<double>& c, double* g0_out,
                                double* k0_out) {
    const std::size_t nn = static_cast<std::size_t>(n);
    double g0 = 0.0, k0 = 0.0;
    for (std::size_t k = 0; k < nn; ++k) {
        // The pairs come first and the nu values after all of them. For N = 2, term 0 uses c[0],
        // c[1], c[4] and term 1 uses c[2], c[3], c[5]; the caller must pass 3N values.
        const double mu = c[2 * k], alpha = c[2 * k + 1], nu = c[2 * nn + k];
        if (alpha == 0.0 || !(nu > -1.0 && nu < 0.45))
            refuse_invalid(state, "", "泡沫指数或泊松参数超出已验证范围");
        g0 += mu;
        // Each term adds 2 mu (1/3 + beta) with beta = nu / (1 - 2 nu). For nu = 0.25 beta is 0.5
        // and the term adds about 1.67 mu; the bound of 0.45 on nu keeps the divisor above 0.1.
        k0 += 2.0 * mu * (1.0 / 3.0 + nu / (1.0 - 2.0 * nu));
    }
    // Judged on the sums, so one negative mu is accepted when the other terms outweigh it.
    if (!(g0 > 0.0 && k0 > 0.0 && std::isfinite(g0) && std::isfinite(k0)))
        refuse_invalid(state, "", "泡沫初始模量非正或非有限");
    // Either pointer may be null, for callers that want the validation without the moduli.
    if (g0_out != nullptr) *g0_out = g0;
    if (k0_out != nullptr) *k0_out = k0;
}

// TEST DATA and TESTDATA stand for TEST DATA INPUT and must carry no value.
void fold_test_data_aliases(ParseState& state) {
    // Both spellings are tested for a value before either is erased, otherwise the value would
    // vanish unnoticed.
    for (const char* alias : {"TEST DATA", "TESTDATA"}) {
        const auto it = state.params.find(alias);
        if (it != state.params.end() && !it->second.empty())
            reject_unimplemented_parameter(state, state.keyword, alias);
    }
    if (state.params.count("TEST DATA") == 0 && state.params.count("TESTDATA") == 0) return;
    // An entry already present under the full name is kept by emplace together with its value, so
    // the handler can still refuse that value.
    state.params.emplace(kTestDataInput, "");
    state.params.erase("TEST DATA");
    state.params.erase("TESTDATA");
}

// One data line of N <= 2 terms may leave nu fields empty: they are 0. An
// empty mu or alpha field is refused rather than shifting later values.
void lenient_single_line(const ParseState& state, int n, const std::string& line, std::vector<double>& v) {
    // Positions below n2 are mu and alpha, those from n2 up to n3 are nu. These bounds decide
    // which empty fields may become zero.
    const std::size_t n2 = 2 * static_cast<std::size_t>(n), n3 = 3 * static_cast<std::size_t>(n);
    std::string text = line;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    std::vector<std::string> f = split_comma_preserve(text);
    while (f.size() > n3 && f.back().empty()) f.pop_back();
    // The list is rebuilt by position when a gap remains; otherwise the values already parsed
    // stand. For N = 2 the fields 1,2,3,4,,0.1 become 1, 2, 3, 4, 0, 0.1, so the last value stays
    // with the second term.
    if (std::find(f.begin(), f.end(), std::string()) != f.end()) {
        v.clear();
        for (std::size_t p = 0; p < f.size(); ++p) {
            if (!f[p].empty()) {
                double x = 0.0;
                if (!try_exact_finite_float(f[p], x)) refuse_invalid(state, "", "泡沫系数必须有限");
                v.push_back(x);
            } else if (p >= n2 && p < n3) {
                v.push_back(0.0);
            } else {
                refuse_material_keyword(state, InputErrorCode::UNSUPPORTED_PARAMETER, "EMPTY COLUMN",
                                        p < n2 ? "泡沫 μ/α 空列尚未验证" : "泡沫空列超出系数槽位");
            }
        }
    }
    if (v.size() >= n2 && v.size() < n3) v.resize(n3, 0.0);
}

void handle_hyperfoam(ParseState& state) {
    fold_test_data_aliases(state);
    const bool test_data = has_param(state, kTestDataInput);
    if (test_data && !param_value(state, kTestDataInput, "").empty())
        reject_unimplemented_parameter(state, state.keyword, kTestDataInput);
    // A Poisson ratio is accepted solely as an input to the fit of test data.
    if (!test_data && has_param(state, "POISSON")) reject_unimplemented_parameter(state, state.keyword, "POISSON");
    for (const auto& [name, value] : state.params) {
        const bool accepted = name == "N" || name == "DEPENDENCIES" || name == "MODULI" ||
                              (test_data && (name == kTestDataInput || name == "POISSON"));
        if (!accepted) reject_unimplemented_parameter(state, state.keyword, name);
    }
    Material* mp = current_material_record(state);
    if (mp == nullptr) refuse_invalid(state, "", "HYPERFOAM 需要当前材料");
    Material& m = *mp;
    int n = 1;
    if (has_param(state, "N")) {
        const std::string value = param_value(state, "N", "");
        if (value.size() != 1 || value[0] < '1' || value[0] > '6')
            refuse_material_keyword(state, InputErrorCode::UNSUPPORTED_PARAMETER, "N", "泡沫 N 仅支持 1 至 6");
        n = value[0] - '0';
    }
    // Comes before any write to the material, so a second definition cannot mix with the first.
    if (m.hyperfoam || m.youngs_modulus != 0.0 || m.anisotropic || m.inelastic)
        refuse_invalid(state, "", "泡沫材料定义冲突");

    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<double> v;
    for (const std::string& line : block.lines) {
        for (const std::string& f : split_tokens(line)) {
            double x = 0.0;
            if (!try_exact_finite_float(f, x)) refuse_invalid(state, "", "泡沫系数必须有限");
            v.push_back(x);
        }
    }
    std::size_t resume = block.next;
    std::vector<HyperfoamTempEntry> table;
    double g0 = 0.0, k0 = 0.0;
    // Line breaks carry no meaning: five terms over a line of ten and one of
    // five values are the fifteen values in order.
    const std::size_t n3 = 3 * static_cast<std::size_t>(n);
    // A table row is the 3N coefficients plus their temperature, four values for N = 1.
    const std::size_t row = n3 + 1;
    if (test_data) {
        const FittedHyperfoam fitted = fit_hyperfoam_test_data(state, n, !block.lines.empty(), block.next);
        // The fit returns its own order, so n is replaced before the length check and before it is
        // stored. The resume line likewise comes from the fit, as the test data lies beyond this
        // keyword's block.
        n = fitted.n;
        v = fitted.coeffs;
        resume = fitted.resume;
        if (v.size() != 3 * static_cast<std::size_t>(n)) refuse_invalid(state, "", "泡沫需要完整恒定系数");
        check_hyperfoam_parameters(state, n, v, &g0, &k0);
    } else if (v.size() < row || v.size() % row != 0 || (v.size() == row && v.back() == 0.0)) {
        // One full row with a final zero is treated as constants and loses that zero. For N = 1
        // the values 1, 2, 0.1, 0 become three coefficients, while a final 20 would make a table
        // of one entry.
        if (v.size() == row) v.pop_back();
        if (n <= 2 && block.lines.size() == 1 && v.size() >= 2 * static_cast<std::size_t>(n) && v.size() < n3)
            lenient_single_line(state, n, block.lines.front(), v);
        if (v.size() != n3) refuse_invalid(state, "", "泡沫需要完整恒定系数");
        check_hyperfoam_parameters(state, n, v, &g0, &k0);
    } else {
        for (std::size_t start = 0; start < v.size(); start += row) {
            HyperfoamTempEntry e;
            e.temperature = v[start + n3];
            e.coeffs.assign(v.begin() + static_cast<std::ptrdiff_t>(start),
                            v.begin() + static_cast<std::ptrdiff_t>(start + n3));
            table.push_back(std::move(e));
        }
        std::stable_sort(table.begin(), table.end(), [](const HyperfoamTempEntry& a, const HyperfoamTempEntry& b) {
            return a.temperature < b.temperature;
        });
        // After sorting, this refuses two rows with the same temperature; the rows may appear in
        // any order in the deck.
        for (std::size_t i = 1; i < table.size(); ++i)
            if (!(table[i].temperature > table[i - 1].temperature))
                refuse_invalid(state, "TEMPERATURE", "泡沫温度系数表温度必须严格递增");
        for (const HyperfoamTempEntry& e : table) check_hyperfoam_parameters(state, n, e.coeffs, nullptr, nullptr);
        // The coldest row becomes the current set of coefficients, and the stored elastic
        // constants follow from it.
        v = table.front().coeffs;
        check_hyperfoam_parameters(state, n, v, &g0, &k0);
    }
    m.hyperfoam = true;
    m.hyperfoam_order = n;
    m.hyperfoam_coefficients = v;
    // Empty for constant and fitted coefficients, which is how they differ from a temperature
    // table.
    m.hyperfoam_table = std::move(table);
    m.youngs_modulus = 9.0 * k0 * g0 / (3.0 * k0 + g0);
    m.poisson_ratio = (3.0 * k0 - 2.0 * g0) / (2.0 * (3.0 * k0 + g0));
    StepParseState& ss = step_parse_state(state);
    ss.nonlinear_material_names.insert(m.name);
    ss.hyperfoam_definition_sites[m.name] = keyword_site(state);
    state.line_index = resume;
}

}  // namespace

void register_hyperfoam_keywords(KeywordHandlerTable& table) { table.add("*HYPERFOAM", handle_hyperfoam); }

}  // namespace quellarion
