#pragma once
// A square sparse matrix in compressed-row form, built by the direct CSR
// assembly or converted from triplets, consumed by the multigrid solver.
#include <cstdint>
#include <vector>

namespace quellarion {

struct CsrMatrix {
    std::int32_t rows = 0;
    std::vector<std::int64_t> row_offsets;  // rows + 1 entries, first 0, last = entries
    std::vector<std::int32_t> columns;      // strictly ascending within a row
    std::vector<double> values;
    std::int32_t colours = 0;  // element colours of the direct assembly
    double graph_seconds = 0.0;
    double numeric_seconds = 0.0;
};

// Removes the entries with |value| < 1e-30 row by row, keeping the order of
// the rest, and gives back the spare capacity when more than an eighth of it
// would stay unused.
void drop_near_zero_entries(CsrMatrix& A);

}  // namespace quellarion
