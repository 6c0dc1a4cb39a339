#pragma once
// Conduction matrices Ke[a][b] = integral of k grad N_a . grad N_b over one solid
// element, for the heat element types and the stress types of the same shapes.
#include <array>
#include <string>
#include <vector>

namespace quellarion {

// m x m row-major (m = node count of the shape). Throws std::runtime_error
// "不支持的单元类型: " + type, a node-count error ("DC3D8 需要 8 节点" ...), or a
// kernel failure; throws std::domain_error (type + " Jacobian 非正，请检查单元连通性")
// for an element whose Jacobian is negative at an integration point, since an
// inverted element would otherwise enter as a negative conductance.
std::vector<double> thermal_element_conductivity(const std::string& type,
                                                 const std::vector<std::array<double, 3>>& x,
                                                 double k);

std::vector<double> cond_tet10(const std::vector<std::array<double, 3>>& x, double k);
std::vector<double> cond_wedge15(const std::vector<std::array<double, 3>>& x, double k);
std::vector<double> cond_hex20(const std::vector<std::array<double, 3>>& x, double k, bool reduced);

// The 18-point rule of the 15-node wedge (triangle outer, zeta inner).
void wedge15_heat_rule(std::vector<std::array<double, 4>>& out);

// K[i*n + j] += (grads[i] . grads[j]) * a * b for i, j < n.
void add_cond(const std::vector<std::array<double, 3>>& grads, double a, double b,
              std::vector<double>& K, int n);

// Node count of a conduction shape for a type name, 0 when it has no kernel.
int conduction_node_count(const std::string& type);

}  // namespace quellarion
