#pragma once
// The one rule by which an element set finds its section value: the set
// itself, else the name after its first '.', else the default. The deck
// reader warns once per set that falls to the default
// (section_value_defaults), so the lookup itself stays quiet and thread-safe.
#include <map>
#include <string>

namespace quellarion {

template <typename Map>
const typename Map::mapped_type* find_section_value(const Map& values, const std::string& set) {
    if (const auto it = values.find(set); it != values.end()) return &it->second;
    const std::size_t dot = set.find('.');
    if (dot == std::string::npos) return nullptr;
    const auto it = values.find(set.substr(dot + 1));
    return it == values.end() ? nullptr : &it->second;
}
double section_value_or(const std::map<std::string, double>& values, const std::string& set,
                        double fallback);

}  // namespace quellarion
