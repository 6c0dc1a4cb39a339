/*
 * Turns refusals found once the deck is read into thrown InputError diagnostics: the two reject
 * functions supply the keyword and wording, and one helper fills the record under a single error
 * code.
 */
#include "input/checks/rejection_policy.hpp"

#include "base/input_diagnostics.hpp"

namespace quellarion {

const char* const kUnusedDefinitionText =
    "该关键字在当前分析步中实际未被使用，已自动跳过其数据行并继续求解";

std::string deck_line_text(int line) {
    return line >= 1 ? std::to_string(line) : std::string("未知");
}

namespace {

[[noreturn]] void throw_after_deck(const std::string& source, int line,
                                   const std::string& keyword, const std::string& parameter,
                                   const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
    d.keyword = keyword;
    d.parameter = parameter;
    d.source = source;
    d.line = line;
    d.detail = detail;
    throw InputError(std::move(d));
}

}  // namespace

void reject_composite_shell_binding(const std::string& source, int line) {
    throw_after_deck(source, line, "*SHELL SECTION", "COMPOSITE",
                     "复合壳 ELSET 必须唯一绑定已存在的 S3/S4 单元、材料和总厚度");
}

void reject_contact_pair_parameter(const std::string& deck_path, const std::string& parameter,
                                   const std::string& text) {
    // The caller passes a path but no line, so the diagnostic carries 0, which deck_line_text
    // would render as "未知".
    throw_after_deck(deck_path, 0, "*CONTACT PAIR", parameter, text);
}

}  // namespace quellarion
