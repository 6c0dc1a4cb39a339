#include "structural/shell_layered_rotation.hpp"

#include <algorithm>
#include <cmath>

namespace quellarion {

std::array<double, 3> shell_rotation_vector(const std::array<double, 9>& ref, const std::array<double, 9>& cur) {
    // R = sum_k cur_k (x) ref_k.
    double R[3][3] = {};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R[i][j] += cur[3 * k + i] * ref[3 * k + j];
    const double c = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1.0) / 2.0, -1.0, 1.0);
    const double theta = std::acos(c);
    const std::array<double, 3> skew{R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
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
