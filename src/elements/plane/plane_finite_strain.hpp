#pragma once
// The 4-node plane elements CPE4 and CPS4 (CPE4I as CPE4) under NLGEOM:
// internal force, tangent and new point states on the 2 x 2 rule, with the
// midpoint (Hughes-Winget) update of the stored stress, logarithmic strains
// and the first Piola-Kirchhoff force (plane_finite_strain_point.hpp holds the
// point pieces). Every point tangent is the central difference of that
// point's force, or for plane-stress plasticity the split (HW) tangent when
// the switch or the spring continuation asks for it.
#include <vector>

#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

struct Material;
struct ElementState;
struct PlaneContinuationInputs;

// plane_stress: CPS4. u_n, u: 12 values each (3 per node). f: 12 values; K:
// 144 (row-major) when given. dT: nodal temperature increments, used when it
// holds 4 values or more. dgamma: added d f / d gamma when given and the
// continuation's inputs ask for it. continuation: null for none.
// Throws std::domain_error "CPE4/CPS4: invalid Jacobian" and "CPE4/CPS4:
// non-positive deformation Jacobian"; the return mappings' errors pass.
void cpe4_cps4_nlgeom_internal(const KernelContext& ctx, bool plane_stress, const Mat6& D,
                               const Material& material, const NodeCoords& coords,
                               const std::vector<double>& u_n, const std::vector<double>& u,
                               const ElementState& old_state, ElementState& new_state,
                               std::vector<double>& f, std::vector<double>* K,
                               const std::vector<double>& dT, std::vector<double>* dgamma,
                               const PlaneContinuationInputs* continuation);

struct SolidKernelArgs;

// The solid entry's call: the arguments of the record, plane stress for CPS4.
void plane_finite_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                       std::vector<double>* ke, ElementState& new_state);

}  // namespace quellarion
