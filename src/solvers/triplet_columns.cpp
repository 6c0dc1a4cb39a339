#include "solvers/triplet_columns.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace quellarion {

namespace {

// A map entry: a triplet's position, its top bit set where a place begins.
constexpr std::uint32_t kFirstOfPlace = 0x80000000u;
constexpr std::uint32_t kPositionBits = 0x7fffffffu;
// Lists of at least this many triplets are refused: a position and its
// place flag share 32 bits (32 GB of triplets).
constexpr std::size_t kConvertedBelow = kPositionBits;
// How far ahead of the gather its triplets are fetched.
constexpr std::size_t kAhead = 64;
// How far ahead of a conversion in input order (2 kB).
constexpr std::size_t kFetchedAhead = 128;
constexpr double kLargest = std::numeric_limits<double>::max();
// Below this many entries a loop is not worth waking a team for.
constexpr long long kSharedFrom = 65536;
// Below this many triplets a kept conversion also keeps each triplet's
// place, and the next one reads the triplets in their order: a gather
// through the map reads them in no order, one wait for memory each, where
// the matrix itself (a few hundred kB) stays in the cache. A list this
// short is converted on one thread anyway.
constexpr std::size_t kPlacedBelow = 4 * kSharedFrom;
// The places of triplets that take none: left out, or held.
constexpr std::uint32_t kSkippedPlace = 0xffffffffu;
constexpr std::uint32_t kHeldPlace = 0xfffffffeu;

// A pattern's fingerprint, two indices a step: patterns that differ may
// share one, which costs no more than a map kept that then does not serve.
std::uint64_t pattern_fingerprint(int n, const int* starts, const int* rows) {
    std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) * 0x9e3779b97f4a7c15ULL;
    auto fold = [&h](const int* at, std::size_t count) {
        std::size_t k = 0;
        for (; k + 1 < count; k += 2) {
            const std::uint64_t word = static_cast<std::uint64_t>(static_cast<std::uint32_t>(at[k])) << 32 |
                                       static_cast<std::uint32_t>(at[k + 1]);
            h = (h ^ word) * 0xff51afd7ed558ccdULL;
        }
        if (k < count) h = (h ^ static_cast<std::uint32_t>(at[k])) * 0xff51afd7ed558ccdULL;
    };
    fold(starts, static_cast<std::size_t>(n) + 1);
    fold(rows, static_cast<std::size_t>(starts[n]));
    return h ^ (h >> 29);
}

bool in_range(const Triplet& t, int n) { return t.row >= 0 && t.col >= 0 && t.row < n && t.col < n; }

// A triplet's row and column in one word.
std::uint64_t position_of(const Triplet& t) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.row)) << 32 | static_cast<std::uint32_t>(t.col);
}

// Whether a triplet is left out of the matrix, or held; a non-finite value
// in range is neither (a new conversion refuses it).
bool left_out(const Triplet& t, int n, const unsigned char* masked) {
    return !in_range(t, n) || (masked[t.row] != 0 && std::isfinite(t.value));
}
bool held_aside(const Triplet& t, int n, const unsigned char* masked) {
    return in_range(t, n) && masked[t.row] == 0 && masked[t.col] != 0 && std::isfinite(t.value);
}

}  // namespace

void TripletColumns::set_keep(bool keep) {
    keep_ = keep;
    if (!keep) {
        forget();
        unsteady_ = false;
    }
}

void TripletColumns::forget() {
    has_map_ = false;
    n_ = 0;
    triplets_ = 0;
    std::vector<unsigned char>().swap(mask_);
    pattern_.reset();
    std::vector<std::uint32_t>().swap(map_start_);
    MapList().swap(map_);
    std::vector<std::uint32_t>().swap(skipped_);
    std::vector<std::uint32_t>().swap(held_);
    std::vector<std::uint32_t>().swap(place_);
    std::vector<std::uint64_t>().swap(position_);
}

TripletColumns::Result TripletColumns::build(int n, TripletList& triplets, const std::vector<unsigned char>& mask,
                                             TripletList& held,
                                             const std::function<ColumnStorage(std::int64_t entries)>& allocate) {
    if (keep_ && has_map_) {
        if (convert_with_map(n, triplets, mask, held, allocate)) {
            Result r;
            r.entries = static_cast<std::int64_t>(pattern_->rows.size());
            r.reused = true;
            return r;
        }
        unsteady_ = true;
    }
    return convert(n, triplets, mask, held, allocate);
}

// The same for a short list, its triplets read once in input order: each
// place is assigned its first and then summed in input order, as the gather
// through the map does. A triplet with a place has the row and column of the
// list the places were taken from, compared in the same order (a sequential
// read where the pattern's would wait for memory); those left out or held
// are checked for their kind, as the gather's are.
bool TripletColumns::convert_in_place_order(int n, TripletList& triplets, TripletList& held,
                                            const std::function<ColumnStorage(std::int64_t entries)>& allocate) {
    const std::vector<int>& starts = pattern_->starts;
    const std::vector<int>& rows = pattern_->rows;
    const ColumnStorage out = allocate(static_cast<std::int64_t>(rows.size()));
    std::memcpy(out.starts, starts.data(), starts.size() * sizeof(int));
    std::memcpy(out.rows, rows.data(), rows.size() * sizeof(int));
    double* const values = out.values;
    held.resize(held_.size());
    const Triplet* const t = triplets.data();
    const std::uint64_t* const position = position_.data();
    const unsigned char* const masked = mask_.data();
    std::size_t next_held = 0;
    bool differs = false;
    const std::size_t total = place_.size();
    for (std::size_t k = 0; k < total; ++k) {
        // The assembly's threads wrote the list in their own caches: fetched
        // this far ahead, it arrives while the entries before it are summed.
        if (k + kFetchedAhead < total) __builtin_prefetch(t + k + kFetchedAhead);
        const std::uint32_t code = place_[k];
        const Triplet& tr = t[k];
        if (code >= kHeldPlace) {
            if (code == kHeldPlace) {
                differs |= !held_aside(tr, n, masked);
                if (next_held < held.size()) held[next_held] = tr;
                ++next_held;
            } else {
                differs |= !left_out(tr, n, masked);
            }
            continue;
        }
        differs |= (position_of(tr) != position[k]) | !(std::abs(tr.value) <= kLargest);
        const std::uint32_t at = code & kPositionBits;
        values[at] = (code & kFirstOfPlace) != 0 ? tr.value : values[at] + tr.value;
    }
    if (differs || next_held != held.size()) {
        held.clear();
        return false;
    }
    for (int c = 0; c < n; ++c) {
        if (mask_[static_cast<std::size_t>(c)]) values[starts[static_cast<std::size_t>(c)]] = 1.0;
    }
    TripletList().swap(triplets);
    return true;
}

// False (the triplets untouched, held and the storage to be written anew)
// unless the triplets have the rows and columns the map was taken from and
// every entry in range is finite.
bool TripletColumns::convert_with_map(int n, TripletList& triplets, const std::vector<unsigned char>& mask,
                                      TripletList& held,
                                      const std::function<ColumnStorage(std::int64_t entries)>& allocate) {
    if (!may_serve(n, triplets.size(), mask)) return false;
    if (!place_.empty()) return convert_in_place_order(n, triplets, held, allocate);
    const Triplet* const t = triplets.data();
    const unsigned char* const masked = mask_.data();
    std::atomic<bool> same{true};
    // The triplets left out of the matrix first: a changed pattern shows
    // there as often as not, before the matrix is written.
    const long long skipped = static_cast<long long>(skipped_.size());
#pragma omp parallel for schedule(static) if (skipped >= kSharedFrom)
    for (long long k = 0; k < skipped; ++k) {
        if (!left_out(t[skipped_[static_cast<std::size_t>(k)]], n, masked)) same.store(false, std::memory_order_relaxed);
    }
    if (!same.load()) return false;
    held.resize(held_.size());
    const long long held_count = static_cast<long long>(held_.size());
#pragma omp parallel for schedule(static) if (held_count >= kSharedFrom)
    for (long long k = 0; k < held_count; ++k) {
        const Triplet& tr = t[held_[static_cast<std::size_t>(k)]];
        if (!held_aside(tr, n, masked)) same.store(false, std::memory_order_relaxed);
        held[static_cast<std::size_t>(k)] = tr;
    }
    if (!same.load()) {
        held.clear();
        return false;
    }

    const std::vector<int>& starts = pattern_->starts;
    const ColumnStorage out = allocate(static_cast<std::int64_t>(pattern_->rows.size()));
    std::memcpy(out.starts, starts.data(), starts.size() * sizeof(int));
    std::memcpy(out.rows, pattern_->rows.data(), pattern_->rows.size() * sizeof(int));
    const std::uint32_t* const map = map_.data();
    const std::size_t map_size = map_.size();
    const int* const rows = pattern_->rows.data();
    double* const values = out.values;
    // Each place is assigned its first entry and then summed in input order,
    // as the sort of a new conversion does; a column is one thread's. The
    // loop takes no branch per entry: the triplets are read in no order, and
    // a mispredicted branch would wait for each of them in turn.
#pragma omp parallel for schedule(dynamic, 256) if (map_size >= 4 * kSharedFrom)
    for (int c = 0; c < n; ++c) {
        if (!same.load(std::memory_order_relaxed)) continue;
        const std::size_t first_place = static_cast<std::size_t>(starts[static_cast<std::size_t>(c)]);
        if (masked[c]) {
            values[first_place] = 1.0;
            continue;
        }
        std::size_t place = first_place - 1;
        double sum = 0.0;
        bool differs = false;
        const std::size_t end = map_start_[static_cast<std::size_t>(c) + 1];
        for (std::size_t j = map_start_[static_cast<std::size_t>(c)]; j < end; ++j) {
            if (j + kAhead < map_size) __builtin_prefetch(t + (map[j + kAhead] & kPositionBits));
            const std::uint32_t code = map[j];
            const bool opens = (code & kFirstOfPlace) != 0;
            const Triplet& tr = t[code & kPositionBits];
            place += opens ? 1 : 0;
            differs |= (tr.col != c) | (tr.row != rows[place]) | !(std::abs(tr.value) <= kLargest);
            sum = opens ? tr.value : sum + tr.value;
            values[place] = sum;
        }
        if (differs) same.store(false, std::memory_order_relaxed);
    }
    if (!same.load()) {
        held.clear();
        return false;
    }
    TripletList().swap(triplets);
    return true;
}

TripletColumns::Result TripletColumns::convert(int n, TripletList& triplets, const std::vector<unsigned char>& mask,
                                               TripletList& held,
                                               const std::function<ColumnStorage(std::int64_t entries)>& allocate) {
    Result result;
    forget();
    held.clear();
    const std::size_t total = triplets.size();
    // Positions and the place flag share 32 bits.
    if (total >= kConvertedBelow) {
        TripletList().swap(triplets);
        result.outcome = Outcome::too_many;
        return result;
    }
    const bool keep = keep_ && !unsteady_;

    // Counting sort: every entry goes to its column's bucket in input order, then
    // each column is ordered by row (stably, so that equal positions are summed
    // in input order for any thread count) and its duplicates summed. The list
    // is cut into one contiguous range per thread; a thread's entries of a
    // column follow those of the ranges before it, which is input order again.
    const int ranges = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, omp_get_max_threads())),
                                 total / 65536 + 1)));
    auto range_begin = [&](int r) { return total / static_cast<std::size_t>(ranges) * static_cast<std::size_t>(r); };
    auto range_end = [&](int r) { return r + 1 == ranges ? total : range_begin(r + 1); };
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    std::vector<std::int64_t> range_count(static_cast<std::size_t>(ranges) * stride, 0);
    // Per range the triplets it leaves out and holds: the second pass writes
    // both lists at their places, so that neither is built in pieces and
    // copied whole.
    std::vector<std::size_t> range_skips(static_cast<std::size_t>(ranges) + 1, 0);
    std::vector<std::size_t> range_holds(static_cast<std::size_t>(ranges) + 1, 0);
    std::vector<std::size_t> first_nonfinite(static_cast<std::size_t>(ranges), total);
    const unsigned char* mask_at = mask.data();
#pragma omp parallel for schedule(static, 1)
    for (int r = 0; r < ranges; ++r) {
        std::int64_t* count = range_count.data() + static_cast<std::size_t>(r) * stride;
        std::size_t skips = 0, holds = 0;
        for (std::size_t k = range_begin(r); k < range_end(r); ++k) {
            const Triplet& tr = triplets[k];
            if (!in_range(tr, n)) {
                ++skips;
                continue;
            }
            if (!std::isfinite(tr.value)) {
                first_nonfinite[static_cast<std::size_t>(r)] = k;
                break;
            }
            if (mask_at[tr.row]) {
                ++skips;
                continue;
            }
            if (mask_at[tr.col]) {
                ++holds;
                continue;
            }
            ++count[tr.col];
        }
        range_skips[static_cast<std::size_t>(r) + 1] = skips;
        range_holds[static_cast<std::size_t>(r) + 1] = holds;
    }
    for (std::size_t k : first_nonfinite) {
        if (k == total) continue;
        result.outcome = Outcome::nonfinite;
        result.nonfinite_row = triplets[k].row;
        result.nonfinite_col = triplets[k].col;
        TripletList().swap(triplets);
        return result;
    }
    for (int r = 0; r < ranges; ++r) {
        range_skips[static_cast<std::size_t>(r) + 1] += range_skips[static_cast<std::size_t>(r)];
        range_holds[static_cast<std::size_t>(r) + 1] += range_holds[static_cast<std::size_t>(r)];
    }
    held.resize(range_holds.back());
    if (keep) {
        skipped_.resize(range_skips.back());
        held_.resize(range_holds.back());
    }
    // start[c] is where column c begins; range_count becomes each range's
    // first free place in each column.
    std::vector<std::int64_t> start(static_cast<std::size_t>(n) + 1, 0);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < n; ++c) {
        std::int64_t sum = 0;
        for (int r = 0; r < ranges; ++r) sum += range_count[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)];
        start[static_cast<std::size_t>(c) + 1] = sum;
    }
    for (int c = 0; c < n; ++c) start[c + 1] += start[c];
#pragma omp parallel for schedule(static)
    for (int c = 0; c < n; ++c) {
        std::int64_t at = start[static_cast<std::size_t>(c)];
        for (int r = 0; r < ranges; ++r) {
            std::int64_t& slot = range_count[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)];
            const std::int64_t here = slot;
            slot = at;
            at += here;
        }
    }

    // Each column's triplet positions in input order, 4 bytes an entry: the
    // triplets stay where they are and are read through them, so a
    // conversion holds the list and a fifth of it beside, never a copy.
    const std::size_t ordered = static_cast<std::size_t>(start[static_cast<std::size_t>(n)]);
    // Not value-initialised: every place is written below, by the thread that
    // then owns its page.
    MapList order_store(ordered);
    std::uint32_t* const order = order_store.data();
#pragma omp parallel for schedule(static, 1)
    for (int r = 0; r < ranges; ++r) {
        std::int64_t* fill = range_count.data() + static_cast<std::size_t>(r) * stride;
        std::size_t skip_at = range_skips[static_cast<std::size_t>(r)];
        std::size_t hold_at = range_holds[static_cast<std::size_t>(r)];
        for (std::size_t k = range_begin(r); k < range_end(r); ++k) {
            const Triplet& tr = triplets[k];
            const std::uint32_t position = static_cast<std::uint32_t>(k);
            if (!in_range(tr, n) || mask_at[tr.row]) {
                if (keep) skipped_[skip_at] = position;
                ++skip_at;
                continue;
            }
            if (mask_at[tr.col]) {
                held[hold_at] = tr;
                if (keep) held_[hold_at] = position;
                ++hold_at;
                continue;
            }
            order[static_cast<std::size_t>(fill[tr.col]++)] = position;
        }
    }
    std::vector<std::int64_t>().swap(range_count);

    // Each column ordered by row, equal rows in input order (so that they are
    // summed in input order for any thread count), its places flagged.
    const Triplet* const t = triplets.data();
    std::vector<std::int64_t> column_unique(static_cast<std::size_t>(n) + 1, 0);
#pragma omp parallel
    {
        std::vector<std::pair<std::int32_t, std::uint32_t>> column;
#pragma omp for schedule(dynamic, 256)
        for (int c = 0; c < n; ++c) {
            std::uint32_t* const first = order + start[c];
            const std::size_t count = static_cast<std::size_t>(start[c + 1] - start[c]);
            column.resize(count);
            for (std::size_t j = 0; j < count; ++j) {
                if (j + kAhead < count) __builtin_prefetch(t + first[j + kAhead]);
                column[j] = {t[first[j]].row, first[j]};
            }
            std::sort(column.begin(), column.end());
            std::int64_t places = 0;
            for (std::size_t j = 0; j < count; ++j) {
                const bool opens = j == 0 || column[j - 1].first != column[j].first;
                places += opens ? 1 : 0;
                first[j] = column[j].second | (opens ? kFirstOfPlace : 0u);
            }
            column_unique[static_cast<std::size_t>(c) + 1] = places + (mask_at[c] ? 1 : 0);
        }
    }
    for (int c = 0; c < n; ++c) column_unique[c + 1] += column_unique[c];
    const std::int64_t unique = column_unique[static_cast<std::size_t>(n)];
    if (unique > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max())) {
        forget();
        TripletList().swap(triplets);
        result.outcome = Outcome::too_many;
        return result;
    }

    const ColumnStorage out = allocate(unique);
    int* const starts = out.starts;
    int* const inner = out.rows;
    double* const values = out.values;
    for (int c = 0; c <= n; ++c) starts[c] = static_cast<int>(column_unique[static_cast<std::size_t>(c)]);
    // Each place is assigned its first entry and then summed in input order.
#pragma omp parallel for schedule(dynamic, 256)
    for (int c = 0; c < n; ++c) {
        std::int64_t place = column_unique[static_cast<std::size_t>(c)];
        if (mask_at[c]) {
            inner[place] = c;
            values[place] = 1.0;
            continue;
        }
        --place;
        const std::uint32_t* const first = order + start[c];
        const std::size_t count = static_cast<std::size_t>(start[c + 1] - start[c]);
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
            if (j + kAhead < count) __builtin_prefetch(t + (first[j + kAhead] & kPositionBits));
            const std::uint32_t code = first[j];
            const Triplet& tr = t[code & kPositionBits];
            const bool opens = (code & kFirstOfPlace) != 0;
            place += opens ? 1 : 0;
            sum = opens ? tr.value : sum + tr.value;
            inner[place] = tr.row;
            values[place] = sum;
        }
    }
    // A short list's positions, for the next list's check (see place_).
    std::vector<std::uint64_t> positions;
    if (keep && total < kPlacedBelow) {
        positions.resize(total);
        for (std::size_t k = 0; k < total; ++k) positions[k] = position_of(triplets[k]);
    }
    TripletList().swap(triplets);

    // The map is the order itself: the prescribed columns' unit diagonals
    // have no triplet and are left out of it.
    if (keep) {
        map_start_.assign(static_cast<std::size_t>(n) + 1, 0);
        for (int c = 0; c <= n; ++c) map_start_[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(start[c]);
        map_ = std::move(order_store);
    }
    result.entries = unique;
    if (keep_) {
        const std::uint64_t print = pattern_fingerprint(n, starts, inner);
        if (print == last_pattern_) unsteady_ = false;
        last_pattern_ = print;
    }
    if (keep) {
        has_map_ = true;
        n_ = n;
        triplets_ = total;
        mask_ = mask;
        auto pattern = std::make_shared<ColumnPattern>();
        pattern->starts.assign(starts, starts + n + 1);
        pattern->rows.assign(inner, inner + unique);
        pattern_ = std::move(pattern);
        if (total < kPlacedBelow) {
            position_ = std::move(positions);
            place_.assign(total, kSkippedPlace);
            for (std::uint32_t position : held_) place_[position] = kHeldPlace;
            for (int c = 0; c < n; ++c) {
                std::uint32_t at = static_cast<std::uint32_t>(starts[c]) - 1u;
                for (std::uint32_t j = map_start_[static_cast<std::size_t>(c)]; j < map_start_[static_cast<std::size_t>(c) + 1];
                     ++j) {
                    const std::uint32_t code = map_[j];
                    const bool opens = (code & kFirstOfPlace) != 0;
                    at += opens ? 1u : 0u;
                    place_[code & kPositionBits] = at | (opens ? kFirstOfPlace : 0u);
                }
            }
        }
    } else {
        forget();
    }
    return result;
}

}  // namespace quellarion
