#include "assembly/affine_constraints.hpp"

#include "assembly/dof_map.hpp"
#include "materials/linalg.hpp"
#include "model/model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quellarion {

bool AffineConstraints::is_constrained(int dof) const {
    return lines.find(dof) != lines.end();
}

std::vector<std::pair<int, double>> AffineConstraints::resolve(int dof) const {
    auto it = lines.find(dof);
    if (it == lines.end()) return {{dof, 1.0}};
    return it->second.terms;
}

double AffineConstraints::inhomogeneity(int dof) const {
    auto it = lines.find(dof);
    return it == lines.end() ? 0.0 : it->second.constant;
}

void AffineConstraints::add_to_triplets(TripletList& trips, int row, int col, double value) const {
    if (row < 0 || col < 0 || std::abs(value) < 1e-30) return;
    // The hot path: neither DOF is a slave; no resolution lists are built.
    const AffineLine* row_line = nullptr;
    const AffineLine* col_line = nullptr;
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
    const std::pair<int, double> row_self{row, 1.0};
    const std::pair<int, double> col_self{col, 1.0};
    const std::pair<int, double>* rb = row_line ? row_line->terms.data() : &row_self;
    const std::size_t rn = row_line ? row_line->terms.size() : 1;
    const std::pair<int, double>* cb = col_line ? col_line->terms.data() : &col_self;
    const std::size_t cn = col_line ? col_line->terms.size() : 1;
    for (std::size_t a = 0; a < rn; ++a) {
        if (rb[a].first < 0) continue;
        for (std::size_t b = 0; b < cn; ++b) {
            if (cb[b].first < 0) continue;
            trips.push_back({rb[a].first, cb[b].first, rb[a].second * value * cb[b].second});
        }
    }
}

void AffineConstraints::add_to_vector(std::vector<double>& vec, int dof, double value) const {
    if (dof < 0 || std::abs(value) < 1e-30) return;
    const auto n = static_cast<long long>(vec.size());
    auto it = lines.find(dof);
    if (it == lines.end()) {
        if (dof < n) vec[static_cast<std::size_t>(dof)] += value;
        return;
    }
    for (const auto& [m, c] : it->second.terms) {
        if (m >= 0 && m < n) vec[static_cast<std::size_t>(m)] += c * value;
    }
}

void AffineConstraints::close() {
    // Each pass replaces masters that are slaves by their own lines; a chain can be
    // at most as long as the number of lines, so more passes mean a cycle.
    const std::size_t max_passes = lines.size() + 1;
    for (std::size_t pass = 0;; ++pass) {
        bool changed = false;
        for (auto& [slave, line] : lines) {
            std::map<int, double> merged;
            double constant = line.constant;
            for (const auto& [m, c] : line.terms) {
                auto other = lines.find(m);
                if (other == lines.end() || m == slave) {
                    merged[m] += c;
                    continue;
                }
                changed = true;
                constant += c * other->second.constant;
                for (const auto& [mm, cc] : other->second.terms) merged[mm] += c * cc;
            }
            line.constant = constant;
            line.terms.clear();
            for (const auto& [m, c] : merged) {
                if (m == slave) {
                    throw std::runtime_error("约束方程循环依赖 dof=" + std::to_string(slave));
                }
                if (std::abs(c) >= 1e-16) line.terms.emplace_back(m, c);
            }
        }
        if (!changed) break;
        if (pass + 1 >= max_passes) {
            throw std::runtime_error("约束方程无法闭合（循环依赖）");
        }
    }
}

void AffineConstraints::condense(Matrix& K, std::vector<double>& f) const {
    if (lines.empty()) return;
    const int n = K.rows;
    if (K.cols != n || static_cast<int>(f.size()) != n) {
        throw std::runtime_error("condense: 维度不一致");
    }
    auto at = [&](int i, int j) -> double& {
        return K.data[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + j];
    };
    // f - K g, with g the constants of the slave lines.
    for (const auto& [s, line] : lines) {
        if (s < 0 || s >= n || line.constant == 0.0) continue;
        for (int i = 0; i < n; ++i) f[i] -= at(i, s) * line.constant;
    }
    // T^T (K T): first fold slave columns into their masters, then slave rows.
    for (const auto& [s, line] : lines) {
        if (s < 0 || s >= n) continue;
        for (const auto& [m, c] : line.terms) {
            if (m < 0 || m >= n) continue;
            for (int i = 0; i < n; ++i) at(i, m) += c * at(i, s);
        }
        for (int i = 0; i < n; ++i) at(i, s) = 0.0;
    }
    for (const auto& [s, line] : lines) {
        if (s < 0 || s >= n) continue;
        for (const auto& [m, c] : line.terms) {
            if (m < 0 || m >= n) continue;
            for (int j = 0; j < n; ++j) at(m, j) += c * at(s, j);
            f[m] += c * f[s];
        }
        for (int j = 0; j < n; ++j) at(s, j) = 0.0;
        at(s, s) = 1.0;
        f[s] = 0.0;
    }
}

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
        const bool idle_rotation = dpn >= 1 && i % dpn > 2 && std::abs(at(i, i)) < t;
        double rowabs = 0.0;
        for (int j = 0; j < n; ++j) rowabs += std::abs(at(i, j));
        if (idle_rotation || rowabs < t) at(i, i) += e;
    }
}

void populate_affine_constraints(AffineConstraints&, const Model& model, const DofMap&,
                                 const std::vector<double>*) {
    // Until the constraint lines are built, a model that has any is refused rather
    // than solved as if its nodes were independent.
    const char* what = nullptr;
    if (!model.equations.empty()) what = "*EQUATION";
    else if (!model.rigid_bodies.empty()) what = "*RIGID BODY";
    else if (!model.ties.empty()) what = "*TIE";
    else if (!model.couplings.empty()) what = "*COUPLING";
    else if (!model.embeds.empty()) what = "*EMBEDDED ELEMENT";
    if (what) {
        throw std::runtime_error(std::string("not implemented: multi-point constraints (") + what +
                                 ")");
    }
}

}  // namespace quellarion
