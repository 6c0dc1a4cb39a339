/*
 * Directs a step, or each attempt of it, to the solution method its strategy names. The strategy
 * is chosen once from the run and step; a step followed whole then goes to the arc-length
 * continuation, and the others go attempt by attempt. An attempt must be opened before it is
 * advanced, because opening sets the head that the path-parameter branch reads, and may move the
 * attempt's target. The path record in StepContinuation is shared by these calls and carries over
 * from one attempt to the next, while the head is renewed at each opening.
 */
#include "static/continuation/continuation_door.hpp"

#include <stdexcept>

#include "static/continuation/path_gamma_continuation.hpp"
#include "static/continuation/spring_arclength_advance.hpp"
#include "static/continuation/spring_branch_predictor.hpp"
#include "static/continuation/static_arclength.hpp"
#include "static/step/attempt_substeps.hpp"

namespace quellarion {

namespace {

// lam_end is both input and output. The cap comes first, so activation is decided on the target
// the attempt will really have, and the caller sees the moved target too.
PathAttemptHead path_attempt_head(const RunState& run, PathGammaState& st, double lam_start, double& lam_end) {
    const PathGammaSwitches& sw = run.switches.springs.path;
    const PathHandoffCap cap = path_gamma_handoff_cap(sw, lam_start, lam_end);
    if (cap.capped) {
        // Logged before the assignment, while lam_end still holds the target asked for.
        run.log(2, path_gamma_handoff_cap_line(cap, lam_end));
        lam_end = cap.lam_target;
    }
    PathAttemptHead head;
    head.past_handoff = cap.past_handoff;
    head.capped = cap.capped;
    head.active = path_gamma_activate(st, sw.lam_on, lam_start, lam_end);
    return head;
}

// The continuation carries the attempt to its target; false when it gave up.
bool continue_path(AttemptWork& a, StepContinuation& c) {
    const AttemptStepInputs& in = a.step;
    AttemptSpan& span = a.span;
    PathGammaAttempt pa{in.run,  in.ctx,    in.loads,      in.carried, in.period,      in.homotopy_lam,
                        a.working, a.f_ext, a.prescribed, a.u_work,  *a.start_state, in.timings.copy};
    PathGammaIncrement inc(pa, c.path, span.lam_start, span.lam_end);
    inc.ref_force = in.step_ref_force;
    // Taken from the head set at the opening, not worked out again; the choice of the trial state
    // below uses it too.
    inc.past_handoff = c.head.past_handoff;
    // This lap closes the preparation as other; the one after the call books the whole
    // continuation as assembly, also when it gave up, since it comes before the return.
    in.phases.other += in.clock.lap();
    const PathContinuationEnd end = run_path_gamma_continuation(inc);
    in.phases.assembly += in.clock.lap();
    // The iterations spent are still reported to the step control. The false return also keeps the
    // caller from running the closing sub-step.
    if (end == PathContinuationEnd::gave_up) {
        a.ctl.iterations = inc.iterations;
        a.ctl.partial_separation_count = 0;
        return false;
    }
    // A closure may have carried the target beyond the attempt's.
    if (inc.lam_target != span.lam_end) {
        // Time and increment are derived from the target and must move with it. With period 2,
        // start 0.4 and a target moved from 0.5 to 0.6, t_end becomes 1.2 and dlam 0.2.
        span.lam_end = inc.lam_target;
        span.t_end = in.period * span.lam_end;
        span.dlam = span.lam_end - span.lam_start;
    }
    // In these two cases the closing sub-step gets the state from the attempt's start as its
    // trial; otherwise a.trial stays as it is.
    if ((in.mode.eta_substeps && in.mode.substeps >= 2) || inc.past_handoff) a.trial = *a.start_state;
    return true;
}

// The augmented advance carries the attempt in sub-steps of its own.
bool advance_augmented(AttemptWork& a, StepContinuation& c) {
    const AttemptStepInputs& in = a.step;
    double force_ref = 1.0;
    SpringArcAdvance advance{in.run,         in.ctx,          in.loads,    in.carried,  a.span.lam_start,
                             a.span.lam_end, in.period,       in.homotopy_lam, a.working, a.f_ext,
                             a.prescribed,   a.u_work,        *a.start_state, a.u,     a.trial,
                             a.ctl,          force_ref,       in.timings.copy, 0,      {},
                             &c.path,        in.mode.joint_continuation};
    in.phases.other += in.clock.lap();
    const bool converged = advance_augmented_arclength(advance);
    in.phases.assembly += in.clock.lap();
    // The Newton record is started afresh, so nothing of an earlier solve remains in it. It is
    // filled whether or not the advance converged; the reactions can be moved out because advance
    // ends here.
    a.work = NewtonWork{};
    a.work.ref_force = force_ref;
    a.work.ref_moment = 1.0;
    a.work.reactions = std::move(advance.reactions);
    return converged;
}

}  // namespace

StepStrategy choose_step_strategy(const RunState& run, const StepContext& ctx) {
    const bool whole_step = static_arclength_eligible(*ctx.step, ctx.model, run.dof_map.ndof, run.switches.arclength,
                                                      run.switches.springs.path.on,
                                                      run.switches.springs.table.extrapolate);
    // Without test hooks the count is 0.
    const int forced_substeps = ctx.test_hooks ? ctx.test_hooks->eta_substeps : 0;
    return step_strategy_of(run.switches.springs, whole_step, forced_substeps);
}

ContinuedStep continue_whole_step(RunState& run, StepContext& ctx, StepContinuation& c, const StepLoadSource& src,
                                  const std::vector<std::pair<int, double>>& carried, std::vector<double>& u,
                                  PlasticState& state, double& ref_force) {
    // Giving up throws, so the reset below is reached only after a completed step.
    const ContinuedStep done = run_continued_step(run, ctx, src, carried, u, state, ref_force);
    // Nothing of the continuation record survives the hand-off.
    c.path = PathGammaState{};
    return done;
}

const PathAttemptHead& open_attempt(const RunState& run, StepContinuation& c, IncrementStrategy strategy,
                                    double lam_start, double& lam_end) {
    // Cleared for every strategy, so no flag of the previous attempt survives. The returned
    // reference points into c and shows the new values after the next opening.
    c.head = PathAttemptHead{};
    if (strategy == IncrementStrategy::path_parameter) c.head = path_attempt_head(run, c.path, lam_start, lam_end);
    return c.head;
}

// Returns whether the attempt converged. Only the path-parameter branch looks at the head, and
// with an inactive head it runs the same sub-steps as ordinary Newton.
bool advance_attempt(IncrementStrategy strategy, AttemptWork& a, StepContinuation& c) {
    const AttemptMode& mode = a.step.mode;
    switch (strategy) {
        case IncrementStrategy::augmented_arc_length:
            return advance_augmented(a, c);
        case IncrementStrategy::path_parameter:
            // After the continuation one Newton iteration ends the attempt.
            if (c.head.active) return continue_path(a, c) && run_attempt_substeps(a, 1, nullptr);
            return run_attempt_substeps(a, mode.substeps, nullptr);
        case IncrementStrategy::joint_spring_plastic: {
            const AttemptStepInputs& in = a.step;
            // The predictor refers to locals of this block, which is enough because the sub-steps
            // run before it is left. Its context is built anew at each call for that pair of load
            // fractions, always on the same path record.
            const SubstepPredictor predictor = [&](double lam, double lam_prev, std::vector<double>& u,
                                                   PlasticState& ps) {
                const SpringPathContext pc =
                    attempt_predictor_context(in.run, in.ctx, in.loads, in.carried, in.homotopy_lam, a.working,
                                              a.f_ext, a.prescribed, lam, lam_prev, c.path, true);
                riks_hw_branch_predict(pc, lam, lam_prev, u, ps);
            };
            return run_attempt_substeps(a, mode.substeps, &predictor);
        }
        case IncrementStrategy::eta_substeps:
        case IncrementStrategy::ordinary_newton:
            return run_attempt_substeps(a, mode.substeps, nullptr);
        // Leaves the switch for the throw below: such a step belongs to continue_whole_step.
        case IncrementStrategy::whole_step_arc_length:
            break;
    }
    throw std::logic_error("a step followed whole by the continuation takes no attempts");
}

void accept_attempt(const StepContinuation& c, const AttemptMode& mode, double lam,
                    const JointSpringPlasticSwitches& sw, PlasticState& trial) {
    // The continuation record is read only here; the update goes into the trial state.
    joint_path_acceptance_update(c.path, mode.joint_continuation, lam, sw, trial);
}

}  // namespace quellarion
