#pragma once
// Small hand-built models shared by the result tests.
#include <array>
#include <functional>
#include <vector>

#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion::test {

// Two unit C3D8 cubes side by side along x (nodes 1-12, elements 1 and 2),
// material "STEEL" with E = 1000 and nu = 0.25 through the set "ALL".
inline Model two_hex_model() {
    Model m;
    int id = 1;
    for (int z = 0; z <= 1; ++z) {
        for (int y = 0; y <= 1; ++y) {
            for (int x = 0; x <= 2; ++x) m.nodes[id++] = {double(x), double(y), double(z)};
        }
    }
    // Node id of grid point (x, y, z).
    auto n = [](int x, int y, int z) { return 1 + x + 3 * y + 6 * z; };
    for (int e = 0; e < 2; ++e) {
        Element el;
        el.type = "C3D8";
        el.nodes = {n(e, 0, 0), n(e + 1, 0, 0), n(e + 1, 1, 0), n(e, 1, 0),
                    n(e, 0, 1), n(e + 1, 0, 1), n(e + 1, 1, 1), n(e, 1, 1)};
        m.elements[e + 1] = el;
    }
    m.elsets["ALL"] = {1, 2};
    m.section_materials["ALL"] = "STEEL";
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = 1000.0;
    steel.poisson_ratio = 0.25;
    m.materials["STEEL"] = steel;
    for (const auto& [nid, x] : m.nodes) {
        m.initial_temperatures[nid] = 0.0;
        m.temperatures[nid] = 0.0;
    }
    return m;
}

// Solution vector of a displacement field given per node position.
inline std::vector<double> field_vector(const Model& m, const DofMap& dm,
                                        const std::function<std::array<double, 3>(const std::array<double, 3>&)>& f) {
    std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    for (const auto& [nid, idx] : dm.node_index) {
        const auto v = f(m.nodes.at(nid));
        for (int d = 0; d < 3; ++d) u[static_cast<std::size_t>(idx * dm.dofs_per_node + d)] = v[d];
    }
    return u;
}

}  // namespace quellarion::test
