#include "structural/beam_frame.hpp"

#include <algorithm>
#include <cmath>

namespace quellarion {

BV3 unit3_loc(const BV3& v) {
    const double n = vec3::norm(v);
    return n > 1e-30 ? vec3::scale(v, 1.0 / n) : BV3{0.0, 0.0, 0.0};
}

void orthonormal_frame_loc(const BV3& axis, BV3 reference, BV3& e1, BV3& e2, BV3& e3) {
    e1 = unit3_loc(axis);
    if (vec3::norm(reference) < 1e-14) reference = {0.0, 0.0, 1.0};
    e3 = vec3::cross(e1, reference);
    if (vec3::norm(e3) < 1e-12) e3 = vec3::cross(e1, {1.0, 0.0, 0.0});
    e3 = unit3_loc(e3);
    const BV3 b = vec3::cross(e3, e1);
    const double nb = vec3::norm(b);
    e2 = nb > 1e-30 ? vec3::scale(b, 1.0 / nb) : BV3{0.0, 0.0, 0.0};
}

void rodrigues_loc(const BV3& theta, BM33& R) {
    const double phi = vec3::norm(theta);
    if (phi < 1e-14) {
        R = {1.0, -theta[2], theta[1], theta[2], 1.0, -theta[0], -theta[1], theta[0], 1.0};
        return;
    }
    const BV3 k = vec3::scale(theta, 1.0 / phi);
    const BM33 K{0.0, -k[2], k[1], k[2], 0.0, -k[0], -k[1], k[0], 0.0};
    BM33 KK{};
    mat_mul33_loc(K, K, KK);
    const double s = std::sin(phi), c1 = 1.0 - std::cos(phi);
    for (int i = 0; i < 9; ++i) R[i] = (i % 4 == 0 ? 1.0 : 0.0) + s * K[i] + c1 * KK[i];
}

BV3 rotvec_from_R_loc(const BM33& R) {
    const double c = std::clamp((R[0] + R[4] + R[8] - 1.0) / 2.0, -1.0, 1.0);
    const double phi = std::acos(c);
    const BV3 w{R[7] - R[5], R[2] - R[6], R[3] - R[1]};
    if (phi < 1e-12) return vec3::scale(w, 0.5);
    const double s = std::sin(phi);
    if (std::abs(s) >= 1e-10) return vec3::scale(w, phi / (2.0 * s));
    // Near pi the axis comes from the largest diagonal entry of R.
    int k = R[4] > R[0] ? 1 : 0;
    if (R[8] > R[4 * k]) k = 2;
    const double m = std::max(0.0, (R[4 * k] + 1.0) / 2.0);
    BV3 a{};
    a[k] = std::sqrt(m);
    for (int i = 0; i < 3; ++i)
        if (i != k) a[i] = R[3 * k + i] / (2.0 * std::max(1e-15, std::sqrt(m)));
    return vec3::scale(a, phi);
}

void mat_mul33_loc(const BM33& A, const BM33& B, BM33& C) {
    BM33 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out[3 * i + j] += A[3 * i + k] * B[3 * k + j];
    C = out;
}

}  // namespace quellarion
