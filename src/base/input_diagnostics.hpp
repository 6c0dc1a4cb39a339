#pragma once
// Refused input as exceptions carrying a machine-readable code, and the
// failure record the run entry points build from a caught exception.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace quellarion {

enum class InputErrorCode : int {
    UNSUPPORTED_KEYWORD = 0,
    UNSUPPORTED_PARAMETER = 1,
    INVALID_INPUT = 2,
    OUTPUT_PATH_CONFLICT = 3,
    INVALID_COORDINATE_SYSTEM = 4,
    INVALID_ELEMENT_GEOMETRY = 5,
};

// Out-of-range values are named "INVALID_INPUT".
const char* input_error_code_name(InputErrorCode code) noexcept;

struct InputDiagnostic {
    InputErrorCode code = InputErrorCode::INVALID_INPUT;
    std::string keyword;
    std::string parameter;
    std::string source;
    std::int32_t line = 0;  // below 1: no line
    std::string detail;
};

class InputError : public std::runtime_error {
public:
    explicit InputError(InputDiagnostic diagnostic);
    InputDiagnostic diagnostic;
};

// Raised when the result directory's lock file cannot be taken.
class LiveResultsBusyError : public std::runtime_error {
public:
    explicit LiveResultsBusyError(const std::string& message) : std::runtime_error(message) {}
};

// Wraps any exception raised while a deck is read as INVALID_INPUT naming
// the absolute deck path.
InputError make_parse_input_error(const std::exception& error, const std::string& deck_path);

struct FailureInfo {
    std::string stage;
    std::string error_code;
    std::string message;
    std::string keyword;
    std::string source;
    std::int32_t line = 0;
};

FailureInfo failure_info_from_exception(const std::exception& error, const std::string& stage);

struct InputWarning {
    std::string keyword;
    std::string source;
    std::int32_t line = 0;
    std::string message;
};

}  // namespace quellarion
