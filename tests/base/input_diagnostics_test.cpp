/*
 * Checks how errors become text and how they become the record of a failure. An InputDiagnostic
 * goes into an InputError, whose what() is built from the diagnostic's fields;
 * failure_info_from_exception then puts that text and the fields beside a stage name. Solution
 * errors take a shorter path, a code name in brackets and a message. Texts are compared whole, so
 * a change of order, spacing or null marker shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "results/solution_validation.hpp"

namespace quellarion {
namespace {

// Takes the code as a plain int, so that a case can hold a number outside the named codes, such as
// 9 or -1.
InputDiagnostic diag(int code, std::string keyword, std::string parameter, std::string source, int line,
                     std::string detail) {
    return InputDiagnostic{static_cast<InputErrorCode>(code), std::move(keyword), std::move(parameter),
                           std::move(source), line, std::move(detail)};
}

TEST(InputDiagnostics, Texts) {
    struct Case { InputDiagnostic d; std::string text; };
    // Keyword, parameter and detail are left out when empty, while source and line stay in the
    // text as null when there is nothing to give. A line counts when it is positive: 12 is
    // printed, 0 and -5 both become null.
    const std::vector<Case> cases = {
        {diag(0, "*FOO", "", "C:\\m\\a.inp", 12, "x"),
         "[UNSUPPORTED_KEYWORD] keyword=*FOO source=C:\\m\\a.inp line=12 detail=x"},
        {diag(2, "", "", "", 0, ""), "[INVALID_INPUT] source=null line=null"},
        {diag(1, "*STEP", "NLGEOM", "a.inp", 1, "不支持"),
         "[UNSUPPORTED_PARAMETER] keyword=*STEP parameter=NLGEOM source=a.inp line=1 detail=不支持"},
        {diag(3, "", "", "/r/out.asc2", -5, ""), "[OUTPUT_PATH_CONFLICT] source=/r/out.asc2 line=null"},
        {diag(4, "", "P", "", 7, ""), "[INVALID_COORDINATE_SYSTEM] parameter=P source=null line=7"},
        {diag(5, "", "", "", 0, "d"), "[INVALID_ELEMENT_GEOMETRY] source=null line=null detail=d"},
        {diag(9, "", "", "", 0, ""), "[INVALID_INPUT] source=null line=null"},
        {diag(-1, "", "", "", 0, ""), "[INVALID_INPUT] source=null line=null"},
    };
    for (const auto& c : cases) {
        const InputError e(c.d);
        EXPECT_EQ(std::string(e.what()), c.text);
        EXPECT_EQ(e.diagnostic.keyword, c.d.keyword);
        // The exception keeps the code as given: 9 stays 9 here although the text names it
        // INVALID_INPUT.
        EXPECT_EQ(static_cast<int>(e.diagnostic.code), static_cast<int>(c.d.code));
    }
}

TEST(InputDiagnostics, CodeNames) {
    const std::vector<std::string> input = {"UNSUPPORTED_KEYWORD", "UNSUPPORTED_PARAMETER", "INVALID_INPUT",
                                            "OUTPUT_PATH_CONFLICT", "INVALID_COORDINATE_SYSTEM",
                                            "INVALID_ELEMENT_GEOMETRY", "INVALID_INPUT"};
    const std::vector<std::string> solution = {"NONFINITE_RESULT", "SINGULAR_OR_MECHANISM",
                                               "RESIDUAL_OUT_OF_RANGE", "SMALL_STRAIN_OUT_OF_RANGE",
                                               "RESOURCE_LIMIT_EXCEEDED", "DIRECT_BACKEND_UNAVAILABLE",
                                               "NONFINITE_RESULT"};
    // The names are tied to the numbers 0 to 5, so reordering an enum fails here. 6 gets the
    // fallback, which for solution codes is the same text as code 0.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(input_error_code_name(static_cast<InputErrorCode>(i)), input[i]);
        EXPECT_EQ(solution_error_code_name(static_cast<SolutionErrorCode>(i)), solution[i]);
    }
}

TEST(SolutionValidation, Text) {
    const SolutionValidationError e(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED, "phase=x");
    EXPECT_STREQ(e.what(), "[RESOURCE_LIMIT_EXCEEDED] phase=x");
    EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
    // The blank after the bracket stays even when the message is empty.
    EXPECT_STREQ(SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT, "").what(), "[NONFINITE_RESULT] ");
    EXPECT_STREQ(SolutionValidationError(static_cast<SolutionErrorCode>(42), "m").what(), "[NONFINITE_RESULT] m");
    const std::runtime_error& base = e;
    EXPECT_STREQ(base.what(), "[RESOURCE_LIMIT_EXCEEDED] phase=x");
}

TEST(InputDiagnostics, MakeParseInputError) {
    const std::string cwd = std::filesystem::current_path().string();
    const InputError e = make_parse_input_error(std::runtime_error("无法打开 inp: model.inp"), "model.inp");
    // A relative name is placed below the current directory, while the detail keeps the message as
    // it was thrown.
    EXPECT_EQ(e.diagnostic.source, cwd + "/model.inp");
    EXPECT_EQ(e.diagnostic.line, 0);
    EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(std::string(e.what()),
              "[INVALID_INPUT] source=" + cwd + "/model.inp line=null detail=无法打开 inp: model.inp");

    EXPECT_EQ(make_parse_input_error(std::runtime_error(""), "/a/./b/../m.inp").diagnostic.source, "/a/m.inp");
    EXPECT_STREQ(make_parse_input_error(std::runtime_error(""), "/m.inp").what(),
                 "[INVALID_INPUT] source=/m.inp line=null");
    // An empty name stays empty and prints as null; it does not become the current directory.
    EXPECT_STREQ(make_parse_input_error(std::runtime_error("x"), "").what(),
                 "[INVALID_INPUT] source=null line=null detail=x");
    // A name that is not well-formed UTF-8 throws filesystem_error and yields no InputError: \xff
    // cannot occur in UTF-8, and \xc0\xaf is an overlong form of '/'.
    EXPECT_THROW(make_parse_input_error(std::runtime_error("x"), "bad\xff.inp"), std::filesystem::filesystem_error);
    EXPECT_THROW(make_parse_input_error(std::runtime_error("x"), "\xc0\xaf.inp"), std::filesystem::filesystem_error);
    EXPECT_NO_THROW(make_parse_input_error(std::runtime_error("x"), "模型.inp"));
}

TEST(FailureInfo, FromException) {
    // An InputError brings its own code, so the stage PARSE does not turn it into PARSE_ERROR.
    const InputError ie(diag(1, "*STEP", "NLGEOM", "d.inp", 3, "why"));
    const FailureInfo a = failure_info_from_exception(ie, "PARSE");
    EXPECT_EQ(a.stage, "PARSE");
    EXPECT_EQ(a.error_code, "UNSUPPORTED_PARAMETER");
    EXPECT_EQ(a.message, "[UNSUPPORTED_PARAMETER] keyword=*STEP parameter=NLGEOM source=d.inp line=3 detail=why");
    EXPECT_EQ(a.keyword, "*STEP");
    EXPECT_EQ(a.source, "d.inp");
    EXPECT_EQ(a.line, 3);

    const SolutionValidationError se(SolutionErrorCode::SINGULAR_OR_MECHANISM, "pivot");
    const FailureInfo b = failure_info_from_exception(se, "SOLVE");
    EXPECT_EQ(b.error_code, "SINGULAR_OR_MECHANISM");
    EXPECT_EQ(b.message, "[SINGULAR_OR_MECHANISM] pivot");
    EXPECT_EQ(b.keyword, "");
    EXPECT_EQ(b.source, "");
    EXPECT_EQ(b.line, 0);

    // A plain exception brings no code, so the stage picks one: exactly PARSE gives PARSE_ERROR,
    // and the other stages here, lower-case parse included, give SOLVER_ERROR.
    // LiveResultsBusyError follows the same rule.
    struct Case { std::string stage, code; };
    const std::vector<Case> cases = {{"PARSE", "PARSE_ERROR"}, {"PREFLIGHT", "SOLVER_ERROR"},
                                     {"SOLVE", "SOLVER_ERROR"}, {"parse", "SOLVER_ERROR"}};
    for (const auto& c : cases) {
        const FailureInfo f = failure_info_from_exception(std::runtime_error("boom"), c.stage);
        EXPECT_EQ(f.error_code, c.code) << c.stage;
        EXPECT_EQ(f.message, "boom");
        const FailureInfo busy = failure_info_from_exception(LiveResultsBusyError("busy"), c.stage);
        EXPECT_EQ(busy.error_code, c.code) << c.stage;
        EXPECT_EQ(busy.message, "busy");
        EXPECT_EQ(busy.stage, c.stage);
    }
}

TEST(FailureInfo, Defaults) {
    // A failure without a place in the input shows these same values, with 0 for no line.
    const FailureInfo f;
    EXPECT_TRUE(f.stage.empty() && f.error_code.empty() && f.message.empty() && f.keyword.empty() &&
                f.source.empty());
    EXPECT_EQ(f.line, 0);
}

}  // namespace
}  // namespace quellarion
