#pragma once
// Triplets to compressed rows: entries at one position are summed, sums below
// 1e-30 in magnitude dropped, triplets outside [0, n) skipped.
#include <cstdint>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion::detail {

// Replaces the three lists. Throws std::invalid_argument for n < 0 and
// std::overflow_error when the row offsets overflow.
void csr_from_trips(int n, TripletList trips, std::vector<std::int64_t>& row_offsets,
                    std::vector<std::int32_t>& columns, std::vector<double>& values);

}  // namespace quellarion::detail
