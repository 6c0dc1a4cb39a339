/*
 * Advances a load fraction from lam_start to lam_end in sub-steps whose length is measured in the
 * plane of load fraction and largest spring strain. Before that strain reaches the end of the
 * spring table, a sub-step is a Newton solve at a held load fraction; from there on the load
 * fraction becomes an unknown and an arc constraint closes the system. A converged sub-step moves
 * u, trial and the load fraction into u_work, start_state and lam0_, from which the next one is
 * sized. A failed sub-step ends the whole advance, and the caller's record then still holds the
 * last accepted point.
 */
#include "static/continuation/spring_arclength_advance.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "base/number_format.hpp"
#include "base/solution_error.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/step/increment_attempt.hpp"
#include "static/newton/newton_iteration.hpp"
#include "static/continuation/spring_branch_predictor.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

// A substep converges with the free residual within kForceTolerance of the
// reference force or below kForceFloor, the constraint within
// kConstraintTolerance of ds^2.
constexpr double kForceTolerance = 0.005;
constexpr double kForceFloor = 1e-6;
// Scaled by ds_k squared because the constraint itself is a difference of squares: with ds_k =
// 0.01 the bound is 1e-8 * 1e-4 = 1e-12.
constexpr double kConstraintTolerance = 1e-8;
// The relative step of the load derivative's central differences.
constexpr double kLoadDifferenceStep = 1e-8;
// The line search halves the step at most this often.
constexpr int kLineSearchTrials = 6;

}  // namespace

namespace {

// Counts per Newton call, not per advance; when the coupled solve hands over to the held-load
// solve, the count starts again at 1.
constexpr int kSubstepIterations = 50;

// Carries one advance over the caller's record. Two points are kept apart: lam0_, u_work and
// start_state are the last accepted one, while lam_, u and trial are the iterate being solved.
// Code that mixes the two would measure the arc or the spring strain from the wrong origin.
class Advance {
public:
    explicit Advance(SpringArcAdvance& a)
        : a_(a), map_(a.run.dof_map), n_(static_cast<std::size_t>(a.run.dof_map.ndof)),
          sw_(a.run.switches.springs.augmented) {}

    // Returns true with u and trial at the last accepted point, or false at the first sub-step
    // that does not converge. There is no retry with a shorter arc here, and u_work and
    // start_state are not put back to their values at entry.
    bool run() {
        a_.ctl.iterations = 0;
        const Model& step_model = a_.ctx.model;
        if (sw_.force_homotopy) {
            const double table = max_springa_table_abscissa(step_model);
            // A negative homotopy_lam means that the homotopy has not begun. It begins at
            // lam_start if the strain has already reached the table's end, and a start recorded
            // earlier is kept.
            if (table > 0.0 && table <= max_springa_engineering_strain(step_model, map_, a_.u_work) + 1e-9 &&
                a_.homotopy_lam < 0.0)
                a_.homotopy_lam = a_.lam_start;
        }
        const double w = sw_.weight, ds = sw_.ds;
        const double root = std::sqrt(1.0 + w * w);
        couple_springs();
        lam0_ = a_.lam_start;
        double slope = 0.0;
        // The 1e-14 margin keeps rounding from causing one more sub-step of no length. A coupled
        // sub-step may also converge without raising the load fraction, so it is the sub-step cap
        // that bounds the loop.
        while (a_.lam_end > lam0_ + 1e-14) {
            if (a_.substeps >= kMaxArcSubsteps) {
                a_.run.log(1, "  aug arclength: " + std::to_string(kMaxArcSubsteps) + " sub-steps reached at λ=" +
                                  format_fixed6(lam0_));
                return fail();
            }
            // Taken from u_work before any branch prediction, so the arc is centred on the
            // accepted point even if the prediction shifts the starting displacements.
            double eps0 = max_springa_engineering_strain(step_model, map_, a_.u_work);
            const double table = max_springa_table_abscissa(step_model);
            const bool coupled = table > 0.0 && table <= eps0 + 1e-9;
            const double range = a_.lam_end - lam0_;
            // The factor root turns a load range into arc length for a strain slope of 1. With w =
            // 1, ds = 0.1 and range = 0.05, root * range is 0.0707, so ds_k = 0.0707 and the first
            // guess dl = 0.0707 / 1.414 = 0.05 lands on lam_end.
            double ds_k = std::min(root * range, ds);
            // A zero or negative ds would give no arc at all, so the whole remaining range is
            // taken instead.
            if (ds_k < 1e-14) ds_k = root * range;
            // Splits the arc by the last secant slope: with w = 1, ds_k = 0.1 and slope = 2, dl =
            // 0.1 / sqrt(5) = 0.045, so a steeply growing strain gets a smaller load guess.
            // Without a slope the factor root is used.
            double dl = std::abs(slope) > 1e-14 ? ds_k / std::sqrt((w * slope) * (w * slope) + 1.0) : ds_k / root;
            dl = std::max(dl, 1e-10);
            lam_ = lam0_ + std::min(range, dl);
            loads_at(lam_);
            u_sub_start_ = a_.u_work;
            sub_start_state_ = a_.start_state;
            ++a_.substeps;
            if (a_.joint_continuation) predict_branch();
            // Copied after the prediction, so Newton starts from the same displacements and state
            // that the assembly takes as the start of the increment.
            a_.u = u_sub_start_;
            a_.trial = sub_start_state_;
            couple_springs();
            a_.run.log(2, "  extrap arclength-aug sub " + std::to_string(a_.substeps) + " λ0=" + format_fixed6(lam0_) +
                              " ds=" + format_fixed6(ds_k) + " λ=" + format_fixed6(lam_) +
                              (coupled ? " coupled" : " λ-fixed"));
            limit_ = false;
            const bool ok = coupled ? coupled_newton(w, eps0, ds_k) : lam_fixed_newton();
            if (!ok) return fail();
            if (coupled) {
                const double eps = max_springa_engineering_strain(step_model, map_, a_.u);
                // Secant slope for sizing the next arc. If the load fraction did not move, the
                // division is skipped and the earlier slope stays in use.
                if (lam_ > lam0_ + 1e-14) slope = (eps - eps0) / (lam_ - lam0_);
                a_.run.log(2, "  extrap arclength-aug accepted λ=" + format_fixed6(lam_) + " eps=" + format_fixed6(eps));
            }
            lam0_ = lam_;
            a_.u_work = a_.u;
            a_.start_state = a_.trial;
        }
        // Brings the working set, loads and prescribed values to the accepted load fraction, also
        // when the range was empty and the loop never ran.
        loads_at(lam0_);
        a_.ctl.partial_separation_count = 0;
        a_.u = a_.u_work;
        a_.trial = a_.start_state;
        return true;
    }

private:
    // The springs give their extrapolated force, coupled as the loads say.
    void couple_springs() {
        SpringContinuationState& s = a_.run.spring_continuation;
        s.force_cap_only = false;
        s.couple_plasticity(sw_.force_homotopy ? a_.run.step_kernel_state.springa_extrapolation_blend : 1.0);
    }

    // The residual is external minus internal force, so its negative is the force a support must
    // supply. It returns true so that a converged Newton loop can store the reactions and report
    // success in one statement.
    bool keep_reactions(const std::vector<double>& R_red) {
        a_.reactions.assign(n_, 0.0);
        for (std::size_t d = 0; d < n_; ++d) a_.reactions[d] = -R_red[d];
        return true;
    }

    void predict_branch() {
        // This is raised outside the Newton loops' try blocks, so it leaves the advance as an
        // exception rather than as a failed sub-step.
        if (a_.path_state == nullptr) throw std::invalid_argument("joint continuation without its step record");
        const SpringPathContext pc =
            attempt_predictor_context(a_.run, a_.ctx, a_.loads, a_.carried, a_.homotopy_lam, a_.working, a_.f_ext,
                                      a_.prescribed, lam_, lam0_, *a_.path_state, true);
        riks_hw_branch_predict(pc, lam_, lam0_, u_sub_start_, sub_start_state_);
    }

    bool fail() {
        if (limit_) a_.ctl.iterations = kSubstepIterations;
        a_.ctl.partial_separation_count = 0;
        return false;
    }

    // Loads, carried forces and prescribed values at fraction x, as the
    // ordinary attempt applies them.
    void loads_at(double x) {
        apply_attempt_loads(a_.run, a_.ctx, a_.loads, a_.working, x, lam0_, x * a_.period, a_.lam_end, a_.carried,
                            a_.u_work, a_.homotopy_lam, a_.run.step_kernel_state, a_.f_ext, a_.prescribed,
                            a_.copy_seconds);
    }

    // The external load vector at x, the working set left as it was.
    std::vector<double> load_vector_at(double x) {
        // The scratch model and the copies of the homotopy start and kernel state take whatever
        // applying the loads changes, so probing a nearby load fraction does not disturb the
        // current iterate.
        Model scratch;
        std::vector<double> f;
        PrescribedDofs p;
        double homotopy = a_.homotopy_lam;
        StepKernelState kernel = a_.run.step_kernel_state;
        apply_attempt_loads(a_.run, a_.ctx, a_.loads, scratch, x, lam0_, x * a_.period, a_.lam_end, a_.carried,
                            a_.u_work, homotopy, kernel, f, p, a_.copy_seconds);
        return f;
    }

    // Prescribed values, slave values and the finite rotation of coupled nodes.
    void settle(std::vector<double>& x) const {
        // The order matters: prescribed values go in first because slave values are computed from
        // their masters, and the finite rotation correction then works on displacements that
        // already satisfy the linear constraints.
        for (std::size_t k = 0; k < a_.prescribed.dofs.size(); ++k)
            x[static_cast<std::size_t>(a_.prescribed.dofs[k])] = a_.prescribed.values[k];
        a_.ctx.constraints->distribute(x);
        if (a_.working.nlgeom) correct_finite_rotation_couplings(a_.ctx.model, map_, x);
    }

    // The step's constraints, or a set built about x where they turn with it.
    const AffineConstraints& constraints_about(const std::vector<double>& x) {
        // The result may refer to rebuilt_, which the next call overwrites. coupled_newton
        // therefore finishes with its constraints before the line search asks for new ones.
        if (!constraints_follow_rotations(a_.working)) return *a_.ctx.constraints;
        rebuilt_ = AffineConstraints{};
        populate_affine_constraints(a_.run.kernels, rebuilt_, a_.working, map_, &x);
        rebuilt_.close();
        return rebuilt_;
    }

    std::vector<char> prescribed_mask() const {
        std::vector<char> m(n_, 0);
        for (int d : a_.prescribed.dofs) m[static_cast<std::size_t>(d)] = 1;
        return m;
    }

    // f_int, the tangent and the trial state at x; the reduced residual and its
    // largest free entry.
    double residual_at(const AffineConstraints& C, const std::vector<double>& x, double lam, TripletList& K,
                       std::vector<double>& R_red) {
        std::vector<double> f_int;
        assemble_internal_force_and_tangent_trips(a_.run.kernels, a_.working, map_, C, u_sub_start_, x,
                                                  sub_start_state_, a_.trial, f_int, K, lam, lam - lam0_, true,
                                                  a_.working.nlgeom);
        std::vector<double> R(n_);
        for (std::size_t i = 0; i < n_; ++i) R[i] = a_.f_ext[i] - f_int[i];
        apply_affine_load(C, R, R_red);
        const std::vector<char> fixed = prescribed_mask();
        double r = 0.0;
        // Prescribed entries are skipped because their residual is a reaction and does not vanish
        // at equilibrium.
        for (std::size_t i = 0; i < n_; ++i)
            if (!fixed[i]) r = std::max(r, std::abs(R_red[i]));
        return r;
    }

    // What the linear solve must still add at prescribed entries. After settle this is zero unless
    // the constraint passes moved such an entry.
    std::vector<double> prescribed_increments(const std::vector<double>& x) const {
        std::vector<double> d(a_.prescribed.dofs.size());
        for (std::size_t k = 0; k < d.size(); ++k)
            d[k] = a_.prescribed.values[k] - x[static_cast<std::size_t>(a_.prescribed.dofs[k])];
        return d;
    }

    // The head of iteration i at the current load fraction: u settled, the
    // iteration's constraints (returned), its tangent, reduced residual and
    // largest free entry; null (logged) on an invalid configuration.
    const AffineConstraints* iterate_at(std::vector<double>& u, int i, TripletList& K, std::vector<double>& R_red,
                                        double& r) {
        settle(u);
        const AffineConstraints& C = constraints_about(u);
        a_.ctl.iterations = i + 1;
        try {
            r = residual_at(C, u, lam_, K, R_red);
        } catch (const std::domain_error& e) {
            a_.run.log(1, std::string("  aug arclength invalid: ") + e.what());
            return nullptr;
        }
        return &C;
    }

    // Newton at the held load fraction.
    bool lam_fixed_newton() {
        std::vector<double>& u = a_.u;
        try {
            for (int i = 0;; ++i) {
                TripletList K;
                std::vector<double> R_red;
                double r = 0.0;
                const AffineConstraints* Cp = iterate_at(u, i, K, R_red, r);
                if (Cp == nullptr) return false;
                const AffineConstraints& C = *Cp;
                // The reference grows with the largest residual met and is kept across sub-steps,
                // never dropping below 1. With a reference of 200, a free residual of 1.0 or less
                // converges.
                a_.force_ref = std::max({1.0, r, a_.force_ref});
                // Iteration 0 is never accepted, so at least one correction is solved even when
                // the starting residual is small.
                if (i > 0 && r <= kForceTolerance * a_.force_ref) return keep_reactions(R_red);
                std::vector<double> du;
                try {
                    SparseFactor factor;
                    // Symmetric unless the geometry makes it otherwise, as the Newton iteration factors.
                    factor.factor(static_cast<int>(n_), std::move(K), a_.prescribed.dofs, a_.working.nlgeom);
                    du = factor.solve(R_red, prescribed_increments(u));
                } catch (const SolutionValidationError&) {
                    return false;
                }
                C.distribute(du);
                const std::vector<char> fixed = prescribed_mask();
                for (std::size_t k = 0; k < n_; ++k)
                    if (!fixed[k]) u[k] += du[k];
                settle(u);
                // Tested after the update, so the 50th correction is applied but not checked for
                // convergence.
                if (a_.ctl.iterations >= kSubstepIterations) {
                    limit_ = true;
                    return false;
                }
            }
        } catch (const std::exception& e) {
            a_.run.log(1, std::string("  aug λ-fixed solve: ") + e.what());
            return false;
        }
    }

    // Newton on (u, lambda) with the arc constraint in the plane of load
    // fraction and largest spring strain.
    bool coupled_newton(double w, double eps0, double ds_k) {
        std::vector<double>& u = a_.u;
        const Model& step_model = a_.ctx.model;
        const int ndof = static_cast<int>(n_);
        try {
            for (int i = 0;; ++i) {
                loads_at(lam_);
                TripletList K;
                std::vector<double> R_red;
                double r = 0.0;
                const AffineConstraints* Cp = iterate_at(u, i, K, R_red, r);
                if (Cp == nullptr) return false;
                const AffineConstraints& C = *Cp;
                const double eps = max_springa_engineering_strain(step_model, map_, u);
                // Zero on the arc, negative inside it. With w = 1, a strain change of 0.03, a load
                // change of 0.04 and ds_k = 0.05, g = 0.0009 + 0.0016 - 0.0025 = 0.
                const double g = std::pow(w * (eps - eps0), 2) + std::pow(lam_ - lam0_, 2) - ds_k * ds_k;
                // Held at the attempt's end inside its arc, the constraint cannot
                // be met: the sub-step ends there at a held load fraction.
                if (lam_ >= a_.lam_end - 1e-14 && g < 0.0) return lam_fixed_newton();
                const std::vector<double> grad =
                    springa_max_engineering_strain_gradient_fd(step_model, map_, u, a_.prescribed.dofs);
                double dg_dlam = 2.0 * (lam_ - lam0_);
                // At lam_ = lam0_ the derivative vanishes and would leave a zero in the corner of
                // the bordered matrix, so a tiny value stands in for it.
                if (std::abs(dg_dlam) <= 1e-12) dg_dlam = lam0_ > lam_ ? -1e-10 : 1e-10;
                const double h = kLoadDifferenceStep * std::max(1.0, std::abs(lam_));
                const std::vector<double> Fp = load_vector_at(lam_ + h), Fm = load_vector_at(lam_ - h);
                a_.force_ref = std::max(1.0, a_.force_ref);
                if (i > 0 && (r <= kForceTolerance * a_.force_ref || r <= kForceFloor) &&
                    std::abs(g) <= kConstraintTolerance * std::max(1e-12, ds_k * ds_k))
                    return keep_reactions(R_red);
                // The load column against the constraint row: unsymmetric.
                const std::vector<char> fixed = prescribed_mask();
                // Borders the tangent with one more unknown, the load fraction, at index ndof. The
                // extra column holds minus the load derivative and the extra row the gradient of
                // g, both passed through the constraints so that slave entries act on their
                // masters.
                TripletList B = K;
                for (std::size_t j = 0; j < n_; ++j) {
                    if (fixed[j]) continue;
                    const double dF = (Fp[j] - Fm[j]) / (2.0 * h);
                    if (dF != 0.0) C.add_to_triplets(B, static_cast<int>(j), ndof, -dF);
                    // This is the derivative of (w * (eps - eps0))^2 by displacement j. It
                    // vanishes while the strain equals its starting value, and then the row holds
                    // just the corner entry.
                    const double c = 2.0 * w * w * (eps - eps0) * (j < grad.size() ? grad[j] : 0.0);
                    if (c != 0.0) C.add_to_triplets(B, ndof, static_cast<int>(j), c);
                }
                C.add_to_triplets(B, ndof, ndof, dg_dlam);
                std::vector<double> rhs = R_red;
                rhs.push_back(-g);
                std::vector<double> sol;
                try {
                    SparseFactor bordered;
                    bordered.factor(ndof + 1, std::move(B), a_.prescribed.dofs, true);
                    sol = bordered.solve(rhs, prescribed_increments(u));
                } catch (const SolutionValidationError&) {
                    return false;
                }
                const double dlam = sol[n_];
                // Halvings restart from this saved iterate, plastic state included, so a rejected
                // try leaves nothing behind in the next one.
                const std::vector<double> base = u;
                const PlasticState base_trial = a_.trial;
                const double lam_base = lam_;
                bool updated = false;
                double alpha = 1.0;
                // The search looks for a valid configuration, not a smaller residual: the first
                // step length whose assembly raises no domain error is taken, from 1 down to 1/32.
                for (int t = 0; t < kLineSearchTrials && !updated; ++t, alpha *= 0.5) {
                    u = base;
                    for (std::size_t k = 0; k < n_; ++k)
                        if (!fixed[k]) u[k] += alpha * sol[k];
                    // Keeps the load fraction between the accepted point and the attempt's end.
                    // From 0.95 with dlam = 0.1 and lam_end = 1, the full step gives 1.0, while
                    // the displacements still take their full correction.
                    lam_ = std::max(std::min(lam_base + alpha * dlam, a_.lam_end), lam0_);
                    loads_at(lam_);
                    settle(u);
                    a_.trial = base_trial;
                    try {
                        TripletList Kt;
                        std::vector<double> Rt;
                        residual_at(constraints_about(u), u, lam_, Kt, Rt);
                        updated = true;
                    } catch (const std::domain_error&) {
                    }
                }
                if (!updated) return false;
                if (a_.ctl.iterations >= kSubstepIterations) {
                    limit_ = true;
                    return false;
                }
            }
        } catch (const std::exception& e) {
            a_.run.log(1, std::string("  aug arclength solve: ") + e.what());
            return false;
        }
    }

    SpringArcAdvance& a_;
    const DofMap& map_;
    const std::size_t n_;
    const AugmentedArcLengthSwitches& sw_;
    // During a sub-step lam0_ stays fixed as the arc's centre while lam_ moves; lam0_ catches up
    // once the sub-step is accepted.
    double lam0_ = 0.0, lam_ = 0.0;
    bool limit_ = false;
    std::vector<double> u_sub_start_;
    PlasticState sub_start_state_;
    AffineConstraints rebuilt_;
};

}  // namespace

// The sub-step count restarts here, so the cap applies to a single call, and the caller can read
// the count after success or failure.
bool advance_augmented_arclength(SpringArcAdvance& a) {
    a.substeps = 0;
    Advance advance(a);
    return advance.run();
}

}  // namespace quellarion
