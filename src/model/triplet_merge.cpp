#include "model/triplet_merge.hpp"

namespace quellarion {

namespace {

constexpr std::size_t kFirstSlots = 4096;
// The table grows past 7 entries in 10 slots: 6-12 bytes a distinct position.
// How full it may be changes no result, only the probes.
constexpr std::size_t kFullTenths = 7;

std::size_t slots_for(std::size_t expected) {
    std::size_t slots = kFirstSlots;
    while (10 * expected > kFullTenths * slots) slots *= 2;
    return slots;
}

}  // namespace

TripletMerge::TripletMerge(TripletList& list, std::size_t expected)
    : list_(list), from_(list.size()), distinct_(list.size()), next_(list.size()), slots_(slots_for(expected), 0) {
    set_index_mask();
}

// The table holds fewer entries than slots (a power of two): 1 + an index
// takes the bits of a slot's number, the rest of the 32 bits are the tag's.
void TripletMerge::set_index_mask() {
    index_mask_ = slots_.size() >= (std::size_t{1} << 32) ? 0xffffffffu : static_cast<std::uint32_t>(slots_.size() - 1);
}

// Equal positions have equal tags; others rarely do.
std::uint32_t TripletMerge::tag_of(const Triplet& t) const {
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.row)) << 32) |
                              static_cast<std::uint32_t>(t.col);
    return static_cast<std::uint32_t>((key * 0xd6e8feb86659fd93ULL) >> 32) & ~index_mask_;
}

void TripletMerge::grow() {
    std::vector<std::uint32_t>(slots_.size() * 2, 0).swap(slots_);
    set_index_mask();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = from_; k < distinct_; ++k) {
        std::size_t h = triplet_slot(list_[k], mask);
        while (slots_[h] != 0) h = (h + 1) & mask;
        slots_[h] = tag_of(list_[k]) | static_cast<std::uint32_t>(k - from_ + 1);
    }
}

void TripletMerge::fold() {
    const std::size_t end = list_.size();
    // The table and the held entries are far apart in memory: the slot of an
    // entry some way ahead is fetched, and nearer on the entry it holds.
    constexpr std::size_t kSlotAhead = 16, kHeldAhead = 8;
    for (std::size_t k = distinct_; k < end; ++k) {
        const std::size_t ahead_mask = slots_.size() - 1;
        if (k + kSlotAhead < end) __builtin_prefetch(&slots_[triplet_slot(list_[k + kSlotAhead], ahead_mask)]);
        if (k + kHeldAhead < end) {
            const std::uint32_t held = slots_[triplet_slot(list_[k + kHeldAhead], ahead_mask)] & index_mask_;
            if (held != 0) __builtin_prefetch(&list_[from_ + held - 1]);
        }
        const Triplet t = list_[k];
        // A block given again in the order it was first given finds each
        // position right after the one before.
        if (next_ < distinct_ && list_[next_].row == t.row && list_[next_].col == t.col) {
            list_[next_++].value += t.value;
            continue;
        }
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = tag_of(t);
        std::size_t h = triplet_slot(t, mask);
        bool found = false;
        while (slots_[h] != 0) {
            const std::uint32_t slot = slots_[h];
            if ((slot & ~index_mask_) == tag) {
                Triplet& held = list_[from_ + (slot & index_mask_) - 1];
                if (held.row == t.row && held.col == t.col) {
                    held.value += t.value;
                    next_ = from_ + (slot & index_mask_);
                    found = true;
                    break;
                }
            }
            h = (h + 1) & mask;
        }
        if (found) continue;
        list_[distinct_] = t;
        ++distinct_;
        next_ = distinct_;
        slots_[h] = tag | static_cast<std::uint32_t>(distinct_ - from_);
        if (10 * (distinct_ - from_) > kFullTenths * slots_.size()) grow();
    }
    list_.resize(distinct_);
}

}  // namespace quellarion
