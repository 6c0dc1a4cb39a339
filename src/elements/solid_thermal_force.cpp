/*
 * Turns nodal temperature changes and an expansion coefficient into equivalent nodal forces by
 * dispatching on the element type string. The overload with six expansion components handles the
 * eight-node and quadratic solids and passes what is left to the scalar overload. The scalar one
 * widens its coefficient to six components for the quadratic solids, returns zeros for some
 * plane-stress types and throws for the rest. Types that are recognised but lack a kernel get a
 * different message from unknown ones.
 */
#include "elements/solid_thermal_force.hpp"

#include <stdexcept>

#include "elements/c3d10.hpp"
#include "elements/c3d10m.hpp"
#include "elements/c3d15.hpp"
#include "elements/c3d20.hpp"
#include "elements/elements_c3d8.hpp"
#include "elements/hex8.hpp"
#include "materials/material_eval.hpp"

namespace quellarion {
namespace {

// Refuses an element that is not an 8-node hexahedron instead of reading past
// its coordinate list; absent temperature values count as zero change.
void hex8_inputs(const NodeCoords& coords, const std::vector<double>& dT, const char* message,
                 Hex8Coords& X, std::array<double, 8>& T) {
    // An exact match is needed because the loop fills all eight slots of both fixed arrays.
    if (coords.size() != 8) throw std::runtime_error(message);
    for (std::size_t i = 0; i < 8; ++i) {
        X[i] = coords[i];
        T[i] = i < dT.size() ? dT[i] : 0.0;
    }
}

// The reduced types C3D8R and C3D8RH share one message; the remaining callers' types get the C3D8
// text.
const char* hex8_message(const std::string& type) {
    return (type == "C3D8R" || type == "C3D8RH") ? "C3D8R 需要 8 节点" : "C3D8 需要 8 节点";
}

// Being noreturn, it can end a branch without a return value after it.
[[noreturn]] void kernel_missing(const std::string& type) {
    throw std::runtime_error("not implemented: " + type + " thermal force");
}

// The quadratic solids, each with the rule (and for C3D10M the sub-hexahedra) of
// its own stiffness and the whole expansion vector; false for any other type.
bool quadratic_thermal_branch(const std::string& type, const NodeCoords& coords, const Mat6& D,
                              const Vec6& alpha, const std::vector<double>& dT, bool hybrid,
                              std::vector<double>& out) {
    // Heat-conduction names (DC...) share the kernel of their stress counterpart. out is left
    // untouched when the function returns false.
    if (type == "C3D10" || type == "DC3D10") {
        out = thermal_tet10(coords, D, alpha, dT, hybrid);
    } else if (type == "C3D10M") {
        // This kernel takes no hybrid flag, so hybrid has no effect on C3D10M.
        out = thermal_c3d10m(coords, D, alpha, dT);
    } else if (type == "C3D15" || type == "DC3D15") {
        out = thermal_wedge15(coords, D, alpha, dT, hybrid);
    } else if (type == "C3D20" || type == "DC3D20" || type == "C3D20R") {
        // The extra argument is true for C3D20R alone and selects its reduced rule.
        out = thermal_hex20(coords, D, alpha, dT, type == "C3D20R", hybrid);
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::vector<double> solid_element_thermal_force(const std::string& type, const NodeCoords& coords,
                                                const Mat6& D, const Vec6& alpha,
                                                const std::vector<double>& dT, bool hybrid) {
    // The four types share one kernel here, and hybrid is not passed to it.
    if (type == "C3D8" || type == "C3D8R" || type == "C3D8RH" || type == "DC3D8") {
        Hex8Coords X{};
        std::array<double, 8> T{};
        hex8_inputs(coords, dT, hex8_message(type), X, T);
        const Hex8Vec f = element_thermal_force(X, D, alpha, T);
        return std::vector<double>(f.begin(), f.end());
    }
    std::vector<double> quadratic;
    if (quadratic_thermal_branch(type, coords, D, alpha, dT, hybrid, quadratic)) return quadratic;
    if (type == "C3D8I" || type == "C3D8IH" || type == "C3D4" || type == "DC3D4")
        kernel_missing(type);
    // Only the first component survives this call. No result depends on the others, because the
    // types that get this far either return zeros or throw.
    return solid_element_thermal_force(type, coords, D, alpha[0], dT, hybrid);
}

std::vector<double> solid_element_thermal_force(const std::string& type, const NodeCoords& coords,
                                                const Mat6& D, double alpha,
                                                const std::vector<double>& dT, bool hybrid) {
    std::vector<double> quadratic;
    // The factor 1.0 keeps this a coefficient; the temperature changes go in separately through
    // dT.
    if (quadratic_thermal_branch(type, coords, D, thermal_strain_vector(alpha, 1.0), dT, hybrid,
                                 quadratic))
        return quadratic;
    // C3D8R and C3D8RH are not accepted here: with a scalar coefficient they reach the list below
    // and throw, while the six-component overload computes them.
    if (type == "C3D8" || type == "DC3D8") {
        Hex8Coords X{};
        std::array<double, 8> T{};
        hex8_inputs(coords, dT, hex8_message(type), X, T);
        const Hex8Vec f = element_thermal_force(X, D, alpha, T);
        return std::vector<double>(f.begin(), f.end());
    }
    // These plane-stress types carry no thermal load.
    if (type == "CPS8" || type == "CPS8R") return std::vector<double>(24, 0.0);
    // Three components per node, as for the solids: 6 * 3 = 18 here and 8 * 3 = 24 above.
    if (type == "CPS6" || type == "CPS6M") return std::vector<double>(18, 0.0);
    // Separates a known type without a kernel in this overload from a name that is not recognised
    // at all. The quadratic solids in the list have already returned above.
    static const char* const known[] = {
        "C3D4",  "DC3D4", "C3D6",  "DC3D6",  "C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "C3D10",
        "DC3D10", "C3D10M", "C3D15", "DC3D15", "C3D20", "DC3D20", "C3D20R", "CAX4", "CAX4R",
        "CAX3",  "CPE4I", "CPS4I", "CPE4",   "CPE4R", "CPE3",   "CPS4",  "CPS4R",  "CPS3"};
    for (const char* k : known)
        if (type == k) kernel_missing(type);
    throw std::runtime_error("不支持的单元类型: " + type);
}

}  // namespace quellarion
