#pragma once
// Output frames of a static run: one FieldResult per solved displacement vector.
#include <cstdint>
#include <map>
#include <vector>

#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct FieldResult;
struct PlasticState;

// time and increment set; every model node has zero displacement, strain,
// stress, von Mises and principal-strain entries, every element node of an
// element outside rigid bodies zero element-nodal strain and stress entries.
FieldResult zero_field(const Model& model, double time, std::int32_t increment);

// Recovers a frame from u (DofMap numbering) and the nodal temperature changes
// (current minus initial). Elements take their values from the committed states
// of plastic_state where their kind needs them, else from the displacements.
// Contact members stay empty. A node without coordinates or DofMap entry throws
// std::out_of_range; element routine errors pass through. The recovery's
// switches are ctx.results (with QLR_DEBUG_UR the raw displacements and
// rotations go to stdout first).
FieldResult compute_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& u,
                           const std::map<std::int32_t, double>& nodal_dT, double time,
                           std::int32_t increment, const PlasticState* plastic_state);

}  // namespace quellarion
