// Ties and couplings through the built program: the patch test across a
// non-matching tied interface, a bar pulled through a distributing coupling
// and one stretched by a boundary value on the coupling's reference node.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS);

// The first nodal stress block of an ASC2 file: node id to Sxx .. Syz.
std::map<int, std::array<double, 6>> read_asc2_stress(const fs::path& p) {
    std::map<int, std::array<double, 6>> out;
    std::istringstream in(qlr_test::slurp(p));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line.rfind("NodeId", 0) == 0 && line.find("Sxx") != std::string::npos;
            continue;
        }
        if (line.find_first_not_of(' ') == std::string::npos) break;
        std::istringstream ls(line);
        int id = 0;
        std::array<double, 6> s{};
        ls >> id;
        for (double& v : s) ls >> v;
        out[id] = s;
    }
    return out;
}

class TieProgram : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun run(const std::string& folder, const std::string& deck) {
        fs::copy_file(kDecks / folder / (deck + ".inp"), dir / (deck + ".inp"), fs::copy_options::overwrite_existing);
        return qlr_test::run_program(dir, {"-inp", deck + ".inp", "-out", rd().string(), "-q"});
    }
    std::map<int, std::array<double, 3>> u(const std::string& deck) const {
        return qlr_test::read_u_csv((rd() / (deck + "_U.csv")).string());
    }
};

// A 2 x 2 block under a 3 x 3 block, tied surface to surface at z = 0.5, the
// uniaxial field u = (-nu e x, -nu e y, e z) held on z = 0 and z = 1: every
// node reproduces it and the stress is E e along z, zero elsewhere.
TEST_F(TieProgram, NonMatchingTiedInterfacePassesThePatchTest) {
    const auto r = run("ties", "tied_patch");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto d = u("tied_patch");
    ASSERT_EQ(d.size(), 18u + 32u);
    const double e = 1e-3, nu = 0.3;
    // Node coordinates follow the deck's generation: lower block ids 1.., upper 1001...
    auto coords = [](int id) {
        const bool upper = id > 1000;
        const int n = upper ? 3 : 2, local = id - (upper ? 1001 : 1);
        const int i = local % (n + 1), j = (local / (n + 1)) % (n + 1), k = local / ((n + 1) * (n + 1));
        return std::array<double, 3>{double(i) / n, double(j) / n, upper ? 0.5 + 0.5 * k : 0.5 * k};
    };
    for (const auto& [id, v] : d) {
        const auto x = coords(id);
        EXPECT_NEAR(v[0], -nu * e * x[0], 1e-8 * e) << id;
        EXPECT_NEAR(v[1], -nu * e * x[1], 1e-8 * e) << id;
        EXPECT_NEAR(v[2], e * x[2], 1e-8 * e) << id;
    }
    const auto s = read_asc2_stress(rd() / "tied_patch.asc2");
    ASSERT_EQ(s.size(), d.size());
    for (const auto& [id, v] : s) {
        EXPECT_NEAR(v[2], 200000.0 * e, 1e-8 * 200.0) << id;
        for (int c : {0, 1, 3, 4, 5}) EXPECT_NEAR(v[static_cast<std::size_t>(c)], 0.0, 1e-8 * 200.0) << id << "/" << c;
    }
}

// Two twenty-node blocks, n_lower^3 on [0,1]^2 x [0,1] and n_upper^3 on
// [0,1]^2 x [1,2], tied surface to surface at z = 1, the same uniaxial field held
// on z = 0 and z = 2: the slave's mid-side nodes and the master's quadratic face
// carry it exactly.
std::string quadratic_tie_deck(int n_lower, int n_upper, std::map<int, std::array<double, 3>>& nodes) {
    std::ostringstream d;
    d.precision(17);
    std::vector<std::string> elements[2];
    std::vector<int> faces[2];
    nodes.clear();
    const int counts[2] = {n_lower, n_upper};
    for (int b = 0; b < 2; ++b) {
        const int n = counts[b], N = 2 * n + 1, base = 100000 * b;
        auto id = [&](int i, int j, int k) { return base + 1 + i + N * (j + N * k); };
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    using P = std::array<int, 3>;
                    auto c = [&](int a, int e, int f) { return P{2 * (i + a), 2 * (j + e), 2 * (k + f)}; };
                    const P corners[8] = {c(0, 0, 0), c(1, 0, 0), c(1, 1, 0), c(0, 1, 0),
                                          c(0, 0, 1), c(1, 0, 1), c(1, 1, 1), c(0, 1, 1)};
                    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
                    std::vector<P> pts(corners, corners + 8);
                    for (const auto& e : edges) {
                        const P &p = corners[e[0]], &q = corners[e[1]];
                        pts.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
                    }
                    const int eid = 1000 * b + static_cast<int>(elements[b].size()) + 1;
                    std::string line = std::to_string(eid);
                    for (const P& p : pts) {
                        const int nid = id(p[0], p[1], p[2]);
                        line += ", " + std::to_string(nid);
                        nodes[nid] = {double(p[0]) / (N - 1), double(p[1]) / (N - 1), b + double(p[2]) / (N - 1)};
                    }
                    elements[b].push_back(line);
                    if (k == (b == 0 ? n - 1 : 0)) faces[b].push_back(eid);
                }
    }
    d << "*NODE\n";
    for (const auto& [id, x] : nodes) d << id << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
    for (int b = 0; b < 2; ++b) {
        d << "*ELEMENT, TYPE=C3D20, ELSET=" << (b == 0 ? "LOWER" : "UPPER") << "\n";
        for (const std::string& e : elements[b]) d << e << "\n";
    }
    d << "*ELSET, ELSET=ALL\nLOWER, UPPER\n";
    auto nset = [&](const char* name, int axis, double value) {
        d << "*NSET, NSET=" << name << "\n";
        for (const auto& [id, x] : nodes)
            if (std::abs(x[static_cast<std::size_t>(axis)] - value) < 1e-12) d << id << "\n";
    };
    nset("Z0", 2, 0.0);
    nset("Z2", 2, 2.0);
    nset("X0", 0, 0.0);
    nset("Y0", 1, 0.0);
    d << "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=ALL, MATERIAL=M\n";
    d << "*SURFACE, NAME=LOWER_TOP\n";
    for (int e : faces[0]) d << e << ", S2\n";
    d << "*SURFACE, NAME=UPPER_BOTTOM\n";
    for (int e : faces[1]) d << e << ", S1\n";
    d << "*TIE, NAME=GLUE\nUPPER_BOTTOM, LOWER_TOP\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nZ0, 3, 3, 0.\nZ2, 3, 3, 0.002\nX0, 1, 1, 0.\nY0, 2, 2, 0.\n*END STEP\n";
    return d.str();
}

// Slave 3 x 3 on master 2 x 2 is exact; the other way round the slave's
// integration cells straddle the master's element edges and the field is kept
// to the accuracy the eight-node blocks reach with the same meshes (1e-3).
TEST_F(TieProgram, NonMatchingQuadraticFacesPassThePatchTest) {
    const double e = 1e-3, nu = 0.3;
    struct Case {
        int lower, upper;
        double bound;  // max deviation over max |u|
    };
    for (const Case& c : {Case{2, 3, 1e-9}, Case{3, 2, 1e-3}}) {
        std::map<int, std::array<double, 3>> nodes;
        const std::string name = "quadratic_tie_" + std::to_string(c.lower) + std::to_string(c.upper);
        std::ofstream(dir / (name + ".inp")) << quadratic_tie_deck(c.lower, c.upper, nodes);
        const auto r = qlr_test::run_program(dir, {"-inp", name + ".inp", "-out", rd().string(), "-q"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const auto d = u(name);
        ASSERT_EQ(d.size(), nodes.size());
        double worst = 0.0;
        for (const auto& [id, v] : d) {
            const auto& x = nodes.at(id);
            const double exact[3] = {-nu * e * x[0], -nu * e * x[1], e * x[2]};
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(v[static_cast<std::size_t>(k)] - exact[k]));
        }
        EXPECT_LT(worst / (2 * e), c.bound) << name;
    }
}

// 1000 on the reference node reaches the four end nodes as 250 each: the bar
// (E = 200000, A = 1, L = 10) stretches by 0.05 as under nodal loads.
TEST_F(TieProgram, DistributingCouplingPassesTheReferenceForceToTheFace) {
    const auto r = run("couplings", "bar_distributing_pull");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto d = u("bar_distributing_pull");
    for (int n : {5, 10, 15, 20}) EXPECT_NEAR(d.at(n)[0], 0.05, 1e-10) << n;
    EXPECT_NEAR(d.at(900)[0], 0.05, 1e-10);
}

// The distributing reference node is a slave: its *BOUNDARY acts as a spring of
// E 1e5 L = 5e10 against the bar's 2e4, so the end moves by 0.05 to a relative
// 4e-7. A kinematic reference node is a master and is held exactly.
TEST_F(TieProgram, BoundaryOnTheReferenceNodeHoldsIt) {
    struct Case {
        const char* deck;
        double expect;
    };
    for (const Case& c : {Case{"bar_reference_held", 0.05 * 5e10 / (5e10 + 2e4)},
                          Case{"bar_kinematic_reference_held", 0.05}}) {
        const auto r = run("couplings", c.deck);
        ASSERT_EQ(r.code, 0) << c.deck << r.out << r.err;
        const auto d = u(c.deck);
        for (int n : {5, 10, 15, 20}) EXPECT_NEAR(d.at(n)[0], c.expect, 1e-10) << c.deck << " " << n;
    }
}

// An override table binds the inner slave 1006 to master 14 alone with the
// identity: it moves exactly as 14 does, announced once on the error stream;
// an unreadable line is skipped and a later line for the pair wins.
TEST_F(TieProgram, OverrideTableReplacesTheBlocksOfItsSlave) {
    std::ofstream(dir / "gold.txt") << "slave master B11 .. B33\n"
                                    << "1006, 14, 9, 9, 9, 9, 9, 9, 9, 9, 9\n"
                                    << "1006 13 1 2\n"
                                    << "1006,14,1,0,0,0,1,0,0,0,1\n";
    fs::copy_file(kDecks / "ties" / "tied_patch.inp", dir / "tied_patch.inp", fs::copy_options::overwrite_existing);
    const auto r = qlr_test::run_program(dir, {"-inp", "tied_patch.inp", "-out", rd().string(), "-q"},
                                         {"QLR_TIE_GOLD_J=" + (dir / "gold.txt").string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string line = "[QLR_TIE_GOLD_J] apply slave=1006 nmasters=1\n";
    const auto at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[QLR_TIE_GOLD_J]", at + 1), std::string::npos) << r.err;
    const auto d = u("tied_patch");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d.at(1006)[k], d.at(14)[k]) << k;
}

// The deviation from the uniaxial field u = (-nu e x, -nu e y, e z) (in the
// plane: (-nu e x, e y)) over max |u| = 2 e, of the nodes of a solved deck.
double deviation_from_uniaxial(const std::map<int, std::array<double, 3>>& u,
                               const std::map<int, std::array<double, 3>>& nodes, bool plane) {
    const double e = 1e-3, nu = 0.3;
    double worst = 0.0;
    for (const auto& [id, v] : u) {
        const auto& x = nodes.at(id);
        const double exact[3] = {-nu * e * x[0], plane ? e * x[1] : -nu * e * x[1], plane ? 0.0 : e * x[2]};
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(v[static_cast<std::size_t>(k)] - exact[k]));
    }
    return worst / (2 * e);
}

// Two blocks of ten-node tetrahedra (each cube of an n^3 grid cut into six
// along its diagonal), [0,1]^2 x [0,1] and [0,1]^2 x [1,2], tied at z = 1 with
// the six-node faces of the upper block as slave; held as the twenty-node deck.
std::string tet_tie_deck(int n_lower, int n_upper, std::map<int, std::array<double, 3>>& nodes) {
    using P = std::array<int, 3>;
    std::ostringstream d;
    d.precision(17);
    std::vector<std::string> elements[2], faces[2];
    nodes.clear();
    const int counts[2] = {n_lower, n_upper};
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // Corner pairs of the mid-side nodes 5 .. 10, and the corners of faces S1 .. S4.
    const int mids[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    const int face_corners[4][3] = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
    for (int b = 0; b < 2; ++b) {
        const int n = counts[b], N = 2 * n + 1, base = 100000 * b;
        auto id = [&](const P& p) { return base + 1 + p[0] + N * (p[1] + N * p[2]); };
        int eid = 1000 * b;
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    for (const auto& pm : perms) {
                        P c[4];
                        c[0] = {2 * i, 2 * j, 2 * k};
                        c[1] = c[0];
                        c[1][static_cast<std::size_t>(pm[0])] += 2;
                        c[2] = c[1];
                        c[2][static_cast<std::size_t>(pm[1])] += 2;
                        c[3] = {2 * i + 2, 2 * j + 2, 2 * k + 2};
                        auto vol = [&] {
                            long long a[3], q[3], r[3];
                            for (int t = 0; t < 3; ++t) {
                                a[t] = c[1][static_cast<std::size_t>(t)] - c[0][static_cast<std::size_t>(t)];
                                q[t] = c[2][static_cast<std::size_t>(t)] - c[0][static_cast<std::size_t>(t)];
                                r[t] = c[3][static_cast<std::size_t>(t)] - c[0][static_cast<std::size_t>(t)];
                            }
                            return (a[1] * q[2] - a[2] * q[1]) * r[0] + (a[2] * q[0] - a[0] * q[2]) * r[1] +
                                   (a[0] * q[1] - a[1] * q[0]) * r[2];
                        };
                        if (vol() < 0) std::swap(c[0], c[1]);
                        std::vector<P> pts(c, c + 4);
                        for (const auto& m : mids) {
                            const P &p = c[m[0]], &q = c[m[1]];
                            pts.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
                        }
                        ++eid;
                        std::string line = std::to_string(eid);
                        for (const P& p : pts) {
                            line += ", " + std::to_string(id(p));
                            nodes[id(p)] = {double(p[0]) / (N - 1), double(p[1]) / (N - 1), b + double(p[2]) / (N - 1)};
                        }
                        elements[b].push_back(line);
                        const int level = b == 0 ? 2 * n : 0;
                        for (int f = 0; f < 4; ++f) {
                            bool on = true;
                            for (int v : face_corners[f]) on = on && c[v][2] == level;
                            if (on) faces[b].push_back(std::to_string(eid) + ", S" + std::to_string(f + 1));
                        }
                    }
    }
    d << "*NODE\n";
    for (const auto& [id, x] : nodes) d << id << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
    for (int b = 0; b < 2; ++b) {
        d << "*ELEMENT, TYPE=C3D10, ELSET=" << (b == 0 ? "LOWER" : "UPPER") << "\n";
        for (const std::string& e : elements[b]) d << e << "\n";
    }
    d << "*ELSET, ELSET=ALL\nLOWER, UPPER\n";
    auto nset = [&](const char* name, int axis, double value) {
        d << "*NSET, NSET=" << name << "\n";
        for (const auto& [id, x] : nodes)
            if (std::abs(x[static_cast<std::size_t>(axis)] - value) < 1e-12) d << id << "\n";
    };
    nset("Z0", 2, 0.0);
    nset("Z2", 2, 2.0);
    nset("X0", 0, 0.0);
    nset("Y0", 1, 0.0);
    d << "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=ALL, MATERIAL=M\n";
    d << "*SURFACE, NAME=LOWER_TOP\n";
    for (const std::string& f : faces[0]) d << f << "\n";
    d << "*SURFACE, NAME=UPPER_BOTTOM\n";
    for (const std::string& f : faces[1]) d << f << "\n";
    d << "*TIE, NAME=GLUE" << "\nUPPER_BOTTOM, LOWER_TOP\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nZ0, 3, 3, 0.\nZ2, 3, 3, 0.002\nX0, 1, 1, 0.\nY0, 2, 2, 0.\n*END STEP\n";
    return d.str();
}

// Two blocks of eight-node plane-stress quadrilaterals, n_lower^2 on [0,1]^2
// and n_upper^2 on [0,1] x [1,2], tied at y = 1 along their three-node edges
// (the upper block's as slave); y held at 0 and pulled to 0.002 at y = 2.
std::string plane_tie_deck(int n_lower, int n_upper, bool node_to_surface,
                           std::map<int, std::array<double, 3>>& nodes) {
    std::ostringstream d;
    d.precision(17);
    std::vector<std::string> elements[2], edges[2];
    nodes.clear();
    const int counts[2] = {n_lower, n_upper};
    for (int b = 0; b < 2; ++b) {
        const int n = counts[b], N = 2 * n + 1, base = 100000 * b;
        auto id = [&](int i, int j) { return base + 1 + i + N * j; };
        auto add = [&](int i, int j) {
            nodes[id(i, j)] = {double(i) / (N - 1), b + double(j) / (N - 1), 0.0};
            return std::to_string(id(i, j));
        };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int x = 2 * i, y = 2 * j, eid = 1000 * b + static_cast<int>(elements[b].size()) + 1;
                elements[b].push_back(std::to_string(eid) + ", " + add(x, y) + ", " + add(x + 2, y) + ", " +
                                      add(x + 2, y + 2) + ", " + add(x, y + 2) + ", " + add(x + 1, y) + ", " +
                                      add(x + 2, y + 1) + ", " + add(x + 1, y + 2) + ", " + add(x, y + 1));
                if (b == 0 && j == n - 1) edges[0].push_back(std::to_string(eid) + ", S3");
                if (b == 1 && j == 0) edges[1].push_back(std::to_string(eid) + ", S1");
            }
    }
    d << "*NODE\n";
    for (const auto& [id, x] : nodes) d << id << ", " << x[0] << ", " << x[1] << "\n";
    for (int b = 0; b < 2; ++b) {
        d << "*ELEMENT, TYPE=CPS8, ELSET=" << (b == 0 ? "LOWER" : "UPPER") << "\n";
        for (const std::string& e : elements[b]) d << e << "\n";
    }
    d << "*ELSET, ELSET=ALL\nLOWER, UPPER\n";
    auto nset = [&](const char* name, int axis, double value) {
        d << "*NSET, NSET=" << name << "\n";
        for (const auto& [id, x] : nodes)
            if (std::abs(x[static_cast<std::size_t>(axis)] - value) < 1e-12) d << id << "\n";
    };
    nset("Y0", 1, 0.0);
    nset("Y2", 1, 2.0);
    nset("X0", 0, 0.0);
    d << "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=ALL, MATERIAL=M\n1.\n";
    d << "*SURFACE, NAME=LOWER_TOP\n";
    for (const std::string& f : edges[0]) d << f << "\n";
    d << "*SURFACE, NAME=UPPER_BOTTOM\n";
    for (const std::string& f : edges[1]) d << f << "\n";
    d << "*TIE, NAME=GLUE" << (node_to_surface ? ", TYPE=NODE TO SURFACE" : "") << "\nUPPER_BOTTOM, LOWER_TOP\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nY0, 2, 2, 0.\nY2, 2, 2, 0.002\nX0, 1, 1, 0.\n*END STEP\n";
    return d.str();
}

// Non-matching quadratic ties on the six-node faces of tetrahedra and the
// three-node edges of plane quadrilaterals, each side the slave in turn: the
// uniform field passes as it does across the linear elements' ties.
TEST_F(TieProgram, NonMatchingTetrahedronFacesAndQuadraticEdgesPassThePatchTest) {
    struct Case {
        const char* kind;
        int lower, upper;
        bool node_to_surface;
        double bound;  // max deviation over max |u|
    };
    // Slave finer than master is exact; the other way round the slave's cells
    // straddle the master's element edges (as for the twenty-node blocks). The
    // node-to-surface tie binds each slave node to the master edge's own field,
    // which is not the mortar's weak form: bound, within 2 %, not exact.
    const Case cases[] = {
        {"tet", 2, 3, false, 1e-9},   {"tet", 3, 2, false, 1e-3},  {"plane", 2, 3, false, 1e-9},
        {"plane", 3, 2, false, 1e-3}, {"plane", 2, 3, true, 2e-2},
    };
    for (const Case& c : cases) {
        std::map<int, std::array<double, 3>> nodes;
        const bool plane = std::string(c.kind) == "plane";
        const std::string name = std::string(c.kind) + "_tie_" + std::to_string(c.lower) + std::to_string(c.upper) +
                                 (c.node_to_surface ? "_n2s" : "");
        std::ofstream(dir / (name + ".inp")) << (plane ? plane_tie_deck(c.lower, c.upper, c.node_to_surface, nodes)
                                                       : tet_tie_deck(c.lower, c.upper, nodes));
        const auto r = qlr_test::run_program(dir, {"-inp", name + ".inp", "-out", rd().string(), "-q"});
        ASSERT_EQ(r.code, 0) << name << r.out << r.err;
        const auto d = u(name);
        ASSERT_EQ(d.size(), nodes.size()) << name;
        const double dev = deviation_from_uniaxial(d, nodes, plane);
        EXPECT_LT(dev, c.bound) << name;
    }
}

}  // namespace
}  // namespace quellarion
