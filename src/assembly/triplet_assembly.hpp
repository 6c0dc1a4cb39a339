#pragma once
// The parallel road from a model to its constrained global stiffness as triplets.
#include <vector>

#include "model/kernel_context.hpp"
#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

// Clears out and fills it with the constrained, stabilised global stiffness.
void assemble_sparse_trips(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                           const AffineConstraints& constraints, TripletList& out);

// out <- f mapped onto the master DOFs of the constraints (same length as f).
void apply_affine_load(const AffineConstraints& constraints, const std::vector<double>& f,
                       std::vector<double>& out);

}  // namespace quellarion
