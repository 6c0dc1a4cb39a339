/*
 * Assembles spring contributions into the global stiffness, tangent entries and internal force
 * vector, and measures how far tabled axial springs are stretched. A spring with a nonzero dof1 or
 * dof2 acts on one or two equations through the scalar x = u_a - u_b; any other spring acts along
 * the line between its two nodes. Either way the node data become equation numbers first, then a
 * force law gives F and K, and these are scattered with opposite signs to the two ends. Negative
 * equation numbers mean there is nothing to write. The functions keep no state between calls:
 * extrapolation switches and the blend factor come from the KernelContext.
 */
#include "structural/springs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/input_diagnostics.hpp"
#include "materials/linalg.hpp"
#include "model/element_traits.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/step_kernel_state.hpp"
#include "structural/spring_continuation.hpp"

namespace quellarion {

namespace {

// One nonzero DOF is enough, so a spring with only dof2 set also takes the DOF path and is not
// treated as axial.
bool is_dof_spring(const SpringDef& s) { return s.dof1 != 0 || s.dof2 != 0; }

// The grounded flag wins: a grounded spring is one-ended even if node2 is filled in.
bool is_two_node(const SpringDef& s) { return !s.grounded && s.node2 != 0; }

// A DOF the DOF map does not carry would silently lose the spring's stiffness.
void refuse_missing_dof(const SpringDef& s, const DofMap& dof_map) {
    // With 3 DOFs per node, 3 passes and 4 is refused. Zero passes this test too, and dof2 is
    // looked at only when the spring really has a second node.
    const auto bad = [&](std::int32_t dof) { return dof < 0 || dof > dof_map.dofs_per_node; };
    if (!bad(s.dof1) && !(is_two_node(s) && bad(s.dof2))) return;
    throw InputError(InputDiagnostic{
        InputErrorCode::UNSUPPORTED_PARAMETER, "*SPRING", "", "", 0,
        "弹簧单元 " + std::to_string(s.element) + " 作用于模型没有的自由度 " +
            std::to_string(bad(s.dof1) ? s.dof1 : s.dof2) + "（每节点 " +
            std::to_string(dof_map.dofs_per_node) + " 个自由度）"});
}

// Equations of a DOF spring: {a, b}; b is -1 for a grounded spring. False when
// the spring contributes nothing.
bool dof_equations(const SpringDef& s, const DofMap& dof_map, int& a, int& b) {
    // Runs before the lookups because from here on a negative equation number just means "no
    // contribution" and raises no error.
    refuse_missing_dof(s, dof_map);
    a = gdof(dof_map, s.node1, s.dof1);
    b = -1;
    if (a < 0) return false;
    if (is_two_node(s)) {
        b = gdof(dof_map, s.node2, s.dof2);
        // A two-node DOF spring needs both equations; if either is negative the whole spring is
        // dropped. The axial path differs: it drops only the entries that touch the negative
        // equation.
        if (b < 0) return false;
    }
    return true;
}

// An equation that is negative or past the end of u reads as zero displacement, so callers can
// pass ends without an equation, or a short vector, without testing first.
double nodal_value(const std::vector<double>& u, int eq) {
    if (eq < 0 || static_cast<std::size_t>(eq) >= u.size()) return 0.0;
    return u[static_cast<std::size_t>(eq)];
}

// Reference geometry of one axial spring. The arrays a and b hold the equation numbers of node 1
// and node 2 in the three global directions, negative where there is none. The contents are
// complete only after axial_geometry has returned true.
struct AxialSpring {
    std::array<double, 3> x1{};
    std::array<double, 3> x2{};
    std::array<int, 3> a{};
    std::array<int, 3> b{};
    std::array<double, 3> n{};  // reference axis
    double L0 = 0.0;
};

// Returns false for a node number of 0, an unknown node or coincident nodes, and callers then skip
// the spring. Nodes at (0,0,0) and (3,4,0) give l2 = 25, L0 = 5 and n = (0.6, 0.8, 0).
bool axial_geometry(const SpringDef& s, const Model& model, const DofMap& dof_map, AxialSpring& g) {
    if (s.node1 == 0 || s.node2 == 0) return false;
    const auto i1 = model.nodes.find(s.node1);
    const auto i2 = model.nodes.find(s.node2);
    if (i1 == model.nodes.end() || i2 == model.nodes.end()) return false;
    g.x1 = i1->second;
    g.x2 = i2->second;
    double l2 = 0.0;
    for (int i = 0; i < 3; ++i) l2 += (g.x2[i] - g.x1[i]) * (g.x2[i] - g.x1[i]);
    g.L0 = std::sqrt(l2);
    // Keeps the divisions by L0 below, and later in max_springa_stretch, away from zero.
    if (g.L0 < 1e-15) return false;
    for (int i = 0; i < 3; ++i) {
        g.n[i] = (g.x2[i] - g.x1[i]) / g.L0;
        g.a[i] = gdof(dof_map, s.node1, i + 1);
        g.b[i] = gdof(dof_map, s.node2, i + 1);
    }
    return true;
}

// Current axis d = x2 - x1 at u; returns its length.
double current_axis(const AxialSpring& g, const std::vector<double>& u, std::array<double, 3>& d) {
    double l2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        d[i] = (g.x2[i] + nodal_value(u, g.b[i])) - (g.x1[i] + nodal_value(u, g.a[i]));
        l2 += d[i] * d[i];
    }
    return std::sqrt(l2);
}

// add_at does not test the upper bound, so this check has to come before any force is scattered.
void check_vector_size(const std::vector<double>& v, const DofMap& dof_map, const char* what) {
    if (v.size() != static_cast<std::size_t>(dof_map.ndof)) {
        throw std::invalid_argument(std::string(what) + ": vector size " + std::to_string(v.size()) +
                                    " differs from the equation count " + std::to_string(dof_map.ndof));
    }
}

// Negative equations are dropped silently; an equation beyond the vector is the caller's
// responsibility.
void add_at(std::vector<double>& f, int eq, double v) {
    if (eq >= 0) f[static_cast<std::size_t>(eq)] += v;
}

// Expands the 3x3 block W into the two-node pattern [W, -W; -W, W]. With every equation present
// the rows sum to zero, so moving both nodes together produces no force. The sign pattern must
// match the +F and -F scatter in add_spring_internal_force.
template <typename Visit>
void for_each_axial_block(const AxialSpring& g, const std::array<std::array<double, 3>, 3>& W, Visit visit) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double v = W[i][j];
            if (g.a[i] >= 0 && g.a[j] >= 0) visit(g.a[i], g.a[j], v);
            if (g.b[i] >= 0 && g.b[j] >= 0) visit(g.b[i], g.b[j], v);
            if (g.a[i] >= 0 && g.b[j] >= 0) visit(g.a[i], g.b[j], -v);
            if (g.b[i] >= 0 && g.a[j] >= 0) visit(g.b[i], g.a[j], -v);
        }
    }
}

// Needs a >= 0, which dof_equations guarantees when it returns true. A negative b leaves only the
// diagonal term of a grounded spring.
template <typename Visit>
void for_each_dof_block(int a, int b, double k, Visit visit) {
    visit(a, a, k);
    if (b < 0) return;
    visit(b, b, k);
    visit(a, b, -k);
    visit(b, a, -k);
}

// DOF springs are left out even when they have a table. A true result also means that table.back()
// may be used.
bool tabled_axial(const SpringDef& s) { return !is_dof_spring(s) && !s.table.empty(); }

}  // namespace

bool model_has_springs(const Model& model) {
    if (!model.springs.empty()) return true;
    // A spring element counts even when no SpringDef exists for it.
    for (const auto& [id, e] : model.elements) {
        if (traits_of(e).is_one_of(ElementKind::SPRING1, ElementKind::SPRING2, ElementKind::SPRINGA)) return true;
    }
    return false;
}

bool model_has_nonlinear_springs(const Model& model) {
    return std::any_of(model.springs.begin(), model.springs.end(),
                       [](const SpringDef& s) { return !s.table.empty(); });
}

// Table abscissae must ascend, because the ends are taken as the range limits and the segments are
// scanned in order. For the table (0,0), (1,10), (2,14), x = 1.5 gives K = 4 and F = 10 + 0.5 * 4
// = 12, while x = 3 gives F = 14 and K = 0.
void spring_scalar_force(const SpringDef& spring, double x, double* F, double* K, bool use_table) {
    const auto& t = spring.table;
    if (!use_table || t.empty()) {
        *F = spring.stiffness * x;
        *K = spring.stiffness;
        return;
    }
    const auto set_k = [K](double v) {
        if (K != nullptr) *K = v;
    };
    // A one-point table is a constant force with zero tangent, whatever x is.
    if (t.size() == 1 || x < t.front().first) {
        *F = t.front().second;
        set_k(0.0);
        return;
    }
    if (x > t.back().first) {
        *F = t.back().second;
        set_k(0.0);
        return;
    }
    for (std::size_t i = 1; i < t.size(); ++i) {
        const auto [x0, f0] = t[i - 1];
        const auto [x1, f1] = t[i];
        // Both ends are inclusive and the first match wins, so an inner table point takes the
        // slope of the segment to its left. The last point still has the last segment's slope,
        // since only x beyond it is treated as flat.
        if (!(x0 <= x && x <= x1)) continue;
        const double dx = x1 - x0;
        // A zero-width segment can match only at x = x0; it then gives tangent 0 and force f0
        // instead of dividing by zero.
        set_k(std::abs(dx) > 1e-15 ? (f1 - f0) / dx : 0.0);
        *F = f0 + (x - x0) / std::max(dx, 1e-15) * (f1 - f0);
        return;
    }
    // Only a NaN abscissa falls through every segment.
    *F = 0.0;
    set_k(0.0);
}

// The law works on the elongation e = l - L0, not on strain. Tangent and internal force assembly
// both call it with the same blend factor, which keeps the force and tangent they use on the same
// branch.
void springa_nlgeom_axial(const KernelContext& ctx, const SpringDef& spring, double l, double L0, double* F,
                          double* K, double s) {
    // F is not written here, so it keeps the caller's value; the callers in this file start it at
    // 0 and have already rejected such short springs.
    if (L0 < 1e-15) {
        *K = spring.stiffness;
        return;
    }
    const double e = l - L0;
    const auto& t = spring.table;
    if (t.empty()) {
        spring_scalar_force(spring, e, F, K, false);
        return;
    }
    // Only tabled springs get this far, and for them ctx.springs must not be null.
    const SpringContinuationSwitches& sw = *ctx.springs;
    // Extrapolation needs two points for a slope and starts at the last point itself, where f_lin
    // equals fn and the force stays continuous. Below the first point the table remains flat.
    if (sw.table.extrapolate && !spring_continuation_of(ctx).force_cap_only && t.size() > 1 &&
        e >= t.back().first) {
        const auto [xp, fp] = t[t.size() - 2];
        const auto [xn, fn] = t.back();
        const double g = std::abs(xn - xp) > 1e-15 ? (fn - fp) / (xn - xp) : spring.stiffness;
        const double f_lin = fn + (e - xn) * g;
        // With cap_tangent the force still follows the extrapolated line but the tangent is zero,
        // so the two are deliberately not derivative and function of each other.
        const double tangent = sw.table.cap_tangent ? 0.0 : g;
        // Blends from the flat end force (s = 0) to the full line (s = 1); negative s counts as 0.
        // With last points (1,10) and (2,14), e = 3 and s = 0.5: g = 4, f_lin = 18, F = 0.5 * 14 +
        // 0.5 * 18 = 16 and, without cap_tangent, K = 2.
        if (sw.table.force_homotopy && s < 0.999999999999) {
            const double w = std::max(s, 0.0);
            *F = (1.0 - w) * fn + w * f_lin;
            *K = w * tangent;
        } else {
            *F = f_lin;
            *K = tangent;
        }
        return;
    }
    spring_scalar_force(spring, e, F, K, true);
}

void add_spring_stiffness(Matrix& K, const Model& model, const DofMap& dof_map, bool skip_tabulated,
                          bool add_nothing) {
    // Returns before the size check, so a matrix of any shape is accepted when there is nothing to
    // add.
    if (add_nothing || model.springs.empty()) return;
    if (K.rows != dof_map.ndof || K.cols != dof_map.ndof ||
        K.data.size() != static_cast<std::size_t>(K.rows) * static_cast<std::size_t>(K.cols)) {
        throw std::invalid_argument("add_spring_stiffness: matrix " + std::to_string(K.rows) + "x" +
                                    std::to_string(K.cols) + " does not match the equation count " +
                                    std::to_string(dof_map.ndof));
    }
    const auto add = [&K](int r, int c, double v) {
        K.data[static_cast<std::size_t>(r) * static_cast<std::size_t>(K.cols) + static_cast<std::size_t>(c)] += v;
    };
    for (const SpringDef& s : model.springs) {
        if (is_dof_spring(s)) {
            // skip_tabulated affects DOF springs only; a tabled axial spring still adds its
            // constant stiffness below.
            if (skip_tabulated && !s.table.empty() && s.dof1 != 0) continue;
            int a = -1, b = -1;
            if (dof_equations(s, dof_map, a, b)) for_each_dof_block(a, b, s.stiffness, add);
            continue;
        }
        AxialSpring g;
        if (!axial_geometry(s, model, dof_map, g)) continue;
        std::array<std::array<double, 3>, 3> W{};
        // W = k n nT: with k = 100 and n = (0.6, 0.8, 0), W[0][0] = 36, W[0][1] = 48 and W[1][1] =
        // 64.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) W[i][j] = s.stiffness * g.n[i] * g.n[j];
        for_each_axial_block(g, W, add);
    }
}

void add_spring_tangent_entries(const KernelContext& ctx, TripletList& entries, const Model& model, const DofMap& dof_map,
                                const std::vector<double>* u, bool nlgeom) {
    // Entries are appended without merging, so springs that share an equation leave several
    // triplets for one position, and their values add up.
    const auto add = [&entries](int r, int c, double v) { entries.push_back({r, c, v}); };
    for (const SpringDef& s : model.springs) {
        if (is_dof_spring(s)) {
            int a = -1, b = -1;
            if (!dof_equations(s, dof_map, a, b)) continue;
            double kt = s.stiffness;
            if (u != nullptr) {
                // Must be the same x, with the same sign, as in add_spring_internal_force, or the
                // tangent would be taken at another point of the table.
                const double x = nodal_value(*u, a) - (b >= 0 ? nodal_value(*u, b) : 0.0);
                double f = 0.0;
                spring_scalar_force(s, x, &f, &kt, true);
            }
            for_each_dof_block(a, b, kt, add);
            continue;
        }
        AxialSpring g;
        if (!axial_geometry(s, model, dof_map, g)) continue;
        std::array<std::array<double, 3>, 3> W{};
        if (nlgeom && u != nullptr) {
            std::array<double, 3> d{};
            const double l = current_axis(g, *u, d);
            // A spring collapsed to zero length has no direction; the internal force skips it
            // under the same test.
            if (l < 1e-15) continue;
            double f = 0.0;
            double kt = s.stiffness;
            springa_nlgeom_axial(ctx, s, l, g.L0, &f, &kt, step_kernel_state_of(ctx).springa_extrapolation_blend);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    const double ni = d[i] / l, nj = d[j] / l;
                    // The first term is the material stiffness along the current axis, the second
                    // the stiffness that the force f gives across it. For a spring along x with l
                    // = 2, f = 10 and kt = 100, W has 100 on the x diagonal and 5 on y and z. A
                    // compressive f makes the transverse part negative.
                    W[i][j] = kt * ni * nj + (f / l) * ((i == j ? 1.0 : 0.0) - ni * nj);
                }
            }
        } else {
            // Small displacements keep the constant stiffness even for a tabled
            // spring; its force follows the table.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) W[i][j] = s.stiffness * g.n[i] * g.n[j];
        }
        for_each_axial_block(g, W, add);
    }
}

void add_spring_internal_force(const KernelContext& ctx, std::vector<double>& f, const Model& model, const DofMap& dof_map,
                               const std::vector<double>& u, bool nlgeom) {
    if (model.springs.empty()) return;
    // Only f is checked; entries absent from u read as zero through nodal_value.
    check_vector_size(f, dof_map, "add_spring_internal_force");
    for (const SpringDef& s : model.springs) {
        if (is_dof_spring(s)) {
            int a = -1, b = -1;
            if (!dof_equations(s, dof_map, a, b)) continue;
            const double x = nodal_value(u, a) - (b >= 0 ? nodal_value(u, b) : 0.0);
            double F = 0.0, K = 0.0;
            spring_scalar_force(s, x, &F, &K, true);
            // With k = 100, u_a = 0.02 and u_b = 0.005, x = 0.015, so a receives +1.5 and b
            // receives -1.5.
            add_at(f, a, F);
            if (b >= 0) add_at(f, b, -F);
            continue;
        }
        AxialSpring g;
        if (!axial_geometry(s, model, dof_map, g)) continue;
        std::array<double, 3> n = g.n;
        double F = 0.0, K = 0.0;
        if (!nlgeom) {
            double e = 0.0;
            // Elongation projected on the reference axis: for n = (1,0,0), a relative displacement
            // (0.1, 0.5, 0) gives e = 0.1, and the sideways part has no effect. Table
            // extrapolation does not apply on this path.
            for (int i = 0; i < 3; ++i) e += (nodal_value(u, g.b[i]) - nodal_value(u, g.a[i])) * g.n[i];
            spring_scalar_force(s, e, &F, &K, !s.table.empty());
        } else {
            std::array<double, 3> d{};
            const double l = current_axis(g, u, d);
            if (l < 1e-15) continue;
            for (int i = 0; i < 3; ++i) n[i] = d[i] / l;
            springa_nlgeom_axial(ctx, s, l, g.L0, &F, &K, step_kernel_state_of(ctx).springa_extrapolation_blend);
        }
        for (int i = 0; i < 3; ++i) {
            // Node 2 gets the positive sign here, the reverse of the DOF path, because e grows
            // when node 2 moves away from node 1.
            add_at(f, g.b[i], F * n[i]);
            add_at(f, g.a[i], -F * n[i]);
        }
    }
}

// Takes the last point as the largest abscissa, which relies on ascending tables; a table ending
// below zero leaves the result at 0.
double max_springa_table_abscissa(const Model& model) {
    double m = 0.0;
    for (const SpringDef& s : model.springs)
        if (tabled_axial(s)) m = std::max(m, s.table.back().first);
    return m;
}

namespace {

// (l - L0) / L0 when `relative` is false, l - L0 otherwise; the largest over
// the tabled axial springs, never below 0.
double max_springa_stretch(const Model& model, const DofMap& dof_map, const std::vector<double>& u,
                           bool relative) {
    double m = 0.0;
    for (const SpringDef& s : model.springs) {
        if (!tabled_axial(s)) continue;
        AxialSpring g;
        if (!axial_geometry(s, model, dof_map, g)) continue;
        std::array<double, 3> d{};
        const double e = current_axis(g, u, d) - g.L0;
        // For L0 = 2 and a current length of 2.5 this is 0.5 as elongation and 0.25 as strain.
        // Shortened springs give negative values and never raise m.
        m = std::max(m, relative ? e : e / g.L0);
    }
    return m;
}

}  // namespace

double max_springa_engineering_strain(const Model& model, const DofMap& dof_map,
                                      const std::vector<double>& u) {
    return max_springa_stretch(model, dof_map, u, false);
}

double max_springa_relative_displacement(const Model& model, const DofMap& dof_map,
                                         const std::vector<double>& u) {
    return max_springa_stretch(model, dof_map, u, true);
}

// Costs two passes over the springs per free equation. Since the maximum is floored at 0, the
// gradient is zero while the tabled springs are clearly shortened, and where two springs tie for
// the maximum the differences mix their slopes.
std::vector<double> springa_max_engineering_strain_gradient_fd(const Model& model,
                                                               const DofMap& dof_map,
                                                               const std::vector<double>& u,
                                                               const std::vector<int>& fixed) {
    const auto n = static_cast<std::size_t>(dof_map.ndof);
    if (u.size() < n) {
        throw std::invalid_argument("springa_max_engineering_strain_gradient_fd: displacement shorter than the equation count");
    }
    std::vector<double> grad(n, 0.0);
    std::vector<double> w = u;
    for (std::size_t i = 0; i < n; ++i) {
        // Fixed equations keep a zero gradient. The binary search would miss some of them if the
        // list were unsorted.
        if (std::binary_search(fixed.begin(), fixed.end(), static_cast<int>(i))) continue;
        // The step scales with the displacement but has a floor: u = 0 gives h = 1e-7, u = 50
        // gives 5e-6.
        const double h = std::max(std::abs(u[i]), 1.0) * 1e-7;
        w[i] = u[i] + h;
        const double sp = max_springa_engineering_strain(model, dof_map, w);
        w[i] = u[i] - h;
        const double sm = max_springa_engineering_strain(model, dof_map, w);
        // Restored before the next equation so that only one component is perturbed at a time.
        w[i] = u[i];
        grad[i] = (sp - sm) / (2.0 * h);
    }
    return grad;
}

double total_extrap_spring_axial_force_sum(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                           const std::vector<double>& u) {
    if (!ctx.springs->table.extrapolate) return 0.0;
    // The sum is of the extrapolated forces whatever the assembly is doing now:
    // it extrapolates the tables itself, so the cap-only flag plays no part.
    double sum = 0.0;
    for (const SpringDef& s : model.springs) {
        if (!tabled_axial(s)) continue;
        AxialSpring g;
        if (!axial_geometry(s, model, dof_map, g)) continue;
        std::array<double, 3> d{};
        const double e = current_axis(g, u, d) - g.L0;
        double F = 0.0;
        // A null K is allowed because tabled_axial guarantees a table, and only the linear branch
        // writes K unconditionally.
        spring_scalar_force(s, e, &F, nullptr, true);
        const auto& t = s.table;
        // Within 1e-12 past the last point the table's end force stands. Beyond it, last points
        // (1,10) and (2,14) with e = 3 give F = 14 + 4 * 1 = 18.
        if (t.size() > 1 && e > t.back().first + 1e-12) {
            const auto [xp, fp] = t[t.size() - 2];
            const auto [xn, fn] = t.back();
            F = fn + (fn - fp) / std::max(xn - xp, 1e-30) * (e - xn);
        }
        // Absolute values keep springs in tension and compression from cancelling.
        sum += std::abs(F);
    }
    return sum;
}

}  // namespace quellarion
