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

namespace quellarion {

struct FrontalPlan;
struct ColumnPattern;
class FactorStorage;

class SupernodalLu {
public:
    SupernodalLu();
    ~SupernodalLu();
    SupernodalLu(const SupernodalLu&) = delete;
    SupernodalLu& operator=(const SupernodalLu&) = delete;

    // Analysis of an n x n compressed-column pattern (rows ascending within a
    // column). False when it cannot serve (an index limit, a failed ordering).
    bool analyse(int n, const int* outer, const int* inner);
    // Whether the analysis was made for exactly this pattern.
    bool analysed_for(int n, const int* outer, const int* inner) const;
    // The same for a pattern that the analysis then shares (made from it, or
    // found equal to the one it was made for): one copy for the conversion's
    // map and the factor.
    bool analyse(std::shared_ptr<const ColumnPattern> pattern);
    bool serves(const std::shared_ptr<const ColumnPattern>& pattern);
    // Numeric factor of values in the analysed pattern on at most threads
    // threads. False when a pivot is zero, not finite, or below the threshold
    // against its column: no factor is kept then.
    bool factor(const double* values, int threads);
    // x = A^-1 b, refined against A (the analysed pattern with values, which
    // need not be those factored), on the threads of a large factor. Returns
    // the relative residual |A x - b|_inf / max(|A|_inf |x|_inf, |b|_inf, 1).
    double solve(const double* values, const double* b, double* x) const;

    bool factored() const;
    void release_numeric();
    // What the analysis foresees for one numeric factor (0 before an analysis).
    double flops_estimate() const;
    double bytes_estimate() const;
    // Entries of L and U of the factor (the diagonal once); 0 without a factor.
    std::uint64_t nonzeros() const;

private:
    class Numeric;
    std::unique_ptr<FrontalPlan> plan_;
    // Per supernode: the m x k panel (L and U of its columns, L's rows in
    // the front's final order), then the k x (m - k) block of U.
    std::unique_ptr<FactorStorage> factor_;
    std::vector<int> pivots_;     // per supernode column: the row swapped in (local, 1-based)
    bool factored_ = false;
    int threads_ = 1;  // those of the factor, for its solves
};

}  // namespace quellarion
