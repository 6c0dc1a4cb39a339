#pragma once
// A value per id in a table indexed by id - lowest id, for ids that are
// compact (the usual numbering): a lookup of a large model is then one load
// instead of a tree descent. Ids too scattered for a table are left to the
// caller's own map.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellarion {

// Whether ids lo..hi held by count entries are close enough for a table.
inline bool ids_compact(std::int64_t lo, std::int64_t hi, std::size_t count) {
    return hi - lo + 1 <= 4 * static_cast<std::int64_t>(count) + 1024;
}

template <class V>
class DenseIdTable {
public:
    // Sizes the table for ids lo..hi, every slot holding missing; false, and
    // the table left empty, when count entries do not make the ids compact.
    bool reset(std::int64_t lo, std::int64_t hi, std::size_t count, V missing) {
        dense_.clear();
        missing_ = missing;
        if (!ids_compact(lo, hi, count)) return false;
        base_ = lo;
        dense_.assign(static_cast<std::size_t>(hi - lo + 1), missing);
        return true;
    }
    bool built() const { return !dense_.empty(); }
    // id must lie in the range given to reset.
    void set(std::int64_t id, V value) { dense_[static_cast<std::size_t>(id - base_)] = value; }
    V get(std::int64_t id) const {
        const std::int64_t off = id - base_;
        if (off < 0 || off >= static_cast<std::int64_t>(dense_.size())) return missing_;
        return dense_[static_cast<std::size_t>(off)];
    }

private:
    std::int64_t base_ = 0;
    V missing_{};
    std::vector<V> dense_;
};

}  // namespace quellarion
