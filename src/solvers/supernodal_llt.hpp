#pragma once
// Sparse Cholesky (L L^T) of a symmetric matrix given by its lower triangle:
// a multifrontal factorisation over the supernodes of the pattern, on the
// analysis, tasks, tiles and pools of the multifrontal LU
// (solvers/frontal_plan.hpp, solvers/frontal_tasks.hpp). The work of a front
// does not depend on the thread count, and neither do the bits of factor and
// solve. A pivot that is not positive and finite refuses the factor.
#include <cstdint>
#include <memory>
#include <vector>

namespace quellarion {

struct FrontalPlan;
struct ColumnPattern;
class FactorStorage;

class SupernodalLlt {
public:
    SupernodalLlt();
    ~SupernodalLlt();
    SupernodalLlt(const SupernodalLlt&) = delete;
    SupernodalLlt& operator=(const SupernodalLlt&) = delete;

    // Analysis of an n x n compressed-column pattern (rows ascending within a
    // column); entries above the diagonal are not read. False when it cannot
    // serve (an index limit, a failed ordering).
    bool analyse(int n, const int* outer, const int* inner);
    // Whether the analysis was made for exactly this pattern.
    bool analysed_for(int n, const int* outer, const int* inner) const;
    // The same for a pattern that the analysis then shares (made from it, or
    // found equal to the one it was made for): one copy for the conversion's
    // map and the factor.
    bool analyse(std::shared_ptr<const ColumnPattern> pattern);
    bool serves(const std::shared_ptr<const ColumnPattern>& pattern);
    // Numeric factor of values in the analysed pattern on at most threads
    // threads. False when a pivot is not positive or not finite: no factor
    // is kept then.
    bool factor(const double* values, int threads);
    // x = A^-1 b by L and L^T (b and x may not overlap).
    void solve(const double* b, double* x) const;

    bool factored() const;
    void release_numeric();
    // What the analysis foresees for one numeric factor (0 before an analysis).
    double flops_estimate() const;
    double bytes_estimate() const;
    // Entries of L (diagonal included, each supernode's triangle counted
    // once); 0 without a factor.
    std::uint64_t nonzeros() const;
    // The smallest and largest pivot of the equivalent L D L^T (the squared
    // diagonal of L); 0 without a factor.
    double smallest_pivot() const;
    double largest_pivot() const;

private:
    class Numeric;
    std::unique_ptr<FrontalPlan> plan_;
    // Per supernode the m x k panel of L (rows in the front's order; the
    // part above the diagonal is not used).
    std::unique_ptr<FactorStorage> factor_;
    bool factored_ = false;
    int threads_ = 1;
    double smallest_ = 0.0, largest_ = 0.0;
};

}  // namespace quellarion
