#include "assembly/mechanism_check.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <type_traits>

#include "assembly/affine_constraints.hpp"
#include "base/number_format.hpp"
#include "base/solution_error.hpp"
#include "materials/linalg.hpp"
#include "model/csr_matrix.hpp"
#include "model/dof_map.hpp"

namespace quellarion {

namespace {

// Below this share of the largest diagonal a row holds no more than the
// stabilising diagonal (1e-10 of it) that idle DOFs are given.
constexpr double kIdleRow = 2e-10;
// A unit translation counts as a motion of a part when K times it stays below
// this share of every row's absolute sum: rounding leaves some 1e-15.
constexpr double kRigidRow = 1e-9;
// Loads below this share of the largest load are rounding, not load.
constexpr double kLoadShare = 1e-12;
// From this many entries the walk is shared (see scan).
constexpr std::size_t kSharedScanFrom = std::size_t{1} << 20;

const char* const kAxes[3] = {"x", "y", "z"};

std::string node_and_dof(const DofMap& map, std::size_t i) {
    const std::size_t dpn = static_cast<std::size_t>(std::max(1, map.dofs_per_node));
    const std::size_t node = i / dpn;
    const std::string id = node < map.node_ids.size() ? std::to_string(map.node_ids[node]) : "-1";
    return "node=" + id + " dof=" + std::to_string(i % dpn + 1);
}

std::size_t find_root(std::vector<std::int32_t>& parent, std::size_t i) {
    while (static_cast<std::size_t>(parent[i]) != i) {
        parent[i] = parent[static_cast<std::size_t>(parent[i])];
        i = static_cast<std::size_t>(parent[i]);
    }
    return i;
}

// Joins the sets of roots a and b under the lesser; returns it.
std::size_t join_roots(std::vector<std::int32_t>& parent, std::size_t a, std::size_t b) {
    if (a == b) return a;
    parent[std::max(a, b)] = static_cast<std::int32_t>(std::min(a, b));
    return std::min(a, b);
}

// entries(f) calls f(row, col, value) for every stored entry. With ranges
// above 1 every range of rows walks all the entries on a thread of its own,
// taking those of its rows: each row's sums are then added in the entries'
// order, as on one thread, and each range joins parts in a forest of its own;
// the forests then join. A set's root is its least DOF whatever the order of
// the joins, so the scan is the same for any ranges.
template <class Entries>
MechanismScan scan(const Entries& entries, std::size_t n, const std::vector<int>& prescribed,
                   const AffineConstraints& constraints, int dofs_per_node, int ranges = 1) {
    MechanismScan sc;
    sc.idle.assign(n, 0);
    sc.part.assign(n, -1);
    sc.loose_axes.assign(n, 0);
    sc.part_size.assign(n, 0);
    std::vector<unsigned char> free(n, 1);
    for (int p : prescribed)
        if (p >= 0 && static_cast<std::size_t>(p) < n) free[static_cast<std::size_t>(p)] = 0;
    for (const auto& entry : constraints.lines)
        if (entry.first >= 0 && static_cast<std::size_t>(entry.first) < n) free[static_cast<std::size_t>(entry.first)] = 0;

    std::vector<double> rowabs(n, 0.0);
    std::vector<double> diag(n, 0.0);
    std::vector<std::int32_t> parent(n);
    const std::size_t dpn = static_cast<std::size_t>(std::max(1, dofs_per_node));
    std::vector<double> push(3 * n, 0.0);  // K times the unit translation along each axis
    // Parts: free DOFs joined by stiffness. One that a unit translation moves
    // without force (no support, no spring to ground) is singular. A set's
    // root is its least DOF, whatever the order of the joins. The entries of
    // a row come in runs (an element's block): the row's root is found once a
    // run and follows the run's joins.
    const auto join_parts = [&](const std::vector<unsigned char>& stiff, auto with_sums) {
        std::fill(push.begin(), push.end(), 0.0);
        const auto walk = [&](std::vector<std::int32_t>& forest, std::size_t r0, std::size_t r1) {
            std::iota(forest.begin(), forest.end(), 0);
            std::size_t run_row = n, run_root = 0;
            entries([&](std::size_t r, std::size_t c, double v) {
                if (r < r0 || r >= r1) return;
                if constexpr (decltype(with_sums)::value) {
                    rowabs[r] += std::abs(v);
                    if (r == c) diag[r] += v;
                }
                if (!stiff[r] || !stiff[c]) return;
                if (r != c && v != 0.0) {
                    if (r != run_row) {
                        run_row = r;
                        run_root = find_root(forest, r);
                    }
                    run_root = join_roots(forest, run_root, find_root(forest, c));
                }
                const std::size_t axis = c % dpn;
                if (axis < 3) push[3 * r + axis] += v;
            });
        };
        if (ranges <= 1) {
            walk(parent, 0, n);
            return;
        }
        std::vector<std::vector<std::int32_t>> forests(static_cast<std::size_t>(ranges), std::vector<std::int32_t>(n));
#pragma omp parallel for schedule(static, 1) num_threads(ranges)
        for (int q = 0; q < ranges; ++q) {
            walk(forests[static_cast<std::size_t>(q)], n * static_cast<std::size_t>(q) / static_cast<std::size_t>(ranges),
                 n * static_cast<std::size_t>(q + 1) / static_cast<std::size_t>(ranges));
        }
        std::iota(parent.begin(), parent.end(), 0);
        for (std::vector<std::int32_t>& forest : forests) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t root = find_root(forest, i);
                if (root != i) join_roots(parent, find_root(parent, i), find_root(parent, root));
            }
        }
    };
    // One walk of the entries takes the sums and, with every free DOF taken
    // as stiff, the parts; only a model with an idle free DOF walks them again.
    join_parts(free, std::true_type{});
    double scale = 1.0;
    for (double d : diag) scale = std::max(scale, std::abs(d));
    const double idle = kIdleRow * scale;
    for (std::size_t i = 0; i < n; ++i) sc.idle[i] = free[i] && rowabs[i] <= idle;

    std::vector<unsigned char> stiff(n, 0);
    bool all_free_stiff = true;
    for (std::size_t i = 0; i < n; ++i) {
        stiff[i] = free[i] && rowabs[i] > idle;
        all_free_stiff = all_free_stiff && stiff[i] == free[i];
    }
    if (!all_free_stiff) join_parts(stiff, std::false_type{});
    // Per part (at its root): bit d the part has DOFs along axis d, bit 3 + d
    // the translation along d meets resistance somewhere.
    std::vector<unsigned char> bits(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!stiff[i]) continue;
        const std::size_t root = find_root(parent, i);
        sc.part[i] = static_cast<std::int32_t>(root);
        ++sc.part_size[root];
        if (i % dpn < 3) bits[root] |= static_cast<unsigned char>(1u << (i % dpn));
        for (std::size_t d = 0; d < 3; ++d)
            if (std::abs(push[3 * i + d]) > kRigidRow * rowabs[i]) bits[root] |= static_cast<unsigned char>(8u << d);
    }
    for (std::size_t root = 0; root < n; ++root)
        for (std::size_t d = 0; d < 3; ++d)
            if ((bits[root] & (1u << d)) != 0 && (bits[root] & (8u << d)) == 0)
                sc.loose_axes[root] |= static_cast<unsigned char>(1u << d);
    return sc;
}

}  // namespace

void refuse_loaded_mechanisms(const MechanismScan& sc, const std::vector<double>& load, const DofMap& map) {
    const std::size_t n = sc.idle.size();
    double fmax = 0.0;
    for (std::size_t i = 0; i < n && i < load.size(); ++i) fmax = std::max(fmax, std::abs(load[i]));
    // Without load there is nothing a mechanism could carry (a non-finite
    // load is refused by the solve).
    if (!(fmax > 0.0) || !std::isfinite(fmax)) return;
    const double load_floor = kLoadShare * fmax;
    const auto loaded = [&](std::size_t i) { return i < load.size() && std::abs(load[i]) > load_floor; };
    for (std::size_t i = 0; i < n; ++i) {
        if (sc.idle[i] && loaded(i)) {
            throw SolutionValidationError(
                SolutionErrorCode::SINGULAR_OR_MECHANISM,
                "自由度没有任何单元、弹簧、连接器或约束提供刚度却承受载荷 " + node_and_dof(map, i) +
                    " load=" + format_scientific(load[i], 12) + "；该自由度的位移不唯一，禁止发布");
        }
    }
    std::vector<std::int64_t> first_loaded(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t root = sc.part[i];
        if (root < 0 || first_loaded[static_cast<std::size_t>(root)] >= 0 || !loaded(i)) continue;
        first_loaded[static_cast<std::size_t>(root)] = static_cast<std::int64_t>(i);
    }
    for (std::size_t root = 0; root < n; ++root) {
        if (first_loaded[root] < 0) continue;
        for (std::size_t d = 0; d < 3; ++d) {
            if ((sc.loose_axes[root] & (1u << d)) == 0) continue;
            const std::size_t i = static_cast<std::size_t>(first_loaded[root]);
            throw SolutionValidationError(
                SolutionErrorCode::SINGULAR_OR_MECHANISM,
                "模型中有一部分没有支承，可沿 " + std::string(kAxes[d]) + " 方向整体移动却承受载荷 " +
                    node_and_dof(map, i) + " part_dofs=" + std::to_string(sc.part_size[root]) +
                    "；请检查位移边界和单元连接，禁止发布非唯一位移解");
        }
    }
}

MechanismScan scan_mechanisms(const TripletList& trips, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const DofMap& dof_map) {
    if (dof_map.ndof <= 0) return {};
    const std::size_t n = static_cast<std::size_t>(dof_map.ndof);
    const auto entries = [&](const auto& f) {
        for (const Triplet& t : trips) {
            if (t.row < 0 || t.col < 0 || static_cast<std::size_t>(t.row) >= n || static_cast<std::size_t>(t.col) >= n)
                continue;
            f(static_cast<std::size_t>(t.row), static_cast<std::size_t>(t.col), t.value);
        }
    };
    // A forest a thread: together at most an eighth of the list.
    const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    const int ranges = trips.size() >= kSharedScanFrom
                           ? static_cast<int>(std::max<std::size_t>(1, std::min(threads, trips.size() / (2 * n))))
                           : 1;
    return scan(entries, n, prescribed, constraints, dof_map.dofs_per_node, ranges);
}

void refuse_loaded_mechanisms(const TripletList& trips, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map) {
    refuse_loaded_mechanisms(scan_mechanisms(trips, prescribed, constraints, dof_map), load, dof_map);
}

void refuse_loaded_mechanisms(const CsrMatrix& K, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map) {
    if (K.rows <= 0 || K.row_offsets.size() != static_cast<std::size_t>(K.rows) + 1 ||
        K.columns.size() != K.values.size() || K.row_offsets.back() != static_cast<std::int64_t>(K.values.size()))
        return;
    const std::size_t n = static_cast<std::size_t>(K.rows);
    const auto entries = [&](const auto& f) {
        for (std::size_t r = 0; r < n; ++r)
            for (std::int64_t k = K.row_offsets[r]; k < K.row_offsets[r + 1]; ++k) {
                const std::int32_t c = K.columns[static_cast<std::size_t>(k)];
                if (c >= 0 && static_cast<std::size_t>(c) < n) f(r, static_cast<std::size_t>(c), K.values[static_cast<std::size_t>(k)]);
            }
    };
    refuse_loaded_mechanisms(scan(entries, n, prescribed, constraints, dof_map.dofs_per_node), load, dof_map);
}

void refuse_loaded_mechanisms(const Matrix& K, const std::vector<int>& prescribed,
                              const AffineConstraints& constraints, const std::vector<double>& load,
                              const DofMap& dof_map) {
    if (K.rows <= 0 || K.cols != K.rows ||
        K.data.size() != static_cast<std::size_t>(K.rows) * static_cast<std::size_t>(K.cols))
        return;
    const std::size_t n = static_cast<std::size_t>(K.rows);
    const auto entries = [&](const auto& f) {
        for (std::size_t r = 0; r < n; ++r) {
            const double* row = K.data.data() + r * n;
            for (std::size_t c = 0; c < n; ++c)
                if (row[c] != 0.0) f(r, c, row[c]);
        }
    };
    refuse_loaded_mechanisms(scan(entries, n, prescribed, constraints, dof_map.dofs_per_node), load, dof_map);
}

}  // namespace quellarion
