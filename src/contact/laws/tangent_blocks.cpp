#include "contact/laws/tangent_blocks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "model/triplet_merge.hpp"

namespace quellarion {

namespace {

// Below this many entries one thread folds them as they come.
constexpr std::size_t kSharedFrom = std::size_t{1} << 16;

// The share of the threads that folds a row: rows of one node's components
// and of neighbouring nodes go to different shares, so that the contact
// surface's rows spread over all of them.
int share_of(std::int32_t row, int shares) {
    const std::uint32_t spread = static_cast<std::uint32_t>(row) * 0x9E3779B1u;
    return static_cast<int>((static_cast<std::uint64_t>(spread) * static_cast<std::uint64_t>(shares)) >> 32);
}

// A share's table of positions: 1 + the index of the entry that holds a
// position, 0 where free. On pages of its own, given back whole when it goes:
// a table a thread grows in its own heap would leave the pages there, beside
// the conversion and the factor.
class Slots {
public:
    explicit Slots(std::size_t size) { map(size); }
    ~Slots() { unmap(); }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    std::uint32_t& operator[](std::size_t k) { return data_[k]; }
    std::size_t size() const { return size_; }
    // Empty again, twice as large.
    void grow() {
        const std::size_t size = 2 * size_;
        unmap();
        map(size);
    }

private:
    void map(std::size_t size) {
        // Populated at once: a probe reads a slot before it writes it, and a
        // page first read is the shared zero page, which the write then
        // replaces, with a flush of every thread's translations.
        void* at = mmap(nullptr, size * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<std::uint32_t*>(at);  // fresh pages hold zeros
        size_ = size;
    }
    void unmap() {
        if (data_ != nullptr) munmap(data_, size_ * sizeof(std::uint32_t));
        data_ = nullptr;
    }
    std::uint32_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// One share's distinct positions, in the order of their first entries: on
// the stretch of the list's room it is given, then in a list of its own.
struct ShareFold {
    Triplet* out = nullptr;
    std::size_t limit = 0;
    TripletList overflow;
    std::size_t count = 0;
    Slots slots;
    std::size_t next = 0;  // the entry after the one the last entry met

    ShareFold(Triplet* room, std::size_t room_size, std::size_t expected)
        : out(room), limit(room_size), slots(table_size(expected)) {}

    // At most 7 positions in 10 slots, a power of two; how full it is changes
    // no result, only the probes.
    static std::size_t table_size(std::size_t positions) {
        std::size_t size = 4096;
        while (10 * positions > 7 * size) size *= 2;
        return size;
    }

    Triplet& at(std::size_t k) { return k < limit ? out[k] : overflow[k - limit]; }

    void grow() {
        slots.grow();
        const std::size_t mask = slots.size() - 1;
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t h = triplet_slot(at(k), mask);
            while (slots[h] != 0) h = (h + 1) & mask;
            slots[h] = static_cast<std::uint32_t>(k + 1);
        }
    }

    void add(const Triplet& t) {
        // A block given again in the order it was first given finds each
        // position right after the one before.
        if (next < count) {
            Triplet& following = at(next);
            if (following.row == t.row && following.col == t.col) {
                following.value += t.value;
                ++next;
                return;
            }
        }
        const std::size_t mask = slots.size() - 1;
        std::size_t h = triplet_slot(t, mask);
        while (slots[h] != 0) {
            Triplet& held = at(slots[h] - 1);
            if (held.row == t.row && held.col == t.col) {
                held.value += t.value;
                next = slots[h];
                return;
            }
            h = (h + 1) & mask;
        }
        if (count < limit) out[count] = t;
        else overflow.push_back(t);
        ++count;
        slots[h] = static_cast<std::uint32_t>(count);
        next = count;
        if (10 * count > 7 * slots.size()) grow();
    }
};

}  // namespace

void TangentBlocks::add_block(const long long* first, const std::array<double, 3>* q, std::size_t nodes, int dims,
                              double d) {
    if (dims <= 0 || nodes == 0) return;  // no entries
    const std::size_t begin = first_.size();
    first_.insert(first_.end(), first, first + nodes);
    q_.insert(q_.end(), q, q + nodes);
    items_.push_back(Item{begin, first_.size(), std::min(dims, 3), d});
}

void TangentBlocks::add_entry(std::int32_t row, std::int32_t col, double value) {
    if (items_.empty() || items_.back().dims != 0) items_.push_back(Item{entries_.size(), entries_.size(), 0, 0.0});
    entries_.push_back(Triplet{row, col, value});
    items_.back().end = entries_.size();
}

void TangentBlocks::fold_into(TripletList& list, long long ndof, double least, int threads,
                              std::size_t expected) const {
    // Every entry of the rows of share `share` of `shares`, in the call's order.
    const auto mine = [ndof](long long row, int share, int shares) {
        return row >= 0 && row < ndof && (shares == 1 || share_of(static_cast<std::int32_t>(row), shares) == share);
    };
    const auto walk = [&](int share, int shares, auto&& emit) {
        for (const Item& item : items_) {
            if (item.dims == 0) {
                for (std::size_t k = item.begin; k < item.end; ++k) {
                    if (shares == 1 || share_of(entries_[k].row, shares) == share) emit(entries_[k]);
                }
                continue;
            }
            const std::size_t n = item.end - item.begin;
            const long long* f = first_.data() + item.begin;
            const std::array<double, 3>* q = q_.data() + item.begin;
            const int dims = item.dims;
            for (std::size_t a = 0; a < n; ++a) {
                unsigned rows = 0;
                for (int c = 0; c < dims; ++c) {
                    if (mine(f[a] + c, share, shares)) rows |= 1u << c;
                }
                if (rows == 0) continue;
                for (std::size_t b = 0; b < n; ++b) {
                    for (int c = 0; c < dims; ++c) {
                        if (((rows >> c) & 1u) == 0) continue;
                        const double qd = q[a][c] * item.d;
                        const auto row = static_cast<std::int32_t>(f[a] + c);
                        for (int e = 0; e < dims; ++e) {
                            const double v = qd * q[b][e];
                            const long long col = f[b] + e;
                            if (v == 0.0 || col < 0 || col >= ndof || std::abs(v) < least) continue;
                            emit(Triplet{row, static_cast<std::int32_t>(col), v});
                        }
                    }
                }
            }
        }
    };
    // The entries a share may give at most: its rows' entries, none left out.
    const auto bound = [&](int share, int shares) {
        std::size_t entries = 0;
        for (const Item& item : items_) {
            if (item.dims == 0) {
                for (std::size_t k = item.begin; k < item.end; ++k)
                    entries += shares == 1 || share_of(entries_[k].row, shares) == share ? 1 : 0;
                continue;
            }
            const std::size_t n = item.end - item.begin;
            std::size_t rows = 0;
            for (std::size_t a = 0; a < n; ++a)
                for (int c = 0; c < item.dims; ++c) rows += mine(first_[item.begin + a] + c, share, shares) ? 1 : 0;
            entries += rows * n * static_cast<std::size_t>(item.dims);
        }
        return entries;
    };

    const int shares = std::max(1, std::min(threads, 16));
    if (shares == 1 || bound(0, 1) < kSharedFrom) {
        TripletMerge merge(list);
        walk(0, 1, [&](const Triplet& t) {
            list.push_back(t);
            merge.fold_batch();
        });
        merge.fold();
        return;
    }

    // Each share folds on its own stretch of the list's room past its end, as
    // much of it as its rows' entries may fill, and on past it in a list of
    // its own; the stretches are then closed up and those lists added.
    std::vector<std::size_t> most(static_cast<std::size_t>(shares), 0);
#pragma omp parallel for schedule(static, 1) num_threads(shares)
    for (int s = 0; s < shares; ++s) most[static_cast<std::size_t>(s)] = bound(s, shares);
    std::size_t total = 0;
    for (std::size_t m : most) total += m;
    const std::size_t base = list.size();
    const std::size_t spare = list.capacity() - base;
    std::vector<std::size_t> stretch(static_cast<std::size_t>(shares) + 1, 0);
    for (std::size_t s = 0; s < most.size(); ++s) {
        const std::size_t share_room =
            total <= spare ? most[s] : static_cast<std::size_t>(static_cast<long double>(spare) * most[s] / total);
        stretch[s + 1] = stretch[s] + share_room;
    }
    list.resize(base + stretch.back());
    std::vector<std::size_t> held(static_cast<std::size_t>(shares), 0);
    std::vector<TripletList> overflow(static_cast<std::size_t>(shares));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(shares));
#pragma omp parallel for schedule(static, 1) num_threads(shares)
    for (int s = 0; s < shares; ++s) {
        const std::size_t si = static_cast<std::size_t>(s);
        try {
            ShareFold fold(list.data() + base + stretch[si], stretch[si + 1] - stretch[si],
                           expected / static_cast<std::size_t>(shares));
            walk(s, shares, [&](const Triplet& t) { fold.add(t); });
            held[si] = fold.count;
            overflow[si] = std::move(fold.overflow);
        } catch (...) {
            failures[si] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            list.resize(base);
            std::rethrow_exception(failure);
        }
    }
    std::size_t end = base;
    for (std::size_t s = 0; s < held.size(); ++s) {
        const std::size_t kept = std::min(held[s], stretch[s + 1] - stretch[s]);
        if (base + stretch[s] != end)
            std::memmove(list.data() + end, list.data() + base + stretch[s], kept * sizeof(Triplet));
        end += kept;
    }
    // The pages past the closed-up list that the shares wrote go back: they
    // would stand beside the conversion for nothing.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(list.data() + end) + page - 1) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(list.data() + list.size()) & ~(page - 1);
    if (page > 0 && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    list.resize(end);
    for (TripletList& more : overflow) {
        list.insert(list.end(), more.begin(), more.end());
        TripletList().swap(more);
    }
}

}  // namespace quellarion
