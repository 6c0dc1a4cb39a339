#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "heat/temp_dir.hpp"
#include "fields/temperature_sources.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

struct TempDir : test::TempDir {
    TempDir() : test::TempDir("qlr_tsrc_") {}
};

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// One tetrahedron, node ids 101-104 (no id 1 or 2).
const char* kMesh =
    "_Node: 4 3\n101 0 0 0\n102 1 0 0\n103 0 1 0\n104 0 0 1\n_Element: 1\n1 34 1 1 101 102 103 104\n";

}  // namespace

TEST(TemperatureSources, CombinationsAndTheirMessages) {
    TempDir d;
    const std::string nt = d.file("a.ntfield", "Nodal temperatures:\n101 11\n");
    const std::string temp = d.file("b.temp", "101 21\n102 22\n7 27\n");
    const std::string msh = d.file("m.msh", kMesh);
    const std::string gone = d.missing("none.temp");

    EXPECT_EQ(message_of([&] { load_temperature_sources("", "", ""); }), "未指定温度场（-ntfield 或 --temp）");
    // Refused before any file is read: the mesh path need not exist.
    EXPECT_EQ(message_of([&] { load_temperature_sources("", gone, ""); }), "--msh 需要同时给 --temp 或 -ntfield");

    // -ntfield alone (a named .temp is not even opened).
    const TemperatureFieldFile a = load_temperature_sources(nt, "", gone);
    EXPECT_EQ(a.nodal_temps, (std::map<std::int32_t, double>{{101, 11.0}}));
    EXPECT_EQ(load_temperature_sources("", "", temp).nodal_temps.size(), 3u);

    // -ntfield with --msh: mesh record with the field's values by id.
    const TemperatureFieldFile b = load_temperature_sources(nt, msh, "");
    EXPECT_EQ(b.node_coords.size(), 4u);
    EXPECT_EQ(b.elements.size(), 1u);
    EXPECT_EQ(b.nodal_temps, (std::map<std::int32_t, double>{{101, 11.0}}));

    // --msh with --temp: exactly the rows, also those whose ids are not mesh nodes.
    const TemperatureFieldFile c = load_temperature_sources("", msh, temp);
    EXPECT_EQ(c.nodal_temps, (std::map<std::int32_t, double>{{101, 21.0}, {102, 22.0}, {7, 27.0}}));
    EXPECT_EQ(c.elements.at(1).type, "C3D4");

    // All three: the .ntfield is read (its errors count) but the .temp is used.
    EXPECT_EQ(load_temperature_sources(nt, msh, temp).nodal_temps, c.nodal_temps);
    EXPECT_EQ(message_of([&] { load_temperature_sources(d.missing("x.ntfield"), msh, temp); }),
              "无法打开 ntfield: " + d.missing("x.ntfield"));
    EXPECT_EQ(message_of([&] { load_temperature_sources(nt, msh, gone); }), "无法打开: " + gone);

    // Ids that match no mesh node and no coordinates: taken as they are, so
    // nothing lands on the mesh, yet the record has temperatures.
    const TemperatureFieldFile e = load_temperature_sources("", msh, d.file("e.temp", "1 5\n2 6\n"));
    EXPECT_EQ(e.nodal_temps, (std::map<std::int32_t, double>{{1, 5.0}, {2, 6.0}}));

    // A mesh with its own temperature block: the .temp replaces it.
    const std::string msh_t = d.file("t.msh", std::string(kMesh) + "Nodal temperatures:\n101 1\n103 3\n");
    EXPECT_EQ(load_temperature_sources("", msh_t, temp).nodal_temps, c.nodal_temps);
}

TEST(TemperatureSources, CloudWithMeshIsTransferredByPosition) {
    TempDir d;
    const std::string msh = d.file("m.msh", kMesh);
    // Point numbers 1 and 2 match no mesh node: nearest point for every node.
    const std::string cloud = d.file("c.csv", "x,y,z,t\n0.9,0,0,50\n0,0,0.1,10\n");
    const TemperatureFieldFile r = load_temperature_sources("", msh, cloud);
    EXPECT_EQ(r.nodal_temps, (std::map<std::int32_t, double>{{101, 10.0}, {102, 50.0}, {103, 10.0}, {104, 10.0}}));
    EXPECT_FALSE(r.synthetic_ids);

    // A point number that happens to equal a mesh node id changes nothing:
    // point 101 lies at node 104, not at node 101.
    std::string text = "x,y,z,temperature\n";
    for (int i = 1; i <= 100; ++i) text += "5,5,5,999\n";
    text += "0,0,1,40\n1,0,0,60\n";
    const TemperatureFieldFile s = load_temperature_sources("", msh, d.file("s.csv", text));
    EXPECT_EQ(s.nodal_temps.at(104), 40.0);
    EXPECT_EQ(s.nodal_temps.at(102), 60.0);
    EXPECT_EQ(s.nodal_temps.size(), 4u);

    // The direct merge follows the same rule.
    TemperatureFieldFile mesh, src;
    mesh.node_coords = {{1, {0, 0, 0}}, {2, {1, 0, 0}}};
    src.synthetic_ids = true;
    src.node_coords = {{1, {1, 0, 0}}, {2, {0, 0, 0}}};
    src.nodal_temps = {{1, 100.0}, {2, 200.0}};
    merge_mesh_and_temp(mesh, src);
    EXPECT_EQ(mesh.nodal_temps, (std::map<std::int32_t, double>{{1, 200.0}, {2, 100.0}}));
    src.synthetic_ids = false;  // real node ids: transferred by id
    merge_mesh_and_temp(mesh, src);
    EXPECT_EQ(mesh.nodal_temps, src.nodal_temps);
    merge_mesh_and_temp(mesh, mesh);
    EXPECT_EQ(mesh.nodal_temps, src.nodal_temps);
}

TEST(TemperatureSources, CsvRowsMustBeFinite) {
    TempDir d;
    for (const char* body : {"x,y,z,t\nnan,0,0,1\n", "x,y,z,t\n0,inf,0,1\n", "x,y,z,t\n0,0,0,-inf\n",
                             "x,y,z,t,time\n0,0,0,1,nan\n"}) {
        const std::string p = d.file("c.csv", body);
        EXPECT_THROW(load_temperature_sources("", "", p), std::runtime_error) << body;
        EXPECT_THROW(load_temperature_sources(p, "", ""), std::runtime_error) << body;
    }
    // Plain rows: a node id must be an integer, a temperature finite.
    EXPECT_THROW(load_temperature_sources("", "", d.file("a.temp", "1 20\n2.5 30\n")), std::runtime_error);
    EXPECT_THROW(load_temperature_sources("", "", d.file("b.temp", "1 nan\n")), std::runtime_error);
}

namespace {

struct ProgramRun {
    int rc = -1;
    std::string output;
};

ProgramRun run_program(const std::string& args) {
    ProgramRun r;
    const std::string cmd = std::string(QLR_PROGRAM) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.output += buf;
    const int st = pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::array<double, 3> u_of_node(const std::string& csv, int node) {
    std::ifstream f(csv);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string id, a, b, c;
        std::getline(ls, id, ',');
        if (id != std::to_string(node)) continue;
        std::getline(ls, a, ',');
        std::getline(ls, b, ',');
        std::getline(ls, c, ',');
        return {std::stod(a), std::stod(b), std::stod(c)};
    }
    return {-1, -1, -1};
}

}  // namespace

// The program maps a source mesh whose node ids share nothing with the deck:
// element interpolation heats the cube (free expansion alpha dT L), mapping by
// node id finds no node and says so.
TEST(TemperatureSources, ProgramMapsMeshAndTempOntoTheDeck) {
    TempDir d;
    const std::string decks = std::string(QLR_TEST_DECKS) + "/heat/mapping/";
    const std::string common = "-inp " + decks + "cube_free.inp --msh " + decks + "source_box.msh --temp " +
                               decks + "source_box.temp";
    const std::string fem_dir = (d.dir / "fem").string();
    const ProgramRun fem = run_program(common + " -out " + fem_dir + " --temp-map FEM");
    ASSERT_EQ(fem.rc, 0) << fem.output;
    EXPECT_EQ(fem.output.find("[TEMP_MAP_MISSES]"), std::string::npos);
    const auto u7 = u_of_node(fem_dir + "/cube_free_U.csv", 7);
    for (double v : u7) EXPECT_NEAR(v, 1e-5 * 100.0 * 2.0, 1e-12);
    std::ifstream log(fem_dir + "/cube_free.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("temperature: " + decks + "source_box.temp + " + decks + "source_box.msh (fem) read="),
              std::string::npos);
    EXPECT_NE(text.str().find("s src_nodes=8 src_elems=1\n"), std::string::npos);

    const std::string id_dir = (d.dir / "id").string();
    const ProgramRun byid = run_program(common + " -q -out " + id_dir + " --no-interpolate --temp-map fem");
    ASSERT_EQ(byid.rc, 0) << byid.output;
    EXPECT_NE(byid.output.find("[TEMP_MAP_MISSES] 节点号温度映射有 8/8 个目标节点在温度源中没有同号节点，已写为 0；"
                               "请检查温度源的节点编号。\n"),
              std::string::npos)
        << byid.output;
    for (double v : u_of_node(id_dir + "/cube_free_U.csv", 7)) EXPECT_EQ(v, 0.0);
}
