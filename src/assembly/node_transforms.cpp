#include "assembly/node_transforms.hpp"

#include <cstddef>
#include <stdexcept>

#include "model/model.hpp"

namespace quellarion {

NodeTransforms build_node_transforms(const Model& model) {
    if (!model.transforms.empty()) {
        throw std::runtime_error("not implemented: nodal transforms (*TRANSFORM)");
    }
    return {};
}

void transform_element_stiffness(const Model&, const Element& element,
                                 const NodeTransforms& transforms, int dofs_per_node,
                                 std::vector<double>& ke) {
    if (transforms.empty()) return;
    const std::size_t d = static_cast<std::size_t>(dofs_per_node);
    const std::size_t m = d * element.nodes.size();
    if (ke.size() < m * m) return;
    // Block rotation of the triplets at offsets 0 (and 3 with rotations) of each node.
    const std::size_t blocks_per_node = d >= 6 ? 2 : 1;
    for (std::size_t j = 0; j < element.nodes.size(); ++j) {
        auto it = transforms.find(element.nodes[j]);
        if (it == transforms.end()) continue;
        const auto& R = it->second;
        for (std::size_t blk = 0; blk < blocks_per_node; ++blk) {
            const std::size_t o = j * d + 3 * blk;
            // Columns: K[:, o..o+2] <- K[:, o..o+2] R.
            for (std::size_t r = 0; r < m; ++r) {
                double* row = ke.data() + r * m + o;
                const double a0 = row[0], a1 = row[1], a2 = row[2];
                for (std::size_t c = 0; c < 3; ++c) {
                    row[c] = a0 * R[0 * 3 + c] + a1 * R[1 * 3 + c] + a2 * R[2 * 3 + c];
                }
            }
            // Rows: K[o..o+2, :] <- R^T K[o..o+2, :].
            for (std::size_t c = 0; c < m; ++c) {
                const double a0 = ke[(o + 0) * m + c], a1 = ke[(o + 1) * m + c],
                             a2 = ke[(o + 2) * m + c];
                for (std::size_t r = 0; r < 3; ++r) {
                    ke[(o + r) * m + c] = R[0 * 3 + r] * a0 + R[1 * 3 + r] * a1 + R[2 * 3 + r] * a2;
                }
            }
        }
    }
}

void transform_element_vector(const Model&, const Element& element,
                              const NodeTransforms& transforms, int dofs_per_node,
                              std::vector<double>& fe) {
    if (transforms.empty()) return;
    const std::size_t d = static_cast<std::size_t>(dofs_per_node);
    const std::size_t blocks_per_node = d >= 6 ? 2 : 1;
    if (fe.size() < d * element.nodes.size()) return;
    for (std::size_t j = 0; j < element.nodes.size(); ++j) {
        auto it = transforms.find(element.nodes[j]);
        if (it == transforms.end()) continue;
        for (std::size_t blk = 0; blk < blocks_per_node; ++blk) {
            const std::size_t o = j * d + 3 * blk;
            const auto v = global_to_local_node_vector(transforms, element.nodes[j],
                                                       {fe[o], fe[o + 1], fe[o + 2]});
            fe[o] = v[0];
            fe[o + 1] = v[1];
            fe[o + 2] = v[2];
        }
    }
}

std::array<double, 3> global_to_local_node_vector(const NodeTransforms& transforms,
                                                  std::int32_t node_id,
                                                  const std::array<double, 3>& v) {
    auto it = transforms.find(node_id);
    if (it == transforms.end()) return v;
    const auto& R = it->second;
    return {R[0] * v[0] + R[3] * v[1] + R[6] * v[2], R[1] * v[0] + R[4] * v[1] + R[7] * v[2],
            R[2] * v[0] + R[5] * v[1] + R[8] * v[2]};
}

}  // namespace quellarion
