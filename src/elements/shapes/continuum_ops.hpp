#pragma once
// Small products every linear continuum kernel repeats: D times a Voigt vector,
// B^T times a stress into a force, B times a displacement, and the nodal
// temperature list of an element with absent trailing values read as zero.
#include <array>
#include <cstddef>
#include <vector>

#include "materials/linalg.hpp"

namespace quellarion {

using GradList = std::vector<std::array<double, 3>>;  // (dN/dx, dN/dy, dN/dz) per node

inline Vec6 mul_D(const Mat6& D, const Vec6& v) {
    Vec6 r{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) r[i] += D[6 * i + j] * v[j];
    return r;
}

// D (strain - alpha T).
inline Vec6 stress_of(const Mat6& D, const Vec6& strain, const Vec6& alpha, double T) {
    Vec6 m{};
    for (int k = 0; k < 6; ++k) m[k] = strain[k] - alpha[k] * T;
    return mul_D(D, m);
}

// D alpha T: the stress of the restrained thermal strain.
inline Vec6 thermal_stress(const Mat6& D, const Vec6& alpha, double T) {
    Vec6 e{};
    for (int k = 0; k < 6; ++k) e[k] = alpha[k] * T;
    return mul_D(D, e);
}

// f (m) += w B^T s, B 6 x m row-major.
inline void add_BT_sigma(const double* B, const Vec6& s, double w, double* f, int m) {
    for (int a = 0; a < m; ++a) {
        double v = 0.0;
        for (int k = 0; k < 6; ++k) v += B[k * m + a] * s[k];
        f[a] += w * v;
    }
}

// B u, B 6 x m row-major.
inline Vec6 B_times(const double* B, const std::vector<double>& u, int m) {
    Vec6 e{};
    for (int k = 0; k < 6; ++k)
        for (int a = 0; a < m; ++a) e[k] += B[k * m + a] * u[static_cast<std::size_t>(a)];
    return e;
}

// One temperature value per node; nodes beyond the given list get 0.
inline std::vector<double> nodal_values(const std::vector<double>& dT, std::size_t n) {
    std::vector<double> T(n, 0.0);
    for (std::size_t i = 0; i < n && i < dT.size(); ++i) T[i] = dT[i];
    return T;
}

}  // namespace quellarion
