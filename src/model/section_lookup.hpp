#pragma once
// The one rule by which an element set finds its section value: the set
// itself, else the name after its first '.', else the default. The deck
// reader warns once per set that falls to the default
// (section_value_defaults), so the lookup itself stays quiet and thread-safe.
#include <map>
#include <string>

namespace quellarion {

const double* find_section_value(const std::map<std::string, double>& values, const std::string& set);
double section_value_or(const std::map<std::string, double>& values, const std::string& set,
                        double fallback);

}  // namespace quellarion
