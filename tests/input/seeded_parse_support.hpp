#pragma once
// Reads a deck in-process with elements placed into the model before the
// first line: types the reader still refuses at *ELEMENT (springs, masses,
// connectors, beams) can so reach the handlers and end-of-deck phases that
// fill their records. The model is kept as it stands at the first refusal.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/deck/inp_parser.hpp"
#include "input/deck/parse_state.hpp"

namespace quellarion::test {

struct SeededParse {
    Model model;
    std::optional<InputDiagnostic> refusal;
    bool refused_while_reading = false;  // before the end-of-deck phases
};

inline SeededParse parse_seeded(const std::string& path, const std::map<std::int32_t, Element>& seeded) {
    SeededParse out;
    ParseState state;
    load_inp_lines(path, state.lines, state.line_files, state.line_numbers);
    state.deck_path = path;
    state.model.deck_path = path;
    for (const auto& [id, e] : seeded) state.model.elements[id] = e;
    try {
        read_deck_keywords(state);
    } catch (const InputError& e) {
        out.refusal = e.diagnostic;
        out.refused_while_reading = true;
        out.model = state.model;
        return out;
    }
    try {
        run_end_of_deck_phases(state);
    } catch (const InputError& e) {
        out.refusal = e.diagnostic;
    }
    out.model = state.model;
    return out;
}

inline Element seeded_element(const char* type, std::vector<std::int32_t> nodes, int line = 0) {
    Element e;
    e.type = type;
    e.nodes = std::move(nodes);
    e.line = line;
    return e;
}

}  // namespace quellarion::test
