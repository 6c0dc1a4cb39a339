#include "input/deck/definition_lines.hpp"

#include <algorithm>

namespace quellarion {

void DefinitionLines::reserve(std::size_t more) { ascending_.reserve(ascending_.size() + more); }

std::pair<std::size_t*, bool> DefinitionLines::try_emplace(std::int32_t id, std::size_t line) {
    // An id above every id so far is in neither store: the hash map only
    // holds ids below the highest of their time.
    if (ascending_.empty() || id > ascending_.back().first) {
        ascending_.emplace_back(id, line);
        return {&ascending_.back().second, true};
    }
    const auto at = std::lower_bound(ascending_.begin(), ascending_.end(), id,
                                     [](const std::pair<std::int32_t, std::size_t>& e, std::int32_t v) {
                                         return e.first < v;
                                     });
    if (at != ascending_.end() && at->first == id) return {&at->second, false};
    const auto [it, inserted] = others_.try_emplace(id, line);
    return {&it->second, inserted};
}

}  // namespace quellarion
