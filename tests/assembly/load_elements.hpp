#pragma once
// One-element models of every continuum family for the load tests: a box of
// size a x b x c (hexahedra), the corner tetrahedron and the right wedge with
// legs a and b, and plane elements in [x0, x0 + a] x [0, b].
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "elements/shapes/quadratic_shapes.hpp"
#include "model/model.hpp"

namespace quellarion::test {

inline constexpr double kA = 2.0, kB = 3.0, kC = 4.0, kX0 = 1.0;

inline bool one_of(const std::string& t, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (t == n) return true;
    return false;
}

inline std::vector<std::array<double, 3>> element_points(const std::string& t) {
    std::vector<std::array<double, 3>> x;
    if (one_of(t, {"C3D8", "C3D8R", "C3D8I", "C3D8RH", "C3D8IH", "C3D20", "C3D20R"})) {
        const std::size_t n = t.rfind("C3D20", 0) == 0 ? 20 : 8;
        for (std::size_t k = 0; k < n; ++k) {
            const auto& p = HEX20_NAT[k];
            x.push_back({kA * (p[0] + 1) / 2, kB * (p[1] + 1) / 2, kC * (p[2] + 1) / 2});
        }
    } else if (one_of(t, {"C3D4", "C3D10", "C3D10M"})) {
        const std::size_t n = t == "C3D4" ? 4 : 10;
        for (std::size_t k = 0; k < n; ++k) x.push_back({kA * TET10_NAT[k][0], kB * TET10_NAT[k][1], kC * TET10_NAT[k][2]});
    } else if (one_of(t, {"C3D6", "C3D15"})) {
        const std::size_t n = t == "C3D6" ? 6 : 15;
        for (std::size_t k = 0; k < n; ++k) {
            const auto& p = WEDGE15_NAT[k];
            x.push_back({kA * p[0], kB * p[1], kC * (p[2] + 1) / 2});
        }
    } else if (one_of(t, {"CPE4", "CPS4", "CPE4R", "CPS4R", "CPE4I", "CPS4I", "CAX4", "CAX4R", "CPS8", "CPS8R"})) {
        const double q[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        const std::size_t n = t.rfind("CPS8", 0) == 0 ? 8 : 4;
        for (std::size_t k = 0; k < n; ++k) x.push_back({kX0 + kA * (q[k][0] + 1) / 2, kB * (q[k][1] + 1) / 2, 0.0});
    } else {  // CPE3, CPS3, CAX3, CPS6, CPS6M
        const double r[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
        const std::size_t n = t.rfind("CPS6", 0) == 0 ? 6 : 3;
        for (std::size_t k = 0; k < n; ++k) x.push_back({kX0 + kA * r[k][0], kB * r[k][1], 0.0});
    }
    return x;
}

// Element 1 of the type on the set "ALL" (thickness t when given), material "M"
// with the density rho; node ids 1..n.
inline Model one_element(const std::string& type, double rho = 1.0, double t = 0.0) {
    Model m;
    Element e;
    e.type = type;
    const auto x = element_points(type);
    for (std::size_t k = 0; k < x.size(); ++k) {
        m.nodes[static_cast<std::int32_t>(k + 1)] = x[k];
        e.nodes.push_back(static_cast<std::int32_t>(k + 1));
    }
    m.elements[1] = e;
    m.elsets["ALL"] = {1};
    Material mat;
    mat.name = "M";
    mat.youngs_modulus = 1000.0;
    mat.poisson_ratio = 0.25;
    mat.density = rho;
    m.materials["M"] = mat;
    m.section_materials["ALL"] = "M";
    if (t > 0.0) m.section_thicknesses["ALL"] = t;
    return m;
}

}  // namespace quellarion::test
