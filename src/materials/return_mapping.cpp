/*
 * Turns a strain increment into stress, updated point state and tangent by an elastic trial step
 * followed, past yield, by a plastic return. radial_return_mapping sends creep and viscoelastic
 * materials to their own updates and the rest to the core, which hands von Mises points to
 * mises_return_in_place and solves the others by iterating on a 6x6 system. Both paths reduce the
 * return to one unknown, the plastic multiplier dl. The kinematic case gets its tangent by running
 * the core again with shifted strains, so each run must start from the same unchanged old state.
 */
#include "materials/return_mapping.hpp"

#include <algorithm>
#include <cmath>

#include "materials/creep.hpp"
#include "materials/hardening.hpp"
#include "materials/viscoelastic.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

// Matrices are stored by rows, with entry (i, j) at 6 * i + j, so entry (1, 2) is element 8.
Vec6 mul(const Mat6& A, const Vec6& x) {
    Vec6 y{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) y[i] += A[6 * i + j] * x[j];
    return y;
}

double dot(const Vec6& a, const Vec6& b) {
    double s = 0.0;
    for (int i = 0; i < 6; ++i) s += a[i] * b[i];
    return s;
}

Mat6 matmul(const Mat6& A, const Mat6& B) {
    Mat6 C{};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 6; ++j) C[6 * i + j] += A[6 * i + k] * B[6 * k + j];
    return C;
}

// C = A^-1 - u u^T / (n . u + hh) with A = D^-1 + b (P - n n^T), u = A^-1 n.
Mat6 consistent_tangent(const Mat6& D, const Mat6& P, const Vec6& n, double b, double hh) {
    Mat6 Dinv{};
    if (!inv6(D.data(), Dinv.data())) Dinv = D;
    Mat6 A{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            A[6 * i + j] = Dinv[6 * i + j] + b * (P[6 * i + j] - n[i] * n[j]);
    Mat6 Ainv{};
    if (!inv6(A.data(), Ainv.data())) Ainv = D;
    const Vec6 u = mul(Ainv, n);
    double d = dot(n, u) + hh;
    if (std::abs(d) < 1e-30) d = 1e-30;
    Mat6 C{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) C[6 * i + j] = Ainv[6 * i + j] - u[i] * u[j] / d;
    return C;
}

// M = c I + (dl / sy) D P.
Mat6 return_matrix(const Mat6& DP, double c, double dl, double sy) {
    Mat6 M{};
    for (int i = 0; i < 36; ++i) M[i] = dl / sy * DP[i];
    // The step of 7 walks the diagonal of the row-stored matrix: 0, 7, 14 and on to 35.
    for (int i = 0; i < 6; ++i) M[7 * i] += c;
    return M;
}

}  // namespace

namespace {

// The von Mises form of eval_hill_P.
constexpr Mat6 kMisesP = {1.0, -0.5, -0.5, 0.0, 0.0, 0.0, -0.5, 1.0, -0.5, 0.0, 0.0, 0.0,
                          -0.5, -0.5, 1.0, 0.0, 0.0, 0.0, 0.0,  0.0,  0.0,  3.0, 0.0, 0.0,
                          0.0,  0.0,  0.0, 0.0, 3.0, 0.0, 0.0,  0.0,  0.0,  0.0, 0.0, 3.0};

// Whether D has the pattern of an isotropic (or cubic) stiffness: a on the
// normal diagonal, b off it, g on the shear diagonal, zeros elsewhere.
bool cubic_pattern(const Mat6& D) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double v = D[6 * i + j];
            // The comparison is exact, so a stiffness that differs from the pattern by mere
            // rounding takes the general inverse instead.
            const double want = i < 3 && j < 3 ? (i == j ? D[0] : D[1]) : (i == j ? D[21] : 0.0);
            if (v != want) return false;
        }
    return true;
}

// consistent_tangent for a cubic D and the von Mises P in closed form:
// A0 = D^-1 + b P inverts blockwise, A = A0 - b n n^T by the Sherman-Morrison
// formula, and C = A^-1 - u u^T / d collapses to A0^-1 + kappa v v^T with
// v = A0^-1 n. The denominators are formed without the cancellations of the
// textbook order, so large plastic steps keep their digits. False where a
// denominator is not clearly positive: the general inverse decides there.
bool cubic_mises_tangent(const Mat6& D, const Vec6& n, double b, double hh, Mat6& C) {
    const double d1 = D[0] - D[1], d2 = D[0] + 2.0 * D[1], g = D[21];
    // d1, d2 and g are the eigenvalues of D, so these tests demand a positive definite stiffness.
    // Written as negated comparisons, they also turn away NaN.
    if (!(d1 > 0.0) || !(d2 > 0.0) || !(g > 0.0) || !(b >= 0.0)) return false;
    // The normal block of A0 is alpha I + beta 1 1^T: its diagonal entries are alpha + beta and
    // the others beta.
    const double alpha = 1.0 / d1 + 1.5 * b;               // normal diagonal of A0
    const double beta = -D[1] / (d1 * d2) - 0.5 * b;       // normal off-diagonal of A0
    const double gamma = 1.0 / g + 3.0 * b;                // shear diagonal of A0
    // A0^-1: normal block I / alpha - e 1 1^T (alpha + 3 beta = 1 / d2), shear I / gamma.
    const double e = beta * d2 / alpha;
    const double sum = n[0] + n[1] + n[2];
    Vec6 v{};
    for (int i = 0; i < 3; ++i) v[i] = n[i] / alpha - e * sum;
    for (int i = 3; i < 6; ++i) v[i] = n[i] / gamma;
    const double Nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    const double Ns = n[3] * n[3] + n[4] * n[4] + n[5] * n[5];
    const double nv = Nn / alpha - e * sum * sum + Ns / gamma;
    // 1 - b n.v, times alpha gamma, with the b^2 terms gathered into
    // 1.5 - Nn - Ns / 2 (zero for a von Mises normal).
    const double t = 1.5 - Nn - 0.5 * Ns;
    const double lead = gamma / d1 + b * ((1.5 - Nn) / g - Ns / d1) + 3.0 * b * b * t +
                        b * e * alpha * gamma * sum * sum;
    if (!(lead > 0.0) || !(nv > 0.0)) return false;
    // This is 1 - b n.v, the Sherman-Morrison denominator. With b = 0, lead equals alpha gamma and
    // the result is 1.
    const double denom = lead / (alpha * gamma);
    const double q = nv + denom * hh;
    // nv and denom are positive here, so q can come near zero only through a negative hh, that is,
    // softening.
    if (!(std::abs(q) > 1e-6 * nv)) return false;
    // Sherman-Morrison contributes b / denom and the plastic correction -1 / (denom q). Since b nv
    // - 1 = -denom, the sum loses its denom and leaves this quotient; with hh = 0 it is -1 / nv.
    const double kappa = (b * hh - 1.0) / q;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double a0 = 0.0;
            if (i < 3 && j < 3) a0 = (i == j ? 1.0 / alpha : 0.0) - e;
            else if (i == j) a0 = 1.0 / gamma;
            C[6 * i + j] = a0 + kappa * v[i] * v[j];
        }
    return true;
}

}  // namespace

bool isotropic_mises_return(const Material& m) {
    // The hardening text is compared exactly, so anything other than KINEMATIC counts as
    // isotropic.
    return !m.creep && !m.viscoelastic && !m.anisotropic && !m.hill && m.hardening != "KINEMATIC";
}

void mises_return_in_place(const Mat6& D, const Vec6& de, const Material& m, double T, Vec6& s,
                           GaussPointState& state, Mat6& C, bool want_tangent, bool closed_form_tangent) {
    const Vec6 Dde = mul(D, de);
    Vec6 s_tr{}, x_tr{};
    for (int i = 0; i < 6; ++i) {
        s_tr[i] = state.stress[i] + Dde[i];
        x_tr[i] = s_tr[i] - state.back_stress[i];
    }
    // An elastic material leaves before the hardening curve is read, so it needs none.
    if (!m.inelastic) {
        for (int i = 0; i < 6; ++i) state.strain[i] += de[i];
        s = s_tr;
        C = D;
        state.stress = s;
        return;
    }
    const bool kinematic = m.hardening == "KINEMATIC";
    const Mat6& P = kMisesP;
    const double q_tr = von_mises_form(x_tr);
    double sy0 = 0.0, h0 = 0.0;
    // Kinematic hardening reads the curve at zero plastic strain: the yield radius stays at sy0,
    // and the slope there serves as the constant modulus of the back stress.
    interp_hardening(m, kinematic ? 0.0 : state.peeq, T, sy0, h0);
    const double peeq0 = state.peeq;

    for (int i = 0; i < 6; ++i) state.strain[i] += de[i];

    const double f = q_tr - sy0;
    // The tolerance scales with the yield stress: at sy0 = 250 an overshoot up to 2.5e-10 still
    // counts as elastic. The last test protects the division by q_tr further down.
    if (f <= 1e-12 * std::max(1.0, sy0) || !m.inelastic || q_tr < 1e-30) {
        s = s_tr;
        C = D;
        state.stress = s;
        return;
    }
    const double hk = kinematic ? h0 : 0.0;

    // Three times the shear modulus is what the equivalent stress loses per unit of dl. It comes
    // from the shear diagonal of D, or else from the elastic constants: 210000 and 0.3 give about
    // 242308.
    double G3 = 3.0;
    if (D[21] > 0)
        G3 = 3 * D[21];
    else if (m.youngs_modulus > 0)
        G3 = 3 * m.youngs_modulus / (2 * (1 + m.poisson_ratio));
    auto guarded = [](double d) { return std::abs(d) < 1e-30 ? 1e-30 : d; };
    double dl = 0.0, sy = sy0, hh = hk;
    if (kinematic) {
        // With a constant modulus the yield condition is linear in dl, so one division solves it.
        dl = f / guarded(G3 + hk);
    } else {
        dl = f / guarded(G3 + h0);
        double h = h0;
        // The curve at the last dl taken, so that a converged iteration does
        // not read it again.
        bool current = false;
        // Newton iteration on q_tr - G3 dl - sy(peeq0 + dl) = 0. On a straight curve the starting
        // value already solves it: q_tr = 300, sy0 = 250, G3 = 240000 and h0 = 1000 give dl = 50 /
        // 241000, about 2.07e-4, and both sides meet near 250.21.
        for (int it = 0; it < 10; ++it) {
            interp_hardening(m, peeq0 + dl, T, sy, h);
            current = true;
            const double r = q_tr - G3 * dl - sy;
            if (std::abs(r) < 1e-10 * std::max(1.0, q_tr) || std::abs(h + G3) < 1e-30) break;
            dl += r / (h + G3);
            current = false;
            if (dl < 0) {
                dl = 0;
                break;
            }
        }
        // After a clamp to zero or a last Newton step, sy and h still belong to an earlier dl,
        // while the tangent needs them at the accepted one.
        if (!current) interp_hardening(m, peeq0 + dl, T, sy, h);
        hh = h;
    }
    // The flow direction is taken from the trial stress: for an isotropic D the von Mises return
    // shrinks the deviator without turning it.
    Vec6 n = mul(P, x_tr);
    for (double& v : n) v /= q_tr;
    Vec6 dep{};
    for (int i = 0; i < 6; ++i) dep[i] = dl * n[i];
    const Vec6 Ddep = mul(D, dep);
    for (int i = 0; i < 6; ++i) s[i] = s_tr[i] - Ddep[i];
    // The shear entries of dep are engineering strains, twice the tensor values, hence 1/3 there
    // instead of 2/3.
    if (kinematic)
        for (int i = 0; i < 6; ++i)
            state.back_stress[i] += (i < 3 ? 2.0 / 3.0 : 1.0 / 3.0) * hk * dep[i];
    state.stress = s;
    state.peeq += dl;
    for (int i = 0; i < 6; ++i) state.plastic_strain[i] += dep[i];
    if (want_tangent) {
        const double b = dl / std::max(sy, 1e-30);
        // The closed form writes C only when it succeeds, so a refusal leaves the general inverse
        // free to fill it.
        if (!closed_form_tangent || !cubic_pattern(D) || !cubic_mises_tangent(D, n, b, hh, C))
            C = consistent_tangent(D, P, n, b, hh);
    }
}

// Without a Hill potential or anisotropy the work goes to mises_return_in_place on a copy of the
// old state. Otherwise the flow direction can turn during the return, so dl is found by Newton
// iteration: for each trial dl the relative stress x solves M x = x_tr, and dl is right when the
// equivalent stress of x equals the yield stress.
void radial_return_mapping_core(const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                                const Material& m, double T, Vec6& s,
                                GaussPointState& new_state, Mat6& C, bool want_tangent) {
    Mat6 P{};
    bool hill_used = false;
    eval_hill_P(m, T, P, hill_used);
    if (!hill_used && !m.anisotropic) {
        new_state = old_state;
        mises_return_in_place(D, de, m, T, s, new_state, C, want_tangent, false);
        return;
    }
    const Vec6 Dde = mul(D, de);
    Vec6 s_tr{}, x_tr{};
    for (int i = 0; i < 6; ++i) {
        s_tr[i] = old_state.stress[i] + Dde[i];
        x_tr[i] = s_tr[i] - old_state.back_stress[i];
    }
    const bool kinematic = m.hardening == "KINEMATIC";
    const double q_tr = hill_equivalent_stress(x_tr, P);
    double sy0 = 0.0, h0 = 0.0;
    interp_hardening(m, kinematic ? 0.0 : old_state.peeq, T, sy0, h0);

    new_state = old_state;
    for (int i = 0; i < 6; ++i) new_state.strain[i] += de[i];

    const double f = q_tr - sy0;
    auto elastic = [&] {
        s = s_tr;
        C = D;
        new_state.stress = s;
    };
    if (f <= 1e-12 * std::max(1.0, sy0) || !m.inelastic || q_tr < 1e-30) {
        elastic();
        return;
    }
    const double hk = kinematic ? h0 : 0.0;

    const Mat6 DP = matmul(D, P);
    // This is only a starting guess, the overshoot divided by the normal stiffness; the iteration
    // refines it.
    double dl = f / std::max(1.0, D[0]);
    auto hardening_at = [&](double dl_, double& sy, double& h, double& c) {
        if (kinematic) {
            sy = sy0;
            h = h0;
            // The back stress moves by hk dl / sy0 times x, which adds that share to the identity
            // part of M.
            c = 1 + hk * dl_ / sy0;
        } else {
            interp_hardening(m, old_state.peeq + dl_, T, sy, h);
            c = 1.0;
        }
    };
    for (int it = 0; it < 20; ++it) {
        double sy = 0, h = 0, c = 1;
        hardening_at(dl, sy, h, c);
        const Mat6 M = return_matrix(DP, c, dl, sy);
        Mat6 Minv{};
        if (!inv6(M.data(), Minv.data())) break;
        const Vec6 x = mul(Minv, x_tr);
        const double q = hill_equivalent_stress(x, P);
        const double r = q - sy;
        if (std::abs(r) < 1e-9 * std::max(1.0, q_tr)) break;
        Vec6 n = mul(P, x);
        for (double& v : n) v /= std::max(q, 1e-30);
        Vec6 v = mul(D, n);
        if (kinematic)
            for (int i = 0; i < 6; ++i) v[i] += hk / sy * x[i];
        const Vec6 Mv = mul(Minv, v);
        // The slope of q follows from dx = -M^-1 v. It takes q / sy as one and leaves out the
        // change of sy inside M, so away from the solution it is approximate. That affects the
        // speed of convergence, while the residual r alone decides the solution.
        double dq = -dot(n, Mv);
        if (!kinematic) dq -= h;
        if (std::abs(dq) < 1e-30) break;
        dl -= r / dq;
        if (dl < 0) {
            dl = 0;
            break;
        }
    }
    // The loop can end just after changing dl, and its matrices are local to it, so everything is
    // evaluated once more at the accepted dl.
    double sy = 0, h = 0, c = 1;
    hardening_at(dl, sy, h, c);
    const Mat6 M = return_matrix(DP, c, dl, sy);
    Mat6 Minv{};
    if (!inv6(M.data(), Minv.data())) {
        elastic();
        return;
    }
    const Vec6 x = mul(Minv, x_tr);
    const double q = hill_equivalent_stress(x, P);
    Vec6 n = mul(P, x);
    for (double& v : n) v /= std::max(q, 1e-30);
    Vec6 dep{};
    for (int i = 0; i < 6; ++i) dep[i] = dl * n[i];
    const Vec6 Ddep = mul(D, dep);
    for (int i = 0; i < 6; ++i) s[i] = s_tr[i] - Ddep[i];
    if (kinematic) {
        const double k = hk * dl / sy;
        // Solves new = old + k (s - new) for the new back stress. With old = 0, s = 100 and k =
        // 0.25 it gives 20, which is 0.25 times the remaining 80.
        for (int i = 0; i < 6; ++i)
            new_state.back_stress[i] = (old_state.back_stress[i] + k * s[i]) / (1 + k);
    }
    new_state.stress = s;
    new_state.peeq += dl;
    for (int i = 0; i < 6; ++i) new_state.plastic_strain[i] += dep[i];
    if (want_tangent)
        C = consistent_tangent(D, P, n, dl / std::max(q, 1e-30), kinematic ? hk : h);
    return;
}

void radial_return_mapping(const KernelContext& ctx, const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                           const Material& m, double T, Vec6& s, GaussPointState& new_state,
                           Mat6& C) {
    // Creep is tested first, so a material flagged for both creep and viscoelasticity takes the
    // creep update.
    if (m.creep) {
        creep_update(ctx.creep_clock ? *ctx.creep_clock : kIdleCreepClock, D, de, old_state, m, T, s, new_state, C);
        return;
    }
    if (m.viscoelastic) {
        visco_update(ctx.creep_clock ? *ctx.creep_clock : kIdleCreepClock, D, de, old_state, m, T, s, new_state, C);
        return;
    }
    if (m.hardening != "KINEMATIC") {
        radial_return_mapping_core(D, de, old_state, m, T, s, new_state, C, true);
        return;
    }
    // This run supplies the stress and the new state; the tangent then costs twelve more returns,
    // two per strain component. The quotient replaces C after an elastic step as well.
    radial_return_mapping_core(D, de, old_state, m, T, s, new_state, C, false);
    return_mapping_difference_tangent(D, de, old_state, m, T, C);
}

void return_mapping_difference_tangent(const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                                       const Material& m, double T, Mat6& C) {
    constexpr double step = 1e-7;
    for (int j = 0; j < 6; ++j) {
        Vec6 dp = de, dm = de, sp{}, sm{};
        dp[j] += step;
        dm[j] -= step;
        // The shifted runs write their state here, so the caller's new state is not touched and
        // both start from old_state.
        GaussPointState scratch;
        Mat6 unused{};
        radial_return_mapping_core(D, dp, old_state, m, T, sp, scratch, unused, false);
        radial_return_mapping_core(D, dm, old_state, m, T, sm, scratch, unused, false);
        for (int i = 0; i < 6; ++i) C[6 * i + j] = (sp[i] - sm[i]) / (2 * step);
    }
    // Mirrored entries are replaced by their mean: 10 and 12 both become 11.
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            const double a = 0.5 * (C[6 * i + j] + C[6 * j + i]);
            C[6 * i + j] = C[6 * j + i] = a;
        }
}

bool yield_surface_mean_tangent(const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                                const Material& m, double T, Mat6& C) {
    if (!m.inelastic || m.plastic_points.empty() || m.creep || m.viscoelastic || m.hardening == "KINEMATIC")
        return false;
    Vec6 s_tr = old_state.stress;
    double dmax = 0.0, smax = 0.0;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            s_tr[i] += D[6 * i + j] * de[j];
            dmax = std::max(dmax, std::abs(D[6 * i + j]));
        }
        smax = std::max(smax, std::abs(old_state.stress[i]));
    }
    Mat6 P = kMisesP;
    if (m.hill) {
        bool hill_used = false;
        eval_hill_P(m, T, P, hill_used);
    }
    double sy0 = 0.0, h0 = 0.0;
    interp_hardening(m, old_state.peeq, T, sy0, h0);
    // Softening: loading and unloading stiffnesses differ in sign, and their
    // mean is a worse guess than either side.
    if (h0 < 0.0) return false;
    // The band of the finite-strain point update: far beyond what a step of
    // 1e-7 in the strain moves the equivalent stress.
    const double f = (m.hill ? hill_equivalent_stress(s_tr, P) : von_mises_form(s_tr)) - sy0;
    // With dmax = 280000 and smax = 300 the band is about 28, whereas a strain step of 1e-7 moves
    // a stress by about 0.028.
    if (std::abs(f) > 1e-4 * (dmax + smax) + 1e-12 * std::max(1.0, sy0)) return false;
    return_mapping_difference_tangent(D, de, old_state, m, T, C);
    return true;
}

}  // namespace quellarion
