// The rooms' includes point down: a file of src/<room>/ includes only rooms on
// lower lines of the order below, never its own line or above, so that each room
// can be read knowing only what lies under it. The benchmarks take their
// fixtures from testing/, never from inside tests/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = fs::path(QLR_TEST_DECKS).parent_path().parent_path();

// Top to bottom; rooms on one line share a rank and do not include each other.
const std::vector<std::vector<std::string>> kRoomLines = {
    {"static", "heat"}, {"driver"},     {"fields"},   {"results"},   {"contact"},
    {"solvers"},        {"assembly"},   {"structural"}, {"elements"}, {"input"},
    {"materials"},      {"model"},      {"base"},
};

// Rooms whose sub-folders stand in an order of their own, top to bottom, with
// the same rule inside the room: a sub-room includes only sub-rooms below it.
const std::map<std::string, std::vector<std::string>> kSubRoomLines = {
    {"static", {"run", "continuation", "step", "newton", "state"}},
    {"contact", {"output", "assembly", "integration", "laws", "geometry"}},
};

// The sub-room of a path below its room ("static/step/x.hpp" -> "step"), "" when
// the path lies directly in the room.
std::string sub_room_of(const std::string& path) {
    const std::size_t first = path.find('/');
    const std::size_t second = first == std::string::npos ? std::string::npos : path.find('/', first + 1);
    return second == std::string::npos ? "" : path.substr(first + 1, second - first - 1);
}

int sub_rank(const std::vector<std::string>& lines, const std::string& sub) {
    const auto it = std::find(lines.begin(), lines.end(), sub);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

std::map<std::string, int> room_ranks() {
    std::map<std::string, int> rank;
    for (std::size_t line = 0; line < kRoomLines.size(); ++line)
        for (const std::string& room : kRoomLines[line]) rank[room] = static_cast<int>(line);
    return rank;
}

// The quoted includes of one file with their line numbers.
std::vector<std::pair<int, std::string>> quoted_includes(const fs::path& file) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(file);
    std::string text;
    std::smatch m;
    for (int number = 1; std::getline(in, text); ++number)
        if (std::regex_search(text, m, kInclude)) out.emplace_back(number, m[1].str());
    return out;
}

// Every include of src/ that breaks the order, as "file:line: includes path (why)".
// src/main.cpp stands above every room; a file directly in src/ otherwise, an
// unknown room or an include without a room is an offence too.
std::vector<std::string> room_order_offences(const fs::path& src) {
    const std::map<std::string, int> rank = room_ranks();
    std::vector<std::string> offences;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file() && (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp"))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const fs::path rel = fs::relative(file, src);
        const std::string where = "src/" + rel.generic_string();
        const bool entry_file = rel == "main.cpp";
        const std::string room = std::next(rel.begin()) == rel.end() ? "" : rel.begin()->string();
        const auto own = rank.find(room);
        if (!entry_file && own == rank.end()) {
            offences.push_back(where + ": lies in no room of the order");
            continue;
        }
        const auto subs = kSubRoomLines.find(room);
        const int own_sub = subs == kSubRoomLines.end() ? -1 : sub_rank(subs->second, sub_room_of(rel.generic_string()));
        if (subs != kSubRoomLines.end() && own_sub < 0) {
            offences.push_back(where + ": lies in no sub-room of " + room + "/");
            continue;
        }
        for (const auto& [number, path] : quoted_includes(file)) {
            const std::string at = where + ":" + std::to_string(number) + ": includes " + path;
            const std::size_t slash = path.find('/');
            const auto target = slash == std::string::npos ? rank.end() : rank.find(path.substr(0, slash));
            if (target == rank.end()) {
                offences.push_back(at + " (no room of the order)");
            } else if (entry_file) {
                continue;
            } else if (target->second == own->second) {
                if (target->first != room) {
                    offences.push_back(at + " (a room on its own line)");
                } else if (own_sub >= 0) {
                    const int to = sub_rank(subs->second, sub_room_of(path));
                    if (to < 0)
                        offences.push_back(at + " (no sub-room of " + room + "/)");
                    else if (to < own_sub)
                        offences.push_back(at + " (a sub-room above " + sub_room_of(rel.generic_string()) + "/)");
                }
            } else if (target->second < own->second) {
                offences.push_back(at + " (a room above " + room + "/)");
            }
        }
    }
    return offences;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += line + "\n";
    return s;
}

TEST(RoomOrder, EveryIncludeOfTheSourcePointsDown) {
    const std::vector<std::string> offences = room_order_offences(kRoot / "src");
    EXPECT_TRUE(offences.empty()) << offences.size() << " includes point the wrong way:\n" << listed(offences);
}

TEST(RoomOrder, BenchmarksTakeNoFileFromInsideTheTests) {
    std::vector<std::string> offences;
    for (const auto& entry : fs::directory_iterator(kRoot / "bench")) {
        if (!entry.is_regular_file()) continue;
        for (const auto& [number, path] : quoted_includes(entry.path()))
            if (path.find("..") != std::string::npos || path.rfind("tests/", 0) == 0)
                offences.push_back("bench/" + entry.path().filename().string() + ":" + std::to_string(number) +
                                   ": includes " + path);
    }
    EXPECT_TRUE(offences.empty()) << listed(offences);
}

// The checker itself, on a stand-in tree: the includes it must name and those it must pass.
TEST(RoomOrder, StandInTreeNamesEveryWrongInclude) {
    qlr_test::ScratchDir tree{"qlr_rooms_"};
    const struct {
        const char* file;
        const char* include;
        bool offence;
    } cases[] = {
        {"static/run/a.cpp", "heat/b.hpp", true},       // same line, other room
        {"static/step/c.cpp", "static/step/d.hpp", false},      // own sub-room
        {"static/step/c2.cpp", "static/state/d2.hpp", false},   // a sub-room below
        {"static/step/c3.cpp", "static/run/d3.hpp", true},      // a sub-room above
        {"static/step/c4.cpp", "static/d4.hpp", true},          // no sub-room
        {"static/c5.cpp", "base/d5.hpp", true},                 // outside every sub-room
        {"results/e.cpp", "driver/f.hpp", true},        // above
        {"structural/g.cpp", "assembly/h.hpp", true},   // above
        {"solvers/i.cpp", "assembly/j.hpp", false},     // below
        {"base/k.hpp", "model/l.hpp", true},            // above the lowest room
        {"fields/m.cpp", "results/n.hpp", false},       // below
        {"model/o.cpp", "p.hpp", true},                 // no room
        {"model/q.cpp", "nowhere/r.hpp", true},         // unknown room
        {"main.cpp", "static/run/s.hpp", false},        // the entry sees every room
        {"input/deck/t.cpp", "input/u.hpp", false},     // a sub-folder belongs to its room
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        fs::create_directories((tree.path() / "src" / c.file).parent_path());
        std::ofstream(tree.path() / "src" / c.file) << "// stand-in\n#include <vector>\n#include \"" << c.include
                                                    << "\"\n";
        if (c.offence) expected.push_back(c.file);
    }
    const std::vector<std::string> offences = room_order_offences(tree.path() / "src");
    std::vector<std::string> named;
    for (const std::string& line : offences) {
        EXPECT_TRUE(line.find(":3: includes ") != std::string::npos || line.find(": lies in no ") != std::string::npos)
            << line;
        named.push_back(line.substr(4, line.find(':') - 4));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, expected) << listed(offences);
}

}  // namespace
