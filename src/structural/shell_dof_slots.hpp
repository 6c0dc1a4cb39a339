#pragma once
// Where a shell's strain groups sit among its local DOFs, six per node
// (u, v, w, rx, ry, rz): the membrane pair (u, v), the bending pair (rx, ry)
// and the transverse-shear triple (w, rx, ry), node by node.
#include <cstddef>

namespace quellarion {

template <std::size_t Nodes>
struct ShellDofSlots {
    std::size_t membrane[2 * Nodes];
    std::size_t bending[2 * Nodes];
    std::size_t shear[3 * Nodes];

    constexpr ShellDofSlots() : membrane{}, bending{}, shear{} {
        for (std::size_t i = 0; i < Nodes; ++i) {
            membrane[2 * i] = 6 * i;
            membrane[2 * i + 1] = 6 * i + 1;
            bending[2 * i] = 6 * i + 3;
            bending[2 * i + 1] = 6 * i + 4;
            shear[3 * i] = 6 * i + 2;
            shear[3 * i + 1] = 6 * i + 3;
            shear[3 * i + 2] = 6 * i + 4;
        }
    }
};

}  // namespace quellarion
