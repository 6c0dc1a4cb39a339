/*
 * Drives the temperature field readers and writer through small files in a temporary directory and
 * through lines held in memory. A model goes out with write_ntfield and comes back with
 * read_ntfield, checked both as values and as exact text. Hand-written inputs then go through the
 * parser and the three file readers, which share one result type: node coordinates, elements,
 * nodal temperatures and a mark for ids made up from row order. Several refusals are compared by
 * message, so a reworded message has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "heat/temp_dir.hpp"
#include "fields/ntfield.hpp"
#include "heat/heat_model_builder.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

// Fixes the name prefix of the shared helper, so a test needs no arguments. dir is the directory
// itself, and file(name, text) gives back the path of a file with that text.
struct TempDir : test::TempDir {
    TempDir() : test::TempDir("qlr_heat_nt_") {}
};

}  // namespace

TEST(Ntfield, RoundTripWithElementCodes) {
    TempDir d;
    Model m = test::bar_model(2, 2.0, 1.0);
    // Fifteen decimals and a small exponent show whether the coordinate format loses digits; x
    // must return within 1e-12.
    m.nodes[3] = {0.123456789012345, 1.0, 1e-7};
    const char* types[] = {"DC3D4", "DC3D6", "C3D10M", "DC3D15", "C3D20R"};
    const int counts[] = {4, 6, 10, 15, 20};
    for (int i = 0; i < 5; ++i) {
        Element e;
        e.type = types[i];
        // Ids cycle through 1 to 12, the nodes the bar has, so the 20-node element lists 1 to 12
        // and then 1 to 8. The repeats do not matter, because the elements are just written and
        // read, not computed with.
        for (int k = 0; k < counts[i]; ++k) e.nodes.push_back(1 + k % 12);
        m.elements[10 + i] = e;
    }
    std::map<std::int32_t, double> T;
    for (const auto& [nid, x] : m.nodes) T[nid] = 20.0 + 0.1 * nid;
    const std::string p = (d.dir / "a.ntfield").string();
    write_ntfield(p, m, T, "a heat");
    const TemperatureFieldFile r = read_ntfield(p);
    ASSERT_EQ(r.node_coords.size(), m.nodes.size());
    EXPECT_NEAR(r.node_coords.at(3)[0], 0.123456789012345, 1e-12);
    EXPECT_EQ(r.elements.at(1).type, "C3D8");
    EXPECT_EQ(r.elements.at(1).nodes, m.elements.at(1).nodes);
    // The format keeps the shape, not the exact type: DC3D4 comes back as C3D4, and the suffixes
    // of C3D10M and C3D20R are gone.
    const char* back[] = {"C3D4", "C3D6", "C3D10", "C3D15", "C3D20"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.elements.at(10 + i).type, back[i]);
        EXPECT_EQ(r.elements.at(10 + i).nodes, m.elements.at(10 + i).nodes);
    }
    // Twelve decimals in the mantissa at 2.01e+01 mean steps of 1e-11, which this tolerance
    // matches.
    for (const auto& [nid, t] : T) EXPECT_NEAR(r.nodal_temps.at(nid), t, 1e-11);
    std::ifstream in(p);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("_Title: a heat\n_Version: 2.0\n_Node: 12 3\n"), std::string::npos);
    // The blanks behind the column titles and values are part of the expected text. Node 1 has
    // 20.0 + 0.1 * 1 = 20.1, hence 2.010000000000e+01.
    EXPECT_NE(text.find("Increment Number: 1               Step Time: 1.00000000e+00 \n"
                        "NodeId         T               \n"
                        "1               2.010000000000e+01    \n"),
              std::string::npos);
}

TEST(Ntfield, WriterReportsOpenFailure) {
    Model m;
    try {
        write_ntfield("/nonexistent-dir/x.ntfield", m, {}, "t");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "无法写入 ntfield: /nonexistent-dir/x.ntfield");
    }
    // /dev/full can be opened but fails on writing as a full device does, so this covers a failure
    // after the open. Systems without it skip the block.
    if (fs::exists("/dev/full")) {
        m.nodes[1] = {0, 0, 0};
        std::map<std::int32_t, double> T;
        // Thousands of rows exceed a usual stream buffer, so the error can surface during the
        // writing and not just at the final flush.
        for (int i = 0; i < 5000; ++i) T[i] = i;
        EXPECT_THROW(write_ntfield("/dev/full", m, T, "t"), std::runtime_error);
        EXPECT_FALSE(fs::exists("/dev/full.tmp"));
    }
}

TEST(Ntfield, ParserRules) {
    // The byte order mark, leading blanks, upper-case keyword and trailing \r must be tolerated.
    // _NODE: 2 limits the section to two rows, so node 3 is dropped. Row 7 has two more numbers
    // between 38 and its nodes than row 8, yet both give 11 to 18. Row 10 has as many fields as
    // row 9 but yields no element, and neither does row 11.
    const std::vector<std::string> lines = {"\xEF\xBB\xBF# c",
                                            "  _NODE: 2",
                                            "1 0 0 0\r",
                                            "2 1 0 0",
                                            "3 2 0 0",
                                            "",
                                            "_Element:",
                                            "7 38 1 1 11 12 13 14 15 16 17 18",
                                            "8 38 11 12 13 14 15 16 17 18",
                                            "9 11 12 13 14",
                                            "10 34 35 36 37",
                                            "11 99 1 2 3 4 5 6 7 8 9 10",
                                            "5 1.0 2.0",
                                            "nodal temperatures:",
                                            "NodeId T",
                                            "1 5.5 extra"};
    const TemperatureFieldFile r = parse_mesh_and_optional_temp(lines);
    EXPECT_EQ(r.node_coords.size(), 2u);
    EXPECT_EQ(r.elements.at(7).nodes, r.elements.at(8).nodes);
    EXPECT_EQ(r.elements.at(7).type, "C3D8");
    EXPECT_EQ(r.elements.at(9).type, "C3D4");
    EXPECT_EQ(r.elements.count(10), 0u);
    EXPECT_EQ(r.elements.count(11), 0u);
    EXPECT_EQ(r.nodal_temps.at(1), 5.5);
    // abc is no number at all and escapes as std::invalid_argument, which does not derive from
    // std::runtime_error, so a caller that wants both must catch both. nan converts, but is then
    // refused as not finite.
    EXPECT_THROW(parse_mesh_and_optional_temp({"Nodal temperatures:", "12 abc"}), std::invalid_argument);
    EXPECT_THROW(parse_mesh_and_optional_temp({"Nodal temperatures:", "12 nan"}), std::runtime_error);
}

TEST(Ntfield, ReadersAndCsv) {
    TempDir d;
    const std::string only_t = d.file("t.ntfield", "Nodal temperatures:\n3 7.5\n");
    EXPECT_TRUE(read_ntfield(only_t).node_coords.empty());
    const std::string msh = d.file("m.msh", "_Node: 1\n1 0 0 0\n_Element: 1\n1 1 1 1 1\n");
    EXPECT_TRUE(read_msh_file(msh).nodal_temps.empty());
    // A mesh file needs its elements: nodes alone are refused, whereas read_ntfield above accepts
    // temperatures with no mesh.
    const std::string bad_msh = d.file("b.msh", "_Node: 1\n1 0 0 0\n");
    EXPECT_THROW(read_msh_file(bad_msh), std::runtime_error);
    // The rows kept are those at time 1, and they are numbered from 1 after the selection. Id 1
    // thus has temperature 2, and id 2 has x = 2.
    const std::string csv = d.file("c.ntfield", "x,y,z,temperature,time\n0,0,0,1,0\n1,0,0,2,1\n2,0,0,3,1\n");
    const TemperatureFieldFile c = read_ntfield(csv);
    EXPECT_TRUE(c.synthetic_ids);
    ASSERT_EQ(c.nodal_temps.size(), 2u);
    EXPECT_EQ(c.nodal_temps.at(1), 2.0);
    EXPECT_EQ(c.node_coords.at(2)[0], 2.0);
    // "x,y,z,t" names its coordinates: a CSV, not plain rows.
    EXPECT_TRUE(looks_like_csv_header("x,y,z,t"));
    EXPECT_TRUE(looks_like_csv_header("id,x,y,z,t"));
    EXPECT_TRUE(looks_like_csv_header("Node,Temp"));
    // A lone t beside node does not make a CSV header, and neither do titles without commas.
    EXPECT_FALSE(looks_like_csv_header("node,t"));
    EXPECT_FALSE(looks_like_csv_header("Node T"));
    const std::string xyzt = d.file("p.temp", "x,y,z,t\n0.5,0,0,30\n");
    const TemperatureFieldFile p = read_temp_file(xyzt);
    EXPECT_TRUE(p.synthetic_ids);
    EXPECT_EQ(p.nodal_temps.at(1), 30.0);
    EXPECT_EQ((split_csv_line("1,\"2,5\",3")), (std::vector<std::string>{"1", "2,5", "3"}));
    // The order of the wanted names decides, not that of the columns: temp comes before t in the
    // list, so column 1 wins over column 0.
    EXPECT_EQ(find_col({"T", "Temp"}, {"temperature", "temp", "nt", "nt11", "t"}), 1);
    // The header counts as CSV but has no coordinate columns, so the value 2 has no point to
    // belong to.
    EXPECT_THROW(read_temp_file(d.file("n.temp", "Node,Temp\n1,2\n")), std::runtime_error);
    EXPECT_THROW(read_ntfield(d.file("nan.csv", "x,y,z,temperature\n0,0,0,inf\n")), std::runtime_error);
}

TEST(Ntfield, TempFileLayouts) {
    TempDir d;
    // Blanks and commas both separate fields, even within one file, and the title row is skipped.
    const TemperatureFieldFile plain = read_temp_file(d.file("a.temp", "node temp\n1 20.5\n2,21\n"));
    EXPECT_FALSE(plain.synthetic_ids);
    EXPECT_EQ(plain.nodal_temps, (std::map<std::int32_t, double>{{1, 20.5}, {2, 21.0}}));
    const TemperatureFieldFile mesh = read_temp_file(
        d.file("b.temp", "_Node: 1\n1 0 0 0\n_Element: 1\n1 1 1 1 1\nNodal temperatures:\n1 4\n"));
    EXPECT_EQ(mesh.elements.size(), 1u);
    EXPECT_EQ(mesh.nodal_temps.at(1), 4.0);
    EXPECT_THROW(read_temp_file(d.file("c.temp", "1.5 20\n")), std::runtime_error);
    EXPECT_THROW(read_temp_file(d.file("e.temp", "1 inf\n")), std::runtime_error);
    try {
        read_temp_file(d.file("f.temp", "# nothing\n"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("temp 未解析到温度: ", 0), 0u);
    }
}

// A row that does not read is refused with its file, line and column: skipping
// it would leave its node at 0 with nothing but a miss count to show for it.
TEST(Ntfield, BadRowsAreRefusedWithFileLineAndColumn) {
    TempDir d;
    // message holds a | where the path belongs, since the directory is known only at run time.
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // after the path
    };
    const std::vector<Case> cases = {
        {"word.temp", "node temp\n1 20.5\n3 warm\n", "temp 温度不是有限数: | line=3 column=2 value=warm"},
        {"trail.temp", "1 20.5x\n", "temp 温度不是有限数: | line=1 column=2 value=20.5x"},
        {"inf.temp", "1 20\n2 inf\n", "temp 温度不是有限数: | line=2 column=2 value=inf"},
        {"half.temp", "1 20\n2.5 30\n", "temp 节点号不是整数: | line=2 column=1 id=2.5"},
        {"big.temp", "1 20\n# far\n99999999999, 30\n", "temp 节点号超出范围: | line=3 column=1 id=99999999999"},
        {"empty_t.csv", "x,y,z,temperature\n0,0,0,1\n1,0,0,\n", "CSV 温度不是有限数: | line=3 column=4 value="},
        {"empty_y.csv", "# points\nx,y,z,temperature\n0,,0,5\n", "CSV 坐标不是有限数: | line=3 column=2 value="},
        {"word.csv", "temperature,x,y,z\nhot,0,0,0\n", "CSV 温度不是有限数: | line=2 column=1 value=hot"},
        {"time.csv", "x,y,z,temperature,time\n0,0,0,1,soon\n", "CSV 时间不是有限数: | line=2 column=5 value=soon"},
    };
    for (const Case& c : cases) {
        const std::string path = d.file(c.name, c.text);
        const std::string m = c.message;
        const std::string expected = m.substr(0, m.find('|')) + path + m.substr(m.find('|') + 1);
        try {
            read_temp_file(path);
            // Unlike FAIL, this does not end the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << " read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected) << c.name;
        }
    }
    // The same CSV rules through the .ntfield reader; a whole-number id written
    // as a real is still a node id.
    EXPECT_THROW(read_ntfield(d.file("e.ntfield", "x,y,z,temperature\n0,0,0,\n")), std::runtime_error);
    EXPECT_EQ(read_temp_file(d.file("w.temp", "2.0 7\n")).nodal_temps,
              (std::map<std::int32_t, double>{{2, 7.0}}));
}
