#pragma once
// Hyperfoam coefficients fitted to the test-data blocks that follow a
// *HYPERFOAM, TEST DATA INPUT keyword line.

#include <cstddef>
#include <vector>

#include "input/deck/parse_state.hpp"

namespace quellarion {

struct FittedHyperfoam {
    int n = 1;                  // may become 2 for a simple-shear curve
    std::vector<double> coeffs; // 3N values in the order of the hyperfoam coefficients
    std::size_t resume = 0;     // the line after the last test-data block
};

// state.line_index is on the *HYPERFOAM line; has_own_data: the keyword has
// data lines of its own; next: the line after them. Refusals name the
// *HYPERFOAM line; a fit's failure becomes an INVALID_INPUT with its message.
FittedHyperfoam fit_hyperfoam_test_data(const ParseState& state, int n, bool has_own_data,
                                        std::size_t next);

}  // namespace quellarion
