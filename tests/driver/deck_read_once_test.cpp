#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program_run.hpp"

namespace fs = std::filesystem;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

// Times and memory figures differ from run to run; everything else must not.
std::string without_figures(const std::string& text) {
    static const std::regex figures(
        "[0-9]+\\.[0-9]+ s\\b|seconds=[0-9.]+|peak_working_set_bytes=[0-9]+|[0-9]+\\.[0-9]+ MiB|"
        "[0-9]+\\.[0-9]+s\\b");
    return std::regex_replace(text, figures, "#");
}

std::vector<std::string> phase_names(const std::string& log) {
    std::vector<std::string> names;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("phase=", 0) == 0) names.push_back(line.substr(6, line.find(' ') - 6));
    }
    return names;
}

struct Outcome {
    qlr_test::ProgramRun run;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

// Runs the program on the deck in one folder, into one result folder, and keeps
// what it printed and the named result files.
Outcome run_on(const qlr_test::ScratchDir& dir, const std::string& deck, std::vector<std::string> extra,
               const std::vector<std::string>& names) {
    std::vector<std::string> args = {"-inp", deck, "-out", "Result", "-v"};
    args.insert(args.begin(), extra.begin(), extra.end());
    Outcome o;
    o.run = run_program(dir.path(), args);
    for (const std::string& n : names) o.files.emplace_back(n, slurp(dir / ("Result/" + n)));
    return o;
}

// The entry reads the deck to tell a heat deck from a static one and hands the
// model to the run; told the analysis, the run reads the deck itself. Both
// roads print the same lines and write the same files, byte for byte.
TEST(DeckReadOnce, HandedModelRunsLikeADeckReadByTheRun) {
    struct Case {
        const char* deck;
        const char* analysis;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"static/bar_axial.inp", "static", {"bar_axial.asc2", "bar_axial_U.csv", "bar_axial.log"}},
        {"heat/c3d8_steady.inp", "heat", {"c3d8_steady.ntfield", "c3d8_steady_T.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        qlr_test::ScratchDir dir("qlr_read_once");
        const std::string deck = (dir / fs::path(c.deck).filename().string()).string();
        fs::copy_file(fs::path(QLR_TEST_DECKS) / c.deck, deck);
        const Outcome told = run_on(dir, deck, {"-analysis", c.analysis}, c.files);
        ASSERT_EQ(told.run.code, 0) << told.run.out << told.run.err;
        const Outcome detected = run_on(dir, deck, {}, c.files);
        ASSERT_EQ(detected.run.code, 0) << detected.run.out << detected.run.err;
        EXPECT_EQ(without_figures(detected.run.out), without_figures(told.run.out));
        EXPECT_EQ(detected.run.err, told.run.err);
        for (std::size_t k = 0; k < c.files.size(); ++k) {
            const auto& [name, bytes] = detected.files[k];
            ASSERT_FALSE(bytes.empty()) << name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
                EXPECT_EQ(without_figures(bytes), without_figures(told.files[k].second)) << name;
                const std::vector<std::string> phases = phase_names(bytes);
                EXPECT_EQ(phases, phase_names(told.files[k].second));
                EXPECT_EQ(std::count(phases.begin(), phases.end(), "read_model"), 1);
                EXPECT_EQ(std::count(phases.begin(), phases.end(), "startup"), 1);
            } else {
                EXPECT_EQ(bytes, told.files[k].second) << name;
            }
        }
    }
}

}  // namespace
