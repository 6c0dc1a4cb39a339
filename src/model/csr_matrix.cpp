/*
 * Compacts a compressed-row matrix in place, in one pass whose write position never overtakes its
 * read position.
 */
#include "model/csr_matrix.hpp"

#include <cmath>
#include <cstddef>

namespace quellarion {

void drop_near_zero_entries(CsrMatrix& A) {
    std::size_t kept = 0, start = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(A.rows); ++i) {
        const auto end = static_cast<std::size_t>(A.row_offsets[i + 1]);
        for (std::size_t k = start; k < end; ++k) {
            if (std::abs(A.values[k]) >= 1e-30) {
                A.columns[kept] = A.columns[k];
                A.values[kept] = A.values[k];
                ++kept;
            }
        }
        // The old row end is saved before its offset is overwritten, because the next row is read
        // from there.
        start = end;
        A.row_offsets[i + 1] = static_cast<std::int64_t>(kept);
    }
    A.columns.resize(kept);
    A.values.resize(kept);
    // With 80 kept in room for 100, the spare 20 exceeds 10 and the arrays shrink.
    if (A.values.capacity() - kept > kept / 8) {
        A.columns.shrink_to_fit();
        A.values.shrink_to_fit();
    }
}

}  // namespace quellarion
