#pragma once
// Refused numerical results and exceeded resource limits.

#include <stdexcept>
#include <string>

namespace quellarion {

enum class SolutionErrorCode : int {
    NONFINITE_RESULT = 0,
    SINGULAR_OR_MECHANISM = 1,
    RESIDUAL_OUT_OF_RANGE = 2,
    SMALL_STRAIN_OUT_OF_RANGE = 3,
    RESOURCE_LIMIT_EXCEEDED = 4,
    DIRECT_BACKEND_UNAVAILABLE = 5,
};

// Out-of-range values are named "NONFINITE_RESULT".
const char* solution_error_code_name(SolutionErrorCode code) noexcept;

class SolutionValidationError : public std::runtime_error {
public:
    SolutionValidationError(SolutionErrorCode code, const std::string& message);
    SolutionErrorCode code;
};

}  // namespace quellarion
