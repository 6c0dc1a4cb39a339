// Contact input that names nothing, or gives a number that is no number,
// stops check and run at the line that gives it, where it would otherwise
// be solved without contact (or with another contact) and end COMPLETED.
// Each case is the pressed-bricks deck with some of its lines replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kBase = fs::path(QLR_TEST_DECKS) / "contact" / "pressed_bricks.inp";

// Line numbers of pressed_bricks.inp.
constexpr int kTopRow = 29, kBotHead = 30, kBotRow = 31, kBehavior = 38, kBehaviorData = 39, kFriction = 40,
              kFrictionData = 41, kPair = 42, kPairRow = 43, kSlot1 = 44, kSlot2 = 45, kSlot3 = 46, kSlot4 = 47,
              kStepSlot1 = 54, kStepSlot2 = 55;

using Lines = std::vector<std::pair<int, std::string>>;

struct Variant {
    const char* name;
    Lines lines;  // 1-based line number -> its new text
};

// The base deck with the variant's lines replaced, written as <dir>/<name>.inp.
fs::path write_variant(const fs::path& dir, const Variant& v) {
    std::ifstream in(kBase);
    std::vector<std::string> text;
    for (std::string line; std::getline(in, line);) text.push_back(line);
    for (const auto& [number, line] : v.lines) text.at(static_cast<std::size_t>(number - 1)) = line;
    fs::create_directories(dir);
    const fs::path path = dir / (std::string(v.name) + ".inp");
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : text) out << line << '\n';
    return path;
}

const std::string kClearance = "*CLEARANCE, SLAVE=BOT, MASTER=TOP, TABULAR";
const std::string kPushSurface = "*SURFACE, NAME=PUSH";

class ContactInputProgram : public qlr_test::ProgramTest {
protected:
    void refused(const std::vector<std::pair<Variant, qlr_test::DeckRefusal>>& table) {
        const fs::path decks = dir / "decks";
        std::vector<qlr_test::DeckRefusal> cases;
        for (const auto& [variant, refusal] : table) {
            write_variant(decks, variant);
            cases.push_back(refusal);
        }
        qlr_test::expect_decks_refused(dir, decks, cases);
    }

    // Runs the variant in full: it must complete. Returns the console text.
    std::string completes(const Variant& v, const std::string& tag = "") {
        const fs::path deck = write_variant(dir / "decks", v);
        const fs::path out = dir / (std::string(v.name) + tag);
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", out.string()});
        EXPECT_EQ(run.code, 0) << v.name << "\n" << run.out << run.err;
        const std::string summary = qlr_test::slurp(out / (std::string(v.name) + ".summary.json"));
        EXPECT_NE(summary.find("\"status\": \"COMPLETED\""), std::string::npos) << v.name << "\n" << summary;
        return run.out + run.err;
    }

    std::string displacements(const std::string& name, const std::string& tag = "") const {
        return qlr_test::slurp(dir / (name + tag) / (name + "_U.csv"));
    }
};

// Pairs whose surfaces do not resolve, surface rows that name nothing the
// model has, and loads on surfaces without faces.
TEST_F(ContactInputProgram, UnresolvedSurfacesAreRefusedAtTheirLine) {
    const char* const kInvalid = "INVALID_INPUT";
    refused({
        {{"pair_self", {{kPairRow, "BOT, BOT"}}},
         {"pair_self", "UNSUPPORTED_PARAMETER", "*CONTACT PAIR", "SELF CONTACT", kPairRow, "从面与主面同为 BOT（自接触）"}},
        {{"pair_unknown_slave", {{kPairRow, "BOTT, TOP"}}},
         {"pair_unknown_slave", kInvalid, "*CONTACT PAIR", "SLAVE", kPairRow, "从面 BOTT 不是已定义的 *SURFACE"}},
        {{"pair_unknown_master", {{kPairRow, "BOT, TOPP"}}},
         {"pair_unknown_master", kInvalid, "*CONTACT PAIR", "MASTER", kPairRow, "主面 TOPP 不是已定义的 *SURFACE"}},
        {{"surface_unknown_set", {{kBotRow, "HIGHER, S1"}}},
         {"surface_unknown_set", kInvalid, "*SURFACE", "", kBotRow, "*SURFACE BOT 的数据行引用的单元集或单元 HIGHER 未定义"}},
        {{"surface_missing_element", {{kBotRow, "9, S1"}}},
         {"surface_missing_element", kInvalid, "*SURFACE", "", kBotRow, "*SURFACE BOT 的数据行引用的单元 9 未定义"}},
        {{"surface_face_s7", {{kBotRow, "2, S7"}}},
         {"surface_face_s7", kInvalid, "*SURFACE", "", kBotRow, "给出的面 S7 不是单元 2（C3D8）的面；该类型只有面 S1 到 S6"}},
        {{"surface_set_face_label", {{kBotRow, "HIGH, E1"}}},
         {"surface_set_face_label", kInvalid, "*SURFACE", "", kBotRow, "给出的面 E1 不是单元 2（C3D8）的面"}},
        {{"surface_no_rows", {{kBotRow, "** no rows"}}},
         {"surface_no_rows", kInvalid, "*CONTACT PAIR", "SLAVE", kPairRow, "从面 BOT 没有任何单元面或节点"}},
        {{"master_of_nodes", {{kBotHead - 2, "*SURFACE, NAME=TOP, TYPE=NODE"}, {kTopRow, "5"}}},
         {"master_of_nodes", kInvalid, "*CONTACT PAIR", "MASTER", kPairRow, "主面 TOP 没有任何单元面"}},
        {{"node_surface_unknown_set", {{kSlot1, "*SURFACE, NAME=PUSH, TYPE=NODE"}, {kSlot2, "NOSUCH"}}},
         {"node_surface_unknown_set", kInvalid, "*SURFACE", "", kSlot2, "*SURFACE PUSH 的数据行引用的节点集 NOSUCH 未定义"}},
        {{"node_surface_missing_node", {{kSlot1, "*SURFACE, NAME=PUSH, TYPE=NODE"}, {kSlot2, "99"}}},
         {"node_surface_missing_node", kInvalid, "*SURFACE", "", kSlot2, "引用的节点 99 未定义"}},
        // The pressure of a surface whose only row names a missing element.
        {{"dsload_missing_element",
          {{kSlot1, kPushSurface}, {kSlot2, "9, S2"}, {kStepSlot1, "*DSLOAD"}, {kStepSlot2, "PUSH, P, 1"}}},
         {"dsload_missing_element", kInvalid, "*SURFACE", "", kSlot2, "*SURFACE PUSH 的数据行引用的单元 9 未定义"}},
        {{"dsload_empty_surface", {{kSlot1, kPushSurface}, {kStepSlot1, "*DSLOAD"}, {kStepSlot2, "PUSH, P, 1"}}},
         {"dsload_empty_surface", kInvalid, "*DSLOAD", "PUSH", kStepSlot1, "*DSLOAD 目标面 PUSH 没有任何单元面"}},
        {{"dsload_node_surface",
          {{kSlot1, "*SURFACE, NAME=PUSH, TYPE=NODE"}, {kSlot2, "LID"}, {kStepSlot1, "*DSLOAD"},
           {kStepSlot2, "PUSH, P, 1"}}},
         {"dsload_node_surface", kInvalid, "*DSLOAD", "PUSH", kStepSlot1, "*DSLOAD 目标面 PUSH 没有任何单元面"}},
    });
}

// A face given twice, in one block or in two blocks of one name, is one face:
// the run is the run of the face given once.
TEST_F(ContactInputProgram, FaceGivenTwiceActsOnce) {
    completes({"once", {}});
    completes({"twice", {{kSlot1, "*SURFACE, NAME=BOT"}, {kSlot2, "2, S1"}}});
    completes({"twice_by_set", {{kSlot1, "*SURFACE, NAME=BOT"}, {kSlot2, "HIGH, S1"}}});
    const std::string once = displacements("once");
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(displacements("twice"), once);
    EXPECT_EQ(displacements("twice_by_set"), once);
}

// Contact numbers that are no finite numbers, a negative friction
// coefficient and a stick slope that is not positive, each at its data line.
TEST_F(ContactInputProgram, ContactNumbersThatAreNoNumbersAreRefusedAtTheirLine) {
    const char* const kUnsupported = "UNSUPPORTED_PARAMETER";
    const auto friction = [&](const char* name, const char* data) {
        return std::pair<Variant, qlr_test::DeckRefusal>{
            {name, {{kFrictionData, data}}},
            {name, kUnsupported, "*FRICTION", "FRICTION COEFFICIENT", kFrictionData,
             "行关键字 *FRICTION 的关键参数 FRICTION COEFFICIENT 尚未实现"}};
    };
    const auto slope = [&](const char* name, const char* data) {
        return std::pair<Variant, qlr_test::DeckRefusal>{
            {name, {{kFrictionData, data}}},
            {name, kUnsupported, "*FRICTION", "STICK SLOPE", kFrictionData, "关键参数 STICK SLOPE 尚未实现"}};
    };
    const auto behavior = [&](const char* name, const char* law, const char* data, const char* parameter) {
        return std::pair<Variant, qlr_test::DeckRefusal>{
            {name, {{kBehavior, std::string("*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=") + law}, {kBehaviorData, data}}},
            {name, kUnsupported, "*SURFACE BEHAVIOR", parameter, kBehaviorData, parameter}};
    };
    refused({
        friction("friction_negative", "-0.2"),
        friction("friction_nan", "nan"),
        friction("friction_inf", "inf"),
        friction("friction_text", "grip"),
        slope("stick_slope_negative", "0.2, -1"),
        slope("stick_slope_zero", "0.2, 0"),
        slope("stick_slope_nan", "0.2, nan"),
        behavior("linear_slope_nan", "LINEAR", "nan", "PENALTY STIFFNESS"),
        behavior("linear_slope_overflow", "LINEAR", "1e999", "PENALTY STIFFNESS"),
        behavior("hard_stiffness_text", "HARD", "stiff", "PENALTY STIFFNESS"),
        behavior("exponential_pressure_nan", "EXPONENTIAL", "0.001, nan", "EXPONENTIAL DATA"),
        behavior("exponential_clearance_inf", "EXPONENTIAL", "inf, 100", "EXPONENTIAL DATA"),
        {{"tabular_inf",
          {{kBehavior, "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=TABULAR"}, {kBehaviorData, "0, 0"},
           {kFriction, "1e6, inf"}, {kFrictionData, "** frictionless"}}},
         {"tabular_inf", kUnsupported, "*SURFACE BEHAVIOR", "TABULAR DATA", kFriction, "TABULAR DATA"}},
        {{"tabular_short_row",
          {{kBehavior, "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=TABULAR"}, {kBehaviorData, "0, 0"},
           {kFriction, "1e6"}, {kFrictionData, "2e6, 0.001"}}},
         {"tabular_short_row", kUnsupported, "*SURFACE BEHAVIOR", "TABULAR DATA", kFriction, "TABULAR DATA"}},
        {{"clearance_value_text", {{kSlot1, kClearance}, {kSlot2, "11, wide"}}},
         {"clearance_value_text", kUnsupported, "*CLEARANCE", "CLEARANCE VALUE", kSlot2, "CLEARANCE VALUE"}},
    });
}

// A stick slope that is a positive number is read over with a warning at its
// line; a stiffness that is not positive keeps its meaning (the pair's own).
TEST_F(ContactInputProgram, SoundContactNumbersRun) {
    const std::string slope = completes({"stick_slope", {{kFrictionData, "0.2, 1e5"}}});
    EXPECT_NE(slope.find("line=" + std::to_string(kFrictionData)), std::string::npos) << slope;
    EXPECT_NE(slope.find("stick slope = 1e5）未被使用"), std::string::npos) << slope;
    completes({"penalty_own_stiffness", {{kBehavior, "*SURFACE BEHAVIOR"}, {kBehaviorData, "-1"}}});
    completes({"adjust_distance", {{kPair, "*CONTACT PAIR, INTERACTION=GRIP, ADJUST=0.0005"}}});
}

// A contact stiffness far beyond the structure's own (E/L = 2.1e5 here) names
// its data line before the run cuts back for want of digits; a stiff but
// workable one says nothing.
TEST_F(ContactInputProgram, ContactStiffnessBeyondTheStructureIsWarnedAtItsLine) {
    const struct {
        const char* name;
        const char* slope;
        bool warned;
    } cases[] = {{"hard_stiff", "1e9", false}, {"hard_1e12_times", "1e18", true}, {"hard_max", "1e308", true}};
    for (const auto& c : cases) {
        const fs::path deck = write_variant(
            dir / "decks", {c.name, {{kBehaviorData, c.slope}}});
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", (dir / c.name).string(), "-check"});
        EXPECT_EQ(run.code, 0) << c.name << "\n" << run.out << run.err;
        const std::string text = run.out + run.err;
        const std::string line = "keyword=*SURFACE BEHAVIOR source=" + deck.string() +
                                 " line=" + std::to_string(kBehaviorData) + " detail=*SURFACE BEHAVIOR: the contact stiffness";
        EXPECT_EQ(text.find(line) != std::string::npos, c.warned) << c.name << "\n" << text;
    }
}

// ADJUST is a finite distance >= 0; anything else, a node-set name included,
// is refused at the *CONTACT PAIR line.
TEST_F(ContactInputProgram, AdjustThatIsNoDistanceIsRefused) {
    const auto adjust = [&](const char* name, const char* value, const char* code, const char* detail) {
        return std::pair<Variant, qlr_test::DeckRefusal>{
            {name, {{kPair, std::string("*CONTACT PAIR, INTERACTION=GRIP, ADJUST=") + value}}},
            {name, code, "*CONTACT PAIR", "ADJUST", kPair, detail}};
    };
    refused({
        adjust("adjust_nan", "nan", "INVALID_INPUT", "ADJUST=nan 不是有限的非负距离"),
        adjust("adjust_minus_inf", "-inf", "INVALID_INPUT", "ADJUST=-inf 不是有限的非负距离"),
        adjust("adjust_minus_one", "-1", "INVALID_INPUT", "ADJUST=-1 不是有限的非负距离"),
        adjust("adjust_trailing_text", "0.01mm", "INVALID_INPUT", "ADJUST=0.01mm 不是有限的非负距离"),
        adjust("adjust_node_set", "LID", "UNSUPPORTED_PARAMETER", "ADJUST=LID 是节点集名"),
        adjust("adjust_text", "abc", "UNSUPPORTED_PARAMETER", "ADJUST=abc 是节点集名"),
    });
}

// Tabular clearance rows that would have no effect: refused at the row.
TEST_F(ContactInputProgram, ClearanceRowsOffTheSlaveSurfaceAreRefused) {
    const auto row = [&](const char* name, const char* data, const char* detail) {
        return std::pair<Variant, qlr_test::DeckRefusal>{{name, {{kSlot1, kClearance}, {kSlot2, data}}},
                                                         {name, "INVALID_INPUT", "*CLEARANCE", "TABULAR", kSlot2, detail}};
    };
    refused({
        row("clearance_missing_node", "99, 0.001", "*CLEARANCE: node 99 does not exist"),
        row("clearance_node_off_slave", "1, 0.001", "*CLEARANCE: node 1 is not on the slave surface BOT"),
        row("clearance_set_off_slave", "BASE, 0.001", "*CLEARANCE: node set BASE has no node on the slave surface BOT"),
        row("clearance_unknown_set", "RIM, 0.001", "*CLEARANCE: unknown node or node set RIM"),
    });
}

// A clearance makes its pair small-sliding, and a node set partly off the
// slave surface acts on its surface nodes: both are said, at their lines.
TEST_F(ContactInputProgram, ClearanceSaysWhatItChanges) {
    const std::string text = completes({"clearance_mixed_set",
                                        {{kSlot1, kClearance},
                                         {kSlot2, "MIXED, 0"},
                                         {kSlot3, "*NSET, NSET=MIXED"},
                                         {kSlot4, "11, 12, 15"}}});
    EXPECT_NE(text.find("line=" + std::to_string(kSlot1)), std::string::npos) << text;
    EXPECT_NE(text.find("*CLEARANCE: the contact pair BOT, TOP is solved small-sliding"), std::string::npos) << text;
    EXPECT_NE(text.find("line=" + std::to_string(kSlot2)), std::string::npos) << text;
    EXPECT_NE(text.find("1 node(s) of node set MIXED are not on the slave surface BOT (node 15)"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace quellarion
