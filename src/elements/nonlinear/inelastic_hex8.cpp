#include "elements/nonlinear/inelastic_hex8.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "elements/linear/c3d8i.hpp"
#include "elements/linear/c3d8r.hpp"
#include "elements/nonlinear/c3d8r_finite.hpp"
#include "elements/nonlinear/c3d8r_gamma_hourglass.hpp"
#include "elements/nonlinear/c3d8r_hourglass.hpp"
#include "elements/shapes/hex8.hpp"
#include "materials/finite_strain.hpp"
#include "materials/hardening.hpp"
#include "materials/return_mapping.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"
#include "model/step_kernel_state.hpp"

namespace quellarion {

namespace {

Hex8Coords hex_coords(const NodeCoords& coords) {
    if (coords.size() != 8) throw std::runtime_error("C3D8 需要 8 节点");
    Hex8Coords X{};
    for (std::size_t i = 0; i < 8; ++i) X[i] = coords[i];
    return X;
}

const double (*rows(const Hex8Grad& g))[3] { return reinterpret_cast<const double(*)[3]>(g.data()); }

bool is_plastic(const Material& m) { return m.inelastic && !m.plastic_points.empty(); }

void require_displacements(const SolidKernelArgs& a, std::size_t m) {
    if (a.u.size() != m || a.u_prev.size() != m)
        throw std::runtime_error("单元位移维度不匹配: " + a.type);
}

// compute_deformation_gradient at u_prev and u at the 8 points in one pass,
// the point innermost, each entry summed over the nodes in the same order.
void deformation_gradients(const Hex8Grad (&g)[8], const double* u_prev, const double* u, Eigen::Matrix3d (&Fn)[8],
                           Eigen::Matrix3d (&F)[8]) {
    double gT[8][3][8];
    for (int p = 0; p < 8; ++p)
        for (int n = 0; n < 8; ++n)
            for (int J = 0; J < 3; ++J) gT[n][J][p] = g[p][n][J];
    double fn[3][3][8], f[3][3][8];
    for (int i = 0; i < 3; ++i)
        for (int J = 0; J < 3; ++J)
            for (int p = 0; p < 8; ++p) fn[i][J][p] = f[i][J][p] = i == J ? 1.0 : 0.0;
    for (int n = 0; n < 8; ++n)
        for (int i = 0; i < 3; ++i)
            for (int J = 0; J < 3; ++J)
                for (int p = 0; p < 8; ++p) {
                    fn[i][J][p] += u_prev[3 * n + i] * gT[n][J][p];
                    f[i][J][p] += u[3 * n + i] * gT[n][J][p];
                }
    for (int p = 0; p < 8; ++p)
        for (int i = 0; i < 3; ++i)
            for (int J = 0; J < 3; ++J) {
                Fn[p](i, J) = fn[i][J][p];
                F[p](i, J) = f[i][J][p];
            }
}

// interpolate_nodal at the 8 points, the point innermost.
void point_values(const std::vector<double>& v, double (&out)[8]) {
    static const auto N_by_point = [] {
        std::array<std::array<double, 8>, 8> t{};  // shape function i at point p: [i][p]
        for (int p = 0; p < 8; ++p)
            for (int i = 0; i < 8; ++i) t[i][p] = gauss_point_shape_functions(p)[i];
        return t;
    }();
    for (double& x : out) x = 0.0;
    if (v.size() < 8) return;
    for (int i = 0; i < 8; ++i)
        for (int p = 0; p < 8; ++p) out[p] += N_by_point[i][p] * v[i];
}

// Symmetric part of G as a strain vector (shears doubled).
Vec6 sym_strain(const Eigen::Matrix3d& G) {
    return {G(0, 0), G(1, 1), G(2, 2), G(0, 1) + G(1, 0), G(0, 2) + G(2, 0), G(1, 2) + G(2, 1)};
}

Eigen::Matrix3d hughes_winget(const Eigen::Matrix3d& G) {
    const Eigen::Matrix3d W = 0.5 * (G - G.transpose());
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    return (I - 0.5 * W).inverse() * (I + 0.5 * W);
}

// What the points of one element share: D^-1 for the closed-form
// sensitivity, formed on first use (D is one per element).
class ElementConstants {
public:
    explicit ElementConstants(const Mat6& D) : D_(D) {
        for (double v : D) D_max_ = std::max(D_max_, std::abs(v));
    }
    const Mat6* D_inverse() {
        if (!tried_) {
            tried_ = true;
            ok_ = inv6(D_.data(), Dinv_.data());
        }
        return ok_ ? &Dinv_ : nullptr;
    }
    // The largest entry of D in magnitude.
    double D_max() const { return D_max_; }

private:
    const Mat6& D_;
    double D_max_ = 0.0;
    bool tried_ = false, ok_ = false;
    Mat6 Dinv_{};
};

// The update of one point as a function of the incremental gradient G: the
// history turned by the midpoint rotation of G, the symmetric part of G less
// the thermal strain as the increment, the material's return mapping.
struct PointUpdate {
    const KernelContext& ctx;
    const Mat6& D;
    const GaussPointState& old;
    const Material& material;
    double T;
    double dT;
    // The von Mises return on the state in place, its tangent in closed form:
    // the same stress and state as the general return, one copy of the state.
    bool isotropic;

    // C is formed only with tangent (creep and viscoelasticity always form it);
    // stress and state are the same either way.
    void run(const Eigen::Matrix3d& G, Vec6& sigma, GaussPointState& st, Mat6& C, bool tangent) const {
        Vec6 de = sym_strain(G);
        if (isotropic) {
            st = old;
            finite_rotate_state_in_place(st, hughes_winget(G));
            subtract_thermal_strain(material, T, dT, de);
            mises_return_in_place(D, de, material, T, sigma, st, C, tangent, true);
            return;
        }
        const GaussPointState turned = finite_rotate_state(old, hughes_winget(G));
        subtract_thermal_strain(material, T, dT, de);
        if (tangent || material.creep || material.viscoelastic) {
            radial_return_mapping(ctx, D, de, turned, material, T, sigma, st, C);
        } else {
            radial_return_mapping_core(D, de, turned, material, T, sigma, st, C, false);
        }
    }

    // Whether d sigma / d G has a closed form: an isotropic Mises material
    // with isotropic hardening and no back stress, without rate effects.
    bool closed_form() const {
        if (material.creep || material.viscoelastic || material.anisotropic) return false;
        if (material.inelastic && (material.hill || material.hardening == "KINEMATIC")) return false;
        for (double b : old.back_stress)
            if (b != 0.0) return false;
        return true;
    }

    // d sigma / d G_ij into S[r][3 i + j] in closed form, C the update's
    // tangent at G. sigma = r(Q sigma_n Q^T + D sym(G)) with Q the midpoint
    // rotation (I - W/2)^-1 (I + W/2), so dQ = (I - W/2)^-1 dW/2 (I + Q), and
    // the return r has d r / d trial = C D^-1. False where a difference step
    // could cross the yield surface: the quotient averages both sides there.
    bool closed_form_sensitivity(const Eigen::Matrix3d& G, const Mat6& C, ElementConstants& ec,
                                 double (&S)[6][9]) const {
        Mat3 A{}, Ainv{};
        double Wh[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                Wh[i][j] = 0.25 * (G(i, j) - G(j, i));
                A[i][j] = (i == j ? 1.0 : 0.0) - Wh[i][j];
            }
        if (!inv3(A, Ainv)) return false;
        double Q[3][3], sn[3][3], sQ[3][3], Cm[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                Q[i][j] = Ainv[i][j] + Ainv[i][0] * Wh[0][j] + Ainv[i][1] * Wh[1][j] + Ainv[i][2] * Wh[2][j];
        static constexpr int slot[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) sn[i][j] = old.stress[slot[i][j]];
        // sQ = sigma_n Q^T, Cm = (I + Q) sQ.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) sQ[i][j] = sn[i][0] * Q[j][0] + sn[i][1] * Q[j][1] + sn[i][2] * Q[j][2];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                Cm[i][j] = sQ[i][j] + Q[i][0] * sQ[0][j] + Q[i][1] * sQ[1][j] + Q[i][2] * sQ[2][j];
        bool plastic = false;
        const Mat6* Dinv = nullptr;
        if (material.inelastic) {
            Vec6 de = sym_strain(G);
            subtract_thermal_strain(material, T, dT, de);
            Vec6 s_tr{};
            for (int r = 0; r < 6; ++r) {
                const int i = r < 3 ? r : (r == 5 ? 1 : 0), j = r < 3 ? r : (r == 3 ? 1 : 2);
                s_tr[r] = Q[i][0] * sQ[0][j] + Q[i][1] * sQ[1][j] + Q[i][2] * sQ[2][j];
            }
            const double dmax = ec.D_max();
            double smax = 0.0;
            for (int r = 0; r < 6; ++r) {
                for (int k = 0; k < 6; ++k) s_tr[r] += D[6 * r + k] * de[k];
                smax = std::max(smax, std::abs(old.stress[r]));
            }
            const double q = von_mises_stress(s_tr);
            double sy0 = 0.0, h0 = 0.0;
            interp_hardening(material, old.peeq, T, sy0, h0);
            // Far beyond what the difference step of 1e-7 in G moves q.
            if (std::abs(q - sy0) <= 1e-4 * (dmax + smax) + 1e-12 * std::max(1.0, sy0)) return false;
            plastic = q > sy0;
            if (plastic) {
                Dinv = ec.D_inverse();
                if (Dinv == nullptr) return false;
            }
        }
        const Mat6& tangent = plastic ? C : D;
        for (int i = 0; i < 3; ++i) {
            const int c = slot[i][i];
            for (int r = 0; r < 6; ++r) S[r][4 * i] = tangent[6 * r + c];
        }
        // G_ij and G_ji turn the history by opposite amounts.
        static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        for (const auto& ij : pairs) {
            const int i = ij[0], j = ij[1], c = slot[i][j];
            // X = (Ainv_i Cm_j^T - Ainv_j Cm_i^T) / 4, as the stress vector of X + X^T.
            double X[3][3];
            for (int m = 0; m < 3; ++m)
                for (int l = 0; l < 3; ++l) X[m][l] = 0.25 * (Ainv[m][i] * Cm[j][l] - Ainv[m][j] * Cm[i][l]);
            double dturn[6] = {2.0 * X[0][0], 2.0 * X[1][1], 2.0 * X[2][2],
                               X[0][1] + X[1][0], X[0][2] + X[2][0], X[1][2] + X[2][1]};
            if (plastic) {
                // The return sees the turn through C D^-1.
                double e[6];
                for (int k = 0; k < 6; ++k) {
                    double v = 0.0;
                    for (int l = 0; l < 6; ++l) v += (*Dinv)[6 * k + l] * dturn[l];
                    e[k] = v;
                }
                for (int r = 0; r < 6; ++r) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += C[6 * r + k] * e[k];
                    dturn[r] = v;
                }
            }
            for (int r = 0; r < 6; ++r) {
                S[r][3 * i + j] = tangent[6 * r + c] + dturn[r];
                S[r][3 * j + i] = tangent[6 * r + c] - dturn[r];
            }
        }
        return true;
    }

    // d sigma / d G_ij into S[r][3 i + j], by central differences of the
    // update: where a point sits on its yield surface the quotient is the
    // mean of the loading and unloading responses, as the element's own
    // difference quotient sees it, and creep and viscoelasticity need no
    // tangent of their own.
    void sensitivity(const Eigen::Matrix3d& G, double (&S)[6][9]) const {
        constexpr double h = 1e-7;
        GaussPointState scratch;
        Mat6 unused{};
        Vec6 sp{}, sm{};
        // A step in G_ii leaves the skew part of G, and so the turned history,
        // as it is.
        const TurnedHistory at_G = isotropic ? turned_history(G) : TurnedHistory{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                Eigen::Matrix3d Gp = G, Gm = G;
                Gp(i, j) += h;
                Gm(i, j) -= h;
                if (isotropic) {
                    stress_from(Gp, i == j ? at_G : turned_history(Gp), scratch, sp);
                    stress_from(Gm, i == j ? at_G : turned_history(Gm), scratch, sm);
                } else {
                    run(Gp, sp, scratch, unused, false);
                    run(Gm, sm, scratch, unused, false);
                }
                for (int r = 0; r < 6; ++r) S[r][3 * i + j] = (sp[r] - sm[r]) / (2.0 * h);
            }
    }

    // The stress of the isotropic run() alone: of the turned history the
    // return reads only the stress, back stress and plastic strain, so the
    // strains are neither copied nor turned (scratch's are left as they fall).
    struct TurnedHistory {
        Vec6 stress{}, back_stress{};
    };
    TurnedHistory turned_history(const Eigen::Matrix3d& G) const {
        const Eigen::Matrix3d R = hughes_winget(G);
        TurnedHistory t{old.stress, old.back_stress};
        finite_rotate_voigt_in_place(t.stress, R, false);
        finite_rotate_voigt_in_place(t.back_stress, R, false);
        return t;
    }
    void stress_from(const Eigen::Matrix3d& G, const TurnedHistory& turned, GaussPointState& scratch,
                     Vec6& sigma) const {
        Vec6 de = sym_strain(G);
        scratch.stress = turned.stress;
        scratch.back_stress = turned.back_stress;
        scratch.peeq = old.peeq;
        subtract_thermal_strain(material, T, dT, de);
        Mat6 unused;
        mises_return_in_place(D, de, material, T, sigma, scratch, unused, false, true);
    }
};

// What the consistent tangent keeps of each point.
struct FinitePoint {
    double w = 0.0, J = 0.0, c = 0.0;
    Eigen::Matrix3d F, Fmid_inv, G;
    // Spatial gradients F^-T grad N_b and reference gradients grad N_b, by
    // component over the nodes b (written long before they are read as vectors).
    alignas(64) double n[3][8];
    alignas(64) double g[3][8];
    Vec6 sigma{};
    double dsigma_dG[6][9];
};

// The eight nodes b of a column block as L vectors of W doubles, W the width
// of the processor's registers (4 with AVX2, 2 otherwise): the loops over the
// nodes become a few vector operations whatever the vectoriser makes of the
// nests around them. Every node sees the same operations at either width.
template <int W>
struct LaneType;
template <>
struct LaneType<2> {
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct LaneType<4> {
    typedef double type __attribute__((vector_size(32)));
};

template <int W>
struct Nodes {
    using Lane = typename LaneType<W>::type;
    static constexpr int L = 8 / W;
    Lane v[L];

    static Nodes load(const double* p) {
        Nodes r;
        __builtin_memcpy(r.v, p, sizeof r.v);
        return r;
    }
    static Nodes zero() {
        Nodes r;
        for (Lane& x : r.v) x = Lane{};
        return r;
    }
    void store(double* p) const { __builtin_memcpy(p, v, sizeof v); }
    Nodes& operator+=(const Nodes& o) {
        for (int m = 0; m < L; ++m) v[m] += o.v[m];
        return *this;
    }
    Nodes& operator-=(const Nodes& o) {
        for (int m = 0; m < L; ++m) v[m] -= o.v[m];
        return *this;
    }
    friend Nodes operator+(const Nodes& a, const Nodes& b) {
        Nodes r = a;
        return r += b;
    }
    friend Nodes operator-(const Nodes& a, const Nodes& b) {
        Nodes r = a;
        return r -= b;
    }
    friend Nodes operator*(double s, const Nodes& a) {
        Nodes r;
        for (int m = 0; m < L; ++m) r.v[m] = s * a.v[m];
        return r;
    }
    friend Nodes operator/(const Nodes& a, double s) {
        Nodes r;
        for (int m = 0; m < L; ++m) r.v[m] = a.v[m] / s;
        return r;
    }
};

// K = d fe / d u of the F-bar force
//   fe_a = sum_p w Jbar dev(sigma) n_a + pbar sum_p w J n_a,
// pbar the volume mean of tr(sigma) / 3, sigma of G = (Fb - Fbn) Fmid^-1 with
// Fb = (Jbar / J)^(1/3) F: dG = (I - G/2) dFb Fmid^-1, dn_a = -n_b n_a,k and
// dJ = J n_b,k for the displacement (b, k), dJbar = gvol_bk / V.
// Every term of a point is n_a,j times something of (i, j) and the column, so
// the point's part is X_p[i][j][col] and K_(a,i),col = sum_p,j n_pa,j X_p[i][j][col]
// is one product over the 24 (p, j); the pressure mean adds gvol dpbar^T.
// Columns (b, k) are held k-major: X_p[i][j][k] holds the nodes b.
template <int W>
[[gnu::always_inline]] inline void consistent_tangent_at_width(const FinitePoint (&fp)[8], const double (&gvol)[24],
                                                              const double (&gvol_by_component)[3][8], double V,
                                                              double Wsum, double Jbar, double pbar, double* K) {
    using N8 = Nodes<W>;
    using Lane = typename N8::Lane;
    constexpr int L = N8::L;
    N8 X[8][3][3][3];
    N8 dpbar[3] = {N8::zero(), N8::zero(), N8::zero()};
    N8 gvolT[3];
    for (int k = 0; k < 3; ++k) gvolT[k] = N8::load(gvol_by_component[k]);
    static constexpr int slot[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
    for (int p = 0; p < 8; ++p) {
        const FinitePoint& q = fp[p];
        const auto& S = q.dsigma_dG;
        double Bm[3][3], FM[3][3], M0[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                Bm[i][j] = (i == j ? 1.0 : 0.0) - 0.5 * q.G(i, j);
                FM[i][j] = q.F(i, 0) * q.Fmid_inv(0, j) + q.F(i, 1) * q.Fmid_inv(1, j) + q.F(i, 2) * q.Fmid_inv(2, j);
            }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) M0[i][j] = Bm[i][0] * FM[0][j] + Bm[i][1] * FM[1][j] + Bm[i][2] * FM[2][j];
        double s0[6] = {};
        double H[3][6][3] = {};  // H[k][r][j] = c sum_i S[r][3 i + j] Bm(i, k)
        for (int r = 0; r < 6; ++r)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    s0[r] += S[r][3 * i + j] * M0[i][j];
                    for (int k = 0; k < 3; ++k) H[k][r][j] += S[r][3 * i + j] * Bm[i][k];
                }
        for (auto& Hk : H)
            for (auto& Hkr : Hk)
                for (double& v : Hkr) v *= q.c;
        const double trs = (q.sigma[0] + q.sigma[1] + q.sigma[2]) / 3.0;
        const double sd[3][3] = {{q.sigma[0] - trs, q.sigma[3], q.sigma[4]},
                                 {q.sigma[3], q.sigma[1] - trs, q.sigma[5]},
                                 {q.sigma[4], q.sigma[5], q.sigma[2] - trs}};
        N8 nT[3], gb[3], snT[3], gamT[3];
        for (int i = 0; i < 3; ++i) {
            nT[i] = N8::load(q.n[i]);
            gb[i] = N8::load(q.g[i]);
        }
        for (int i = 0; i < 3; ++i) {
            snT[i] = sd[i][0] * nT[0] + sd[i][1] * nT[1] + sd[i][2] * nT[2];
            gamT[i] = q.Fmid_inv(0, i) * gb[0] + q.Fmid_inv(1, i) * gb[1] + q.Fmid_inv(2, i) * gb[2];
        }
        const double w = q.w;
        const double wJ = w * Jbar;
        const double wp = pbar * w * q.J;
        const double c3 = q.c / 3.0, VJ = V * Jbar, wW = w / Wsum, wV = w / V;
        auto& Xp = X[p];
        for (int k = 0; k < 3; ++k) {
            const N8 dc = c3 * (gvolT[k] / VJ - nT[k]);
            const N8 wv = wV * gvolT[k];
            N8 ds[6];
            for (int r = 0; r < 6; ++r)
                ds[r] = s0[r] * dc + (H[k][r][0] * gamT[0] + H[k][r][1] * gamT[1] + H[k][r][2] * gamT[2]);
            const N8 dtr = (ds[0] + ds[1] + ds[2]) / 3.0;
            dpbar[k] += wW * dtr;
            for (int r = 0; r < 3; ++r) ds[r] -= dtr;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) Xp[i][j][k] = wJ * ds[slot[i][j]] + sd[i][j] * wv;
            for (int i = 0; i < 3; ++i) {
                Xp[i][k][k] -= wJ * snT[i] + wp * nT[i];
                Xp[i][i][k] += wp * nT[k];
            }
        }
    }
    // A row at a time, its 24 columns in 3 L lanes.
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 8; ++a) {
            const int row = 3 * a + i;
            Lane acc[3][L];
            for (int k = 0; k < 3; ++k)
                for (int m = 0; m < L; ++m) acc[k][m] = gvol[row] * dpbar[k].v[m];
            for (int p = 0; p < 8; ++p)
                for (int j = 0; j < 3; ++j) {
                    const double s = fp[p].n[j][a];
                    const N8* x = X[p][i][j];
                    for (int k = 0; k < 3; ++k)
                        for (int m = 0; m < L; ++m) acc[k][m] += s * x[k].v[m];
                }
            double out[3][8];
            __builtin_memcpy(out, acc, sizeof out);
            for (int b = 0; b < 8; ++b)
                for (int k = 0; k < 3; ++k) K[24 * row + 3 * b + k] = out[k][b];
        }
}

// K = sum_p w_p Bb_p^T C_p Bb_p of the B-bar hexahedron. The normal rows of
// Bb are g_b,k e_k + v_b,k (v = the mean row bm less g / 3), its shear rows
// the usual pairs of g, so Y_p = w C Bb has a few terms per column. Row (a, i)
// of Bb^T Y_p is g_a,i Y_i + v_a,i (Y_0 + Y_1 + Y_2) plus two shears; summed
// over the points the bm part is bm_a,i times the sum of all Y_0 + Y_1 + Y_2,
// which leaves three rows of each point's Y per row of K. Columns (b, k)
// k-major as above.
template <int W>
[[gnu::always_inline]] inline void small_strain_tangent_at_width(const Hex8Grad (&g)[8], const double (&w)[8],
                                                                const double (&bm)[24], const Mat6 (&C)[8],
                                                                double* K) {
    using N8 = Nodes<W>;
    using Lane = typename N8::Lane;
    constexpr int L = N8::L;
    N8 Y[8][6][3];  // w C Bb, its rows 0..2 less a third of their sum
    N8 total[3] = {N8::zero(), N8::zero(), N8::zero()};
    for (int p = 0; p < 8; ++p) {
        double gT[3][8], vT[3][8];
        for (int b = 0; b < 8; ++b)
            for (int k = 0; k < 3; ++k) {
                gT[k][b] = g[p][b][k];
                vT[k][b] = bm[3 * b + k] - g[p][b][k] / 3.0;
            }
        N8 gn[3], vn[3];
        for (int k = 0; k < 3; ++k) {
            gn[k] = N8::load(gT[k]);
            vn[k] = N8::load(vT[k]);
        }
        const Mat6& Cp = C[p];
        static constexpr int shear[3][2][2] = {{{3, 1}, {4, 2}}, {{3, 0}, {5, 2}}, {{4, 0}, {5, 1}}};
        for (int r = 0; r < 6; ++r) {
            const double* c = &Cp[6 * r];
            const double csum = c[0] + c[1] + c[2];
            for (int k = 0; k < 3; ++k)
                Y[p][r][k] = w[p] * (c[k] * gn[k] + csum * vn[k] + c[shear[k][0][0]] * gn[shear[k][0][1]] +
                                     c[shear[k][1][0]] * gn[shear[k][1][1]]);
        }
        for (int k = 0; k < 3; ++k) {
            const N8 sum = Y[p][0][k] + Y[p][1][k] + Y[p][2][k];
            total[k] += sum;
            const N8 third = sum / 3.0;
            for (int r = 0; r < 3; ++r) Y[p][r][k] -= third;
        }
    }
    // The rows of Y that row i of Bb^T meets besides Y_i: its two shears.
    static constexpr int shear_rows[3][2][2] = {{{3, 1}, {4, 2}}, {{3, 0}, {5, 2}}, {{4, 0}, {5, 1}}};
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i) {
            const int row = 3 * a + i;
            Lane acc[3][L];
            for (int k = 0; k < 3; ++k)
                for (int m = 0; m < L; ++m) acc[k][m] = bm[row] * total[k].v[m];
            const int s0 = shear_rows[i][0][0], j0 = shear_rows[i][0][1];
            const int s1 = shear_rows[i][1][0], j1 = shear_rows[i][1][1];
            for (int p = 0; p < 8; ++p) {
                const double t0 = g[p][a][i], t1 = g[p][a][j0], t2 = g[p][a][j1];
                for (int k = 0; k < 3; ++k)
                    for (int m = 0; m < L; ++m)
                        acc[k][m] += t0 * Y[p][i][k].v[m] + t1 * Y[p][s0][k].v[m] + t2 * Y[p][s1][k].v[m];
            }
            double out[3][8];
            __builtin_memcpy(out, acc, sizeof out);
            for (int b = 0; b < 8; ++b)
                for (int k = 0; k < 3; ++k) K[24 * row + 3 * b + k] = out[k][b];
        }
}

__attribute__((target("avx2"))) void small_strain_tangent_avx2(const Hex8Grad (&g)[8], const double (&w)[8],
                                                              const double (&bm)[24], const Mat6 (&C)[8], double* K) {
    small_strain_tangent_at_width<4>(g, w, bm, C, K);
}

void small_strain_tangent_sse2(const Hex8Grad (&g)[8], const double (&w)[8], const double (&bm)[24],
                               const Mat6 (&C)[8], double* K) {
    small_strain_tangent_at_width<2>(g, w, bm, C, K);
}

void small_strain_tangent(const Hex8Grad (&g)[8], const double (&w)[8], const double (&bm)[24], const Mat6 (&C)[8],
                          double* K) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? small_strain_tangent_avx2 : small_strain_tangent_sse2)(g, w, bm, C, K);
}

__attribute__((target("avx2"))) void consistent_tangent_avx2(const FinitePoint (&fp)[8], const double (&gvol)[24],
                                                            const double (&gvol_by_component)[3][8], double V,
                                                            double W, double Jbar, double pbar, double* K) {
    consistent_tangent_at_width<4>(fp, gvol, gvol_by_component, V, W, Jbar, pbar, K);
}

void consistent_tangent_sse2(const FinitePoint (&fp)[8], const double (&gvol)[24],
                             const double (&gvol_by_component)[3][8], double V, double W, double Jbar,
                             double pbar, double* K) {
    consistent_tangent_at_width<2>(fp, gvol, gvol_by_component, V, W, Jbar, pbar, K);
}

// The AVX2 copy where the processor has it: no FMA, so the same bits.
void consistent_tangent(const FinitePoint (&fp)[8], const double (&gvol)[24],
                            const double (&gvol_by_component)[3][8], double V, double W, double Jbar,
                            double pbar, double* K) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? consistent_tangent_avx2 : consistent_tangent_sse2)(fp, gvol, gvol_by_component, V, W, Jbar, pbar, K);
}

}  // namespace

void hex8_small_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                     std::vector<double>& K, ElementState& new_state,
                                     Hex8PointUpdate point_update) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad g[8];
    double detJ[8];
    gauss_point_gradients(X, g, detJ, true);
    // The mean volumetric row of mean_dilatation_Bvol, summed as its loops
    // take the points (xi slowest).
    static constexpr int mean_order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    double bm[24] = {};
    double V = 0.0;
    for (int p : mean_order) {
        const double* gp = &g[p][0][0];
        for (int c = 0; c < 24; ++c) bm[c] += gp[c] / 3.0 * detJ[p];
        V += detJ[p];
    }
    for (double& v : bm) v /= V;
    double du[24];
    for (int i = 0; i < 24; ++i) du[i] = a.u[i] - a.u_prev[i];
    fe.assign(24, 0.0);
    K.resize(576);
    new_state.point_states.assign(8, GaussPointState{});
    const bool first_increment = step_kernel_state_of(a.ctx).first_increment;
    const bool isotropic = point_update == Hex8PointUpdate::fastest && isotropic_mises_return(a.material);
    Mat6 C[8];
    double T_at[8], dT_at[8];
    point_values(a.T, T_at);
    point_values(a.dT, dT_at);
    for (int p = 0; p < 8; ++p) {
        // B - Bv + Bm of B_matrix, B_volumetric and the mean, entry by entry.
        double Bb[144];
        for (int i = 0; i < 8; ++i) {
            const int c = 3 * i;
            const double b[3] = {g[p][i][0], g[p][i][1], g[p][i][2]};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) Bb[24 * r + c + k] = ((r == k ? b[k] : 0.0) - b[k] / 3.0) + bm[c + k];
            for (int r = 3; r < 6; ++r)
                for (int k = 0; k < 3; ++k) Bb[24 * r + c + k] = 0.0;
            Bb[3 * 24 + c] = b[1] + 0.0;
            Bb[3 * 24 + c + 1] = b[0] + 0.0;
            Bb[4 * 24 + c] = b[2] + 0.0;
            Bb[4 * 24 + c + 2] = b[0] + 0.0;
            Bb[5 * 24 + c + 1] = b[2] + 0.0;
            Bb[5 * 24 + c + 2] = b[1] + 0.0;
        }
        const double Tp = T_at[p];
        const double dTp = dT_at[p];
        // B_times's sums, the six of them side by side.
        Vec6 de{};
        for (int c = 0; c < 24; ++c)
            for (int k = 0; k < 6; ++k) de[k] += Bb[24 * k + c] * du[c];
        subtract_thermal_strain(a.material, Tp, dTp, de);
        Vec6 s{};
        const GaussPointState& old = old_point(a.old_state, static_cast<std::size_t>(p));
        GaussPointState& st = new_state.point_states[p];
        if (isotropic) {
            st = old;
            mises_return_in_place(a.D, de, a.material, Tp, s, st, C[p], true, true);
        } else {
            radial_return_mapping(a.ctx, a.D, de, old, a.material, Tp, s, st, C[p]);
        }
        // The tangent of the force the element returns, also where a point
        // starts the iteration on its yield surface.
        if (!first_increment) yield_surface_mean_tangent(a.D, de, old, a.material, Tp, C[p]);
        // add_BT_sigma's sums, node by node side by side.
        double bs[24] = {};
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 24; ++c) bs[c] += Bb[24 * k + c] * s[k];
        for (int c = 0; c < 24; ++c) fe[c] += detJ[p] * bs[c];
    }
    small_strain_tangent(g, detJ, bm, C, K.data());
}

bool hex8_finite_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                      std::vector<double>& K, ElementState& new_state,
                                      Hex8FiniteTangent tangent, Hex8PointUpdate point_update) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad g[8];
    double detJ[8], Jn[8], Jp[8];
    Eigen::Matrix3d Fn[8], F[8];
    double V = 0.0, sum_Jn = 0.0, sum_J = 0.0;
    gauss_point_gradients(X, g, detJ);
    deformation_gradients(g, a.u_prev.data(), a.u.data(), Fn, F);
    for (int p = 0; p < 8; ++p) {
        Jn[p] = Fn[p].determinant();
        Jp[p] = F[p].determinant();
        V += detJ[p];
        sum_Jn += Jn[p] * detJ[p];
        sum_J += Jp[p] * detJ[p];
    }
    const double Jbar_n = V > 1e-30 ? sum_Jn / V : 1.0;
    const double Jbar = V > 1e-30 ? sum_J / V : 1.0;

    const bool own_parts = tangent == Hex8FiniteTangent::material_and_stress;
    const bool consistent = tangent == Hex8FiniteTangent::consistent;
    const bool isotropic = point_update == Hex8PointUpdate::fastest && isotropic_mises_return(a.material);
    fe.assign(24, 0.0);
    // The consistent tangent writes every entry of K itself.
    if (consistent) K.resize(576);
    else if (own_parts) K.assign(576, 0.0);
    new_state.point_states.assign(8, GaussPointState{});
    ElementConstants constants(a.D);
    double T_at[8], dT_at[8];
    point_values(a.T, T_at);
    point_values(a.dT, dT_at);
    double gvol[24] = {};
    double W = 0.0, P = 0.0;
    double BL[6 * 24];
    FinitePoint fp[8];
    bool smooth = V > 1e-30;
    for (int p = 0; p < 8; ++p) {
        const double J = Jp[p];
        if (!(J > 0.0) || !std::isfinite(J)) throw std::domain_error("C3D8: non-positive deformation Jacobian");
        const double ratio_n = Jbar_n / std::max(Jn[p], 1e-16);
        const double ratio = Jbar / std::max(J, 1e-16);
        const double cn = std::cbrt(std::max(ratio_n, 1e-16));
        const double c = std::cbrt(std::max(ratio, 1e-16));
        smooth = smooth && J > 1e-16 && ratio > 1e-16;
        const Eigen::Matrix3d Fbn = cn * Fn[p];
        const Eigen::Matrix3d Fb = c * F[p];
        const Eigen::Matrix3d Fmid = 0.5 * (Fbn + Fb);
        const Eigen::Matrix3d Fmid_inv = Fmid.inverse();
        const Eigen::Matrix3d G = (Fb - Fbn) * Fmid_inv;
        const GaussPointState& old = old_point(a.old_state, static_cast<std::size_t>(p));
        const bool no_back_stress = std::all_of(old.back_stress.begin(), old.back_stress.end(),
                                                [](double b) { return b == 0.0; });
        const PointUpdate update{a.ctx, a.D, old, a.material, T_at[p], dT_at[p], isotropic && no_back_stress};
        Vec6 sigma{};
        Mat6 C{};
        GaussPointState& st = new_state.point_states[p];
        const bool closed = consistent && update.closed_form();
        update.run(G, sigma, st, C, own_parts || closed);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) st.deformation_gradient[3 * i + j] = F[p](i, j);

        if (own_parts) {
            const Vec6 S = cauchy_to_pk2(sigma, F[p]);
            compute_solid_BL_and_Ksigma(8, rows(g[p]), a.u.data(), BL, S, detJ[p], K.data());
            add_BTDB(BL, C, detJ[p], K.data(), 24);
        }

        // Deviatoric Kirchhoff stress at the point, pressure as the element mean.
        double tau[6];
        for (int k = 0; k < 6; ++k) tau[k] = Jbar * sigma[k];
        const double pr = (tau[0] + tau[1] + tau[2]) / 3.0;
        const Eigen::Matrix3d FinvT = F[p].inverse().transpose();
        Eigen::Matrix3d td;
        td << tau[0] - pr, tau[3], tau[4], tau[3], tau[1] - pr, tau[5], tau[4], tau[5], tau[2] - pr;
        FinitePoint& q = fp[p];
        for (int n = 0; n < 8; ++n) {
            const Eigen::Vector3d na = FinvT * Eigen::Vector3d(g[p][n][0], g[p][n][1], g[p][n][2]);
            const Eigen::Vector3d fa = detJ[p] * (td * na);
            for (int i = 0; i < 3; ++i) {
                fe[3 * n + i] += fa(i);
                gvol[3 * n + i] += J * detJ[p] * na(i);
                q.n[i][n] = na(i);
                q.g[i][n] = g[p][n][i];
            }
        }
        W += detJ[p];
        P += pr * detJ[p];
        if (consistent) {
            q.w = detJ[p];
            q.J = J;
            q.c = c;
            q.F = F[p];
            q.Fmid_inv = Fmid_inv;
            q.G = G;
            q.sigma = sigma;
            if (!closed || !update.closed_form_sensitivity(G, C, constants, q.dsigma_dG))
                update.sensitivity(G, q.dsigma_dG);
        }
    }
    if (W > 0.0) {
        for (int i = 0; i < 24; ++i) fe[i] += gvol[i] * P / (W * Jbar);
    }
    if (!consistent) return true;
    if (!smooth || !(W > 0.0)) return false;
    double gvol_by_component[3][8];
    for (int b = 0; b < 8; ++b)
        for (int k = 0; k < 3; ++k) gvol_by_component[k][b] = gvol[3 * b + k];
    consistent_tangent(fp, gvol, gvol_by_component, V, W, Jbar, P / (W * Jbar), K.data());
    return true;
}

void c3d8r_small_strain_force_tangent(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                      std::vector<double>& fe, std::vector<double>& K,
                                      ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    const bool plastic = is_plastic(a.material);
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    const double Tm = mean_nodal(a.T, 8);
    const double dTm = mean_nodal(a.dT, 8);
    std::vector<double> du(24);
    for (int i = 0; i < 24; ++i) du[i] = a.u[i] - a.u_prev[i];
    Vec6 de = B_times(B.data(), du, 24);
    subtract_thermal_strain(a.material, Tm, dTm, de);
    new_state.point_states.assign(1, GaussPointState{});
    Vec6 s{};
    Mat6 C{};
    radial_return_mapping(a.ctx, a.D, de, old_point(a.old_state, 0), a.material, Tm, s,
                          new_state.point_states[0], C);
    fe.assign(24, 0.0);
    K.assign(576, 0.0);
    add_BT_sigma(B.data(), s, V, fe.data(), 24);
    add_BTDB(B.data(), C, V, K.data(), 24);

    // The one-point element needs its hourglass stiffness also with enhanced
    // control, or its tangent is singular in the hourglass modes.
    Mat6 Dhg = a.D;
    const double C1212 = std::max(C[3 * 6 + 3], 1e-30);
    if (plastic) {
        const double D1212 = std::max(a.D[3 * 6 + 3], 1e-30);
        bool set = false;
        double G = 0.0;
        if (sw.hg_dep_blend_set) {
            const double beta = sw.hg_dep_blend;
            const double bl = std::min(beta, 1.0);
            G = beta < 0.0 ? C1212 : (1.0 - bl) * D1212 + bl * C1212;
            set = true;
        } else if (sw.hg_dep) {
            G = C1212;
            set = true;
        }
        if (set)
            for (int k = 3; k < 6; ++k) Dhg[6 * k + k] = G;
    }
    Hex8Coords Xhg = X;
    if (plastic && sw.updated_hg) {
        for (int n = 0; n < 8; ++n)
            for (int i = 0; i < 3; ++i) Xhg[n][i] += a.u[3 * n + i];
    }
    Hex8K Khg{};
    c3d8r_add_stiffness_hourglass(Xhg, Dhg, a.hourglass_scale, Khg);
    if (plastic && sw.gamma_force) {
        c3d8r_linear_plastic_gamma_hg_force_only(X, b, V, a.D, a.hourglass_scale, sw.hg_dep, C1212,
                                                 a.u.data(), fe.data());
    } else {
        for (int r = 0; r < 24; ++r) {
            double v = 0.0;
            for (int c = 0; c < 24; ++c) v += Khg[24 * r + c] * a.u[c];
            fe[r] += v;
        }
    }
    for (int k = 0; k < 576; ++k) K[k] += Khg[k];
}

void c3d8r_finite_strain_path(const SolidKernelArgs& a, std::vector<double>& fe,
                              std::vector<double>* ke, ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad b0{};
    double V0 = 0.0;
    c3d8r_uniform_strain_gradient(X, b0, V0);
    new_state.point_states.assign(1, GaussPointState{});
    c3d8r_finite_force_tangent(a.ctx, X, a.D, a.material, a.u_prev.data(), a.u.data(),
                               old_point(a.old_state, 0), new_state.point_states[0],
                               mean_nodal(a.T, 8), mean_nodal(a.dT, 8), b0, V0, a.enhanced,
                               a.hourglass_scale, fe, ke);
}

void c3d8r_gamma_hourglass_path(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                std::vector<double>& fe, std::vector<double>* ke,
                                ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    new_state.point_states.assign(1, GaussPointState{});
    c3d8r_linear_plastic_gamma_hg_force_tangent(
        a.ctx, X, b, V, B, a.D, a.material, a.u_prev.data(), a.u.data(), old_point(a.old_state, 0),
        mean_nodal(a.T, 8), mean_nodal(a.dT, 8), a.hourglass_scale, sw.hg_dep,
        new_state.point_states[0], fe, ke);
}

void c3d8r_mixed_hourglass_path(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                std::vector<double>& fe, std::vector<double>* ke,
                                ElementState& new_state) {
    const Hex8Coords X = hex_coords(a.coords);
    require_displacements(a, 24);
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_strain_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    new_state.point_states.assign(1, GaussPointState{});
    c3d8r_linear_plastic_mixed_hg_tangent(
        a.ctx, X, B, V, a.D, a.material, a.u_prev.data(), a.u.data(), old_point(a.old_state, 0),
        mean_nodal(a.T, 8), mean_nodal(a.dT, 8), a.hourglass_scale,
        MixedHourglassOptions{sw.mixed_blend, sw.mixed_analytic}, new_state.point_states[0], fe, ke);
}

void c3d8i_linear_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                std::vector<double>& K, ElementState& new_state) {
    require_displacements(a, 3 * a.coords.size());
    K = c3d8i_stiffness(a.coords, a.D);
    fe.assign(24, 0.0);
    for (int r = 0; r < 24; ++r) {
        double v = 0.0;
        for (int c = 0; c < 24; ++c) v += K[24 * r + c] * a.u[c];
        fe[r] = v;
    }
    const std::vector<double> fth = linear_path_thermal_force(a, a.D);
    for (std::size_t i = 0; i < fth.size() && i < fe.size(); ++i) fe[i] -= fth[i];
    new_state.point_states.clear();
}

}  // namespace quellarion
