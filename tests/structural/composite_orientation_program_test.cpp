// The section orientation of composite shells through the built program: the
// base angle of the plies comes from the orientation's axes, so a [0/90/0]
// lamina laminate turned by an orientation of 90 degrees solves as the same
// laminate given as [90/0/90], and a homogeneous lamina section (solved as a
// one-ply composite) as that ply at 90 degrees. An orientation that no shell
// kernel would apply stays refused at its section line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "results/program_test_support.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "shells";

using Displacements = std::map<int, std::array<double, 3>>;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class CompositeOrientation : public qlr_test::ProgramTest {
protected:
    Displacements solve(const std::string& name, const std::string& deck) {
        std::ofstream(dir / (name + ".inp"), std::ios::binary) << deck;
        const auto run = qlr_test::run_program(dir, {"-q", name + ".inp"});
        EXPECT_EQ(run.code, 0) << name << "\n" << run.out << run.err;
        return qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
    }
};

// Largest difference over all nodes and components, relative to the largest
// displacement of b.
double relative_difference(const Displacements& a, const Displacements& b) {
    double diff = 0.0, size = 0.0;
    for (const auto& [node, v] : b)
        for (int c = 0; c < 3; ++c) {
            size = std::max(size, std::abs(v[c]));
            const auto it = a.find(node);
            diff = std::max(diff, it == a.end() ? 1e300 : std::abs(it->second[c] - v[c]));
        }
    return size > 0.0 ? diff / size : diff;
}

// The strip lies in the global X-Y plane along X; the element axes are the
// global ones. The orientation's axis number picks the reference axis: 3 the
// first axis, 1 (the default) the second; an axis within 0.1 degree of the
// shell normal gives way to the next one.
TEST_F(CompositeOrientation, OrientationTurnsThePliesByItsReferenceAxis) {
    const std::string turned = qlr_test::slurp(kDecks / "laminate_strip_turned.inp");
    const Displacements crossed = solve("crossed", qlr_test::slurp(kDecks / "laminate_strip_crossed.inp"));
    const Displacements plain =
        solve("plain", replaced(turned, "*SHELL SECTION, ELSET=STRIP, COMPOSITE, ORIENTATION=TURN",
                                "*SHELL SECTION, ELSET=STRIP, COMPOSITE"));
    ASSERT_FALSE(crossed.empty());
    // The turn is no small change: the strip is far softer across its 0 plies.
    ASSERT_GT(relative_difference(plain, crossed), 0.5);

    const std::string axes = "*ORIENTATION, NAME=TURN\n1., 0., 0., 0., 1., 0.\n3, 90.\n";
    struct Case {
        const char* what;
        const char* orientation;
        const Displacements* expected;
    } cases[] = {
        {"axis 3, turned by 90 degrees: the first axis is global Y", "1., 0., 0., 0., 1., 0.\n3, 90.\n",
         &crossed},
        {"default axis 1: the second axis, global Y", "1., 0., 0., 0., 1., 0.\n", &crossed},
        {"axis 3, first axis along the normal: the second, global X", "0., 0., 1., 1., 0., 0.\n3\n", &plain},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string deck =
            replaced(turned, axes, std::string("*ORIENTATION, NAME=TURN\n") + c.orientation);
        EXPECT_LT(relative_difference(solve("case" + std::to_string(k++), deck), *c.expected), 1e-9);
    }
}

TEST_F(CompositeOrientation, HomogeneousLaminaSectionTurnsAsItsOnePly) {
    const std::string turned = qlr_test::slurp(kDecks / "lamina_strip_turned.inp");
    const Displacements homogeneous = solve("homogeneous", turned);
    const Displacements ply =
        solve("ply", replaced(turned, "*SHELL SECTION, ELSET=STRIP, MATERIAL=LAM, ORIENTATION=TURN\n0.3\n",
                              "*SHELL SECTION, ELSET=STRIP, COMPOSITE\n0.3, 3, LAM, 90.\n"));
    const Displacements unturned =
        solve("unturned", replaced(turned, ", ORIENTATION=TURN", ""));
    ASSERT_FALSE(ply.empty());
    EXPECT_LT(relative_difference(homogeneous, ply), 1e-9);
    EXPECT_GT(relative_difference(unturned, ply), 0.5);
}

// An isotropic homogeneous section stays homogeneous: no shell kernel would
// turn it, so its orientation is refused where the section names it.
TEST_F(CompositeOrientation, OrientationOfAHomogeneousIsotropicShellIsRefusedAtItsSection) {
    const fs::path deck = kDecks / "isotropic_shell_orientation.inp";
    for (const bool check : {true, false}) {
        std::vector<std::string> args = {"-inp", deck.string(), "-out", (dir / (check ? "C" : "R")).string()};
        if (check) args.push_back("-check");
        const auto run = qlr_test::run_program(dir, args);
        const std::string text = run.out + run.err;
        EXPECT_EQ(run.code, 1) << text;
        EXPECT_NE(text.find("[UNSUPPORTED_PARAMETER] keyword=*SHELL SECTION parameter=ORIENTATION source=" +
                            fs::weakly_canonical(deck).string() + " line=47 "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("*SHELL SECTION 的方向 TURN 作用于壳、梁或膜单元，这些单元核尚不施加材料方向"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
