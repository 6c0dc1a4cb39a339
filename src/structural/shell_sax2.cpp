// Axisymmetric shell of revolution SAX2 (x = r, y = z), three nodes.
#include <algorithm>
#include <cmath>

#include "structural/shell_kernels.hpp"

namespace quellarion {

// Builds the row-major 18x18 stiffness over the full circumference by two-point Gauss integration
// along the meridian, summing membrane, bending and transverse shear parts. Fewer than three nodes
// give a zero matrix.
std::vector<double> sax2_stiffness(const std::vector<std::array<double, 3>>& x, double E, double nu,
                                   double t) {
    std::vector<double> K(18 * 18, 0.0);
    if (x.size() < 3) return K;
    constexpr double kTwoPi = 6.283185307179586;
    // The nine local unknowns are two displacements and one rotation per node, and this table
    // sends them to six-DOF numbering: local 7 is node 2, entry 1, so row 13.
    const int dof_map[3] = {0, 1, 5};
    const double L = E * t / (1 - nu * nu), M = E * t * t * t / (12 * (1 - nu * nu));
    const double Ns = 5.0 / 6.0 * E / (2 * (1 + nu)) * t;
    for (double xi : {-0.5773502691896257, 0.5773502691896257}) {
        const double N[3] = {xi * (xi - 1) / 2, 1 - xi * xi, xi * (xi + 1) / 2};
        const double dN[3] = {xi - 0.5, -2 * xi, xi + 0.5};
        double dr = 0, dz = 0, r = 0;
        for (int i = 0; i < 3; ++i) {
            dr += dN[i] * x[i][0];
            dz += dN[i] * x[i][1];
            r += N[i] * x[i][0];
        }
        const double D = std::hypot(dr, dz);
        if (D < 1e-30) continue;
        const double c = dr / D, s = dz / D;
        // Hoop strain and hoop curvature divide by r, so a point on the axis needs a positive
        // floor.
        r = std::max(r, 1e-6);
        double B[5][9] = {};
        for (int i = 0; i < 3; ++i) {
            const double ds = dN[i] / D;
            B[0][3 * i] = ds * c;
            B[0][3 * i + 1] = ds * s;
            B[1][3 * i] = N[i] / r;
            B[2][3 * i + 2] = ds;
            B[3][3 * i + 2] = c * N[i] / r;
            // Shear strain is the slope of the displacement along (-s, c) less the interpolated
            // rotation.
            B[4][3 * i] = -ds * s;
            B[4][3 * i + 1] = ds * c;
            B[4][3 * i + 2] = -N[i];
        }
        const double C[5][5] = {{L, nu * L, 0, 0, 0}, {nu * L, L, 0, 0, 0}, {0, 0, M, nu * M, 0},
                                {0, 0, nu * M, M, 0}, {0, 0, 0, 0, Ns}};
        const double w = kTwoPi * r * D;
        for (int a = 0; a < 9; ++a)
            for (int b = 0; b < 9; ++b) {
                double v = 0.0;
                for (int p = 0; p < 5; ++p)
                    for (int q = 0; q < 5; ++q) v += B[p][a] * C[p][q] * B[q][b];
                K[(6 * (a / 3) + dof_map[a % 3]) * 18 + 6 * (b / 3) + dof_map[b % 3]] += v * w;
            }
    }
    // The integration leaves DOFs 2, 3 and 4 of each node empty; this small diagonal keeps their
    // rows from being zero.
    for (int n = 0; n < 3; ++n)
        for (int d = 2; d < 5; ++d) K[(6 * n + d) * 18 + 6 * n + d] += E * t * 1e-4;
    return K;
}

}  // namespace quellarion
