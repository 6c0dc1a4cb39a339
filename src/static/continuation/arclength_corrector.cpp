#include "static/continuation/arclength_corrector.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "model/dof_map.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/continuation/arclength_phases.hpp"

namespace quellarion {

namespace {

// The corrector's acceptance: the free residual within kForceTolerance of
// the reference force (at least 1) or below kForceFloor, the constraint within
// kConstraintTolerance of ds^2.
constexpr double kForceTolerance = 0.005;
constexpr double kForceFloor = 1e-6;
constexpr double kConstraintTolerance = 1e-8;

}  // namespace

namespace {

bool is_prescribed(const std::vector<int>& prescribed, std::size_t i) {
    return std::binary_search(prescribed.begin(), prescribed.end(), static_cast<int>(i));
}

void log_line(const StaticArcLengthStepContext& ctx, int level, const std::string& line) {
    if (ctx.log) ctx.log(level, line);
}

// The constraints of one iteration: under NLGEOM the arms of couplings and
// rigid bodies turn with the iterate, so theirs are rebuilt about it.
class IterationConstraints {
public:
    explicit IterationConstraints(const StaticArcLengthStepContext& ctx)
        : ctx_(ctx),
          rebuild_(!ctx.model->couplings.empty() || !ctx.model->rigid_bodies.empty()) {}

    // The same constraints about every iterate.
    bool fixed() const { return !rebuild_; }

    const AffineConstraints& about(const std::vector<double>& u) {
        if (!rebuild_) return *ctx_.constraints;
        rebuilt_ = AffineConstraints{};
        populate_affine_constraints(*ctx_.kernels, rebuilt_, *ctx_.model, *ctx_.dofs, &u);
        rebuilt_.close();
        return rebuilt_;
    }

private:
    const StaticArcLengthStepContext& ctx_;
    bool rebuild_;
    AffineConstraints rebuilt_;
};

double force_tolerance(double ref) { return kForceTolerance * std::max(1.0, ref); }

// Largest |r_c| over the free equations of the condensed residual of F - R.
double free_residual(const AffineConstraints& C, const std::vector<double>& f, const std::vector<double>& r_int,
                     const std::vector<int>& prescribed, std::vector<double>& r_c) {
    std::vector<double> r(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) r[i] = f[i] - r_int[i];
    apply_affine_load(C, r, r_c);
    double m = 0.0;
    for (std::size_t i = 0; i < r_c.size(); ++i) {
        if (!is_prescribed(prescribed, i)) m = std::max(m, std::abs(r_c[i]));
    }
    return m;
}

void load_rebuild(const StaticArcLengthStepContext& ctx, double lambda, Model& model, std::vector<double>& f,
                  PrescribedDofs& prescribed, std::vector<double>& u) {
    ctx.rebuild_loads(lambda, model, f, prescribed);
    lap_phase(ctx.phases, &IncrementPhaseSeconds::loads);
    close_continuation_iterate(ctx, *ctx.constraints, model, prescribed, u);
    lap_phase(ctx.phases, &IncrementPhaseSeconds::constraints);
}

}  // namespace

SparseFactor& continuation_factor(const StaticArcLengthStepContext& ctx, SparseFactor& own) {
    return ctx.tangent_factor != nullptr ? *ctx.tangent_factor : own;
}

bool factor_continuation_tangent(const StaticArcLengthStepContext& ctx, SparseFactor& factor, int ndof,
                                 TripletList& K, const std::vector<int>& prescribed, bool general) {
    // The list is not read again: its entries move into the factor.
    const bool ok = factor.factor(ndof, std::move(K), prescribed, general);
    lap_phase(ctx.phases, &IncrementPhaseSeconds::factorisation);
    return ok;
}

std::vector<double> solve_continuation_tangent(const StaticArcLengthStepContext& ctx, const SparseFactor& factor,
                                               const std::vector<double>& rhs,
                                               const std::vector<double>& prescribed_values) {
    std::vector<double> x = factor.solve(rhs, prescribed_values);
    lap_phase(ctx.phases, &IncrementPhaseSeconds::solve);
    return x;
}

namespace {

}  // namespace

double dot_free(const std::vector<double>& a, const std::vector<double>& b, const std::vector<int>& prescribed) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!is_prescribed(prescribed, i)) s += a[i] * b[i];
    }
    return s;
}

void close_continuation_iterate(const StaticArcLengthStepContext& ctx, const AffineConstraints& constraints,
                                const Model& model, const PrescribedDofs& prescribed, std::vector<double>& u) {
    for (std::size_t k = 0; k < prescribed.dofs.size(); ++k) {
        u[static_cast<std::size_t>(prescribed.dofs[k])] = prescribed.values[k];
    }
    constraints.distribute(u);
    if (model.nlgeom) correct_finite_rotation_couplings(*ctx.model, *ctx.dofs, u);
}

bool newton_at_lam(const StaticArcLengthStepContext& ctx, const ArcLengthSwitches& settings, double lambda,
                   double lambda_ref, const std::vector<double>& u_ref, const PlasticState& ps_ref,
                   std::vector<double>& u, PlasticState& trial, Model& model, std::vector<double>& f,
                   PrescribedDofs& prescribed, double& r_out, double ref) {
    load_rebuild(ctx, lambda, model, f, prescribed, u);
    r_out = 1e300;
    if (settings.max_newton < 1) return false;
    const int ndof = ctx.dofs->ndof;
    if (ndof == 0) {
        r_out = 0.0;
        return true;
    }
    const std::size_t n = static_cast<std::size_t>(ndof);
    const bool backtrack_on = model.nlgeom && ctx.kernels->springs->nonlinear.configuration_backtrack;
    // The temperatures move from the accepted state on, so the kernels count
    // each part of the thermal strain once.
    const double d_lambda = lambda - lambda_ref;
    IterationConstraints constraints(ctx);
    std::vector<double> r_int, r_c;
    SparseFactor own_factor;
    SparseFactor& factor = continuation_factor(ctx, own_factor);
    for (int it = 0; it < settings.max_newton; ++it) {
        lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
        const AffineConstraints& C = constraints.about(u);
        lap_phase(ctx.phases, &IncrementPhaseSeconds::constraints);
        TripletList K;
        for (bool backtracked = false;;) {
            try {
                assemble_internal_force_and_tangent_trips(*ctx.kernels, model, *ctx.dofs, C, u_ref, u, ps_ref, trial,
                                                          r_int, K, lambda, d_lambda, true, model.nlgeom);
                break;
            } catch (const std::domain_error& e) {
                if (backtracked || !backtrack_on) {
                    log_line(ctx, 1, std::string("  NLGEOM arc invalid: ") + e.what());
                    return false;
                }
                log_line(ctx, 1, std::string("  NLGEOM arc J backtrack: ") + e.what());
                for (std::size_t i = 0; i < n; ++i) {
                    if (!is_prescribed(prescribed.dofs, i)) u[i] = u_ref[i] + 0.5 * (u[i] - u_ref[i]);
                }
                close_continuation_iterate(ctx, C, model, prescribed, u);
                trial = ps_ref;
                backtracked = true;
            }
        }
        lap_phase(ctx.phases, &IncrementPhaseSeconds::assembly);
        r_out = free_residual(C, f, r_int, prescribed.dofs, r_c);
        lap_phase(ctx.phases, &IncrementPhaseSeconds::constraints);
        if (r_out <= force_tolerance(ref) || r_out <= kForceFloor) {
            lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
            return true;
        }
        std::vector<double> increments(prescribed.dofs.size());
        for (std::size_t k = 0; k < prescribed.dofs.size(); ++k) {
            increments[k] = prescribed.values[k] - u[static_cast<std::size_t>(prescribed.dofs[k])];
        }
        lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
        if (!factor_continuation_tangent(ctx, factor, ndof, K, prescribed.dofs, model.nlgeom)) return false;
        const std::vector<double> du = solve_continuation_tangent(ctx, factor, r_c, increments);
        for (std::size_t i = 0; i < n; ++i) {
            if (!is_prescribed(prescribed.dofs, i)) u[i] += du[i];
        }
        close_continuation_iterate(ctx, C, model, prescribed, u);
        lap_phase(ctx.phases, &IncrementPhaseSeconds::line_search);
    }
    lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
    return false;
}

bool bordered_arc_equilibrate(const StaticArcLengthStepContext& ctx, const ArcLengthSwitches& settings, double ds,
                              const std::vector<double>& u_ref, double lambda_ref, const PlasticState& ps_ref,
                              const std::vector<double>& df, std::vector<double>& u, double& lambda,
                              PlasticState& trial, Model& model, std::vector<double>& f, PrescribedDofs& prescribed,
                              double& r_out, double ref) {
    if (settings.max_newton < 1) return false;
    const std::vector<double> u0 = u_ref;
    // The reference state is read as it is unless it is the trial state,
    // which the iterations overwrite.
    std::optional<PlasticState> s0_copy;
    if (&ps_ref == &trial) s0_copy.emplace(ps_ref);
    const PlasticState& s0 = s0_copy ? *s0_copy : ps_ref;
    const int ndof = ctx.dofs->ndof;
    const std::size_t n = static_cast<std::size_t>(ndof);
    const double psi2 = settings.psi * settings.psi;
    const double g_tol = std::max(1e-16, ds * ds) * kConstraintTolerance;
    IterationConstraints constraints(ctx);
    std::vector<double> r_int, r_c, df_c;
    SparseFactor own_factor;
    SparseFactor& factor = continuation_factor(ctx, own_factor);
    // One plan serves an iteration's assembly and its line-search trials; the
    // loads' rebuild renews the model's generation, as a copy of the step
    // model would, so the next iteration makes its plan anew. The line
    // search's trial state is kept between trials, its nodes and buffers
    // reused (an assembly makes it the reference state's copy whatever it
    // held).
    std::optional<AssemblyPlan> plan;
    PlasticState s_try;
    // The internal force and the state of the line search's accepted trial,
    // which the next iteration's assembly would make again to the bit when
    // the loads' rebuild leaves the iterate as it is (the load factor is the
    // trial's, the constraints and the elements the same; springs, whose
    // force may follow the load factor's settings, keep it from serving).
    std::vector<double> r_try;
    bool trial_force = false;
    const bool trial_force_serves = constraints.fixed() && model.springs.empty();
    for (int it = 0; it < settings.max_newton; ++it) {
        lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
        const std::vector<double> u_moved = trial_force && trial_force_serves ? u : std::vector<double>{};
        load_rebuild(ctx, lambda, model, f, prescribed, u);
        const AffineConstraints& C = constraints.about(u);
        if (!plan || !plan->serves(model, *ctx.dofs)) plan.emplace(model, *ctx.dofs);
        lap_phase(ctx.phases, &IncrementPhaseSeconds::constraints);
        TripletList K;
        // Where the force is the same without the tangent, the tangent waits
        // until the iterate is found short of equilibrium: the arc's last
        // iterate (every arc has one) needs none. It is then the differences
        // alone, the force and the state at the iterate being at hand.
        const bool tangent_later = plan->force_apart_from_tangent;
        const auto assemble = [&](bool tangent) {
            try {
                assemble_internal_force_and_tangent_trips(*ctx.kernels, model, *ctx.dofs, C, u0, u, s0, trial, r_int,
                                                          K, lambda, lambda - lambda_ref, tangent, model.nlgeom,
                                                          nullptr, &*plan);
            } catch (const std::domain_error& e) {
                log_line(ctx, 1, std::string("  NLGEOM arc constraint: ") + e.what());
                return false;
            }
            lap_phase(ctx.phases, &IncrementPhaseSeconds::assembly);
            r_out = free_residual(C, f, r_int, prescribed.dofs, r_c);
            lap_phase(ctx.phases, &IncrementPhaseSeconds::constraints);
            return true;
        };
        const auto tangent_alone = [&] {
            try {
                assemble_differenced_tangent_trips(*ctx.kernels, model, *ctx.dofs, C, u0, u, s0, K, lambda,
                                                   lambda - lambda_ref, model.nlgeom, *plan);
            } catch (const std::domain_error& e) {
                log_line(ctx, 1, std::string("  NLGEOM arc constraint: ") + e.what());
                return false;
            }
            lap_phase(ctx.phases, &IncrementPhaseSeconds::assembly);
            return true;
        };
        const bool same_iterate = trial_force && trial_force_serves && u_moved.size() == u.size() &&
                                  std::memcmp(u_moved.data(), u.data(), u.size() * sizeof(double)) == 0;
        if (tangent_later && same_iterate) {
            // The trial's state is already the trial state.
            r_int.swap(r_try);
            r_out = free_residual(C, f, r_int, prescribed.dofs, r_c);
            lap_phase(ctx.phases, &IncrementPhaseSeconds::constraints);
        } else if (!assemble(!tangent_later)) {
            return false;
        }
        trial_force = false;
        std::vector<double> du(n);
        for (std::size_t i = 0; i < n; ++i) du[i] = u[i] - u0[i];
        const double dl = lambda - lambda_ref;
        const double g = psi2 * dl * dl + dot_free(du, du, prescribed.dofs) - ds * ds;
        if (r_out <= force_tolerance(ref) && std::abs(g) <= g_tol) {
            lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
            return true;
        }
        lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
        if (tangent_later && !tangent_alone()) return false;
        if (!factor_continuation_tangent(ctx, factor, ndof, K, prescribed.dofs, model.nlgeom)) return false;
        const std::vector<double> zero(prescribed.dofs.size(), 0.0);
        const std::vector<double> du_r = solve_continuation_tangent(ctx, factor, r_c, zero);
        apply_affine_load(C, df, df_c);
        lap_phase(ctx.phases, &IncrementPhaseSeconds::constraints);
        const std::vector<double> du_f = solve_continuation_tangent(ctx, factor, df_c, zero);
        const double d = 2.0 * psi2 * dl + 2.0 * dot_free(du, du_f, prescribed.dofs);
        if (std::abs(d) < 1e-30) return false;
        const double dlam = -(2.0 * dot_free(du, du_r, prescribed.dofs) + g) / d;
        bool moved = false;
        double alpha = 1.0;
        for (int k = 0; k < 8 && !moved; ++k, alpha *= 0.5) {
            std::vector<double> u_try = u;
            for (std::size_t i = 0; i < n; ++i) {
                if (!is_prescribed(prescribed.dofs, i)) u_try[i] += alpha * (du_r[i] + dlam * du_f[i]);
            }
            close_continuation_iterate(ctx, C, model, prescribed, u_try);
            const double lam_try = lambda + alpha * dlam;
            TripletList unused;
            try {
                assemble_internal_force_and_tangent_trips(*ctx.kernels, model, *ctx.dofs, C, u0, u_try, s0, s_try,
                                                          r_try, unused, lam_try, lam_try - lambda_ref, false,
                                                          model.nlgeom, nullptr, &*plan);
            } catch (const std::domain_error&) {
                continue;
            }
            u = std::move(u_try);
            lambda = lam_try;
            std::swap(trial, s_try);
            moved = true;
            trial_force = true;
        }
        lap_phase(ctx.phases, &IncrementPhaseSeconds::line_search);
        if (!moved) return false;
    }
    lap_phase(ctx.phases, &IncrementPhaseSeconds::convergence);
    return false;
}

}  // namespace quellarion
