#include "solvers/csr_from_trips.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace quellarion::detail {

namespace {

constexpr double kDropBelow = 1e-30;

// Position first, then the value's bits: a total order, so the sorted list and
// with it the summation order of equal positions do not depend on the input
// order, the thread count or the sorting algorithm.
bool total_less(const Triplet& a, const Triplet& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.col != b.col) return a.col < b.col;
    return std::bit_cast<std::uint64_t>(a.value) < std::bit_cast<std::uint64_t>(b.value);
}

// Calls emit(row, col, sum) for every in-range run of equal positions in
// [k, count) whose sum is kept.
template <class Emit>
void walk_runs(int n, const TripletList& trips, std::size_t k, std::size_t count, Emit&& emit) {
    while (k < count) {
        const Triplet& t = trips[k];
        std::size_t end = k + 1;
        double sum = t.value;
        while (end < count && trips[end].row == t.row && trips[end].col == t.col) {
            sum += trips[end].value;
            ++end;
        }
        if (t.row >= 0 && t.row < n && t.col >= 0 && t.col < n && std::abs(sum) >= kDropBelow) {
            emit(t.row, t.col, sum);
        }
        k = end;
    }
}

// Moves the triplets, in place, into contiguous groups of row ranges (the last
// group holds rows outside [0, n)); returns the group boundaries.
std::vector<std::size_t> group_by_row_range(int n, TripletList& trips, std::size_t groups) {
    const auto group_of = [&](const Triplet& t) -> std::size_t {
        if (t.row < 0 || t.row >= n) return groups;
        return static_cast<std::size_t>(static_cast<std::int64_t>(t.row) * static_cast<std::int64_t>(groups) / n);
    };
    std::vector<std::size_t> bound(groups + 2, 0);
    for (const Triplet& t : trips) ++bound[group_of(t) + 1];
    for (std::size_t g = 0; g <= groups; ++g) bound[g + 1] += bound[g];
    std::vector<std::size_t> next(bound.begin(), bound.end() - 1);
    for (std::size_t g = 0; g <= groups; ++g) {
        while (next[g] < bound[g + 1]) {
            Triplet t = trips[next[g]];
            std::size_t h = group_of(t);
            while (h != g) {
                std::swap(t, trips[next[h]++]);
                h = group_of(t);
            }
            trips[next[g]++] = t;
        }
    }
    return bound;
}

}  // namespace

void csr_from_trips(int n, TripletList trips, std::vector<std::int64_t>& row_offsets,
                    std::vector<std::int32_t>& columns, std::vector<double>& values) {
    if (n < 0) throw std::invalid_argument("CSR 行数不能为负数");
    const std::size_t groups = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(n), 1024));
    const std::vector<std::size_t> bound = group_by_row_range(n, trips, groups);
    const auto ng = static_cast<std::int64_t>(groups);

    row_offsets.assign(static_cast<std::size_t>(n) + 1, 0);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t g = 0; g < ng; ++g) {
        const auto b = bound[static_cast<std::size_t>(g)], e = bound[static_cast<std::size_t>(g) + 1];
        std::sort(trips.begin() + static_cast<std::ptrdiff_t>(b), trips.begin() + static_cast<std::ptrdiff_t>(e),
                  total_less);
        walk_runs(n, trips, b, e, [&](int row, int, double) { ++row_offsets[static_cast<std::size_t>(row) + 1]; });
    }
    for (std::size_t i = 1; i < row_offsets.size(); ++i) {
        const std::int64_t prev = row_offsets[i - 1];
        const std::int64_t cur = row_offsets[i];
        if (prev < 0 || cur < 0 || cur > std::numeric_limits<std::int64_t>::max() - prev) {
            throw std::overflow_error("CSR 行偏移累计溢出或出现负数");
        }
        row_offsets[i] = prev + cur;
    }
    const auto total = static_cast<std::size_t>(row_offsets.back());
    columns.assign(total, 0);
    values.assign(total, 0.0);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t g = 0; g < ng; ++g) {
        const auto b = bound[static_cast<std::size_t>(g)], e = bound[static_cast<std::size_t>(g) + 1];
        if (b == e) continue;
        // The group's rows are contiguous, so its output starts at its first row.
        const auto first_row = static_cast<std::size_t>((g * static_cast<std::int64_t>(n) + ng - 1) / ng);
        auto pos = static_cast<std::size_t>(row_offsets[first_row]);
        walk_runs(n, trips, b, e, [&](int, int col, double sum) {
            columns[pos] = col;
            values[pos] = sum;
            ++pos;
        });
    }
}

}  // namespace quellarion::detail
