// Runs the whole program on the nonlinear block: a 4 x 1 x 1 block of
// 4N x N x N C3D8, clamped at x = 0, its tip face pushed to uz = -0.4 in 10
// fixed increments, an elastic-plastic steel with linear hardening, in three
// forms (plastic with NLGEOM, elastic with NLGEOM, plastic small strain). Prints
// min / median / max wall time of the repeated runs, CPU time and peak memory,
// the sum of the run's phase lines, and beside them the figures measured for
// the peer solver on the same decks (8-core machine, 4 threads each; it is
// not run here).
// Usage: nonlinear_block_bench [--program path] [--cpus n] [--repeat k]
//                              [--form plastic|elastic|small|all] [N ...]
//   N elements across the section (default 4 and 8), k runs each (default 3).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_run.hpp"

namespace fs = std::filesystem;

namespace {

struct Form {
    const char* name;
    bool plastic;
    bool nlgeom;
};

constexpr Form kForms[] = {{"plastic", true, true}, {"elastic", false, true}, {"small", true, false}};

// The peer's whole-run seconds on the same decks; negative where none was taken.
double peer_seconds(const Form& f, int n) {
    if (n == 4) return f.plastic && f.nlgeom ? 0.95 : f.nlgeom ? 0.74 : 0.71;
    if (n == 8 && f.plastic && f.nlgeom) return 12.4;
    return -1.0;
}

int node_id(int i, int j, int k, int n) { return 1 + i * (n + 1) * (n + 1) + j * (n + 1) + k; }

void write_set(std::ofstream& out, const char* name, const std::vector<int>& ids) {
    out << "*NSET, NSET=" << name << "\n";
    for (std::size_t a = 0; a < ids.size(); ++a) out << ids[a] << ((a + 1) % 16 == 0 || a + 1 == ids.size() ? "\n" : ", ");
}

// Writes the deck and returns its element count.
long long write_deck(const fs::path& path, int n, const Form& form) {
    const int nx = 4 * n, ny = n, nz = n;
    std::ofstream out(path);
    char line[160];
    out << "*HEADING\nnonlinear block " << nx << "x" << ny << "x" << nz << " C3D8, " << form.name << "\n*NODE\n";
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nz; ++k) {
                std::snprintf(line, sizeof line, "%d, %.15g, %.15g, %.15g\n", node_id(i, j, k, n), 4.0 * i / nx,
                              1.0 * j / ny, 1.0 * k / nz);
                out << line;
            }
    out << "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                out << 1 + i * ny * nz + j * nz + k << ", " << node_id(i, j, k, n) << ", " << node_id(i + 1, j, k, n)
                    << ", " << node_id(i + 1, j + 1, k, n) << ", " << node_id(i, j + 1, k, n) << ", "
                    << node_id(i, j, k + 1, n) << ", " << node_id(i + 1, j, k + 1, n) << ", "
                    << node_id(i + 1, j + 1, k + 1, n) << ", " << node_id(i, j + 1, k + 1, n) << "\n";
            }
    std::vector<int> fix, tip;
    for (int j = 0; j <= ny; ++j)
        for (int k = 0; k <= nz; ++k) {
            fix.push_back(node_id(0, j, k, n));
            tip.push_back(node_id(nx, j, k, n));
        }
    write_set(out, "FIX", fix);
    write_set(out, "TIP", tip);
    write_set(out, "CORNER", {node_id(nx, 0, 0, n)});
    out << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n";
    if (form.plastic) out << "*PLASTIC\n250., 0.\n400., 0.1\n";
    out << "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n";
    out << (form.nlgeom ? "*STEP, NLGEOM, INC=1000\n" : "*STEP, INC=1000\n") << "*STATIC, DIRECT\n0.1, 1.\n";
    out << "*BOUNDARY\nFIX, 1, 3\nTIP, 3, 3, -0.4\n*NODE PRINT, NSET=CORNER\nU\n*END STEP\n";
    return 1LL * nx * ny * nz;
}

using bench::RunResult;
using bench::run;

// The seconds of the run's phases, each counted once (the phases outside the
// increment loops, and the increment phases as the last step sums them over
// the run), and the Newton iterations of the accepted increments.
void read_log(const fs::path& log, double& phases, int& iterations) {
    static const char* const once[] = {"startup", "read_model", "preprocess", "tie_constraints", "step_setup",
                                       "solution_validation", "write_results", "publish_finish"};
    std::map<std::string, double> run_scope;
    phases = 0.0;
    iterations = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // Each accepted increment's line names its iterations: "| 迭代 n |".
        const std::size_t it = line.find("| 迭代 ");
        if (line.rfind("[完成] 步", 0) == 0 && it != std::string::npos) iterations += std::atoi(line.c_str() + it + 9);
        if (line.rfind("phase=", 0) != 0) continue;
        const std::size_t at = line.find(" seconds=");
        if (at == std::string::npos) continue;
        const std::string name = line.substr(6, at - 6);
        const double seconds = std::atof(line.c_str() + at + 9);
        if (line.find(" scope=run") != std::string::npos) run_scope[name] = seconds;
        for (const char* o : once)
            if (name == o) phases += seconds;
    }
    for (const auto& [name, seconds] : run_scope) phases += seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = (fs::path(argv[0]).parent_path() / "quellarion").string();
    std::string cpus = "4", form_name = "plastic";
    int repeat = 3;
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        if (s == "--program" && a + 1 < argc) {
            program = argv[++a];
        } else if (s == "--cpus" && a + 1 < argc) {
            cpus = argv[++a];
        } else if (s == "--repeat" && a + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++a]));
        } else if (s == "--form" && a + 1 < argc) {
            form_name = argv[++a];
        } else {
            sizes.push_back(std::atoi(argv[a]));
        }
    }
    if (sizes.empty()) sizes = {4, 8};
    program = fs::absolute(program).string();
    const fs::path dir = fs::temp_directory_path() / ("qlr_nonlinear_block_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    double load[3] = {};
    if (getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f, %s threads\n", load[0], load[1], load[2], cpus.c_str());
    std::fflush(stdout);  // not again from a child
    for (const Form& form : kForms) {
        if (form_name != "all" && form_name != form.name) continue;
        for (int n : sizes) {
            if (n < 1) continue;
            const std::string stem = std::string("nlblock_") + form.name + std::to_string(n);
            const fs::path deck = dir / (stem + ".inp");
            const long long elements = write_deck(deck, n, form);
            const fs::path out = dir / ("out_" + stem);
            std::vector<double> walls;
            for (int round = 0; round < repeat; ++round) {
                fs::remove_all(out);
                const RunResult ours = run({program, "-inp", deck.string(), "-out", out.string(), "-v", "--cpus", cpus},
                                           dir, dir / "ours.txt");
                double phases = 0.0;
                int iterations = 0;
                read_log(out / (stem + ".log"), phases, iterations);
                walls.push_back(ours.seconds);
                std::printf("%s N=%d elements=%lld status=%d wall=%.3fs cpu=%.2fs peak=%.0f MiB phases=%.3fs "
                            "newton_iterations=%d\n",
                            form.name, n, elements, ours.status, ours.seconds, ours.cpu_seconds, ours.peak_mib, phases,
                            iterations);
                std::fflush(stdout);
            }
            std::sort(walls.begin(), walls.end());
            const double median = walls.size() % 2 ? walls[walls.size() / 2]
                                                   : 0.5 * (walls[walls.size() / 2 - 1] + walls[walls.size() / 2]);
            const double peer = peer_seconds(form, n);
            std::printf("%s N=%d %zu runs: wall min %.3fs median %.3fs max %.3fs", form.name, n, walls.size(),
                        walls.front(), median, walls.back());
            if (peer > 0.0) std::printf("; peer %.2fs, peer / ours %.1f", peer, median > 0 ? peer / median : 0.0);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return 0;
}
