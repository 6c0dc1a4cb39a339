#pragma once
// A map keyed by id, read for ids asked in ascending order: each find steps on
// from where the last one stopped instead of descending the tree again.
#include <cstdint>
#include <map>

namespace quellarion {

template <class Value>
class AscendingCursor {
public:
    using Map = std::map<std::int32_t, Value>;
    explicit AscendingCursor(const Map& m) : at_(m.begin()), end_(m.end()) {}
    // Starts at the first entry not below first.
    AscendingCursor(const Map& m, std::int32_t first) : at_(m.lower_bound(first)), end_(m.end()) {}
    // The value of id, null when the map has none; each id above the last one asked.
    const Value* find(std::int32_t id) {
        while (at_ != end_ && at_->first < id) ++at_;
        return at_ != end_ && at_->first == id ? &at_->second : nullptr;
    }

private:
    typename Map::const_iterator at_, end_;
};

}  // namespace quellarion
