#include "model/section_lookup.hpp"

namespace quellarion {

const double* find_section_value(const std::map<std::string, double>& values, const std::string& set) {
    if (const auto it = values.find(set); it != values.end()) return &it->second;
    const std::size_t dot = set.find('.');
    if (dot != std::string::npos)
        if (const auto it = values.find(set.substr(dot + 1)); it != values.end()) return &it->second;
    return nullptr;
}

double section_value_or(const std::map<std::string, double>& values, const std::string& set,
                        double fallback) {
    const double* v = find_section_value(values, set);
    return v != nullptr ? *v : fallback;
}

}  // namespace quellarion
