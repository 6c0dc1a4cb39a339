/*
 * Supplies the small temperature, thermal stretch, layout and history helpers that the foam bricks
 * share. Nodal temperatures are interpolated to a point, turned into three principal stretches
 * along the material axes, checked, and then expressed as a logarithmic strain in global axes. The
 * functions keep no state of their own. Bad input ends in std::domain_error, while absent optional
 * input falls back to a neutral value such as zero energy, unit stretch or identity axes.
 */
#include "elements/hyper/hyper_foam_thermal.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "elements/shapes/hex8.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

double mullins_old_energy(const ElementState* s, int g, bool foam) {
    if (!s || g < 0 || g >= static_cast<int>(s->point_states.size())) return 0.0;
    const GaussPointState& p = s->point_states[static_cast<std::size_t>(g)];
    return foam ? p.foam_mullins_max_energy : p.mullins_max_energy;
}

double foam_gp_temperature(double xi, double eta, double zeta, const std::vector<double>& T) {
    if (T.empty()) return 0.0;
    // A count other than eight cannot be matched to the shape functions, so position is ignored:
    // values 10 and 30 give 20 everywhere.
    if (T.size() != 8) {
        double s = 0.0;
        for (double t : T) s += t;
        return s / static_cast<double>(T.size());
    }
    const std::array<double, 8> N = shape_functions(xi, eta, zeta);
    double s = 0.0;
    for (int a = 0; a < 8; ++a) s += N[a] * T[a];
    return s;
}

Eigen::Vector3d foam_thermal_theta_from_T(const Material& m, double T, double T_ref) {
    if (m.orthotropic_expansion)
        return {1.0 + thermal_strain_increment_ortho(m, 0, T, T_ref),
                1.0 + thermal_strain_increment_ortho(m, 1, T, T_ref),
                1.0 + thermal_strain_increment_ortho(m, 2, T, T_ref)};
    // Isotropic expansion repeats one stretch: a thermal strain of 0.002 gives 1.002 on all three
    // axes.
    const double t = 1.0 + thermal_strain_increment(m, T, T_ref);
    return {t, t, t};
}

void require_foam_thermal_theta(const Eigen::Vector3d& theta, const char* prefix) {
    // The logarithm and the reciprocal taken of these stretches later need them strictly positive;
    // a NaN fails the finite test.
    if (!theta.allFinite() || !(theta.minCoeff() > 0.0))
        throw std::domain_error(std::string(prefix) + "热伸长必须有限且为正");
}

Eigen::Vector3d foam_gp_thermal_theta(const Material& m, bool thermal, double xi, double eta,
                                      double zeta, const std::vector<double>& T,
                                      const std::vector<double>& dT) {
    if (!thermal) return Eigen::Vector3d::Ones();
    if (T.size() != 8 || dT.size() != 8)
        throw std::domain_error("热泡沫需要完整节点温度与温度差");
    const std::array<double, 8> N = shape_functions(xi, eta, zeta);
    double Tg = 0.0, Tr = 0.0;
    for (int a = 0; a < 8; ++a) {
        Tg += N[a] * T[a];
        // dT is the rise above the reference, so T = 100 with dT = 80 gives a reference of 20 at
        // that node.
        Tr += N[a] * (T[a] - dT[a]);
    }
    const Eigen::Vector3d theta = foam_thermal_theta_from_T(m, Tg, Tr);
    require_foam_thermal_theta(theta, "热泡沫积分点");
    return theta;
}

Eigen::Matrix3d foam_orient_rows(const Mat3* rows) {
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    if (rows)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R(i, j) = (*rows)[i][j];
    return R;
}

Eigen::Matrix3d foam_thermal_log(const Eigen::Vector3d& theta, const Eigen::Matrix3d& R) {
    // Needs positive stretches, which foam_gp_thermal_theta has already ensured for its results.
    // For orthonormal R the trace equals the logarithm of the product of the stretches.
    const Eigen::Vector3d l(std::log(theta(0)), std::log(theta(1)), std::log(theta(2)));
    return R.transpose() * l.asDiagonal() * R;
}

void require_hyperfoam_layout(const Material& m) {
    const int n = m.hyperfoam_order;
    // Three coefficients per order and at most six orders bound a row at 18 values; each
    // temperature row must match the base order.
    if (n < 1 || n > 6 || m.hyperfoam_coefficients.size() != static_cast<std::size_t>(3 * n))
        throw std::domain_error("泡沫参数布局无效");
    for (const auto& row : m.hyperfoam_table)
        if (row.coeffs.size() != static_cast<std::size_t>(3 * n))
            throw std::domain_error("泡沫温度系数表布局无效");
}

bool hyperfoam_history_ready(const ElementState& s) {
    const auto& p = s.point_states;
    if (p.empty()) return false;
    int with = 0;
    for (const GaussPointState& g : p) with += g.has_enhanced_history ? 1 : 0;
    // History is all or nothing: eight flagged points are ready, eight unflagged ones are a fresh
    // start, and a mix such as three of eight, or another nonzero point count, throws.
    if (p.size() == 8 && with == 8) return true;
    if (p.size() == 8 && with == 0) return false;
    throw std::domain_error("不兼容泡沫真实增强历史缺失");
}

double c3d8r_foam_element_length(const NodeCoords& coords) {
    double L2 = 0.0;
    for (const auto& a : coords)
        for (const auto& b : coords) {
            // Squared distances are compared so that one root at the end is enough; a unit cube
            // gives sqrt(3), about 1.732, its diagonal.
            const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
            L2 = std::max(L2, dx * dx + dy * dy + dz * dz);
        }
    return std::sqrt(L2);
}


}  // namespace quellarion
