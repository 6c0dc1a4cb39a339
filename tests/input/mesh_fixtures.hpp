#pragma once
// Small brick meshes for the deck-reader tests.

#include <array>
#include <cstdint>
#include <vector>

#include "model/model.hpp"

namespace quellarion::testing {

inline Element make_element(const char* type, std::vector<std::int32_t> nodes) {
    Element e;
    e.type = type;
    e.nodes = std::move(nodes);
    return e;
}

// nx x ny x nz C3D8 bricks of edge h from origin o; node ids from node_base,
// element ids from element_base. Returns the element ids.
inline std::vector<std::int32_t> add_block(Model& m, std::array<double, 3> o, int nx, int ny,
                                           int nz, double h, std::int32_t node_base,
                                           std::int32_t element_base) {
    auto nid = [&](int i, int j, int k) {
        return node_base + i + j * (nx + 1) + k * (nx + 1) * (ny + 1);
    };
    for (int k = 0; k <= nz; ++k) {
        for (int j = 0; j <= ny; ++j) {
            for (int i = 0; i <= nx; ++i) {
                m.nodes[nid(i, j, k)] = {o[0] + i * h, o[1] + j * h, o[2] + k * h};
            }
        }
    }
    std::vector<std::int32_t> ids;
    std::int32_t eid = element_base;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                m.elements[eid] = make_element(
                    "C3D8", {nid(i, j, k), nid(i + 1, j, k), nid(i + 1, j + 1, k), nid(i, j + 1, k),
                             nid(i, j, k + 1), nid(i + 1, j, k + 1), nid(i + 1, j + 1, k + 1),
                             nid(i, j + 1, k + 1)});
                ids.push_back(eid++);
            }
        }
    }
    return ids;
}

}  // namespace quellarion::testing
