#include "static/newton/newton_tangent.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "static/state/run_log.hpp"

namespace quellarion {

// A long list is cut into one range per thread, each marking its own copy; a
// short one is not worth waking a team for.
std::vector<char> touched_dofs(const TripletList& K, int ndof) {
    const std::size_t n = static_cast<std::size_t>(std::max(ndof, 0));
    const std::size_t total = K.size();
    const int ranges = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, omp_get_max_threads())), total / 262144 + 1)));
    std::vector<std::vector<char>> marks(static_cast<std::size_t>(ranges));
#pragma omp parallel for schedule(static, 1) if (ranges > 1)
    for (int r = 0; r < ranges; ++r) {
        std::vector<char>& touched = marks[static_cast<std::size_t>(r)];
        // One slot past the DOFs takes every row and column outside them
        // (a negative one too, as unsigned), so the loop takes no branch for them.
        touched.assign(n + 1, 0);
        char* mark = touched.data();
        const Triplet* list = K.data();
        const std::size_t from = total / static_cast<std::size_t>(ranges) * static_cast<std::size_t>(r);
        const std::size_t to = r + 1 == ranges ? total : total / static_cast<std::size_t>(ranges) * static_cast<std::size_t>(r + 1);
        for (std::size_t k = from; k < to; ++k) {
            __builtin_prefetch(list + std::min(k + 128, to - 1));
            const Triplet& t = list[k];
            if (std::abs(t.value) <= 1e-30) continue;
            mark[std::min<std::size_t>(static_cast<std::uint32_t>(t.row), n)] = 1;
            mark[std::min<std::size_t>(static_cast<std::uint32_t>(t.col), n)] = 1;
        }
        touched.pop_back();
    }
    std::vector<char> touched = std::move(marks[0]);
    for (std::size_t r = 1; r < marks.size(); ++r) {
        for (std::size_t d = 0; d < n; ++d) touched[d] |= marks[r][d];
    }
    return touched;
}

bool solve_correction(SparseFactor* kept, int ndof, TripletList& K, const PrescribedDofs& prescribed,
                      const std::vector<double>& r_aff, const std::vector<double>& u, bool general,
                      SolveSeconds seconds, const RunLogger* log, std::vector<double>& du) {
    std::vector<double> du_prescribed(prescribed.dofs.size());
    for (std::size_t k = 0; k < du_prescribed.size(); ++k) {
        du_prescribed[k] = prescribed.values[k] - u[static_cast<std::size_t>(prescribed.dofs[k])];
    }
    // The tangent is factored sparse whatever the model's size: a small
    // model's dense elimination costs more than the sparse factor's analysis.
    try {
        auto t0 = std::chrono::steady_clock::now();
        SparseFactor own;
        SparseFactor& factor = kept ? *kept : own;
        factor.factor(ndof, std::move(K), prescribed.dofs, general);
        seconds.factor += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        du = factor.solve(r_aff, du_prescribed);
        // The values are not needed again: their memory serves the next assembly.
        factor.release_diagnostics_matrix();
        seconds.solve += seconds_since(t0);
    } catch (const std::exception& e) {
        // A factor kept for the step must not hold a failed attempt's values
        // while the retry assembles.
        if (kept) kept->release_diagnostics_matrix();
        log_line(log, 1, std::string("  [Newton] solve exception: ") + e.what());
        return false;
    }
    return true;
}

}  // namespace quellarion
