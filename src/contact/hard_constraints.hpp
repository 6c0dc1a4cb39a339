#pragma once
// Two narrow classes of HARD contact written as exact equations instead of
// penalty forces; the penalty assembly leaves these pairs alone.
#include "model/constraint_records.hpp"

namespace quellarion {

struct Model;

// Node-to-surface HARD contact between CPE4 bodies, small strain.
bool cpe4_cpe4_hard_n2s_direct_pair(const Model& model, const ContactPairDef& pair);
// Small-sliding HARD contact of straight CPS6 edges on an R2D2 master, small strain.
bool cps6_ss_rigid_hard_collinear_pair(const Model& model, const ContactPairDef& pair);

}  // namespace quellarion
