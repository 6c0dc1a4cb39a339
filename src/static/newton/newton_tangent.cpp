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

#include "assembly/internal_force.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

namespace {

// A long list is cut into one range per thread, each marking its own copy; a
// short one is not worth waking a team for. With witness given, each DOF's
// slot takes the index of an entry that touched it.
std::vector<char> scan_touched(const TripletList& K, int ndof, std::vector<std::size_t>* witness) {
    const std::size_t n = static_cast<std::size_t>(std::max(ndof, 0));
    const std::size_t total = K.size();
    const int ranges = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, omp_get_max_threads())), total / 262144 + 1)));
    std::vector<std::vector<char>> marks(static_cast<std::size_t>(ranges));
    std::vector<std::vector<std::size_t>> seen(witness ? static_cast<std::size_t>(ranges) : 0);
#pragma omp parallel for schedule(static, 1) if (ranges > 1)
    for (int r = 0; r < ranges; ++r) {
        std::vector<char>& touched = marks[static_cast<std::size_t>(r)];
        // One slot past the DOFs takes every row and column outside them
        // (a negative one too, as unsigned), so the loop takes no branch for them.
        touched.assign(n + 1, 0);
        char* mark = touched.data();
        std::size_t* by = nullptr;
        if (witness) {
            seen[static_cast<std::size_t>(r)].assign(n + 1, 0);
            by = seen[static_cast<std::size_t>(r)].data();
        }
        const Triplet* list = K.data();
        const std::size_t from = total / static_cast<std::size_t>(ranges) * static_cast<std::size_t>(r);
        const std::size_t to = r + 1 == ranges ? total : total / static_cast<std::size_t>(ranges) * static_cast<std::size_t>(r + 1);
        for (std::size_t k = from; k < to; ++k) {
            __builtin_prefetch(list + std::min(k + 128, to - 1));
            const Triplet& t = list[k];
            if (std::abs(t.value) <= kTouchedAbove) continue;
            const std::size_t row = std::min<std::size_t>(static_cast<std::uint32_t>(t.row), n);
            const std::size_t col = std::min<std::size_t>(static_cast<std::uint32_t>(t.col), n);
            mark[row] = 1;
            mark[col] = 1;
            if (by) {
                by[row] = k;
                by[col] = k;
            }
        }
        touched.pop_back();
    }
    if (witness) {
        witness->assign(n, 0);
        for (std::size_t r = 0; r < marks.size(); ++r) {
            for (std::size_t d = 0; d < n; ++d) {
                if (marks[r][d]) (*witness)[d] = seen[r][d];
            }
        }
    }
    std::vector<char> touched = std::move(marks[0]);
    for (std::size_t r = 1; r < marks.size(); ++r) {
        for (std::size_t d = 0; d < n; ++d) touched[d] |= marks[r][d];
    }
    return touched;
}

}  // namespace

std::vector<char> touched_dofs(const TripletList& K, int ndof) { return scan_touched(K, ndof, nullptr); }

std::vector<char> TouchedDofs::of(const TripletList& K, int ndof) {
    const std::size_t n = static_cast<std::size_t>(std::max(ndof, 0));
    if (all_ && witness_.size() == n && n > 0) {
        // The entries are far apart in the list: each is fetched some DOFs ahead.
        constexpr std::size_t kAhead = 16;
        const Triplet* list = K.data();
        const std::size_t total = K.size();
        bool held = true;
        for (std::size_t d = 0; d < n && held; ++d) {
            if (d + kAhead < n && witness_[d + kAhead] < total) __builtin_prefetch(list + witness_[d + kAhead]);
            const std::size_t k = witness_[d];
            held = k < total &&
                   (static_cast<std::size_t>(static_cast<std::uint32_t>(list[k].row)) == d ||
                    static_cast<std::size_t>(static_cast<std::uint32_t>(list[k].col)) == d) &&
                   !(std::abs(list[k].value) <= kTouchedAbove);
        }
        // Every DOF is touched: the whole list could mark no more.
        if (held) return std::vector<char>(n, 1);
    }
    std::vector<char> touched = scan_touched(K, ndof, &witness_);
    all_ = std::all_of(touched.begin(), touched.end(), [](char c) { return c != 0; });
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
