#pragma once
// Committed integration-point states of one element carried to its nodes.
#include <array>
#include <string>
#include <vector>

namespace quellarion {

struct GaussPointState;

// Per-node values of one element (shears engineering in strains).
struct ElementNodalValues {
    std::vector<std::array<double, 6>> strain;
    std::vector<std::array<double, 6>> stress;
    std::vector<std::array<double, 6>> plastic_strain;
    std::vector<double> peeq;

    // n nodes, every value zero.
    void reset(std::size_t n);
};

// Fills out for the n element nodes from the states in the kernel's
// integration order: exact extrapolation for the usual continuum layouts,
// averaging for reduced bricks, an axial rule for beams, else the plain mean.
// coords (one point per node) are read for beams only. c3d8r_as_full
// (QLR_C3D8R_GP_EXTRAP): reduced bricks extrapolate as full ones.
void gauss_points_to_nodes(const std::string& type, std::size_t n,
                           const std::vector<std::array<double, 3>>& coords,
                           const std::vector<GaussPointState>& states, bool c3d8r_as_full,
                           ElementNodalValues& out);

}  // namespace quellarion
