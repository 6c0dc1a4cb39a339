#pragma once
// The combinations this build refuses, one row each, decided once on the
// finished model after the last deck line. A check run (-check) and a full run
// both stop at this table, so they refuse the same decks with the same words.
//
// Refusals that depend on what only the run knows (the equation count, a value
// reached during the increments, the route chosen at an attempt) are not rows:
// they stay beside the run code as named backstops.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/parse_state.hpp"

namespace quellarion {

struct ElementTypeCensus;

// What the rows read: the finished model and the facts several rows share.
struct RefusalFacts {
    const ParseState& state;
    const Model& model;
    const ElementTypeCensus& types;
    bool nlgeom_anywhere = false;  // the model or some step
    bool has_contact_pairs = false;
    bool any_viscoelastic = false;
    bool any_creep = false;
};

// Where a row found what it refuses.
struct RefusalHit {
    // Position of the offending item in the walk the rows of one sweep share
    // (step, set, element, ...): within a sweep the earliest position wins,
    // the earlier row on a tie, as when the rows were one loop.
    std::array<std::size_t, 3> at{};
    std::vector<std::string> words;  // fill the row text's "{}" in order
    std::string parameter_word;      // fills the row parameter's "{}"
    std::optional<DeckSite> site;    // none: the deck itself, no line
};

// combination: "组合「text」尚未通过 Abaqus 对标（reason），明确拒绝";
// plain: the text as it stands.
enum class RefusalForm { combination, plain };

struct RefusalRow {
    const char* deck;  // its fixture, tests/decks/refusals/<deck>.inp
    int sweep;         // 0: alone; rows with one number compare positions
    InputErrorCode code;
    const char* keyword;
    const char* parameter;  // "" when none
    RefusalForm form;
    const char* text;
    const char* reason;  // combinations only
    std::optional<RefusalHit> (*find)(const RefusalFacts& facts);
};

// Every row, in the order they are decided: the first refusal wins.
const std::vector<RefusalRow>& refusal_table();

// The diagnostic the row raises for the hit.
InputDiagnostic refusal_diagnostic(const RefusalRow& row, const RefusalHit& hit, const std::string& deck_path);

// Throws InputError for the first row that finds its combination.
void refuse_by_table(const ParseState& state);

}  // namespace quellarion
