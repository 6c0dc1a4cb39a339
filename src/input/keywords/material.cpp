// *MATERIAL and its elastic, expansion, conduction and density data.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/keywords/material.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

// A name without a record gives nullptr just as no open name does, so handlers have one test to
// make. The pointer leads into the model itself: writes through it change the stored material.
Material* current_material_record(ParseState& state) {
    const std::string& name = step_parse_state(state).current_material;
    if (name.empty()) return nullptr;
    const auto it = state.model.materials.find(name);
    return it == state.model.materials.end() ? nullptr : &it->second;
}

// Valid as a keyword site only while state.line_index still stands on the keyword;
// read_single_constant moves it while it walks the data lines.
DeckSite keyword_site(const ParseState& state) {
    return {line_source_file(state, state.line_index), current_line_number(state)};
}

// The diagnostic copies the site out of the state before throwing, so a later change of
// state.line_index, such as the one made by ResumeAt, does not alter what is reported.
void refuse_material_keyword(const ParseState& state, InputErrorCode code, const std::string& parameter,
                             const std::string& detail) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = state.keyword;
    d.parameter = parameter;
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    d.detail = detail;
    throw InputError(std::move(d));
}

namespace {

Material* current_material(ParseState& state) { return current_material_record(state); }

// The name is stored without quotes and in upper case, which makes lookups independent of the
// deck's spelling. Giving a name a second time replaces the record with an empty one and also
// clears its elastic bookkeeping, so the next *ELASTIC counts as the first again.
void handle_material(ParseState& state) {
    StepParseState& ss = step_parse_state(state);
    std::string name = ascii_upper(strip_quotes(param_value(state, "NAME", "MATERIAL")));
    Material m;
    m.name = name;
    state.model.materials[name] = std::move(m);
    ss.elastic_definition_counts[name] = 0;
    ss.plain_isotropic_elastic[name] = false;
    ss.current_material = name;
}

[[noreturn]] void reject_elastic(const ParseState& state, const std::string& parameter,
                                 const std::string& what) {
    reject_invalid_input(state, state.keyword, parameter,
                         "输入文件第 " + current_line_text(state) + " 行关键字 *ELASTIC " + what);
}

// Stiffness of one engineering-constant row; refused unless every modulus is
// positive and the compliance is positive definite.
std::array<double, 36> engineering_matrix(const ParseState& state, const double* r) {
    // The row is read in the order E1, E2, E3, nu12, nu13, nu23, G12, G13, G23.
    const double e1 = r[0], e2 = r[1], e3 = r[2];
    const double nu12 = r[3], nu13 = r[4], nu23 = r[5];
    const double g12 = r[6], g13 = r[7], g23 = r[8];
    // Written as a negated "greater than" so that a NaN fails the test as well.
    if (!(e1 > 0.0 && e2 > 0.0 && e3 > 0.0 && g12 > 0.0 && g13 > 0.0 && g23 > 0.0))
        reject_elastic(state, "TYPE", "的工程常数 E1/E2/E3/G12/G13/G23 必须为正数");
    // Compliance of the normal block. Its symmetry fixes the opposite ratios: with E1 = 200, E2 =
    // 100 and nu12 = 0.3, s12 is -0.0015, which means nu21 = 0.15.
    const double s11 = 1.0 / e1, s22 = 1.0 / e2, s33 = 1.0 / e3;
    const double s12 = -nu12 / e1, s13 = -nu13 / e1, s23 = -nu23 / e2;
    // Determinant of the symmetric 3 by 3 block; it is the divisor of the inverse below, so it
    // must be known to be positive and finite first.
    const double det = s11 * s22 * s33 + 2.0 * s12 * s23 * s13 - s11 * s23 * s23 - s22 * s13 * s13 -
                       s33 * s12 * s12;
    // The leading minors of the normal block must be positive as well.
    if (!(s11 * s22 - s12 * s12 > 0.0) || !(det > 0.0) || !std::isfinite(det))
        reject_elastic(state, "TYPE", "的工程常数泊松比组合使柔度矩阵不正定（行列式非正）");
    std::array<double, 36> c{};
    auto at = [&c](int i, int j) -> double& { return c[static_cast<std::size_t>(i * 6 + j)]; };
    // The inverse is written out as cofactors over the determinant. The shear terms are uncoupled
    // from this block, so their stiffness is the modulus itself, in the order 12, 13, 23.
    at(0, 0) = (s22 * s33 - s23 * s23) / det;
    at(1, 1) = (s11 * s33 - s13 * s13) / det;
    at(2, 2) = (s11 * s22 - s12 * s12) / det;
    at(0, 1) = at(1, 0) = (s13 * s23 - s12 * s33) / det;
    at(0, 2) = at(2, 0) = (s12 * s23 - s13 * s22) / det;
    at(1, 2) = at(2, 1) = (s12 * s13 - s11 * s23) / det;
    at(3, 3) = g12;
    at(4, 4) = g13;
    at(5, 5) = g23;
    return c;
}

// The first six numbers run down the columns of the upper triangle: 11, 12, 22, 13, 23, 33. So
// r[2] belongs to (1, 1) and r[3] to (0, 2), not the other way round. The last three are the shear
// diagonal. No test of definiteness is made here, unlike in engineering_matrix.
std::array<double, 36> orthotropic_matrix(const double* r) {
    std::array<double, 36> c{};
    auto set = [&c](int i, int j, double v) {
        c[static_cast<std::size_t>(i * 6 + j)] = v;
        c[static_cast<std::size_t>(j * 6 + i)] = v;
    };
    set(0, 0, r[0]);
    set(0, 1, r[1]);
    set(1, 1, r[2]);
    set(0, 2, r[3]);
    set(1, 2, r[4]);
    set(2, 2, r[5]);
    set(3, 3, r[6]);
    set(4, 4, r[7]);
    set(5, 5, r[8]);
    return c;
}

// Reads the upper triangle column by column and mirrors it: r[0] goes to (0, 0), r[1] to (0, 1),
// r[2] to (1, 1), r[3] to (0, 2), and r[20] to (5, 5). The columns take 1 + 2 + ... + 6 = 21
// numbers, so the caller must supply that many.
std::array<double, 36> anisotropic_matrix(const double* r) {
    std::array<double, 36> c{};
    std::size_t k = 0;
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i <= j; ++i) {
            c[static_cast<std::size_t>(i * 6 + j)] = r[k];
            c[static_cast<std::size_t>(j * 6 + i)] = r[k];
            ++k;
        }
    }
    return c;
}

// The fields of a data line with trailing empty fields removed. An empty
// field between values is refused: dropping it would shift every later
// constant into the wrong slot.
std::vector<std::string> positional_fields(const ParseState& state, const std::string& line) {
    // "1, 2, ," gives two fields and "1, , 3" is refused. A line of empty fields alone gives an
    // empty list, so callers that index the result check its size first.
    std::vector<std::string> f = split_csv_keep_empty(line);
    while (!f.empty() && f.back().empty()) f.pop_back();
    for (const std::string& field : f)
        if (field.empty())
            reject_invalid_input(state, state.keyword, "DATA",
                                 "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword +
                                     " 的数据行含空字段，常数位置无法确定");
    return f;
}

// Line breaks are lost here on purpose: nine constants may be written as eight on one line and one
// on the next. handle_elastic recovers the rows from the total count.
std::vector<double> all_numbers(const ParseState& state, const std::vector<std::string>& lines) {
    std::vector<double> out;
    for (const std::string& line : lines) {
        for (const std::string& f : positional_fields(state, line)) {
            double v = 0.0;
            parse_data_value(state, f, v);
            out.push_back(v);
        }
    }
    return out;
}

// Leaves the loop on the next keyword line however the handler ends; until
// then refusals name the keyword line.
struct ResumeAt {
    ParseState& state;
    std::size_t next;
    // Runs on an early return and during a throw alike. Build the object right after the data
    // lines are collected, before anything that can leave the handler.
    ~ResumeAt() { state.line_index = next; }
};

void handle_elastic(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ResumeAt resume{state, block.next};
    Material* m = current_material(state);
    // Without data lines the material keeps what it had, and the definition count is not raised.
    if (m == nullptr || block.lines.empty()) return;
    StepParseState& ss = step_parse_state(state);
    if (m->hyperfoam)
        reject_invalid_input(state, state.keyword, "", "同一材料不能混合 ELASTIC 与 HYPERFOAM");
    if (m->hyperelastic)
        reject_invalid_input(state, state.keyword, "", "同一材料不能混合 ELASTIC 与 HYPERELASTIC");
    const std::string type = param_upper(state, "TYPE", "ISOTROPIC");
    // Without MODULI the stored choice stays as it is.
    if (has_param(state, "MODULI")) {
        const std::string mod = ascii_upper(strip_quotes(param_value(state, "MODULI", "")));
        if (mod != "LONG TERM" && mod != "INSTANTANEOUS")
            reject_unimplemented_parameter(state, state.keyword, "MODULI");
        m->instantaneous_moduli = mod == "INSTANTANEOUS";
    }
    const bool engineering = type == "ENGINEERING CONSTANTS" || type == "ENGINEERING_CONSTANTS";
    const bool known = type == "ISOTROPIC" || type == "ISO" || engineering || type == "ORTHOTROPIC" ||
                       type == "ANISOTROPIC" || type == "LAMINA";
    if (!known) reject_unimplemented_parameter(state, state.keyword, "TYPE");

    // Plain means one line of exactly E and nu in the admissible range and no parameter but TYPE.
    // "210000, 0.3" qualifies; "210000, 0.3, 20" does not, because of its temperature.
    bool plain = type == "ISOTROPIC" || type == "ISO";
    plain = plain && (state.params.empty() || (state.params.size() == 1 && has_param(state, "TYPE")));
    plain = plain && block.lines.size() == 1;
    if (plain) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        double e = 0.0, nu = 0.0;
        plain = f.size() == 2 && try_exact_finite_float(f[0], e) && try_exact_finite_float(f[1], nu) &&
                e > 0.0 && nu > -1.0 && nu < 0.5;
    }
    const std::string& name = m->name;
    ss.elastic_sites[name] = keyword_site(state);
    // Counted before the data is parsed. A second *ELASTIC for the same material makes the count 2
    // and takes the plain mark away, even if both definitions are plain by themselves.
    const std::int32_t count = ++ss.elastic_definition_counts[name];
    ss.plain_isotropic_elastic[name] = plain && count == 1;

    if (type == "LAMINA") {
        const std::vector<double> v = all_numbers(state, block.lines);
        // The count is tested first; only then can v[0], v[1] and v[3] be indexed. The constants
        // must stand on one line.
        if ((v.size() != 6 && v.size() != 7) || block.lines.size() != 1 || !(v[0] > 0.0) ||
            !(v[1] > 0.0) || !(v[3] > 0.0))
            reject_unimplemented_parameter(state, state.keyword, "TYPE=LAMINA");
        m->lamina = true;
        for (std::size_t i = 0; i < 6; ++i) m->lamina_constants[i] = v[i];
        m->youngs_modulus = v[0];
        m->poisson_ratio = v[2];
        return;
    }
    if (engineering || type == "ORTHOTROPIC" || type == "ANISOTROPIC") {
        const std::size_t n = type == "ANISOTROPIC" ? 21 : 9;
        const std::vector<double> v = all_numbers(state, block.lines);
        // The row width follows from the total: 18 numbers are two rows of 9, while 20 are two
        // rows of 9 constants plus a temperature. A total that fits both widths, such as 90, is
        // read with the temperature column.
        std::size_t row = n;
        if (v.size() >= n + 1 && v.size() % (n + 1) == 0) row = n + 1;
        // Too few numbers for a row, or a partial last row, is a lost definition.
        if (v.size() < n || v.size() % row != 0)
            reject_elastic(state, "DATA",
                           "的数据个数 " + std::to_string(v.size()) + " 不能组成完整的 " +
                               std::to_string(n) + " 常数行（可选温度列）");
        m->anisotropic = true;
        // The old table is dropped, so a repeated definition replaces the earlier rows instead of
        // adding to them.
        m->anisotropic_d = {};
        m->anisotropic_table.clear();
        for (std::size_t start = 0; start + n <= v.size(); start += row) {
            AnisoTempEntry entry;
            // Rows without a temperature column are filed at temperature 0.
            entry.temperature = row == n + 1 ? v[start + n] : 0.0;
            const double* r = v.data() + start;
            entry.d = engineering ? engineering_matrix(state, r)
                                  : (n == 21 ? anisotropic_matrix(r) : orthotropic_matrix(r));
            m->anisotropic_table.push_back(entry);
        }
        // The size test above guarantees at least one row, so front() is valid. The first row also
        // serves as the constant matrix.
        m->anisotropic_d = m->anisotropic_table.front().d;
        // The scalar pair is filled as well, with the first number read and a fixed ratio. Neither
        // is derived from the matrix, so they do not describe its stiffness.
        m->youngs_modulus = v.front();
        m->poisson_ratio = 0.3;
        return;
    }
    m->youngs_modulus_table.clear();
    m->poisson_ratio_table.clear();
    bool first = true;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = positional_fields(state, line);
        if (f.size() < 2) reject_elastic(state, "DATA", "的各向同性数据行需要 E 与泊松比两个数");
        double e = 0.0, nu = 0.0, t = 0.0;
        parse_data_value(state, f[0], e);
        parse_data_value(state, f[1], nu);
        // A missing temperature is stored as 0. Both tables receive an entry per line, in deck
        // order and unsorted, so their entries stay paired by position.
        if (f.size() >= 3) parse_data_value(state, f[2], t);
        m->youngs_modulus_table.push_back({t, e});
        m->poisson_ratio_table.push_back({t, nu});
        // The scalars hold the first row; later rows reach the tables alone.
        if (first) {
            m->youngs_modulus = e;
            m->poisson_ratio = nu;
            first = false;
        }
    }
}

void handle_expansion(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    Material* m = current_material(state);
    if (m == nullptr) {
        state.line_index = block.next;
        return;
    }
    StepParseState& ss = step_parse_state(state);
    // Both name sets are filled before the data is read, so a material with an *EXPANSION line is
    // listed even if no coefficient follows.
    ss.expansion_material_names.insert(m->name);
    ss.nonlinear_material_names.insert(m->name);
    if (has_param(state, "ZERO")) read_float(state, param_value(state, "ZERO", ""), m->expansion_reference_temperature);
    const std::string type = param_upper(state, "TYPE", "ISO");
    if (type != "ISO" && type != "ISOTROPIC" && type != "ORTHO" && type != "ORTHOTROPIC")
        reject_unimplemented_parameter(state, state.keyword, "TYPE");
    if (type == "ORTHO" || type == "ORTHOTROPIC") {
        m->orthotropic_expansion = true;
        for (auto& t : m->expansion_ortho_tables) t.clear();
        for (const std::string& line : block.lines) {
            const std::vector<std::string> f = split_tokens(line);
            if (f.size() < 3) continue;
            std::array<double, 3> a{};
            for (std::size_t k = 0; k < 3; ++k) read_float(state, f[k], a[k]);
            m->expansion_ortho = a;
            m->expansion_coefficient = a[0];
            // A row reaches the three tables only with a temperature as its fourth value. Three
            // constants alone leave them empty, whereas the isotropic branch files a row without
            // temperature at 0.
            if (f.size() >= 4) {
                double t = 0.0;
                read_float(state, f[3], t);
                for (std::size_t k = 0; k < 3; ++k) m->expansion_ortho_tables[k].push_back({t, a[k]});
            }
        }
    } else {
        // Unlike *ELASTIC, blank rows are skipped, and the first row with a value supplies the
        // constant coefficient.
        m->expansion_table.clear();
        bool first = true;
        for (const std::string& line : block.lines) {
            const std::vector<std::string> f = split_tokens(line);
            if (f.empty()) continue;
            double a = 0.0, t = 0.0;
            read_float(state, f[0], a);
            if (f.size() >= 2) read_float(state, f[1], t);
            if (first) m->expansion_coefficient = a;
            first = false;
            m->expansion_table.push_back({t, a});
        }
    }
    state.line_index = block.next;
}

// *CONDUCTIVITY and *DENSITY keep one constant: a direction-dependent type
// or rows that change with temperature cannot be held and are refused.
void read_single_constant(ParseState& state, double Material::*member) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    Material* m = current_material(state);
    if (m != nullptr) {
        const std::string type = param_upper(state, "TYPE", "ISO");
        if (type != "ISO" && type != "ISOTROPIC") reject_unimplemented_parameter(state, state.keyword, "TYPE");
        bool have = false;
        double first = 0.0;
        for (std::size_t li = 0; li < block.lines.size(); ++li) {
            const std::vector<std::string> f = split_tokens(block.lines[li]);
            if (f.empty()) continue;
            // A refusal names the data line at fault.
            state.line_index = block.indices[li];
            double v = 0.0;
            parse_data_value(state, f[0], v);
            // Repeated rows pass if the first number is exactly the same: two rows of 7.8 are
            // accepted, 7.8 and 7.9 are refused. Columns after the first are not read.
            if (!have) {
                first = v;
                have = true;
            } else if (v != first) {
                // The deck is sound; holding a temperature table is what is not built.
                refuse_on_current_line(state, InputErrorCode::UNSUPPORTED_PARAMETER, state.keyword, "DATA",
                                     "输入文件第 " + current_line_text(state) + " 行关键字 " +
                                         state.keyword + " 的温度相关数据尚未实现，不能只取第一行");
            }
        }
        // A keyword without values leaves the earlier constant in place.
        if (have) m->*member = first;
    }
    // Also undoes the moves made inside the loop; without it the reader would go on from a data
    // line.
    state.line_index = block.next;
}

void handle_conductivity(ParseState& state) { read_single_constant(state, &Material::conductivity); }
void handle_density(ParseState& state) { read_single_constant(state, &Material::density); }

// The data lines are stepped over and nothing is stored from them.
void handle_depvar(ParseState& state) { state.line_index = collect_data_lines(state, state.line_index + 1).next; }

}  // namespace

void register_material_keywords(KeywordHandlerTable& table) {
    table.add("*MATERIAL", handle_material);
    table.add("*ELASTIC", handle_elastic);
    table.add("*EXPANSION", handle_expansion);
    table.add("*CONDUCTIVITY", handle_conductivity);
    table.add("*DENSITY", handle_density);
    table.add("*DEPVAR", handle_depvar);
}

}  // namespace quellarion
