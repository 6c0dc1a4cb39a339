/*
 * Maps an error code to its name and puts that name in brackets before the exception's message, so
 * text and code member agree.
 */
#include "base/solution_error.hpp"

namespace quellarion {

const char* solution_error_code_name(SolutionErrorCode code) noexcept {
    switch (code) {
        case SolutionErrorCode::NONFINITE_RESULT: return "NONFINITE_RESULT";
        case SolutionErrorCode::SINGULAR_OR_MECHANISM: return "SINGULAR_OR_MECHANISM";
        case SolutionErrorCode::RESIDUAL_OUT_OF_RANGE: return "RESIDUAL_OUT_OF_RANGE";
        case SolutionErrorCode::SMALL_STRAIN_OUT_OF_RANGE: return "SMALL_STRAIN_OUT_OF_RANGE";
        case SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED: return "RESOURCE_LIMIT_EXCEEDED";
        case SolutionErrorCode::DIRECT_BACKEND_UNAVAILABLE: return "DIRECT_BACKEND_UNAVAILABLE";
    }
    // Reached only by a value cast from outside the enumerators.
    return "NONFINITE_RESULT";
}

// SINGULAR_OR_MECHANISM with "pivot 7" reads "[SINGULAR_OR_MECHANISM] pivot 7".
SolutionValidationError::SolutionValidationError(SolutionErrorCode code_, const std::string& message)
    : std::runtime_error(std::string("[") + solution_error_code_name(code_) + "] " + message),
      code(code_) {}

}  // namespace quellarion
