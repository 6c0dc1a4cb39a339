// Times the conversion of a Newton tangent's triplets to compressed columns,
// anew (the counting sort) and through the map a kept conversion holds, on the
// triplets of the plastic NLGEOM block of 4N x N x N C3D8 (element blocks of
// 24 x 24 in element order, a diagonal spring per DOF, the clamped face
// prescribed). Prints the minimum and the mean of the repeated conversions.
// Usage: triplet_columns_bench [N ..., default 4 8 16] [--repeat k, default 10]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "solvers/triplet_columns.hpp"

namespace {

using namespace quellarion;

struct Block {
    int n = 0;
    TripletList triplets;
    std::vector<unsigned char> mask;
};

Block block(int size) {
    const int nx = 4 * size, ny = size, nz = size;
    const auto node = [&](int i, int j, int k) { return i * (ny + 1) * (nz + 1) + j * (nz + 1) + k; };
    Block b;
    b.n = 3 * (nx + 1) * (ny + 1) * (nz + 1);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                const int nodes[8] = {node(i, j, k),         node(i + 1, j, k),     node(i + 1, j + 1, k),
                                      node(i, j + 1, k),     node(i, j, k + 1),     node(i + 1, j, k + 1),
                                      node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
                int dofs[24];
                for (int a = 0; a < 8; ++a)
                    for (int c = 0; c < 3; ++c) dofs[3 * a + c] = 3 * nodes[a] + c;
                for (int p = 0; p < 24; ++p)
                    for (int q = 0; q < 24; ++q)
                        b.triplets.push_back({dofs[p], dofs[q], 1.0 + 1e-3 * ((p * 31 + q * 7 + i) % 17)});
            }
    for (int d = 0; d < b.n; ++d) b.triplets.push_back({d, d, 1e-3});
    b.mask.assign(static_cast<std::size_t>(b.n), 0);
    for (int j = 0; j <= ny; ++j)
        for (int k = 0; k <= nz; ++k)
            for (int c = 0; c < 3; ++c) b.mask[static_cast<std::size_t>(3 * node(0, j, k) + c)] = 1;
    return b;
}

void time_conversions(int size, int repeat) {
    const Block b = block(size);
    std::vector<int> starts, rows;
    std::vector<double> values;
    const auto allocate = [&](std::int64_t entries) {
        starts.assign(static_cast<std::size_t>(b.n) + 1, 0);
        rows.resize(static_cast<std::size_t>(entries));
        values.resize(static_cast<std::size_t>(entries));
        return ColumnStorage{starts.data(), rows.data(), values.data()};
    };
    for (bool keep : {false, true}) {
        TripletColumns columns;
        columns.set_keep(keep);
        double best = 1e300, sum = 0.0;
        bool reused = false;
        for (int r = 0; r <= repeat; ++r) {
            TripletList t = b.triplets, held;
            const auto t0 = std::chrono::steady_clock::now();
            reused = columns.build(b.n, t, b.mask, held, allocate).reused;
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (r == 0) continue;  // the kept map is taken here
            best = std::min(best, s);
            sum += s;
        }
        std::printf("N=%d dofs=%d triplets=%zu threads=%d %s: min %.3f ms mean %.3f ms\n", size, b.n,
                    b.triplets.size(), omp_get_max_threads(), keep && reused ? "kept map" : "anew", best * 1e3,
                    sum / repeat * 1e3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int repeat = 10;
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        if (s == "--repeat" && a + 1 < argc) repeat = std::max(1, std::atoi(argv[++a]));
        else sizes.push_back(std::atoi(s.c_str()));
    }
    if (sizes.empty()) sizes = {4, 8, 16};
    for (int size : sizes) time_conversions(size, repeat);
    return 0;
}
