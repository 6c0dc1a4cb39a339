#pragma once
// The anchors of one contact pair: where each piece of the slave surface meets
// the master in the undeformed mesh, with the master normal, the initial gap
// (overridden by *CLEARANCE) and the slave area it stands for. Built once per
// pair and kept in the pair's shared holder.
#include <vector>

#include "model/state_records.hpp"

namespace quellarion {

struct Model;
struct ContactPairDef;

// The geometric build followed by the pair's *CLEARANCE data. Throws
// std::runtime_error "*CLEARANCE: unknown node or node set " + name for an entry
// that names neither a node set nor a node id.
// clamp_segments: 2-D feet beyond a segment's end are held at the end.
void build_small_sliding_anchors(const Model& model, const ContactPairDef& pair,
                                 std::vector<SmallSlidingPoint>& anchors, bool clamp_segments = false);

// From the undeformed (or adjusted) geometry alone; empty when either surface is missing.
void build_small_sliding_anchors_geometric(const Model& model, const ContactPairDef& pair,
                                           std::vector<SmallSlidingPoint>& anchors, bool clamp_segments = false);

// The pair's held list, built on first use.
const std::vector<SmallSlidingPoint>& ensure_anchors(const Model& model, const ContactPairDef& pair,
                                                     bool clamp_segments = false);

}  // namespace quellarion
