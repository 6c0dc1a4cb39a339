#pragma once
// Checks of a run's frames and of dense solutions before they are used.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/solution_error.hpp"

namespace quellarion {

struct Model;
struct FieldResult;
struct Matrix;

// Deformation measures of a completed run, all 0 until set.
struct SolutionValidationReport {
    double max_u = 0.0;
    double characteristic_length = 0.0;
    double displacement_span = 0.0;
    double deformation_ratio = 0.0;
    double limit = 0.0;
};

// The checks below for one frame after another, each as it is made, so that a
// frame need not stay in memory for them; finish gives what
// validate_solution_results gives for the same frames in the same order.
class FrameChecks {
public:
    explicit FrameChecks(const Model& model);
    void add(const FieldResult& frame);
    SolutionValidationReport finish(const Model& model, double limit) const;
    std::size_t count() const { return frames; }

private:
    std::vector<std::int32_t> measured;  // measured node ids, ascending
    std::size_t frames = 0;
    double max_u = 0.0;
    double displacement_span = 0.0;
    std::exception_ptr failure;
};

// Refuses a non-finite coordinate or frame value (NONFINITE_RESULT, with a
// locator such as "field=U node=12 frame=3 component=2") and a non-constant
// displacement field on a model of zero extent (SMALL_STRAIN_OUT_OF_RANGE).
// The ratio is reported, not compared with the limit. Throws
// std::invalid_argument for a limit that is not finite and positive.
SolutionValidationReport validate_solution_results(const Model& model,
                                                   const std::vector<FieldResult>& frames,
                                                   bool nlgeom, double limit);

// Refuses (NONFINITE_RESULT, "field=SUMMARY key=<name>") the first of the
// named numbers that is not finite: a summary never stands for a number it
// cannot give.
void validate_summary_numbers(const std::vector<std::pair<const char*, double>>& numbers);

// Relative residual of the dense solve K x = f over the rows not excluded.
// Refuses a non-finite entry of K, f or x (NONFINITE_RESULT) and a residual
// that is not finite or above the limit (RESIDUAL_OUT_OF_RANGE). Throws
// std::invalid_argument when the sizes disagree.
double validate_dense_linear_residual(const Matrix& K, const std::vector<double>& f,
                                      const std::vector<double>& x,
                                      const std::vector<int>& excluded, double limit);

}  // namespace quellarion
