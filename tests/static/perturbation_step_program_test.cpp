// A single linear perturbation step about the unloaded state is the linear
// step it names: the same deck without PERTURBATION writes the same result
// files, apart from the run's id, paths and timings.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "results/program_test_support.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDeck = fs::path(QLR_TEST_DECKS) / "static" / "perturbation_bar.inp";

// Every file below the result directory by its path, the run's own folder
// under .runs named "<run>", with the lines that hold the run's id, paths,
// timings or memory left out. The live manifest holds nothing else.
std::map<std::string, std::string> result_files(const fs::path& out) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        std::string name = fs::relative(entry.path(), out).generic_string();
        if (name.size() >= 13 && name.compare(name.size() - 13, 13, ".results.json") == 0) continue;
        if (const std::size_t runs = name.find(".runs/"); runs != std::string::npos) {
            const std::size_t end = name.find('/', runs + 6);
            name.replace(runs + 6, end - runs - 6, "<run>");
        }
        std::istringstream in(qlr_test::slurp(entry.path()));
        std::string kept, line;
        while (std::getline(in, line)) {
            if (line.find(out.string()) != std::string::npos || line.find("seconds") != std::string::npos ||
                line.find("peak_working_set") != std::string::npos)
                continue;
            kept += line + "\n";
        }
        files[name] = kept;
    }
    return files;
}

class PerturbationStep : public qlr_test::ProgramTest {};

TEST_F(PerturbationStep, SingleLinearStepSolvesAsThePlainStep) {
    const std::string text = qlr_test::slurp(kDeck);
    const std::string marked = "*STEP, NAME=Pull, PERTURBATION\n";
    ASSERT_NE(text.find(marked), std::string::npos);
    std::string plain = text;
    plain.replace(plain.find(marked), marked.size(), "*STEP, NAME=Pull\n");

    std::map<std::string, std::string> files[2];
    int k = 0;
    for (const std::string* deck : std::array<const std::string*, 2>{&text, &plain}) {
        // One deck path for both runs: the paths the files name then agree.
        std::ofstream(dir / "bar.inp", std::ios::binary) << *deck;
        const fs::path out = dir / (k == 0 ? "perturbation" : "plain");
        const auto run = qlr_test::run_program(dir, {"-inp", "bar.inp", "-out", out.string(), "-q"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        files[k++] = result_files(out);
    }
    ASSERT_TRUE(files[0].count("bar_U.csv"));
    ASSERT_TRUE(files[0].count("bar.asc2"));
    ASSERT_TRUE(files[0].count("bar.runs/<run>/frame-0.asc2"));
    EXPECT_EQ(files[0], files[1]);

    // The bar itself: 8 over a unit section, E 2000, length 4, stretches by
    // F L / (E A) = 0.016 and narrows by nu times its strain.
    const auto u = qlr_test::read_u_csv((dir / "perturbation" / "bar_U.csv").string());
    ASSERT_EQ(u.count(20), 1u);
    EXPECT_NEAR(u.at(20)[0], 0.016, 1e-12);
    EXPECT_NEAR(u.at(20)[1], -0.3 * 0.004, 1e-12);
}

}  // namespace
