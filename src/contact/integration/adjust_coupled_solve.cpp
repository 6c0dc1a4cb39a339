/*
 * Finds one displacement per chosen slave node along its direction and then shifts the nodes in
 * the model. Each move becomes one equation, built from the anchor of its node when there is one,
 * and the system goes either to dense elimination or to repeated sweeps depending on its size. The
 * node's own gap is the starting value and also the result when elimination fails. Coordinates are
 * written only after all displacements are known, so the order of the moves does not affect the
 * geometry the equations see.
 */
#include "contact/integration/adjust_coupled_solve.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/vec3.hpp"
#include "model/model.hpp"

namespace quellarion {

using vec3::dot;
using vec3::V3;

namespace {

// One nonzero entry of an equation; column is a position in moves, not a node number.
struct Coupling {
    std::size_t column = 0;
    double value = 0.0;
};

// A row's couplings to the moved nodes its anchor mixes, or nothing when the
// anchor stands for its node alone (two or fewer slave nodes) or is missing.
std::optional<std::vector<Coupling>> row_couplings(const SmallSlidingPoint* anchor, const V3& direction,
                                                   const std::vector<V3>& directions,
                                                   const std::map<std::int32_t, std::size_t>& move_index) {
    if (anchor == nullptr || anchor->slave_nodes.size() <= 2) return std::nullopt;
    std::vector<Coupling> row;
    const std::size_t count = std::min(anchor->slave_nodes.size(), anchor->slave_weights.size());
    for (std::size_t k = 0; k < count; ++k) {
        const auto it = move_index.find(anchor->slave_nodes[k]);
        // A neighbour that is not being moved has no unknown, so it adds nothing to the row.
        if (it == move_index.end()) continue;
        // Moving neighbour j by d along its own direction changes this gap by d times its weight
        // times the cosine between the two unit directions. Parallel directions and a weight of
        // 0.25 give 0.25.
        row.push_back({it->second, dot(direction, directions[it->second]) * anchor->slave_weights[k]});
    }
    return row;
}

// Sums instead of stopping at the first match, because an anchor may list the same node more than
// once.
double diagonal_of(const std::vector<Coupling>& row, std::size_t i) {
    double d = 0.0;
    for (const Coupling& c : row)
        if (c.column == i) d += c.value;
    return d;
}

// Gaussian elimination with partial pivoting; false for a pivot below 1e-14.
bool solve_dense(std::vector<double>& a, std::vector<double>& b, std::size_t m, std::vector<double>& x) {
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < m; ++r)
            if (std::abs(a[r * m + c]) > std::abs(a[pivot * m + c])) pivot = r;
        if (std::abs(a[pivot * m + c]) < 1e-14) return false;
        if (pivot != c) {
            for (std::size_t k = 0; k < m; ++k) std::swap(a[c * m + k], a[pivot * m + k]);
            std::swap(b[c], b[pivot]);
        }
        const double inverse = 1.0 / a[c * m + c];
        for (std::size_t r = c + 1; r < m; ++r) {
            const double factor = a[r * m + c] * inverse;
            if (factor == 0.0) continue;
            for (std::size_t k = c; k < m; ++k) a[r * m + k] -= factor * a[c * m + k];
            b[r] -= factor * b[c];
        }
    }
    if (m > 0 && std::abs(a[(m - 1) * m + (m - 1)]) < 1e-14) return false;
    x.assign(m, 0.0);
    for (std::size_t i = m; i-- > 0;) {
        double s = b[i];
        for (std::size_t k = i + 1; k < m; ++k) s -= a[i * m + k] * x[k];
        x[i] = s / a[i * m + i];
    }
    return true;
}

}  // namespace

int solve_coupled_adjustment(Model& model, const std::vector<AdjustMove>& moves,
                             const std::map<std::int32_t, std::size_t>& move_index,
                             const std::map<std::int32_t, SmallSlidingPoint>& anchors, double adjust) {
    const std::size_t m = moves.size();
    std::vector<V3> directions(m);
    std::vector<double> gaps(m);
    std::vector<const SmallSlidingPoint*> anchor_of(m, nullptr);
    for (std::size_t i = 0; i < m; ++i) {
        const auto it = anchors.find(moves[i].node);
        if (it != anchors.end()) anchor_of[i] = &it->second;
        // An anchor replaces both the direction and the gap of the move, so the two always come
        // from the same source.
        directions[i] = anchor_of[i] ? anchor_of[i]->normal : moves[i].normal;
        gaps[i] = anchor_of[i] ? anchor_of[i]->initial_gap : moves[i].gap;
    }
    std::vector<double> d = gaps;  // the fallback: each node by its own gap
    std::vector<std::optional<std::vector<Coupling>>> rows(m);
    for (std::size_t i = 0; i < m; ++i) rows[i] = row_couplings(anchor_of[i], directions[i], directions, move_index);

    if (m <= kAdjustDirectSolveLimit) {
        std::vector<double> a(m * m, 0.0);
        std::vector<double> rhs = gaps;
        // Changes go into a copy, so that a failed elimination leaves the fallback gaps paired
        // with the directions they were measured along.
        std::vector<V3> solved_directions = directions;
        for (std::size_t i = 0; i < m; ++i) {
            // A row whose own node carries no weight falls back to the projection.
            if (rows[i] && std::abs(diagonal_of(*rows[i], i)) >= 1e-12) {
                for (const Coupling& c : *rows[i]) a[i * m + c.column] += c.value;
                continue;
            }
            // A unit row makes the displacement equal to the right-hand side, independent of the
            // neighbours.
            a[i * m + i] = 1.0;
            if (rows[i]) {
                solved_directions[i] = moves[i].normal;
                rhs[i] = moves[i].gap;
            }
        }
        std::vector<double> x;
        if (solve_dense(a, rhs, m, x)) {
            d = std::move(x);
            directions = std::move(solved_directions);
        }
    } else {
        // Each sweep uses values already updated in the same sweep. With gaps 0.2 and 0.1, own
        // entries 0.75 and cross entries 0.25, the first sweep gives (0.2 - 0.025) / 0.75 = 0.2333
        // and then (0.1 - 0.0583) / 0.75 = 0.0556. Rows without couplings, or with a vanishing
        // diagonal, keep their own gap.
        for (int sweep = 0; sweep < 80; ++sweep) {
            double change = 0.0;
            for (std::size_t i = 0; i < m; ++i) {
                if (!rows[i]) continue;
                double diagonal = 0.0, off = 0.0;
                for (const Coupling& c : *rows[i]) {
                    if (c.column == i)
                        diagonal += c.value;
                    else
                        off += c.value * d[c.column];
                }
                if (!(std::abs(diagonal) > 1e-12)) continue;
                const double next = (gaps[i] - off) / diagonal;
                change = std::max(change, std::abs(next - d[i]));
                d[i] = next;
            }
            if (change < 1e-14) break;
        }
    }

    int moved = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (adjust == 0.0 && d[i] > 0.0) continue;
        if (std::abs(d[i]) <= 1e-15) continue;
        auto& x = model.nodes.at(moves[i].node);
        // A positive displacement moves the node against its direction, closing an opening; a
        // negative one pushes it out along the direction.
        for (int k = 0; k < 3; ++k) x[k] -= d[i] * directions[i][k];
        ++moved;
    }
    return moved;
}

}  // namespace quellarion
