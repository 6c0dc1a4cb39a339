// Mechanisms under load are refused through the built program, before any
// factorisation (or before a reused one solves), naming the node and DOF; a
// linear solution that moves the model by more than the small-deformation
// limit of its size is refused at validation. The intact counterparts of the
// refused decks solve.
#include <gtest/gtest.h>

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

TEST_F(Mechanisms, LinearSolutionBeyondTheSmallDeformationLimitIsRefused) {
    // A cube held at its base and pushed sideways by a load that moves it by
    // about its own size.
    const std::string deck = "*HEADING\nbig\n*NODE\n"
                             "1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
                             "5, 0., 0., 1.\n6, 1., 0., 1.\n7, 1., 1., 1.\n8, 0., 1., 1.\n"
                             "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                             "*NSET, NSET=BASE\n1, 2, 3, 4\n*NSET, NSET=TOP\n5, 6, 7, 8\n"
                             "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n"
                             "*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n"
                             "*STEP\n*STATIC\n*BOUNDARY\nBASE, 1, 3\n*CLOAD\nTOP, 1, @LOAD@\n*END STEP\n";
    const auto with_load = [&](const std::string& load) {
        std::string text = deck;
        text.replace(text.find("@LOAD@"), 6, load);
        return text;
    };
    std::ofstream(dir / "big.inp") << with_load("200.");
    const auto run = qlr_test::run_program(dir, {"-inp", (dir / "big.inp").string(), "-out", rd().string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("[SMALL_STRAIN_OUT_OF_RANGE] 小变形（线性几何）解的变形比超出小变形限值 deformation_ratio="),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(run.out.find("COMPLETED"), std::string::npos) << run.out;
    // A looser limit lets the same solution through, and so does a load a
    // hundred times smaller under the default limit.
    const auto loose = qlr_test::run_program(
        dir, {"-q", "-inp", (dir / "big.inp").string(), "-out", (dir / "loose").string(), "--small-deformation-limit", "100"});
    EXPECT_EQ(loose.code, 0) << loose.out << loose.err;
    std::ofstream(dir / "small.inp") << with_load("2.");
    const auto small = qlr_test::run_program(dir, {"-q", "-inp", (dir / "small.inp").string(), "-out", (dir / "small").string()});
    EXPECT_EQ(small.code, 0) << small.out << small.err;
}

}  // namespace
}  // namespace quellarion
