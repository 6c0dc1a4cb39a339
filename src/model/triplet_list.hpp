#pragma once
// Sparse matrix contributions as (row, column, value) entries; entries at one
// position add up, order carries no meaning. The consumer is given ndof beside it.
#include <cstdint>
#include <vector>

namespace quellarion {

struct Triplet {
    std::int32_t row = 0;
    std::int32_t col = 0;
    double value = 0.0;
};

using TripletList = std::vector<Triplet>;

}  // namespace quellarion
