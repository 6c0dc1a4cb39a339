#pragma once
// The global stiffness assembled straight into compressed rows, for linear
// models of a plain kind: pattern from the node graph, elements coloured so
// that no two of a colour share a node, each colour added in parallel.
#include "model/csr_matrix.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

// True when the model lies in the range the direct CSR assembly accepts.
bool can_assemble_direct_csr(const Model& model, const AffineConstraints& constraints);

// The stabilised global stiffness. Throws std::invalid_argument outside the
// range, std::overflow_error, std::runtime_error and SolutionValidationError.
CsrMatrix assemble_direct_csr(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                              const AffineConstraints& constraints);

}  // namespace quellarion
