#pragma once
// CPE4I (five internal modes) and CPS4I (four, plane-stress D): bilinear
// quadrilaterals with incompatible strain modes condensed out per element, so
// that they bend without shear locking.
#include <array>
#include <string>
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// Everything the condensed kernels need from one 2x2 integration (entries of
// modes beyond m stay zero).
struct Cpe4iCondensation {
    int modes = 0;
    std::array<double, 144> Kuu{};
    std::array<double, 60> Kua{};  // 12 rows of 5
    std::array<double, 25> Kaa{};
    std::array<double, 12> fu{};
    std::array<double, 5> fa{};
    std::array<double, 25> Kaa_inv{};
};

// A[a][i] = d(natural a)/d(x_i) at the centre; throws "CPE4I 中心雅可比过小".
void cpe4i_center_invJ(const NodeCoords& coords, double A[2][2], double& J0);
// Enhanced strain matrix G (6 x 5, row stride 5) at a point with signed det.
void cpe4i_Binc(double xi, double eta, const double A[2][2], double J0, double det, int m,
                double G[30]);
// dT may be null (no thermal part), s0 null (no initial stress). Throws
// "CPE4I 需要 4 节点", "CPE4I 内部刚度不可逆" and the gradient texts.
Cpe4iCondensation cpe4i_core(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                             const std::vector<double>* dT, const Vec6* s0, int m);

std::vector<double> stiff_cpe4i(const NodeCoords& coords, const Mat6& D, int m);
std::vector<double> thermal_cpe4i(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& dT, int m);
// Load of an initial stress (the minus sign of a prescribed stress); CPS4I takes
// four modes and the plane-stress D, every other type five and D as given.
std::vector<double> initial_force_cpe4i(const std::string& type, const NodeCoords& coords,
                                        const Mat6& D, const Vec6& s0);
// Nodal strains and stresses (lists resized to 4); 13 and 23 zeroed at the points.
void recover_cpe4i(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                   std::vector<Vec6>& stress, int m, const Vec6* s0);

}  // namespace quellarion
