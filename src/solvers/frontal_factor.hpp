#pragma once
// What the multifrontal LU and Cholesky share: the analysis of one pattern,
// kept for the numeric factors of its values, and the storage of the factor.
#include <memory>

namespace quellarion {

struct FrontalPlan;
struct ColumnPattern;
class FactorStorage;
enum class FrontLayout;

class FrontalFactor {
public:
    FrontalFactor(const FrontalFactor&) = delete;
    FrontalFactor& operator=(const FrontalFactor&) = delete;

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
    // Takes an analysis made elsewhere in place of its own; false (and
    // nothing taken) for one of the other layout.
    bool adopt(std::unique_ptr<FrontalPlan>& plan);

    bool factored() const { return factored_; }
    // Drops the numeric factor; with keep_storage set its storage stays for
    // the next factor of the same analysis.
    virtual void release_numeric();
    // With keep set, the factor's storage outlives release_numeric: the
    // factors of a Newton sequence then write pages already mapped instead
    // of faulting in and clearing fresh ones every time (docs/performance.md).
    void set_keep_storage(bool keep);
    // Drops the numeric factor and its storage.
    void release_storage();
    // What the analysis foresees for one numeric factor (0 before an analysis).
    double flops_estimate() const;
    double bytes_estimate() const;

protected:
    explicit FrontalFactor(FrontLayout layout);
    virtual ~FrontalFactor();

    FrontLayout layout_;
    std::unique_ptr<FrontalPlan> plan_;
    std::unique_ptr<FactorStorage> factor_;
    bool factored_ = false;
    bool keep_storage_ = false;
    int threads_ = 1;  // those of the factor, for its solves
};

}  // namespace quellarion
