#pragma once
// What the section keywords share: the section maps of the current scope and
// the note that lets the end of the deck check a section's element set.

#include <cstddef>
#include <map>
#include <string>

#include "input/deck/parse_state.hpp"

namespace quellarion {

// A section read inside an open *PART keeps its material, orientation and
// controls in the part's maps; the flattening copies them per instance.
bool section_in_part(const ParseState& state);

struct SectionMaps {
    std::map<std::string, std::string>* materials;
    std::map<std::string, std::string>* orientations;
    std::map<std::string, std::string>* controls;
};
SectionMaps section_maps(ParseState& state);

// A parameter's value with quotes stripped, upper-cased; empty when absent.
std::string section_param_upper(const ParseState& state, const std::string& name);

// Notes the section for the checks after the last line: its element set
// must exist and any orientation it names must resolve. An ORIENTATION=
// without a name is refused here.
void note_section(ParseState& state, const std::string& elset);

// A data line of the block being read, for refusals of its values that name
// that line rather than the keyword line (the section, material and load
// readers share it).
struct DataLine {
    const ParseState& state;
    std::size_t index;  // into state.lines

    // "输入文件第 <line> 行关键字 <keyword>" for this line.
    std::string head() const;
    // INVALID_INPUT, parameter "DATA", at this line.
    [[noreturn]] void refuse(const std::string& detail) const;
};

// A thickness or area field: one finite number above 0, else refused at the
// line; what names the value in the refusal.
double section_size(const DataLine& at, const std::string& field, const std::string& what);

}  // namespace quellarion
