// Discrete-element properties: *SPRING (by element set, bound to the spring
// elements after the last line), *MASS (a value per element set), *ROTARYI
// (read over with a warning) and *NONSTRUCTURAL MASS.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/discrete.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// Turns the cards for springs, point masses, rotary inertia and nonstructural mass into values
// filed by element set. Each handler collects the data lines after its keyword line, looks up
// ELSET upper-cased and without quotes (empty when absent), and stores the result with the place
// it was read from. Spring properties go to the discrete parse state, masses to the model, and
// rotary inertia leaves just its place and a warning. Moving state.line_index to block.next comes
// last in each handler, because refusals and stored places are taken from the keyword line it
// still points at.
std::string normalised_param(const ParseState& state, const std::string& name) {
    return ascii_upper(strip_quotes(param_value(state, name, "")));
}

// A whole number from 1 to 6, as a DOF line of a force table writes it.
bool dof_field(const std::string& field, std::int32_t& dof) {
    double v = 0.0;
    // The range is tested before the cast, and dof is left alone on failure. "2.0" passes as 2,
    // while 1.5 fails the whole-number test and 7 the upper bound.
    if (!try_exact_finite_float(field, v) || v != std::trunc(v) || v < 1.0 || v > 6.0) return false;
    dof = static_cast<std::int32_t>(v);
    return true;
}

// The slope at zero displacement: the segment that spans zero, else the
// first rising one, else the first segment.
double initial_stiffness(const std::vector<std::pair<double, double>>& rows) {
    // Expects rows of displacement and force sorted by displacement. For (-1,-100), (0,0), (1,50)
    // both segments touch zero and the earlier one wins, so the result is 100, not 50.
    double at_zero = 0.0;
    bool zero_found = false;
    double first_positive = 0.0;
    bool positive_found = false;
    double first_slope = 0.0;
    bool first_found = false;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const double dx = rows[i + 1].first - rows[i].first;
        // Two rows at the same displacement form a vertical jump with no finite slope; skipping it
        // avoids a division by zero.
        if (!(std::abs(dx) > 1e-12)) continue;
        const double slope = (rows[i + 1].second - rows[i].second) / dx;
        if (!first_found && i == 0) {
            first_slope = slope;
            first_found = true;
        }
        if (!zero_found && rows[i].first <= 1e-12 && rows[i + 1].first >= -1e-12) {
            at_zero = slope;
            zero_found = true;
        }
        if (!positive_found && slope > 0.0) {
            first_positive = slope;
            positive_found = true;
        }
    }
    // A rising segment elsewhere counts only when no segment spans zero. A flat segment at zero
    // gives 0 and falls through to the first slope: (-2,-10), (-1,0), (1,0) yields 10.
    double k = zero_found ? at_zero : (positive_found ? first_positive : 0.0);
    if (k == 0.0 && first_found) k = first_slope;
    // A falling curve gives its slope as a magnitude, -5 becoming 5; the sign survives in the
    // table.
    return std::abs(k);
}

// An optional DOF line comes first, then the force table; the scalar stiffness is derived from the
// finished table.
void read_nonlinear_spring(ParseState& state, const DataBlock& block, SpringProp& prop) {
    std::size_t first_row = 0;
    if (!block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        std::int32_t a = 0, b = 0;
        // A lone number from 1 to 6 cannot be a table row, which needs two fields. Two such
        // numbers are taken as DOFs only if more lines follow: "1, 2" above other rows means DOFs
        // 1 and 2, not force 1 at displacement 2.
        if (f.size() == 1 && dof_field(f[0], a)) {
            prop.dof1 = a;
            first_row = 1;
        } else if (f.size() == 2 && block.lines.size() >= 2 && dof_field(f[0], a) && dof_field(f[1], b)) {
            prop.dof1 = a;
            prop.dof2 = b;
            first_row = 1;
        }
    }
    for (std::size_t i = first_row; i < block.lines.size(); ++i) {
        const std::vector<std::string> f = split_tokens(block.lines[i]);
        if (f.size() < 2) continue;
        double force = 0.0, displacement = 0.0;
        if (!read_float(state, f[0], force) || !read_float(state, f[1], displacement)) continue;
        // Each row is force, then relative displacement: the columns are kept
        // as written, so that a softening or negative branch keeps its sign.
        prop.table.emplace_back(displacement, force);
    }
    // Counted after short and unreadable rows were skipped, since a slope needs at least two
    // usable points.
    if (prop.table.size() < 2) reject_unimplemented_parameter(state, "*SPRING", "NONLINEAR");
    // initial_stiffness looks for a segment running from at or below zero to at or above it, which
    // works only in ascending order. The stable sort keeps rows of equal displacement in deck
    // order.
    std::stable_sort(prop.table.begin(), prop.table.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    prop.stiffness = initial_stiffness(prop.table);
}

// The stiffness is on the last line and the DOFs on the first, but only when there are two lines
// or more; a single line is the stiffness. The two flags record which lines were present, whether
// or not their values could be read.
void read_linear_spring(ParseState& state, const DataBlock& block, SpringProp& prop) {
    prop.dof_line = block.lines.size() >= 2;
    prop.stiffness_line = !block.lines.empty();
    if (block.lines.empty()) return;
    const std::vector<std::string> last = split_tokens(block.lines.back());
    double k = 0.0;
    if (!last.empty() && read_float(state, last.front(), k)) prop.stiffness = k;
    if (block.lines.size() < 2) return;
    const std::vector<std::string> dofs = split_tokens(block.lines.front());
    int v = 0;
    if (!dofs.empty() && read_int(state, dofs[0], v)) prop.dof1 = v;
    if (dofs.size() > 1 && read_int(state, dofs[1], v)) prop.dof2 = v;
}

void handle_spring(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    DiscreteParseState& ds = discrete_parse_state(state);
    // Noted before ELSET is looked at, so a card without a set still leaves its place.
    note_first_site(state, ds.first_spring);
    if (has_param(state, "ELSET")) {
        const std::string key = normalised_param(state, "ELSET");
        SpringProp prop;
        // The property is placed at its first data line, or at the keyword line when the block is
        // empty.
        const std::size_t dof_line = block.indices.empty() ? state.line_index : block.indices.front();
        prop.source = line_source_file(state, dof_line);
        prop.line = dof_line < state.line_numbers.size() ? state.line_numbers[dof_line] : 0;
        if (has_param(state, "NONLINEAR")) {
            read_nonlinear_spring(state, block, prop);
        } else {
            read_linear_spring(state, block, prop);
        }
        // A second *SPRING for the same set replaces the first one whole, table and DOFs included.
        ds.spring_properties[key] = std::move(prop);
    }
    state.line_index = block.next;
}

// *MASS: the first value of the first line, by element set.
void handle_mass(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    note_first_site(state, discrete_parse_state(state).first_mass);
    const std::string name = normalised_param(state, "ELSET");
    if (!name.empty() && !block.lines.empty()) {
        const std::vector<std::string> f = split_comma_preserve(block.lines.front());
        double v = 0.0;
        if (!f.empty() && read_float(state, f.front(), v)) {
            // A negative mass would pull its node against the load.
            if (v < 0.0)
                refuse_at_deck_line(state, InputErrorCode::INVALID_INPUT, "*MASS", "DATA",
                                    line_source_file(state, state.line_index), current_line_number(state),
                                    "*MASS（ELSET=" + name + "）的质量 " + f.front() + " 为负");
            // The last *MASS read for a set wins; masses are not added up. The site below is
            // replaced with it, so value and place stay a pair.
            state.model.set_masses[name] = v;
            KeywordSite site;
            note_first_site(state, site);
            discrete_parse_state(state).mass_sites[name] = std::move(site);
        }
    }
    state.line_index = block.next;
}

// *ROTARYI: a rotary inertia resists angular accelerations only, so a static
// analysis has no use for it. It is no mass: it takes no share of gravity or
// of the inertia-relief mass. Its set must still exist.
void handle_rotary_inertia(ParseState& state) {
    // The data lines are collected only to find where the block ends; their values are not read.
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const std::string name = normalised_param(state, "ELSET");
    if (!name.empty()) {
        KeywordSite site;
        note_first_site(state, site);
        discrete_parse_state(state).rotary_inertia_sites[name] = std::move(site);
    }
    push_keyword_warning(state, "*ROTARYI", "转动惯量只作用于角加速度，静力分析不使用，已忽略");
    state.line_index = block.next;
}

void handle_nonstructural_mass(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    NonstructMass mass;
    mass.elset = normalised_param(state, "ELSET");
    const std::string units = param_upper(state, "UNITS", "TOTAL MASS");
    // Matched as part of the text, so "MASS PER VOLUME" selects volume. Text with none of the
    // three words is treated like the default, a total mass for the set.
    if (units.find("VOLUME") != std::string::npos) {
        mass.per = NonstructPer::volume;
    } else if (units.find("AREA") != std::string::npos) {
        mass.per = NonstructPer::area;
    } else if (units.find("LENGTH") != std::string::npos) {
        mass.per = NonstructPer::length;
    }
    mass.total_mass = mass.per == NonstructPer::none;
    if (!block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        double v = 0.0;
        if (!f.empty() && read_float(state, f.front(), v)) mass.mass = v;
    }
    if (mass.mass < 0.0)
        refuse_at_deck_line(state, InputErrorCode::INVALID_INPUT, "*NONSTRUCTURAL MASS", "DATA",
                            line_source_file(state, state.line_index), current_line_number(state),
                            "*NONSTRUCTURAL MASS（ELSET=" + mass.elset + "）的质量为负");
    KeywordSite site;
    note_first_site(state, site);
    // Site and mass are appended together, one of each per card, so equal positions in the two
    // lists belong to the same card. Unlike *MASS, repeated cards for one set all stay.
    discrete_parse_state(state).nonstructural_mass_sites.push_back(std::move(site));
    state.model.nonstructural_masses.push_back(std::move(mass));
    state.line_index = block.next;
}

}  // namespace

void register_spring_keywords(KeywordHandlerTable& table) {
    table.add("*SPRING", handle_spring);
    table.add("*MASS", handle_mass);
    table.add("*ROTARYI", handle_rotary_inertia);
    table.add("*NONSTRUCTURAL MASS", handle_nonstructural_mass);
}

}  // namespace quellarion
