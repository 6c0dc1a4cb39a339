// Runs the whole program on a slender C3D8I cantilever: 20 x 1 x 1 elements
// over 20 x 1 x 1, E = 210000, nu = 0.3, clamped at x = 0, a dead tip load P
// along -z with P L^2 / (E I) = 2, NLGEOM. Two forms: *STATIC without a data
// line (the step's defaults) and *STATIC 0.01, 1. (first increment 0.01, then
// at most T / min(INC, 100) per increment: about a hundred increments). Prints
// min / median / max wall time of the repeated runs, CPU time, increments and
// Newton iterations, and beside them the peer solver's 0.92 s measured on the
// same cantilever (8-core machine; it is not run here).
// Usage: c3d8i_cantilever_bench [--program path] [--cpus n] [--repeat k]
//                               [--form defaults|capped|all]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double kPeerSeconds = 0.92;
constexpr int kElements = 20;

struct Form {
    const char* name;
    const char* static_line;  // after *STATIC, empty for none
};

constexpr Form kForms[] = {{"defaults", ""}, {"capped", "0.01, 1.\n"}};

int node_id(int i, int j, int k) { return 1 + i + (kElements + 1) * (j + 2 * k); }

void write_deck(const fs::path& path, const Form& form) {
    std::ofstream out(path);
    out << "*HEADING\nC3D8I cantilever, dead tip load, P L^2 / (E I) = 2, NLGEOM\n*NODE\n";
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i <= kElements; ++i) out << node_id(i, j, k) << ", " << i << ", " << j << ", " << k << "\n";
    out << "*ELEMENT, TYPE=C3D8I, ELSET=BEAM\n";
    for (int i = 0; i < kElements; ++i)
        out << i + 1 << ", " << node_id(i, 0, 0) << ", " << node_id(i + 1, 0, 0) << ", " << node_id(i + 1, 1, 0)
            << ", " << node_id(i, 1, 0) << ", " << node_id(i, 0, 1) << ", " << node_id(i + 1, 0, 1) << ", "
            << node_id(i + 1, 1, 1) << ", " << node_id(i, 1, 1) << "\n";
    out << "*NSET, NSET=ROOT\n"
        << node_id(0, 0, 0) << ", " << node_id(0, 1, 0) << ", " << node_id(0, 0, 1) << ", " << node_id(0, 1, 1) << "\n";
    out << "*NSET, NSET=TIP\n"
        << node_id(kElements, 0, 0) << ", " << node_id(kElements, 1, 0) << ", " << node_id(kElements, 0, 1) << ", "
        << node_id(kElements, 1, 1) << "\n";
    // E I = 210000 / 12 = 17500, L = 20: P = 2 E I / L^2 = 87.5, a quarter per tip node.
    out << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n*SOLID SECTION, ELSET=BEAM, MATERIAL=STEEL\n";
    out << "*STEP, NLGEOM=YES\n*STATIC\n" << form.static_line;
    out << "*BOUNDARY\nROOT, 1, 3, 0.\n*CLOAD\nTIP, 3, -21.875\n*END STEP\n";
}

// Accepted increments and their Newton iterations, from the lines
// "[完成] 步 ... | 迭代 n |".
void read_log(const fs::path& log, int& increments, int& iterations) {
    increments = iterations = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t it = line.find("| 迭代 ");
        if (line.rfind("[完成] 步", 0) != 0 || it == std::string::npos) continue;
        ++increments;
        iterations += std::atoi(line.c_str() + it + 9);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = (fs::path(argv[0]).parent_path() / "quellarion").string();
    std::string cpus = "4", form_name = "all";
    int repeat = 3;
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        if (s == "--program" && a + 1 < argc) program = argv[++a];
        else if (s == "--cpus" && a + 1 < argc) cpus = argv[++a];
        else if (s == "--repeat" && a + 1 < argc) repeat = std::max(1, std::atoi(argv[++a]));
        else if (s == "--form" && a + 1 < argc) form_name = argv[++a];
    }
    program = fs::absolute(program).string();
    const fs::path dir = fs::temp_directory_path() / ("qlr_c3d8i_cantilever_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    double load[3] = {};
    if (getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f, %s threads\n", load[0], load[1], load[2], cpus.c_str());
    std::fflush(stdout);  // not again from a child
    for (const Form& form : kForms) {
        if (form_name != "all" && form_name != form.name) continue;
        const std::string stem = std::string("cantilever_") + form.name;
        const fs::path deck = dir / (stem + ".inp");
        write_deck(deck, form);
        const fs::path out = dir / ("out_" + stem);
        std::vector<double> walls, cpu;
        for (int round = 0; round < repeat; ++round) {
            fs::remove_all(out);
            const bench::RunResult ours =
                bench::run({program, "-inp", deck.string(), "-out", out.string(), "-v", "--cpus", cpus}, dir,
                           dir / "ours.txt");
            int increments = 0, iterations = 0;
            read_log(out / (stem + ".log"), increments, iterations);
            walls.push_back(ours.seconds);
            cpu.push_back(ours.cpu_seconds);
            std::printf("%s status=%d wall=%.3fs cpu=%.3fs increments=%d newton_iterations=%d\n", form.name,
                        ours.status, ours.seconds, ours.cpu_seconds, increments, iterations);
            std::fflush(stdout);
        }
        std::sort(walls.begin(), walls.end());
        std::sort(cpu.begin(), cpu.end());
        const double median = walls[walls.size() / 2];
        std::printf("%s %zu runs: wall min %.3fs median %.3fs max %.3fs, cpu min %.3fs median %.3fs max %.3fs; "
                    "peer %.2fs, ours / peer %.2f\n",
                    form.name, walls.size(), walls.front(), median, walls.back(), cpu.front(), cpu[cpu.size() / 2],
                    cpu.back(), kPeerSeconds, median / kPeerSeconds);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
