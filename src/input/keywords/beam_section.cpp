// *BEAM SECTION and *BEAM GENERAL SECTION: per element set, the material, the
// shape and the section properties the beam kernels use (area, second
// moments, torsion constant, first section axis and the thin-walled profile),
// and the elastic material a section's own E and G define.

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/number_format.hpp"
#include "input/resolution/beam_section_properties.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/section.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

bool shape_allowed(bool general, const std::string& shape) {
    if (general) return shape.empty() || shape == "GENERAL";
    return shape == "RECT" || shape == "CIRC" || shape == "I" || shape == "PIPE" || shape == "BOX";
}

// The dimensions of the first data line, each one whole number: a field read
// as 0 would give a section of no stiffness, or drop a flange.
std::vector<double> dimensions(const ParseState& state, const std::string& shape,
                               const std::vector<std::string>& fields, std::size_t used) {
    std::vector<double> out;
    for (std::size_t i = 0; i < fields.size() && i < used; ++i) {
        double v = 0.0;
        if (!try_exact_finite_float(fields[i], v))
            reject_invalid_input(state, state.keyword, "SECTION=" + shape,
                                 shape + " 截面尺寸必须是数值，不能读作 0：" + fields[i]);
        out.push_back(v);
    }
    return out;
}

void store_properties(ParseState& state, const std::string& elset, const BeamSectionProperties& p) {
    Model& model = state.model;
    model.section_areas[elset] = p.area;
    model.beam_i11[elset] = p.i11;
    model.beam_i22[elset] = p.i22;
    model.beam_torsion_constant[elset] = p.torsion_j;
    if (p.has_profile) {
        model.beam_profiles[elset] = p.profile;
    } else {
        model.beam_profiles.erase(elset);
    }
}

[[noreturn]] void refuse_profile(const ParseState& state, const std::string& shape, const std::string& detail) {
    reject_invalid_input(state, state.keyword, "SECTION=" + shape, detail);
}

BeamSectionProperties shape_properties(const ParseState& state, const std::string& shape,
                                       const std::vector<std::string>& f) {
    if (shape == "RECT") {
        if (f.size() == 1) {
            InputDiagnostic d;
            d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
            d.keyword = state.keyword;
            d.parameter = "SECTION=" + shape;
            d.source = line_source_file(state, state.line_index);
            d.line = current_line_number(state);
            d.detail = "梁截面 SECTION=" + shape + " 尚未实现（只支持 RECT/CIRC/ARB/GENERAL），不能把首个数据当面积";
            throw InputError(std::move(d));
        }
        const std::vector<double> v = dimensions(state, shape, f, 2);
        if (!(v[0] > 0.0) || !(v[1] > 0.0)) refuse_profile(state, shape, "RECT 截面尺寸 a, b 必须为正");
        return rect_section(v[0], v[1]);
    }
    if (shape == "CIRC") {
        const std::vector<double> v = dimensions(state, shape, f, 1);
        if (!(v[0] > 0.0)) refuse_profile(state, shape, "CIRC 截面半径 r 必须为正");
        return circ_section(v[0]);
    }
    BeamSectionProperties p;
    if (shape == "PIPE") {
        if (f.size() < 2) refuse_profile(state, shape, "PIPE 截面需要外半径 r 与壁厚 t");
        const std::vector<double> v = dimensions(state, shape, f, 2);
        p = pipe_section(v[0], v[1]);
    } else if (shape == "I") {
        if (f.size() < 7) refuse_profile(state, shape, "I 截面需要 l, h, b1, b2, t1, t2, t3 共 7 个尺寸参数");
        const std::vector<double> v = dimensions(state, shape, f, 7);
        p = i_section(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    } else {
        if (f.size() < 3) refuse_profile(state, shape, "BOX 截面至少需要 a, b, t1 参数");
        std::vector<double> v = dimensions(state, shape, f, 6);
        v.resize(6, 0.0);
        p = box_section(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    if (!p.refusal.empty()) refuse_profile(state, shape, p.refusal);
    return p;
}

// A, I11, I12, I22, J. Only sections without a product moment are built.
void read_general_line(ParseState& state, const DataLine& at, const std::string& elset,
                       const std::vector<std::string>& f) {
    Model& model = state.model;
    model.section_areas[elset] = section_size(at, f[0], "截面面积 A");
    model.beam_profiles.erase(elset);
    if (f.size() >= 3) {
        double i12 = 0.0;
        if (!try_exact_finite_float(f[2], i12))
            at.refuse(at.head() + " 的惯性积 I12「" + f[2] + "」不是有限数值，不能按 0 求解");
        if (i12 != 0.0) reject_unimplemented_parameter(state, state.keyword, "I12");
    }
    // A moment that is unreadable or not positive would be replaced by the
    // fallbacks of the beam kernels and solve another section.
    const auto moment = [&](std::size_t index, const char* what, const char* fallback,
                            std::map<std::string, double>& store) {
        if (f.size() <= index) return;
        double v = 0.0;
        if (!try_exact_finite_float(f[index], v))
            at.refuse(at.head() + " 的" + what + "「" + f[index] + "」不是有限数值，不能按" + fallback + "求解");
        if (!(v > 0.0)) at.refuse(at.head() + " 的" + what + " " + f[index] + " 必须为正");
        store[elset] = v;
    };
    moment(1, "惯性矩 I11", "圆截面 A^2/(4 pi) ", model.beam_i11);
    moment(3, "惯性矩 I22", " I11 ", model.beam_i22);
    moment(4, "扭转常数 J", " I11+I22 ", model.beam_torsion_constant);
}

void read_first_axis(ParseState& state, const std::string& elset, const std::string& line) {
    const std::vector<std::string> f = split_tokens(line);
    if (f.size() < 3) return;
    std::array<double, 3> n1{0.0, 0.0, 1.0};
    for (std::size_t i = 0; i < 3; ++i) read_float(state, f[i], n1[i]);
    state.model.beam_n1[elset] = n1;
}

// E and G of the section. The material keeps E and nu only, so nu stands for
// the user's G: a G that gives no admissible nu is refused rather than
// replaced by another.
void read_elastic_line(ParseState& state, const std::string& elset, const std::string& material,
                       const std::string& line) {
    const std::vector<std::string> f = split_tokens(line);
    double e = 0.0, g = 0.0;
    if (!f.empty()) read_float(state, f[0], e);
    if (f.size() >= 2) read_float(state, f[1], g);
    if (!(e > 0.0)) return;
    double nu = 0.3;
    const bool poisson = has_param(state, "POISSON");
    if (poisson) {
        const std::string value = param_value(state, "POISSON", "");
        if (!read_float(state, value, nu)) {
            push_keyword_warning(state, state.keyword,
                                 "梁截面 ELSET=" + elset + " 的 POISSON=「" + value + "」不是数值，泊松比按 0.3 取");
        }
    } else if (g > 0.0) {
        nu = e / (2.0 * g) - 1.0;
    }
    if (nu >= 0.49 || nu <= -0.9) {
        const std::string source = poisson ? "（POISSON=）"
                                           : "（E/(2G) - 1，E = " + format_general(e, 6) + "，G = " +
                                                 format_general(g, 6) + "）";
        reject_invalid_input(state, state.keyword, poisson ? "POISSON" : "DATA",
                             "梁截面 ELSET=" + elset + " 的泊松比 " + format_general(nu, 6) + source +
                                 " 不在 (-0.9, 0.49) 内，不能改用 0.3 而改变给出的弹性常数");
    }
    Model& model = state.model;
    if (!material.empty()) {
        const auto it = model.materials.find(material);
        if (it != model.materials.end() && !(it->second.youngs_modulus > 0.0)) {
            it->second.youngs_modulus = e;
            it->second.poisson_ratio = nu;
        }
        return;
    }
    const std::string name = "BEAMMAT_" + elset;
    Material m;
    m.name = name;
    m.youngs_modulus = e;
    m.poisson_ratio = nu;
    model.materials[name] = std::move(m);
    step_parse_state(state).plain_isotropic_elastic[name] = true;
    (*section_maps(state).materials)[elset] = name;
}

void handle_beam_section(ParseState& state) {
    const bool general = state.keyword == "*BEAM GENERAL SECTION";
    for (const auto& [name, value] : state.params)
        if (name != "ELSET" && name != "MATERIAL" && name != "SECTION" && name != "POISSON")
            reject_unimplemented_parameter(state, state.keyword, name);
    const std::string elset = section_param_upper(state, "ELSET");
    const std::string material = section_param_upper(state, "MATERIAL");
    const std::string shape = section_param_upper(state, "SECTION");
    if (!shape_allowed(general, shape))
        reject_unimplemented_parameter(state, state.keyword, "SECTION=" + (shape.empty() ? "<缺省>" : shape));
    // Properties kept under no set would belong to no element.
    if (elset.empty())
        reject_invalid_input(state, state.keyword, "ELSET",
                             "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword +
                                 " 没有给出 ELSET");
    note_section(state, elset);
    (*section_maps(state).materials)[elset] = material;
    state.model.beam_shapes[elset] = shape;

    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (!block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines[0]);
        if (general) {
            if (!f.empty()) read_general_line(state, DataLine{state, block.indices[0]}, elset, f);
        } else if (!f.empty() || (shape != "RECT" && shape != "CIRC")) {
            store_properties(state, elset, shape_properties(state, shape, f));
        }
    }
    if (block.lines.size() >= 2) read_first_axis(state, elset, block.lines[1]);
    if (block.lines.size() >= 3) read_elastic_line(state, elset, material, block.lines[2]);
    if (material.empty() && block.lines.size() < 3 && state.model.materials.size() == 1)
        (*section_maps(state).materials)[elset] = state.model.materials.begin()->first;
    state.line_index = block.next;
}

}  // namespace

void register_beam_section_keywords(KeywordHandlerTable& table) {
    table.add("*BEAM SECTION", handle_beam_section);
    table.add("*BEAM GENERAL SECTION", handle_beam_section);
}

}  // namespace quellarion
