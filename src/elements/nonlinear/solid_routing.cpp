/*
 * Decides which formulation evaluates a solid element, without computing anything itself.
 * classify_solid_material reduces the material to a few flags, and route_solid_element combines
 * them with the element type, the strain setting and the switches. The result names a path, plus a
 * hyperelastic sub-route or an error text where one applies. Tests run in order and the first
 * match wins, so special cases must stay ahead of the general ones; foam materials are settled
 * completely before the others.
 */
#include "elements/nonlinear/solid_routing.hpp"


#include "elements/nonlinear/solid_point_support.hpp"
#include "model/material.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

constexpr const char* kFoamTypes = "泡沫本刀仅支持 C3D8、C3D8R 与 C3D8I 大变形";
constexpr const char* kFoamTemperatures = "热泡沫需要完整节点温度与温度差";

bool is_tet_wedge_family(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::C3D4, ElementKind::DC3D4, ElementKind::C3D6, ElementKind::DC3D6,
                                       ElementKind::C3D10, ElementKind::DC3D10);
}

// The hyperelastic sub-route is only a filler here and in refused; compute reads it for
// SolidPath::hyper alone.
SolidRoute path(SolidPath p) { return SolidRoute{p, HyperSolidRoute::c3d8_foam, nullptr}; }
SolidRoute hyper(HyperSolidRoute r) { return SolidRoute{SolidPath::hyper, r, nullptr}; }
// The route stores the bare pointer and the text is read later, when the error is thrown. It must
// outlive the route, as the constants above do.
SolidRoute refused(const char* text) {
    return SolidRoute{SolidPath::refused, HyperSolidRoute::c3d8_foam, text};
}

}  // namespace

SolidMaterialClass classify_solid_material(const Material& m) {
    SolidMaterialClass c;
    c.hyperfoam_type = m.hyperfoam;
    c.hyperelastic = m.hyperelastic;
    c.marlow = m.hyperelastic_model == 2;
    // The inelastic flag alone is not enough: without plastic points the material is not routed as
    // plastic.
    c.plastic = m.inelastic && !m.plastic_points.empty();
    c.rate_dependent = m.creep || m.viscoelastic;
    c.thermal_expansion = material_has_thermal_expansion(m);
    // A table with one row still counts as constant, one with two rows as temperature dependent.
    // Expansion must be absent altogether, and a Poisson ratio of 0.3 passes while 0.499 does not.
    c.plain_isotropic_elastic = !m.inelastic && m.plastic_points.empty() && !m.anisotropic &&
                                !m.orthotropic_expansion && !m.hill &&
                                m.youngs_modulus_table.size() <= 1 &&
                                m.poisson_ratio_table.size() <= 1 &&
                                m.expansion_coefficient == 0.0 && m.expansion_table.empty() &&
                                m.youngs_modulus > 0.0 && m.poisson_ratio > -0.999 &&
                                m.poisson_ratio < 0.499;
    return c;
}

bool is_plane_path_type(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPS4, ElementKind::CPE4I, ElementKind::CPE4R,
                                       ElementKind::CPS4R, ElementKind::CPE3, ElementKind::CPS3, ElementKind::CPS6,
                                       ElementKind::CPS8);
}

SolidRoute route_solid_element(const std::string& t, const SolidMaterialClass& m,
                               const SolidRouteInputs& in) {
    const bool F = m.hyperfoam_type;
    const bool hex_foam = element_traits(t).is_one_of(ElementKind::C3D8, ElementKind::C3D8R, ElementKind::C3D8RH,
                                                      ElementKind::C3D8I, ElementKind::C3D8IH);
    if (F) {
        if (!in.nlgeom) return refused(kFoamTypes);
        if (hex_foam && m.thermal_expansion && !in.temperatures_complete)
            return refused(kFoamTemperatures);
        if (element_traits(t).is(ElementKind::C3D8)) return hyper(HyperSolidRoute::c3d8_foam);
        // Must precede the reduced-integration tests, which also match C3D8RH and would take this
        // case.
        if (element_traits(t).is(ElementKind::C3D8RH) && m.hyperelastic && m.marlow && in.enhanced)
            return hyper(HyperSolidRoute::marlow_c3d8rh_up);
        const bool reduced = element_traits(t).is_one_of(ElementKind::C3D8R, ElementKind::C3D8RH);
        // With enhanced set, a reduced foam element takes the incompatible route if it is also
        // hyperelastic or the full EAS switch is on; otherwise it falls to c3d8r_foam.
        if (reduced && in.enhanced && (m.hyperelastic || in.foam_full_eas))
            return hyper(HyperSolidRoute::incompatible_foam);
        if (reduced) return hyper(HyperSolidRoute::c3d8r_foam);
        if (element_traits(t).is_one_of(ElementKind::C3D8I, ElementKind::C3D8IH))
            return hyper(HyperSolidRoute::incompatible_foam);
        if (is_tet_wedge_family(t)) return hyper(HyperSolidRoute::tet_wedge_foam);
        return refused(kFoamTypes);
    }
    // A hyperelastic material without the equivalent set: the solid rows, but
    // under NLGEOM the hexahedron without the driver and the tetrahedra and
    // wedges through the hyperelastic path.
    if (m.hyperelastic && in.nlgeom && is_tet_wedge_family(t))
        return hyper(HyperSolidRoute::tet_wedge_foam);
    if (element_traits(t).is(ElementKind::C3D8)) {
        if (!in.nlgeom) return path(SolidPath::hex8_small);
        // The guard is set while the difference driver evaluates its own force. Testing it before
        // the driver's path is what ends the recursion.
        if (in.k28_guard || m.hyperelastic) return path(SolidPath::hex8_finite);
        return path(SolidPath::c3d8_difference_driver);
    }
    if (element_traits(t).is_one_of(ElementKind::C3D8I, ElementKind::C3D8IH)) {
        if (in.nlgeom) {
            if (m.plain_isotropic_elastic) return hyper(HyperSolidRoute::incompatible_elastic);
            return path(SolidPath::hex8_finite);
        }
        // Creep and viscoelasticity carry history too: never the linear element.
        if (m.plastic || m.rate_dependent) {
            // The B-bar switch applies to plasticity only: a plastic material with it goes to
            // hex8_small, while a material with creep alone stays on the EAS path even if the
            // switch is set.
            return path(in.c3d8i_plastic_bbar && m.plastic ? SolidPath::hex8_small
                                                           : SolidPath::c3d8i_eas_inelastic);
        }
        return path(SolidPath::c3d8i_linear);
    }
    if (element_traits(t).is_one_of(ElementKind::C3D8R, ElementKind::C3D8RH)) {
        // NLGEOM is settled first, so the plastic switches below act at small strain only.
        if (in.nlgeom) return path(SolidPath::c3d8r_finite);
        // The switches pick another plastic formulation, first one first; the
        // hourglass variants only where the hourglass is stiffness-controlled.
        if (m.plastic) {
            // With several switches set the order decides: finite wins over gamma, and gamma over
            // mixed. With enhanced set, only the finite switch has an effect.
            if (in.c3d8r_plastic_finite) return path(SolidPath::c3d8r_finite);
            if (!in.enhanced && in.c3d8r_plastic_gamma_hg) return path(SolidPath::c3d8r_gamma_hg);
            if (!in.enhanced && in.c3d8r_plastic_mixed_hg) return path(SolidPath::c3d8r_mixed_hg);
        }
        return path(SolidPath::c3d8r_small);
    }
    if (element_traits(t).is_one_of(ElementKind::C3D4, ElementKind::DC3D4)) return path(SolidPath::tet4);
    if (element_traits(t).is_one_of(ElementKind::C3D6, ElementKind::DC3D6)) return path(SolidPath::wedge6);
    if (element_traits(t).is_one_of(ElementKind::C3D10, ElementKind::DC3D10, ElementKind::C3D10M))
        return path(SolidPath::tet10);
    // These three types are also in the plane list below, so this test must come first. The other
    // plane types, such as CPE4R, stay on the plane path even under NLGEOM.
    if (in.nlgeom && element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPS4, ElementKind::CPE4I))
        return path(SolidPath::plane_finite);
    if (is_plane_path_type(t)) return path(SolidPath::plane);
    // Unmatched types are not refused here. The linear fallback itself throws when the material
    // carries history.
    return path(SolidPath::linear_fallback);
}

}  // namespace quellarion
