// Solid, shell and membrane sections: per element set, the material and the
// thickness or area, the orientation and the section controls.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/keywords/section.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

// Returns an empty string both for an absent parameter and for one written without a value.
// Callers that must tell the two apart ask has_param as well.
std::string section_param_upper(const ParseState& state, const std::string& name) {
    return ascii_upper(strip_quotes(param_value(state, name, "")));
}

// Also requires the part to be present in state.parts, so section_maps can use at() without
// throwing.
bool section_in_part(const ParseState& state) {
    return state.part_open && state.parts.count(state.current_part) != 0;
}

// Chooses where a section is filed: in the open part's own maps or in the model's. The result
// holds pointers into state, so writes through it take effect directly, and it must not be used
// after the part it points into is removed.
SectionMaps section_maps(ParseState& state) {
    if (section_in_part(state)) {
        PartMesh& p = state.parts.at(state.current_part);
        return {&p.section_materials, &p.section_orientations, &p.section_controls};
    }
    return {&state.model.section_materials, &state.model.section_orientations,
            &state.model.section_controls};
}

// Must be called while state.line_index is still on the keyword, because the site is taken from
// there. It keeps the set name and orientation name for a later look-up and does not check that
// either exists.
void note_section(ParseState& state, const std::string& elset) {
    SectionReference r;
    r.keyword = state.keyword;
    r.elset = elset;
    r.site = {line_source_file(state, state.line_index), current_line_number(state)};
    if (section_in_part(state)) r.part = state.current_part;
    // ORIENTATION= with nothing after it is refused; otherwise it would look the same as a section
    // without an orientation.
    if (has_param(state, "ORIENTATION")) {
        r.orientation = section_param_upper(state, "ORIENTATION");
        if (r.orientation.empty())
            reject_invalid_input(state, state.keyword, "ORIENTATION",
                                 "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword +
                                     " 的 ORIENTATION= 没有给出方向名");
    }
    // Sections outside a part are always recorded. Inside a part only those that name an
    // orientation are, and these carry the part's name in r.part.
    if (!section_in_part(state) || !r.orientation.empty())
        step_parse_state(state).section_references.push_back(std::move(r));
}

// Names the data line by its own index, not by state.line_index, so the message stays right
// wherever the parser stands. An index beyond the line table gives line number 0 instead of
// reading out of bounds.
std::string DataLine::head() const {
    return "输入文件第 " + deck_line_text(index < state.line_numbers.size() ? state.line_numbers[index] : 0) +
           " 行关键字 " + state.keyword;
}

// Callers usually build detail from head(), while the diagnostic gets its source file and line
// number separately, from the same index.
void DataLine::refuse(const std::string& detail) const {
    refuse_at_deck_line(state, InputErrorCode::INVALID_INPUT, state.keyword, "DATA", line_source_file(state, index),
                        index < state.line_numbers.size() ? state.line_numbers[index] : 0, detail);
}

// Returns a finite, strictly positive value or throws, so callers can store the result unchecked.
// A field of 0 or -2 is readable but still refused; what is the wording for the quantity in the
// message.
double section_size(const DataLine& at, const std::string& field, const std::string& what) {
    double v = 0.0;
    // Read as a default or by its magnitude, a bad value would solve another section.
    if (!try_exact_finite_float(field, v))
        at.refuse(at.head() + " 的" + what + "「" + field + "」不是有限数值，不能按默认值 1.0 求解");
    if (!(v > 0.0)) at.refuse(at.head() + " 的" + what + " " + field + " 必须为正");
    return v;
}

namespace {

// The required names are checked before anything is stored, so a refused section leaves no entry
// behind. MATERIAL is kept by name only and need not be defined yet.
void handle_solid_section(ParseState& state) {
    const std::string elset = section_param_upper(state, "ELSET");
    // A section on no set, or without a material, leaves its elements without properties.
    if (elset.empty())
        reject_invalid_input(state, state.keyword, "ELSET",
                             "输入文件第 " + current_line_text(state) + " 行关键字 *SOLID SECTION 没有给出 ELSET");
    if (section_param_upper(state, "MATERIAL").empty())
        reject_invalid_input(state, state.keyword, "MATERIAL",
                             "输入文件第 " + current_line_text(state) + " 行关键字 *SOLID SECTION 没有给出 MATERIAL");
    note_section(state, elset);
    const std::string material = section_param_upper(state, "MATERIAL");
    const SectionMaps maps = section_maps(state);
    (*maps.materials)[elset] = material;
    // Written only when the parameter is present, so a section without CONTROLS or ORIENTATION
    // does not enter an empty name under its set.
    if (has_param(state, "CONTROLS")) (*maps.controls)[elset] = section_param_upper(state, "CONTROLS");
    if (has_param(state, "ORIENTATION")) (*maps.orientations)[elset] = section_param_upper(state, "ORIENTATION");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (!block.lines.empty()) {
        // Solids take no value here; a plane thickness or truss area that is
        // written must be one.
        const std::vector<std::string> f = split_csv_keep_empty(block.lines.front());
        // A missing or empty first field means that no size was given, and nothing is stored.
        if (!f.empty() && !f[0].empty()) {
            const double v = section_size(DataLine{state, block.indices.front()}, f[0], "截面面积或厚度");
            // The keyword does not tell whether the set holds trusses or plane elements, so the
            // one number is stored both as area and as thickness.
            state.model.section_areas[elset] = v;
            state.model.section_thicknesses[elset] = v;
        }
    }
    state.line_index = block.next;
}

// Without a NAME nothing can refer to the controls, so nothing is stored, but the data lines are
// still skipped.
void handle_section_controls(ParseState& state) {
    const std::string name = section_param_upper(state, "NAME");
    const std::string hourglass = param_upper(state, "HOURGLASS", "STIFFNESS");
    Model& model = state.model;
    if (!name.empty()) {
        // Two flags are kept because HOURGLASS defaults to STIFFNESS: the first says whether
        // ENHANCED was chosen, the second whether the user wrote the parameter at all.
        model.hourglass_enhanced[name] = hourglass == "ENHANCED";
        model.hourglass_given[name] = has_param(state, "HOURGLASS");
        model.hourglass_scale[name] = 1.0;
    }
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (!name.empty() && !block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        double v = 0.0;
        // The scale was set to 1.0 above and is replaced only by a readable value that is not
        // negative. A written 0 is therefore taken as 0 and not as the default.
        if (!f.empty() && read_float(state, f[0], v) && v >= 0.0) model.hourglass_scale[name] = v;
    }
    state.line_index = block.next;
}

// Accepts only ELSET and MATERIAL, and both must have a value. ORIENTATION is refused with every
// other parameter, so note_section never sees one from here.
void handle_membrane_section(ParseState& state) {
    for (const auto& [name, value] : state.params)
        if (name != "ELSET" && name != "MATERIAL") reject_unimplemented_parameter(state, state.keyword, name);
    const std::string elset = section_param_upper(state, "ELSET");
    const std::string material = section_param_upper(state, "MATERIAL");
    if (elset.empty() || material.empty()) reject_unimplemented_parameter(state, state.keyword, "ELSET");
    (*section_maps(state).materials)[elset] = material;
    note_section(state, elset);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // A section without a data line gets thickness 1.0. Once a line is written, its first field
    // must be a valid size and the default no longer applies.
    double thickness = 1.0;
    if (!block.lines.empty())
        thickness = section_size(DataLine{state, block.indices.front()},
                                 split_csv_keep_empty(block.lines.front()).front(), "膜厚度");
    state.model.section_thicknesses[elset] = thickness;
    state.line_index = block.next;
}

// An offset moves the reference surface; the shell kernels place it at the
// mid-surface, so anything else would be solved at the wrong place.
bool zero_offset(const std::string& raw) {
    // MIDSURFACE, MID, 0 and 0.0 pass, in any case and with or without quotes. A non-zero number
    // such as 0.5 fails, and so does any other word, because it cannot be read as a number.
    const std::string v = ascii_upper(strip_quotes(raw));
    if (v == "MIDSURFACE" || v == "MID") return true;
    double x = 0.0;
    return try_exact_finite_float(v, x) && x == 0.0;
}

// Reads one layer per data line as thickness, integration points, material and an optional angle.
// All lines are checked before the first write to the model, so a bad layer leaves no partial
// stack.
void handle_composite_shell(ParseState& state, const std::string& elset) {
    for (const auto& [name, value] : state.params) {
        if (name != "ELSET" && name != "COMPOSITE" && name != "LAYUP" && name != "ORIENTATION" &&
            name != "SECTION INTEGRATION")
            reject_unimplemented_parameter(state, state.keyword, name);
    }
    if (has_param(state, "SECTION INTEGRATION") && section_param_upper(state, "SECTION INTEGRATION") != "SIMPSON")
        reject_unimplemented_parameter(state, state.keyword, "SECTION INTEGRATION");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (block.lines.empty()) reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
    std::vector<std::pair<double, double>> layers;
    std::vector<std::string> layer_materials;
    double total = 0.0;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_comma_preserve(line);
        // Three to five fields are allowed. The fourth is the angle, which stays 0 when missing or
        // empty; a fifth is accepted but not read.
        if (f.size() < 3 || f.size() > 5) reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
        double t = 0.0, points = 0.0, angle = 0.0;
        if (!try_exact_finite_float(f[0], t) || !(t > 0.0)) reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
        // Simpson's rule needs an odd number of points, at least three. So 3 and 5 pass, 4 fails
        // the remainder test and 3.5 the floor test.
        if (!try_exact_finite_float(f[1], points) || points != std::floor(points) || points < 3.0 ||
            points > 99.0 || std::fmod(points, 2.0) != 1.0)
            reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
        const std::string mat = ascii_upper(strip_quotes(f[2]));
        if (mat.empty()) reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
        if (f.size() >= 4 && !f[3].empty() && !try_exact_finite_float(f[3], angle))
            reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
        // Thickness and angle go into one list and the material into another. Both grow once per
        // line, so the same index means the same layer.
        layers.emplace_back(t, angle);
        layer_materials.push_back(mat);
        total += t;
    }
    // Each thickness is finite and positive, but their sum can still overflow to infinity, which
    // this catches.
    if (!std::isfinite(total) || !(total > 0.0)) reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
    note_section(state, elset);
    // The section maps hold one material per set, so the first layer's material stands for the
    // stack there; the full list is stored under shell_layer_materials.
    const SectionMaps maps = section_maps(state);
    (*maps.materials)[elset] = layer_materials.front();
    // The section's thickness is the sum of its layers: 0.2, 0.3 and 0.2 give 0.7.
    state.model.section_thicknesses[elset] = total;
    const bool part = section_in_part(state);
    // Sets of the same name in different parts must not share layers, so the part is put in front:
    // set SKIN in part WING becomes WING::SKIN. Outside a part the plain set name is the key.
    const std::string key = part ? state.current_part + "::" + elset : elset;
    if (!part) state.model.composite_sets.insert(elset);
    state.model.shell_layers[key] = layers;
    state.model.shell_layer_materials[key] = layer_materials;
    if (has_param(state, "ORIENTATION")) (*maps.orientations)[elset] = section_param_upper(state, "ORIENTATION");
    // Keeps the keyword's source and line with the candidate, so they must be read before
    // state.line_index moves on below.
    CompositeShellCandidate c;
    c.material = layer_materials.front();
    c.elset = elset;
    c.part = part ? state.current_part : "";
    c.total_thickness = total;
    c.source = line_source_file(state, state.line_index);
    c.line = current_line_number(state);
    step_parse_state(state).composite_shell_candidates.push_back(std::move(c));
    state.line_index = block.next;
}

// Serves both shell keywords and tells them apart by state.keyword. A COMPOSITE section is handed
// over whole, including the move past its data lines, hence the early return.
void handle_shell_section(ParseState& state) {
    const std::string elset = section_param_upper(state, "ELSET");
    const std::string material = section_param_upper(state, "MATERIAL");
    const bool general = state.keyword == "*SHELL GENERAL SECTION";
    if (has_param(state, "COMPOSITE")) {
        // Each layer names its own material, so a MATERIAL parameter beside COMPOSITE is refused,
        // as is COMPOSITE on the general section.
        if (general || elset.empty() || has_param(state, "MATERIAL"))
            reject_unimplemented_parameter(state, state.keyword, "COMPOSITE");
        handle_composite_shell(state, elset);
        return;
    }
    if (has_param(state, "OFFSET") && !zero_offset(param_value(state, "OFFSET", "")))
        reject_unimplemented_parameter(state, state.keyword, "OFFSET");
    // Comes before state.line_index is advanced, since it records the keyword's own line.
    note_section(state, elset);
    (*section_maps(state).materials)[elset] = material;
    state.model.composite_sets.erase(elset);
    state.model.shell_layer_entries.erase(elset);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Can be advanced this early because the size check below reports through the data line's
    // stored index. It also lets the return for a section without data leave the parser in the
    // right place.
    state.line_index = block.next;
    if (block.lines.empty()) return;
    const double thickness = section_size(DataLine{state, block.indices.front()},
                                          split_csv_keep_empty(block.lines.front()).front(), "壳厚度");
    state.model.section_thicknesses[elset] = thickness;
    // A candidate needs a thickness, a material and a set; sections that lack one of these, and
    // general sections, are not listed.
    if (!general && !material.empty() && !elset.empty()) {
        HomogeneousShellCandidate c;
        c.material = material;
        c.elset = elset;
        // Stored beside the part name so that a shell in the model is told apart by a flag and not
        // only by an empty string.
        c.in_part = section_in_part(state);
        c.part = c.in_part ? state.current_part : "";
        c.thickness = thickness;
        c.orientation = section_param_upper(state, "ORIENTATION");
        step_parse_state(state).homogeneous_shell_candidates.push_back(std::move(c));
    }
}

}  // namespace

// Both shell keywords lead to the same handler, so a parameter rule added there applies to both
// unless it tests the keyword.
void register_section_keywords(KeywordHandlerTable& table) {
    table.add("*SOLID SECTION", handle_solid_section);
    table.add("*SECTION CONTROLS", handle_section_controls);
    table.add("*SHELL SECTION", handle_shell_section);
    table.add("*SHELL GENERAL SECTION", handle_shell_section);
    table.add("*MEMBRANE SECTION", handle_membrane_section);
}

}  // namespace quellarion
