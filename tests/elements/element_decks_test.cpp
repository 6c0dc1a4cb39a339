// Decks of every linear continuum family through the built program: uniform
// bars and strips that each type must solve exactly, and a thick cylinder under
// internal pressure against the Lame solution.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::read_u_csv;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

// Each test writes a deck, runs the program on it and reads the result files back. The deck name
// ties the steps together: solve must run first, since max_mises reads the summary that run leaves
// behind.
class ElementDecks : public qlr_test::ProgramTest {
protected:
    // Runs the deck text; returns the displacement table.
    std::map<int, std::array<double, 3>> solve(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the deck is complete on
        // disk before the program starts.
        std::ofstream(dir / (name + ".inp")) << text;
        const auto r = run_program(dir, {"-q", name + ".inp"});
        EXPECT_EQ(r.code, 0) << name << "\n" << r.out << r.err;
        return read_u_csv((rd() / (name + "_U.csv")).string());
    }
    double max_mises(const std::string& name) {
        std::smatch m;
        // The match refers into this string, so it has to be a named variable that outlives the
        // search.
        const std::string s = slurp(rd() / (name + ".summary.json"));
        static const std::regex key(R"re("max_mises": ([-+0-9.eE]+))re");
        // A Mises stress cannot be negative, so -1 marks a missing value and fails the comparisons
        // made by the callers.
        if (!std::regex_search(s, m, key)) return -1.0;
        return std::stod(m[1].str());
    }
};

// Geometry plus the deck text shared by the tests. Elements are numbered from 1 in list order and
// put in the set EALL, and the material is fixed at E = 2000 and nu = 0.3, which the expected
// values in the tests repeat.
struct Mesh {
    std::map<int, std::array<double, 3>> nodes;
    std::vector<std::vector<int>> elements;
    // The section line is the data line under *SOLID SECTION, such as a thickness. It must carry
    // its own newline, or be empty to leave the line out.
    std::string text(const std::string& type, const std::string& section_line) const {
        std::ostringstream d;
        // Seventeen significant digits let a double survive the trip through text unchanged, which
        // the tight tolerances rely on.
        d.precision(17);
        d << "*NODE\n";
        for (const auto& [id, x] : nodes) d << id << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
        d << "*ELEMENT, TYPE=" << type << ", ELSET=EALL\n";
        for (std::size_t e = 0; e < elements.size(); ++e) {
            d << e + 1;
            for (int n : elements[e]) d << ", " << n;
            d << "\n";
        }
        d << "*MATERIAL, NAME=M\n*ELASTIC\n2000., 0.3\n*SOLID SECTION, ELSET=EALL, MATERIAL=M\n"
          << section_line;
        return d.str();
    }
};

// A bar [0, 4] x [0, 1] x [0, 1] of four cubes, each cube as one hexahedron,
// two wedges or six tetrahedra.
Mesh bar(const std::string& type) {
    Mesh m;
    // Gives ids 1 to 20, with x running fastest: the face x = 0 holds 1, 6, 11, 16 and the face x
    // = 4 holds 5, 10, 15, 20. The sets ROOT and TIP in the bar test spell these out, so they
    // change together with this formula.
    auto id = [](int i, int j, int k) { return 1 + i + 5 * (j + 2 * k); };
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 5; ++i) m.nodes[id(i, j, k)] = {double(i), double(j), double(k)};
    for (int i = 0; i < 4; ++i) {
        // The bottom ring, then the top ring in the same sense, which is the hexahedron order; the
        // wedges and tetrahedra pick their corners from it.
        const int c[8] = {id(i, 0, 0),     id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0),
                          id(i, 0, 1),     id(i + 1, 0, 1), id(i + 1, 1, 1), id(i, 1, 1)};
        if (type == "C3D6") {
            // The cube is cut along the 0-2 diagonal of the bottom and the matching 4-6 diagonal
            // of the top.
            m.elements.push_back({c[0], c[1], c[2], c[4], c[5], c[6]});
            m.elements.push_back({c[0], c[2], c[3], c[4], c[6], c[7]});
        } else if (type == "C3D4") {
            // The six tetrahedra share the body diagonal 0-6. The cut leaves diagonal 0-7 on the
            // face x = i and 1-6 on the opposite face, which coincide between neighbouring cubes,
            // so the mesh stays conforming.
            static const int tets[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                                           {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
            for (const auto& t : tets) m.elements.push_back({c[t[0]], c[t[1]], c[t[2]], c[t[3]]});
        } else {
            m.elements.push_back(std::vector<int>(c, c + 8));
        }
    }
    return m;
}

TEST_F(ElementDecks, SolidBarsStretchUniformly) {
    for (const std::string type : {"C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "C3D6", "C3D4"}) {
        const Mesh m = bar(type);
        // Holding ROOT in x stops the rotations about y and z, and nodes 1, 6 and 11 stop the
        // remaining rigid motions. They are held where the exact sideways contraction is zero, so
        // the supports add no stress.
        const std::string deck = m.text(type, "") +
                                 "*NSET, NSET=ROOT\n1, 6, 11, 16\n*NSET, NSET=TIP\n5, 10, 15, 20\n"
                                 "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 1\n1, 2, 3\n6, 3, 3\n11, 2, 2\n"
                                 "TIP, 1, 1, 0.004\n*END STEP\n";
        const std::string name = "bar_" + type;
        const auto u = solve(name, deck);
        ASSERT_EQ(u.size(), 20u) << type;
        for (const auto& [n, v] : u) {
            const auto& x = m.nodes.at(n);
            // A pull of 0.004 over length 4 is a strain of 0.001, and the sides contract by 0.3
            // times that.
            EXPECT_NEAR(v[0], 0.001 * x[0], 1e-12) << type << " node " << n;
            EXPECT_NEAR(v[1], -0.0003 * x[1], 1e-12) << type << " node " << n;
            EXPECT_NEAR(v[2], -0.0003 * x[2], 1e-12) << type << " node " << n;
        }
        EXPECT_NEAR(max_mises(name), 2.0, 1e-9) << type;  // E times the strain
    }
}

// A strip [0, 4] x [0, 1] of thickness 2 pulled by 8 at its end: stress 4.
Mesh strip(const std::string& type, std::map<int, double>& tip_load) {
    Mesh m;
    // nodes on a half grid (i = 0..8, j = 0..2), only those the type uses
    auto id = [](int i, int j) { return 1 + i + 9 * j; };
    // Creates the node on first use and returns its id; asking again rewrites the same position.
    // Ids therefore have gaps: a linear type has 1, 3, 5, 7, 9 and 19, 21, 23, 25, 27.
    auto use = [&](int i, int j) {
        m.nodes[id(i, j)] = {0.5 * i, 0.5 * j, 0.0};
        return id(i, j);
    };
    // The last character finds CPS3 and CPE3, while the prefix test also catches CPS6M, which ends
    // in a letter.
    const bool tri = type.back() == '3' || type.rfind("CPS6", 0) == 0;
    const bool quadratic = type.rfind("CPS6", 0) == 0 || type.rfind("CPS8", 0) == 0;
    for (int q = 0; q < 4; ++q) {
        const int i = 2 * q;
        const int a = use(i, 0), b = use(i + 2, 0), c = use(i + 2, 2), d = use(i, 2);
        if (!quadratic && !tri) m.elements.push_back({a, b, c, d});
        if (!quadratic && tri) {
            m.elements.push_back({a, b, c});
            m.elements.push_back({a, c, d});
        }
        if (quadratic && tri) {
            // Corners come first, then the midside nodes of edges ab, bc and ca. Both triangles
            // use the node at the cell centre as the middle of their common diagonal.
            m.elements.push_back({a, b, c, use(i + 1, 0), use(i + 2, 1), use(i + 1, 1)});
            m.elements.push_back({a, c, d, use(i + 1, 1), use(i + 1, 2), use(i, 1)});
        }
        if (quadratic && !tri)
            m.elements.push_back({a, b, c, d, use(i + 1, 0), use(i + 2, 1), use(i + 1, 2), use(i, 1)});
    }
    tip_load.clear();
    if (quadratic) {
        // A uniform pull on a quadratic edge splits 1/6, 4/6, 1/6, and on a linear edge in halves.
        // Either way the sum is 8, and over the end area 1 x 2 this is stress 4; equal thirds
        // would not give a uniform field.
        tip_load = {{id(8, 0), 8.0 / 6}, {id(8, 1), 32.0 / 6}, {id(8, 2), 8.0 / 6}};
    } else {
        tip_load = {{id(8, 0), 4.0}, {id(8, 2), 4.0}};
    }
    return m;
}

TEST_F(ElementDecks, PlaneStripsCarryTheirThickness) {
    const double E = 2000, nu = 0.3, s = 4.0;
    for (const std::string type : {"CPS4", "CPS4R", "CPS4I", "CPS3", "CPS6", "CPS6M", "CPS8", "CPS8R",
                                   "CPE4", "CPE4R", "CPE4I", "CPE3"}) {
        std::map<int, double> load;
        const Mesh m = strip(type, load);
        std::ostringstream d;
        d.precision(17);
        d << m.text(type, "2.\n") << "*NSET, NSET=ROOT\n";
        // Picks the root nodes by position, since quadratic types have a third node at mid-height.
        for (const auto& [n, x] : m.nodes)
            if (x[0] == 0.0) d << n << "\n";
        d << "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 1\n1, 2, 2\n*CLOAD\n";
        for (const auto& [n, f] : load) d << n << ", 1, " << f << "\n";
        d << "*END STEP\n";
        const std::string name = "strip_" + type;
        const auto u = solve(name, d.str());
        ASSERT_EQ(u.size(), m.nodes.size()) << type;
        const bool plane_strain = type.rfind("CPE", 0) == 0;
        // Plane strain is stiffer along the pull: 0.91 * 4 / 2000 = 0.00182 against 0.002 in plane
        // stress. Sideways it contracts more, -0.00078 against -0.0006.
        const double exx = plane_strain ? (1 - nu * nu) * s / E : s / E;
        const double eyy = plane_strain ? -nu * (1 + nu) * s / E : -nu * s / E;
        for (const auto& [n, v] : u) {
            const auto& x = m.nodes.at(n);
            EXPECT_NEAR(v[0], exx * x[0], 1e-11) << type << " node " << n;
            EXPECT_NEAR(v[1], eyy * x[1], 1e-11) << type << " node " << n;
            EXPECT_EQ(v[2], 0.0) << type << " node " << n;
        }
        // plane strain keeps sigma_33 = nu s
        const double mises = plane_strain ? std::sqrt(s * s + nu * s * nu * s - s * nu * s) : s;
        EXPECT_NEAR(max_mises(name), mises, 1e-9) << type;
    }
}

// The nodal strain table of an ASC2 file: node id to Exx .. Eyz.
std::map<int, std::array<double, 6>> nodal_strains(const std::string& text) {
    std::map<int, std::array<double, 6>> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line.rfind("NodeId", 0) == 0 && line.find("Exx") != std::string::npos;
            continue;
        }
        if (line.find_first_not_of(' ') == std::string::npos) break;
        std::istringstream ls(line);
        int id = 0;
        std::array<double, 6> e{};
        ls >> id;
        for (double& v : e) ls >> v;
        out[id] = e;
    }
    return out;
}

// Pulled (stress 4) and heated (alpha 1e-5, by 30): plane stress lets the
// thickness strain, so every node reports Ezz = -nu s/E + alpha dT next to
// Exx = s/E + alpha dT, whichever way the type recovers its values.
TEST_F(ElementDecks, PlaneStressStripsWriteTheirThicknessStrain) {
    const double E = 2000, nu = 0.3, s = 4.0, a = 1e-5, dT = 30.0;
    for (const std::string type : {"CPS4", "CPS4R", "CPS4I", "CPS3", "CPS6", "CPS6M", "CPS8", "CPS8R"}) {
        std::map<int, double> load;
        const Mesh m = strip(type, load);
        std::string text = m.text(type, "2.\n");
        // Replacing zero characters inserts the text. It has to land before *SOLID SECTION so that
        // the expansion still belongs to the material block; its value must match the constant a
        // above.
        text.replace(text.find("*SOLID SECTION"), 0, "*EXPANSION\n1e-5\n");
        std::ostringstream d;
        d.precision(17);
        d << text << "*NSET, NSET=NALL\n";
        for (const auto& [n, x] : m.nodes) d << n << "\n";
        d << "*NSET, NSET=ROOT\n";
        for (const auto& [n, x] : m.nodes)
            if (x[0] == 0.0) d << n << "\n";
        // Starting at 10 rather than 0 separates the temperature rise of 30 from the final
        // temperature of 40.
        d << "*INITIAL CONDITIONS, TYPE=TEMPERATURE\nNALL, 10.\n"
          << "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 1\n1, 2, 2\n*CLOAD\n";
        for (const auto& [n, f] : load) d << n << ", 1, " << f << "\n";
        d << "*TEMPERATURE\nNALL, " << 10.0 + dT << "\n*END STEP\n";
        const std::string name = "thickness_" + type;
        // The displacements are not needed here; the run is made for the strain table it writes.
        solve(name, d.str());
        const auto e = nodal_strains(slurp(rd() / (name + ".asc2")));
        ASSERT_EQ(e.size(), m.nodes.size()) << type;
        for (const auto& [n, v] : e) {
            // Expected values are 0.002 + 0.0003 = 0.0023 along the pull and -0.0006 + 0.0003 =
            // -0.0003 through the thickness.
            EXPECT_NEAR(v[0], s / E + a * dT, 1e-7) << type << " node " << n;
            EXPECT_NEAR(v[2], -nu * s / E + a * dT, 1e-7) << type << " node " << n;
            EXPECT_NEAR(v[4], 0.0, 1e-12) << type << " node " << n;
        }
    }
}

// Thick cylinder a = 1, b = 2, internal pressure p = 100, held axially (plane
// strain): u_r = (1 + nu) p a^2 / (E (b^2 - a^2)) ((1 - 2 nu) r + b^2 / r).
TEST_F(ElementDecks, ThickCylinderMatchesLame) {
    const double a = 1, b = 2, p = 100, E = 2000, nu = 0.3, h = 0.1;
    const int nr = 20;
    for (const std::string type : {"CAX4", "CAX3"}) {
        Mesh m;
        for (int i = 0; i <= nr; ++i) {
            const double r = a + (b - a) * i / nr;
            m.nodes[1 + i] = {r, 0.0, 0.0};
            // The upper row is offset by nr + 1 = 21, so ids run from 1 to 42 and the two inner
            // nodes are 1 and 22, which receive the load below.
            m.nodes[1 + i + (nr + 1)] = {r, h, 0.0};
        }
        for (int i = 0; i < nr; ++i) {
            const int n1 = 1 + i, n2 = 2 + i, n3 = 2 + i + (nr + 1), n4 = 1 + i + (nr + 1);
            if (type == "CAX4") {
                m.elements.push_back({n1, n2, n3, n4});
            } else {
                m.elements.push_back({n1, n2, n3});
                m.elements.push_back({n1, n3, n4});
            }
        }
        // The nodal force covers the full circumference: 100 * 2 pi * 1 * 0.1 is split over two
        // nodes, about 31.4 each.
        const double f = p * 2 * std::numbers::pi * a * h / 2;  // the inner edge's share per node
        std::ostringstream d;
        d.precision(17);
        // Holding the axial direction at all nodes gives plane strain. No radial support is
        // needed, because hoop stress resists radial motion.
        d << m.text(type, "") << "*NSET, NSET=NALL, GENERATE\n1, " << 2 * (nr + 1) << ", 1\n"
          << "*STEP\n*STATIC\n*BOUNDARY\nNALL, 2, 2\n*CLOAD\n1, 1, " << f << "\n" << nr + 2 << ", 1, " << f
          << "\n*END STEP\n";
        const auto u = solve("cyl_" + type, d.str());
        ASSERT_EQ(u.size(), m.nodes.size()) << type;
        const double c = (1 + nu) * p * a * a / (E * (b * b - a * a));
        for (const auto& [n, v] : u) {
            const double r = m.nodes.at(n)[0];
            const double exact = c * ((1 - 2 * nu) * r + b * b / r);
            // The b^2 / r part is curved and linear elements only approximate it, hence a relative
            // tolerance of 0.2 percent. The exact values run from about 0.0953 at r = 1 to 0.0607
            // at r = 2.
            EXPECT_NEAR(v[0], exact, 2e-3 * exact) << type << " r=" << r;
            EXPECT_EQ(v[1], 0.0);
        }
    }
}

}  // namespace

namespace {

// The deck folder is a macro that the build has to define as a path.
const fs::path kDecks = QLR_TEST_DECKS;

// Eight-node plane-stress elements carry their thermal load: a freely heated
// plate expands by alpha dT and shows no stress.
TEST_F(ElementDecks, HeatedCps8PlateExpandsFreely) {
    // The program runs in the test's own folder, so the deck is copied there and the results stay
    // out of the source decks.
    fs::copy_file(kDecks / "elements" / "heated_cps8_plate.inp", dir / "heated_cps8_plate.inp");
    const auto r = run_program(dir, {"-q", "heated_cps8_plate.inp"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto u = read_u_csv((rd() / "heated_cps8_plate_U.csv").string());
    ASSERT_EQ(u.size(), 13u);
    // Repeats the expansion and temperature rise of the deck, a strain of 6e-4; changing the deck
    // means changing this line.
    const double strain = 1.2e-5 * 50.0;
    const std::string nodes = slurp(kDecks / "elements" / "heated_cps8_plate.inp");
    // Reads the coordinates from the deck itself, so the expected displacements follow its nodes.
    // The search needs a bare *NODE line, whose six characters including the newline are skipped.
    std::istringstream in(nodes.substr(nodes.find("*NODE\n") + 6));
    std::string line;
    while (std::getline(in, line) && line[0] != '*') {
        int id = 0;
        double x = 0, y = 0;
        char comma = 0;
        std::istringstream ls(line);
        ls >> id >> comma >> x >> comma >> y;
        EXPECT_NEAR(u.at(id)[0], strain * x, 1e-12) << id;
        EXPECT_NEAR(u.at(id)[1], strain * y, 1e-12) << id;
    }
    // The absolute value makes the -1 of a missing entry fail, where a plain upper bound would
    // accept it.
    EXPECT_LT(std::abs(max_mises("heated_cps8_plate")), 1e-6);
}

}  // namespace

namespace {

// Every plane type heated freely (plane stress in a set of thickness 2): the
// strip expands by alpha dT (plane stress) or (1 + nu) alpha dT (plane strain,
// its 33 strain held). The reader refuses a plane-strain thickness other than 1
// together with thermal loads.
TEST_F(ElementDecks, HeatedStripsExpandFreely) {
    const double E = 2000, nu = 0.3, a = 1e-5, dT = 30.0;
    for (const std::string type : {"CPS4", "CPS4R", "CPS4I", "CPS3", "CPS6", "CPS6M", "CPS8", "CPS8R",
                                   "CPE4", "CPE4R", "CPE4I", "CPE3"}) {
        std::map<int, double> load;
        const Mesh m = strip(type, load);
        const bool plane_strain = type.rfind("CPE", 0) == 0;
        std::string text = m.text(type, plane_strain ? "" : "2.\n");
        text.replace(text.find("*SOLID SECTION"), 0, "*EXPANSION\n1e-5\n");
        std::ostringstream d;
        d << text << "*NSET, NSET=NALL\n";
        for (const auto& [n, x] : m.nodes) d << n << "\n";
        // Node 1 is held in x and y, and node 19, the corner above it at (0, 1), in x. These three
        // supports stop the in-plane rigid motions and leave the expansion free.
        d << "*INITIAL CONDITIONS, TYPE=TEMPERATURE\nNALL, 10.\n"
          << "*STEP\n*STATIC\n*BOUNDARY\n1, 1, 2\n19, 1, 1\n*TEMPERATURE\nNALL, " << 10.0 + dT
          << "\n*END STEP\n";
        const std::string name = "heated_" + type;
        const auto u = solve(name, d.str());
        ASSERT_EQ(u.size(), m.nodes.size()) << type;
        // Gives 3e-4 in plane stress and 1.3 * 3e-4 = 3.9e-4 in plane strain, where the blocked
        // thickness expansion is pushed into the plane.
        const double e = (plane_strain ? 1 + nu : 1.0) * a * dT;
        for (const auto& [n, v] : u) {
            const auto& x = m.nodes.at(n);
            EXPECT_NEAR(v[0], e * x[0], 1e-12) << type << " node " << n;
            EXPECT_NEAR(v[1], e * x[1], 1e-12) << type << " node " << n;
        }
        // Holding the thickness leaves one stress, -E a dT = -0.6, so the Mises value is 0.6 in
        // plane strain and zero in plane stress.
        EXPECT_NEAR(max_mises(name), plane_strain ? E * a * dT : 0.0, 1e-6) << type;
    }
}

}  // namespace
