#pragma once
// Sparse Cholesky (L L^T) of a symmetric matrix given by its lower triangle:
// a multifrontal factorisation over the supernodes of the pattern, on the
// analysis, tasks, tiles and pools of the multifrontal LU
// (solvers/frontal_plan.hpp, solvers/frontal_tasks.hpp). The work of a front
// does not depend on the thread count, and neither do the bits of factor and
// solve. The analysis reads the pattern's lower triangle only. A pivot that
// is not positive and finite refuses the factor.
#include <cstdint>
#include <memory>
#include <vector>

#include "solvers/frontal_factor.hpp"

namespace quellarion {

class SupernodalLlt : public FrontalFactor {
public:
    SupernodalLlt();
    ~SupernodalLlt() override;
    // Numeric factor of values in the analysed pattern on at most threads
    // threads. False when a pivot is not positive or not finite: no factor
    // is kept then.
    bool factor(const double* values, int threads);
    // x = A^-1 b by L and L^T (b and x may not overlap).
    void solve(const double* b, double* x) const;

    // Entries of L (diagonal included, each supernode's triangle counted
    // once); 0 without a factor.
    std::uint64_t nonzeros() const;
    // The smallest and largest pivot of the equivalent L D L^T (the squared
    // diagonal of L); 0 without a factor.
    double smallest_pivot() const;
    double largest_pivot() const;

private:
    class Numeric;
    // The factor holds per supernode the m x k panel of L (rows in the
    // front's order; the part above the diagonal is not used).
    double smallest_ = 0.0, largest_ = 0.0;
};

}  // namespace quellarion
