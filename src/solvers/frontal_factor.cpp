/*
 * Holds one analysis and the factor storage that the LU and Cholesky factors build on. Each way to
 * bring in a plan, by analyse or by adopt, first drops the old factor and its storage, so no
 * factor outlives the plan it was made with.
 */
#include "solvers/frontal_factor.hpp"

#include <utility>

#include "solvers/frontal_plan.hpp"
#include "solvers/frontal_tasks.hpp"

namespace quellarion {

FrontalFactor::FrontalFactor(FrontLayout layout) : layout_(layout), factor_(std::make_unique<FactorStorage>()) {}
FrontalFactor::~FrontalFactor() = default;

bool FrontalFactor::analysed_for(int n, const int* outer, const int* inner) const {
    return plan_ && plan_->fits(n, outer, inner);
}

bool FrontalFactor::analyse(int n, const int* outer, const int* inner) {
    release_storage();
    plan_ = analyse_fronts(n, outer, inner, layout_);
    return plan_ != nullptr;
}

bool FrontalFactor::analyse(std::shared_ptr<const ColumnPattern> pattern) {
    release_storage();
    plan_ = analyse_fronts(std::move(pattern), layout_);
    return plan_ != nullptr;
}

// The layout is checked before the release, so a refused plan leaves the current plan and factor
// as they were.
bool FrontalFactor::adopt(std::unique_ptr<FrontalPlan>& plan) {
    if (!plan || plan->layout != layout_) return false;
    release_storage();
    plan_ = std::move(plan);
    return true;
}

bool FrontalFactor::serves(const std::shared_ptr<const ColumnPattern>& pattern) { return plan_ && plan_->serves(pattern); }

void FrontalFactor::release_numeric() {
    factored_ = false;
    if (!keep_storage_) factor_->release();
}

// A live factor keeps its storage here; release_numeric then frees it.
void FrontalFactor::set_keep_storage(bool keep) {
    keep_storage_ = keep;
    if (!keep && !factored_) factor_->release();
}

void FrontalFactor::release_storage() {
    // This alone spares the storage when keep_storage_ is set.
    release_numeric();
    factor_->release();
}

double FrontalFactor::flops_estimate() const { return plan_ ? plan_->flops : 0.0; }

double FrontalFactor::bytes_estimate() const { return plan_ ? plan_->bytes : 0.0; }

}  // namespace quellarion
