#pragma once
// Pieces shared by the linear shell formulations (one file each): the section
// matrices and the small dense helpers on the local element matrix.
#include <array>
#include <cstddef>
#include <vector>

#include "model/shell_switches.hpp"

namespace quellarion::shell_detail {

struct Section {
    std::array<double, 9> Dm{}, Db{}, Bc{};
    std::array<double, 4> Ds{};
    double Gd = 0.0, G = 0.0, E = 0.0, nu = 0.0, t = 1.0, T = 1.0;
    bool composite = false, coupling = false;
    const ShellSwitches* switches = &kNoShellSwitches;  // never null
};

// Dense square matrix with a column count, row-major.
struct LocalK {
    std::size_t n;
    std::vector<double> a;
    explicit LocalK(std::size_t size) : n(size), a(size * size, 0.0) {}
    double& operator()(std::size_t r, std::size_t c) { return a[r * n + c]; }
};

// K[dr][dc] += w * B1^T D B2, B1 and B2 with `rows` rows and `cols` columns,
// columns mapped to DOFs by the two maps.
void add_btdb(LocalK& K, const double* B1, const std::size_t* d1, const double* D, const double* B2,
              const std::size_t* d2, int rows, int cols, double w);
// Same with a rank-one term: K += w v v^T over the full DOF range.
void add_outer(LocalK& K, const std::vector<double>& v, double w);

void s3_local(LocalK& K, const std::vector<std::array<double, 2>>& p, const Section& s);
void s4_local(LocalK& K, const std::vector<std::array<double, 2>>& p, const Section& s, bool reduced,
              bool warped, const std::vector<double>& z, double nu_geom, bool geom_membrane);
// The eight- and six-node shells on their curved mid-surface, (6n)^2 in global
// axes (translations and rotations about X, Y, Z per node).
std::vector<double> quadratic_shell_global(const std::vector<std::array<double, 3>>& x,
                                           const Section& s);

// Strains of the same curved shells at their surface points, at zeta in
// [-1, 1] through the thickness t, from the 6n global DOFs: e11, e22, g12, g13,
// g23 on the point's tangent frame (e1, e2, n).
struct CurvedShellPoint {
    std::array<double, 3> e1{}, e2{}, n{};
    std::array<double, 5> strain{};
    double a = 0.0, b = 0.0;
    bool valid = false;
};
std::vector<CurvedShellPoint> quadratic_shell_point_strains(const std::vector<std::array<double, 3>>& x,
                                                           double t, double zeta, const std::vector<double>& ue);

// Shape values and gradients of the eight- and six-node elements; det J, or 0.
double cps8_dNdx(const std::vector<std::array<double, 2>>& p, double xi, double eta, double dN[8][2],
                 double N[8]);
double cps6_dNdx(const std::vector<std::array<double, 2>>& p, double r, double s, double dN[6][2],
                 double N[6]);

}  // namespace quellarion::shell_detail
