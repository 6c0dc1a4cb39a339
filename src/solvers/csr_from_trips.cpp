#include "solvers/csr_from_trips.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace quellarion::detail {

namespace {

constexpr double kDropBelow = 1e-30;

// Calls emit(row, col, sum) for every in-range run of equal positions whose sum
// is kept; the list is sorted by row, then column.
template <class Emit>
void walk_runs(int n, const TripletList& trips, Emit&& emit) {
    const std::size_t count = trips.size();
    std::size_t k = 0;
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

}  // namespace

void csr_from_trips(int n, TripletList trips, std::vector<std::int64_t>& row_offsets,
                    std::vector<std::int32_t>& columns, std::vector<double>& values) {
    if (n < 0) throw std::invalid_argument("CSR 行数不能为负数");
    std::sort(trips.begin(), trips.end(), [](const Triplet& a, const Triplet& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    row_offsets.assign(static_cast<std::size_t>(n) + 1, 0);
    walk_runs(n, trips, [&](int row, int, double) { ++row_offsets[static_cast<std::size_t>(row) + 1]; });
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
    std::size_t pos = 0;
    walk_runs(n, trips, [&](int, int col, double sum) {
        columns[pos] = col;
        values[pos] = sum;
        ++pos;
    });
}

}  // namespace quellarion::detail
