#pragma once
// ADJUST of *CONTACT PAIR: before the analysis, slave nodes that overclose
// their master surface (ADJUST=0) or lie within the given distance of it are
// moved onto it by editing the model's coordinates. Surface-to-surface pairs
// move their nodes together, as their gaps are measured at anchors.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

#include "model/state_records.hpp"

namespace quellarion {

struct Model;
struct ContactPairDef;

// Builds the anchors of a pair from the model's coordinates as they stand.
using AdjustAnchorBuilder =
    std::function<void(const Model&, const ContactPairDef&, std::vector<SmallSlidingPoint>&)>;

// Moves the chosen slave nodes of every pair with ADJUST, in pair order (a pair
// sees the moves of the pairs before it), empties the anchor cache of every
// pair that moved nodes and writes one line per such pair to log (when given).
// Returns the number of moves over all pairs. Surface-to-surface pairs take
// their anchors from build_anchors; without it they have none.
int apply_contact_pair_adjust(Model& model, std::ostream* log, const AdjustAnchorBuilder& build_anchors = {});

}  // namespace quellarion
