/*
 * Keeps linear constraints in which a slave DOF equals a constant plus weighted masters, and folds
 * them out of matrices and load vectors. Constraints enter through add_entry and add_equation,
 * which clear the closed flag; close() then substitutes chains of slaves so that masters are free
 * DOFs. After that the add_to_* calls send a slave's contribution to its masters, and distribute
 * recovers the slaves from the solved vector. Those calls carry coefficients alone; in this code
 * the constants reach the right-hand side in condense.
 */
#include "assembly/affine_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "model/dof_map.hpp"
#include "base/input_diagnostics.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

namespace {
constexpr double kKeep = 1e-16;
constexpr double kMap = kNegligibleEntry;
// Bounds the substitution loops, which a cycle of slaves naming one another might otherwise never
// leave.
constexpr int kMaxPasses = 32;
}  // namespace

// Adds to what the pair already holds, so two calls with 0.5 leave 1.0. A rejected call creates no
// line, so the DOF stays free.
void AffineConstraints::add_entry(int slave, int master, double coefficient) {
    if (slave < 0 || master < 0 || master == slave || std::abs(coefficient) < kKeep) return;
    lines[slave].entries[master] += coefficient;
    closed = false;
}

void AffineConstraints::add_equation(const std::vector<int>& dofs, const std::vector<double>& coefs,
                                     double rhs) {
    if (dofs.empty() || dofs.size() != coefs.size()) return;
    // The negated comparison lets a NaN coefficient count as eligible, so it is not silently
    // dropped.
    auto eligible = [&](std::size_t i) { return dofs[i] >= 0 && !(std::abs(coefs[i]) < kKeep); };
    bool any_eligible = false;
    bool touches_slave = false;
    for (std::size_t i = 0; i < dofs.size(); ++i) {
        if (!eligible(i)) continue;
        any_eligible = true;
        if (is_constrained(dofs[i])) touches_slave = true;
    }
    if (!any_eligible) return;

    // No term is a slave yet, so the equation is solved for its first usable DOF: 2 u5 - u7 = 4
    // makes DOF 5 the slave with constant 2 and coefficient 0.5 on DOF 7. With a single term, 2 u5
    // = 4, the line has no entries and fixes u5 at 2.
    if (!touches_slave) {
        std::size_t s = 0;
        while (!eligible(s)) ++s;
        const int slave = dofs[s];
        const double cs = coefs[s];
        Line& line = lines[slave];
        line.inhomogeneity = rhs / cs;
        closed = false;
        for (std::size_t j = 0; j < dofs.size(); ++j) {
            if (dofs[j] < 0 || dofs[j] == slave) continue;
            add_entry(slave, dofs[j], -coefs[j] / cs);
        }
        return;
    }

    // Express the equation in DOFs that are not slaves: sum a_k u_k = r.
    std::map<int, double> terms;
    double r = rhs;
    double scale = 0.0;
    // Gathers the magnitudes of the parts of r, so that a contradiction is judged against the
    // numbers that cancelled.
    double rhs_scale = std::abs(rhs);
    for (std::size_t i = 0; i < dofs.size(); ++i) {
        if (dofs[i] < 0) continue;
        terms[dofs[i]] += coefs[i];
        if (std::isfinite(coefs[i])) scale = std::max(scale, std::abs(coefs[i]));
    }
    // Each pass swaps slave terms for their lines until none is left. With u1 = u2 stored, u2 - u1
    // = 0 becomes 0 = 0: DOF 1 hands its -1 to DOF 2, where it meets +1.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool changed = false;
        std::map<int, double> next;
        for (const auto& [d, a] : terms) {
            auto it = lines.find(d);
            if (it == lines.end()) {
                next[d] += a;
                continue;
            }
            changed = true;
            r -= a * it->second.inhomogeneity;
            rhs_scale += std::abs(a * it->second.inhomogeneity);
            for (const auto& [m, c] : it->second.entries) next[m] += a * c;
        }
        terms.swap(next);
        if (!changed) break;
    }
    // Smaller terms are rounding residue of a cancellation; dividing by one would give huge
    // coefficients.
    const double tol = 1e-12 * scale;
    // The slave: the first term in the given order that is free and still present.
    int slave = -1;
    for (std::size_t i = 0; i < dofs.size() && slave < 0; ++i) {
        if (!eligible(i) || is_constrained(dofs[i])) continue;
        auto it = terms.find(dofs[i]);
        if (it != terms.end() && std::abs(it->second) > tol) slave = dofs[i];
    }
    // None of the given DOFs is usable, so a master brought in by substitution becomes the slave,
    // the lowest-numbered one since the map is ordered.
    if (slave < 0) {
        for (const auto& [d, a] : terms) {
            if (std::abs(a) > tol && !is_constrained(d)) {
                slave = d;
                break;
            }
        }
    }
    // Every term cancelled, leaving 0 = r. With u1 = u2 stored, u2 - u1 = 3 ends here with r = 3
    // and is refused.
    if (slave < 0) {
        if (std::abs(r) <= 1e-12 * rhs_scale) return;  // 0 = 0: already implied
        std::string list;
        for (std::size_t i = 0; i < dofs.size(); ++i) {
            if (i) list += ' ';
            list += std::to_string(dofs[i]);
        }
        throw InputError(InputDiagnostic{InputErrorCode::INVALID_INPUT, "*EQUATION", "", "", 0,
                                         "约束方程与已有约束矛盾（化简为 0 = " + std::to_string(r) +
                                             "） dofs=" + list});
    }
    const double cs = terms[slave];
    Line& line = lines[slave];
    line.entries.clear();
    line.inhomogeneity = r / cs;
    // Older lines may name the new slave as a master, so the set needs closing again.
    closed = false;
    for (const auto& [d, a] : terms) {
        if (d == slave || std::abs(a) <= tol) continue;
        add_entry(slave, d, -a / cs);
    }
}

// Works in place, so later lines see the results of earlier ones. From u1 = 1 + 2 u2 and u2 = 3 +
// 0.5 u3 the first line becomes u1 = 7 + u3; the next pass finds nothing and ends the loop.
void AffineConstraints::substitute_masters() {
    if (lines.empty()) return;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool substituted = false;
        for (auto& [s, line] : lines) {
            std::map<std::int32_t, double> next;
            double b = line.inhomogeneity;
            for (const auto& [m, c] : line.entries) {
                auto it = lines.find(m);
                if (it != lines.end() && m != s) {
                    b += c * it->second.inhomogeneity;
                    for (const auto& [h, ch] : it->second.entries) {
                        // A line must not name its own slave, so terms leading back to s are left
                        // out.
                        if (h != s) next[h] += c * ch;
                    }
                    substituted = true;
                } else {
                    next[m] += c;
                }
            }
            next.erase(s);
            line.entries.swap(next);
            line.inhomogeneity = b;
        }
        if (!substituted) break;
    }
    closed = false;
}

// Belongs after the last equation and before the lines are applied. A line that loses all its
// entries stays, and its DOF is held at the constant.
void AffineConstraints::close() {
    substitute_masters();
    for (auto& [s, line] : lines) {
        for (auto it = line.entries.begin(); it != line.entries.end();) {
            it = std::abs(it->second) < kKeep ? line.entries.erase(it) : std::next(it);
        }
    }
    closed = true;
}

bool AffineConstraints::is_constrained(int dof) const { return dof >= 0 && lines.count(dof) != 0; }

// A slave without masters yields an empty list, so contributions spread over it vanish; that is
// how a fixed DOF loses its row and column.
std::vector<std::pair<int, double>> AffineConstraints::resolve(int dof) const {
    auto it = lines.find(dof);
    if (it == lines.end()) return {{dof, 1.0}};
    return {it->second.entries.begin(), it->second.entries.end()};
}

double AffineConstraints::inhomogeneity(int dof) const {
    auto it = lines.find(dof);
    return it == lines.end() ? 0.0 : it->second.inhomogeneity;
}

// Adds ci v cj at each pair of masters. With u5 = 0.5 u1 + 0.5 u2, a value of 8 at (5, 5) puts 2
// on each of (1, 1), (1, 2), (2, 1) and (2, 2).
void AffineConstraints::add_to_matrix(Matrix& K, int i, int j, double v) const {
    if (i < 0 || j < 0 || std::abs(v) < kMap) return;
    for (const auto& [mi, ci] : resolve(i)) {
        if (mi < 0 || mi >= K.rows) continue;
        for (const auto& [mj, cj] : resolve(j)) {
            if (mj < 0 || mj >= K.cols) continue;
            K.data[static_cast<std::size_t>(mi) * static_cast<std::size_t>(K.cols) + mj] += ci * v * cj;
        }
    }
}

// Spreads like add_to_matrix but appends separate entries: repeated positions are not merged here,
// and indices have no upper bound check.
void AffineConstraints::add_to_triplets(TripletList& trips, int row, int col, double value) const {
    if (row < 0 || col < 0 || std::abs(value) < kMap) return;
    // The hot path: neither DOF is a slave; no resolution lists are built.
    const Line* row_line = nullptr;
    const Line* col_line = nullptr;
    if (!lines.empty()) {
        auto ri = lines.find(row);
        if (ri != lines.end()) row_line = &ri->second;
        auto ci = lines.find(col);
        if (ci != lines.end()) col_line = &ci->second;
    }
    if (!row_line && !col_line) {
        trips.push_back({row, col, value});
        return;
    }
    const std::map<std::int32_t, double> row_self{{row, 1.0}};
    const std::map<std::int32_t, double> col_self{{col, 1.0}};
    const auto& rs = row_line ? row_line->entries : row_self;
    const auto& cs = col_line ? col_line->entries : col_self;
    for (const auto& [mi, ci] : rs) {
        if (mi < 0) continue;
        for (const auto& [mj, cj] : cs) {
            if (mj < 0) continue;
            trips.push_back({mi, mj, ci * value * cj});
        }
    }
}

void AffineConstraints::add_to_vector(std::vector<double>& vec, int dof, double value) const {
    if (dof < 0 || std::abs(value) < kMap) return;
    const auto n = static_cast<long long>(vec.size());
    auto it = lines.find(dof);
    if (it == lines.end()) {
        if (dof < n) vec[static_cast<std::size_t>(dof)] += value;
        return;
    }
    for (const auto& [m, c] : it->second.entries) {
        if (m >= 0 && m < n) vec[static_cast<std::size_t>(m)] += c * value;
    }
}

// Expects closed lines, since g takes each line's own constant. The size stays n: slaves keep
// their places, decoupled, and solve to zero until distribute fills them.
void AffineConstraints::condense(Matrix& K, std::vector<double>& f) const {
    const int n = K.rows;
    if (n <= 0 || lines.empty()) return;
    if (K.cols != n || f.size() < static_cast<std::size_t>(n) ||
        K.data.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {
        throw std::runtime_error("condense: 维度不一致");
    }
    const std::size_t N = static_cast<std::size_t>(n);
    auto at = [&](const Matrix& M, int i, int j) { return M.data[static_cast<std::size_t>(i) * N + j]; };
    std::vector<double> g(N, 0.0);
    for (const auto& [s, line] : lines) {
        if (s >= 0 && s < n) g[static_cast<std::size_t>(s)] = line.inhomogeneity;
    }
    std::vector<double> Kg(N, 0.0);
    for (int i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int j = 0; j < n; ++j) acc += at(K, i, j) * g[static_cast<std::size_t>(j)];
        Kg[static_cast<std::size_t>(i)] = acc;
    }
    Matrix Kc;
    Kc.rows = n;
    Kc.cols = n;
    Kc.data.assign(N * N, 0.0);
    std::vector<double> fc(N, 0.0);
    for (int j = 0; j < n; ++j) {
        const double fj = (static_cast<std::size_t>(j) < f.size() ? f[static_cast<std::size_t>(j)] : 0.0) -
                          Kg[static_cast<std::size_t>(j)];
        add_to_vector(fc, j, fj);
        for (int k = 0; k < n; ++k) {
            const double v = at(K, j, k);
            if (std::abs(v) > kMap) add_to_matrix(Kc, j, k, v);
        }
    }
    for (const auto& [s, line] : lines) {
        if (s < 0 || s >= n) continue;
        for (int k = 0; k < n; ++k) {
            Kc.data[static_cast<std::size_t>(s) * N + k] = 0.0;
            Kc.data[static_cast<std::size_t>(k) * N + s] = 0.0;
        }
        // The unit diagonal keeps the matrix regular although the slave's stiffness has moved to
        // its masters.
        Kc.data[static_cast<std::size_t>(s) * N + s] = 1.0;
        fc[static_cast<std::size_t>(s)] = 0.0;
    }
    K = std::move(Kc);
    for (std::size_t i = 0; i < N && i < f.size(); ++i) f[i] = fc[i];
}

// With closed lines the masters are free and the order is irrelevant; on open lines a slave could
// read a higher-numbered slave not yet updated.
void AffineConstraints::distribute(std::vector<double>& u) const {
    const long long n = static_cast<long long>(u.size());
    for (const auto& [s, line] : lines) {
        if (s < 0 || s >= n) continue;
        double x = line.inhomogeneity;
        for (const auto& [m, c] : line.entries) {
            if (m >= 0 && m < n) x += u[static_cast<std::size_t>(m)] * c;
        }
        u[static_cast<std::size_t>(s)] = x;
    }
}

// Threshold and spring scale with the largest diagonal, at least 1: for 2e5 a row below about
// 2.8e-9 gets 2e-5. The spring exceeds the threshold, so a second call leaves that row alone.
void stabilize_unused_rotations(Matrix& K, const DofMap& dof_map) {
    const int n = K.rows;
    if (n <= 0 || K.cols != n) return;
    auto at = [&](int i, int j) -> double& {
        return K.data[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + j];
    };
    double s = 1.0;
    for (int i = 0; i < n; ++i) s = std::max(s, std::abs(at(i, i)));
    const double t = s * 1.4210854715202004e-14;  // 2^-46
    const double e = 1e-10 * s;
    const int dpn = dof_map.dofs_per_node;
    for (int i = 0; i < n; ++i) {
        // From a node's fourth DOF on (row 9 with six per node) the diagonal alone decides; the
        // first three rows must be empty across their whole width.
        if (dpn > 0 && i % dpn > 2) {
            if (std::abs(at(i, i)) < t) at(i, i) += e;
            continue;
        }
        double rowabs = 0.0;
        for (int j = 0; j < n; ++j) rowabs += std::abs(at(i, j));
        if (rowabs < t) at(i, i) += e;
    }
}

}  // namespace quellarion
