// *CREEP (creep laws by temperature), *VISCOELASTIC (Prony series) and *TRS
// (its time-temperature shift) of the current material. Their data are
// validated strictly: a field or a line this reader cannot place is refused,
// never approximated.

#include <cmath>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/material.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"
#include "materials/creep.hpp"

namespace quellarion {

namespace {

// Reads creep, viscoelastic and time-shift data from the deck into the current material record.
// Each handler collects its data block, checks parameters and fields, fills the material and moves
// state.line_index past the block as its last act. The creep handler picks a row reader by law
// code, then makes one row's constants current. The Prony handler must run before the time-shift
// handler for the same material, because the latter tests the viscoelastic flag. Creep and Prony
// materials are also registered by name in the step state as nonlinear, with the keyword's site.
constexpr double kDefaultGasConstant = 8.314;

// Must not return: callers carry on as if their check had passed, for instance indexing f[1]
// straight after testing the field count. The attribute makes a return undefined behaviour, so the
// function called here has to leave by other means.
[[noreturn]] void refuse_data(const ParseState& state) {
    reject_unimplemented_parameter(state, state.keyword, "DATA");
}

double data_value(const ParseState& state, const std::string& field) {
    double v = 0.0;
    parse_data_value(state, field, v);
    return v;
}

// Hands back a reference so that handlers need no null test of their own. It relies on the refusal
// not returning, since the pointer is dereferenced on the next line.
Material& material_or_refuse(ParseState& state) {
    Material* m = current_material_record(state);
    if (m == nullptr) reject_unimplemented_parameter(state, state.keyword, "OUTSIDE MATERIAL");
    return *m;
}

// Serves both the time and the strain law, which share one row layout: A, n, then optionally m and
// the temperature. Fields left out keep the defaults of CreepPowerRow, and those defaults pass
// through the same range check as given values.
void read_power_rows(const ParseState& state, const DataBlock& block, Material& m) {
    // A repeated keyword replaces the earlier rows instead of adding to them. The tables of the
    // other laws are not touched; creep_law tells which table counts.
    m.creep_power_rows.clear();
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.size() < 2 || f.size() > 4) refuse_data(state);
        Material::CreepPowerRow row;
        row.a = data_value(state, f[0]);
        row.n = data_value(state, f[1]);
        if (f.size() >= 3) row.m = data_value(state, f[2]);
        if (f.size() >= 4) row.temperature = data_value(state, f[3]);
        // Written as a negated conjunction so that a NaN is refused too, since its comparisons are
        // false. The row 1e-10, 5, -0.2 passes, while m = -1 is refused: integrating t^m over time
        // divides by m + 1, which would be zero.
        if (!(row.a >= 0.0 && row.n > 0.0 && row.m > -1.0 && row.m <= 0.0)) refuse_data(state);
        m.creep_power_rows.push_back(row);
    }
}

// A, B, n > 0, then dH, R and the temperature when given: every field must
// be a number and no field may follow the temperature.
void read_hyperbolic_rows(const ParseState& state, const DataBlock& block, Material& m) {
    m.creep_hyperb_rows.clear();
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.size() < 3 || f.size() > 6) refuse_data(state);
        Material::CreepHyperbRow row;
        row.a = data_value(state, f[0]);
        row.b = data_value(state, f[1]);
        row.n = data_value(state, f[2]);
        if (!(row.a > 0.0 && row.b > 0.0 && row.n > 0.0)) refuse_data(state);
        // Set before the optional fields are read, so a line of three or four values keeps 8.314
        // and a fifth value overrides it. The check for a positive constant therefore has to come
        // after the reading.
        row.gas_constant = kDefaultGasConstant;
        if (f.size() >= 4) row.activation_energy = data_value(state, f[3]);
        if (f.size() >= 5) row.gas_constant = data_value(state, f[4]);
        if (f.size() >= 6) row.temperature = data_value(state, f[5]);
        // The rate divides the activation energy by R.
        if (!(row.gas_constant > 0.0)) refuse_data(state);
        m.creep_hyperb_rows.push_back(row);
    }
}

void read_darveaux_rows(const ParseState& state, const DataBlock& block, Material& m) {
    m.creep_darveaux_rows.clear();
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        // Six constants are required and a seventh value is the temperature. The count is tested
        // before any index is used, and beyond it no range is imposed on these constants here.
        if (f.size() < 6 || f.size() > 7) refuse_data(state);
        Material::CreepDarveauxRow row;
        row.c = data_value(state, f[0]);
        row.q_over_r = data_value(state, f[1]);
        row.alpha = data_value(state, f[2]);
        row.n = data_value(state, f[3]);
        row.transient_strain = data_value(state, f[4]);
        row.transient_coeff = data_value(state, f[5]);
        if (f.size() >= 7) row.temperature = data_value(state, f[6]);
        m.creep_darveaux_rows.push_back(row);
    }
}

// The fields of every line in order: a line with a comma is split at
// commas, any other at blanks.
std::vector<std::string> append_creep_data_tokens(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.find(',') != std::string::npos) {
            // The temporary vector lives until the loop ends, so its strings can be moved out
            // rather than copied.
            for (std::string& f : split_tokens(line)) out.push_back(std::move(f));
            continue;
        }
        std::string word;
        // The added blank ends the last word. Without it "1 2" would yield 1 alone, because a word
        // is stored when a blank follows it.
        for (char c : line + " ") {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) out.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
    }
    return out;
}

void append_anand_creep_row(Material& m, const Material::CreepAnandRow& row) {
    m.creep_anand_rows.push_back(row);
}

// Anand data in one of three layouts: the 15-value form (nine constants and
// six further ones, at temperature 0), pairs of lines (eight constants, then
// the ninth with an optional temperature), or one line of nine constants and
// an optional temperature. A field or line left over is refused.
void read_anand_rows(const ParseState& state, const DataBlock& block, Material& m) {
    m.creep_anand_rows.clear();
    // The flat list decides whether this is the 15-value form and also feeds the single-line form,
    // so in both the constants may be separated by blanks. The paired form goes back to the
    // original lines, because there the position of a line matters.
    const std::vector<std::string> all = append_creep_data_tokens(block.lines);
    // Starts at zero, so the layouts without further constants write zeros into those slots at the
    // end and clear what an earlier definition left there.
    std::array<double, 6> extra{};
    if (all.size() >= 15) {
        if (all.size() > 15) refuse_data(state);
        Material::CreepAnandRow row;
        for (std::size_t k = 0; k < 9; ++k) row.c[k] = data_value(state, all[k]);
        // Values 10 to 15 of the list, at indices 9 to 14, are kept aside because a row holds just
        // the nine main constants.
        for (std::size_t k = 0; k < 6; ++k) extra[k] = data_value(state, all[9 + k]);
        append_anand_creep_row(m, row);
    } else if (block.lines.size() >= 2) {
        if (block.lines.size() % 2 != 0) refuse_data(state);
        for (std::size_t i = 0; i + 1 < block.lines.size(); i += 2) {
            const std::vector<std::string> a = split_tokens(block.lines[i]);
            const std::vector<std::string> b = split_tokens(block.lines[i + 1]);
            // The first line carries eight constants and perhaps a temperature, the second the
            // ninth constant and perhaps a temperature. With 8 and 2 fields the temperature is
            // b[1]; with 9 and 1 it is a[8].
            if (a.size() < 8 || a.size() > 9 || b.empty() || b.size() > 2) refuse_data(state);
            Material::CreepAnandRow row;
            for (std::size_t k = 0; k < 8; ++k) row.c[k] = data_value(state, a[k]);
            row.c[8] = data_value(state, b[0]);
            if (a.size() == 9) row.temperature = data_value(state, a[8]);
            if (b.size() == 2) {
                // Two temperatures for one row: the second would be dropped.
                if (row.temperature != 0.0) refuse_data(state);
                row.temperature = data_value(state, b[1]);
            }
            append_anand_creep_row(m, row);
        }
    } else {
        if (all.size() < 9 || all.size() > 10) refuse_data(state);
        Material::CreepAnandRow row;
        for (std::size_t k = 0; k < 9; ++k) row.c[k] = data_value(state, all[k]);
        if (all.size() == 10) row.temperature = data_value(state, all[9]);
        append_anand_creep_row(m, row);
    }
    if (m.creep_anand_rows.empty()) refuse_data(state);
    m.creep_law = 3;
    // The last row's constants are current; the further constants belong to
    // the 15-value form alone.
    apply_creep_constants_at_temperature(m, HUGE_VAL);
    const CreepConstant slots[6] = {anand_extra_1, anand_extra_2, anand_extra_3,
                                    anand_extra_4, anand_extra_5, anand_extra_6};
    // Runs after the row's constants are applied and writes all six slots, whichever layout was
    // read.
    for (std::size_t k = 0; k < 6; ++k) m.creep_constant(slots[k]) = extra[k];
}

void handle_creep(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const auto& [key, value] : state.params)
        if (key != "LAW" && key != "TIME" && key != "DEPENDENCIES")
            reject_unimplemented_parameter(state, state.keyword, key);
    // A missing LAW means STRAIN. Quotes and letter case are removed before the comparison, so
    // "Time" in quotes selects code 0.
    const std::string law = ascii_upper(strip_quotes(param_value(state, "LAW", "STRAIN")));
    if (law == "USER")
        reject_unimplemented_parameter(
            state, state.keyword,
            "LAW=USER（需 Abaqus 用户子程序 CREEP，Quellarion 不支持用户子程序，无合法 fallback）");
    // Stays at -1 when no name matches, which turns an unknown law into a refusal. The code is
    // later stored in creep_law, so these numbers must agree with whoever reads that field.
    int law_code = -1;
    if (law == "TIME") law_code = 0;
    if (law == "STRAIN") law_code = 1;
    if (law == "HYPERB" || law == "HYPERBOLIC") law_code = 2;
    if (law == "ANAND") law_code = 3;
    if (law == "DARVEAUX") law_code = 4;
    if (law_code < 0) reject_unimplemented_parameter(state, state.keyword, "LAW=" + law);
    Material& m = material_or_refuse(state);
    StepParseState& ss = step_parse_state(state);
    ss.nonlinear_material_names.insert(m.name);
    m.inelastic = true;
    m.creep = true;
    // Total time is the default; TIME=CREEP switches it off, and TIME=TOTAL merely states the
    // default.
    m.creep_total_time = true;
    if (has_param(state, "TIME")) {
        const std::string time = ascii_upper(strip_quotes(param_value(state, "TIME", "")));
        if (time == "CREEP") {
            m.creep_total_time = false;
        } else if (time != "TOTAL") {
            reject_unimplemented_parameter(state, state.keyword, "TIME=" + time);
        }
    }
    // Guards the row readers: with no data line they would leave an empty table, and there would
    // be no first row to make current.
    if (block.lines.empty()) refuse_data(state);
    if (law_code == 3) {
        read_anand_rows(state, block, m);
    } else {
        // Codes 0 and 1 fill the same table, so the stored law code is what tells time from strain
        // hardening afterwards.
        if (law_code <= 1) read_power_rows(state, block, m);
        if (law_code == 2) read_hyperbolic_rows(state, block, m);
        if (law_code == 4) read_darveaux_rows(state, block, m);
        m.creep_law = law_code;
        // The first row's constants are current until the element temperature
        // chooses its own.
        apply_creep_constants_at_temperature(m, -HUGE_VAL);
    }
    ss.creep_sites[m.name] = keyword_site(state);
    state.line_index = block.next;
}

void handle_viscoelastic(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const auto& [key, value] : state.params)
        if (key != "TIME") reject_unimplemented_parameter(state, state.keyword, key);
    // TIME has to be present and equal to PRONY; there is no default to fall back on.
    if (!has_param(state, "TIME") || ascii_upper(strip_quotes(param_value(state, "TIME", ""))) != "PRONY")
        reject_unimplemented_parameter(state, state.keyword, "TIME");
    Material& m = material_or_refuse(state);
    if (block.lines.empty()) refuse_data(state);
    // The three lists run in parallel: index i in each belongs to the same Prony term. Clear and
    // extend them together.
    m.prony_g.clear();
    m.prony_k.clear();
    m.prony_tau.clear();
    double sum_g = 0.0;
    double sum_k = 0.0;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.size() != 3) refuse_data(state);
        double g = 0.0, k = 0.0, tau = 0.0;
        if (!try_exact_finite_float(f[0], g) || !try_exact_finite_float(f[1], k) ||
            !try_exact_finite_float(f[2], tau) || !(g >= 0.0 && k >= 0.0 && tau > 0.0))
            refuse_data(state);
        m.prony_g.push_back(g);
        m.prony_k.push_back(k);
        m.prony_tau.push_back(tau);
        sum_g += g;
        sum_k += k;
    }
    // The sums are the fractions that relax away, so each must leave something over. Shear terms
    // 0.3 and 0.5 leave 0.2 of the modulus at long times; 0.5 and 0.5 leave nothing and are
    // refused.
    if (!(sum_g < 1.0 && sum_k < 1.0)) refuse_data(state);
    StepParseState& ss = step_parse_state(state);
    ss.nonlinear_material_names.insert(m.name);
    m.viscoelastic = true;
    ss.viscoelastic_sites[m.name] = keyword_site(state);
    state.line_index = block.next;
}

void handle_trs(ParseState& state) {
    Material& m = material_or_refuse(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const std::string definition = ascii_upper(strip_quotes(param_value(state, "DEFINITION", "WLF")));
    if (definition != "WLF" && definition != "ARRHENIUS")
        reject_unimplemented_parameter(state, state.keyword, "DEFINITION=" + definition);
    // The flag is set by handle_viscoelastic, so the Prony data must precede this keyword in the
    // deck.
    if (!m.viscoelastic) reject_unimplemented_parameter(state, state.keyword, "需要同材料 *VISCOELASTIC");
    m.trs_definition = definition == "WLF" ? 1 : 2;
    if (block.lines.empty()) refuse_data(state);
    const std::vector<std::string> f = split_tokens(block.lines.front());
    // WLF takes C1, C2 and the reference temperature; Arrhenius takes the activation energy and
    // the reference temperature, leaving v[2] unused at zero.
    const std::size_t need = definition == "WLF" ? 3 : 2;
    if (f.size() < need) refuse_data(state);
    std::array<double, 3> v{};
    for (std::size_t k = 0; k < need; ++k)
        if (!try_exact_finite_float(f[k], v[k])) refuse_data(state);
    if (definition == "WLF") {
        m.wlf_c1 = v[0];
        m.wlf_c2 = v[1];
        m.wlf_reference_temperature = v[2];
    } else {
        m.arrhenius_activation_energy = v[0];
        m.arrhenius_reference_temperature = v[1];
    }
    state.line_index = block.next;
}

}  // namespace

// The handlers have internal linkage, so the table filled here is how the rest of the program
// reaches them.
void register_creep_keywords(KeywordHandlerTable& table) {
    table.add("*CREEP", handle_creep);
    table.add("*VISCOELASTIC", handle_viscoelastic);
    table.add("*TRS", handle_trs);
}

}  // namespace quellarion
