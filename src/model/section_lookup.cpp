/*
 * Turns the pointer lookup into a plain number; a stored zero counts as found and does not yield
 * the fallback.
 */
#include "model/section_lookup.hpp"

namespace quellarion {

double section_value_or(const std::map<std::string, double>& values, const std::string& set,
                        double fallback) {
    const double* v = find_section_value(values, set);
    return v != nullptr ? *v : fallback;
}

}  // namespace quellarion
