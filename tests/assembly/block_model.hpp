#pragma once
// Small C3D8 models built directly, for the assembly tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/model.hpp"

namespace quellarion::test {

// Node id of grid point (i, j, k) of a block with nx x ny x nz elements.
inline std::int32_t block_node(int i, int j, int k, int nx, int ny) {
    return 1 + i + (nx + 1) * (j + (ny + 1) * k);
}

// A block of nx x ny x nz C3D8 elements of size lx x ly x lz, one isotropic
// material on the set "ALL". first_node shifts the node ids.
inline Model make_block(int nx, int ny, int nz, double lx, double ly, double lz,
                        double E = 200000.0, double nu = 0.3) {
    Model m;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                m.nodes[block_node(i, j, k, nx, ny)] = {lx * i / nx, ly * j / ny, lz * k / nz};
    std::int32_t eid = 1;
    std::vector<std::int32_t> all;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                Element e;
                e.type = "C3D8";
                e.nodes = {block_node(i, j, k, nx, ny),         block_node(i + 1, j, k, nx, ny),
                           block_node(i + 1, j + 1, k, nx, ny), block_node(i, j + 1, k, nx, ny),
                           block_node(i, j, k + 1, nx, ny),     block_node(i + 1, j, k + 1, nx, ny),
                           block_node(i + 1, j + 1, k + 1, nx, ny),
                           block_node(i, j + 1, k + 1, nx, ny)};
                m.elements[eid] = e;
                all.push_back(eid++);
            }
    m.elsets["ALL"] = all;
    Material mat;
    mat.name = "STEEL";
    mat.youngs_modulus = E;
    mat.poisson_ratio = nu;
    m.materials["STEEL"] = mat;
    m.section_materials["ALL"] = "STEEL";
    return m;
}

}  // namespace quellarion::test
