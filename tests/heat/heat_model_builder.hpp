#pragma once
// Small heat models built directly: bars of DC3D8 hexahedra along x with a unit
// square cross-section.
#include <cstdint>
#include <string>

#include "model/model.hpp"

namespace quellarion::test {

// Bar of n hexahedra from x0 to x0 + n*dx; node ids start at first_node, element
// ids at first_element; 4 nodes per section (ids first_node + 4*i + 0..3 at
// (x, 0, 0), (x, 1, 0), (x, 1, 1), (x, 0, 1)).
inline void add_bar(Model& m, int n, double x0, double dx, std::int32_t first_node,
                    std::int32_t first_element, const std::string& type = "DC3D8") {
    for (int i = 0; i <= n; ++i) {
        const double x = x0 + i * dx;
        const std::int32_t b = first_node + 4 * i;
        m.nodes[b] = {x, 0, 0};
        m.nodes[b + 1] = {x, 1, 0};
        m.nodes[b + 2] = {x, 1, 1};
        m.nodes[b + 3] = {x, 0, 1};
    }
    for (int i = 0; i < n; ++i) {
        const std::int32_t a = first_node + 4 * i, b = a + 4;
        Element e;
        e.type = type;
        // Bottom face z = 0, top z = 1; face 6 (local 3 7 4 0) lies at x = x_a, face 4 at x_b.
        e.nodes = {a, b, b + 1, a + 1, a + 3, b + 3, b + 2, a + 2};
        m.elements[first_element + i] = e;
        m.elsets["BAR"].push_back(first_element + i);
    }
}

inline Model bar_model(int n, double length, double k) {
    Model m;
    m.procedure = "HEAT";
    add_bar(m, n, 0.0, length / n, 1, 1);
    Material mat;
    mat.name = "STEEL";
    mat.conductivity = k;
    m.materials["STEEL"] = mat;
    m.section_materials["BAR"] = "STEEL";
    return m;
}

inline void fix_section(Model& m, std::int32_t first_node, int section, double t) {
    for (int c = 0; c < 4; ++c) m.node_values_a[first_node + 4 * section + c] = t;
}

}  // namespace quellarion::test
