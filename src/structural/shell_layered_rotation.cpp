/*
 * Converts between three forms of a finite rotation: a pair of axis triads, a 3x3 matrix and a
 * rotation vector whose length is the angle in radians. Two triads first become one matrix, from
 * which angle and axis are then extracted; the opposite direction builds the matrix from the
 * vector. The functions share no state, and the triads and matrices are expected to be
 * orthonormal, since nothing here normalises them.
 */
#include "structural/shell_layered_rotation.hpp"

#include <algorithm>
#include <cmath>

namespace quellarion {

std::array<double, 9> shell_triad_rotation(const std::array<double, 9>& ref, const std::array<double, 9>& cur) {
    std::array<double, 9> R{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R[3 * i + j] += cur[3 * k + i] * ref[3 * k + j];
    return R;
}

std::array<double, 9> shell_rotation_of(const std::array<double, 3>& v) {
    const double th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    std::array<double, 9> R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (th < 1e-300) return R;
    const double n[3] = {v[0] / th, v[1] / th, v[2] / th};
    const double c = std::cos(th), s = std::sin(th), C = 1 - c;
    R = {c + n[0] * n[0] * C,        n[0] * n[1] * C - n[2] * s, n[0] * n[2] * C + n[1] * s,
         n[1] * n[0] * C + n[2] * s, c + n[1] * n[1] * C,        n[1] * n[2] * C - n[0] * s,
         n[2] * n[0] * C - n[1] * s, n[2] * n[1] * C + n[0] * s, c + n[2] * n[2] * C};
    return R;
}

std::array<double, 3> shell_rotation_vector(const std::array<double, 9>& ref, const std::array<double, 9>& cur) {
    return shell_rotvec_of(shell_triad_rotation(ref, cur));
}

std::array<double, 3> shell_rotvec_of(const std::array<double, 9>& Rm) {
    double R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = Rm[3 * i + j];
    // Rounding can push the trace slightly past 3 or below -1, where acos would return NaN, so the
    // cosine is clamped first.
    const double c = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1.0) / 2.0, -1.0, 1.0);
    const double theta = std::acos(c);
    const std::array<double, 3> skew{R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
    // The skew part equals 2 sin(theta) times the axis. For tiny angles theta / (2 sin(theta))
    // tends to 1/2, which avoids dividing by a vanishing sine.
    if (theta <= 1e-6) return {skew[0] / 2, skew[1] / 2, skew[2] / 2};
    const double s = std::sin(theta);
    if (std::abs(s) >= 1e-10) {
        const double q = theta / (2.0 * s);
        return {q * skew[0], q * skew[1], q * skew[2]};
    }
    // Near a half turn the skew part vanishes: the axis comes from the
    // symmetric part, R + I = 2 a a^T, its largest column; the skew part
    // (when not quite zero) fixes the sign.
    int k = 0;
    // The largest diagonal entry marks the largest axis component, so the chosen column stays
    // clear of zero. For diag(-1, -1, 1), k = 2 and the axis becomes (0, 0, 2), then (0, 0, 1).
    for (int i = 1; i < 3; ++i)
        if (R[i][i] > R[k][k]) k = i;
    std::array<double, 3> axis{};
    for (int i = 0; i < 3; ++i) axis[i] = (R[i][k] + R[k][i]) / 2.0 + (i == k ? 1.0 : 0.0);
    const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (l > 0.0)
        for (double& v : axis) v /= l;
    if (axis[0] * skew[0] + axis[1] * skew[1] + axis[2] * skew[2] < 0.0)
        for (double& v : axis) v = -v;
    return {theta * axis[0], theta * axis[1], theta * axis[2]};
}

}  // namespace quellarion
