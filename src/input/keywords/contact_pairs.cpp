// Where contact acts and how it is controlled: *CONTACT PAIR, the general
// contact (*CONTACT, *CONTACT INCLUSIONS, *CONTACT PROPERTY ASSIGNMENT),
// *CONTACT CONTROLS, the static no-ops *CONTACT DAMPING and *DASHPOT, and the
// initial misfits *CONTACT INTERFERENCE and *CLEARANCE. Names are bound to
// surfaces and pairs after the last line (end_of_deck_contact.cpp).

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// Turns the contact keywords into records in state.model. A handler reads the parameters of the
// keyword line at state.line_index, collects the data rows below it and then moves line_index past
// them, so reading resumes at the next keyword. Forms that are not built are refused, and a
// refusal ends the reading; some ignored controls leave a warning instead. *CONTACT must come
// before *CONTACT INCLUSIONS and *CONTACT PROPERTY ASSIGNMENT, which are refused until it has set
// general_contact.enabled. Interferences go to the open step if there is one, otherwise to the
// model.
std::string normalised(const std::string& text) { return ascii_upper(strip_quotes(text)); }

// An absent parameter comes out as empty text, so a caller that must tell "not written" from
// "written without a value" asks has_param first.
std::string normalised_param(const ParseState& state, const std::string& name) {
    return normalised(param_value(state, name, ""));
}

// A warning whose text is given whole, without the keyword-line prefix.
void push_plain_warning(ParseState& state, const std::string& keyword, const std::string& source,
                        std::int32_t line, const std::string& text) {
    InputWarning w;
    w.keyword = keyword;
    w.source = source;
    w.line = line;
    w.message = text;
    state.model.warnings.push_back(std::move(w));
}

// ADJUST is a distance: a finite number >= 0, or no value (0). A node-set
// name (the other form of ADJUST) is not built; any other value is no
// distance. Either would otherwise run as ADJUST=0 or as no ADJUST.
double adjust_distance(const ParseState& state) {
    const char* const k = "*CONTACT PAIR";
    const std::string text = trim_blanks(strip_quotes(param_value(state, "ADJUST", "")));
    if (text.empty()) return 0.0;
    double v = 0.0;
    // Decides which refusal unreadable text gets. Text that starts with a digit, sign or point
    // counts as a failed number, anything else as a set name: "0.1x" is refused as a bad distance,
    // "NSET1" as a node set.
    const bool numeric = is_non_decimal_number(text) || std::string("0123456789+-.").find(text[0]) != std::string::npos;
    if (try_exact_finite_float(text, v)) {
        // A negative number such as -0.1 parses, so it skips the set-name branch and falls through
        // to the last refusal.
        if (v >= 0.0) return v;
    } else if (!numeric) {
        refuse_on_current_line(state, InputErrorCode::UNSUPPORTED_PARAMETER, k, "ADJUST",
                               keyword_line_prefix(state) + " 的 ADJUST=" + text +
                                   " 是节点集名；按节点集调整从面节点尚未实现，不能当作 ADJUST=0 求解");
    }
    // This refusal does not return, which is why the function ends without a return value.
    refuse_on_current_line(state, InputErrorCode::INVALID_INPUT, k, "ADJUST",
                           keyword_line_prefix(state) + " 的 ADJUST=" + text +
                               " 不是有限的非负距离，不能当作 ADJUST=0 或不调整求解");
}

void handle_contact_pair(ParseState& state) {
    if (state.contact_pair_line == 0) {
        state.contact_pair_source = line_source_file(state, state.line_index);
        state.contact_pair_line = current_line_number(state);
    }
    // One object serves as the template for the whole keyword. The parameters are filled in once,
    // and each data row then overwrites slave and master and stores a copy, so three rows give
    // three pairs with the same interaction, type and adjustment.
    ContactPairDef pair;
    const std::string pair_source = line_source_file(state, state.line_index);
    const std::int32_t pair_line = current_line_number(state);
    if (has_param(state, "INTERACTION")) pair.interaction = normalised_param(state, "INTERACTION");
    if (has_param(state, "TYPE")) {
        pair.type = normalised_param(state, "TYPE");
        // Keeps a written TYPE apart from the default that ContactPairDef starts with.
        pair.type_given = true;
    }
    if (has_param(state, "MECHANICAL CONSTRAINT")) pair.method = normalised_param(state, "MECHANICAL CONSTRAINT");
    if (has_param(state, "SMALL SLIDING")) pair.small_sliding = true;
    if (has_param(state, "ADJUST")) {
        // Set even when ADJUST has no value, because adjust is then 0 and could not be told from a
        // pair without ADJUST.
        pair.adjust_given = true;
        pair.adjust = adjust_distance(state);
    }
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const std::vector<std::string> f = split_tokens(block.lines[i]);
        if (f.empty()) continue;
        const std::string source = line_source_file(state, block.indices[i]);
        const std::int32_t line = block.indices[i] < state.line_numbers.size()
                                      ? state.line_numbers[block.indices[i]]
                                      : 0;
        // Self-contact is not built: a lone surface must not vanish from the model.
        if (f.size() < 2) {
            refuse_at_deck_line(state, InputErrorCode::UNSUPPORTED_PARAMETER, "*CONTACT PAIR", "SELF CONTACT",
                                source, line,
                                "*CONTACT PAIR 数据行只给出一个表面 " + normalised(f[0]) +
                                    "（自接触）；自接触尚未实现，不能忽略该行求解");
        }
        pair.slave = normalised(f[0]);
        pair.master = normalised(f[1]);
        // A surface paired with itself finds no gap to close: no contact would act.
        if (pair.slave == pair.master)
            refuse_at_deck_line(state, InputErrorCode::UNSUPPORTED_PARAMETER, "*CONTACT PAIR", "SELF CONTACT",
                                source, line,
                                "*CONTACT PAIR 数据行的从面与主面同为 " + pair.slave +
                                    "（自接触）；自接触尚未实现，不能忽略该行求解");
        // push_back copies the template, and the anchor vector is then created on the stored copy.
        // Created once on the template, the shared pointer would make all rows of the keyword use
        // the same anchors.
        state.model.contact_pairs.push_back(pair);
        // Each data line is a pair of its own, with its own anchors.
        state.model.contact_pairs.back().small_sliding_anchors = std::make_shared<std::vector<SmallSlidingPoint>>();
        // Both site lists grow by one for each stored pair, the first with the keyword's place and
        // the second with the row's. Keep the three pushes together, or the entries no longer line
        // up by index.
        state.contact_pair_sites.emplace_back(pair_source, pair_line);
        state.contact_pair_row_sites.emplace_back(source, line);
    }
    state.line_index = block.next;
}

void handle_contact(ParseState& state) {
    // No parameter is accepted here; the message names the first one in the container.
    if (!state.params.empty()) reject_unimplemented_parameter(state, "*CONTACT", state.params.begin()->first);
    GeneralContactDef& gc = state.model.general_contact;
    // enabled doubles as the "already defined" mark, so the check has to stand before the
    // assignment below.
    if (gc.enabled) reject_invalid_input(state, "*CONTACT", "", "*CONTACT 通用接触只允许定义一次");
    gc.enabled = true;
    gc.source = line_source_file(state, state.line_index);
    gc.line = current_line_number(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Surfaces and interactions come from the separate keywords that follow, so a data row here
    // has no meaning to apply.
    if (!block.lines.empty()) reject_unimplemented_parameter(state, "*CONTACT", "DATA LINES");
    state.line_index = block.next;
}

// The fields of a data line with a comma appended, empty ones kept, padded.
std::vector<std::string> padded_fields(const std::string& line, std::size_t count) {
    // The appended comma makes a missing last field show up as an empty one. The resize only
    // lengthens the list, so indices below count are valid and extra fields stay in place.
    std::vector<std::string> f = split_csv_keep_empty(line + ",");
    if (f.size() < count) f.resize(count);
    return f;
}

void handle_contact_inclusions(ParseState& state) {
    const char* const k = "*CONTACT INCLUSIONS";
    GeneralContactDef& gc = state.model.general_contact;
    if (!gc.enabled) reject_unsupported_keyword(state, k);
    for (const auto& [name, value] : state.params)
        if (name != "ALL EXTERIOR") reject_unimplemented_parameter(state, k, name);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // ALL EXTERIOR and data rows exclude each other, and having neither is refused as well, so an
    // accepted keyword selects at least something.
    if (has_param(state, "ALL EXTERIOR")) {
        if (!block.lines.empty())
            reject_invalid_input(state, k, "ALL EXTERIOR", "*CONTACT INCLUSIONS, ALL EXTERIOR 不能带数据行");
        gc.all_exterior = true;
    } else if (block.lines.empty()) {
        reject_unsupported_keyword(state, k);
    }
    // Four row forms are possible: "A,B" stores the pair (A, B), "A," stores (A, ""), ",B" is
    // turned round and stores (B, ""), and "," selects the whole exterior. The first name of a
    // stored inclusion is therefore not empty.
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = padded_fields(line, 2);
        const std::string s1 = normalised(trim_blanks(f[0]));
        const std::string s2 = normalised(trim_blanks(f[1]));
        if (!s1.empty()) {
            gc.inclusions.emplace_back(s1, s2);
        } else if (!s2.empty()) {
            gc.inclusions.emplace_back(s2, "");
        } else {
            gc.all_exterior = true;
        }
    }
    state.line_index = block.next;
}

void handle_contact_property_assignment(ParseState& state) {
    const char* const k = "*CONTACT PROPERTY ASSIGNMENT";
    GeneralContactDef& gc = state.model.general_contact;
    if (!gc.enabled) reject_unsupported_keyword(state, k);
    if (!state.params.empty()) reject_unimplemented_parameter(state, k, state.params.begin()->first);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = padded_fields(line, 3);
        // Only an assignment to the whole contact is accepted, which means two empty leading
        // fields, as in ", , INT1". A surface in either place would limit the property to one
        // pair.
        if (!strip_quotes(trim_blanks(f[0])).empty() || !strip_quotes(trim_blanks(f[1])).empty())
            reject_unimplemented_parameter(state, k, "SURFACE PAIR");
        const std::string interaction = normalised(trim_blanks(f[2]));
        if (interaction.empty()) reject_unimplemented_parameter(state, k, "INTERACTION");
        // There is one interaction for the whole general contact, so with several rows the last
        // one wins. A block without rows leaves the earlier value.
        gc.interaction = interaction;
    }
    state.line_index = block.next;
}

void handle_contact_controls(ParseState& state) {
    const char* const k = "*CONTACT CONTROLS";
    ContactControlsDef c;
    // The place is taken before line_index moves; the warnings below use it too.
    c.source = line_source_file(state, state.line_index);
    c.line = current_line_number(state);
    c.global = has_param(state, "GLOBAL");
    if (has_param(state, "SLAVE")) c.slave = normalised_param(state, "SLAVE");
    if (has_param(state, "MASTER")) c.master = normalised_param(state, "MASTER");
    // SECONDARY and MAIN are other spellings of SLAVE and MASTER. They are read later, so they win
    // if both spellings are written.
    if (has_param(state, "SECONDARY")) c.slave = normalised_param(state, "SECONDARY");
    if (has_param(state, "MAIN")) c.master = normalised_param(state, "MAIN");
    c.reset = has_param(state, "RESET");
    c.automatic_tolerances = has_param(state, "AUTOMATIC TOLERANCES");
    if (has_param(state, "FRICTION ONSET")) {
        c.friction_onset = normalised_param(state, "FRICTION ONSET");
        // Checked only when the parameter is present; otherwise the default in ContactControlsDef
        // stands.
        if (c.friction_onset != "IMMEDIATE" && c.friction_onset != "DELAYED")
            refuse_on_current_line(state, InputErrorCode::UNSUPPORTED_PARAMETER, k, "FRICTION ONSET",
                                   "*CONTACT CONTROLS, FRICTION ONSET 须为 IMMEDIATE 或 DELAYED");
    }
    const bool error_controls = has_param(state, "PERRMX") || has_param(state, "UERRMX");
    if (has_param(state, "MAXCHP")) {
        c.error_controls_given = true;
        int v = 0;
        // A MAXCHP that cannot be read as an integer is stored as 0 and is not refused, since the
        // value is ignored with a warning anyway.
        c.maxchp = try_int(strip_quotes(param_value(state, "MAXCHP", "")), v) ? v : 0;
        // With PERRMX or UERRMX present, the warning further down is given in place of this one,
        // so a keyword yields at most one warning about error controls.
        if (!error_controls)
            push_plain_warning(state, k, c.source, c.line,
                               "*CONTACT CONTROLS, MAXCHP 未接 PERRMX/UERRMX 接受逻辑，本栈忽略 MAXCHP（no-op）");
    }
    if (error_controls)
        push_plain_warning(state, k, c.source, c.line,
                           "*CONTACT CONTROLS, PERRMX/UERRMX 违反量接受未实现，参数忽略（no-op）");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // RESET skips the data rows altogether. Without it only the first row is read, and later rows
    // are passed over.
    if (!c.reset && !block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        double v = 0.0;
        // The factor and its flag are set together, so a field that cannot be read leaves the
        // default and a false flag. The second field is tried on its own, whatever happened to the
        // first.
        if (!f.empty() && try_float(f[0], v)) {
            c.first_factor = v;
            c.first_factor_given = true;
        }
        if (f.size() >= 2 && try_float(f[1], v)) {
            c.second_factor = v;
            c.second_factor_given = true;
        }
    }
    state.model.contact_controls.push_back(std::move(c));
    state.line_index = block.next;
}

void warn_static_no_op(ParseState& state, const std::string& text) {
    // The warning takes its place from line_index, so it must be pushed before the next statement
    // moves the index past the data rows.
    push_plain_warning(state, state.keyword, line_source_file(state, state.line_index), current_line_number(state),
                       text);
    state.line_index = collect_data_lines(state, state.line_index + 1).next;
}

void handle_contact_damping(ParseState& state) {
    warn_static_no_op(state, "*CONTACT DAMPING 接触黏性阻尼在静力分析中忽略（no-op）");
}

void handle_dashpot(ParseState& state) { warn_static_no_op(state, "*DASHPOT 在静力分析中忽略（no-op）"); }

void interference_error(const ParseState& state, const std::string& parameter, const std::string& detail) {
    reject_invalid_input(state, "*CONTACT INTERFERENCE", parameter, detail);
}

void handle_contact_interference(ParseState& state) {
    const char* const k = "*CONTACT INTERFERENCE";
    // Null outside a step; the interferences are then stored on the model.
    DeckStepContext* step = current_step(state);
    const std::string op = has_param(state, "OP") ? normalised_param(state, "OP") : std::string("MOD");
    if (op != "NEW" && op != "MOD") reject_unimplemented_parameter(state, k, "OP");
    // The clearing happens before the rows are read, so rows under the same OP=NEW keyword survive
    // and replace what the step held. Outside a step, OP=NEW merely permits an empty data block.
    if (op == "NEW" && step != nullptr) {
        step->def.interference_op_new = true;
        step->def.interferences.clear();
    }
    std::string amplitude = normalised_param(state, "AMPLITUDE");
    // Keeps the text in front of the first semicolon: "AMP1;X" becomes "AMP1".
    if (const std::size_t cut = amplitude.find(';'); cut != std::string::npos) amplitude.erase(cut);
    std::string type = "CONTACT PAIR";
    if (has_param(state, "TYPE")) {
        const std::string t = normalised_param(state, "TYPE");
        // Both spellings are stored as "CONTACT PAIR", which is also the type when TYPE is absent.
        if (t == "CONTACT PAIR" || t == "CONTACTPAIR") {
            type = "CONTACT PAIR";
        } else if (t == "ELEMENT" || t == "NODE") {
            type = t;
        } else {
            reject_unimplemented_parameter(state, k, "TYPE");
        }
    }
    const bool shrink = has_param(state, "SHRINK");
    const bool shift = has_param(state, "SHIFT DIRECTION");
    const bool amplitude_given = has_param(state, "AMPLITUDE");
    // With SHRINK a row is slave and master; without it the value follows them. The direction
    // cosines therefore start at field index 2 or 3, and the checks below count from here.
    const std::size_t value_fields = shrink ? 2 : 3;  // fields up to and including the value

    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // A keyword without rows makes sense only as OP=NEW, which clears and adds nothing.
    if (block.lines.empty() && op != "NEW")
        interference_error(state, "DATA", "*CONTACT INTERFERENCE 须至少一行 SLAVE, MASTER[, v]");
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        ContactInterferenceDef rec;
        // line_index still points at the keyword here, so all rows of one block carry the
        // keyword's place, not their own.
        rec.source = line_source_file(state, state.line_index);
        rec.line = current_line_number(state);
        rec.type = type;
        rec.shrink = shrink;
        rec.amplitude = amplitude;
        if (f.size() < 2) interference_error(state, "DATA", "*CONTACT INTERFERENCE 数据行须含 SLAVE, MASTER");
        rec.slave = normalised(f[0]);
        rec.master = normalised(f[1]);
        if (rec.slave.empty() || rec.master.empty() || rec.slave == rec.master)
            interference_error(state, "SLAVE/MASTER", "*CONTACT INTERFERENCE 须指定互异的从/主表面名");
        if (!shrink) {
            double v = 0.0;
            // The size is tested first because f[2] is read in the same condition. The finiteness
            // test keeps infinity and NaN out of rec.value.
            if (f.size() < 3 || !try_float(f[2], v) || !std::isfinite(v))
                interference_error(state, "VALUE", "*CONTACT INTERFERENCE 非 SHRINK 时须给出参考允许过盈 v");
            // Zero and negative values pass only if an AMPLITUDE is written.
            if (!amplitude_given && !(v > 0.0))
                interference_error(state, "VALUE", "*CONTACT INTERFERENCE 省略 AMPLITUDE 时参考允许过盈 v 须为正");
            rec.value = v;
        }
        double probe = 0.0;
        // With SHRINK and no direction, a numeric third field is a reference value and gets its
        // own refusal. With SHIFT DIRECTION that field is the first cosine, hence the !shift.
        if (shrink && !shift && f.size() >= 3 && try_float(f[2], probe))
            reject_unimplemented_parameter(state, k, "SHRINK+VALUE");
        if (shift) {
            // Guards the indexing below: six fields are needed without SHRINK, five with it.
            if (f.size() < value_fields + 3)
                interference_error(state, "SHIFT DIRECTION", "*CONTACT INTERFERENCE, SHIFT DIRECTION 须给出 3 个方向余弦");
            std::array<double, 3> d{};
            for (std::size_t i = 0; i < 3; ++i)
                if (!try_float(f[value_fields + i], d[i]) || !std::isfinite(d[i]))
                    interference_error(state, "SHIFT DIRECTION", "SHIFT DIRECTION 余弦须为有限数");
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Anything shorter than 1e-30 counts as the zero vector, which has no direction and
            // would spoil the division below.
            if (!(length >= 1e-30)) interference_error(state, "SHIFT DIRECTION", "SHIFT DIRECTION 余弦不能为零向量");
            // Stores a unit vector, so the deck may give any length: (0, 3, 4) has length 5 and
            // becomes (0, 0.6, 0.8).
            for (double& c : d) c /= length;
            rec.shift_direction = d;
            rec.shift_given = true;
        } else if (f.size() > value_fields) {
            // Extra fields would be a direction written without its parameter, so they are refused
            // rather than dropped.
            reject_unimplemented_parameter(state, k, "SHIFT DIRECTION");
        }
        // This copy has to be made before rec is moved below. The list is not touched by OP=NEW,
        // so it also keeps rows that a step has since cleared.
        state.model.all_interferences.push_back(rec);
        if (step != nullptr) {
            step->def.interferences.push_back(std::move(rec));
        } else {
            state.model.interferences.push_back(std::move(rec));
        }
    }
    state.line_index = block.next;
}

void handle_clearance(ParseState& state) {
    const char* const k = "*CLEARANCE";
    for (const char* refused : {"CPSET", "BOLT", "INPUT"})
        if (has_param(state, refused)) reject_unimplemented_parameter(state, k, refused);
    ClearanceDef c;
    c.source = line_source_file(state, state.line_index);
    c.line = current_line_number(state);
    // SLAVE is taken if it is written, and SECONDARY is looked up only in its absence; MASTER and
    // MAIN work the same way.
    c.slave = normalised_param(state, has_param(state, "SLAVE") ? "SLAVE" : "SECONDARY");
    c.master = normalised_param(state, has_param(state, "MASTER") ? "MASTER" : "MAIN");
    if (c.slave.empty() || c.master.empty())
        reject_invalid_input(state, k, "SLAVE/MASTER",
                             "*CLEARANCE 须指定 SLAVE= 与 MASTER=（或 SECONDARY=/MAIN=）表面名");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // VALUE is looked at first and excludes data rows. TABULAR matters only without it, and a
    // keyword with neither is refused.
    if (has_param(state, "VALUE")) {
        // The sign carries meaning: positive is an initial gap, negative an initial overclosure,
        // so negative numbers must stay accepted.
        if (!try_exact_finite_float(strip_quotes(param_value(state, "VALUE", "")), c.value))
            reject_invalid_input(state, k, "VALUE", "*CLEARANCE, VALUE= 须为数值（正=初间隙，负=初过盈）");
        c.value_given = true;
        if (!block.lines.empty()) reject_unimplemented_parameter(state, k, "DATA LINES WITH VALUE");
    } else if (!has_param(state, "TABULAR")) {
        reject_unimplemented_parameter(state, k, "VALUE");
    } else {
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            const std::vector<std::string> f = split_tokens(block.lines[i]);
            if (f.size() < 2) continue;
            std::size_t filled = 0;
            // Counts filled fields rather than all fields, so trailing commas do no harm: "N1,
            // 0.01, ," counts 2 and passes, while "N1, 0.01, 0, 0, 1" counts 5 and is refused for
            // its normal direction.
            for (const std::string& field : f)
                if (!strip_quotes(field).empty()) ++filled;
            if (filled >= 3) reject_unimplemented_parameter(state, k, "NORMAL DIRECTION");
            const std::string value_text = strip_quotes(f[1]);
            // A row whose value is blank adds no entry, so its name gets no clearance from this
            // table.
            if (value_text.empty()) continue;
            ClearanceEntry entry;
            entry.name = normalised(f[0]);
            entry.source = line_source_file(state, block.indices[i]);
            entry.line = block.indices[i] < state.line_numbers.size() ? state.line_numbers[block.indices[i]] : 0;
            if (!try_exact_finite_float(value_text, entry.value)) {
                // Named at its own row, as every contact number is; the
                // refusal ends the reading, so the position is not restored.
                state.line_index = block.indices[i];
                reject_unimplemented_parameter(state, k, "CLEARANCE VALUE");
            }
            c.entries.push_back(std::move(entry));
        }
    }
    state.model.clearances.push_back(std::move(c));
    state.line_index = block.next;
}

}  // namespace

// The handlers have internal linkage, so the deck reader reaches them through this table; a new
// handler needs its line here.
void register_contact_pair_keywords(KeywordHandlerTable& table) {
    table.add("*CONTACT PAIR", handle_contact_pair);
    table.add("*CONTACT", handle_contact);
    table.add("*CONTACT INCLUSIONS", handle_contact_inclusions);
    table.add("*CONTACT PROPERTY ASSIGNMENT", handle_contact_property_assignment);
    table.add("*CONTACT CONTROLS", handle_contact_controls);
    table.add("*CONTACT DAMPING", handle_contact_damping);
    table.add("*DASHPOT", handle_dashpot);
    table.add("*CONTACT INTERFERENCE", handle_contact_interference);
    table.add("*CLEARANCE", handle_clearance);
}

}  // namespace quellarion
