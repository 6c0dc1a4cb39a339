#include "static/newton/newton_iteration.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "assembly/coupling_constraints.hpp"
#include "assembly/follower_pressure.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "base/number_format.hpp"
#include "model/element_traits.hpp"
#include "model/model_queries.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/newton/newton_contact.hpp"
#include "static/newton/newton_convergence.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Shells and beams: the elements with rotational DOFs.
bool rotation_element_type(const Element& e) {
    const ElementFamily f = traits_of(e).family;
    return f == ElementFamily::shell || f == ElementFamily::axisymmetric_shell || f == ElementFamily::beam;
}

struct DofSets {
    std::vector<char> prescribed, touched, rotational_active;
};

std::string fx(double v) { return format_fixed6(v); }

}  // namespace

bool constraints_follow_rotations(const Model& model) {
    if (!model.nlgeom) return false;
    if (!model.rigid_bodies.empty()) return true;
    for (const CouplingDef& c : model.couplings) {
        if (c.kinematic) return true;
    }
    return false;
}

namespace {

// The fallback stabilization of NLGEOM DIRECT steps after a cutback, where the
// constraints turn with the iterate or springs soften.
bool fallback_stabilization(const NewtonWork& w, const IncrementControl& ctl, bool rebuild) {
    return ctl.cutbacks > 0 && w.direct_step && w.model->nlgeom && w.model->contact_pairs.empty() &&
           (rebuild || w.has_springs);
}

// Exact hard contact rows join the step's constraints only for small-strain
// pairs whose constraints stay put.
bool direct_hard_contact(const Model& model, bool rebuild, const ContactTerms& ct) {
    bool direct_hard = false;
    if (ct.pairs && !model.nlgeom && !rebuild) {
        for (const ContactPairDef& pair : model.contact_pairs)
            if (cpe4_cpe4_hard_n2s_direct_pair(model, pair) || cps6_ss_rigid_hard_collinear_pair(model, pair))
                direct_hard = true;
    }
    return direct_hard;
}

int max_newton_iterations(const NewtonWork& w, const IncrementControl& ctl, bool rebuild, const ContactTerms& ct) {
    int max_iterations = 25;
    if (ctl.direct_mode) max_iterations = rebuild || w.has_springs ? 100 : 50;
    else if (ctl.cutbacks == 0 && w.increment_index == 0 && ct.gap_scale > 0.0) max_iterations = 100;
    else if (ctl.dt <= 1.5 * ctl.dt_min || ct.pairs) max_iterations = 50;
    return max_iterations;
}

// The prescribed DOFs, and the rotational DOFs that carry stiffness: those of
// shells and beams and of coupling and rigid-body reference nodes.
DofSets dof_sets_of(const NewtonWork& w) {
    const Model& model = *w.model;
    const DofMap& map = *w.dof_map;
    const int ndof = map.ndof;
    const int dpn = map.dofs_per_node;
    const std::size_t n = static_cast<std::size_t>(ndof);
    DofSets sets;
    sets.prescribed.assign(n, 0);
    for (int d : w.prescribed->dofs) {
        if (d >= 0 && d < ndof) sets.prescribed[static_cast<std::size_t>(d)] = 1;
    }
    sets.rotational_active.assign(n, 0);
    if (dpn > 3) {
        for (const auto& [eid, e] : model.elements) {
            if (!rotation_element_type(e)) continue;
            for (std::int32_t node : e.nodes) {
                auto it = map.node_index.find(node);
                if (it == map.node_index.end()) continue;
                for (int c = 3; c < dpn; ++c) sets.rotational_active[static_cast<std::size_t>(it->second) * dpn + c] = 1;
            }
        }
        // A reference node carries the moments of its coupling or rigid body.
        std::vector<std::int32_t> references;
        for (const CouplingDef& c : model.couplings) references.push_back(c.ref_node);
        for (const RigidBodyDef& b : model.rigid_bodies) references.push_back(b.ref_node);
        for (std::int32_t node : references) {
            auto it = map.node_index.find(node);
            if (node < 1 || it == map.node_index.end()) continue;
            for (int c = 3; c < dpn; ++c) sets.rotational_active[static_cast<std::size_t>(it->second) * dpn + c] = 1;
        }
    }
    return sets;
}

// Whether the iterate holds its prescribed values; DOFs the constraints or the
// finite-rotation correction write are passed over unless the strict rule is
// on. The trace lists the DOFs off their value.
bool prescribed_values_held(const NewtonWork& w, IncrementControl& ctl, const AffineConstraints& C,
                            const std::vector<char>& rotation_corrected, const std::vector<double>& u, int i) {
    const int dpn = w.dof_map->dofs_per_node;
    double err = 0.0, scale = 1.0;
    for (std::size_t k = 0; k < w.prescribed->dofs.size(); ++k) {
        const int d = w.prescribed->dofs[k];
        const double val = w.prescribed->values[k];
        scale = std::max(scale, std::abs(val));
        if (!w.switches.strict_prescribed_slaves && (C.is_constrained(d) || rotation_corrected[static_cast<std::size_t>(d)]))
            continue;
        err = std::max(err, std::abs(u[static_cast<std::size_t>(d)] - val));
    }
    const bool prescribed_ok = err <= 1e-12 * scale;
    if (i >= 1 && !prescribed_ok && w.switches.debug_prescribed) {
        for (std::size_t k = 0; k < w.prescribed->dofs.size(); ++k) {
            const int d = w.prescribed->dofs[k];
            const double val = w.prescribed->values[k];
            const double off = std::abs(u[static_cast<std::size_t>(d)] - val);
            if (!(off > 1e-12 * scale)) continue;
            log_line(ctl.log, 1, "  [prescribed] dof " + std::to_string(d) + " node_idx " + std::to_string(d / dpn) +
                                  " comp " + std::to_string(d % dpn) + " err=" + format_scientific(off, 3) +
                                  " ubar=" + format_default(val) + " constrained=" +
                                  (C.is_constrained(d) ? "1" : "0") + " frc=" +
                                  (rotation_corrected[static_cast<std::size_t>(d)] ? "1" : "0"));
        }
    }
    return prescribed_ok;
}

// The five largest free reduced residuals with the forces they come from.
void log_top_residuals(IncrementControl& ctl, const DofMap& map, const DofSets& sets, const std::vector<double>& r_aff,
                       const std::vector<double>& residual, const std::vector<double>& f_load,
                       const std::vector<double>& f_material, const std::vector<double>* f_contact) {
    const int dpn = map.dofs_per_node;
    const std::size_t n = r_aff.size();
    std::vector<std::size_t> order;
    for (std::size_t d = 0; d < n; ++d) {
        if (!sets.prescribed[d]) order.push_back(d);
    }
    const std::size_t top = std::min<std::size_t>(5, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          const double x = std::abs(r_aff[a]), y = std::abs(r_aff[b]);
                          return x != y ? x > y : a > b;
                      });
    std::string line = "    Top residuals: ";
    for (std::size_t k = 0; k < top; ++k) {
        const std::size_t d = order[k];
        const std::size_t node = d / static_cast<std::size_t>(dpn);
        const long id = node < map.node_ids.size() ? map.node_ids[node] : -1;
        // Appended piece by piece: GCC 12 warns falsely on the chained form.
        for (const std::string& piece :
             {std::string("N"), std::to_string(id), std::string(".dof"), std::to_string(d % dpn + 1),
              std::string("="), fx(std::abs(r_aff[d])), std::string(" [R="), fx(residual[d]),
              std::string(" R_aff="), fx(r_aff[d]), std::string(" F_ext="), fx(f_load[d]),
              std::string(" F_mat="), fx(f_material[d]), std::string(" F_contact="),
              fx(f_contact ? (*f_contact)[d] : 0.0),
              std::string("] ")})
            line += piece;
    }
    log_line(ctl.log, 2, line);
}

// The DOFs in a row or a column of an entry above 1e-30 in magnitude. A
// long list is cut into one range per thread, each marking its own copy; a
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
        touched.assign(n, 0);
        const std::size_t from = total / static_cast<std::size_t>(ranges) * static_cast<std::size_t>(r);
        const std::size_t to = r + 1 == ranges ? total : total / static_cast<std::size_t>(ranges) * static_cast<std::size_t>(r + 1);
        for (std::size_t k = from; k < to; ++k) {
            const Triplet& t = K[k];
            if (std::abs(t.value) <= 1e-30) continue;
            if (t.row >= 0 && t.row < ndof) touched[static_cast<std::size_t>(t.row)] = 1;
            if (t.col >= 0 && t.col < ndof) touched[static_cast<std::size_t>(t.col)] = 1;
        }
    }
    std::vector<char> touched = std::move(marks[0]);
    for (std::size_t r = 1; r < marks.size(); ++r) {
        for (std::size_t d = 0; d < n; ++d) touched[d] |= marks[r][d];
    }
    return touched;
}

// The correction: prescribed DOFs move to their values, the rest solve
// K du = R. Returns false (logged) when the solve fails.
bool solve_correction(NewtonWork& w, IncrementControl& ctl, TripletList& K, const std::vector<double>& r_aff,
                      const std::vector<double>& u, bool unsymmetric, bool friction, std::vector<double>& du) {
    const int ndof = w.dof_map->ndof;
    std::vector<double> du_prescribed(w.prescribed->dofs.size());
    for (std::size_t k = 0; k < du_prescribed.size(); ++k) {
        du_prescribed[k] = w.prescribed->values[k] - u[static_cast<std::size_t>(w.prescribed->dofs[k])];
    }
    // The tangent is factored sparse whatever the model's size: a small
    // model's dense elimination costs more than the sparse factor's analysis.
    try {
        auto t0 = std::chrono::steady_clock::now();
        SparseFactor own;
        SparseFactor& factor = w.factor ? *w.factor : own;
        factor.factor(ndof, std::move(K), w.prescribed->dofs, w.general || unsymmetric || friction);
        w.factor_seconds += since(t0);
        t0 = std::chrono::steady_clock::now();
        du = factor.solve(r_aff, du_prescribed);
        // The values are not needed again: their memory serves the next assembly.
        factor.release_diagnostics_matrix();
        w.solve_seconds += since(t0);
    } catch (const std::exception& e) {
        // A factor kept for the step must not hold a failed attempt's values
        // while the retry assembles.
        if (w.factor) w.factor->release_diagnostics_matrix();
        log_line(ctl.log, 1, std::string("  [Newton] solve exception: ") + e.what());
        return false;
    }
    return true;
}

}  // namespace

ViscousStabilization stabilize_residual(TripletList& K, std::vector<double>& f_int, const std::vector<double>& f_load,
                                        const std::vector<double>& u, const std::vector<double>& u_start,
                                        const std::vector<double>& u_accepted, const AffineConstraints& C,
                                        double dt, bool with_step_stabilize, double factor, double allsdtol) {
    ViscousStabilization out;
    const std::size_t n = f_int.size();
    if (!(dt > 0.0) || n == 0) return out;
    std::vector<double> kd(n, 0.0);
    for (const Triplet& t : K) {
        if (t.row == t.col && t.row >= 0 && static_cast<std::size_t>(t.row) < n) kd[static_cast<std::size_t>(t.row)] += t.value;
    }
    double s = 0.0002;
    if (with_step_stabilize) {
        s = factor >= 0.0 ? factor : 0.0;
        if (allsdtol > 1e-16) {
            double v2 = 0.0, f2 = 0.0;
            for (std::size_t d = 0; d < n; ++d) {
                if (!(kd[d] > 0.0)) continue;
                const double v = kd[d] * s * (u[d] - u_accepted[d]) / dt;
                v2 += v * v;
                f2 += f_load[d] * f_load[d];
            }
            const double vn = std::sqrt(v2), fn = std::max(std::sqrt(f2), 1e-30);
            if (vn > allsdtol * fn) s *= allsdtol * fn / vn;
        }
    }
    out.c_over_dt.assign(n, 0.0);
    for (std::size_t d = 0; d < n; ++d) {
        if (!(kd[d] > 0.0)) continue;
        const double c = kd[d] * s / dt;
        out.c_over_dt[d] = c;
        f_int[d] += c * (u[d] - u_start[d]);
        C.add_to_triplets(K, static_cast<int>(d), static_cast<int>(d), c);
    }
    return out;
}

double line_search_alpha(int iteration, double merit, double q_f, bool relaxed,
                         const std::function<double(double)>& trial,
                         const std::function<bool(double)>& penetrates) {
    if (iteration == 0 && !penetrates) return 1.0;
    double alpha = 1.0;
    double best_merit = 1e30, best_alpha = -1.0;
    for (int n = 0; n <= 28; ++n) {
        if (penetrates && penetrates(alpha)) {
            alpha *= 0.5;
            if (n >= 4 && best_merit < 1e29) return best_alpha;
            continue;
        }
        if (iteration == 0) return alpha;
        const double m = trial(alpha);
        if (std::isfinite(m) && m < best_merit) {
            best_merit = m;
            best_alpha = alpha;
        }
        if (std::isfinite(m) && m <= merit) return alpha;
        if (n == 0 && relaxed && iteration <= 2 && std::isfinite(m) && m <= std::max(1e-6 * q_f, 4.0 * merit)) {
            return alpha;
        }
        alpha *= 0.5;
        if (n >= 4 && best_merit < 1e29) return best_alpha;
    }
    return best_merit < 1e29 ? best_alpha : -1.0;
}

bool run_newton_attempt(NewtonWork& w, IncrementControl& ctl) {
    const Model& model = *w.model;
    const DofMap& map = *w.dof_map;
    // The constraints of the current iteration: the step's, or a set rebuilt
    // about the iterate when the arms of couplings and rigid bodies turn.
    const bool rebuild = constraints_follow_rotations(model);
    AffineConstraints rebuilt;
    const AffineConstraints* in_use = w.constraints;
    std::vector<double>& u = *w.u;
    const std::vector<double>& u_start = *w.u_start;
    const int ndof = map.ndof;
    const int dpn = map.dofs_per_node;
    const std::size_t n = static_cast<std::size_t>(ndof);
    const bool legacy = w.switches.legacy_residual_only;
    const bool strict = w.switches.strict_convergence;

    const ContactTerms contact_terms_of_step = contact_terms(model);
    const ContactTerms& ct = contact_terms_of_step;
    if (ct.pairs && w.contact_committed == nullptr) throw std::logic_error("contact attempt without contact state");
    std::optional<NewtonContact> contact;
    if (ct.pairs) contact.emplace(model, map, *w.contact_committed, w.contact_time, ctl.penalty_scale,
                                 w.contact_switches);
    w.contact_points.clear();
    w.contact_next = ContactTrackingState{};
    w.contact_stats = PenaltyContactSummary{};
    w.hard_violation = DirectHardViolation{};
    // Exact hard rows join a copy of the step's constraints in every iteration.
    const bool direct_hard = direct_hard_contact(model, rebuild, ct);
    std::vector<int> prescribed_sorted;
    if (direct_hard) {
        prescribed_sorted = w.prescribed->dofs;
        std::sort(prescribed_sorted.begin(), prescribed_sorted.end());
    }
    AffineConstraints with_hard;
    std::vector<DirectHardRow> hard_rows;

    const int max_iterations = max_newton_iterations(w, ctl, rebuild, ct);

    const double L = std::max(1.0, model_extent_diagonal(model));
    const DofSets sets = dof_sets_of(w);
    std::vector<char> rotation_corrected(n, 0);
    if (w.rotation_corrected) {
        for (int d : *w.rotation_corrected) {
            if (d >= 0 && d < ndof) rotation_corrected[static_cast<std::size_t>(d)] = 1;
        }
    }
    const auto translational = [&](std::size_t d) { return dpn < 1 || static_cast<int>(d % dpn) < 3; };

    *w.trial = *w.committed;
    // The model and the DOF map stay as they are through the attempt: its
    // assemblies share one look-up of their elements.
    const AssemblyPlan plan(model, map);
    // The line search's full-step trial is assembled with its tangent: it is
    // the next iterate in most iterations, whose assembly then is not made
    // again. Only where nothing between the two assemblies can change what an
    // element returns: constraints fixed for the attempt and no spring
    // continuation, whose state the assembly steps.
    const bool reuse_trial = !rebuild && !direct_hard && !w.has_springs;
    struct FullStep {
        bool held = false;
        std::vector<double> u, f_int;
        TripletList K;
        PlasticState state;
    } full_step;
    // The line search's trials assemble into this one: a state that holds the
    // elements already is assigned in place, not built anew (the old trial
    // comes back here when the full step takes its place).
    PlasticState spare;
    std::vector<double> last_update(n, 0.0);
    std::vector<double> history;
    bool has_correction = false;
    ctl.iterations = 0;
    ctl.partial_separation_count = 0;

    // Every iterate: prescribed values, slave values, then the exact finite
    // rotation of coupled and rigid-body nodes over their linearised lines.
    const auto set_prescribed = [&](std::vector<double>& x) {
        for (std::size_t k = 0; k < w.prescribed->dofs.size(); ++k) {
            x[static_cast<std::size_t>(w.prescribed->dofs[k])] = w.prescribed->values[k];
        }
        in_use->distribute(x);
        correct_finite_rotation_couplings(model, map, x);
    };
    // Largest free translational and rotational residuals of the reduced residual.
    const auto residual_maxima = [&](const std::vector<double>& r_aff, const std::vector<char>& touched,
                                     double& rf, double& rm) {
        rf = 0.0;
        rm = 0.0;
        for (std::size_t d = 0; d < n; ++d) {
            if (!touched[d] || sets.prescribed[d]) continue;
            const double a = std::abs(r_aff[d]);
            if (translational(d)) rf = std::max(rf, a);
            else if (sets.rotational_active[d]) rm = std::max(rm, a);
        }
    };

    for (int i = 0; i < max_iterations; ++i) {
        ctl.iterations = i + 1;
        if (rebuild) {
            const auto tc = std::chrono::steady_clock::now();
            rebuilt = AffineConstraints{};
            populate_affine_constraints(*w.kernels, rebuilt, model, map, &u);
            rebuilt.close();
            in_use = &rebuilt;
            w.constraint_seconds += since(tc);
        }
        bool hard_rows_added = false;
        if (direct_hard) {
            const auto tc = std::chrono::steady_clock::now();
            with_hard = *w.constraints;
            hard_rows.clear();
            hard_rows_added = append_cpe4_cpe4_hard_n2s_direct(with_hard, model, map, &u, &prescribed_sorted, &hard_rows);
            if (append_cps6_ss_rigid_hard_direct(with_hard, model, map, &prescribed_sorted)) hard_rows_added = true;
            if (hard_rows_added) with_hard.close();
            in_use = hard_rows_added ? &with_hard : w.constraints;
            w.constraint_seconds += since(tc);
        }
        const AffineConstraints& C = *in_use;
        std::vector<double> f_int(n, 0.0);
        TripletList K;
        auto t0 = std::chrono::steady_clock::now();
        const bool assembled = full_step.held && full_step.u == u;
        if (assembled) {
            f_int = std::move(full_step.f_int);
            K = std::move(full_step.K);
            std::swap(*w.trial, full_step.state);
            std::swap(spare, full_step.state);
        }
        full_step = FullStep{};
        for (bool backtracked = false; !assembled;) {
            try {
                assemble_internal_force_and_tangent_trips(*w.kernels, model, map, C, u_start, u, *w.committed, *w.trial, f_int,
                                                          K, w.lam_end, w.dlam, true, model.nlgeom, nullptr, &plan);
                break;
            } catch (const std::domain_error& e) {
                if (!model.nlgeom || backtracked || !w.kernels->springs->newton_configuration_backtrack) {
                    log_line(ctl.log, 1, std::string("  Invalid Newton configuration: ") + e.what());
                    return false;
                }
                // Halve the attempt's increment (from its start, not from the
                // previous iterate) and assemble once more.
                log_line(ctl.log, 1, std::string("  NLGEOM Newton J backtrack: ") + e.what());
                for (std::size_t d = 0; d < n; ++d) {
                    if (!sets.prescribed[d]) u[d] = u_start[d] + 0.5 * (u[d] - u_start[d]);
                }
                set_prescribed(u);
                *w.trial = *w.committed;
                f_int.assign(n, 0.0);
                K.clear();
                backtracked = true;
            }
        }
        // Under NLGEOM pressures follow the faces: their load and its
        // stiffness are taken at the current iterate.
        std::vector<double> f_load = *w.f_ext;
        bool unsymmetric = false;
        if (model.nlgeom && !w.skip_mechanical) {
            TripletList follower;
            for (const FacePressure& p : model.face_pressures) {
                add_follower_face_pressure_load(f_load, follower, unsymmetric, model, map, p, u);
            }
            for (const Triplet& t : follower) C.add_to_triplets(K, t.row, t.col, -t.value);
            unsymmetric = unsymmetric && !follower.empty();
        }
        // Contact forces enter the residual with a plus sign: f_int loses them.
        std::vector<double> f_contact, f_mat;
        if (contact) {
            f_contact.assign(n, 0.0);
            contact->assemble(u, f_contact, K, C, w.contact_points, w.contact_next, w.contact_stats);
            f_mat = f_int;
            for (std::size_t d = 0; d < n; ++d) f_int[d] -= f_contact[d];
            ctl.partial_separation_count = w.contact_stats.mixed_state_pairs;
            if (ctl.partial_separation_count >= 1) ctl.partial_separation_seen = true;
        }
        if (rebuild) {
            std::vector<double> passed(n);
            for (std::size_t d = 0; d < n; ++d) passed[d] = f_int[d] - f_load[d];
            add_turning_arm_stiffness(model, map, C, u, passed, K);
        }
        if (w.stabilize || fallback_stabilization(w, ctl, rebuild)) {
            stabilize_residual(K, f_int, f_load, u, u_start, w.u_accepted ? *w.u_accepted : u_start, C, ctl.dt,
                               w.stabilize, w.stabilize_factor, w.allsdtol);
        }
        w.assembly_seconds += since(t0);
        std::vector<double> residual(n), r_aff;
        for (std::size_t d = 0; d < n; ++d) residual[d] = f_load[d] - f_int[d];
        t0 = std::chrono::steady_clock::now();
        apply_affine_load(C, residual, r_aff);
        w.constraint_seconds += since(t0);

        const std::vector<char> touched = touched_dofs(K, ndof);
        ConvergenceMeasures m;
        residual_maxima(r_aff, touched, m.r_f, m.r_m);
        double qf = 0.0, qm = 0.0, mean_sum = 0.0;
        std::size_t mean_count = 0;
        for (std::size_t d = 0; d < n; ++d) {
            if (!touched[d]) continue;
            const double a = contact ? std::max({std::abs(f_load[d]), std::abs(f_mat[d]), std::abs(f_contact[d])})
                                     : std::max(std::abs(f_load[d]), std::abs(f_int[d]));
            if (translational(d)) {
                qf = std::max(qf, a);
                if (a > 1e-12) {
                    mean_sum += a;
                    ++mean_count;
                }
                if (!sets.prescribed[d]) {
                    m.du_max = std::max(m.du_max, std::abs(last_update[d]));
                    m.inc_max = std::max(m.inc_max, std::abs(u[d] - u_start[d]));
                }
            } else if (sets.rotational_active[d]) {
                qm = std::max(qm, a);
                if (!sets.prescribed[d]) {
                    m.has_rotations = true;
                    m.dr_max = std::max(m.dr_max, std::abs(last_update[d]));
                }
            }
        }
        qf = std::max(qf, w.step_ref_force);
        if (!(qf > 0.0)) qf = 1e-12;
        qm = std::max({qm, w.step_ref_moment, L * qf});
        if (!(qm > 0.0)) qm = 1e-12;
        if (!has_correction) {
            m.du_max = 0.0;
            m.dr_max = 0.0;
        }
        m.q_f = qf;
        m.q_m = qm;
        m.model_size = L;
        m.has_correction = has_correction;
        m.iteration = i;
        m.creep_active = ctl.creep_active;
        m.plastic_material = w.plastic_material;
        m.contact_pairs = ct.pairs;
        m.exponential_contact = ct.gap_scale > 0.0;
        m.friction_contact = ct.friction;
        m.piecewise_contact = ct.piecewise;
        m.no_active_contact = w.contact_stats.active_points == 0 && w.contact_points.empty();
        m.mean_force = mean_count > 0 ? mean_sum / static_cast<double>(mean_count) : qf;
        w.ref_force = qf;
        w.ref_moment = qm;
        const double merit = std::max(m.r_m / L, m.r_f);
        const ConvergenceVerdict v = decide_newton_convergence(m, legacy, strict);

        const bool prescribed_ok = prescribed_values_held(w, ctl, C, rotation_corrected, u, i);

        const std::string contact_line =
            ct.pairs ? "    contact active=" + std::to_string(w.contact_stats.active_points) +
                           " max_pen=" + fx(w.contact_stats.max_penetration) +
                           " Fn=" + fx(w.contact_stats.total_normal_force)
                     : std::string();
        if (i >= (hard_rows_added ? 2 : 1) && v.force_ok && v.moment_ok && prescribed_ok) {
            if (direct_hard)
                w.hard_violation = check_cpe4_cpe4_hard_n2s_direct(model, map, u, residual, hard_rows,
                                                                   &prescribed_sorted, qf);
            // A residual left above its tolerance is said as such, never as convergence.
            w.accepted_above_tolerance = accepted_above_tolerance(m);
            log_line(ctl.log, 2, "  Iter " + std::to_string(i) + " r_f=" + fx(m.r_f) + " (tol=" + fx(0.005 * qf) +
                                  ") r_m=" + fx(m.r_m) + " (tol=" + fx(0.005 * qm) + ")" +
                                  (w.accepted_above_tolerance ? " ACCEPTED ABOVE TOL (small correction)" : " CONVERGED"));
            if (ct.pairs) log_line(ctl.log, 2, contact_line);
            w.reactions.assign(n, 0.0);
            for (std::size_t d = 0; d < n; ++d) w.reactions[d] = -r_aff[d];
            return true;
        }
        if (i < 4 || i >= 15 || i % 5 == 0) {
            log_line(ctl.log, 2, "  Iter " + std::to_string(i) + " r_f=" + fx(m.r_f) + " (tol=" + fx(0.005 * qf) +
                                  " q_f=" + fx(qf) + ") r_m=" + fx(m.r_m) + " (tol=" + fx(0.005 * qm) +
                                  " q_m=" + fx(qm) + ")");
            if (ct.pairs) log_line(ctl.log, 2, contact_line);
            log_top_residuals(ctl, map, sets, r_aff, residual, f_load, contact ? f_mat : f_int,
                              contact ? &f_contact : nullptr);
        }

        std::vector<double> du;
        // The spare's buffers would only wait through the factorisation, the
        // iteration's largest allocation, which then takes their pages.
        spare = PlasticState{};
        if (!solve_correction(w, ctl, K, r_aff, u, unsymmetric, ct.friction, du)) return false;

        if (ct.pairs && prescribed_ok) {
            std::vector<char> kind(n, 0);
            double travel = 0.0;
            for (std::size_t d = 0; d < n; ++d) {
                if (sets.prescribed[d]) {
                    if (translational(d)) travel = std::max(travel, std::abs(u[d] - u_start[d]));
                } else {
                    kind[d] = translational(d) ? 1 : 2;
                }
            }
            limit_contact_step(du, kind, travel, ct, w.contact_stats.max_penetration, !w.contact_points.empty(), i);
        }
        const std::vector<double> u_before = u;
        const auto make_trial = [&](double alpha) {
            std::vector<double> ut = u;
            for (std::size_t d = 0; d < n; ++d) {
                if (i == 0 || !sets.prescribed[d]) ut[d] = u[d] + alpha * du[d];
            }
            set_prescribed(ut);
            return ut;
        };
        // The contact force of the last penetration check, for the trial's residual.
        double checked_alpha = -1.0;
        std::vector<double> trial_contact;
        const auto trial_contact_force = [&](double alpha, const std::vector<double>& ut) -> const std::vector<double>& {
            if (checked_alpha != alpha) {
                trial_contact.assign(n, 0.0);
                contact->trial_penetration(ut, trial_contact);
                checked_alpha = alpha;
            }
            return trial_contact;
        };
        std::function<bool(double)> penetrates;
        if (contact && !(i == 0 && (!(ct.gap_scale > 0.0) || !prescribed_ok))) {
            const double limit = contact_trial_penetration_limit(ct, w.contact_stats.max_penetration);
            penetrates = [&, limit](double alpha) {
                const std::vector<double> ut = make_trial(alpha);
                trial_contact.assign(n, 0.0);
                const double p = contact->trial_penetration(ut, trial_contact);
                checked_alpha = alpha;
                return p > limit;
            };
        }
        const auto trial_merit = [&](double alpha) {
            const std::vector<double> ut = make_trial(alpha);
            // The assembly starts it from the committed state.
            PlasticState& scratch = spare;
            std::vector<double> ft(n, 0.0);
            TripletList none;
            const bool keep = reuse_trial && alpha == 1.0;
            // A shorter step is not the next iterate's: the full step's tangent goes.
            if (!keep) full_step = FullStep{};
            try {
                assemble_internal_force_and_tangent_trips(*w.kernels, model, map, C, u_start, ut, *w.committed, scratch, ft,
                                                          keep ? full_step.K : none, w.lam_end, w.dlam, keep,
                                                          model.nlgeom, nullptr, &plan);
            } catch (const std::domain_error&) {
                full_step = FullStep{};
                return std::numeric_limits<double>::quiet_NaN();
            }
            if (keep) {
                full_step.held = true;
                full_step.u = ut;
                full_step.f_int = ft;
                std::swap(full_step.state, scratch);
            }
            if (contact) {
                const std::vector<double>& fc = trial_contact_force(alpha, ut);
                for (std::size_t d = 0; d < n; ++d) ft[d] -= fc[d];
            }
            std::vector<double> rt(n), rt_aff;
            for (std::size_t d = 0; d < n; ++d) rt[d] = f_load[d] - ft[d];
            apply_affine_load(C, rt, rt_aff);
            double rf = 0.0, rm = 0.0;
            residual_maxima(rt_aff, touched, rf, rm);
            return std::max(rf, rm / L);
        };
        const bool relaxed = w.small_strain_plastic;
        t0 = std::chrono::steady_clock::now();
        const double alpha = line_search_alpha(i, merit, qf, relaxed, trial_merit, penetrates);
        w.line_search_seconds += since(t0);
        if (alpha < 0.0) {
            log_line(ctl.log, 1, "  [Newton] line search exhausted without valid trial");
            return false;
        }
        t0 = std::chrono::steady_clock::now();
        u = make_trial(alpha);
        w.line_search_seconds += since(t0);
        for (std::size_t d = 0; d < n; ++d) last_update[d] = u[d] - u_before[d];
        has_correction = true;
        if (contact) contact->accept_iterate(w.contact_next);

        history.push_back(merit);
        bool diverges = newton_diverges(merit, qf, qm, history, i, ct.pairs);
        if (!diverges && ct.pairs && i >= 15)
            diverges = contact_divergence(ct, w.contact_stats.max_penetration, merit, qf, qm);
        if (diverges) {
            log_line(ctl.log, 1, "  Divergence detected (r_max=" + fx(merit) + "), cutting back increment");
            return false;
        }
    }
    return false;
}

}  // namespace quellarion
