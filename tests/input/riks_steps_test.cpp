// A RIKS step the arc-length continuation cannot take is read with a
// warning that names why; one it takes is read without.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../results/program_test_support.hpp"
#include "input/deck/inp_parser.hpp"
#include "model/model.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

namespace {

// The three decks differ only in the step option or the developer switch, so a changed result can
// be traced to one of those two.
TEST(RiksSteps, WarningNamesWhyTheStepIsSolvedByLoadIncrements) {
    const fs::path truss = fs::path(QLR_TEST_DECKS) / "incremental" / "snap_through_truss.inp";
    std::ifstream in(truss);
    const std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qlr_test::ScratchDir scratch("qlr_riks_");
    struct Case {
        const char* name;
        std::string text;
        bool spring_switch;
        const char* reason;  // nullptr: no warning
    };
    std::string linear = deck;
    linear.replace(linear.find("*STEP, NLGEOM=YES"), 17, "*STEP");
    const Case cases[] = {
        {"continued", deck, false, nullptr},
        {"linear", linear, false, "：分析步未开启 NLGEOM，本步按普通载荷增量求解"},
        {"springs", deck, true, "：弹簧软化延拓的开发开关已开启，本步按普通载荷增量求解"},
    };
    for (const Case& c : cases) {
        const fs::path path = scratch.path() / (std::string(c.name) + ".inp");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before parse_inp opens the file.
        std::ofstream(path) << c.text;
        InputSwitches switches;
        switches.spring_table_extrap = c.spring_switch;
        const Model m = parse_inp(path.string(), UnsolvedRecords::refuse, switches);
        int riks = 0;
        for (const InputWarning& w : m.warnings) {
            if (w.keyword != "*STATIC") continue;
            ++riks;
            EXPECT_EQ(w.line, 20) << c.name;
            EXPECT_NE(w.message.find(std::string("RIKS（弧长法）不用于分析步 STEP-1") + (c.reason ? c.reason : "")),
                      std::string::npos)
                << w.message;
        }
        // This count is needed because the expectations in the loop do not run when no *STATIC
        // warning exists.
        EXPECT_EQ(riks, c.reason ? 1 : 0) << c.name;
    }
}

}  // namespace
