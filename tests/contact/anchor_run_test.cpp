// Small-sliding and cohesive pairs through the program: a hollow shaft shrunk
// into a hub against Lame's interface pressure, and two blocks bonded by a
// cohesive pair pulled apart until the bond has failed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "contact";

class AnchorRun : public qlr_test::ProgramTest {};

// Radial displacement at r of a thick cylinder (ri, ro) under internal pi and
// external po, plane strain.
double lame_u(double ri, double ro, double pi, double po, double r, double e, double nu) {
    const double a = (pi * ri * ri - po * ro * ro) / (ro * ro - ri * ri);
    const double b = (pi - po) * ri * ri * ro * ro / (ro * ro - ri * ri);
    return (1 + nu) / e * ((1 - 2 * nu) * a * r + b / r);
}

// Shaft 0.5 .. 1.001 in a hub 1 .. 2 (E 200000, nu 0.3), the overlap removed
// over the step by SHRINK: every slave node carries the pressure that closes
// the 0.001 interference elastically.
TEST_F(AnchorRun, ShrinkFitGivesTheLameInterfacePressure) {
    const fs::path out = dir / "fit";
    const auto run = qlr_test::run_program(dir, {"-inp", (kDecks / "shrink_fit.inp").string(), "-out", out.string()});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const double e = 200000.0, nu = 0.3;
    const double p = 0.001 / (lame_u(1.0, 2.0, 1.0, 0.0, 1.0, e, nu) - lame_u(0.5, 1.0, 0.0, 1.0, 1.0, e, nu));
    std::istringstream in(qlr_test::slurp(out / "shrink_fit_CONTACT.csv"));
    std::string line;
    std::getline(in, line);
    int nodes = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string node, copen, cpres;
        std::getline(f, node, ',');
        std::getline(f, copen, ',');
        std::getline(f, cpres, ',');
        const int id = std::stoi(node);
        if (id < 1200 || id > 1212) continue;  // the shaft's outer nodes
        ++nodes;
        EXPECT_NEAR(std::stod(cpres), p, 0.01 * p) << id;
    }
    EXPECT_EQ(nodes, 13);
}

struct Frame {
    double time = 0.0;
    double separation = 0.0;  // upper block's bottom minus lower block's top
    double stress = 0.0;      // szz, uniform: nu = 0
};

std::vector<Frame> read_frames(const fs::path& asc2) {
    std::vector<Frame> frames;
    std::istringstream in(qlr_test::slurp(asc2));
    std::string line;
    Frame f;
    std::map<int, double> uz;
    while (std::getline(in, line)) {
        if (line.rfind("Increment Number:", 0) == 0) {
            f = Frame{};
            uz.clear();
            f.time = std::stod(line.substr(line.find("Step Time:") + 10));
        } else if (line.rfind("NodeId         Ux", 0) == 0) {
            while (std::getline(in, line) && !line.empty()) {
                std::istringstream r(line);
                int id = 0;
                double ux = 0, uy = 0, z = 0;
                r >> id >> ux >> uy >> z;
                uz[id] = z;
            }
            f.separation = uz.at(11) - uz.at(5);
        } else if (line.rfind("NodeId         Sxx", 0) == 0 && std::getline(in, line)) {
            std::istringstream r(line);
            int id = 0;
            double sxx = 0, syy = 0;
            r >> id >> sxx >> syy >> f.stress;
            if (frames.empty() || f.time > frames.back().time) frames.push_back(f);
        }
    }
    return frames;
}

// Knn 1e4, tn0 10, Gc 0.01 over a unit area; the lid is pulled 0.003 in 50
// increments. Before initiation the force is that of Knn in series with the
// two blocks; it never exceeds tn0; past the final separation 2 Gc / tn0 the
// blocks carry nothing; the work is Gc. (The Newton iteration accepts the
// softening increments on small corrections, which leaves about 1 % in the
// work; the contact assembly alone does it exactly, see the cohesive tests.)
TEST_F(AnchorRun, BondedBlocksPulledToFailure) {
    const fs::path out = dir / "pull";
    const auto run = qlr_test::run_program(dir, {"-inp", (kDecks / "bonded_pull.inp").string(), "-out", out.string()});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::vector<Frame> frames = read_frames(out / "bonded_pull.asc2");
    ASSERT_EQ(frames.size(), 50u);
    const double lid = 0.003 * frames.front().time;
    EXPECT_NEAR(frames.front().stress, lid / (1.0 / 1e4 + 2.0 / 210000.0), 1e-4);
    double work = 0.0, d = 0.0, s = 0.0;
    for (const Frame& f : frames) {
        EXPECT_LE(f.stress, 10.0 * (1.0 + 1e-4)) << f.time;
        if (f.separation > 2.05e-3) {
            EXPECT_NEAR(f.stress, 0.0, 1e-6) << f.time;
        }
        work += 0.5 * (f.stress + s) * (f.separation - d);
        d = f.separation;
        s = f.stress;
    }
    EXPECT_GT(d, 2.9e-3);
    EXPECT_NEAR(work, 0.01, 0.015 * 0.01);
}

}  // namespace
}  // namespace quellarion
