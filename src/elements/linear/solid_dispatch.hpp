#pragma once
// The one entry to the linear stiffness of every continuum element, and the small
// conventions all continuum kernels share: three DOFs per node for every type,
// dense row-major element matrices, node-major vectors, Voigt order 11 22 33 12 13 23.
#include <array>
#include <string>
#include <vector>

#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

// (x, y, z) per element node in connectivity order.
using NodeCoords = std::vector<std::array<double, 3>>;

// Dense (3n)^2 row-major stiffness of a continuum element of the given (exact,
// case-sensitive) type. Throws std::runtime_error "不支持的单元类型: <type>" for an
// unknown type and "<TYPE> 需要 N 节点" for a wrong node count; the hexahedral
// kernels throw std::domain_error for an invalid Jacobian.
std::vector<double> solid_element_stiffness(const KernelContext& ctx, const std::string& type,
                                            const NodeCoords& coords, const Mat6& D, bool c3d8r_enhanced,
                                            double c3d8r_hg_factor, bool hybrid);
// The same into a caller-owned buffer (replaced; its capacity is reused), so a hot
// assembly loop allocates nothing per element.
void solid_element_stiffness(const KernelContext& ctx, const std::string& type, const NodeCoords& coords,
                             const Mat6& D, bool c3d8r_enhanced, double c3d8r_hg_factor, bool hybrid,
                             std::vector<double>& out);

// B (6 x 3n, overwritten) from one (dN/dx, dN/dy, dN/dz) per node; nothing for n < 1.
void B_from_grad(const std::vector<std::array<double, 3>>& grad, double* B, int n);
// K (m x m) += w B^T D B, B 6 x m row-major, m <= 60.
void add_BTDB(const double* B, const Mat6& D, double w, double* K, int m);
// Static condensation of the 33, 13, 23 components; throws "平面应力 D_QQ 不可逆".
Mat6 plane_stress_D(const Mat6& D);
// First eight coordinates as a plain array; fewer than eight is refused.
void pack8(const NodeCoords& coords, double out[8][3]);

}  // namespace quellarion
