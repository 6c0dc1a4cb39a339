// The phase lines of a two-step NLGEOM run through the built program: every
// second of the run is in one of them, and the tangent factorisations of a
// step share one symbolic analysis while their pattern stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

// A plastic cantilever of n x 1 x 1 C3D8 bent down in two steps of four
// increments each.
std::string two_step_deck(int n) {
    std::ostringstream d;
    const auto node = [](int i, int j, int k) { return 1 + 4 * i + 2 * j + k; };
    d << "*HEADING\ntwo NLGEOM steps\n*NODE\n";
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= 1; ++j)
            for (int k = 0; k <= 1; ++k) d << node(i, j, k) << ", " << i << ", " << j << ", " << k << "\n";
    d << "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
    for (int i = 0; i < n; ++i)
        d << i + 1 << ", " << node(i, 0, 0) << ", " << node(i + 1, 0, 0) << ", " << node(i + 1, 1, 0) << ", "
          << node(i, 1, 0) << ", " << node(i, 0, 1) << ", " << node(i + 1, 0, 1) << ", " << node(i + 1, 1, 1)
          << ", " << node(i, 1, 1) << "\n";
    d << "*NSET, NSET=FIX\n" << node(0, 0, 0) << ", " << node(0, 0, 1) << ", " << node(0, 1, 0) << ", "
      << node(0, 1, 1) << "\n";
    d << "*NSET, NSET=TIP\n" << node(n, 0, 0) << ", " << node(n, 0, 1) << ", " << node(n, 1, 0) << ", "
      << node(n, 1, 1) << "\n";
    d << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n*PLASTIC\n250., 0.\n400., 0.1\n"
         "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n";
    for (double tip : {-0.05, -0.1}) {
        d << "*STEP, NLGEOM, INC=100\n*STATIC, DIRECT\n0.25, 1.\n*BOUNDARY\nFIX, 1, 3\nTIP, 3, 3, " << tip
          << "\n*END STEP\n";
    }
    return d.str();
}

struct PhaseLine {
    std::string name;
    double seconds = 0.0;
    std::map<std::string, std::string> keys;
};

std::vector<PhaseLine> phase_lines(const std::string& log) {
    std::vector<PhaseLine> out;
    std::istringstream in(log);
    std::string line;
    const std::regex head(R"(^phase=(\S+) seconds=([0-9.]+)(.*)$)");
    const std::regex pair(R"( (\w+)=(\S+))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, head)) continue;
        PhaseLine p{m[1], std::stod(m[2]), {}};
        const std::string rest = m[3];
        for (std::sregex_iterator it(rest.begin(), rest.end(), pair), end; it != end; ++it)
            p.keys[(*it)[1]] = (*it)[2];
        out.push_back(p);
    }
    return out;
}

TEST(IncrementPhases, PhaseLinesAddUpToTheRunAndOneAnalysisServesManyFactorisations) {
    qlr_test::ScratchDir dir("qlr_phases_");
    dir.file("bend.inp", two_step_deck(6));
    // A limit on the triplets takes the sparse factorisation even for this
    // small model.
    const qlr_test::ProgramRun r = qlr_test::run_program(
        dir.path(), {"-inp", "bend.inp", "-out", "out", "-v", "--max-sparse-triplets", "100000000"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string log = qlr_test::slurp(dir / "out" / "bend.log");
    const std::vector<PhaseLine> lines = phase_lines(log);

    // The increment phases of the run, as the last step reports them, and the
    // phases outside the increment loops, each counted once.
    const std::vector<std::string> once = {"startup", "read_model", "preprocess", "tie_constraints",
                                           "step_setup", "solution_validation", "write_results",
                                           "publish_finish"};
    double total = 0.0;
    std::map<std::string, double> run_scope;
    int steps_seen = 0;
    for (const PhaseLine& p : lines) {
        if (std::find(once.begin(), once.end(), p.name) != once.end()) total += p.seconds;
        if (p.name.rfind("increment_", 0) != 0) continue;
        if (p.keys.at("scope") == "run") run_scope[p.name] = p.seconds;  // the last step's wins
        if (p.name == "increment_assembly" && p.keys.at("scope") == "step") ++steps_seen;
    }
    EXPECT_EQ(steps_seen, 2);
    ASSERT_EQ(run_scope.size(), 12u);
    for (const auto& [name, s] : run_scope) total += s;
    EXPECT_GT(run_scope["increment_assembly"], 0.0);
    // Within 2 %, and the process's own start and exit (loading libraries,
    // unmapping the heap) outside any phase, which a busy machine stretches
    // and a sanitizer's leak check at exit stretches further.
    EXPECT_NEAR(total, r.seconds, std::max(0.02 * r.seconds, qlr_test::kSanitized ? 0.5 : 0.05)) << log;

    // Factorisations: every iteration but the converged one of each accepted
    // attempt (the deck needs no cutback).
    ASSERT_EQ(log.find("尝试 2"), std::string::npos) << "a cutback changes the count";
    int factorisations = 0;
    const std::regex done(R"(\| 迭代 (\d+) \|)");
    for (std::sregex_iterator it(log.begin(), log.end(), done), end; it != end; ++it)
        factorisations += std::stoi((*it)[1]) - 1;
    std::map<std::string, int> analyses;  // "step 1", "step 2", "run 2"
    for (const PhaseLine& p : lines) {
        if (p.name != "increment_factorisation") continue;
        analyses[p.keys.at("scope") + " " + p.keys.at("step")] = std::stoi(p.keys.at("analyses"));
    }
    ASSERT_EQ(analyses.size(), 4u);
    EXPECT_GE(analyses["step 1"], 1);  // each step starts its own analysis
    EXPECT_GE(analyses["step 2"], 1);
    EXPECT_EQ(analyses["run 2"], analyses["step 1"] + analyses["step 2"]);
    EXPECT_LT(analyses["run 2"], factorisations / 2) << "the analysis must serve later iterations";
}

}  // namespace
