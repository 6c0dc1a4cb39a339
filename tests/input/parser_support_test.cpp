#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/deck/parser_support.hpp"

namespace quellarion {
namespace {

const std::string kDir = std::string(QLR_TEST_DECKS) + "/parser_support";

ParseState load_state() {
    ParseState st;
    st.deck_path = kDir + "/main.inp";
    load_inp_lines(st.deck_path, st.lines, st.line_files, st.line_numbers, 0);
    return st;
}

std::size_t index_of(const ParseState& st, const std::string& text) {
    for (std::size_t i = 0; i < st.lines.size(); ++i) {
        if (st.lines[i].find(text) != std::string::npos) return i;
    }
    ADD_FAILURE() << "no line " << text;
    return 0;
}

TEST(ParserSupport, DataBlocksSkipCommentsAndEndAtTheNextKeyword) {
    const ParseState st = load_state();
    const std::size_t node = index_of(st, "*NODE");
    DataBlock block = collect_data_lines(st, node + 1);
    EXPECT_EQ(block.lines, (std::vector<std::string>{"1, 0, 0, 0", "2, 1, 0, 0"}));
    EXPECT_EQ(block.next, index_of(st, "*ELEMENT"));  // an indented keyword line ends it

    const std::size_t heading = index_of(st, "*HEADING");
    block = collect_data_lines(st, heading + 1);
    EXPECT_TRUE(block.lines.empty());
    EXPECT_EQ(block.next, node);

    const std::size_t step = index_of(st, "*STEP");
    block = collect_data_lines(st, step + 1);
    EXPECT_EQ(block.lines, (std::vector<std::string>{"1, 2"}));
    EXPECT_EQ(block.next, st.lines.size());
    EXPECT_EQ(collect_data_lines(st, st.lines.size() + 3).next, st.lines.size() + 3);
}

InputDiagnostic caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const InputError& e) {
        return e.diagnostic;
    }
    ADD_FAILURE() << "no InputError";
    return {};
}

TEST(ParserSupport, RefusalsNameTheKeywordLineInsideIncludedFiles) {
    ParseState st = load_state();
    st.line_index = index_of(st, "*BOUNDARY");
    st.keyword = "*BOUNDARY";
    const std::string included = kDir + "/included.inp";
    // The handler has read its data lines; the refusal still names its keyword line.
    const DataBlock block = collect_data_lines(st, st.line_index + 1);
    ASSERT_EQ(block.lines.size(), 2u);
    double value = 0.0;
    parse_data_value(st, "1.5d0", value);
    EXPECT_DOUBLE_EQ(value, 1.5);

    InputDiagnostic d = caught([&] { parse_data_value(st, "2mm", value); });
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(d.keyword, "*BOUNDARY");
    EXPECT_EQ(d.parameter, "DATA");
    EXPECT_EQ(d.source, included);
    EXPECT_EQ(d.line, 3);
    EXPECT_EQ(d.detail, "输入文件第 3 行关键字 *BOUNDARY 的关键参数 DATA 尚未实现，不能静默丢弃");

    d = caught([&] { reject_unsupported_keyword(st, "*FOO"); });
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_KEYWORD);
    EXPECT_EQ(d.parameter, "");
    EXPECT_EQ(d.source, included);
    EXPECT_EQ(d.line, 3);
    EXPECT_EQ(d.detail,
              "输入文件第 3 行包含不支持的关键字 *FOO，该输入关键字没有实际处理分支，不能继续求解");

    st.line_index = index_of(st, "*STEP");
    d = caught([&] { reject_unimplemented_parameter(st, "*STEP", "PERTURBATION"); });
    EXPECT_EQ(d.source, st.deck_path);
    EXPECT_EQ(d.line, 10);
    EXPECT_EQ(d.detail,
              "输入文件第 10 行关键字 *STEP 的关键参数 PERTURBATION 尚未实现，不能静默丢弃");
}

TEST(ParserSupport, UnknownLineShowsUnknownAndLineZero) {
    ParseState st = load_state();
    st.line_index = st.lines.size() + 5;
    InputDiagnostic d = caught([&] { reject_unsupported_keyword(st, "*X"); });
    EXPECT_EQ(d.source, st.deck_path);
    EXPECT_EQ(d.line, 0);
    EXPECT_EQ(d.detail,
              "输入文件第 未知 行包含不支持的关键字 *X，该输入关键字没有实际处理分支，不能继续求解");
    EXPECT_EQ(line_source_file(st, st.lines.size()), st.deck_path);
}

TEST(ParserSupport, WarningsAreRecordedForTheCurrentLine) {
    ParseState st = load_state();
    st.line_index = index_of(st, "*BOUNDARY");
    push_keyword_warning(st, "*BOUNDARY", "已忽略");
    ASSERT_EQ(st.model.warnings.size(), 1u);
    const InputWarning& w = st.model.warnings[0];
    EXPECT_EQ(w.keyword, "*BOUNDARY");
    EXPECT_EQ(w.source, kDir + "/included.inp");
    EXPECT_EQ(w.line, 3);
    EXPECT_EQ(w.message, "输入文件第 3 行包含关键字 *BOUNDARY，已忽略");
}

}  // namespace
}  // namespace quellarion
