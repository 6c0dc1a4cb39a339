#pragma once
// The Newton substeps of an attempt: N equal steps of load fraction from the
// attempt's start to its end, each with its loads and its Newton iteration.
// One substep is the ordinary attempt.
#include <functional>
#include <vector>

#include "model/state_records.hpp"
#include "static/step/attempt_work.hpp"

namespace quellarion {

// What acts on a substep's start displacement and plastic state before its
// Newton iteration, for the increment from lam_prev to lam (the branch
// predictor of the joint continuation, given by the continuation).
using SubstepPredictor = std::function<void(double lam, double lam_prev, std::vector<double>& u, PlasticState& ps)>;

// Runs `substeps` substeps (none: nothing, true) over the attempt's span,
// stopping at the first that fails. True with a.u, a.trial, a.work and the
// contact results at the span's end; false when a substep failed (the caller
// cuts the attempt back). predictor may be null.
bool run_attempt_substeps(AttemptWork& a, int substeps, const SubstepPredictor* predictor);

}  // namespace quellarion
