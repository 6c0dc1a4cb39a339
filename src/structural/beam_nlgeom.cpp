#include "structural/beam_nlgeom.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "structural/beam_fibres.hpp"

namespace quellarion {

namespace {

constexpr double kShear = 0.8333333333333334;
constexpr double kPi = 3.14159265358979323846;

BV3 slice3(const std::vector<double>& u, std::size_t o) { return {u[o], u[o + 1], u[o + 2]}; }

BM33 skew(const BV3& a) { return {0.0, -a[2], a[1], a[2], 0.0, -a[0], -a[1], a[0], 0.0}; }

BV3 mat_vec(const BM33& R, const BV3& v) {
    return {R[0] * v[0] + R[1] * v[1] + R[2] * v[2], R[3] * v[0] + R[4] * v[1] + R[5] * v[2],
            R[6] * v[0] + R[7] * v[1] + R[8] * v[2]};
}

BM33 transpose(const BM33& R) { return {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]}; }

// Spin of the frame per change of its rotation vector: d(R) R^T = [Lt dtheta]x.
BM33 spatial_tangent(const BV3& th) {
    const double phi = vec3::norm(th);
    double a = 0.5 - phi * phi / 24.0, b = 1.0 / 6.0 - phi * phi / 120.0;
    if (phi > 1e-4) {
        a = (1.0 - std::cos(phi)) / (phi * phi);
        b = (phi - std::sin(phi)) / (phi * phi * phi);
    }
    const BM33 X = skew(th);
    BM33 X2{};
    mat_mul33_loc(X, X, X2);
    BM33 T{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    for (int k = 0; k < 9; ++k) T[k] += a * X[k] + b * X2[k];
    return T;
}

// The mean and the relative rotation of the ends, and the chord, at u.
struct BeamMotion {
    BV3 mean, turn, chord;
};

BeamMotion motion_of(const BeamElasticData& b, const std::vector<double>& u) {
    const BV3 th1 = slice3(u, 3), th2 = slice3(u, 9);
    return {vec3::scale(vec3::add(th1, th2), 0.5), vec3::sub(th2, th1),
            vec3::sub(vec3::add(b.X2, slice3(u, 6)), vec3::add(b.X1, slice3(u, 0)))};
}

// The initial frame e turned by R, and the section forces of the motion.
void section_forces(const BeamElasticData& b, const BV3* e, double L0, const BM33& R, const BeamMotion& m, BV3 t[3],
                    double s[6]) {
    const BV3 &d = m.chord, &dth = m.turn;
    for (int i = 0; i < 3; ++i) t[i] = mat_vec(R, e[i]);
    s[0] = b.E * b.A * (vec3::dot(t[0], d) - L0) / L0;
    s[1] = kShear * b.G * b.A * vec3::dot(t[1], d) / L0;
    s[2] = kShear * b.G * b.A * vec3::dot(t[2], d) / L0;
    s[3] = b.G * b.J * vec3::dot(t[0], dth) / L0;
    s[4] = b.E * b.I11 * vec3::dot(t[1], dth) / L0;
    s[5] = b.E * b.I22 * vec3::dot(t[2], dth) / L0;
}

void add_block(std::vector<double>& K, int rg, int cg, const BM33& m, double sign) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) K[12 * (3 * rg + i) + 3 * cg + j] += sign * m[3 * i + j];
}

}  // namespace

void set_initial_frame(BeamElasticData& b) {
    orthonormal_frame_loc(vec3::sub(b.X2, b.X1), b.n1, b.e[0], b.e[1], b.e[2]);
    b.L0 = vec3::norm(vec3::sub(b.X2, b.X1));
    b.framed = true;
}

void beam_mean_rotation(const BeamElasticData& b, const std::vector<double>& u,
                        std::vector<double>& f, std::vector<double>& K, bool want_tangent) {
    f.assign(12, 0.0);
    K.assign(144, 0.0);
    BeamElasticData framed;
    if (!b.framed) {
        framed = b;
        set_initial_frame(framed);
    }
    const BeamElasticData& r = b.framed ? b : framed;
    const double L0 = r.L0;
    const BeamMotion m = motion_of(b, u);
    const BV3 &thm = m.mean, &dth = m.turn, &d = m.chord;
    BM33 R{};
    rodrigues_loc(thm, R);
    BV3 t[3];
    double s[6];
    section_forces(b, r.e, L0, R, m, t, s);
    const double D[6] = {b.E * b.A, kShear * b.G * b.A, kShear * b.G * b.A,
                         b.G * b.J, b.E * b.I11,        b.E * b.I22};
    double B[6][12] = {};
    for (int r = 0; r < 3; ++r) {
        const BV3 txd = vec3::scale(vec3::cross(t[r], d), 1.0 / (2.0 * L0));
        for (int k = 0; k < 3; ++k) {
            B[r][k] = -t[r][k] / L0;
            B[r][3 + k] = txd[k];
            B[r][6 + k] = t[r][k] / L0;
            B[r][9 + k] = txd[k];
            B[3 + r][3 + k] = -t[r][k] / L0;
            B[3 + r][9 + k] = t[r][k] / L0;
        }
    }
    if (!want_tangent) {
        for (int i = 0; i < 12; ++i)
            for (int r = 0; r < 6; ++r) f[i] += L0 * B[r][i] * s[r];
        return;
    }
    // The strains' true derivative: a finite mean rotation turns the frame by
    // the spin Lt dtheta_m, not by dtheta_m itself, and the moment rows move
    // with the frame too.
    const BM33 Lt = spatial_tangent(thm);
    const BM33 LtT = transpose(Lt);
    double Bt[6][12];
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 12; ++k) Bt[r][k] = B[r][k];
    for (int r = 0; r < 3; ++r) {
        const BV3 a = mat_vec(LtT, vec3::scale(vec3::cross(t[r], d), 1.0 / (2.0 * L0)));
        const BV3 c = mat_vec(LtT, vec3::scale(vec3::cross(t[r], dth), 1.0 / (2.0 * L0)));
        for (int k = 0; k < 3; ++k) {
            Bt[r][3 + k] = Bt[r][9 + k] = a[k];
            Bt[3 + r][3 + k] += c[k];
            Bt[3 + r][9 + k] += c[k];
        }
    }
    for (int i = 0; i < 12; ++i) {
        for (int r = 0; r < 6; ++r) f[i] += L0 * B[r][i] * s[r];
        for (int j = 0; j < 12; ++j) {
            double v = 0.0;
            for (int r = 0; r < 6; ++r) v += B[r][i] * D[r] * Bt[r][j];
            K[12 * i + j] = L0 * v;
        }
    }
    // The force-dependent part: the frame's spin turns the section forces F
    // and moments Mv, and the chord's change turns the lever of F.
    const BV3 F = vec3::add(vec3::add(vec3::scale(t[0], s[0]), vec3::scale(t[1], s[1])), vec3::scale(t[2], s[2]));
    const BV3 Mv = vec3::add(vec3::add(vec3::scale(t[0], s[3]), vec3::scale(t[1], s[4])), vec3::scale(t[2], s[5]));
    const BM33 Fx = skew(F);
    BM33 FxL{}, MxL{}, dxFx{}, W{};
    mat_mul33_loc(Fx, Lt, FxL);
    mat_mul33_loc(skew(Mv), Lt, MxL);
    mat_mul33_loc(skew(d), Fx, dxFx);
    mat_mul33_loc(dxFx, Lt, W);
    // Groups: 0 u1, 1 theta1, 2 u2, 3 theta2.
    for (int cg : {1, 3}) {
        add_block(K, 0, cg, FxL, 0.5);
        add_block(K, 2, cg, FxL, -0.5);
        add_block(K, 1, cg, MxL, 0.5);
        add_block(K, 3, cg, MxL, -0.5);
        add_block(K, 1, cg, W, 0.25);
        add_block(K, 3, cg, W, 0.25);
    }
    for (int rg : {1, 3}) {
        add_block(K, rg, 0, Fx, -0.5);
        add_block(K, rg, 2, Fx, 0.5);
    }
}

void beam_mean_rotation_force(const BeamElasticData& b, const std::vector<double>& u, std::vector<double>& f,
                              MeanRotationTurn& turn) {
    if (!b.framed) {
        std::vector<double> K;
        beam_mean_rotation(b, u, f, K, false);
        return;
    }
    const double L0 = b.L0;
    const BeamMotion m = motion_of(b, u);
    const BV3& d = m.chord;
    int at = 0;
    while (at < turn.held && std::memcmp(turn.mean[at].data(), m.mean.data(), sizeof m.mean) != 0) ++at;
    if (at == turn.held) {
        if (turn.held < MeanRotationTurn::kHeld) {
            ++turn.held;
        } else {
            at = turn.next;
            turn.next = (turn.next + 1) % MeanRotationTurn::kHeld;
        }
        rodrigues_loc(m.mean, turn.R[at]);
        turn.mean[at] = m.mean;
    }
    BV3 t[3];
    double s[6];
    section_forces(b, b.e, L0, turn.R[at], m, t, s);
    // The routine's sums without its zero terms: for finite factors each adds
    // a zero of either sign to a sum that began at +0, which changes no bit.
    bool finite = std::isfinite(L0);
    for (double v : s) finite = finite && std::isfinite(v);
    if (!finite) {
        std::vector<double> K;
        beam_mean_rotation(b, u, f, K, false);
        return;
    }
    BV3 txd[3];
    for (int r = 0; r < 3; ++r) txd[r] = vec3::scale(vec3::cross(t[r], d), 1.0 / (2.0 * L0));
    f.assign(12, 0.0);
    for (int k = 0; k < 3; ++k) {
        double& f1 = f[static_cast<std::size_t>(k)];
        double& m1 = f[static_cast<std::size_t>(3 + k)];
        double& f2 = f[static_cast<std::size_t>(6 + k)];
        double& m2 = f[static_cast<std::size_t>(9 + k)];
        for (int r = 0; r < 3; ++r) {
            f1 += L0 * (-t[r][k] / L0) * s[r];
            m1 += L0 * txd[r][k] * s[r];
            f2 += L0 * (t[r][k] / L0) * s[r];
            m2 += L0 * txd[r][k] * s[r];
        }
        for (int r = 0; r < 3; ++r) {
            m1 += L0 * (-t[r][k] / L0) * s[3 + r];
            m2 += L0 * (t[r][k] / L0) * s[3 + r];
        }
    }
}

bool beam_corotational(const BeamElasticData& b, const std::vector<double>& u,
                       std::vector<double>& f, std::vector<double>& K) {
    f.assign(12, 0.0);
    K.assign(144, 0.0);
    const double L0 = vec3::norm(vec3::sub(b.X2, b.X1));
    const BV3 d = vec3::sub(vec3::add(b.X2, slice3(u, 6)), vec3::add(b.X1, slice3(u, 0)));
    const double l = vec3::norm(d);
    if (L0 < 1e-30 || l < 1e-30) return false;
    BV3 e1{}, e2{}, e3{};
    orthonormal_frame_loc(vec3::sub(b.X2, b.X1), b.n1, e1, e2, e3);
    const BM33 R0{e1[0], e2[0], e3[0], e1[1], e2[1], e3[1], e1[2], e2[2], e3[2]};
    const BV3 e1c = vec3::scale(d, 1.0 / l);
    const BV3 w = vec3::cross(e1, e1c);
    const double sw = vec3::norm(w), cw = vec3::dot(e1, e1c);
    BV3 psi{0.0, 0.0, 0.0};
    if (sw >= 1e-14) {
        psi = vec3::scale(w, std::atan2(sw, cw) / sw);
    } else if (cw <= 0.0) {
        BV3 a = e2;
        const double na = vec3::norm(a);
        if (na <= 1e-14 || std::abs(vec3::dot(a, e1)) / na > 0.9) a = {0.0, 1.0, 0.0};
        const BV3 ax = vec3::cross(e1, a);
        const double nax = vec3::norm(ax);
        if (nax > 1e-30) psi = vec3::scale(ax, kPi / nax);
    }
    BM33 Rpsi{}, Rr{};
    rodrigues_loc(psi, Rpsi);
    mat_mul33_loc(Rpsi, R0, Rr);
    const BM33 RrT = transpose(Rr);
    std::array<double, 12> ubar{};
    for (int i = 0; i < 2; ++i) {
        BM33 Q{}, tmp{}, loc{};
        rodrigues_loc(slice3(u, 3 + 6 * static_cast<std::size_t>(i)), Q);
        mat_mul33_loc(RrT, Q, tmp);
        mat_mul33_loc(tmp, R0, loc);
        const BV3 tb = rotvec_from_R_loc(loc);
        for (int k = 0; k < 3; ++k) ubar[6 * i + 3 + k] = tb[k];
    }
    ubar[6] = l - L0;
    const auto Kl = beam_local_stiffness(L0, b.G, b.J, b.E * b.A, b.E * b.I11, b.E * b.I22, 0.0, 0.0);
    std::array<double, 12> fl{};
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) fl[i] += Kl[12 * i + j] * ubar[j];
    // T = blockdiag(Rr x 4): f = T fl, K = T Kl T^T.
    auto T = [&Rr](int i, int j) { return (i / 3 == j / 3) ? Rr[3 * (i % 3) + (j % 3)] : 0.0; };
    std::array<double, 144> KT{};
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            if (i / 3 == j / 3) f[i] += T(i, j) * fl[j];
            double v = 0.0;
            for (int k = (j / 3) * 3; k < (j / 3) * 3 + 3; ++k) v += Kl[12 * i + k] * T(j, k);
            KT[12 * i + j] = v;  // Kl T^T
        }
    }
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            double v = 0.0;
            for (int k = (i / 3) * 3; k < (i / 3) * 3 + 3; ++k) v += T(i, k) * KT[12 * k + j];
            K[12 * i + j] = v;
        }
    return true;
}

}  // namespace quellarion
