#pragma once
// Small services of the keyword handlers: parameter lookup, the node and
// element store a keyword writes to (the open part, else the model), refusals
// of malformed data and range-checked id arithmetic.

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "input/deck/parse_state.hpp"

namespace quellarion {

// The stores of the current scope: the open *PART's, else the model's and
// the deck-level raw sets.
struct MeshScope {
    std::map<std::int32_t, std::array<double, 3>>* nodes = nullptr;
    std::map<std::int32_t, Element>* elements = nullptr;
    RawSetMap* raw_nsets = nullptr;
    RawSetMap* raw_elsets = nullptr;
    std::vector<PendingSurf>* surfaces = nullptr;
    const NodalCoordinateSystem* system = nullptr;
    bool in_part = false;
};

MeshScope current_mesh_scope(ParseState& state);

bool has_param(const ParseState& state, const std::string& name);
// Upper-cased value of a parameter, fallback when absent.
std::string param_upper(const ParseState& state, const std::string& name,
                        const std::string& fallback);
// Value as written, fallback when absent.
std::string param_value(const ParseState& state, const std::string& name,
                        const std::string& fallback);

// Decimal number of the current line, "未知" when there is none.
std::string current_line_text(const ParseState& state);

// "输入文件第 <line> 行关键字 <keyword>", the head of a refusal detail.
std::string keyword_line_prefix(const ParseState& state);

// An InputError for the keyword line being handled.
[[noreturn]] void refuse_on_current_line(const ParseState& state, InputErrorCode code, const std::string& keyword,
                                         const std::string& parameter, const std::string& detail);

// An InputError at a deck line found earlier; an empty source means the deck.
[[noreturn]] void refuse_at_deck_line(const ParseState& state, InputErrorCode code, const std::string& keyword,
                                      const std::string& parameter, const std::string& source, std::int32_t line,
                                      const std::string& detail);

// INVALID_INPUT for the keyword line being handled.
[[noreturn]] void reject_invalid_input(const ParseState& state, const std::string& keyword,
                                       const std::string& parameter, const std::string& detail);

// A field spelt as a hexadecimal, infinite or NaN number is refused as
// INVALID_INPUT (parameter "DATA"); taking it for "no number" would put a
// default in its place.
void refuse_non_decimal_number(const ParseState& state, const std::string& field);

// As try_float (leading number), false when no number can be read.
bool read_float(const ParseState& state, const std::string& field, double& value);

// As try_int (leading number, truncated), false when no number can be read;
// a number outside the int range is refused as INVALID_INPUT, never wrapped
// or passed over.
bool read_int(const ParseState& state, const std::string& field, int& value);

// An id computed from offsets; refused as INVALID_INPUT when it leaves the int range.
std::int32_t checked_id(const ParseState& state, std::int64_t id);

// Most node and element ids the generation keywords (*NGEN, *NFILL, *NCOPY,
// *ELGEN) may make in one deck: a short line could otherwise ask for billions.
inline constexpr std::int64_t kMaxGeneratedIds = 10'000'000;

// Counts `count` more generated ids before they are made; refused as
// INVALID_INPUT on the current keyword line once the deck's total passes
// kMaxGeneratedIds.
void reserve_generated_ids(ParseState& state, std::int64_t count);

// The upper-cased name of a set parameter; a parameter given without a name
// is refused (INVALID_INPUT), since its ids would collect under "".
std::string set_name_param(const ParseState& state, const std::string& parameter);

}  // namespace quellarion
