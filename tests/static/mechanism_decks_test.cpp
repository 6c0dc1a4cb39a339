// Mechanisms under load are refused through the built program, before any
// factorisation (or before a reused one solves), naming the node and DOF; a
// linear solution that moves the model by more than the small-deformation
// limit of its size is a solution all the same: its ratio and the limit are
// reported. The intact counterparts of the refused decks solve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "mechanisms";

class Mechanisms : public qlr_test::ProgramTest {};

// A block of nx x 3 x 3 bricks held at x = 0, with two nodes of no element
// joined to its corner node 2 by an equation and loaded on the first.
std::string block_with_free_nodes(int nx) {
    qlr_test::BrickBar bar{nx, 3, 3, static_cast<double>(nx), 3, 3};
    std::ostringstream d;
    d << "*HEADING\nblock\n" << bar.mesh("C3D8", "BLOCK") << "*NODE\n90001, -2., 0., 0.\n90002, -3., 0., 0.\n"
      << bar.end_nset("ROOT", 0)
      << "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=M\n"
         "*EQUATION\n3\n90001, 1, 1., 90002, 1, -1., 2, 1, -1.\n"
         "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 3\n*CLOAD\n90001, 1, 1.\n*END STEP\n";
    return d.str();
}

struct Refusal {
    const char* name;
    std::vector<std::string> extra;  // further arguments
    const char* message;
};

TEST_F(Mechanisms, LoadedMechanismsAreRefusedNamingTheirNodeAndDof) {
    std::ofstream(dir / "block_free_nodes.inp") << block_with_free_nodes(20);  // 1,008 DOFs: sparse
    const std::string unstiffened = "[SINGULAR_OR_MECHANISM] 自由度没有任何单元、弹簧、连接器或约束提供刚度却承受载荷 ";
    const Refusal cases[] = {
        {"equation_free_nodes", {}, "node=10 dof=1 load=1.000000000000e+00"},
        {"block_free_nodes", {}, "node=90002 dof=1 load=1.000000000000e+00"},
        {"block_free_nodes", {"--sparse-backend", "amgcl"}, "node=90002 dof=1 load=1.000000000000e+00"},
        {"connector_free_component", {}, "node=2 dof=2 load=3.000000000000e+01"},
    };
    int k = 0;
    for (const Refusal& c : cases) {
        std::string trace = c.name;
        for (const std::string& a : c.extra) trace += " " + a;
        SCOPED_TRACE(trace);
        const fs::path deck = std::string(c.name) == "block_free_nodes" ? dir / "block_free_nodes.inp"
                                                                        : kDecks / (std::string(c.name) + ".inp");
        const fs::path out = dir / (c.name + std::to_string(k++));
        std::vector<std::string> args = {"-inp", deck.string(), "-out", out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = qlr_test::run_program(dir, args);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(unstiffened + c.message), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.out.find("COMPLETED"), std::string::npos) << run.out;
    }
}

TEST_F(Mechanisms, PartHangingOnNothingIsRefused) {
    const auto run = qlr_test::run_program(
        dir, {"-inp", (kDecks / "membrane_strip_cut.inp").string(), "-out", rd().string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("[SINGULAR_OR_MECHANISM] 模型中有一部分没有支承，可沿 y 方向整体移动却承受载荷 node=5 dof=2 "
                           "part_dofs=12"),
              std::string::npos)
        << run.out << run.err;
}

// The decks above with what they lack: the strip whole, the connector loaded
// on its elastic component, the free nodes held. Each solves to its closed form.
TEST_F(Mechanisms, TheSupportedCounterpartsSolve) {
    {
        std::ifstream in(kDecks / "membrane_strip_cut.inp");
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        text.replace(text.find("3, 3, 4, 9, 8"), 0, "2, 2, 3, 8, 7\n");
        std::ofstream(dir / "strip.inp") << text;
    }
    {
        std::ifstream in(kDecks / "connector_free_component.inp");
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        text.replace(text.find("2, 2, 30."), 9, "2, 2, 0.");
        std::ofstream(dir / "link.inp") << text;
    }
    const auto strip = qlr_test::run_program(dir, {"-q", "-inp", (dir / "strip.inp").string(), "-out", (dir / "s").string()});
    ASSERT_EQ(strip.code, 0) << strip.out << strip.err;
    // 10 along a strip of length 4, width 1, thickness 0.2, E = 1000: 0.2 at its end.
    const auto us = qlr_test::read_u_csv((dir / "s" / "strip_U.csv").string());
    EXPECT_NEAR(us.at(5)[1], 10.0 * 4 / (1000 * 0.2), 1e-9);
    const auto link = qlr_test::run_program(dir, {"-q", "-inp", (dir / "link.inp").string(), "-out", (dir / "l").string()});
    ASSERT_EQ(link.code, 0) << link.out << link.err;
    const auto ul = qlr_test::read_u_csv((dir / "l" / "link_U.csv").string());
    EXPECT_NEAR(ul.at(2)[0], 1.0 / 100.0, 1e-12);
}

// The second step reuses the first step's factorisation (same matrix, same
// supports) and loads the free node: refused as the first step would be.
TEST_F(Mechanisms, LoadedMechanismIsRefusedWhenTheFactorisationIsReused) {
    std::string deck = block_with_free_nodes(20);
    const std::string first = "*CLOAD\n90001, 1, 1.\n*END STEP\n";
    const std::size_t at = deck.find(first);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, first.size(),
                 "*CLOAD\n2, 1, 1.\n*END STEP\n*STEP\n*STATIC\n*CLOAD, OP=NEW\n90001, 1, 1.\n*END STEP\n");
    std::ofstream(dir / "reused.inp") << deck;
    const auto run = qlr_test::run_program(dir, {"-inp", (dir / "reused.inp").string(), "-out", rd().string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("[SINGULAR_OR_MECHANISM] 自由度没有任何单元、弹簧、连接器或约束提供刚度却承受载荷 "
                           "node=90002 dof=1 load=1.000000000000e+00"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(run.out.find("COMPLETED"), std::string::npos) << run.out;
}

// The number that follows "key": in the summary JSON.
double json_number(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size() + 4, nullptr);
}

// A cube held at its base and pushed sideways by a load that moves it by
// about its own size: measured and reported, not refused, and the same
// under a limit above the ratio.
TEST_F(Mechanisms, LinearSolutionBeyondTheSmallDeformationLimitCompletes) {
    const std::string deck = "*HEADING\nbig\n*NODE\n"
                             "1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
                             "5, 0., 0., 1.\n6, 1., 0., 1.\n7, 1., 1., 1.\n8, 0., 1., 1.\n"
                             "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                             "*NSET, NSET=BASE\n1, 2, 3, 4\n*NSET, NSET=TOP\n5, 6, 7, 8\n"
                             "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n"
                             "*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n"
                             "*STEP\n*STATIC\n*BOUNDARY\nBASE, 1, 3\n*CLOAD\nTOP, 1, 200.\n*END STEP\n";
    std::ofstream(dir / "big.inp") << deck;
    const auto run = qlr_test::run_program(dir, {"-inp", (dir / "big.inp").string(), "-out", rd().string()});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("SMALL_STRAIN_OUT_OF_RANGE"), std::string::npos) << run.err;
    const std::string summary = qlr_test::slurp(rd() / "big.summary.json");
    EXPECT_NE(summary.find("\"status\": \"COMPLETED\""), std::string::npos) << summary;
    EXPECT_GT(json_number(summary, "max_deformation_ratio"), 0.5) << summary;
    EXPECT_EQ(json_number(summary, "small_deformation_limit"), 0.1) << summary;
    const fs::path loose = dir / "loose";
    const auto wide = qlr_test::run_program(
        dir, {"-q", "-inp", (dir / "big.inp").string(), "-out", loose.string(), "--small-deformation-limit", "100"});
    ASSERT_EQ(wide.code, 0) << wide.out << wide.err;
    const std::string wide_summary = qlr_test::slurp(loose / "big.summary.json");
    EXPECT_EQ(json_number(wide_summary, "small_deformation_limit"), 100.0) << wide_summary;
    EXPECT_EQ(json_number(wide_summary, "max_deformation_ratio"), json_number(summary, "max_deformation_ratio"));
}

// A slender B31 cantilever whose tip moves by 19 % of its length under a
// linear step: it completes with the Euler-Bernoulli deflection P L^3 / (3 E I),
// and the summary and the "solution_validation" line carry the ratio (tip
// over length: the line's box is its length) beside the limit.
TEST_F(Mechanisms, LinearCantileverBeyondTheLimitCompletesWithRatioAndLimit) {
    const fs::path deck = fs::path(QLR_TEST_DECKS) / "static" / "cantilever_beyond_limit.inp";
    const auto run = qlr_test::run_program(dir, {"-v", "-inp", deck.string(), "-out", rd().string()});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const double E = 1.0e7, I = 0.1 * 0.1 * 0.1 * 0.1 / 12.0, L = 10.0, P = 0.475;
    const double tip = P * L * L * L / (3.0 * E * I);
    const auto u = qlr_test::read_u_csv((rd() / "cantilever_beyond_limit_U.csv").string());
    EXPECT_NEAR(u.at(11)[1] / tip, 1.0, 1e-3);
    const std::string summary = qlr_test::slurp(rd() / "cantilever_beyond_limit.summary.json");
    EXPECT_NE(summary.find("\"status\": \"COMPLETED\""), std::string::npos) << summary;
    const double ratio = json_number(summary, "max_deformation_ratio");
    EXPECT_NEAR(ratio, tip / L, 1e-3 * tip / L) << summary;
    EXPECT_GT(ratio, 0.1);
    EXPECT_EQ(json_number(summary, "small_deformation_limit"), 0.1) << summary;
    const std::string log = qlr_test::slurp(rd() / "cantilever_beyond_limit.log");
    const std::size_t line = log.find("solution_validation max_u=");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string text = log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(text.find(" limit=1.000000000000e-01 "), std::string::npos) << text;
    const std::size_t at = text.find(" deformation_ratio=");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NEAR(std::strtod(text.c_str() + at + 19, nullptr), ratio, 1e-12) << text;
}

}  // namespace
}  // namespace quellarion
