#pragma once
// Dense solve of K u = f with some entries of u prescribed.
#include <vector>

#include "materials/linalg.hpp"

namespace quellarion {

// Errors of solve_dense (SolutionValidationError) pass through.
std::vector<double> solve_linear(const Matrix& K, const std::vector<double>& f,
                                 const std::vector<int>& prescribed_dofs,
                                 const std::vector<double>& prescribed_values);

}  // namespace quellarion
