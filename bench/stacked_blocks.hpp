#pragma once
// Two unit-square C3D8 blocks, one on the other, meshed lower_n x lower_n x 1
// and upper_n x upper_n x 1, so that their contact meshes need not match.
// Surfaces MASTER (the lower block's top) and SLAVE (the upper block's bottom);
// the benchmark adds its own interaction and pair.
#include "model/model.hpp"

namespace quellarion {

inline Model stacked_c3d8_blocks(int lower_n, int upper_n) {
    Model m;
    int node = 0;
    const auto add_block = [&](int nx, double z0, int first_element) {
        const int base = node;
        for (int k = 0; k <= 1; ++k)
            for (int j = 0; j <= nx; ++j)
                for (int i = 0; i <= nx; ++i) m.nodes[++node] = {double(i) / nx, double(j) / nx, z0 + k};
        const auto id = [&](int i, int j, int k) { return base + 1 + i + (nx + 1) * (j + (nx + 1) * k); };
        int e = first_element;
        for (int j = 0; j < nx; ++j)
            for (int i = 0; i < nx; ++i) {
                Element el;
                el.type = "C3D8";
                el.nodes = {id(i, j, 0), id(i + 1, j, 0), id(i + 1, j + 1, 0), id(i, j + 1, 0),
                            id(i, j, 1), id(i + 1, j, 1), id(i + 1, j + 1, 1), id(i, j + 1, 1)};
                m.elements[e++] = el;
            }
        return e;
    };
    const int upper_first = add_block(lower_n, 0.0, 1);
    add_block(upper_n, 1.0, upper_first);
    SurfaceDef master{"MASTER", {}, {}, {}};
    for (int e = 1; e < upper_first; ++e) master.faces.push_back({e, 2});
    SurfaceDef slave{"SLAVE", {}, {}, {}};
    for (const auto& [id, e] : m.elements)
        if (id >= upper_first) slave.faces.push_back({id, 1});
    m.surfaces["MASTER"] = master;
    m.surfaces["SLAVE"] = slave;
    return m;
}

}  // namespace quellarion
