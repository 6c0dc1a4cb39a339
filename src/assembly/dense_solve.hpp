#pragma once
// Dense solve of K u = f with some entries of u prescribed.
#include <vector>

#include "materials/linalg.hpp"

namespace quellarion {

// Errors of solve_dense (SolutionValidationError) pass through. K must be square
// with f of its size (std::invalid_argument otherwise); a DOF listed twice in the
// prescribed list takes its later value.
std::vector<double> solve_linear(const Matrix& K, const std::vector<double>& f,
                                 const std::vector<int>& prescribed_dofs,
                                 const std::vector<double>& prescribed_values);
// The same solve in K's own storage: K is consumed, no copy of it is made.
std::vector<double> solve_linear(Matrix&& K, const std::vector<double>& f,
                                 const std::vector<int>& prescribed_dofs,
                                 const std::vector<double>& prescribed_values);

}  // namespace quellarion
