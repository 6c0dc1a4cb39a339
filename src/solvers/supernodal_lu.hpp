#pragma once
// Sparse LU of a matrix whose pattern is (or is made) symmetric: a multifrontal
// factorisation over the supernodes of the symmetrised pattern, each front an
// LU with row pivoting among its fully summed rows only, so that the analysis
// fixes every front's shape. The threads take fronts as their children are
// done and share a large front's column tiles; the work of a front does not
// depend on the thread count, and neither do the bits of factor and solve.
// A front whose pivots fail the threshold makes the factor fail; the caller
// then factors with a general pivoting LU.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "solvers/frontal_factor.hpp"

namespace quellarion {

class SupernodalLu : public FrontalFactor {
public:
    SupernodalLu();
    ~SupernodalLu() override;
    // Numeric factor of values in the analysed pattern on at most threads
    // threads. False when a pivot is zero, not finite, or below the threshold
    // against its column: no factor is kept then.
    bool factor(const double* values, int threads);
    // x = A^-1 b, refined against A (the analysed pattern with values, which
    // need not be those factored), on the threads of a large factor. Returns
    // the relative residual |A x - b|_inf / max(|A|_inf |x|_inf, |b|_inf, 1).
    double solve(const double* values, const double* b, double* x) const;

    void release_numeric() override;
    // Entries of L and U of the factor (the diagonal once); 0 without a factor.
    std::uint64_t nonzeros() const;

private:
    class Numeric;
    // The factor holds per supernode the m x k panel (L and U of its
    // columns, L's rows in the front's final order), then the k x (m - k)
    // block of U.
    std::vector<int> pivots_;     // per supernode column: the row swapped in (local, 1-based)
};

}  // namespace quellarion
