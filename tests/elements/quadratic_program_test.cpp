// The quadratic solids end to end through the built program: a unit cube held on
// three symmetry planes, stretched 0.001 along z and heated by 50 (alpha 1e-5,
// E 1000, nu 0.3), has the exact solution eps_zz = 1e-3, eps_xx = eps_yy =
// 5e-4 - 0.3 * 5e-4 = 3.5e-4, S33 = E (1e-3 - 5e-4) = 0.5 and no other stress.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "results/program_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using qlr_test::read_u_csv;
using qlr_test::run_program;
using qlr_test::slurp;

const fs::path kDeckDir = fs::path(QLR_TEST_DECKS) / "elements" / "quadratic";

std::map<int, std::array<double, 3>> deck_nodes(const fs::path& deck) {
    std::map<int, std::array<double, 3>> nodes;
    std::ifstream in(deck);
    std::string line;
    bool in_nodes = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '*') {
            in_nodes = line == "*NODE";
            continue;
        }
        if (!in_nodes) continue;
        std::istringstream ls(line);
        std::string a, x, y, z;
        std::getline(ls, a, ',');
        std::getline(ls, x, ',');
        std::getline(ls, y, ',');
        std::getline(ls, z, ',');
        nodes[std::stoi(a)] = {std::stod(x), std::stod(y), std::stod(z)};
    }
    return nodes;
}

// Rows (id, first six values) of the first table of the .asc2 whose header
// starts with the given text.
std::map<int, std::vector<double>> asc2_table(const std::string& text, const std::string& header) {
    std::map<int, std::vector<double>> rows;
    const std::size_t at = text.find(header);
    if (at == std::string::npos) return rows;
    std::istringstream in(text.substr(text.find('\n', at) + 1));
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream ls(line);
        int id = 0;
        ls >> id;
        std::vector<double> v(6);
        for (double& d : v) ls >> d;
        rows[id] = v;
    }
    return rows;
}

class QuadraticProgram : public qlr_test::ProgramTest {};

TEST_F(QuadraticProgram, StretchedHeatedCubeIsExactForEveryType) {
    const char* decks[] = {"c3d10",  "c3d10h", "c3d10m",  "c3d15",         "c3d15h", "c3d20",
                           "c3d20h", "c3d20r", "c3d20rh", "c3d20_mirrored"};
    for (const std::string name : decks) {
        const fs::path deck = kDeckDir / (name + ".inp");
        fs::copy_file(deck, dir / deck.filename(), fs::copy_options::overwrite_existing);
        const auto r = run_program(dir, {"-q", deck.filename().string()});
        ASSERT_EQ(r.code, 0) << name << "\n" << r.out << r.err;
        const auto nodes = deck_nodes(deck);
        const auto u = read_u_csv((rd() / (name + "_U.csv")).string());
        ASSERT_EQ(u.size(), nodes.size()) << name;
        for (const auto& [id, x] : nodes) {
            const auto& d = u.at(id);
            EXPECT_NEAR(d[0], 3.5e-4 * x[0], 1e-12) << name << " node " << id;
            EXPECT_NEAR(d[1], 3.5e-4 * x[1], 1e-12) << name << " node " << id;
            EXPECT_NEAR(d[2], 1e-3 * x[2], 1e-12) << name << " node " << id;
        }
        const std::string asc2 = slurp(rd() / (name + ".asc2"));
        const auto stress = asc2_table(asc2, "NodeId         Sxx");
        ASSERT_EQ(stress.size(), nodes.size()) << name;
        for (const auto& [id, s] : stress) {
            for (int k : {0, 1, 3, 4, 5}) EXPECT_NEAR(s[k], 0.0, 1e-6) << name << " node " << id;
            EXPECT_NEAR(s[2], 0.5, 1e-5) << name << " node " << id;
        }
        // every element's own nodal values are written too
        const std::size_t elnodal = asc2.rfind("Output results at nodes of element:");
        ASSERT_NE(elnodal, std::string::npos) << name;
        EXPECT_NE(asc2.find("5.00000e-01", elnodal), std::string::npos) << name;
        fs::remove_all(rd());
        fs::create_directories(rd());
    }
}

TEST_F(QuadraticProgram, FoldedElementIsRefusedBeforeTheSolve) {
    fs::copy_file(kDeckDir / "c3d20_folded.inp", dir / "c3d20_folded.inp");
    const auto r = run_program(dir, {"-q", "c3d20_folded.inp"});
    EXPECT_EQ(r.code, 1);
    const std::string summary = slurp(rd() / "c3d20_folded.summary.json");
    EXPECT_NE(summary.find("INVALID_ELEMENT_GEOMETRY"), std::string::npos) << summary;
    EXPECT_NE(summary.find("PREFLIGHT"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detJ_sign_change"), std::string::npos) << summary;
    EXPECT_FALSE(fs::exists(rd() / "c3d20_folded_U.csv"));
}

// A cantilever 10 x 1 x 1 (E 1000, nu 0.4999) meshed nx x ny x nz: twenty-node
// bricks, or each brick cut into six ten-node tetrahedra along its diagonal.
// The root face is held along x, on its mid-lines along y and z (free to
// contract); a unit shear at the tip is spread by the faces' consistent weights.
struct Cantilever {
    int nx, ny, nz;
    bool tets;
    int X() const { return 2 * nx + 1; }
    int Y() const { return 2 * ny + 1; }
    int Z() const { return 2 * nz + 1; }
    int id(int i, int j, int k) const { return 1 + i + X() * (j + Y() * k); }

    std::string deck(const std::string& type, double nu, std::vector<int>& tip) const {
        using P = std::array<int, 3>;
        std::vector<std::vector<int>> elements;
        std::set<int> used;
        auto mid = [](const P& a, const P& b) { return P{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; };
        auto add = [&](const std::vector<P>& corners, const std::vector<std::pair<int, int>>& edges) {
            std::vector<int> e;
            for (const P& c : corners) e.push_back(id(c[0], c[1], c[2]));
            for (const auto& [a, b] : edges) {
                const P m = mid(corners[static_cast<std::size_t>(a)], corners[static_cast<std::size_t>(b)]);
                e.push_back(id(m[0], m[1], m[2]));
            }
            used.insert(e.begin(), e.end());
            elements.push_back(e);
        };
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    auto c = [&](int a, int b, int d) { return P{2 * i + 2 * a, 2 * j + 2 * b, 2 * k + 2 * d}; };
                    if (!tets) {
                        add({c(0, 0, 0), c(1, 0, 0), c(1, 1, 0), c(0, 1, 0), c(0, 0, 1), c(1, 0, 1), c(1, 1, 1), c(0, 1, 1)},
                            {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}});
                        continue;
                    }
                    // Six tetrahedra on the paths from corner (0,0,0) to (1,1,1).
                    int axes[3] = {0, 1, 2};
                    do {
                        P v[4] = {{0, 0, 0}};
                        for (int s = 0; s < 3; ++s) {
                            v[s + 1] = v[s];
                            v[s + 1][static_cast<std::size_t>(axes[s])] = 1;
                        }
                        // an odd path is a mirrored tetrahedron: swap two corners
                        const bool odd = (axes[0] == 1 && axes[1] == 0) || (axes[0] == 0 && axes[1] == 2) ||
                                         (axes[0] == 2 && axes[1] == 1);
                        if (odd) std::swap(v[1], v[2]);
                        std::vector<P> corners;
                        for (const P& q : v) corners.push_back(c(q[0], q[1], q[2]));
                        add(corners, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}});
                    } while (std::next_permutation(axes, axes + 3));
                }
        std::ostringstream d;
        d.precision(17);
        d << "*NODE\n";
        for (int k = 0; k < Z(); ++k)
            for (int j = 0; j < Y(); ++j)
                for (int i = 0; i < X(); ++i)
                    if (used.count(id(i, j, k)))
                        d << id(i, j, k) << ", " << 10.0 * i / (X() - 1) << ", " << 1.0 * j / (Y() - 1) << ", "
                          << 1.0 * k / (Z() - 1) << "\n";
        d << "*ELEMENT, TYPE=" << type << ", ELSET=B\n";
        for (std::size_t e = 0; e < elements.size(); ++e) {
            d << e + 1;
            for (int n : elements[e]) d << ", " << n;
            d << "\n";
        }
        auto nset = [&](const char* name, auto pick) {
            d << "*NSET, NSET=" << name << "\n";
            for (int k = 0; k < Z(); ++k)
                for (int j = 0; j < Y(); ++j)
                    for (int i = 0; i < X(); ++i)
                        if (used.count(id(i, j, k)) && pick(i, j, k)) d << id(i, j, k) << "\n";
        };
        nset("ROOT", [](int i, int, int) { return i == 0; });
        nset("ROOTY", [&](int i, int j, int) { return i == 0 && j == ny; });
        nset("ROOTZ", [&](int i, int, int k) { return i == 0 && k == nz; });
        d << "*MATERIAL, NAME=M\n*ELASTIC\n1000., " << nu << "\n*SOLID SECTION, ELSET=B, MATERIAL=M\n"
          << "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 1\nROOTY, 2, 2\nROOTZ, 3, 3\n*CLOAD\n";
        std::map<int, double> load;
        const double area = 1.0 / (ny * nz);
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j) {
                auto at = [&](int dj, int dk, double w) { load[id(X() - 1, 2 * j + dj, 2 * k + dk)] += w * area; };
                if (tets) {  // two six-node triangles split along (0,0)-(1,1)
                    for (auto [dj, dk] : {std::pair{1, 0}, {2, 1}, {1, 2}, {0, 1}}) at(dj, dk, 1.0 / 6.0);
                    at(1, 1, 1.0 / 3.0);
                } else {
                    for (auto [dj, dk] : {std::pair{0, 0}, {2, 0}, {2, 2}, {0, 2}}) at(dj, dk, -1.0 / 12.0);
                    for (auto [dj, dk] : {std::pair{1, 0}, {2, 1}, {1, 2}, {0, 1}}) at(dj, dk, 1.0 / 3.0);
                }
            }
        // A twentieth of a unit tip load: the linear solution stays within the
        // small-deformation limit of the bar's size.
        for (const auto& [n, w] : load) d << n << ", 3, " << -0.05 * w << "\n";
        d << "*END STEP\n";
        tip.clear();
        for (int k = 0; k < Z(); ++k)
            for (int j = 0; j < Y(); ++j)
                if (used.count(id(X() - 1, j, k))) tip.push_back(id(X() - 1, j, k));
        return d.str();
    }
};

// Nearly incompressible bending: the hybrid tetrahedron and reduced brick
// converge to the Timoshenko deflection PL^3/3EI + PL/kGA (P = 0.05) (G and the shear
// coefficient 10 (1 + nu)/(12 + 11 nu) at nu 0.4999) as the mesh is halved.
TEST_F(QuadraticProgram, NearlyIncompressibleHybridCantileversConverge) {
    const double nu = 0.4999, E = 1000.0, G = E / (2 * (1 + nu)), kappa = 10 * (1 + nu) / (12 + 11 * nu);
    const double exact = 0.05 * (1000.0 / (3 * E / 12.0) + 10.0 / (kappa * G));
    for (const std::string type : {"C3D10H", "C3D20RH"}) {
        std::vector<double> errors;
        for (int m : {1, 2, 4}) {
            const Cantilever c{4 * m, m, m, type == "C3D10H"};
            std::vector<int> tip;
            const std::string name = "cantilever" + std::to_string(m);
            std::ofstream(dir / (name + ".inp")) << c.deck(type, nu, tip);
            const auto r = run_program(dir, {"-q", name + ".inp"});
            ASSERT_EQ(r.code, 0) << type << "\n" << r.out << r.err;
            const auto u = read_u_csv((rd() / (name + "_U.csv")).string());
            double mean = 0.0;
            for (int n : tip) mean += -u.at(n)[2] / static_cast<double>(tip.size());
            errors.push_back(std::abs(mean / exact - 1.0));
        }
        EXPECT_LT(errors[1], 0.01) << type;
        EXPECT_LT(errors[2], 0.01) << type;
        EXPECT_LE(errors[2], errors[1]) << type;
        EXPECT_LE(errors[1], errors[0]) << type;
    }
}

// The modified tetrahedron under NLGEOM takes the quadratic tetrahedron's
// finite-strain path: a slender C3D10M cantilever under a dead tip load with
// P L^2 / (E I) = 1 bends as the same mesh of C3D10 does, close to the
// elastica (tip deflection 0.3017 L, shortening 0.0564 L).
TEST_F(QuadraticProgram, ModifiedTetrahedronCantileverUnderNlgeomBendsAsTheQuadraticOne) {
    const std::string text = slurp(kDeckDir / "c3d10m_cantilever_nlgeom.inp");
    const std::string type = "TYPE=C3D10M";
    ASSERT_NE(text.find(type), std::string::npos);
    std::string quadratic = text;
    quadratic.replace(quadratic.find(type), type.size(), "TYPE=C3D10");
    std::map<int, std::array<double, 3>> u[2];
    int k = 0;
    for (const std::string* deck : std::array<const std::string*, 2>{&text, &quadratic}) {
        const std::string name = k == 0 ? "modified" : "quadratic";
        std::ofstream(dir / (name + ".inp")) << *deck;
        const auto r = run_program(dir, {"-q", name + ".inp"});
        ASSERT_EQ(r.code, 0) << name << "\n" << r.out << r.err;
        u[k++] = read_u_csv((rd() / (name + "_U.csv")).string());
    }
    ASSERT_EQ(u[0].size(), u[1].size());
    for (const auto& [node, v] : u[1])
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(u[0].at(node)[c], v[c], 1e-9 * 2.4) << node << " " << c;
    // Node 85 sits on the axis of the tip section (x 8, y 0.5, z 0.5).
    const double L = 8.0;
    ASSERT_EQ(u[0].count(85), 1u);
    EXPECT_NEAR(u[0].at(85)[2] / L, 0.3017, 0.01);
    EXPECT_NEAR(-u[0].at(85)[0] / L, 0.0564, 0.003);
}

}  // namespace
