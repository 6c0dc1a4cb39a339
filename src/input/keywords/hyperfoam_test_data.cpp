/*
 * Turns the test-data blocks that follow a hyperfoam keyword into one coefficient vector.
 * fit_hyperfoam_test_data reads consecutive blocks while moving a line index, then fit_blocks
 * picks a fit by the number of blocks, their kind and whether lateral strains were measured. A
 * lone block without lateral strain may take the simple-shear or the zero-lateral uniaxial fit;
 * the rest becomes one list of points for the general fit. The parse state is read but not
 * changed, so refusals keep naming the line that state.line_index stands on, and the caller has to
 * continue from the returned resume index.
 */
#include "input/keywords/hyperfoam_test_data.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_canon.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/material.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"
#include "materials/foam_fit_general.hpp"
#include "materials/foam_fit_shear.hpp"
#include "materials/foam_fit_uniaxial.hpp"

namespace quellarion {

namespace {

struct TestBlock {
    std::string keyword;
    // read_test_blocks refuses other widths, so the fits index row[0] and row[1] without a size
    // test; row[2] needs one.
    std::vector<std::vector<double>> rows;  // 2 or 3 values each
};

const char* const kUniaxial = "*UNIAXIAL TEST DATA";
const char* const kShear = "*SIMPLE SHEAR TEST DATA";

// The kind letter of a test-data keyword, 0 for any other keyword.
char block_kind(const std::string& keyword) {
    if (keyword == kUniaxial) return 'U';
    if (keyword == "*BIAXIAL TEST DATA") return 'B';
    if (keyword == "*PLANAR TEST DATA") return 'P';
    if (keyword == "*VOLUMETRIC TEST DATA") return 'V';
    if (keyword == kShear) return 'S';
    return 0;
}

[[noreturn]] void refuse_invalid(const ParseState& state, const std::string& parameter,
                                 const std::string& detail) {
    refuse_material_keyword(state, InputErrorCode::INVALID_INPUT, parameter, detail);
}

// The end of the deck and a line on which parse_keyword throws both give plain false, so either
// one simply ends the block loop of read_test_blocks.
bool keyword_at(const ParseState& state, std::size_t index, std::string& keyword,
                std::map<std::string, std::string>& params) {
    if (index >= state.lines.size()) return false;
    try {
        parse_keyword(strip_comment(state.lines[index]), keyword, params);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::vector<TestBlock> read_test_blocks(const ParseState& state, std::size_t& index) {
    std::vector<TestBlock> blocks;
    std::string keyword;
    std::map<std::string, std::string> params;
    while (keyword_at(state, index, keyword, params) && block_kind(keyword) != 0) {
        if (!params.empty()) reject_unimplemented_parameter(state, state.keyword, "TEST DATA INPUT");
        const DataBlock data = collect_data_lines(state, index + 1);
        TestBlock block;
        block.keyword = keyword;
        for (const std::string& line : data.lines) {
            std::vector<double> row;
            for (const std::string& f : split_tokens(line)) {
                double v = 0.0;
                if (!try_exact_finite_float(f, v)) refuse_invalid(state, "", "泡沫试验数据必须有限");
                row.push_back(v);
            }
            if (row.size() != 2 && row.size() != 3) refuse_invalid(state, "", "泡沫试验数据需要两列或三列");
            block.rows.push_back(std::move(row));
        }
        blocks.push_back(std::move(block));
        // Now on the line after this block's data, where another test-data keyword may stand; the
        // caller receives the final value by reference as its resume point.
        index = data.next;
    }
    return blocks;
}

// A third column holding 0 counts as no lateral strain, so such a block can still take the
// zero-lateral fits.
bool has_lateral(const std::vector<double>& row) { return row.size() == 3 && row[2] != 0.0; }

std::vector<std::pair<double, double>> first_two_columns(const TestBlock& block) {
    std::vector<std::pair<double, double>> out;
    for (const std::vector<double>& row : block.rows) out.emplace_back(row[0], row[1]);
    return out;
}

// nu from the measured lateral strains of the uniaxial blocks: the
// least-squares slope through the origin of ln lateral stretch against ln
// axial stretch, negated.
double lateral_regression_nu(const std::vector<TestBlock>& blocks) {
    // One row with axial strain 0.1 and lateral strain -0.03 gives x = 0.0953 and y = -0.0305, so
    // nu = 0.0029031 / 0.0090840, about 0.32.
    double sxx = 0.0, sxy = 0.0;
    for (const TestBlock& b : blocks) {
        if (b.keyword != kUniaxial) continue;
        for (const std::vector<double>& row : b.rows) {
            if (row.size() != 3) continue;
            const double e = row[1], l = row[2];
            // Both logarithms need strains above -1, and a zero axial strain would add nothing to
            // either sum.
            if (!(e > -1.0 && l > -1.0 && e != 0.0)) continue;
            const double x = std::log1p(e), y = std::log1p(l);
            sxx += x * x;
            sxy += x * y;
        }
    }
    return sxx > 0.0 ? -sxy / sxx : 0.0;
}

std::vector<double> general_fit(const ParseState& state, const std::vector<TestBlock>& blocks, int n,
                                double nu) {
    std::vector<FoamFitRow> rows;
    for (const TestBlock& b : blocks) {
        const char kind = block_kind(b.keyword);
        for (const std::vector<double>& row : b.rows) {
            // Shear rows pass row[1] unchanged; a measured third column becomes a point of its
            // own, of kind 'T', so one row can yield two points.
            if (kind == 'S') {
                if (row[0] != 0.0) rows.push_back({'S', row[1], -1.0, row[0]});
                if (has_lateral(row)) rows.push_back({'T', row[1], -1.0, row[2]});
                continue;
            }
            // Rows with a zero first column are dropped before the stretch test, so a 0, 0
            // starting point is harmless in a volumetric block too.
            if (row[0] == 0.0) continue;
            // Volumetric rows already hold a ratio, the others a strain: 0.2 becomes 1.2.
            const double stretch = kind == 'V' ? row[1] : 1.0 + row[1];
            if (!(stretch > 0.0)) refuse_invalid(state, "", "泡沫试验伸长比必须为正");
            rows.push_back({kind, stretch, -1.0, row[0]});
        }
    }
    // For nu = 0.25 the argument is 0.5. fit_blocks keeps nu below 0.45, so the divisor stays
    // above 0.1.
    return fit_foam_general(rows, n, nu / (1.0 - 2.0 * nu), state.switches.hyperfoam_fit_trace);
}

FittedHyperfoam fit_blocks(const ParseState& state, int n, const std::vector<TestBlock>& blocks) {
    FittedHyperfoam out;
    out.n = n;
    const bool poisson_given = has_param(state, "POISSON");
    double nu = 0.0;
    if (poisson_given) {
        if (!try_exact_finite_float(param_value(state, "POISSON", ""), nu) || !(nu > -1.0 && nu < 0.45))
            refuse_invalid(state, "POISSON", "试验数据泊松参数未验证");
    }
    bool shear_transverse = false;
    bool other_lateral = false;
    // Lateral data is tracked apart for shear and for the other kinds: the first rules out the
    // simple-shear fit, the second the zero-lateral uniaxial fit and may call for the regression.
    for (const TestBlock& b : blocks)
        for (const std::vector<double>& row : b.rows)
            (b.keyword == kShear ? shear_transverse : other_lateral) |= has_lateral(row);

    const bool single = blocks.size() == 1;
    if (single && blocks.front().keyword == kShear && !shear_transverse) {
        const auto [mu, alpha] = fit_n1_simple_shear(first_two_columns(blocks.front()));
        if (n == 1) {
            out.coeffs = {mu, alpha, nu};
        } else {
            // The one-term fit as two terms of half the modulus and opposite exponents.
            out.n = 2;
            out.coeffs = {mu / 2.0, alpha, mu / 2.0, -alpha, nu, nu};
        }
    } else if (single && blocks.front().keyword == kUniaxial && !other_lateral) {
        if (poisson_given && nu != 0.0) reject_unimplemented_parameter(state, state.keyword, "POISSON");
        // Here nu is 0, since a nonzero POISSON was refused above. A failed two-term fit is tried
        // again with the general fit; for other orders the failure goes on to the caller.
        try {
            out.coeffs = fit_uniaxial_zero_lateral(first_two_columns(blocks.front()), n);
        } catch (const std::runtime_error&) {
            if (n != 2) throw;
            out.coeffs = general_fit(state, blocks, n, nu);
        }
    } else {
        if (other_lateral && !poisson_given) {
            nu = lateral_regression_nu(blocks);
            if (!(nu > -1.0 && nu < 0.45)) refuse_invalid(state, "POISSON", "横向应变回归泊松比未验证");
        }
        out.coeffs = general_fit(state, blocks, n, nu);
    }
    // Sized by out.n rather than n, because the shear branch may have changed the order. For N = 2
    // the vector has 6 values: slots 0 to 3 keep the fitted terms and slots 4 and 5 receive nu.
    const std::size_t n3 = 3 * static_cast<std::size_t>(out.n);
    if (out.coeffs.size() < n3) out.coeffs.resize(n3, 0.0);
    for (std::size_t k = 2 * static_cast<std::size_t>(out.n); k < n3; ++k) out.coeffs[k] = nu;
    if (state.switches.hyperfoam_fit_trace) {
        std::fprintf(stderr, "[HF_FIT] material=%s N=%d blocks=%zu",
                     step_parse_state(state).current_material.c_str(), out.n, blocks.size());
        for (std::size_t k = 0; k < n3; ++k) std::fprintf(stderr, " %.6g", out.coeffs[k]);
        std::fprintf(stderr, "\n");
    }
    return out;
}

}  // namespace

FittedHyperfoam fit_hyperfoam_test_data(const ParseState& state, int n, bool has_own_data,
                                        std::size_t next) {
    if (has_own_data) refuse_invalid(state, "", "泡沫试验数据不得与直接系数混写");
    if (next >= state.lines.size()) refuse_invalid(state, "", "泡沫缺少试验数据");
    std::size_t index = next;
    const std::vector<TestBlock> blocks = read_test_blocks(state, index);
    if (blocks.empty()) reject_unimplemented_parameter(state, state.keyword, "TEST DATA INPUT");
    FittedHyperfoam out;
    // The InputError handler has to stand first: it lets a refusal through with its own code and
    // parameter, while other exceptions are turned into a refusal that carries their message.
    try {
        out = fit_blocks(state, n, blocks);
    } catch (const InputError&) {
        throw;
    } catch (const std::exception& e) {
        refuse_invalid(state, "", e.what());
    }
    out.resume = index;
    std::string keyword;
    std::map<std::string, std::string> params;
    const std::string suffix = " TEST DATA";
    // The five known block kinds were consumed above, so a keyword ending in TEST DATA here is one
    // that block_kind does not know. The size test keeps the subtraction from wrapping on short
    // keywords.
    if (keyword_at(state, index, keyword, params) && keyword.size() >= suffix.size() &&
        keyword.compare(keyword.size() - suffix.size(), suffix.size(), suffix) == 0)
        reject_unimplemented_parameter(state, state.keyword, "MULTIPLE TEST DATA");
    return out;
}

}  // namespace quellarion
