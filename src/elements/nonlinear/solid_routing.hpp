#pragma once
// Which formulation the nonlinear solid entry runs for an element: one pure
// decision over the element type, what the material is, NLGEOM and the
// developer switches. Nothing here computes or reads the environment.
#include <string>

#include "elements/hyper/hyper_solids.hpp"

namespace quellarion {

struct Material;

enum class SolidPath {
    refused,                // error holds the text (std::domain_error)
    hyper,                  // hyper_route names the hyperelastic/hyperfoam kernel
    c3d8_difference_driver, // C3D8 under NLGEOM: difference tangent around hex8_finite
    hex8_finite,            // F-bar hexahedron at finite strain
    hex8_small,             // B-bar hexahedron at small strain
    c3d8i_eas_inelastic,    // C3D8I enhanced-strain inelastic kernel
    c3d8i_linear,           // linear incompatible-mode element
    c3d8r_finite,           // C3D8R finite-strain kernel
    c3d8r_small,            // one-point hexahedron with hourglass control
    c3d8r_gamma_hg,         // small-strain plastic C3D8R, gamma hourglass force
    c3d8r_mixed_hg,         // small-strain plastic C3D8R, mixed hourglass tangent
    tet4,
    wedge6,
    tet10,
    plane_finite,           // CPE4/CPS4/CPE4I under NLGEOM
    plane,                  // the plane paths
    linear_fallback,
};

// What the routing needs to know of a material.
struct SolidMaterialClass {
    bool hyperfoam_type = false;  // *HYPERFOAM, or *HYPERELASTIC's equivalent set
    bool hyperelastic = false;
    bool marlow = false;          // hyperelastic law of test data
    bool plastic = false;         // plasticity flag and a hardening table
    bool rate_dependent = false;  // creep or viscoelasticity
    bool thermal_expansion = false;
    bool plain_isotropic_elastic = false;
};

SolidMaterialClass classify_solid_material(const Material& m);

struct SolidRouteInputs {
    bool nlgeom = false;
    bool enhanced = false;
    // T and dT_total each hold exactly one value per node.
    bool temperatures_complete = false;
    bool k28_guard = false;         // inside the C3D8 difference driver
    bool foam_full_eas = false;     // QLR_C3D8R_ENH_FOAM_FULL_EAS
    bool c3d8i_plastic_bbar = false;  // QLR_C3D8I_PLASTIC_BBAR
    // The plastic C3D8R formulations without NLGEOM.
    bool c3d8r_plastic_finite = false;    // QLR_C3D8R_PLASTIC_FINITE
    bool c3d8r_plastic_gamma_hg = false;  // QLR_C3D8R_PLASTIC_GAMMA_HG
    bool c3d8r_plastic_mixed_hg = false;  // QLR_C3D8R_PLASTIC_MIXED_HG
};

struct SolidRoute {
    SolidPath path = SolidPath::linear_fallback;
    HyperSolidRoute hyper_route = HyperSolidRoute::c3d8_foam;
    const char* error = nullptr;
};

SolidRoute route_solid_element(const std::string& type, const SolidMaterialClass& m,
                               const SolidRouteInputs& in);

// Element types the plane paths take (without NLGEOM for the 4-node full
// integration ones).
bool is_plane_path_type(const std::string& type);

}  // namespace quellarion
