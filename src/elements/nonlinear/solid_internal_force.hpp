#pragma once
// Internal force, tangent and new state of one continuum element in a Newton
// iteration, in the conventions of solid_dispatch.hpp: the router over the
// nonlinear continuum formulations (see solid_routing.hpp) and the linear
// fallback for the types without one.
#include <cstdint>
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Material;
struct ElementState;
struct PlaneContinuationInputs;

// ue_start, ue: element displacements (3 per node, global axes) at the increment
// start and now. X: nodal temperatures at the current load factor, Y: their
// change over the increment, Z: their change from the initial temperatures.
// fe is replaced (3n values); ke (3n x 3n, row-major) only when given. basis:
// material axes (rows) or null. path_gamma: the element's path-parameter
// vector (d f / d gamma, added to) or null; plane_continuation: what the
// spring continuation asks of the finite-strain plane kernel, or null. Throws std::domain_error for an invalid trial configuration
// or the routing's refusals, std::runtime_error "not implemented: ..." for a
// formulation that is not built, and the kernels' errors unchanged.
void solid_element_internal_force_and_tangent(
    const KernelContext& ctx, const std::string& type, const NodeCoords& coords, const Mat6& D, const Material& material,
    const std::vector<double>& ue_start, const std::vector<double>& ue,
    const ElementState& old_state, ElementState& new_state, std::vector<double>& fe,
    std::vector<double>* ke, const std::vector<double>& X, const std::vector<double>& Y,
    bool nlgeom, const std::vector<double>& Z, bool enhanced, double hg_factor,
    const Mat3* basis, std::vector<double>* path_gamma, std::int32_t element_id, bool hybrid,
    const PlaneContinuationInputs* plane_continuation = nullptr);

// The same element's force and state, with ke (3n x 3n) the central difference
// quotient of that force, column i with the step 1e-7 max(|ue_i|, L) (L the
// largest distance between two nodes): the C3D8 tangent under NLGEOM as first
// defined, and the reference every analytic tangent is checked against.
// ue_start must hold 3n values.
void solid_element_difference_tangent(
    const KernelContext& ctx, const std::string& type, const NodeCoords& coords, const Mat6& D, const Material& material,
    const std::vector<double>& ue_start, const std::vector<double>& ue,
    const ElementState& old_state, ElementState& new_state, std::vector<double>& fe,
    std::vector<double>& ke, const std::vector<double>& X, const std::vector<double>& Y,
    bool nlgeom, const std::vector<double>& Z, bool enhanced, double hg_factor,
    const Mat3* basis, std::int32_t element_id, bool hybrid);

}  // namespace quellarion
