/*
 * Reduces lamina, anisotropic or isotropic constants to in-plane engineering constants, then
 * builds the row-major 3x3 plane-stress stiffness Q and passes out the transverse shear moduli.
 */
#include "model/ply_stiffness.hpp"

#include <cmath>

#include "model/material.hpp"

namespace quellarion {

bool ply_material_Q(const Material& m, std::array<double, 9>& Q, double& G13, double& G23) {
    double E1, E2, nu12, G12;
    if (m.lamina) {
        E1 = m.lamina_constants[0];
        E2 = m.lamina_constants[1];
        nu12 = m.lamina_constants[2];
        G12 = m.lamina_constants[3];
        G13 = m.lamina_constants[4];
        G23 = m.lamina_constants[5];
    } else if (m.anisotropic) {
        const auto& M = m.anisotropic_d;
        // Direct-stress block of a row-major 6x6 stiffness; inverting it gives the compliances,
        // from which E1, E2 and nu12 follow.
        const double a = M[0], b = M[1], c = M[2], d = M[6], e = M[7], f = M[8], g = M[12],
                     h = M[13], k = M[14];
        const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
        if (std::abs(det) < 1e-300) return false;
        const double S11 = (e * k - f * h) / det;
        const double S12 = -(b * k - c * h) / det;
        const double S22 = (a * k - c * g) / det;
        E1 = 1.0 / S11;
        E2 = 1.0 / S22;
        nu12 = -S12 / S11;
        G12 = M[21];
        G13 = M[28];
        G23 = M[35];
    } else {
        E1 = E2 = m.youngs_modulus;
        nu12 = m.poisson_ratio;
        G12 = G13 = G23 = m.youngs_modulus / (2.0 * (1.0 + m.poisson_ratio));
    }
    const double nu21 = nu12 * E2 / E1;
    const double den = 1.0 - nu12 * nu21;
    // The negated test also rejects NaN, as from a zero isotropic modulus (0 / 0 in nu21). On this
    // return Q is untouched, but G13 and G23 are already overwritten.
    if (!(den > 0.0)) return false;
    Q = {E1 / den, nu12 * E2 / den, 0.0, nu12 * E2 / den, E2 / den, 0.0, 0.0, 0.0, G12};
    return true;
}

}  // namespace quellarion
