/*
 * Evaluates the ten-node tetrahedron by handing stiffness and thermal force to the shared
 * quadratic kernels with the tet10 description. Recovery takes strains and stresses at the
 * integration points, drops the points flagged as not ok, and carries the rest to the nodes with a
 * least-squares linear fit in natural coordinates.
 */
#include "elements/quadratic/c3d10.hpp"

#include <cmath>
#include <utility>

#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/quadratic/quadratic_solid.hpp"

namespace quellarion {

std::vector<double> stiff_tet10(const NodeCoords& coords, const Mat6& D, bool hybrid) {
    return quadratic_stiffness(tet10_solid(), coords, D, hybrid);
}

std::vector<double> thermal_tet10(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& nodal_dT, bool hybrid) {
    return quadratic_thermal_force(tet10_solid(), coords, D, alpha, nodal_dT, hybrid);
}

// Builds the normal equations A = sum(phi phi^T) and b = sum(phi value) with phi = (1, r, s, t),
// then solves them per component. Four independent points are matched exactly; more are fitted.
// Values following 2 + 3r give 5 at r = 1. If the two lists differ in length, the extra entries
// are ignored.
void fit_linear_parent(const std::vector<std::array<double, 3>>& nat,
                       const std::vector<Vec6>& values, const std::array<double, 3>& at,
                       Vec6& out) {
    double A[4][4] = {};
    double b[6][4] = {};
    for (std::size_t p = 0; p < nat.size() && p < values.size(); ++p) {
        const double phi[4] = {1.0, nat[p][0], nat[p][1], nat[p][2]};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) A[i][j] += phi[i] * phi[j];
            for (int c = 0; c < 6; ++c) b[c][i] += phi[i] * values[p][c];
        }
    }
    // Elimination destroys its matrix, so each component starts from a fresh copy of A with its
    // own right-hand side.
    for (int c = 0; c < 6; ++c) {
        double M[4][5];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) M[i][j] = A[i][j];
            M[i][4] = b[c][i];
        }
        bool singular = false;
        for (int k = 0; k < 4 && !singular; ++k) {
            int piv = k;
            for (int r = k + 1; r < 4; ++r)
                if (std::abs(M[r][k]) > std::abs(M[piv][k])) piv = r;
            // The negated test also catches NaN. With no points A is zero, so the first pivot
            // fails and the result is 0.
            if (!(std::abs(M[piv][k]) >= 1e-18)) {
                singular = true;
                break;
            }
            if (piv != k)
                for (int j = 0; j < 5; ++j) std::swap(M[k][j], M[piv][j]);
            const double d = M[k][k];
            for (int j = 0; j < 5; ++j) M[k][j] /= d;
            // Clearing rows above the pivot as well as below leaves the coefficients in column 4,
            // with no back substitution.
            for (int r = 0; r < 4; ++r) {
                if (r == k) continue;
                const double f = M[r][k];
                for (int j = 0; j < 5; ++j) M[r][j] -= f * M[k][j];
            }
        }
        out[c] = singular ? 0.0 : M[0][4] + M[1][4] * at[0] + M[2][4] * at[1] + M[3][4] * at[2];
    }
}

void recover_tet10(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& nodal_dT,
                   std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool hybrid) {
    const QuadraticSolid solid = tet10_solid();
    const PointStrainStress pts =
        quadratic_point_strain_stress(solid, coords, u, D, alpha, nodal_dT, hybrid);
    std::vector<std::array<double, 3>> nat;
    std::vector<Vec6> eps, sig;
    for (std::size_t p = 0; p < solid.rule.size(); ++p) {
        // Skipping here keeps nat, eps and sig aligned, which the fit relies on to pair positions
        // with values.
        if (!pts.ok[p]) continue;
        nat.push_back({solid.rule[p][0], solid.rule[p][1], solid.rule[p][2]});
        eps.push_back(pts.strain[p]);
        sig.push_back(pts.stress[p]);
    }
    strain.assign(10, Vec6{});
    stress.assign(10, Vec6{});
    for (std::size_t i = 0; i < 10; ++i) {
        fit_linear_parent(nat, eps, TET10_NAT[i], strain[i]);
        fit_linear_parent(nat, sig, TET10_NAT[i], stress[i]);
    }
}

}  // namespace quellarion
