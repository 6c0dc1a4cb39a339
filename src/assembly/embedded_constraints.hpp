#pragma once
// The *EMBEDDED ELEMENT section of the constraint build, the last one: each
// embedded node follows the 8-node hexahedral host that contains it through
// the host's shape functions, else the nearest host node.
#include <array>
#include <cstdint>
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

struct Hex8Natural {
    std::array<double, 3> natural{};
    std::array<double, 8> shape{};
};

// Inverse map of the hexahedron of the first eight points; succeeds when the
// natural coordinates lie within 1.25, so nodes just outside a face still count.
bool hex8_natural(const std::vector<std::array<double, 3>>& points, const std::array<double, 3>& p,
                  Hex8Natural& out);

void add_embedded_constraints(AffineConstraints& constraints, const Model& model, const DofMap& dof_map);

}  // namespace quellarion
