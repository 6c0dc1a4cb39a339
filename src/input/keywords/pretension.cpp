// *PRE-TENSION SECTION (a bolt cut: reference node, cut surface or element,
// normal; built into the mesh after the last line) and *RELEASE (end
// releases written straight into two-node beam elements).

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/discrete.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// An id written as a number (truncated toward zero), else a set name.
void read_id_or_set(const ParseState& state, const std::string& parameter, std::int32_t& id,
                    std::string& set) {
    // An absent parameter leaves both outputs as the caller set them. With NODE=12.7 the id
    // becomes 12, and with NODE=bolt the set becomes BOLT. A number that truncate_to_int rejects
    // is also kept as a set name.
    if (!has_param(state, parameter)) return;
    const std::string value = ascii_upper(strip_quotes(param_value(state, parameter, "")));
    double v = 0.0;
    int number = 0;
    if (try_exact_finite_float(value, v) && truncate_to_int(v, number)) {
        id = number;
    } else {
        set = value;
    }
}

// Records the cut without resolving anything: ids, sets and the surface name are stored as
// written, so they may be defined later in the deck.
void handle_pretension_section(ParseState& state) {
    PretensionDef p;
    read_id_or_set(state, "NODE", p.node, p.node_set);
    read_id_or_set(state, "ELEMENT", p.element, p.element_set);
    if (has_param(state, "SURFACE")) p.surface = ascii_upper(strip_quotes(param_value(state, "SURFACE", "")));
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Only the first data line is read, and only its first three fields. With fewer than three,
    // normal_given is not set, which tells a missing normal from a written one.
    if (!block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        if (f.size() >= 3) {
            for (int k = 0; k < 3; ++k) {
                double v = 0.0;
                p.normal[k] = read_float(state, f[k], v) ? v : 0.0;
            }
            p.normal_given = true;
        }
    }
    // The definition and its site are pushed together, one of each per keyword, so the two lists
    // stay in step by index. The site is noted before state.line_index moves off the keyword.
    state.model.pretensions.push_back(p);
    KeywordSite site;
    note_first_site(state, site);
    discrete_parse_state(state).pretension_sites.push_back(std::move(site));
    state.line_index = block.next;
}

[[noreturn]] void refuse_release(const ParseState& state, InputErrorCode code, const std::string& parameter,
                                 const std::string& detail) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = "*RELEASE";
    d.parameter = parameter;
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    d.detail = detail;
    throw InputError(std::move(d));
}

// Stricter than a number parser: an empty field, a sign or a decimal point fails, so 5 passes but
// +5 and 5.0 do not.
bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The release code of an end, by the written code; -1 when the beam type
// cannot release it.
std::int32_t release_code(const std::string& code, bool planar) {
    // The codes add up from T = 1, M1 = 2 and M2 = 4, so M1-M2 is 6 and ALLM is 7. The spellings
    // are matched whole; T-M1 is not in the table and gives -1.
    static const std::map<std::string, std::int32_t> kSpatial = {
        {"T", 1}, {"M1", 2}, {"M2", 4}, {"M1-M2", 6}, {"M1-T", 3}, {"M2-T", 5}, {"ALLM", 7}, {"", 0}};
    // A planar beam bends about one axis only, so ALLM means the same as M1 and both give 2. An
    // empty code is valid and releases nothing.
    static const std::map<std::string, std::int32_t> kPlanar = {{"M1", 2}, {"ALLM", 2}, {"", 0}};
    const auto& table = planar ? kPlanar : kSpatial;
    const auto it = table.find(code);
    return it == table.end() ? -1 : it->second;
}

// Writes straight into the elements, so *RELEASE must come after the *ELEMENT data it names, in
// the same part or in the model itself.
void handle_release(ParseState& state) {
    const std::string wrong_place = "RELEASE仅支持Part内或独立模型的直接数据";
    if (current_step(state) != nullptr || !state.params.empty() || state.in_assembly)
        refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "", wrong_place);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (block.lines.empty()) refuse_release(state, InputErrorCode::INVALID_INPUT, "", "RELEASE数据为空");
    std::map<std::int32_t, Element>& elements =
        state.part_open ? state.parts[state.current_part].elements : state.model.elements;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_comma_preserve(line);
        if (f.size() != 3)
            refuse_release(state, InputErrorCode::INVALID_INPUT, "", "RELEASE需要单元号、端点和释放代码");
        if (!all_digits(f[0]))
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "ELEMENT", "RELEASE当前仅支持明确单元号");
        std::int32_t id = 0;
        // A number beyond the id range names no element.
        const bool in_range = parse_whole_int(f[0], id);
        // An id out of range and an id with no element both end at elements.end() and leave type
        // empty, so the single type test below refuses both. Past that test, it can be
        // dereferenced.
        const auto it = in_range ? elements.find(id) : elements.end();
        const std::string type = it == elements.end() ? std::string() : it->second.type;
        if (type != "B31" && type != "B33" && type != "B21" && type != "B23")
            refuse_release(state, InputErrorCode::INVALID_INPUT, "",
                           "RELEASE单元不存在或不是两节点梁单元(B31/B33/B21/B23)");
        const std::string end = ascii_upper(f[1]);
        if (end != "S1" && end != "S2")
            refuse_release(state, InputErrorCode::INVALID_INPUT, "", "RELEASE端点必须为S1或S2");
        const bool planar = type == "B21" || type == "B23";
        const std::string written = ascii_upper(f[2]);
        const std::int32_t code = release_code(written, planar);
        if (code < 0)
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, written,
                           planar ? "二维平面梁(B21/B23)的RELEASE仅支持M1或ALLM" : "RELEASE释放代码未识别");
        // The same code may be repeated for an end, but a different one is refused instead of
        // merged: M1 followed by T on S1 does not become M1-T. An end that still holds 0 accepts
        // any code.
        std::int32_t& slot = it->second.end_releases[end == "S1" ? 0 : 1];
        if (slot != 0 && slot != code)
            refuse_release(state, InputErrorCode::INVALID_INPUT, "", "RELEASE同一端重复冲突");
        slot = code;
    }
    state.line_index = block.next;
}

}  // namespace

void register_pretension_keywords(KeywordHandlerTable& table) {
    table.add("*PRE-TENSION SECTION", handle_pretension_section);
    table.add("*RELEASE", handle_release);
}

}  // namespace quellarion
