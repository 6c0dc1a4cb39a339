/*
 * Computes stiffness, restrained thermal force and nodal recovery for a three-node triangle whose
 * strain is constant. Stiffness, force and recovery start from the same gradients, turned into a 6
 * x 9 strain matrix B. Because B does not vary, integration reduces to one product weighted by the
 * area, with no thickness factor. Plane strain and plane stress share one recovery path and differ
 * in the D passed in and the components cleared.
 */
#include "elements/plane/plane_triangles.hpp"

#include <cmath>
#include <stdexcept>

namespace quellarion {
namespace {

double mean3(const std::vector<double>& dT) {
    const std::vector<double> T = nodal_values(dT, 3);
    return (T[0] + T[1] + T[2]) / 3.0;
}

void recover(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
             const Vec6& alpha, const std::vector<double>& dT, std::initializer_list<int> zeroed,
             std::vector<Vec6>& strain, std::vector<Vec6>& stress) {
    GradList g;
    cpe3_area_and_dNdx(coords, g);
    double B[54];
    B_from_grad(g, B, 3);
    Vec6 e = B_times(B, u, 9);
    Vec6 s = stress_of(D, e, alpha, mean3(dT));
    // Clearing comes after stress_of, so the remaining stresses still see the full strain vector.
    for (int c : zeroed) e[static_cast<std::size_t>(c)] = s[static_cast<std::size_t>(c)] = 0.0;
    strain.assign(3, e);
    stress.assign(3, s);
}

}  // namespace

double cpe3_area_and_dNdx(const NodeCoords& c, GradList& grad) {
    if (c.size() != 3) throw std::runtime_error("CPE3 需要 3 节点");
    const double x1 = c[0][0], y1 = c[0][1], x2 = c[1][0], y2 = c[1][1], x3 = c[2][0],
                 y3 = c[2][1];
    const double A2 = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
    // Written as a negated >= so that a NaN area from bad coordinates also throws.
    if (!(std::abs(A2) >= 1e-30)) throw std::runtime_error("CPE3 面积过小");
    // Clockwise nodes flip both numerators and A2, so the gradients stay right and only the
    // returned area is negative. For (0,0), (1,0), (0,1), A2 is 1, the first gradient is (-1, -1)
    // and the area 0.5.
    grad = {{(y2 - y3) / A2, (x3 - x2) / A2, 0.0},
            {(y3 - y1) / A2, (x1 - x3) / A2, 0.0},
            {(y1 - y2) / A2, (x2 - x1) / A2, 0.0}};
    return A2 / 2.0;
}

std::vector<double> stiff_cpe3(const NodeCoords& coords, const Mat6& D) {
    GradList g;
    const double A = cpe3_area_and_dNdx(coords, g);
    double B[54];
    B_from_grad(g, B, 3);
    std::vector<double> K(81, 0.0);
    // The absolute value keeps the stiffness from changing sign with the node order.
    add_BTDB(B, D, std::abs(A), K.data(), 9);
    return K;
}

std::vector<double> thermal_cpe3(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    GradList g;
    const double A = cpe3_area_and_dNdx(coords, g);
    double B[54];
    B_from_grad(g, B, 3);
    std::vector<double> f(9, 0.0);
    add_BT_sigma(B, thermal_stress(D, alpha, mean3(dT)), std::abs(A), f.data(), 9);
    return f;
}

void recover_cpe3(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    recover(coords, u, D, alpha, dT, {4, 5}, strain, stress);
}

void recover_cps3(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    recover(coords, u, plane_stress_D(D), alpha, dT, {2, 4, 5}, strain, stress);
}

}  // namespace quellarion
