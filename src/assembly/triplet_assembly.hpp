#pragma once
// The parallel road from a model to its constrained global stiffness as triplets.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/kernel_context.hpp"
#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

// The room a global stiffness's list keeps past its elements' entries: the
// stabilising diagonals and the few entries added after the elements.
inline std::size_t tangent_slack(int ndof) { return 2 * static_cast<std::size_t>(std::max(ndof, 0)) + 64; }

// Clears out and fills it with the constrained, stabilised global stiffness.
void assemble_sparse_trips(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                           const AffineConstraints& constraints, TripletList& out);

// out <- f mapped onto the master DOFs of the constraints (same length as f).
void apply_affine_load(const AffineConstraints& constraints, const std::vector<double>& f,
                       std::vector<double>& out);

}  // namespace quellarion
