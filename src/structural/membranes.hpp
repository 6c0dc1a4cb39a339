#pragma once
// Three- and four-node membranes (M3D3, M3D4): in-plane forces only, three
// translations per node, small strain or Green-Lagrange under NLGEOM.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct Element;
struct GaussPointState;

// Current minus initial temperature per node (0 initial when a node has none).
std::vector<double> membrane_node_total_dT(const Model& model, const Element& element);

// f (3n) always; K (3n x 3n, row-major) and the point states (local-frame
// strain and stress) when given. Throws "膜单元无材料", "膜单元节点数非法",
// "膜单元面积为零".
void membrane_kernel(const Model& model, std::int32_t element_id, const Element& element,
                     const std::vector<double>& u_e, const std::vector<double>& dT, bool nlgeom,
                     std::vector<double>& f, std::vector<double>* K,
                     std::vector<GaussPointState>* states);

// Nodal strain and stress in the membrane's local frame.
void membrane_nodal_strain_stress(const Model& model, std::int32_t element_id,
                                  const Element& element, const std::vector<double>& u_e,
                                  std::vector<std::array<double, 6>>& strain,
                                  std::vector<std::array<double, 6>>& stress);

}  // namespace quellarion
