#include "elements/solid_thermal_force.hpp"

#include <stdexcept>

#include "elements/elements_c3d8.hpp"
#include "elements/hex8.hpp"
#include "elements/linear_dispatch.hpp"

namespace quellarion {
namespace {

// Refuses an element that is not an 8-node hexahedron instead of reading past
// its coordinate list; absent temperature values count as zero change.
void hex8_inputs(const NodeCoords& coords, const std::vector<double>& dT, const char* message,
                 Hex8Coords& X, std::array<double, 8>& T) {
    if (coords.size() != 8) throw std::runtime_error(message);
    for (std::size_t i = 0; i < 8; ++i) {
        X[i] = coords[i];
        T[i] = i < dT.size() ? dT[i] : 0.0;
    }
}

[[noreturn]] void kernel_missing(const std::string& type) {
    throw std::runtime_error("not implemented: " + type + " thermal force");
}

}  // namespace

std::vector<double> solid_element_thermal_force(const std::string& type, const NodeCoords& coords,
                                                const Mat6& D, const Vec6& alpha,
                                                const std::vector<double>& dT, bool hybrid) {
    std::vector<double> f;
    if (linear_element_thermal_force(type, coords, D, alpha, dT, f)) return f;
    if (type == "C3D8" || type == "DC3D8") {
        Hex8Coords X{};
        std::array<double, 8> T{};
        hex8_inputs(coords, dT, "C3D8 需要 8 节点", X, T);
        const Hex8Vec fe = element_thermal_force(X, D, alpha, T);
        return std::vector<double>(fe.begin(), fe.end());
    }
    if (type == "C3D10" || type == "DC3D10" || type == "C3D10M") kernel_missing(type);
    return solid_element_thermal_force(type, coords, D, alpha[0], dT, hybrid);
}

std::vector<double> solid_element_thermal_force(const std::string& type, const NodeCoords& coords,
                                                const Mat6& D, double alpha,
                                                const std::vector<double>& dT, bool hybrid) {
    (void)hybrid;
    std::vector<double> f;
    if (linear_element_thermal_force(type, coords, D, Vec6{alpha, alpha, alpha, 0.0, 0.0, 0.0},
                                     dT, f))
        return f;
    if (type == "C3D8" || type == "DC3D8") {
        Hex8Coords X{};
        std::array<double, 8> T{};
        hex8_inputs(coords, dT, "C3D8 需要 8 节点", X, T);
        const Hex8Vec fe = element_thermal_force(X, D, alpha, T);
        return std::vector<double>(fe.begin(), fe.end());
    }
    static const char* const known[] = {"C3D10", "DC3D10", "C3D10M", "C3D15",
                                        "DC3D15", "C3D20", "DC3D20", "C3D20R"};
    for (const char* k : known)
        if (type == k) kernel_missing(type);
    throw std::runtime_error("不支持的单元类型: " + type);
}

}  // namespace quellarion
