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
    release_numeric();
    plan_ = analyse_fronts(n, outer, inner, layout_);
    return plan_ != nullptr;
}

bool FrontalFactor::analyse(std::shared_ptr<const ColumnPattern> pattern) {
    release_numeric();
    plan_ = analyse_fronts(std::move(pattern), layout_);
    return plan_ != nullptr;
}

bool FrontalFactor::serves(const std::shared_ptr<const ColumnPattern>& pattern) { return plan_ && plan_->serves(pattern); }

void FrontalFactor::release_numeric() {
    factored_ = false;
    factor_->release();
}

double FrontalFactor::flops_estimate() const { return plan_ ? plan_->flops : 0.0; }

double FrontalFactor::bytes_estimate() const { return plan_ ? plan_->bytes : 0.0; }

}  // namespace quellarion
