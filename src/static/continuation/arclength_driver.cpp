#include "static/continuation/arclength_driver.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "static/state/run_log.hpp"
#include "model/dof_map.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/continuation/arclength_phases.hpp"

namespace quellarion {

namespace {

// The arc step may still be cut while it lies above kDsMinMargin times the
// least; after an easy step it grows by kDsGrowth, up to the largest.
constexpr double kDsMinMargin = 1.01;
constexpr double kDsGrowth = 1.05;
// The constraint holds within this share of ds^2.
constexpr double kConstraintTolerance = 1e-8;

}  // namespace

namespace {

void log_line(const StaticArcLengthStepContext& ctx, int level, const std::string& line) {
    if (ctx.log) ctx.log(level, line);
}

// |psi^2 dlambda^2 + |du|^2 - ds^2| over the free equations.
double constraint_gap(const std::vector<double>& u, const std::vector<double>& u_start, double dlam, double psi,
                      double ds, const std::vector<int>& prescribed) {
    std::vector<double> du(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) du[i] = u[i] - u_start[i];
    return std::abs(psi * psi * dlam * dlam + dot_free(du, du, prescribed) - ds * ds);
}

}  // namespace

bool run_static_nlgeom_continuation(const StaticArcLengthStepContext& ctx, const ArcLengthSwitches& settings,
                                    std::vector<double>& u_io, PlasticState& ps_io, int& steps, double& t,
                                    double& ref) {
    const bool scan = settings.lam_fixed_step > 0.0;
    const double psi = settings.psi;
    if (scan) {
        log_line(ctx, 1, "NLGEOM fixed-Δλ scan: dλ=" + format_fixed6(settings.lam_fixed_step));
    } else {
        log_line(ctx, 1, "NLGEOM Crisfield arc-length: ds0=" + format_fixed6(settings.ds) + " ψ=" + format_fixed6(psi));
    }
    const int ndof = ctx.dofs->ndof;
    const std::size_t n = static_cast<std::size_t>(ndof);
    std::vector<double> u = u_io;
    u.resize(n, 0.0);
    PlasticState ps = ps_io;

    // The load direction of the step: what the loads at 1 add to those at 0.
    std::vector<double> df;
    {
        Model m0 = *ctx.model, m1 = *ctx.model;
        std::vector<double> f0, f1;
        PrescribedDofs p0, p1;
        ctx.rebuild_loads(0.0, m0, f0, p0);
        ctx.rebuild_loads(1.0, m1, f1, p1);
        df.assign(n, 0.0);
        for (std::size_t i = 0; i < n && i < f0.size() && i < f1.size(); ++i) df[i] = f1[i] - f0[i];
    }
    const double T = ctx.step_period;
    double ds = settings.ds;
    double dlam_prev = psi;
    std::vector<double> du_prev(n, 0.0);
    double lam = std::max(0.0, t / T);
    Model working;
    std::vector<double> f;
    PrescribedDofs prescribed;
    PlasticState ps_trial;
    int attempts = 0;
    SparseFactor own_factor;
    SparseFactor& factor = continuation_factor(ctx, own_factor);
    ContinuationPhases* const phases = ctx.phases;
    lap_phase(phases, &IncrementPhaseSeconds::loads);

    // An arc that failed is halved; false when it reached its floor.
    const auto cut_back = [&]() {
        ds = std::max(ds / 2.0, settings.ds_min);
        log_line(ctx, 2, "  NLGEOM arc cutback ds=" + format_fixed6(ds));
        return ds > kDsMinMargin * settings.ds_min;
    };

    while (lam + 1e-14 < 1.0) {
        if (ctx.between_attempts) ctx.between_attempts();
        if (++attempts > settings.max_steps) {
            log_line(ctx, 1, "NLGEOM arc: exceeded max arc steps");
            return false;
        }
        lap_phase(phases, &IncrementPhaseSeconds::other);
        const std::vector<double> u_start = u;
        // The accepted state stays as it is until the arc is accepted.
        const PlasticState& ps_ref = ps;
        ps_trial = ps;
        std::vector<double> u_trial;
        double lam_trial = 0.0;
        if (scan) {
            lam_trial = std::min(lam + settings.lam_fixed_step, 1.0);
            u_trial = u;
            lap_phase(phases, &IncrementPhaseSeconds::state_update);
        } else {
            u_trial = u_start;
            lap_phase(phases, &IncrementPhaseSeconds::state_update);
            ctx.rebuild_loads(lam, working, f, prescribed);
            lap_phase(phases, &IncrementPhaseSeconds::loads);
            close_continuation_iterate(ctx, *ctx.constraints, working, prescribed, u_trial);
            lap_phase(phases, &IncrementPhaseSeconds::constraints);
            std::vector<double> r_int;
            TripletList K;
            try {
                // The predictor wants the tangent alone: where it is the
                // force's differences, the force itself is not made.
                const AssemblyPlan plan(working, *ctx.dofs);
                if (plan.force_apart_from_tangent) {
                    assemble_differenced_tangent_trips(*ctx.kernels, working, *ctx.dofs, *ctx.constraints, u_start,
                                                       u_trial, ps_ref, K, lam, 0.0, working.nlgeom, plan);
                } else {
                    assemble_internal_force_and_tangent_trips(*ctx.kernels, working, *ctx.dofs, *ctx.constraints,
                                                              u_start, u_trial, ps_ref, ps_trial, r_int, K, lam, 0.0,
                                                              true, working.nlgeom, nullptr, &plan);
                }
            } catch (const std::domain_error& e) {
                log_line(ctx, 1, std::string("  NLGEOM arc tangent: ") + e.what());
                return false;
            }
            lap_phase(phases, &IncrementPhaseSeconds::assembly);
            if (!factor_continuation_tangent(ctx, factor, ndof, K, prescribed.dofs, working.nlgeom)) return false;
            const std::vector<double> du_t =
                solve_continuation_tangent(ctx, factor, df, std::vector<double>(prescribed.dofs.size(), 0.0));
            const double a = std::max(0.0, dot_free(du_t, du_t, prescribed.dofs));
            const double norm = std::sqrt(a + psi * psi);
            if (norm < 1e-30) return false;
            double kappa = ds / norm;
            const double s = psi * psi * dlam_prev + dot_free(du_t, du_prev, prescribed.dofs);
            if (s < 0.0 || (std::abs(s) < 1e-30 && dlam_prev < 0.0)) kappa = -kappa;
            for (std::size_t i = 0; i < n; ++i) {
                if (!std::binary_search(prescribed.dofs.begin(), prescribed.dofs.end(), static_cast<int>(i)))
                    u_trial[i] = u_start[i] + kappa * du_t[i];
            }
            // The load step is kappa psi while the constraint weighs it by psi^2.
            lam_trial = lam + kappa * psi;
            close_continuation_iterate(ctx, *ctx.constraints, working, prescribed, u_trial);
            lap_phase(phases, &IncrementPhaseSeconds::line_search);
            ps_trial = ps_ref;
            lap_phase(phases, &IncrementPhaseSeconds::state_update);
        }
        double r = 1e300;
        bool ok = false;
        if (scan) {
            ok = newton_at_lam(ctx, settings, lam_trial, lam, u_start, ps_ref, u_trial, ps_trial, working, f,
                               prescribed, r, ref);
        } else if (settings.bordered) {
            // Equilibrium and the arc together: Newton at a held load fraction
            // near a limit load finds no root, or one on another branch.
            ok = bordered_arc_equilibrate(ctx, settings, ds, u_start, lam, ps_ref, df, u_trial, lam_trial, ps_trial,
                                          working, f, prescribed, r, ref);
        } else {
            ok = newton_at_lam(ctx, settings, lam_trial, lam, u_start, ps_ref, u_trial, ps_trial, working, f,
                               prescribed, r, ref);
            if (ok) {
                const double g = constraint_gap(u_trial, u_start, lam_trial - lam, psi, ds, prescribed.dofs);
                if (g > std::max(1e-16, ds * ds) * kConstraintTolerance)
                    log_line(ctx, 2, "  NLGEOM arc constraint |g|=" + format_fixed6(g));
                lap_phase(phases, &IncrementPhaseSeconds::convergence);
            }
        }
        if (ok && !scan) {
            // An arc that reaches past the step's load ends on it: equilibrium
            // at exactly 1, from the point of the arc's chord at that level.
            if (lam_trial > 1.0) {
                const double w = (1.0 - lam) / (lam_trial - lam);
                for (std::size_t i = 0; i < n; ++i) u_trial[i] = u_start[i] + w * (u_trial[i] - u_start[i]);
                ps_trial = ps_ref;
                log_line(ctx, 2, "  NLGEOM arc end at λ=1 from λ=" + format_fixed6(lam_trial));
                lam_trial = 1.0;
                ok = newton_at_lam(ctx, settings, lam_trial, lam, u_start, ps_ref, u_trial, ps_trial, working, f,
                                   prescribed, r, ref);
            }
        }
        if (!ok) {
            if (scan || !cut_back()) return false;
            continue;
        }
        lap_phase(phases, &IncrementPhaseSeconds::other);
        // The trial state is not read again: it becomes the accepted one, and
        // the state it replaces the next arc's trial, its nodes and buffers
        // reused.
        u = std::move(u_trial);
        std::swap(ps, ps_trial);
        if (!scan) {
            for (std::size_t i = 0; i < n; ++i) du_prev[i] = u[i] - u_start[i];
            dlam_prev = lam_trial - lam;
        }
        ref = std::max(ref, r);
        t = T * lam_trial;
        steps += 1;
        lap_phase(phases, &IncrementPhaseSeconds::state_update);
        FieldResult frame;
        // The callback times its recovery and publication itself.
        ctx.output_frame(lam_trial, working, u, ps, frame);
        lap_phase(phases, &IncrementPhaseSeconds::recovery);
        log_line(ctx, 2, "  NLGEOM arc accept λ=" + format_fixed6(lam_trial) + " rf=" + format_fixed6(r) +
                             " step=" + std::to_string(attempts));
        if (!scan && ds < settings.ds_max) ds = std::min(kDsGrowth * ds, settings.ds_max);
        lam = lam_trial;
    }
    lap_phase(phases, &IncrementPhaseSeconds::other);
    u_io = std::move(u);
    ps_io = std::move(ps);
    t = T;
    lap_phase(phases, &IncrementPhaseSeconds::state_update);
    return true;
}

}  // namespace quellarion
