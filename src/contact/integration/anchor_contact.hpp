#pragma once
// Contact evaluated on a pair's fixed anchors instead of a fresh projection:
// the cohesive bond of anchors that start closed, and the small-sliding route
// whose points never change master face.
#include "contact/laws/contact_controls.hpp"
#include "contact/laws/pair_evaluation.hpp"

namespace quellarion {

struct SurfaceDef;
struct SurfaceInteractionDef;

// Tractions of the bonded anchors, with damage carried in the tracking state.
// The pair's ordinary route runs after it.
void run_cohesive_anchor_route(PairEvaluation& pe, const SurfaceDef& slave, const SurfaceInteractionDef& interaction,
                               const ContactStepTime& time);

// The pressure-overclosure law and friction on every anchor; each anchor's
// point carries its own friction coefficient (0 for a bond that holds).
void run_small_sliding_route(PairEvaluation& pe, const SurfaceDef& slave, const ContactStepTime& time);

}  // namespace quellarion
