/*
 * Builds the exceptions for refused input and flattens a caught exception into a failure record. A
 * diagnostic is rendered into the what() text when its InputError is constructed and also kept as
 * fields. failure_info_from_exception reads those fields back by the exception's dynamic type, so
 * nothing has to parse the message.
 */
#include "base/input_diagnostics.hpp"

#include <filesystem>
#include <system_error>

#include "base/solution_error.hpp"

namespace quellarion {

const char* input_error_code_name(InputErrorCode code) noexcept {
    switch (code) {
        case InputErrorCode::UNSUPPORTED_KEYWORD: return "UNSUPPORTED_KEYWORD";
        case InputErrorCode::UNSUPPORTED_PARAMETER: return "UNSUPPORTED_PARAMETER";
        case InputErrorCode::INVALID_INPUT: return "INVALID_INPUT";
        case InputErrorCode::OUTPUT_PATH_CONFLICT: return "OUTPUT_PATH_CONFLICT";
        case InputErrorCode::INVALID_COORDINATE_SYSTEM: return "INVALID_COORDINATE_SYSTEM";
        case InputErrorCode::INVALID_ELEMENT_GEOMETRY: return "INVALID_ELEMENT_GEOMETRY";
    }
    // Reached only by a value outside the enumerators; having no default label lets compilers warn
    // when a new enumerator lacks a case.
    return "INVALID_INPUT";
}

namespace {

// The platform converters reject malformed UTF-8; POSIX paths are raw bytes,
// so the check is done here to keep that behaviour.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned int cp = 0;
        if (c < 0x80) { ++i; continue; }
        // 0xC0 and 0xC1 could only start overlong two-byte forms, so leaving them out here spares
        // that length a check below.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        // Must come before the loop, which reads up to s[i + len - 1].
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The bytes E0 80 80 decode to 0, which is overlong, and ED A0 80 to the surrogate 0xD800;
        // both are refused.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

std::string diagnostic_text(const InputDiagnostic& d) {
    std::string s = "[";
    s += input_error_code_name(d.code);
    s += "]";
    if (!d.keyword.empty()) s += " keyword=" + d.keyword;
    if (!d.parameter.empty()) s += " parameter=" + d.parameter;
    s += " source=";
    s += d.source.empty() ? std::string("null") : d.source;
    s += " line=";
    s += d.line >= 1 ? std::to_string(d.line) : std::string("null");
    if (!d.detail.empty()) s += " detail=" + d.detail;
    return s;
}

}  // namespace

// The base class is initialised before the member, so the text is built before d is moved from.
InputError::InputError(InputDiagnostic d)
    : std::runtime_error(diagnostic_text(d)), diagnostic(std::move(d)) {}

InputError make_parse_input_error(const std::exception& error, const std::string& deck_path) {
    namespace fs = std::filesystem;
    std::string source = deck_path;
    // A malformed path leaves by this throw, so the caller then gets a filesystem_error and no
    // InputError.
    if (!valid_utf8(deck_path))
        throw fs::filesystem_error("invalid UTF-8 in path", deck_path,
                                   std::make_error_code(std::errc::illegal_byte_sequence));
    // An empty path is an error for the absolute-path operation; keep it as is.
    if (!deck_path.empty()) {
        // With an error code instead of a throw, a failed lookup just leaves source as the path
        // given. Normalising is purely textual: "/run/a/../b" becomes "/run/b" without resolving
        // symbolic links.
        std::error_code ec;
        const fs::path abs = fs::absolute(fs::path(deck_path), ec);
        if (!ec) source = abs.lexically_normal().string();
    }
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_INPUT;
    d.source = std::move(source);
    // Any line below 1 is printed as line=null.
    d.line = 0;
    d.detail = error.what();
    return InputError(std::move(d));
}

FailureInfo failure_info_from_exception(const std::exception& error, const std::string& stage) {
    FailureInfo info;
    info.stage = stage;
    info.message = error.what();
    // The parameter and detail have no field of their own in the record; they survive inside
    // message, which holds the full diagnostic text.
    if (const auto* ie = dynamic_cast<const InputError*>(&error)) {
        info.error_code = input_error_code_name(ie->diagnostic.code);
        info.keyword = ie->diagnostic.keyword;
        info.source = ie->diagnostic.source;
        info.line = ie->diagnostic.line;
    } else if (const auto* se = dynamic_cast<const SolutionValidationError*>(&error)) {
        info.error_code = solution_error_code_name(se->code);
    } else {
        // Other exception types are told apart by the stage alone, compared exactly.
        info.error_code = stage == "PARSE" ? "PARSE_ERROR" : "SOLVER_ERROR";
    }
    return info;
}

}  // namespace quellarion
