// The quadratic solids end to end through the built program: a unit cube held on
// three symmetry planes, stretched 0.001 along z and heated by 50 (alpha 1e-5,
// E 1000, nu 0.3), has the exact solution eps_zz = 1e-3, eps_xx = eps_yy =
// 5e-4 - 0.3 * 5e-4 = 3.5e-4, S33 = E (1e-3 - 5e-4) = 0.5 and no other stress.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "results/program_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using qlr_test::read_u_csv;
using qlr_test::run_program;
using qlr_test::slurp;

const fs::path kDeckDir = fs::path(QLR_TEST_DECKS) / "elements" / "quadratic";

std::map<int, std::array<double, 3>> deck_nodes(const fs::path& deck) {
    std::map<int, std::array<double, 3>> nodes;
    std::ifstream in(deck);
    std::string line;
    bool in_nodes = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '*') {
            in_nodes = line == "*NODE";
            continue;
        }
        if (!in_nodes) continue;
        std::istringstream ls(line);
        std::string a, x, y, z;
        std::getline(ls, a, ',');
        std::getline(ls, x, ',');
        std::getline(ls, y, ',');
        std::getline(ls, z, ',');
        nodes[std::stoi(a)] = {std::stod(x), std::stod(y), std::stod(z)};
    }
    return nodes;
}

// Rows (id, first six values) of the first table of the .asc2 whose header
// starts with the given text.
std::map<int, std::vector<double>> asc2_table(const std::string& text, const std::string& header) {
    std::map<int, std::vector<double>> rows;
    const std::size_t at = text.find(header);
    if (at == std::string::npos) return rows;
    std::istringstream in(text.substr(text.find('\n', at) + 1));
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream ls(line);
        int id = 0;
        ls >> id;
        std::vector<double> v(6);
        for (double& d : v) ls >> d;
        rows[id] = v;
    }
    return rows;
}

class QuadraticProgram : public qlr_test::ProgramTest {};

TEST_F(QuadraticProgram, StretchedHeatedCubeIsExactForEveryType) {
    const char* decks[] = {"c3d10",  "c3d10h", "c3d10m",  "c3d15",         "c3d15h", "c3d20",
                           "c3d20h", "c3d20r", "c3d20rh", "c3d20_mirrored"};
    for (const std::string name : decks) {
        const fs::path deck = kDeckDir / (name + ".inp");
        fs::copy_file(deck, dir / deck.filename(), fs::copy_options::overwrite_existing);
        const auto r = run_program(dir, {"-q", deck.filename().string()});
        ASSERT_EQ(r.code, 0) << name << "\n" << r.out << r.err;
        const auto nodes = deck_nodes(deck);
        const auto u = read_u_csv((rd() / (name + "_U.csv")).string());
        ASSERT_EQ(u.size(), nodes.size()) << name;
        for (const auto& [id, x] : nodes) {
            const auto& d = u.at(id);
            EXPECT_NEAR(d[0], 3.5e-4 * x[0], 1e-12) << name << " node " << id;
            EXPECT_NEAR(d[1], 3.5e-4 * x[1], 1e-12) << name << " node " << id;
            EXPECT_NEAR(d[2], 1e-3 * x[2], 1e-12) << name << " node " << id;
        }
        const std::string asc2 = slurp(rd() / (name + ".asc2"));
        const auto stress = asc2_table(asc2, "NodeId         Sxx");
        ASSERT_EQ(stress.size(), nodes.size()) << name;
        for (const auto& [id, s] : stress) {
            for (int k : {0, 1, 3, 4, 5}) EXPECT_NEAR(s[k], 0.0, 1e-6) << name << " node " << id;
            EXPECT_NEAR(s[2], 0.5, 1e-5) << name << " node " << id;
        }
        // every element's own nodal values are written too
        const std::size_t elnodal = asc2.rfind("Output results at nodes of element:");
        ASSERT_NE(elnodal, std::string::npos) << name;
        EXPECT_NE(asc2.find("5.00000e-01", elnodal), std::string::npos) << name;
        fs::remove_all(rd());
        fs::create_directories(rd());
    }
}

TEST_F(QuadraticProgram, FoldedElementIsRefusedBeforeTheSolve) {
    fs::copy_file(kDeckDir / "c3d20_folded.inp", dir / "c3d20_folded.inp");
    const auto r = run_program(dir, {"-q", "c3d20_folded.inp"});
    EXPECT_EQ(r.code, 1);
    const std::string summary = slurp(rd() / "c3d20_folded.summary.json");
    EXPECT_NE(summary.find("INVALID_ELEMENT_GEOMETRY"), std::string::npos) << summary;
    EXPECT_NE(summary.find("PREFLIGHT"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detJ_sign_change"), std::string::npos) << summary;
    EXPECT_FALSE(fs::exists(rd() / "c3d20_folded_U.csv"));
}

}  // namespace
