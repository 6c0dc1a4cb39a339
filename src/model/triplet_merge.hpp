#pragma once
// Sums the entries a list gains at one position, from a given index on, in the
// order they come: a tangent of many overlapping points then holds each of its
// positions once, not once per point. The entries before the index stay as
// they are, and the distinct positions keep the order of their first entries,
// so the same contributions give the same list for any thread count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

// The first slot a position probes in a table of mask + 1 slots: a row's
// columns start at one scattered slot and follow each other, so the entries
// of one point's row, added together, are probed together.
inline std::size_t triplet_slot(const Triplet& t, std::size_t mask) {
    const std::uint64_t spread =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.row)) + 1) * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>((spread >> 24) + static_cast<std::uint32_t>(t.col)) & mask;
}

class TripletMerge {
public:
    // The entries list holds now take no part. expected: the distinct
    // positions to size the table for at once (a table grown step by step
    // holds the old one beside the new at each step).
    explicit TripletMerge(TripletList& list, std::size_t expected = 0);
    // Folds the entries appended since the last call into the distinct ones.
    void fold();
    // The same once a batch of entries waits (their probes then overlap);
    // fold() takes the rest. Folding later sums the same entries in the same
    // order and keeps the same order of distinct positions.
    void fold_batch() {
        if (list_.size() - distinct_ >= kBatch) fold();
    }

private:
    static constexpr std::size_t kBatch = 256;
    void grow();

    TripletList& list_;
    std::size_t from_;
    std::size_t distinct_;              // [from_, distinct_) are distinct
    std::size_t next_;                  // the entry after the one the last fold met
    // 0: free; else in the low bits (index_mask_) 1 + the entry's index past
    // from_, in the bits above them a tag of its position. A probe reads the
    // held entry only on a tag that matches: the entries lie far from the
    // table, and the positions of neighbouring rows crowd the same slots.
    std::vector<std::uint32_t> slots_;
    std::uint32_t index_mask_ = 0;
    void set_index_mask();
    std::uint32_t tag_of(const Triplet& t) const;
};

}  // namespace quellarion
