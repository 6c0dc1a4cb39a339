/*
 * Turns a keyword line into one canonical form, so that *solidsection, *SOLID-SECTION and *Solid
 * Section come out the same. canonicalize_input_keyword cuts the line at commas; the first
 * non-empty field goes through canonical_keyword_text, and each later one becomes a parameter name
 * with an optional value. Keywords, names and blank-free values are looked up by
 * match_spaced_spelling in tables keyed by the spelling without blanks and dashes. Those tables do
 * not change once built, and nothing else is kept between calls. The two predicates canonicalise
 * their argument first, so they accept a bare keyword or a whole line.
 */
#include "input/deck/keyword_canon.hpp"

#include <cstring>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace quellarion {

namespace {

// Entries are upper case, as the words looked up are, and the closing nullptr is what ends the
// loop in SpellingTable. An entry without a blank can matter too: *PSD-DEFINITION lets
// *PSDDEFINITION get its dash back.
const char* const spaced[] = {
    "*SOLID SECTION", "*SHELL SECTION", "*SHELL GENERAL SECTION", "*MEMBRANE SECTION",
    "*BEAM SECTION", "*BEAM GENERAL SECTION", "*INITIAL CONDITIONS", "*CONNECTOR SECTION",
    "*CONNECTOR BEHAVIOR", "*CONNECTOR ELASTICITY", "*CONNECTOR DAMPING", "*CONNECTOR STOP",
    "*PRE-TENSION SECTION", "*RIGID BODY", "*EMBEDDED ELEMENT", "*EMBEDDED NODE",
    "*SHELL TO SOLID COUPLING", "*NONSTRUCTURAL MASS", "*KINEMATIC COUPLING",
    "*DISTRIBUTING COUPLING", "*SECTION CONTROLS", "*SURFACE INTERACTION", "*SURFACE BEHAVIOR",
    "*CONTACT PAIR", "*CONTACT OUTPUT", "*ENERGY OUTPUT", "*MODAL OUTPUT", "*RADIATION OUTPUT",
    "*NODE OUTPUT", "*ELEMENT OUTPUT", "*HISTORY OUTPUT", "*NODE FILE", "*EL FILE",
    "*ENERGY FILE", "*CONTACT FILE", "*NODE PRINT", "*EL PRINT", "*ENERGY PRINT",
    "*CONTACT PRINT", "*FILE FORMAT", "*HEAT TRANSFER", "*FASTENER PROPERTY", "*MODEL CHANGE",
    "*END STEP", "*END PART", "*END ASSEMBLY", "*END INSTANCE", "*PSD-DEFINITION",
    "*BASELINE CORRECTION", "*MODAL DAMPING", "*DAMPING CONTROLS", "*PHYSICAL CONSTANTS",
    "*RADIATIVE SURFACE INTERACTION", "*GAP CONDUCTANCE", "*GAP RADIATION",
    "*GAP HEAT GENERATION", "*INCIDENT WAVE INTERACTION", "*ACOUSTIC WAVE INTERACTION",
    "*CYCLIC SYMMETRY MODEL", "*COHESIVE BEHAVIOR", "*DAMAGE INITIATION", "*DAMAGE EVOLUTION",
    "*DAMAGE STABILIZATION", "*CLEARANCE", "*CONTACT CONTROLS", "*CONTACT INCLUSIONS",
    "*CONTACT INTERFERENCE", "*CONTACT DAMPING", "*CHANGE FRICTION",
    "*CONNECTOR CONSTITUTIVE REFERENCE", "*INERTIA RELIEF", "*SPECIFIC HEAT", "*CONTROLS",
    "*UNIAXIAL TEST DATA", "*SIMPLE SHEAR TEST DATA", "*BIAXIAL TEST DATA", "*PLANAR TEST DATA",
    "*VOLUMETRIC TEST DATA", "*MULLINS EFFECT", nullptr};

const char* const spaced_params[] = {
    "REF NODE", "CONSTRAINT NAME", "INTERACTION NAME", "HOST ELSET", "MECHANICAL CONSTRAINT",
    "SMALL SLIDING", "POSITION TOLERANCE", "CYCLIC SYMMETRY", "AUGMENTED LAGRANGE",
    "SLIP TOLERANCE", "ELASTIC SLIP", "WEIGHTING METHOD", "OLD SET", "NEW SET", "CHANGE NUMBER",
    "PIN NSET", "TIE NSET", "PRESSURE-OVERCLOSURE", "STEADY STATE", nullptr};

// Tried on the value of every parameter, whatever its name, so a new entry also changes a label
// that happens to be spelt alike.
const char* const spaced_values[] = {
    "SURFACE TO SURFACE", "NODE TO SURFACE", "STEADY STATE", "ENGINEERING CONSTANTS",
    "TOTAL MASS", "AUGMENTED LAGRANGE", "CYCLIC SYMMETRY", "SMALL SLIDING", nullptr};

// Compared for equality with the canonical keyword, so a multi-word entry needs its twin in spaced
// for the run-together form to be found: *GAPRADIATION first becomes *GAP RADIATION.
const char* const unused_definitions[] = {
    "*SPECTRUM", "*CORRELATION", "*SUBMODELING", "*MODAL DAMPING", "*PSD-DEFINITION",
    "*GAP CONDUCTANCE", "*DAMPING CONTROLS", "*PHYSICAL CONSTANTS", "*BASELINE CORRECTION",
    "*RADIATIVE SURFACE INTERACTION", "*GAP RADIATION", "*GAP HEAT GENERATION",
    "*INCIDENT WAVE INTERACTION", "*ACOUSTIC WAVE INTERACTION", "*PARAMETER", "*FILTER",
    "*CONTROLS", "*SPECIFIC HEAT", nullptr};

// A fixed set of characters instead of std::isspace, which depends on the locale and is undefined
// for most negative char values, as bytes outside ASCII are where char is signed.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string compact(const std::string& word) {
    std::string out;
    out.reserve(word.size());
    for (char c : word)
        if (c != ' ' && c != '-') out.push_back(c);
    return out;
}

// A table with the compact form of each entry, worked out once, so that a
// lookup costs the length of the word and never rebuilds the table.
struct SpellingTable {
    std::vector<std::pair<std::string, const char*>> entries;  // compact form, entry
    explicit SpellingTable(const char* const* table) {
        for (const char* const* entry = table; *entry != nullptr; ++entry)
            entries.emplace_back(compact(*entry), *entry);
    }
};

// The table spelling of word, or word itself; costs the length of the word.
std::string match_spaced_spelling(std::string word, const SpellingTable& table) {
    // A word with a blank counts as already separated and is returned untouched, even if no entry
    // has that spelling.
    if (word.find(' ') != std::string::npos) return word;
    const bool dashed = word.find('-') != std::string::npos;
    // The dashless copy serves the lookup alone; when nothing matches, the word goes back with its
    // dashes.
    const std::string dashless = dashed ? compact(word) : std::string();
    const std::string& key = dashed ? dashless : word;
    const char* found = nullptr;
    for (const auto& [entry_key, entry] : table.entries) {
        if (entry_key != key) continue;
        if (found == nullptr) {
            // The text is compared, not the pointer, so an entry listed twice is no conflict. Two
            // different entries with the same compact form leave the word as it was.
            found = entry;
        } else if (std::strcmp(found, entry) != 0) {
            return word;  // ambiguous
        }
    }
    return found != nullptr ? std::string(found) : word;
}

// Built on the first call and shared by later ones. The entries point at string literals, which
// live as long as the program.
const SpellingTable& keyword_spellings() {
    static const SpellingTable table(spaced);
    return table;
}
const SpellingTable& parameter_spellings() {
    static const SpellingTable table(spaced_params);
    return table;
}
const SpellingTable& value_spellings() {
    static const SpellingTable table(spaced_values);
    return table;
}

std::string canonical_keyword_text(const std::string& field) {
    std::string out;
    bool pending_blank = false;
    for (char c : field) {
        if (is_blank(c)) {
            // The blank is only noted here and written once another character follows, so a run
            // shrinks to one and outer blanks vanish: "*solid \t section " gives "*SOLID SECTION".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return match_spaced_spelling(out, keyword_spellings());
}

bool ends_with(const std::string& s, const char* suffix) {
    const std::string suf(suffix);
    return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

// Without leading and trailing blanks and one pair of matching outer quotes,
// as strip_quotes does, but without a copy.
std::string_view unquoted(std::string_view t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one. Blanks inside the quotes are kept.
    if (t.size() >= 2 && t.front() == t.back() && (t.front() == '"' || t.front() == '\'')) {
        t.remove_prefix(1);
        t.remove_suffix(1);
    }
    return t;
}

}  // namespace

// One pass over the line: fields are taken in place, never copied into a
// list first, so a line of many parameters costs its length.
CanonicalInputKeyword canonicalize_input_keyword(const std::string& line) {
    CanonicalInputKeyword result;
    bool have_keyword = false;
    std::size_t start = 0;
    // The bound includes line.size(), so an empty line or a trailing comma yields one last empty
    // field, which is skipped; start then becomes size + 1 and the loop ends.
    while (start <= line.size()) {
        std::size_t end = line.find(',', start);
        if (end == std::string::npos) end = line.size();
        std::string_view field(line.data() + start, end - start);
        start = end + 1;
        while (!field.empty() && is_blank(field.front())) field.remove_prefix(1);
        while (!field.empty() && is_blank(field.back())) field.remove_suffix(1);
        if (field.empty()) continue;
        if (!have_keyword) {
            result.keyword = canonical_keyword_text(std::string(field));
            have_keyword = true;
            continue;
        }
        // Only the first '=' separates name and value. Without one, eq is npos, substr takes the
        // whole field as the name, and the flag is stored with an empty value.
        const std::size_t eq = field.find('=');
        std::string name = match_spaced_spelling(ascii_upper(unquoted(field.substr(0, eq))),
                                                 parameter_spellings());
        std::string value;
        if (eq != std::string_view::npos) {
            value = std::string(unquoted(field.substr(eq + 1)));
            // Only a blank-free value can be a run-together table spelling.
            if (value.find(' ') == std::string::npos) {
                std::string uv = ascii_upper(value);
                std::string m = match_spaced_spelling(uv, value_spellings());
                // The upper-case form replaces the value only on a table match: SurfaceToSurface
                // becomes SURFACE TO SURFACE, while a label such as Steel-1 keeps its case.
                if (m != uv) value = std::move(m);
            }
        }
        // A parameter given twice keeps its last value.
        result.params.insert_or_assign(std::move(name), std::move(value));
    }
    if (!have_keyword) throw std::runtime_error("空关键字");
    return result;
}

void parse_keyword(const std::string& line, std::string& keyword,
                   std::map<std::string, std::string>& params) {
    // Canonicalising into a local first means that a throw leaves keyword and params as they were.
    CanonicalInputKeyword c = canonicalize_input_keyword(line);
    keyword = std::move(c.keyword);
    params = std::move(c.params);
}

bool is_ignored_output_request_keyword(const std::string& keyword_or_line) {
    std::string k;
    try {
        k = canonicalize_input_keyword(keyword_or_line).keyword;
    } catch (const std::exception&) {
        return false;
    }
    // These lack the blank-led suffixes tested below: *OUTPUT has no blank before OUTPUT, and
    // *FILE FORMAT ends in another word.
    static const char* const exact[] = {"*OUTPUT", "*PRINT", "*RESTART", "*MONITOR",
                                        "*PREPRINT", "*FILE FORMAT"};
    for (const char* e : exact)
        if (k == e) return true;
    return ends_with(k, " OUTPUT") || ends_with(k, " PRINT") || ends_with(k, " FILE");
}

bool is_unused_definition_keyword(const std::string& keyword_or_line) {
    std::string k;
    try {
        k = canonicalize_input_keyword(keyword_or_line).keyword;
    } catch (const std::exception&) {
        return false;
    }
    for (const char* const* e = unused_definitions; *e != nullptr; ++e)
        if (k == *e) return true;
    return false;
}

}  // namespace quellarion
