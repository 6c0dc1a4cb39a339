#pragma once
// The coupled move of the chosen slave nodes of a surface-to-surface pair: the
// gap of a node is measured at its anchor, which mixes the positions of its
// neighbours, so the displacements along the normals that close all anchor
// gaps are solved together, then the nodes are moved.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "model/state_records.hpp"

namespace quellarion {

struct Model;

// One slave node chosen for moving: its gap and oriented master normal on the
// face the adjustment found for it.
struct AdjustMove {
    std::int32_t node = 0;
    double gap = 0.0;
    std::array<double, 3> normal{};
};

// Up to this many moves the system is solved directly; beyond, by Gauss-Seidel.
inline constexpr std::size_t kAdjustDirectSolveLimit = 400;

// moves in slave-node order, move_index node -> position in moves, anchors the
// one anchor kept per slave node. Moves the nodes of model.nodes and returns
// how many moved (displacements of 1e-15 or less, and with ADJUST=0 positive
// ones, leave their node in place).
int solve_coupled_adjustment(Model& model, const std::vector<AdjustMove>& moves,
                             const std::map<std::int32_t, std::size_t>& move_index,
                             const std::map<std::int32_t, SmallSlidingPoint>& anchors, double adjust);

}  // namespace quellarion
