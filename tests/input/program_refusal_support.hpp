#pragma once
// One way to hold a table of refused decks against the built program: each
// deck is run with -check and in full, and both runs must fail with exit code
// 1, print the coded diagnostic line with its keyword, parameter, source and
// line and a piece of the detail, and leave a FAILED summary that names the
// code, keyword and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "results/program_test_support.hpp"

namespace qlr_test {

struct DeckRefusal {
    const char* deck;
    const char* code;
    const char* keyword;
    const char* parameter;  // "" when the diagnostic names none
    int line;            // 0 for refusals after the last line (printed as null)
    const char* detail;  // a piece of the detail text
};

// decks/<deck>.inp for every case; the runs write below dir.
inline void expect_decks_refused(const std::filesystem::path& dir, const std::filesystem::path& decks,
                                 const std::vector<DeckRefusal>& cases) {
    namespace fs = std::filesystem;
    for (const DeckRefusal& c : cases) {
        SCOPED_TRACE(c.deck);
        const fs::path deck = decks / (std::string(c.deck) + ".inp");
        ASSERT_TRUE(fs::exists(deck)) << deck;
        const std::string source = fs::weakly_canonical(deck).string();
        const std::string line = c.line >= 1 ? std::to_string(c.line) : std::string("null");
        const std::string message = std::string("[") + c.code + "] keyword=" + c.keyword +
                                    (c.parameter[0] ? std::string(" parameter=") + c.parameter : "") +
                                    " source=" + source + " line=" + line + " detail=";
        for (const bool check : {true, false}) {
            const fs::path out = dir / (std::string(c.deck) + (check ? "_check" : "_run"));
            std::vector<std::string> args = {"-inp", deck.string(), "-out", out.string()};
            if (check) args.push_back("-check");
            const auto run = run_program(dir, args);
            EXPECT_EQ(run.code, 1) << " check=" << check << "\n" << run.out << run.err;
            const std::string text = run.out + run.err;
            EXPECT_NE(text.find(message), std::string::npos) << message << "\n" << text;
            EXPECT_NE(text.find(c.detail), std::string::npos) << c.detail << "\n" << text;
            const std::string summary = slurp(out / (std::string(c.deck) + ".summary.json"));
            EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
            EXPECT_NE(summary.find(std::string("\"error_code\": \"") + c.code + "\""), std::string::npos) << summary;
            EXPECT_NE(summary.find(std::string("\"keyword\": \"") + c.keyword + "\""), std::string::npos) << summary;
            EXPECT_NE(summary.find("\"line\": " + line), std::string::npos) << summary;
            EXPECT_EQ(summary.find("COMPLETED"), std::string::npos) << summary;
        }
    }
}

}  // namespace qlr_test
