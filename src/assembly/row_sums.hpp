#pragma once
// Per-row sums over a triplet list, added in list order whatever the thread count.
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct RowSums {
    std::vector<double> abs;   // sum of |value| over the row's entries
    std::vector<double> diag;  // sum of the row's diagonal entries
};

// Rows 0 .. ndof-1; entries with a row outside them are passed over. Every sum
// is bit for bit the one a single thread adding the entries in order would get.
RowSums row_sums_in_list_order(const TripletList& list, int ndof);

}  // namespace quellarion
