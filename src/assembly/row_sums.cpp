/*
 * Sums absolute values and diagonal entries per row of a triplet list, in parallel but with the
 * rounding of a serial pass. Each segment fills private sums and marks the rows it met. Rows met
 * by one segment are copied out, and rows met by several are added afresh from the list, because
 * floating-point addition is not associative and joining partial sums could change the last bits.
 */
#include "assembly/row_sums.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quellarion {

namespace {

bool add_entry(const Triplet& t, int ndof, double* abs, double* diag) {
    // The range test comes before any write, so a false return leaves both arrays untouched and
    // the caller must not mark the row.
    if (t.row < 0 || t.row >= ndof) return false;
    abs[t.row] += std::abs(t.value);
    if (t.col == t.row) diag[t.row] += t.value;
    return true;
}

// Below this many entries per segment a second thread costs more than it saves.
constexpr std::size_t kMinSegment = std::size_t{1} << 18;

}  // namespace

// The list is cut into segments scanned in parallel. A row met in one segment
// only takes that segment's sums as they are (the same additions in the same
// order); the few rows met in several (the DOFs of nodes on a cut) are summed
// again over their entries, in list order.
RowSums row_sums_in_list_order(const TripletList& list, int ndof) {
    RowSums out;
    if (ndof <= 0) return out;
    const std::size_t rows = static_cast<std::size_t>(ndof);
    out.abs.assign(rows, 0.0);
    out.diag.assign(rows, 0.0);
    // A list of 1,000,000 entries gives 1,000,000 / 262,144 = 3 segments, even with eight threads;
    // a short list gives 0, raised to 1.
    const std::size_t most = std::max<std::size_t>(1, list.size() / kMinSegment);
    const int segments = static_cast<int>(
        std::min<std::size_t>(most, static_cast<std::size_t>(std::max(1, omp_get_max_threads()))));
    if (segments == 1) {
        for (const Triplet& t : list) add_entry(t, ndof, out.abs.data(), out.diag.data());
        return out;
    }
    const std::size_t step = list.size() / static_cast<std::size_t>(segments);
    const auto begin_of = [&](int k) { return step * static_cast<std::size_t>(k); };
    // The last segment also takes the remainder: 1,000,000 entries in three segments have a step
    // of 333,333, and the last one runs from 666,666 to 1,000,000.
    const auto end_of = [&](int k) { return k + 1 == segments ? list.size() : begin_of(k + 1); };

    std::vector<std::vector<double>> part_abs(static_cast<std::size_t>(segments));
    std::vector<std::vector<double>> part_diag(static_cast<std::size_t>(segments));
    // Bytes rather than vector<bool>, whose packed bits could not be written from several threads
    // for neighbouring rows; this matters for shared below.
    std::vector<std::vector<unsigned char>> met(static_cast<std::size_t>(segments));
#pragma omp parallel for schedule(static, 1) num_threads(segments)
    for (int k = 0; k < segments; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        part_abs[kk].assign(rows, 0.0);
        part_diag[kk].assign(rows, 0.0);
        met[kk].assign(rows, 0);
        double* a = part_abs[kk].data();
        double* d = part_diag[kk].data();
        unsigned char* m = met[kk].data();
        for (std::size_t i = begin_of(k), end = end_of(k); i < end; ++i) {
            if (add_entry(list[i], ndof, a, d)) m[list[i].row] = 1;
        }
    }

    std::vector<unsigned char> shared(rows, 0);
    std::size_t shared_rows = 0;
#pragma omp parallel for schedule(static) reduction(+ : shared_rows)
    for (std::int64_t r = 0; r < static_cast<std::int64_t>(rows); ++r) {
        const auto rr = static_cast<std::size_t>(r);
        int only = -1;
        int count = 0;
        for (int k = 0; k < segments; ++k) {
            if (!met[static_cast<std::size_t>(k)][rr]) continue;
            only = k;
            ++count;
        }
        // A shared row is not copied, so its output stays at 0.0, the start value the second
        // summation needs. A row met by no segment keeps 0.0 as its result.
        if (count == 1) {
            out.abs[rr] = part_abs[static_cast<std::size_t>(only)][rr];
            out.diag[rr] = part_diag[static_cast<std::size_t>(only)][rr];
        } else if (count > 1) {
            shared[rr] = 1;
            ++shared_rows;
        }
    }
    // Swapping with an empty vector releases the memory, which clear() would not; these arrays
    // take segments times rows entries each.
    std::vector<std::vector<double>>().swap(part_abs);
    std::vector<std::vector<double>>().swap(part_diag);
    std::vector<std::vector<unsigned char>>().swap(met);
    if (shared_rows == 0) return out;

    std::vector<std::vector<std::size_t>> picks(static_cast<std::size_t>(segments));
#pragma omp parallel for schedule(static, 1) num_threads(segments)
    for (int k = 0; k < segments; ++k) {
        std::vector<std::size_t>& mine = picks[static_cast<std::size_t>(k)];
        for (std::size_t i = begin_of(k), end = end_of(k); i < end; ++i) {
            const std::int32_t r = list[i].row;
            if (r >= 0 && r < ndof && shared[static_cast<std::size_t>(r)]) mine.push_back(i);
        }
    }
    // This loop has to stay serial and in segment order: indices ascend within each segment and
    // the segments follow one another, so the entries of a shared row are added in list order.
    for (const std::vector<std::size_t>& mine : picks) {
        for (std::size_t i : mine) add_entry(list[i], ndof, out.abs.data(), out.diag.data());
    }
    return out;
}

}  // namespace quellarion
