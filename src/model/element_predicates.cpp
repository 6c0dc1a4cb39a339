/*
 * Classifies element types by looking up a name's traits and testing family, shape, integration or
 * capability, so no list of names is kept here. The string predicates repeat the lookup on each
 * call, while the model scan goes through the stored element. A change to a type's traits
 * therefore changes the answers here too.
 */
#include "model/element_predicates.hpp"

#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

using F = ElementFamily;
using S = ElementShape;

bool solid_or_heat(const ElementTraits& r) noexcept {
    return r.family == F::continuum || r.family == F::heat_transfer;
}

}  // namespace

bool is_thermal_solid(const std::string& t) noexcept { return element_traits(t).family == F::heat_transfer; }
bool is_solid(const std::string& t) noexcept { return element_traits(t).has(kSolidRoutines); }

// These four go by shape alone, so the family does not matter, unlike in is_c3d8r and is_hex20.
bool is_tet4(const std::string& t) noexcept { return element_traits(t).shape == S::tet4; }
bool is_tet10(const std::string& t) noexcept { return element_traits(t).shape == S::tet10; }
bool is_wedge6(const std::string& t) noexcept { return element_traits(t).shape == S::wedge6; }
bool is_wedge15(const std::string& t) noexcept { return element_traits(t).shape == S::wedge15; }
// Any reduced-integration eight-node continuum brick passes, not just the one name; the family
// test keeps heat-transfer bricks out.
bool is_c3d8r(const std::string& t) noexcept {
    const ElementTraits& r = element_traits(t);
    return r.family == F::continuum && r.shape == S::hex8 && r.integration == ElementIntegration::reduced;
}
bool is_hex20(const std::string& t) noexcept {
    const ElementTraits& r = element_traits(t);
    return solid_or_heat(r) && r.shape == S::hex20;
}

bool is_plane_strain(const std::string& t) noexcept { return element_traits(t).family == F::plane_strain; }
bool is_plane_stress(const std::string& t) noexcept { return element_traits(t).family == F::plane_stress; }

// Wider than the two predicates above together, since axisymmetric types count as well.
bool is_plane2d(const std::string& t) noexcept {
    const F f = element_traits(t).family;
    return f == F::plane_strain || f == F::plane_stress || f == F::axisymmetric;
}

// Only reduced integration is excluded, so every other scheme on this shape passes.
bool is_cpe4(const std::string& t) noexcept {
    const ElementTraits& r = element_traits(t);
    return r.family == F::plane_strain && r.shape == S::quad4 && r.integration != ElementIntegration::reduced;
}
bool is_cps6(const std::string& t) noexcept {
    const ElementTraits& r = element_traits(t);
    return r.family == F::plane_stress && r.shape == S::tri6;
}
bool is_cps8(const std::string& t) noexcept {
    const ElementTraits& r = element_traits(t);
    return r.family == F::plane_stress && r.shape == S::quad8;
}

// Axisymmetric shells count too, and through this test they give a model six DOFs per node in
// build_dof_map.
bool is_shell(const std::string& t) noexcept {
    const F f = element_traits(t).family;
    return f == F::shell || f == F::axisymmetric_shell;
}

bool is_beam(const std::string& t) noexcept { return element_traits(t).family == F::beam; }

bool is_structural_skip_solid(const std::string& t) noexcept { return element_traits(t).has(kStructural); }

// Stops at the first match; a model without elements gives false.
bool model_has_3d_solids(const Model& model) noexcept {
    for (const auto& [id, element] : model.elements) {
        if (traits_of(element).has(kFirstOrderSolidLayout)) return true;
    }
    return false;
}

}  // namespace quellarion
