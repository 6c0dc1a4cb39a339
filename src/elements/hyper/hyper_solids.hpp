#pragma once
// Hyperelastic and hyperfoam solid kernels (and the incompatible-mode elastic
// kernel with its difference tangent) behind the nonlinear solid entry. The
// entry decides the route; this room runs it, including the thread-local
// Mullins pointer each foam kernel reads.
#include <cstdint>
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Material;
struct ElementState;

enum class HyperSolidRoute {
    c3d8_foam,             // C3D8 hyperfoam-type hexahedron, difference tangent
    marlow_c3d8rh_up,      // C3D8RH Marlow u-p kernel
    incompatible_foam,     // C3D8I/C3D8IH, and C3D8R/C3D8RH with enhanced control
    c3d8r_foam,            // reduced-integration foam hexahedron
    tet_wedge_foam,        // C3D4/C3D6/C3D10 families
    incompatible_elastic,  // C3D8I/C3D8IH plain elastic under NLGEOM
};

// Same arguments and conventions as solid_element_internal_force_and_tangent.
void hyper_solid_internal_force_and_tangent(
    const KernelContext& ctx, HyperSolidRoute route, const std::string& type, const NodeCoords& coords, const Mat6& D,
    const Material& material, const std::vector<double>& ue_start, const std::vector<double>& ue,
    const ElementState& old_state, ElementState& new_state, std::vector<double>& fe,
    std::vector<double>* ke, const std::vector<double>& X, const std::vector<double>& Y,
    bool nlgeom, const std::vector<double>& Z, bool enhanced, double hg_factor,
    const Mat3* basis, std::int32_t element_id, bool hybrid);

// The incompatible elastic kernel's tangent as the central difference quotient
// of its force (fixed step 1e-8 max(1, L)): the reference its condensed
// analytic tangent is held to.
void incompatible_elastic_difference_tangent(const NodeCoords& coords, const Material& material,
                                             const std::vector<double>& ue_start,
                                             const std::vector<double>& ue, const ElementState& old_state,
                                             ElementState& new_state, std::vector<double>& fe,
                                             std::vector<double>& ke, bool strain_without_volumetric_modes);

}  // namespace quellarion
