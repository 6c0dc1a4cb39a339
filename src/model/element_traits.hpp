#pragma once
// One row per element type: what the element is (family, shape, node count,
// dimension, DOFs per node, integration) and what the house has built for it.
// Every question about an element's type is asked here, by the id the reader
// stored on the element; nothing else compares type names.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/element_kind.hpp"
#include "model/mesh_records.hpp"

namespace quellarion {

enum class ElementFamily : std::uint8_t {
    none,
    continuum,          // C3D*
    heat_transfer,      // DC3D*
    plane_strain,       // CPE*
    plane_stress,       // CPS*
    axisymmetric,       // CAX*
    shell,              // S*, STRI65
    axisymmetric_shell, // SAX*
    beam,
    truss,
    membrane,
    spring,
    connector,
    point_mass,         // MASS, ROTARYI
    coupling,           // the reference element of a distributing coupling
    rigid_surface,
};

enum class ElementShape : std::uint8_t {
    none, point, line2, line3, tri3, tri6, quad4, quad8, quad9, tet4, tet10, wedge6, wedge15, hex8, hex20,
};

enum class ElementIntegration : std::uint8_t {
    none,          // no integration points: discrete, point and rigid elements
    full,
    reduced,
    incompatible,  // enhanced by incompatible modes
    modified,      // C3D10M, CPS6M
};

// What the house has built for a type, one bit each.
enum ElementCapability : std::uint32_t {
    // Stiffness, thermal force and nodal strain and stress recovery in a
    // linear static run.
    kStressKernel = 1u << 0,
    // Takes the geometrically nonlinear (NLGEOM) increments: the finite-strain
    // 3-D continua, the large-rotation beams and shells, and the trusses and
    // membranes with Green-Lagrange strain.
    kNlgeomKernel = 1u << 1,
    // Its structural kernel carries the plastic history of a *PLASTIC
    // material through the increments (shells, beams, trusses).
    kPlasticStructuralKernel = 1u << 2,
    // Its mass goes to its nodes under body loads and inertia relief.
    kBodyLoadKernel = 1u << 3,
    // Carries no distributed mass by design.
    kMasslessByDesign = 1u << 4,
    // Has a conduction kernel in a steady heat run.
    kConductionKernel = 1u << 5,
    // Goes through the continuum solid routines (the 3-D continua and the
    // quadratic plane-stress types).
    kSolidRoutines = 1u << 6,
    // Assembled and recovered by the structural room, not as a solid.
    kStructural = 1u << 7,
    // A first-order 3-D solid in the sense of the DOF layout and the rotation
    // pins (DC3D8 and the quadratic solids are not).
    kFirstOrderSolidLayout = 1u << 8,
    // Writes no nodal strain or stress.
    kNoNodalValues = 1u << 9,
};

struct ElementTraits {
    ElementKind kind = ElementKind::unknown;
    std::string_view name;  // the stored type name
    ElementFamily family = ElementFamily::none;
    ElementShape shape = ElementShape::none;
    std::uint8_t nodes = 0;          // nodes on the element line
    std::uint8_t dimension = 0;      // of the space the element lives in
    std::uint8_t dofs_per_node = 0;  // the DOFs it uses at each node
    ElementIntegration integration = ElementIntegration::none;
    bool hybrid = false;  // C3D8RH, C3D8IH; aliases such as C3D8H are stored with Element::hybrid
    std::uint32_t capabilities = 0;

    bool has(ElementCapability c) const noexcept { return (capabilities & c) != 0; }
    bool is(ElementKind k) const noexcept { return kind == k; }
    template <class... K>
    bool is_one_of(K... k) const noexcept { return ((kind == k) || ...); }
};

// The row of a stored type name, compared whole and case-sensitively; the
// row of ElementKind::unknown (no family, no capability) for any other name.
const ElementTraits& element_traits(std::string_view type) noexcept;
const ElementTraits& element_traits(ElementKind kind) noexcept;
ElementKind element_kind(std::string_view type) noexcept;

// The row of an element: by the id the reader stored, unless its type has
// been written anew since (tests and tools set `type` directly), then by name.
inline const ElementTraits& traits_of(const Element& e) noexcept {
    const ElementTraits& stored = element_traits(e.kind);
    if (stored.name == e.type) return stored;
    return element_traits(e.type);
}

// Sets the type and its id together.
void set_element_type(Element& e, std::string type);

}  // namespace quellarion
