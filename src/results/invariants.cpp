/*
 * Reduces stress and strain 6-vectors to scalar measures. Principal values, the Tresca stress and
 * the determinant go through a symmetric 3x3 tensor, while von Mises stress and pressure come
 * straight from the components. A normal stress with one shear needs only a quadratic.
 */
#include "results/invariants.hpp"

#include <algorithm>
#include <cmath>

#include "materials/linalg.hpp"

namespace quellarion {

namespace {

Mat3 tensor_of(const std::array<double, 6>& v, bool strain) {
    // An engineering shear is twice the tensor component: 0.004 enters the matrix as 0.002.
    const double f = strain ? 0.5 : 1.0;
    const double c12 = f * v[3], c13 = f * v[4], c23 = f * v[5];
    return Mat3{{{v[0], c12, c13}, {c12, v[1], c23}, {c13, c23, v[2]}}};
}

}  // namespace

std::array<double, 3> principal_values(const std::array<double, 6>& v, bool strain) {
    double ev[3];
    eigvalsh3(tensor_of(v, strain), ev);
    // Relies on eigvalsh3 giving ascending eigenvalues, as tresca does.
    return {ev[2], ev[1], ev[0]};
}

double eprin1_from_strain(const std::array<double, 6>& strain, const std::string&, double) {
    return principal_values(strain, true)[0];
}

double von_mises(const std::array<double, 6>& s) {
    const double a = s[0] - s[1], b = s[1] - s[2], c = s[2] - s[0];
    return std::sqrt(0.5 * (a * a + b * b + c * c +
                            6.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
}

double tresca(const std::array<double, 6>& s) {
    double ev[3];
    eigvalsh3(tensor_of(s, false), ev);
    return ev[2] - ev[0];
}

double inv3_stress(const std::array<double, 6>& s) { return det3(tensor_of(s, false)); }

double pressure(const std::array<double, 6>& s) { return -(s[0] + s[1] + s[2]) / 3.0; }

std::array<double, 3> circular_section_principals(double sigma, double tau) {
    // Stable roots of x^2 - sigma x - tau^2: the larger one first, the other from
    // the product, so a small root is not lost to cancellation.
    const long double s = sigma, t = tau;
    const long double h = std::hypot(s, 2.0L * t);
    // Giving h the sign of sigma avoids cancellation: sigma -3 and tau 2 give h 5, p -4, q 1.
    const long double p = 0.5L * (s + (std::signbit(sigma) ? -h : h));
    // Zero stress would otherwise divide zero by zero.
    const long double q = (p == 0.0L) ? 0.0L : -t * (t / p);
    return {static_cast<double>(std::max(p, q)), 0.0, static_cast<double>(std::min(p, q))};
}

}  // namespace quellarion
