/*
 * Chooses the kernel that turns nodal temperature changes into nodal forces, by testing one
 * element family after another until one accepts the type. Both overloads try the linear kernels
 * first and differ in how they carry the expansion: one passes a six-component vector through, the
 * other builds such a vector from a scalar where a kernel needs it. The vector overload hands a
 * type it cannot place to the scalar one, which repeats the tests and ends in the throw. No state
 * is kept between calls.
 */
#include "elements/linear/solid_thermal_force.hpp"

#include <stdexcept>

#include "elements/quadratic/c3d10.hpp"
#include "elements/quadratic/c3d10m.hpp"
#include "elements/quadratic/c3d15.hpp"
#include "elements/quadratic/c3d20.hpp"
#include "elements/linear/c3d8.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/linear/linear_dispatch.hpp"
#include "materials/material_eval.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

// Refuses an element that is not an 8-node hexahedron instead of reading past
// its coordinate list; absent temperature values count as zero change.
void hex8_inputs(const NodeCoords& coords, const std::vector<double>& dT, const char* message,
                 Hex8Coords& X, std::array<double, 8>& T) {
    // Checked before the loop because X and T have exactly eight slots; temperature values beyond
    // the eighth are ignored.
    if (coords.size() != 8) throw std::runtime_error(message);
    for (std::size_t i = 0; i < 8; ++i) {
        X[i] = coords[i];
        T[i] = i < dT.size() ? dT[i] : 0.0;
    }
}

// The quadratic solids, each with the rule (and for C3D10M the sub-hexahedra) of
// its own stiffness and the whole expansion vector; false for any other type.
bool quadratic_thermal_branch(const std::string& type, const NodeCoords& coords, const Mat6& D,
                              const Vec6& alpha, const std::vector<double>& dT, bool hybrid,
                              const C3D10MSettings& c3d10m, std::vector<double>& out) {
    if (element_traits(type).is_one_of(ElementKind::C3D10, ElementKind::DC3D10)) {
        out = thermal_tet10(coords, D, alpha, dT, hybrid);
    } else if (element_traits(type).is(ElementKind::C3D10M)) {
        // This kernel takes its own settings in place of the hybrid flag, so hybrid has no effect
        // on this type.
        out = thermal_c3d10m(coords, D, alpha, dT, c3d10m);
    } else if (element_traits(type).is_one_of(ElementKind::C3D15, ElementKind::DC3D15)) {
        out = thermal_wedge15(coords, D, alpha, dT, hybrid);
    } else if (element_traits(type).is_one_of(ElementKind::C3D20, ElementKind::DC3D20, ElementKind::C3D20R)) {
        // C3D20R shares the kernel of the other two types and differs only in the flag computed
        // here from the type.
        out = thermal_hex20(coords, D, alpha, dT, element_traits(type).is(ElementKind::C3D20R), hybrid);
    } else {
        // out is left untouched here, so the caller must look at the return value before using it.
        return false;
    }
    return true;
}

}  // namespace

std::vector<double> solid_element_thermal_force(const KernelContext& ctx, const std::string& type,
                                                const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                                const std::vector<double>& dT, bool hybrid) {
    std::vector<double> f;
    if (linear_element_thermal_force(type, coords, D, alpha, dT, f)) return f;
    if (element_traits(type).is_one_of(ElementKind::C3D8, ElementKind::DC3D8)) {
        Hex8Coords X{};
        std::array<double, 8> T{};
        hex8_inputs(coords, dT, "C3D8 需要 8 节点", X, T);
        const Hex8Vec fe = element_thermal_force(X, D, alpha, T);
        return std::vector<double>(fe.begin(), fe.end());
    }
    std::vector<double> quadratic;
    // ctx.elements is dereferenced for every type that gets this far, even one that does not use
    // the C3D10M settings, so it must not be null.
    if (quadratic_thermal_branch(type, coords, D, alpha, dT, hybrid, ctx.elements->c3d10m, quadratic))
        return quadratic;
    // Passing the single number alpha[0] selects the scalar overload, so this is not a call of the
    // function to itself.
    return solid_element_thermal_force(ctx, type, coords, D, alpha[0], dT, hybrid);
}

std::vector<double> solid_element_thermal_force(const KernelContext& ctx, const std::string& type,
                                                const NodeCoords& coords, const Mat6& D, double alpha,
                                                const std::vector<double>& dT, bool hybrid) {
    std::vector<double> f;
    // A scalar becomes equal normal strains without shear: 1e-5 gives {1e-5, 1e-5, 1e-5, 0, 0, 0}.
    if (linear_element_thermal_force(type, coords, D, Vec6{alpha, alpha, alpha, 0.0, 0.0, 0.0},
                                     dT, f))
        return f;
    std::vector<double> quadratic;
    // The strain vector is built for a unit temperature change because dT travels separately;
    // putting the real change in here would count it twice.
    if (quadratic_thermal_branch(type, coords, D, thermal_strain_vector(alpha, 1.0), dT, hybrid,
                                 ctx.elements->c3d10m, quadratic))
        return quadratic;
    if (element_traits(type).is_one_of(ElementKind::C3D8, ElementKind::DC3D8)) {
        Hex8Coords X{};
        std::array<double, 8> T{};
        hex8_inputs(coords, dT, "C3D8 需要 8 节点", X, T);
        const Hex8Vec fe = element_thermal_force(X, D, alpha, T);
        return std::vector<double>(fe.begin(), fe.end());
    }
    throw std::runtime_error("不支持的单元类型: " + type);
}

}  // namespace quellarion
