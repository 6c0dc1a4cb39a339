// Runs the whole program on generated C3D8 blocks (4 x 1 x 1, clamped at x = 0,
// nodal forces at x = L) and prints every phase line of its log, the whole-run
// wall time, the child's CPU time, the sum of the phases and the peak memory of
// the process, and beside it how fast the machine hands out fresh memory just
// before the run. Peer figures are measured elsewhere; nothing else is run.
// Usage: whole_run_bench [--program path] [--cpus n] [--repeat k] [n ...]
//   n elements across the section (default 20 and 29: about 0.1 M and 0.3 M DOF)
//   k runs of each size (default 1); with more than one, the spread of their
//   wall times closes the size's lines.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.hpp"

namespace fs = std::filesystem;

namespace {

int node_id(int i, int j, int k, int nx, int ny) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }

// Writes the deck and returns its equation count.
long long write_block_deck(const fs::path& path, int n) {
    const int nx = 4 * n, ny = n, nz = n;
    std::ofstream out(path);
    out << "*HEADING\nGenerated block " << nx << "x" << ny << "x" << nz << "\n*NODE\n";
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                out << node_id(i, j, k, nx, ny) << ", " << 4.0 * i / nx << ", " << 1.0 * j / ny << ", "
                    << 1.0 * k / nz << "\n";
    out << "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
    int e = 1;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                out << e++ << ", " << node_id(i, j, k, nx, ny) << ", " << node_id(i + 1, j, k, nx, ny) << ", "
                    << node_id(i + 1, j + 1, k, nx, ny) << ", " << node_id(i, j + 1, k, nx, ny) << ", "
                    << node_id(i, j, k + 1, nx, ny) << ", " << node_id(i + 1, j, k + 1, nx, ny) << ", "
                    << node_id(i + 1, j + 1, k + 1, nx, ny) << ", " << node_id(i, j + 1, k + 1, nx, ny) << "\n";
            }
    auto face = [&](const char* name, int i) {
        out << "*NSET, NSET=" << name << "\n";
        int c = 0;
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j) out << node_id(i, j, k, nx, ny) << (++c % 8 == 0 ? "\n" : ", ");
        if (c % 8 != 0) out << "\n";
    };
    face("ROOT", 0);
    face("TIP", nx);
    out << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
        << "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 3\n*CLOAD\nTIP, 3, -1.\n*END STEP\n";
    return 3LL * (nx + 1) * (ny + 1) * (nz + 1);
}

using bench::RunResult;
using bench::run;

// How fast this machine hands out memory never touched before, in GB/s: on a
// virtual machine whose host reclaims the guest's free memory this varies from
// run to run and sets how much of a run its page clearing costs.
double first_touch_gb_per_s() {
    constexpr std::size_t kBytes = std::size_t{256} << 20;
    void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0.0;
    madvise(p, kBytes, MADV_HUGEPAGE);
    volatile char* bytes = static_cast<char*>(p);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kBytes; i += 4096) bytes[i] = 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    munmap(p, kBytes);
    return s > 0 ? static_cast<double>(kBytes) / s / 1e9 : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = (fs::path(argv[0]).parent_path() / "quellarion").string();
    std::string cpus;
    int repeat = 1;
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        if (s == "--program" && a + 1 < argc) {
            program = argv[++a];
        } else if (s == "--cpus" && a + 1 < argc) {
            cpus = argv[++a];
        } else if (s == "--repeat" && a + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++a]));
        } else {
            sizes.push_back(std::atoi(argv[a]));
        }
    }
    if (sizes.empty()) sizes = {20, 29};
    program = fs::absolute(program).string();
    const fs::path dir = fs::temp_directory_path() / ("qlr_whole_run_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (int n : sizes) {
        if (n < 1) continue;
        const fs::path deck = dir / ("block" + std::to_string(n) + ".inp");
        const long long ndof = write_block_deck(deck, n);
        const fs::path out = dir / ("out" + std::to_string(n));
        std::vector<double> walls;
        for (int round = 0; round < repeat; ++round) {
            fs::remove_all(out);
            std::vector<std::string> args = {program, "-inp", deck.string(), "-out", out.string(), "-v"};
            if (!cpus.empty()) args.insert(args.end(), {"--cpus", cpus});
            const double touch = first_touch_gb_per_s();
            const RunResult ours = run(args, dir, dir / "ours.txt");
            walls.push_back(ours.seconds);
            std::printf("n=%d ndof=%lld status=%d wall=%.2fs cpu=%.2fs peak=%.0f MiB (fresh memory %.2f GB/s)\n", n,
                        ndof, ours.status, ours.seconds, ours.cpu_seconds, ours.peak_mib, touch);
            std::ifstream log(out / ("block" + std::to_string(n) + ".log"));
            double phases = 0.0;
            // The factorisation and solve lines carry running totals: the last counts.
            double factor = 0.0, solve = 0.0;
            for (std::string line; std::getline(log, line);) {
                if (line.rfind("phase=", 0) != 0) continue;
                std::printf("  %s\n", line.c_str());
                const std::size_t at = line.find(" seconds=");
                if (at == std::string::npos) continue;
                const double seconds = std::atof(line.c_str() + at + 9);
                phases += seconds;
                if (line.rfind("phase=sparse_factor ", 0) == 0) factor = seconds;
                if (line.rfind("phase=sparse_solve ", 0) == 0) solve = seconds;
            }
            std::printf("  phases add up to %.2fs (%.1f %% of the wall time); in no phase %.2fs\n", phases,
                        ours.seconds > 0 ? 100.0 * phases / ours.seconds : 0.0, ours.seconds - phases);
            std::printf("  factorisation %.2fs + solve %.2fs; outside them %.2fs (%.1f %% of the wall time)\n",
                        factor, solve, ours.seconds - factor - solve,
                        ours.seconds > 0 ? 100.0 * (ours.seconds - factor - solve) / ours.seconds : 0.0);
            std::fflush(stdout);
        }
        if (walls.size() > 1) {
            std::sort(walls.begin(), walls.end());
            const double median = walls.size() % 2 ? walls[walls.size() / 2]
                                                   : 0.5 * (walls[walls.size() / 2 - 1] + walls[walls.size() / 2]);
            std::printf("n=%d %zu runs: wall min %.2fs median %.2fs max %.2fs; max/min %.3f\n", n, walls.size(),
                        walls.front(), median, walls.back(), walls.front() > 0 ? walls.back() / walls.front() : 0.0);
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return 0;
}
