#pragma once
// Pieces shared by the hyperfoam hexahedra: temperature at a point, the
// multiplicative thermal stretch of a foam and its log strain, material axes,
// coefficient-layout and history checks, the additive thermal-strain correction,
// the element length of the difference tangents, and the committed Mullins
// history of a point.
#include <array>
#include <vector>

#include <Eigen/Dense>

#include "elements/linear/solid_dispatch.hpp"
#include "elements/nonlinear/solid_point_support.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct ElementState;

// Largest energy of committed point g of old (foam or hyperelastic history), 0
// when absent or when old is null (a kernel called without a committed state).
double mullins_old_energy(const ElementState* old, int g, bool foam);

// Trilinear at (xi, eta, zeta) for 8 values, the mean of another count, 0 for none.
double foam_gp_temperature(double xi, double eta, double zeta, const std::vector<double>& T);
Eigen::Vector3d foam_thermal_theta_from_T(const Material& m, double T, double T_ref);
// (1, 1, 1) when thermal is false; throws "热泡沫需要完整节点温度与温度差" unless
// both vectors hold 8 values, and "热泡沫积分点热伸长必须有限且为正".
Eigen::Vector3d foam_gp_thermal_theta(const Material& m, bool thermal, double xi, double eta,
                                      double zeta, const std::vector<double>& T,
                                      const std::vector<double>& dT);
// Throws prefix + "热伸长必须有限且为正" unless all three are finite and positive.
void require_foam_thermal_theta(const Eigen::Vector3d& theta, const char* prefix);
Eigen::Matrix3d foam_orient_rows(const Mat3* rows);
// R^T diag(ln theta) R.
Eigen::Matrix3d foam_thermal_log(const Eigen::Vector3d& theta, const Eigen::Matrix3d& R);
// Throws "泡沫参数布局无效", "泡沫温度系数表布局无效".
void require_hyperfoam_layout(const Material& m);
// Throws "不兼容泡沫真实增强历史缺失" for a partial history.
bool hyperfoam_history_ready(const ElementState& s);
// Largest distance between two nodes (0 for none).
double c3d8r_foam_element_length(const NodeCoords& coords);

}  // namespace quellarion
