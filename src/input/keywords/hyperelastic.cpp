// *HYPERELASTIC (coefficient forms, Arruda-Boyce and the Marlow curve) and
// *MULLINS EFFECT of the current material.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_canon.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/material.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// Turns hyperelastic data into stored coefficients plus the initial shear and bulk moduli. The
// parameters choose a form and its order N; the data lines are then flattened into one list,
// leading coefficients first and the D values last. The Marlow form instead takes a measured curve
// from the keyword block that follows. Both routes end in store_equivalents, which derives the
// elastic constants and a one-term foam equivalent and registers the material as nonlinear. The
// Mullins handler is separate and adds three damage parameters to the current material.
enum class Form { polynomial, mooney_rivlin, neo_hooke, yeoh, reduced_polynomial, ogden, marlow, arruda_boyce };

[[noreturn]] void refuse(const ParseState& state, InputErrorCode code, const std::string& parameter,
                         const std::string& detail) {
    refuse_material_keyword(state, code, parameter, detail);
}

[[noreturn]] void refuse_invalid(const ParseState& state, const std::string& detail) {
    refuse(state, InputErrorCode::INVALID_INPUT, "", detail);
}

// Matches the whole name exactly and leaves form alone when nothing fits. The caller's default,
// polynomial, therefore survives when no form is named, and false lets it go on to test other
// parameters.
bool form_parameter(const std::string& name, Form& form) {
    static const std::pair<const char*, Form> kForms[] = {
        {"POLYNOMIAL", Form::polynomial},
        {"MOONEY-RIVLIN", Form::mooney_rivlin},
        {"NEOHOOKE", Form::neo_hooke},
        {"NEO HOOKE", Form::neo_hooke},
        {"YEOH", Form::yeoh},
        {"REDUCED POLYNOMIAL", Form::reduced_polynomial},
        {"REDUCEDPOLYNOMIAL", Form::reduced_polynomial},
        {"OGDEN", Form::ogden},
        {"MARLOW", Form::marlow},
        {"ARRUDA-BOYCE", Form::arruda_boyce},
        {"ARRUDABOYCE", Form::arruda_boyce},
    };
    for (const auto& [word, f] : kForms) {
        if (name == word) {
            form = f;
            return true;
        }
    }
    return false;
}

// Exponent pairs (i, j) of the leading polynomial coefficients.
std::vector<std::pair<int, int>> polynomial_terms(Form form, int n) {
    std::vector<std::pair<int, int>> out;
    switch (form) {
        case Form::polynomial:
            // Goes degree by degree with the power of the first invariant falling. N = 2 gives
            // (1,0), (0,1), (2,0), (1,1), (0,2), and the data values must come in that same order.
            for (int d = 1; d <= n; ++d)
                for (int i = d; i >= 0; --i) out.emplace_back(i, d - i);
            break;
        case Form::mooney_rivlin: out = {{1, 0}, {0, 1}}; break;
        case Form::neo_hooke: out = {{1, 0}}; break;
        case Form::yeoh: out = {{1, 0}, {2, 0}, {3, 0}}; break;
        case Form::reduced_polynomial:
            for (int i = 1; i <= n; ++i) out.emplace_back(i, 0);
            break;
        // Ogden and Arruda-Boyce have no exponent pairs; the caller sets their count of leading
        // values itself.
        default: break;
    }
    return out;
}

// The equivalents common to every form, from the initial moduli.
void store_equivalents(ParseState& state, Material& m, double mu0, double k0) {
    // Standard isotropic relations. With mu0 = 1 and k0 = 1000 they give E = 9000 / 3001, about
    // 3.0, and a Poisson ratio of about 0.4995.
    m.youngs_modulus = 9.0 * k0 * mu0 / (3.0 * k0 + mu0);
    m.poisson_ratio = (3.0 * k0 - 2.0 * mu0) / (2.0 * (3.0 * k0 + mu0));
    m.initial_shear_modulus = mu0;
    m.initial_bulk_modulus = k0;
    // Capped because the foam form uses nu / (1 - 2 nu), which grows without bound towards 0.5. A
    // ratio of 0.4995 becomes 0.49, where that term is 24.5. The stored poisson_ratio keeps its
    // uncapped value.
    const double nu_f = std::min(std::max(m.poisson_ratio, 0.0), 0.49);
    // Also marks the material as taken: a later hyperelastic or hyperfoam definition of it is
    // refused as a conflict.
    m.hyperfoam = true;
    m.hyperfoam_order = 1;
    m.hyperfoam_coefficients = {mu0, 2.0, nu_f};
    StepParseState& ss = step_parse_state(state);
    ss.nonlinear_material_names.insert(m.name);
    ss.hyperelastic_definition_sites[m.name] = keyword_site(state);
}

// The Marlow curve of the *UNIAXIAL TEST DATA block that must follow the
// keyword line directly; returns the line after that block.
std::size_t read_marlow(ParseState& state, Material& m) {
    const DataBlock own = collect_data_lines(state, state.line_index + 1);
    // The keyword itself may carry no data, and a line must follow its block. The second test also
    // keeps the index into state.lines below within range.
    if (!own.lines.empty() || own.next >= state.lines.size())
        reject_unimplemented_parameter(state, state.keyword, "MARLOW");
    std::string keyword;
    std::map<std::string, std::string> params;
    // A following line that cannot be parsed as a keyword is reported as a fault of the Marlow
    // definition, like any other wrong successor.
    try {
        parse_keyword(strip_comment(state.lines[own.next]), keyword, params);
    } catch (const std::exception&) {
        reject_unimplemented_parameter(state, state.keyword, "MARLOW");
    }
    if (keyword != "*UNIAXIAL TEST DATA" || !params.empty())
        reject_unimplemented_parameter(state, state.keyword, "MARLOW");
    const DataBlock curve = collect_data_lines(state, own.next + 1);
    // Both lists begin at the origin, so the first measured point is compared with zero and must
    // be positive in strain and stress.
    std::vector<double> strain{0.0};
    std::vector<double> stress{0.0};
    for (const std::string& line : curve.lines) {
        const std::vector<std::string> f = split_tokens(line);
        double s = 0.0, e = 0.0;
        // Each line gives stress first and strain second, the reverse of the order in which they
        // are stored as y and x.
        if (f.size() < 2 || !try_exact_finite_float(f[0], s) || !try_exact_finite_float(f[1], e))
            reject_unimplemented_parameter(state, state.keyword, "MARLOW");
        // The origin is already in the lists; a second copy would fail the strict increase
        // demanded next.
        if (s == 0.0 && e == 0.0) continue;
        if (!(e > strain.back() && s > stress.back()))
            reject_unimplemented_parameter(state, state.keyword, "MARLOW");
        strain.push_back(e);
        stress.push_back(s);
    }
    // At least one point beyond the origin is needed, since the initial slope below divides by
    // strain[1].
    if (strain.size() < 2) reject_unimplemented_parameter(state, state.keyword, "MARLOW");
    double nu = 0.5;
    if (has_param(state, "POISSON")) {
        if (!try_exact_finite_float(param_value(state, "POISSON", ""), nu) || !(nu > 0.0 && nu <= 0.5))
            reject_unimplemented_parameter(state, state.keyword, "POISSON");
    }
    m.hyperelastic = true;
    m.hyperelastic_model = 2;
    m.marlow_x = strain;
    m.marlow_y = stress;
    // The first segment's slope is taken as Young's modulus, and E = 3 mu for an incompressible
    // material. A first point of stress 0.3 at strain 0.1 gives E = 3 and mu0 = 1.
    const double mu0 = stress[1] / strain[1] / 3.0;
    double k0 = 0.0;
    // The exact comparison keeps 0.5 out of the other branch, where 1 - 2 nu would be zero. There,
    // mu0 = 1 with nu = 0.45 gives k0 = 2.9 / 0.3, about 9.67, and D = 2 / k0, about 0.207.
    if (nu == 0.5) {
        k0 = mu0 * state.switches.hyper_penalty_ratio;
        m.hyper_bulk_modulus = k0;
        m.hyper_d = {0.0};
    } else {
        k0 = 2.0 * mu0 * (1.0 + nu) / (3.0 * (1.0 - 2.0 * nu));
        m.hyper_d = {2.0 / k0};
    }
    store_equivalents(state, m, mu0, k0);
    return curve.next;
}

void handle_hyperelastic(ParseState& state) {
    Form form = Form::polynomial;
    int n = 1;
    for (const auto& [name, value] : state.params) {
        if (name == "N") {
            // Exactly one digit is accepted, so "10" and "02" are refused along with "0" and "7".
            if (value.size() != 1 || value[0] < '1' || value[0] > '6')
                refuse(state, InputErrorCode::UNSUPPORTED_PARAMETER, "N", "超弹 N 仅支持 1 至 6");
            n = value[0] - '0';
            continue;
        }
        if (form_parameter(name, form)) continue;
        if (name == "POISSON" && has_param(state, "MARLOW")) continue;
        if (name == "MODULI") continue;
        reject_unimplemented_parameter(state, state.keyword, name);
    }
    Material* mp = current_material_record(state);
    if (mp == nullptr) refuse_invalid(state, "HYPERELASTIC 需要当前材料");
    Material& m = *mp;
    // Tested before the material is changed. A nonzero Young's modulus counts as an elastic
    // definition already made.
    if (m.hyperfoam || m.hyperelastic || m.youngs_modulus != 0.0 || m.anisotropic || m.inelastic)
        refuse_invalid(state, "超弹材料定义冲突");
    if (form == Form::marlow) {
        state.line_index = read_marlow(state, m);
        return;
    }

    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<double> v;
    for (const std::string& line : block.lines) {
        for (const std::string& f : split_tokens(line)) {
            double x = 0.0;
            if (!try_exact_finite_float(f, x)) refuse_invalid(state, "超弹系数必须有限");
            v.push_back(x);
        }
    }
    // The fixed forms ignore N.
    if (form != Form::polynomial && form != Form::reduced_polynomial && form != Form::ogden)
        n = form == Form::yeoh ? 3 : 1;
    const std::vector<std::pair<int, int>> terms = polynomial_terms(form, n);
    std::size_t leading = terms.size();
    if (form == Form::ogden) leading = 2 * static_cast<std::size_t>(n);
    if (form == Form::arruda_boyce) leading = 2;
    const std::size_t nd = static_cast<std::size_t>(n);
    // The total must match exactly: polynomial N = 2 needs 5 + 2 = 7 values, Ogden N = 2 needs 4 +
    // 2 = 6, Yeoh 3 + 3 = 6. As n is at least 1, the D list is not empty and d.front() below is
    // valid.
    if (v.size() != leading + nd)
        refuse(state, InputErrorCode::UNSUPPORTED_PARAMETER, "TEMPERATURE",
               "超弹系数个数与模型不符（温度相关表本刀不支持）");
    const std::vector<double> d(v.begin() + static_cast<std::ptrdiff_t>(leading), v.end());
    for (double x : d)
        if (x < 0.0) refuse_invalid(state, "超弹 D 不能为负");

    double mu0 = 0.0;
    if (form == Form::ogden) {
        // The Ogden energy divides by the square of alpha, so a zero exponent has no meaning.
        // Values alternate mu, alpha, which puts alpha at the odd indices.
        for (std::size_t k = 0; k < nd; ++k)
            if (v[2 * k + 1] == 0.0) refuse_invalid(state, "Ogden α 不能为 0");
        m.hyperelastic_model = 1;
        m.ogden_mu.clear();
        m.ogden_alpha.clear();
        for (std::size_t k = 0; k < nd; ++k) {
            m.ogden_mu.push_back(v[2 * k]);
            m.ogden_alpha.push_back(v[2 * k + 1]);
            mu0 += v[2 * k];
        }
    } else if (form == Form::arruda_boyce) {
        const double mu = v[0], lambda_m = v[1];
        if (!(lambda_m > 1.0)) refuse_invalid(state, "ARRUDA-BOYCE λm 必须大于 1");
        m.hyperelastic_model = 3;
        m.arruda_boyce_mu = mu;
        m.arruda_boyce_lambda_m = lambda_m;
        // With lambda_m = 5, x is 0.04 and the series gives mu0 of about 1.0249 mu.
        const double x = 1.0 / (lambda_m * lambda_m);
        // The first five terms of the series of the initial shear modulus.
        mu0 = mu * (1.0 + 0.6 * x + 0.5657142857142857 * x * x + 0.5862857142857143 * x * x * x +
                    0.6239554730983302 * x * x * x * x);
    } else {
        m.hyperelastic_model = 0;
        m.poly_i.clear();
        m.poly_j.clear();
        m.poly_c.clear();
        for (std::size_t k = 0; k < terms.size(); ++k) {
            m.poly_i.push_back(terms[k].first);
            m.poly_j.push_back(terms[k].second);
            m.poly_c.push_back(v[k]);
            // Just the first-degree terms contribute to the initial stiffness. C10 = 0.3 and C01 =
            // 0.1 give mu0 = 0.8.
            if (terms[k].first + terms[k].second == 1) mu0 += 2.0 * v[k];
        }
    }
    // The sum is what must be positive; single coefficients may be negative.
    if (!(mu0 > 0.0)) refuse_invalid(state, "超弹初始剪切模量非正");
    m.hyperelastic = true;
    m.hyper_d = d;
    double k0 = 0.0;
    if (d.front() > 0.0) {
        // The first D alone sets the initial bulk modulus: D1 = 0.02 gives k0 = 100.
        k0 = 2.0 / d.front();
    } else {
        // D1 = 0: incompressible, held by a penalty bulk modulus.
        k0 = mu0 * state.switches.hyper_penalty_ratio;
        m.hyper_bulk_modulus = k0;
    }
    store_equivalents(state, m, mu0, k0);
    state.line_index = block.next;
}

void handle_mullins_effect(ParseState& state) {
    if (!state.params.empty()) reject_unimplemented_parameter(state, state.keyword, state.params.begin()->first);
    Material* m = current_material_record(state);
    if (m == nullptr) refuse_invalid(state, "MULLINS EFFECT 需要当前材料");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<double> v;
    for (const std::string& line : block.lines) {
        for (const std::string& f : split_tokens(line)) {
            double x = 0.0;
            if (!try_exact_finite_float(f, x)) refuse_invalid(state, "MULLINS EFFECT 系数必须有限");
            v.push_back(x);
        }
    }
    // The size test comes first so that the three indexed reads are within the list. The negated
    // comparisons would also refuse a NaN.
    if (v.size() < 3 || !(v[0] > 1.0) || !(v[1] >= 0.0) || !(v[2] >= 0.0))
        refuse_invalid(state, "MULLINS EFFECT 需要 r>1, m>=0, beta>=0");
    m->mullins = true;
    m->mullins_r = v[0];
    m->mullins_m = v[1];
    m->mullins_beta = v[2];
    state.line_index = block.next;
}

}  // namespace

void register_hyperelastic_keywords(KeywordHandlerTable& table) {
    table.add("*HYPERELASTIC", handle_hyperelastic);
    table.add("*MULLINS EFFECT", handle_mullins_effect);
}

}  // namespace quellarion
