#pragma once
// The update of a Newton iteration: a backtracking line search on the
// residual merit, with the contact side's penetration check of each trial.
#include <functional>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "model/state_records.hpp"
#include "model/triplet_list.hpp"
#include "static/newton/newton_contact.hpp"
#include "static/newton/newton_dofs.hpp"
#include "static/newton/newton_residual.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

// Backtracking on the residual merit. trial(alpha) returns the merit at
// u + alpha du (not finite for an invalid configuration). Returns the accepted
// alpha, or a negative value when no trial is usable. Iteration 0 takes the full
// update untested, unless penetrates (when given) rejects it: a trial that
// penetrates too deep is halved before its residual is looked at.
double line_search_alpha(int iteration, double merit, double q_f, bool relaxed,
                         const std::function<double(double)>& trial,
                         const std::function<bool(double)>& penetrates = nullptr);

// The iterate a line search starts from and what it weighs trials against.
struct LineSearchStart {
    int iteration = 0;
    double merit = 0.0;
    double q_f = 0.0;
    double model_size = 1.0;          // L of the merit max(r_f, r_m / L)
    const std::vector<double>& f_load;
    const std::vector<char>& touched;  // the DOFs of the iterate's residual maxima
    bool prescribed_ok = false;
    double penetration = 0.0;          // the iterate's largest
    // The relaxed first trial of small-strain plasticity.
    bool relaxed = false;
};

// The line-search trials of one attempt, and what they keep between its
// iterations.
class LineSearchTrials {
public:
    // reuse_full_step: the full-step trial is assembled with its tangent: it
    // is the next iterate in most iterations, whose assembly then is not made
    // again. Only where nothing between the two assemblies can change what an
    // element returns: constraints fixed for the attempt and no spring
    // continuation, whose state the assembly steps.
    // tangent_later (with reuse_full_step): the full-step trial is assembled
    // without its tangent, which the iterate makes only when it is found
    // short of equilibrium (the last iterate of an attempt needs none): for a
    // plan whose tangent is apart from the force and touches every DOF.
    explicit LineSearchTrials(bool reuse_full_step, bool tangent_later = false)
        : reuse_full_step_(reuse_full_step), tangent_later_(reuse_full_step && tangent_later) {}

    // When u is the last full-step trial, its force, tangent and state become
    // the iterate's, and the old trial state serves the next trials; returns
    // whether, and sets tangent_later when its tangent is still to be made.
    // The held trial is dropped either way.
    bool take_full_step(const std::vector<double>& u, std::vector<double>& f_int, TripletList& K,
                        PlasticState& trial, bool& tangent_later);
    // The scratch's buffers would only wait through the factorisation, the
    // iteration's largest allocation, which then takes their pages.
    void release_scratch() { scratch_ = PlasticState{}; }

    // Searches alpha along du (contact null without pairs) and takes the
    // update into u, with last_update := u after - u before. The search's time
    // is added to seconds. Returns false (logged) when no trial is usable.
    bool line_search_update(const AttemptAssembly& a, const AffineConstraints& C, const PrescribedDofs& prescribed,
                            const NewtonDofs& dofs, const NewtonContact* contact, const ContactTerms& terms,
                            const LineSearchStart& start, const std::vector<double>& du, std::vector<double>& u,
                            std::vector<double>& last_update, double& seconds, const RunLogger* log);

private:
    struct FullStep {
        bool held = false;
        std::vector<double> u, f_int;
        TripletList K;
        PlasticState state;
    };
    bool reuse_full_step_;
    bool tangent_later_;
    FullStep full_step_;
    // The trials assemble into this one: a state that holds the elements
    // already is assigned in place, not built anew (the old trial comes back
    // here when the full step takes its place).
    PlasticState scratch_;
};

}  // namespace quellarion
