// Constraint, coupling, tie and orientation decks run through the built
// program: what no run solves yet, or what would be dropped or applied
// otherwise than written, stops a check run (-check) and a full run alike
// with the code, keyword and line of its card; one-term equations and
// material orientations solve.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "constraints";

using Refusal = qlr_test::DeckRefusal;

const std::vector<Refusal> kRefusals = {
    {"cyclic_without_model", "INVALID_INPUT", "*TIE", "CYCLIC SYMMETRY", 41, "没有 *CYCLIC SYMMETRY MODEL"},
    {"cyclic_missing_surface", "INVALID_INPUT", "*TIE", "SURFACE", 41, "循环对称表面未定义：NOSUCH"},
    {"distributing_without_elset", "UNSUPPORTED_PARAMETER", "*DISTRIBUTING COUPLING", "ELSET", 37,
     "关键参数 ELSET 尚未实现"},
    {"distributing_node_set", "INVALID_INPUT", "*DISTRIBUTING COUPLING", "DATA", 39, "不支持节点集"},
    {"distributing_weighting", "UNSUPPORTED_PARAMETER", "*DISTRIBUTING COUPLING", "WEIGHTING METHOD", 39,
     "关键参数 WEIGHTING METHOD 尚未实现"},
    {"fastener_unknown_property", "INVALID_INPUT", "*FASTENER", "PROPERTY", 39, "未定义的 *FASTENER PROPERTY NOSUCH"},
    {"orientation_collinear", "INVALID_COORDINATE_SYSTEM", "*ORIENTATION", "DATA", 37, "共线"},
    {"orientation_cylindrical", "UNSUPPORTED_PARAMETER", "*ORIENTATION", "SYSTEM", 37, "关键参数 SYSTEM 尚未实现"},
    {"orientation_user", "UNSUPPORTED_PARAMETER", "*ORIENTATION", "DEFINITION", 37, "关键参数 DEFINITION 尚未实现"},
    {"equation_unequal_sets", "INVALID_INPUT", "*EQUATION", "", 39, "要求各节点集节点数相同"},
    {"equation_unresolved_node", "INVALID_INPUT", "*EQUATION", "", 37, "NOSUCH"},
    {"mpc_unknown_type", "UNSUPPORTED_PARAMETER", "*MPC", "SLIDER", 37, "关键参数 SLIDER 尚未实现"},
    {"embedded_without_host", "UNSUPPORTED_PARAMETER", "*EMBEDDED ELEMENT", "HOST ELSET", 37,
     "关键参数 HOST ELSET 尚未实现"},
    {"rigid_body_reference_only", "INVALID_INPUT", "*RIGID BODY", "ELSET", 41, "不含任何从属节点"},
};

class ConstraintRefusals : public qlr_test::ProgramTest {};

TEST_F(ConstraintRefusals, EachDeckIsRefusedAtCheckAndRunWithItsCodeKeywordAndLine) {
    qlr_test::expect_decks_refused(dir, kDecks / "refusals", kRefusals);
}

// Ties, couplings, fasteners and embedded elements are built by the static
// run: these decks pass the check and solve.
TEST_F(ConstraintRefusals, TieCouplingAndEmbeddedDecksSolve) {
    for (const char* name : {"tie", "coupling", "kinematic_coupling", "distributing_coupling", "fastener", "embedded"}) {
        const fs::path deck = kDecks / "refusals" / (std::string(name) + ".inp");
        for (const bool check : {true, false}) {
            const fs::path out = dir / (std::string(name) + (check ? "_check" : "_run"));
            std::vector<std::string> args = {"-inp", deck.string(), "-out", out.string(), "-q"};
            if (check) args.push_back("-check");
            const auto run = qlr_test::run_program(dir, args);
            EXPECT_EQ(run.code, 0) << name << " check=" << check << "\n" << run.out << run.err;
        }
    }
}

// The 10 x 1 x 1 bar (E = 200000) pulled by 1000 stretches by 0.05 when its
// root is held by one-term equations instead of *BOUNDARY lines.
TEST_F(ConstraintRefusals, OneTermEquationsHoldTheirDofs) {
    const fs::path deck = kDecks / "bar_one_term_equation.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((dir / "R" / "bar_one_term_equation_U.csv").string());
    for (int n : {1, 6, 11, 16}) EXPECT_NEAR(u.at(n)[0], 0.0, 1e-12) << n;
    EXPECT_NEAR(u.at(1)[1], 0.0, 1e-12);
    EXPECT_NEAR(u.at(1)[2], 0.0, 1e-12);
    for (int n : {5, 10, 15, 20}) EXPECT_NEAR(u.at(n)[0], 0.05, 1e-10) << n;
    EXPECT_NEAR(u.at(20)[1], -0.3 * 1000.0 / 200000.0, 1e-10);
}

// E1 = 1e6 along the orientation's 1-axis, turned onto global y: the pull
// along x meets E2 = 200000 and stretches the bar by 0.05, not 0.01.
TEST_F(ConstraintRefusals, SectionOrientationTurnsTheMaterial) {
    const fs::path deck = kDecks / "bar_orientation.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((dir / "R" / "bar_orientation_U.csv").string());
    for (int n : {5, 10, 15, 20}) EXPECT_NEAR(u.at(n)[0], 0.05, 1e-10) << n;
}

}  // namespace
}  // namespace quellarion
