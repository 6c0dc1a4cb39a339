// *TEMPERATURE, *INITIAL CONDITIONS, *AMPLITUDE and *MODEL CHANGE.

#include <string>
#include <vector>

#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// Turns the data lines of four keywords into records on the parse state, the current step or the
// model. Each handler collects its block from the line after the keyword and moves the line index
// past it only as its last act, so sites and messages made on the way point at the keyword line.
// Temperatures and initial stresses keep their targets as text in pending lists, while amplitudes
// go straight into the model and element-set changes into the step. The handlers are reached only
// through the table filled by the registration function at the end.
DeckSite here(const ParseState& state) {
    return {line_source_file(state, state.line_index), current_line_number(state)};
}

// Reads one target and one temperature from each data line, and further fields on a line are not
// looked at. Inside a step the records belong to that step; before any step they join the base
// list, which the initial conditions also fill.
void handle_temperature(ParseState& state) {
    // FILE, USER and the file-reading controls would leave the temperatures unread.
    for (const auto& [name, value] : state.params)
        if (name != "OP" && name != "AMPLITUDE") reject_unimplemented_parameter(state, state.keyword, name);
    DeckStepContext* step = current_step(state);
    // The flag is only ever raised here, so a second *TEMPERATURE in the same step without OP=NEW
    // does not take it back. Outside a step OP=NEW has no effect.
    if (step != nullptr && param_upper(state, "OP", "") == "NEW") step->def.temperature_op_new = true;
    const std::string amplitude = param_value(state, "AMPLITUDE", "");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.size() < 2) continue;
        double t = 0.0;
        // The value is checked before the record is built; without this check a failed read could
        // store the 0.0 set above as if it were a given temperature.
        if (!read_float(state, f[1], t))
            reject_invalid_input(state, state.keyword, "DATA",
                                 "输入文件第 " + current_line_text(state) + " 行关键字 *TEMPERATURE 的温度「" +
                                     f[1] + "」无法读取，不能静默丢弃");
        // Node numbers and sets alike wait for the end of the deck, where
        // flattening has settled the node ids.
        PendingScalar s{f[0], t, amplitude, false, here(state)};
        // The false written into the record marks a *TEMPERATURE entry. Initial temperatures carry
        // true in the same place, which is what tells the two apart when both sit in the base
        // list.
        if (step != nullptr) step->scalars.push_back(std::move(s));
        else step_parse_state(state).base_scalars.push_back(std::move(s));
    }
    state.line_index = block.next;
}

// TYPE decides everything here: TEMPERATURE and STRESS are stored, the two kinematic types have
// their lines skipped, and any other or absent type is refused. Both stored kinds go to the state
// shared by the whole deck, even when the keyword stands inside a step.
void handle_initial_conditions(ParseState& state) {
    const std::string type = param_upper(state, "TYPE", "");
    // USER leaves the values to a user routine: the data lines would not hold them.
    if ((type == "TEMPERATURE" || type == "STRESS") && has_param(state, "USER"))
        reject_unimplemented_parameter(state, state.keyword, "USER");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    StepParseState& ss = step_parse_state(state);
    if (type == "TEMPERATURE") {
        for (const std::string& line : block.lines) {
            const std::vector<std::string> f = split_tokens(line);
            if (f.size() < 2) continue;
            double t = 0.0;
            read_float(state, f[1], t);
            ss.base_scalars.push_back(PendingScalar{f[0], t, "", true, here(state)});
        }
    } else if (type == "STRESS") {
        for (const std::string& line : block.lines) {
            const std::vector<std::string> f = split_tokens(line);
            if (f.size() < 2) continue;
            PendingInitialStress rec;
            rec.target = ascii_upper(strip_quotes(f[0]));
            rec.site = here(state);
            // Up to six components follow the target, and the record keeps as many as were
            // written. "PLATE, 10, 20, 30" gives three values, not six padded with zeros, so a
            // reader of the record must look at the size.
            for (std::size_t k = 1; k < f.size() && k <= 6; ++k) {
                double v = 0.0;
                // A stress that cannot be read must not vanish from the state.
                parse_data_value(state, f[k], v);
                rec.values.push_back(v);
            }
            ss.pending_initial_stresses.push_back(std::move(rec));
        }
    } else if (type != "VELOCITY" && type != "ROTATING VELOCITY") {
        // Only the two kinematic types have no bearing on a static or steady
        // result; every other type would change it unread.
        reject_unimplemented_parameter(state, state.keyword, type.empty() ? "TYPE" : "TYPE=" + type);
    }
    state.line_index = block.next;
}

// Gathers the numbers of all data lines into one list before giving them a meaning, so where a
// line breaks does not matter. Empty fields are passed over. An amplitude without NAME is read and
// checked but not stored, and a repeated name replaces the earlier amplitude.
void handle_amplitude(ParseState& state) {
    AmplitudeDef a;
    a.name = param_value(state, "NAME", "");
    if (has_param(state, "TIME")) a.time = param_upper(state, "TIME", "");
    if (has_param(state, "DEFINITION")) a.definition = param_upper(state, "DEFINITION", "");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<double> numbers;
    for (const std::string& line : block.lines) {
        for (const std::string& field : split_csv_keep_empty(line)) {
            double v = 0.0;
            if (!field.empty() && read_float(state, field, v)) numbers.push_back(v);
        }
    }
    if (a.definition == "MODULATED" || a.definition == "DECAY" || a.definition == "PERIODIC") {
        // These three definitions take their numbers as a flat parameter list, not as time and
        // value pairs. For DECAY the fourth number, at index 3, is the decay time, so at least
        // four are needed; the negated comparison also turns away NaN.
        a.parameters = numbers;
        // exp(-t/td) with td <= 0 grows without bound or divides by zero.
        if (a.definition == "DECAY" && (a.parameters.size() < 4 || !(a.parameters[3] > 0.0)))
            reject_invalid_input(state, state.keyword, "DEFINITION=DECAY",
                                 "输入文件第 " + current_line_text(state) + " 行 *AMPLITUDE " + a.name +
                                     " 的衰减时间必须为正数");
    } else {
        // Numbers are taken two at a time: 0, 0, 1, 1, 2, 0.5 gives the points (0, 0), (1, 1) and
        // (2, 0.5). The bound i + 1 keeps the second read inside the list, so a single number left
        // at the end makes no point.
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) a.table.emplace_back(numbers[i], numbers[i + 1]);
    }
    // The key is upper-cased for lookups that ignore case, while the record keeps the name as it
    // was read. The key is formed before the assignment moves the record's contents away.
    if (!a.name.empty()) state.model.amplitudes[ascii_upper(a.name)] = std::move(a);
    state.line_index = block.next;
}

void handle_model_change(ParseState& state) {
    if (has_param(state, "ADD")) {
        const std::string raw = param_value(state, "ADD", "");
        std::string squeezed;
        // Blanks are dropped and case is ignored, so "Strain Free" and "STRAINFREE" compare equal.
        // A bare ADD is accepted as well; any other value is refused with its original spelling.
        for (char c : ascii_upper(raw))
            if (c != ' ') squeezed += c;
        if (!squeezed.empty() && squeezed != "STRAINFREE")
            reject_unimplemented_parameter(state, state.keyword, "ADD=" + raw);
    }
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Outside a step there is nothing to attach the sets to, so the lines are only skipped. Inside
    // one, REMOVE wins if both parameters are present, and names are upper-cased.
    if (DeckStepContext* step = current_step(state)) {
        const bool remove = has_param(state, "REMOVE");
        const bool add = has_param(state, "ADD");
        for (const std::string& line : block.lines) {
            for (const std::string& f : split_tokens(line)) {
                if (remove) step->def.removed_elsets.push_back(ascii_upper(f));
                else if (add) step->def.added_elsets.push_back(ascii_upper(f));
            }
        }
    }
    state.line_index = block.next;
}

}  // namespace

void register_temperature_keywords(KeywordHandlerTable& table) {
    table.add("*TEMPERATURE", handle_temperature);
    table.add("*INITIAL CONDITIONS", handle_initial_conditions);
    table.add("*AMPLITUDE", handle_amplitude);
    table.add("*MODEL CHANGE", handle_model_change);
    // Both spellings of the keyword lead to the same handler.
    table.add("*MODELCHANGE", handle_model_change);
}

}  // namespace quellarion
