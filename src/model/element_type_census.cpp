/*
 * Walks the elements once to build a sorted list of distinct type names and two flags; has then
 * binary-searches that list, so it relies on the ascending order kept here.
 */
#include "model/element_type_census.hpp"

#include <algorithm>

#include "model/model.hpp"

namespace quellarion {

bool ElementTypeCensus::has(std::string_view type) const {
    return std::binary_search(types.begin(), types.end(), type, std::less<>());
}

ElementTypeCensus take_element_type_census(const Model& model) {
    ElementTypeCensus census;
    // Elements of one type usually come in runs: only a change of type searches.
    const std::string* last = nullptr;
    for (const auto& [id, e] : model.elements) {
        census.any_hybrid = census.any_hybrid || e.hybrid;
        census.any_end_release = census.any_end_release || e.end_releases[0] != 0 || e.end_releases[1] != 0;
        // The flags are updated before this skip, since an element of a repeated type can still be
        // the first hybrid or released one.
        if (last != nullptr && *last == e.type) continue;
        last = &e.type;
        const auto at = std::lower_bound(census.types.begin(), census.types.end(), e.type);
        if (at == census.types.end() || *at != e.type) census.types.insert(at, e.type);
    }
    return census;
}

}  // namespace quellarion
