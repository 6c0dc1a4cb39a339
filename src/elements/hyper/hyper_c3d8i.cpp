/*
 * Computes the nodal force of an eight-node brick whose deformation gradient is enriched by 13
 * internal amplitudes: nine add to the gradient and four scale its volume. A setup call fixes the
 * start of the increment, with point geometry, history and tolerance, and selects the elastic
 * kernel or the foam kernel in double or long double. A force call then turns displacements into
 * relative gradients and runs a damped Newton iteration on the amplitudes, leaving force and
 * states at the solution. The elastic path also records its amplitudes and last factored Jacobian
 * for nearby solves and the condensed tangent.
 */
#include "elements/hyper/hyper_c3d8i.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <span>
#include <stdexcept>
#include <type_traits>

#include <Eigen/Dense>

#include "elements/shapes/hex8.hpp"
#include "elements/hyper/hyper_foam_thermal.hpp"
#include "materials/finite_strain.hpp"
#include "materials/hyper_stress.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
// The scalar R is double or long double, so one set of kernels serves both precisions.
template <class R>
using M3 = Eigen::Matrix<R, 3, 3>;
template <class R>
using V3 = Eigen::Matrix<R, 3, 1>;
using Mode13 = Eigen::Matrix<double, 13, 1>;
using Mat13 = Eigen::Matrix<double, 13, 13>;

// The frame and solver routines are shared by both materials and take their error texts from here.
// The tables below are filled by position, so a new or moved member must be moved in both of them
// too.
struct Messages {
    const char* layout;
    const char* centre;
    const char* point;
    const char* history_missing;
    const char* history_invalid;
    const char* gradient;
    const char* spectral;
    const char* force;
    const char* singular;
    const char* no_descent;
    const char* not_converged;
};

constexpr Messages kElastic{"不兼容常弹性节点布局无效", "不兼容常弹性增量初始中心几何无效",
                            "不兼容常弹性初始积分几何无效",  "不兼容常弹性真实增强历史缺失",
                            "不兼容常弹性增强历史无效",      "不兼容常弹性增强梯度无效",
                            "不兼容常弹性谱伸长无效",        "常弹性增强内力非有限",
                            "不兼容常弹性13模式奇异",        "不兼容常弹性13模式无下降",
                            "不兼容常弹性13模式未收敛"};
constexpr Messages kFoam{"不兼容泡沫节点布局无效", "不兼容泡沫增量初始中心几何无效",
                         "不兼容泡沫初始积分几何无效",  "不兼容泡沫真实增强历史缺失",
                         "不兼容泡沫增强历史无效",      "不兼容泡沫增强梯度无效",
                         "不兼容泡沫谱伸长无效",        "不兼容泡沫内力非有限",
                         "不兼容泡沫13模式奇异",        "不兼容泡沫13模式无下降",
                         "不兼容泡沫13模式未收敛"};

// Data of one integration point that stay fixed during the amplitude solve. F_hist leads from the
// reference to the start of the increment and F_rel from there to the current displacement; F_rel
// is the part that set_displacement rewrites.
template <class R>
struct ModePoint {
    M3<R> F_rel, F_hist, Fth_inv;
    V3<R> gk[3];  // mode gradient rows: G[3k + n] = e_n gk[k]^T
    // Point values of the four volumetric modes; their weighted sum is the log stretch beta.
    R s[4];
    R dNdx[8][3];
    // Reference volume of the point, which is why the stresses it multiplies are Kirchhoff-based.
    R w;
    R Jth;
    Matrix3d Lth;
    // Filled only when history is true, so it must not be read otherwise.
    Matrix3d sigma_old;
    double old_beta = 0.0;
    bool history = false;
    std::array<double, 18> row{};
    int row_size = 0;
};

// Everything a residual evaluation needs apart from the amplitudes. The material and old state are
// held by pointer and must outlive the frame.
template <class R>
struct ModeFrame {
    const Material* m = nullptr;
    ModePoint<R> p[8];
    R detJ0 = 0;
    bool strain_without_vol = false;
    bool precise = false;
    const ElementState* old_state = nullptr;
    std::array<double, 24> u_start{};
    double tol = 0.0;
};

// Point records on x_n = coords + u_start; history from old_state.
template <class R>
void build_frame(const NodeCoords& coords, const std::vector<double>& u_start,
                 const ElementState& old_state, bool foam, const Messages& msg,
                 ModeFrame<R>& fr) {
    if (coords.size() != 8 || u_start.size() != 24) throw std::domain_error(msg.layout);
    for (int i = 0; i < 24; ++i) fr.u_start[i] = u_start[i];
    // The geometry below is that of the start of the increment, so the gradients in P are taken
    // with respect to x_n and not to the reference coordinates.
    Hex8Coords xn{};
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i) xn[a][i] = coords[a][i] + u_start[3 * a + i];
    M3<R> J0 = M3<R>::Zero();
    const Hex8Grad dN0 = shape_derivatives_natural(0.0, 0.0, 0.0);
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) J0(i, j) += R(xn[a][i]) * R(dN0[a][j]);
    const R det0 = J0.determinant();
    if (!(det0 > 0) || !J0.allFinite()) throw std::domain_error(msg.centre);
    fr.detJ0 = det0;
    const M3<R> J0inv = J0.inverse();

    // An elastic element without old point states starts from zero stress. Once there are some,
    // there must be eight and each must carry the enhanced history, because a partial set would
    // mix total and incremental stress laws in one element.
    bool hist = false;
    const auto& old = old_state.point_states;
    if (foam) {
        hist = hyperfoam_history_ready(old_state);
    } else if (!old.empty()) {
        if (old.size() != 8) throw std::domain_error(msg.history_missing);
        for (const auto& g : old)
            if (!g.has_enhanced_history) throw std::domain_error(msg.history_missing);
        hist = true;
    }
    const auto pts = gauss_points();
    for (int g = 0; g < 8; ++g) {
        ModePoint<R>& P = fr.p[g];
        const auto& xi = pts[g];
        Hex8Grad dd;
        double detd = 0.0;
        // This double-precision call serves as the geometry check; its gradients are dropped and
        // formed again below in R, so that the long double kernel does not inherit double
        // rounding.
        jacobian_and_dNdx(xn, xi[0], xi[1], xi[2], dd, detd);
        if (!(detd > 0.0)) throw std::domain_error(msg.point);
        const Hex8Grad dn = shape_derivatives_natural(xi[0], xi[1], xi[2]);
        M3<R> J = M3<R>::Zero();
        for (int a = 0; a < 8; ++a)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) J(i, j) += R(xn[a][i]) * R(dn[a][j]);
        const R detJ = J.determinant();
        const M3<R> Jinv = J.inverse();
        for (int a = 0; a < 8; ++a)
            for (int l = 0; l < 3; ++l) {
                R v = 0;
                for (int k = 0; k < 3; ++k) v += R(dn[a][k]) * Jinv(k, l);
                P.dNdx[a][l] = v;
            }
        P.history = hist;
        P.F_hist = M3<R>::Identity();
        if (hist) {
            const auto& d = old[g].deformation_gradient;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) P.F_hist(i, j) = R(d[3 * i + j]);
            // F_hist must be invertible and orientation-preserving, as its determinant divides the
            // point volume below.
            const R dh = P.F_hist.determinant();
            if (!P.F_hist.allFinite() || !(dh > 0)) throw std::domain_error(msg.history_invalid);
            P.sigma_old = finite_tensor(old[g].stress, false);
            P.old_beta = old[g].enhanced_log_stretch;
        }
        // Turns the volume at the start of the increment back into reference volume. With detJ =
        // 0.25 and an earlier volume ratio of 2, w is 0.125. No quadrature weight appears, since
        // the weights of the 2x2x2 rule are 1.
        P.w = detJ / P.F_hist.determinant();
        // The factor cancels detJ in the volume sum, so detJ * gk is a constant vector times xi_k.
        // Over the symmetric points this sums to zero, as do the products in s. With a uniform
        // F_hist, a constant stress therefore puts no load on the modes, and a homogeneous
        // deformation needs no amplitudes.
        const R c = det0 / detJ;
        // Row k of J0inv is the gradient of natural coordinate k at the centre; using the centre
        // value at every point keeps the mode shape linear.
        for (int k = 0; k < 3; ++k) P.gk[k] = c * R(xi[k]) * J0inv.row(k).transpose();
        P.s[0] = c * R(xi[0] * xi[1]);
        P.s[1] = c * R(xi[0] * xi[2]);
        P.s[2] = c * R(xi[1] * xi[2]);
        P.s[3] = c * R(xi[0] * xi[1] * xi[2]);
        // Neutral thermal values, kept by the elastic kernel. foam_setup overwrites them, so it
        // must do so after build_frame.
        P.Fth_inv = M3<R>::Identity();
        P.Jth = 1;
        P.Lth.setZero();
    }
}

// Rebuilds F_rel from the identity, so repeated calls do not accumulate. It must run before a
// residual or derivative is evaluated at a new u. The increment is subtracted in double and only
// then widened to R.
template <class R>
void set_displacement(ModeFrame<R>& fr, const std::vector<double>& u, const Messages& msg) {
    if (u.size() != 24) throw std::domain_error(msg.layout);
    for (ModePoint<R>& P : fr.p) {
        P.F_rel = M3<R>::Identity();
        for (int a = 0; a < 8; ++a)
            for (int l = 0; l < 3; ++l) {
                const R d = R(u[3 * a + l] - fr.u_start[3 * a + l]);
                for (int mm = 0; mm < 3; ++mm) P.F_rel(l, mm) += d * P.dNdx[a][mm];
            }
    }
}

// Returns Fe and beta, from which the kernels form F = exp(beta) Fe F_hist. Amplitude 3k + n adds
// to row n of Fe along gk[k]; for example, amplitude 5 acts on row 2 along gk[1]. Amplitudes 9 to
// 12 feed beta, which changes the volume by exp(3 beta).
template <class R>
M3<R> enhanced_gradient(const ModePoint<R>& P, const double* alpha, R& beta) {
    M3<R> Fe = P.F_rel;
    for (int k = 0; k < 3; ++k)
        for (int n = 0; n < 3; ++n) Fe.row(n) += R(alpha[3 * k + n]) * P.gk[k].transpose();
    beta = 0;
    for (int m = 0; m < 4; ++m) beta += R(alpha[9 + m]) * P.s[m];
    return Fe;
}

// The transpose of the map in enhanced_gradient and set_displacement: Pk is conjugate to Fe, and
// the trace of tau to beta, since a change of beta is a uniform log stretch. The index layout must
// match those two, or the Newton iteration would solve the wrong equations.
template <class R>
void accumulate(const ModePoint<R>& P, const M3<R>& Pk, R trtau, R* Rm, R* f) {
    for (int k = 0; k < 3; ++k)
        for (int n = 0; n < 3; ++n) Rm[3 * k + n] += P.w * Pk.row(n).dot(P.gk[k].transpose());
    for (int m = 0; m < 4; ++m) Rm[9 + m] += P.w * trtau * P.s[m];
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i)
            f[3 * a + i] += P.w * (Pk(i, 0) * P.dNdx[a][0] + Pk(i, 1) * P.dNdx[a][1] +
                                   Pk(i, 2) * P.dNdx[a][2]);
}

// Written row by row, the order in which build_frame reads it back. The flag is what lets the next
// elastic increment accept this state as history.
void store_F(GaussPointState& s, const Matrix3d& F) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s.deformation_gradient[3 * i + j] = F(i, j);
    s.has_enhanced_history = true;
}

// Residual of the elastic kernel; states written when given.
void elastic_residual(const ModeFrame<double>& fr, const double* alpha,
                      std::vector<GaussPointState>* states, double* f, double* Rm) {
    const Material& m = *fr.m;
    // Lamé constants; lam has a zero denominator at nu = 0.5, so the ratio must stay below that.
    const double E = m.youngs_modulus, nu = m.poisson_ratio;
    const double mu = E / (2.0 * (1.0 + nu));
    const double lam = E * nu / ((1.0 - 2.0 * nu) * (1.0 + nu));
    for (int i = 0; i < 24; ++i) f[i] = 0.0;
    for (int i = 0; i < 13; ++i) Rm[i] = 0.0;
    if (states) {
        states->resize(8);
        for (auto& s : *states) s = GaussPointState{};
    }
    const Matrix3d I = Matrix3d::Identity();
    for (int g = 0; g < 8; ++g) {
        const ModePoint<double>& P = fr.p[g];
        double beta = 0.0;
        const Matrix3d Fe = enhanced_gradient(P, alpha, beta);
        const double eb = std::exp(beta);
        const Matrix3d F = eb * Fe * P.F_hist;
        const double J = F.determinant();
        // During the line search this exception is caught by solve_modes and merely shortens the
        // step; at the current amplitudes it ends the solve.
        if (!(J > 0.0) || !(Fe.determinant() > 0.0) || !F.allFinite())
            throw std::domain_error(kElastic.gradient);
        // With history the stress is incremental: the log strain is only
        // stored. Evaluations that store nothing skip the decomposition when
        // b = F F^T is so well conditioned that its smallest eigenvalue
        // (at least J^2 / tr(b)^2) is far above the solver's rounding.
        const auto log_strain = [&F]() -> Matrix3d {
            const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(F * F.transpose());
            if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0.0))
                throw std::domain_error(kElastic.spectral);
            Vector3d h;
            for (int k = 0; k < 3; ++k) h(k) = 0.5 * std::log(eig.eigenvalues()(k));
            return eig.eigenvectors() * h.asDiagonal() * eig.eigenvectors().transpose();
        };
        const double trb = F.squaredNorm();  // tr(F F^T)
        // The product of the eigenvalues of b is J^2 and the two larger ones are each at most
        // tr(b), which gives the bound on the smallest. The negated test sends a NaN to the full
        // decomposition. When the log is skipped, the zero H is not used further on.
        const bool need_log = !P.history || states != nullptr || !(J * J > 1e-10 * trb * trb * trb);
        const Matrix3d H = need_log ? log_strain() : Matrix3d::Zero();
        Matrix3d sigma;
        if (!P.history) {
            // Without history the stress follows from the total logarithmic strain.
            sigma = 2.0 * mu * H + lam * H.trace() * I;
        } else {
            // With history, the old stress is rotated and the increment's stress added. The strain
            // increment is taken at the midpoint, which comes close to a logarithm: a stretch of
            // 1.2 gives 0.2 / 1.1 = 0.1818 against ln 1.2 = 0.1823.
            const Matrix3d Fi = eb * Fe;
            const Matrix3d Fmid = 0.5 * (I + Fi);
            if (!Fmid.allFinite() || std::abs(Fmid.determinant()) < 1e-12)
                throw std::domain_error("常弹性增量中点无效");
            const Matrix3d L = (Fi - I) * Fmid.inverse();
            const Matrix3d D = 0.5 * (L + L.transpose());
            const Matrix3d W = 0.5 * (L - L.transpose());
            // Because W is skew, I - W/2 is invertible and Q is a proper rotation, so a rigid turn
            // of the element rotates the old stress without changing its invariants.
            const Matrix3d Q = (I - 0.5 * W).inverse() * (I + 0.5 * W);
            sigma = Q * P.sigma_old * Q.transpose() + 2.0 * mu * D + lam * D.trace() * I;
        }
        const Matrix3d tau = J * sigma;
        const Matrix3d Pk = tau * Fe.inverse().transpose();
        if (!Pk.allFinite()) throw std::domain_error(kElastic.force);
        accumulate(P, Pk, tau.trace(), Rm, f);
        if (states) {
            GaussPointState& s = (*states)[g];
            store_F(s, F);
            // The amplitudes start from zero in a new increment, so the log stretch of earlier
            // increments has to be carried along here.
            s.enhanced_log_stretch = beta + (P.history ? P.old_beta : 0.0);
            s.strain = hyper_voigt(H, 2.0);
            // Takes the accumulated log stretch of the volumetric modes out of the three normal
            // strains; the stress stays as computed.
            if (fr.strain_without_vol)
                for (int k = 0; k < 3; ++k) s.strain[k] -= s.enhanced_log_stretch;
            s.stress = hyper_voigt(sigma, 1.0);
        }
    }
}

// (log a - log b) / (a - b), 1 / a where they meet: the divided difference
// through which the log strain of b = F F^T varies with b.
double log_divided_difference(double a, double b) {
    // With r = (a - b) / (a + b), log a - log b is 2 atanh(r) and a - b is r (a + b), which avoids
    // subtracting nearly equal logs. For a = 3 and b = 1, r is 0.5 and the result 0.549 = ln 3 /
    // 2. Near r = 0 the series replaces 0 / 0; a = b = 4 gives 2 / 8 = 1/4. Both arguments must be
    // positive.
    const double r = (a - b) / (a + b);
    if (std::abs(r) < 1e-4) return 2.0 * (1.0 + r * r / 3.0) / (a + b);
    return 2.0 * std::atanh(r) / (r * (a + b));
}

// d(Pk, tr tau) / d(Fe, beta) of one point of the elastic kernel, Fe taken
// row by row (columns 0-8) and beta last (column 9); the same arithmetic as
// elastic_residual, differentiated.
void elastic_point_derivative(const ModePoint<double>& P, const double* alpha, double mu, double lam,
                              Eigen::Matrix<double, 10, 10>& T) {
    // The gradient and midpoint checks of elastic_residual are not repeated, so alpha must be a
    // point that the residual has already accepted; solve_modes and force_and_tangent keep to that
    // order.
    const Matrix3d I = Matrix3d::Identity();
    double beta = 0.0;
    const Matrix3d Fe = enhanced_gradient(P, alpha, beta);
    const double eb = std::exp(beta);
    const Matrix3d F = eb * Fe * P.F_hist;
    const double J = F.determinant();
    const Matrix3d Fe_inv = Fe.inverse();
    const Matrix3d FeinvT = Fe_inv.transpose();
    Matrix3d sigma;
    // Without history: the eigenbasis of b and the divided differences of log.
    Matrix3d V, Phi;
    // With history: the midpoint increment and its rotation.
    Matrix3d Minv, L, Ainv, Q, So;
    if (!P.history) {
        const Eigen::SelfAdjointEigenSolver<Matrix3d> eig(F * F.transpose());
        if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0.0))
            throw std::domain_error(kElastic.spectral);
        V = eig.eigenvectors();
        const Vector3d l = eig.eigenvalues();
        Vector3d h;
        for (int k = 0; k < 3; ++k) h(k) = 0.5 * std::log(l(k));
        const Matrix3d H = V * h.asDiagonal() * V.transpose();
        sigma = 2.0 * mu * H + lam * H.trace() * I;
        // The factor 0.5 matches the strain being half the log of b.
        for (int k = 0; k < 3; ++k)
            for (int m = 0; m < 3; ++m) Phi(k, m) = 0.5 * log_divided_difference(l(k), l(m));
    } else {
        const Matrix3d Fi = eb * Fe;
        const Matrix3d Fmid = 0.5 * (I + Fi);
        Minv = Fmid.inverse();
        L = (Fi - I) * Minv;
        const Matrix3d D = 0.5 * (L + L.transpose());
        const Matrix3d W = 0.5 * (L - L.transpose());
        Ainv = (I - 0.5 * W).inverse();
        Q = Ainv * (I + 0.5 * W);
        So = P.sigma_old;
        sigma = Q * So * Q.transpose() + 2.0 * mu * D + lam * D.trace() * I;
    }
    const Matrix3d tau = J * sigma;
    const Matrix3d tauFeinvT = tau * FeinvT;
    for (int c = 0; c < 10; ++c) {
        Matrix3d dFe = Matrix3d::Zero();
        double dbeta = 0.0;
        if (c < 9) dFe(c / 3, c % 3) = 1.0;
        else dbeta = 1.0;
        const Matrix3d dFi = eb * (dbeta * Fe + dFe);  // d(e^beta Fe)
        // The factor 3 arises because exp(beta) multiplies three directions; the trace term is the
        // usual derivative of a determinant.
        const double dJ = J * (3.0 * dbeta + (Fe_inv * dFe).trace());
        Matrix3d ds;
        if (!P.history) {
            const Matrix3d dF = dFi * P.F_hist;
            const Matrix3d db = dF * F.transpose() + F * dF.transpose();
            // Rotates db into the eigenbasis, scales each entry by its divided difference and
            // rotates back. This also covers the turning of the eigenvectors and stays finite for
            // equal eigenvalues.
            const Matrix3d dH = V * Phi.cwiseProduct(V.transpose() * db * V) * V.transpose();
            ds = 2.0 * mu * dH + lam * dH.trace() * I;
        } else {
            // Fi appears both in the numerator and, halved, in the midpoint inverse; the second
            // appearance gives the -L/2 term.
            const Matrix3d dL = (I - 0.5 * L) * dFi * Minv;
            const Matrix3d dD = 0.5 * (dL + dL.transpose());
            const Matrix3d dW = 0.5 * (dL - dL.transpose());
            const Matrix3d dQ = 0.5 * Ainv * dW * (I + Q);
            ds = dQ * So * Q.transpose() + Q * So * dQ.transpose() + 2.0 * mu * dD + lam * dD.trace() * I;
        }
        const Matrix3d dtau = dJ * sigma + J * ds;
        // The second term is the derivative of the inverse of Fe; it vanishes for the beta column,
        // where dFe is zero.
        const Matrix3d dP = dtau * FeinvT - tauFeinvT * dFe.transpose() * FeinvT;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) T(3 * i + j, c) = dP(i, j);
        T(9, c) = dtau.trace();
    }
}

// The map from the element's 37 unknowns (u, alpha) to one point's (Fe, beta),
// column by column: Fe(l, j) by u_al with dNdx_a,j and by alpha_3k+l with
// gk_j; beta by alpha_9+m with s_m. At most three entries per column. The
// force and the mode residual are the transpose of the same map applied to
// (Pk, tr tau).
struct PointMap {
    // 37 is 24 displacements, 9 gradient amplitudes and 4 volumetric ones, in that order.
    int row[37][3];
    double value[37][3];
    int count[37];
};

// Node 2 in direction 1 is unknown 7 and fills rows 3 to 5, the second row of Fe. Amplitude 5 is
// unknown 29 and fills rows 6 to 8. The layout has to agree with accumulate.
void point_map(const ModePoint<double>& P, PointMap& M) {
    for (int a = 0; a < 8; ++a)
        for (int l = 0; l < 3; ++l) {
            const int q = 3 * a + l;
            M.count[q] = 3;
            for (int j = 0; j < 3; ++j) {
                M.row[q][j] = 3 * l + j;
                M.value[q][j] = P.dNdx[a][j];
            }
        }
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            const int q = 24 + 3 * k + l;
            M.count[q] = 3;
            for (int j = 0; j < 3; ++j) {
                M.row[q][j] = 3 * l + j;
                M.value[q][j] = P.gk[k](j);
            }
        }
    for (int m = 0; m < 4; ++m) {
        const int q = 33 + m;
        M.count[q] = 1;
        M.row[q][0] = 9;
        M.value[q][0] = P.s[m];
    }
}

// K(first.., first..) += w B^T T B over the unknowns from first on.
template <int N>
void add_point_derivative(const PointMap& M, const Eigen::Matrix<double, 10, 10>& T, double w, int first,
                          Eigen::Matrix<double, N, N>& K) {
    // Forms w T B first and applies B^T afterwards, using the sparse entries of M in both steps.
    double TB[37][10];
    for (int q = first; q < 37; ++q)
        for (int r = 0; r < 10; ++r) {
            double v = 0.0;
            for (int e = 0; e < M.count[q]; ++e) v += T(r, M.row[q][e]) * M.value[q][e];
            TB[q][r] = w * v;
        }
    for (int p = first; p < 37; ++p)
        for (int q = first; q < 37; ++q) {
            double v = 0.0;
            for (int e = 0; e < M.count[p]; ++e) v += M.value[p][e] * TB[q][M.row[p][e]];
            // N has to equal 37 - first: 37 with 0, or 13 with 24.
            K(p - first, q - first) += v;
        }
}

// These two must give the same moduli as elastic_residual, otherwise the Jacobian no longer
// belongs to the residual. For E = 200 and nu = 0.25 both come to 80.
double shear_modulus(const Material& m) { return m.youngs_modulus / (2.0 * (1.0 + m.poisson_ratio)); }
double lame_lambda(const Material& m) {
    const double E = m.youngs_modulus, nu = m.poisson_ratio;
    return E * nu / ((1.0 - 2.0 * nu) * (1.0 + nu));
}

// The elastic kernel's derivative summed over the points, from unknown first
// on (0: all 37, 24: the modes' block only).
template <int N>
void sum_elastic_point_derivatives(const ModeFrame<double>& fr, const double* alpha, int first,
                                   Eigen::Matrix<double, N, N>& K) {
    const double mu = shear_modulus(*fr.m), lam = lame_lambda(*fr.m);
    K.setZero();
    Eigen::Matrix<double, 10, 10> T;
    PointMap M;
    for (int g = 0; g < 8; ++g) {
        const ModePoint<double>& P = fr.p[g];
        elastic_point_derivative(P, alpha, mu, lam, T);
        point_map(P, M);
        add_point_derivative<N>(M, T, P.w, first, K);
    }
}

// The element's derivative of (f, R) by (u, alpha) at alpha, condensed on the
// modes: K = Kuu - Kua Kaa^-1 Kau (row-major 576).
void elastic_condensed_tangent(const ModeFrame<double>& fr, const double* alpha, std::vector<double>& K) {
    Eigen::Matrix<double, 37, 37> Kf;
    sum_elastic_point_derivatives<37>(fr, alpha, 0, Kf);
    // The modes carry no external load, so their residual stays zero as u changes, and their
    // increment is -Kaa^-1 Kau du. That elimination needs Kaa to have full rank.
    const Eigen::FullPivLU<Mat13> lu(Kf.block<13, 13>(24, 24));
    if (lu.rank() < 13) throw std::domain_error(kElastic.singular);
    const Eigen::Matrix<double, 13, 24> X = lu.solve(Kf.block<13, 24>(24, 0));
    K.resize(576);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            double v = Kf(r, c);
            for (int k = 0; k < 13; ++k) v -= Kf(r, 24 + k) * X(k, c);
            if (!std::isfinite(v)) throw std::domain_error("不兼容常弹性切线非有限");
            K[24 * r + c] = v;
        }
}

// d R / d alpha of the elastic kernel at alpha: the modes' block of the
// derivative above, for the local Newton on the amplitudes.
void elastic_mode_jacobian(const ModeFrame<double>& fr, const double* alpha, Mat13& A) {
    sum_elastic_point_derivatives<13>(fr, alpha, 24, A);
}

// Residual of the foam kernels in precision R.
template <class R>
void foam_residual(const ModeFrame<R>& fr, const double* alpha,
                   std::vector<GaussPointState>* states, double* f_out, double* R_out) {
    const Material& m = *fr.m;
    const int n = m.hyperfoam_order;
    // Sums are kept in R and narrowed to double only on return, so cancellation between points
    // happens at the higher precision.
    R f[24] = {};
    R Rm[13] = {};
    if (states) {
        states->resize(8);
        for (auto& s : *states) s = GaussPointState{};
    }
    const auto& old = fr.old_state->point_states;
    for (int g = 0; g < 8; ++g) {
        const ModePoint<R>& P = fr.p[g];
        R beta = 0;
        const M3<R> Fe = enhanced_gradient(P, alpha, beta);
        const M3<R> F = std::exp(beta) * Fe * P.F_hist;
        const M3<R> Fm = F * P.Fth_inv;
        const R J = Fm.determinant();
        if (!(J > 0) || !(Fe.determinant() > 0) || !Fm.allFinite())
            throw std::domain_error(kFoam.gradient);
        const Eigen::SelfAdjointEigenSolver<M3<R>> eig(Fm * Fm.transpose());
        if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0))
            throw std::domain_error(kFoam.spectral);
        V3<R> lam;
        for (int k = 0; k < 3; ++k) lam(k) = std::sqrt(eig.eigenvalues()(k));
        // Also catches the -1 that foam_setup stores for a row too long to keep.
        if (P.row_size != 3 * n) throw std::domain_error("不兼容泡沫温度系数无效");
        const std::span<const double> row(P.row.data(), static_cast<std::size_t>(3 * n));
        V3<R> tk = V3<R>::Zero();
        const R lnJ = std::log(J);
        // The row holds n pairs (mu, a) followed by n values of nu. Each term adds 2 mu / a (lam^a
        // - J^(-a b)) to the principal Kirchhoff stress. nu = 0.25 gives b = 0.5, and nu = 0 gives
        // b = 0, which leaves lam^a - 1.
        for (int i = 0; i < n; ++i) {
            const R mu = R(row[2 * i]), a = R(row[2 * i + 1]), nu = R(row[2 * n + i]);
            const R b = nu / (R(1) - R(2) * nu);
            for (int k = 0; k < 3; ++k) {
                // Both powers are close to 1 at small strain. Taking expm1 of each removes the 1
                // before the subtraction and keeps digits that the plain form loses.
                if (fr.precise)
                    tk(k) += R(2) * mu / a *
                             (std::expm1(a * std::log(lam(k))) - std::expm1(-a * b * lnJ));
                else
                    tk(k) += R(2) * mu / a * (std::pow(lam(k), a) - std::exp(-a * b * lnJ));
            }
        }
        const double w_old =
            old.size() > static_cast<std::size_t>(g) ? old[g].foam_mullins_max_energy : 0.0;
        double w_new = 0.0;
        // The softening factor is computed from double stretches, even when R is long double.
        const Vector3d lamd(double(lam(0)), double(lam(1)), double(lam(2)));
        tk *= R(mullins_eta(m, row, lamd, double(J), w_old, w_new));
        M3<R> tau;
        if (m.hyperelastic)
            tau = hyperelastic_tau(m, Fm.template cast<double>(), nullptr).template cast<R>();
        else
            tau = eig.eigenvectors() * tk.asDiagonal() * eig.eigenvectors().transpose();
        // tau refers to the thermally expanded volume; Jth converts it to the reference volume
        // used in w.
        const M3<R> Pk = P.Jth * tau * Fe.inverse().transpose();
        if (!Pk.allFinite()) throw std::domain_error(kFoam.force);
        accumulate(P, Pk, P.Jth * tau.trace(), Rm, f);
        if (states) {
            GaussPointState& s = (*states)[g];
            const Matrix3d Fd = F.template cast<double>();
            store_F(s, Fd);
            s.foam_mullins_max_energy = w_new;
            s.stress = hyper_voigt((tau / J).template cast<double>(), 1.0);
            // The extended path takes the strain from the total gradient; the other adds the
            // thermal log to the mechanical log strain already at hand.
            if (fr.precise) {
                s.strain = foam_kinematic_log_strain(Fd);
            } else {
                V3<R> h;
                for (int k = 0; k < 3; ++k) h(k) = std::log(lam(k));
                const Matrix3d Hm =
                    (eig.eigenvectors() * h.asDiagonal() * eig.eigenvectors().transpose())
                        .template cast<double>();
                s.strain = hyper_voigt(Hm + P.Lth, 2.0);
            }
        }
    }
    for (int i = 0; i < 24; ++i) f_out[i] = double(f[i]);
    for (int i = 0; i < 13; ++i) R_out[i] = double(Rm[i]);
}

double max_abs(const double* v, int n) {
    double r = 0.0;
    for (int i = 0; i < n; ++i) r = std::max(r, std::abs(v[i]));
    return r;
}

// The converged amplitudes of one solve and the last mode Jacobian it
// factored: a solve at a nearby displacement (a difference column of the
// tangent) starts there and takes its first step with that Jacobian.
struct ModeStart {
    Mode13 alpha = Mode13::Zero();
    Eigen::FullPivLU<Mat13> lu;
    // lu may be used only while this is true.
    bool factored = false;
};

// Damped Newton on the 13 amplitudes; the last evaluation at the accepted
// amplitudes is left in states and f. From zero without near, from near's
// amplitudes with it; record, when given, receives this solve's.
// The mode Jacobian by central differences of the residual.
struct DifferenceJacobian {};

// The default Jacobian type selects central differences at compile time; the elastic kernel passes
// its analytic one instead. With stagnation_ok, a solve stuck just above the tolerance can still
// be accepted.
template <class Residual, class Jacobian = DifferenceJacobian>
void solve_modes(const Residual& residual, double tol, bool stagnation_ok, const Messages& msg,
                 std::vector<GaussPointState>& states, double* f, const ModeStart* near = nullptr,
                 ModeStart* record = nullptr, const Jacobian& jacobian = {}) {
    Mode13 alpha = near ? near->alpha : Mode13::Zero();
    double Rm[13], Rp[13], Rn[13], fs[24];
    // Cleared first, so that a solve which converges without a factorization does not leave an
    // older one marked as usable. The recorded amplitudes change only on convergence.
    if (record) record->factored = false;
    for (int it = 0; it < 30; ++it) {
        // Writing states and f at the current amplitudes means a return right after the test
        // leaves them consistent with alpha. Trial evaluations write to scratch arrays instead.
        residual(alpha.data(), &states, f, Rm);
        const double rmax = max_abs(Rm, 13);
        if (rmax < tol) {
            if (record) record->alpha = alpha;
            return;
        }
        Eigen::FullPivLU<Mat13> own;
        // A borrowed factorization is used for the first step only; it saves a Jacobian when the
        // displacement has barely moved.
        const bool chord = it == 0 && near && near->factored;
        if (!chord) {
            Mat13 A;
            if constexpr (std::is_same_v<Jacobian, DifferenceJacobian>) {
                // Costs 26 residual evaluations, none of which touch the states.
                for (int j = 0; j < 13; ++j) {
                    Mode13 a = alpha;
                    a(j) += 1e-6;
                    residual(a.data(), nullptr, fs, Rp);
                    a(j) = alpha(j) - 1e-6;
                    residual(a.data(), nullptr, fs, Rn);
                    for (int i = 0; i < 13; ++i) A(i, j) = (Rp[i] - Rn[i]) / 2e-6;
                }
            } else {
                jacobian(alpha.data(), A);
            }
            own.compute(A);
            if (own.rank() < 13) throw std::domain_error(msg.singular);
            if (record) {
                record->lu = own;
                record->factored = true;
            }
        }
        const Eigen::FullPivLU<Mat13>& lu = chord ? near->lu : own;
        const Mode13 d = lu.solve(-Eigen::Map<const Mode13>(Rm));
        bool accepted = false;
        double t = 1.0;
        // Halves the step up to 19 times, from 1 down to 2^-19, and takes the first trial whose
        // largest residual entry falls strictly. A trial that throws, for instance through an
        // inverted gradient, counts as a failed one.
        for (int k = 0; k < 20; ++k, t *= 0.5) {
            const Mode13 trial = alpha + t * d;
            try {
                residual(trial.data(), nullptr, fs, Rp);
            } catch (const std::domain_error&) {
                continue;
            }
            if (max_abs(Rp, 13) < rmax) {
                alpha = trial;
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            if (chord) continue;  // the next step takes a Jacobian of its own
            // Rounding can stop the descent above tol. The residual is then measured against the
            // nodal force: with a largest force of 200 it may be up to 2e-7, and for forces below
            // 1 the limit is 1e-9.
            if (stagnation_ok && rmax <= 1e-9 * std::max(1.0, max_abs(f, 24))) {
                residual(alpha.data(), &states, f, Rm);
                return;
            }
            throw std::domain_error(msg.no_descent);
        }
    }
    // The last accepted step was evaluated into scratch only, so states and f must be refreshed
    // before they are judged or returned.
    if (stagnation_ok) {
        residual(alpha.data(), &states, f, Rm);
        if (max_abs(Rm, 13) <= 1e-9 * std::max(1.0, max_abs(f, 24))) return;
    }
    throw std::domain_error(msg.not_converged);
}

template <class R>
void foam_setup(const NodeCoords& coords, const Material& m, const std::vector<double>& u_start,
                const ElementState& old_state, bool thermal, const std::vector<double>& T,
                const std::vector<double>& dT, const Mat3* orientation, bool precise,
                double s_tol, ModeFrame<R>& fr) {
    fr.m = &m;
    fr.precise = precise;
    fr.old_state = &old_state;
    build_frame(coords, u_start, old_state, true, kFoam, fr);
    const Matrix3d Rot = foam_orient_rows(orientation);
    const auto pts = gauss_points();
    for (int g = 0; g < 8; ++g) {
        ModePoint<R>& P = fr.p[g];
        const auto& xi = pts[g];
        const std::vector<double> row =
            eval_hyperfoam_coefficients(m, foam_gp_temperature(xi[0], xi[1], xi[2], T));
        // A row too long for the storage is marked with -1, which makes the copy loop below run
        // zero times and leaves the error to foam_residual.
        P.row_size = row.size() > P.row.size() ? -1 : static_cast<int>(row.size());
        for (int k = 0; k < P.row_size; ++k) P.row[k] = row[k];
        const Vector3d theta = foam_gp_thermal_theta(m, thermal, xi[0], xi[1], xi[2], T, dT);
        const M3<R> Rr = Rot.template cast<R>();
        // The reciprocals are formed in R, so Fth_inv and Jth carry the kernel's precision.
        const V3<R> inv(R(1) / R(theta(0)), R(1) / R(theta(1)), R(1) / R(theta(2)));
        P.Fth_inv = Rr.transpose() * inv.asDiagonal() * Rr;
        P.Lth = foam_thermal_log(theta, Rot);
        P.Jth = R(theta(0)) * R(theta(1)) * R(theta(2));
    }
    // Eight times the centre determinant approximates the element volume, so the tolerance scales
    // like stress times volume. A unit cube has detJ0 = 0.125, which with s_tol = 1 gives 1e-10.
    fr.tol = s_tol * 1e-10 * 8.0 * double(fr.detJ0);
}

// Centre-temperature row; false when the order or row is unusable.
bool centre_sums(const Material& m, const std::vector<double>& T, long double& S,
                 long double& A) {
    // S is the signed sum of the mu coefficients and A the sum of their magnitudes; A far above S
    // means that large terms nearly cancel. On failure both outputs are left as they were, so
    // callers initialize them.
    const int n = m.hyperfoam_order;
    if (n < 1) return false;
    const std::vector<double> row = eval_hyperfoam_coefficients(m, foam_gp_temperature(0, 0, 0, T));
    if (row.size() < static_cast<std::size_t>(2 * n)) return false;
    S = 0;
    A = 0;
    for (int i = 0; i < n; ++i) {
        S += static_cast<long double>(row[2 * i]);
        A += std::abs(static_cast<long double>(row[2 * i]));
    }
    return true;
}

}  // namespace

// fd serves kinds 0 and 1 and fl serves kind 2; a setup call fills the one that its kind reads.
struct IncompatibleModeElement::Impl {
    int kind = 0;  // 0 elastic, 1 foam, 2 foam in extended precision
    ModeFrame<double> fd;
    ModeFrame<long double> fl;
    ModeStart last;  // of the last elastic force()
};

IncompatibleModeElement::IncompatibleModeElement() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
IncompatibleModeElement::~IncompatibleModeElement() = default;

// m and old_state are kept by pointer until the last force call, so both must outlive the use of
// this setup. The record of an earlier solve is not cleared here.
void IncompatibleModeElement::setup_elastic(const NodeCoords& coords, const Material& m,
                                            const std::vector<double>& u_start,
                                            const ElementState& old_state,
                                            bool strain_without_volumetric_modes) {
    Impl& d = *impl_;
    d.kind = 0;
    ModeFrame<double>& fr = d.fd;
    fr.m = &m;
    fr.strain_without_vol = strain_without_volumetric_modes;
    fr.old_state = &old_state;
    build_frame(coords, u_start, old_state, false, kElastic, fr);
    // With E = 200000 and a unit cube (detJ0 = 0.125) the tolerance is 2e-5. The floor of 1 keeps
    // it from vanishing for a very small modulus.
    fr.tol = 1e-10 * std::max(m.youngs_modulus, 1.0) * 8.0 * fr.detJ0;
}

void IncompatibleModeElement::setup_foam(const NodeCoords& coords, const Material& m,
                                         const std::vector<double>& u_start,
                                         const ElementState& old_state, bool thermal,
                                         const std::vector<double>& T,
                                         const std::vector<double>& dT,
                                         const Mat3* orientation) {
    if (coords.size() != 8 || u_start.size() != 24) throw std::domain_error(kFoam.layout);
    require_hyperfoam_layout(m);
    Impl& d = *impl_;
    long double S = 0, A = 0;
    const bool sums = centre_sums(m, T, S, A);
    // Extended precision is chosen when the magnitudes exceed the signed sum more than 100000
    // times. Coefficients 1000 and -999.99 give S = 0.01 and A = 1999.99, and 1000 < 1999.99
    // selects it.
    if (sums && S > 0 && 100000.0L * S < A) {
        d.kind = 2;
        foam_setup<long double>(coords, m, u_start, old_state, thermal, T, dT, orientation, true,
                                S > 1 ? double(S) : 1.0, d.fl);
        return;
    }
    d.kind = 1;
    // Here the tolerance scales with A, the size of the terms being summed, whereas the extended
    // path above uses the much smaller S.
    foam_setup<double>(coords, m, u_start, old_state, thermal, T, dT, orientation, false,
                       sums && A > 1 ? double(A) : 1.0, d.fd);
}

void IncompatibleModeElement::force(const std::vector<double>& u, ElementState& state,
                                    std::vector<double>& f) {
    Impl& d = *impl_;
    f.assign(24, 0.0);
    if (d.kind == 0) {
        set_displacement(d.fd, u, kElastic);
        const auto residual = [&d](const double* a, std::vector<GaussPointState>* st, double* fo,
                                   double* Rm) { elastic_residual(d.fd, a, st, fo, Rm); };
        const auto jacobian = [&d](const double* a, Mat13& A) { elastic_mode_jacobian(d.fd, a, A); };
        // Records the solution in d.last, the base for the tangent and for force_near_last.
        solve_modes(residual, d.fd.tol, false, kElastic, state.point_states, f.data(), nullptr, &d.last, jacobian);
    } else if (d.kind == 1) {
        set_displacement(d.fd, u, kFoam);
        const auto residual = [&d](const double* a, std::vector<GaussPointState>* st, double* fo,
                                   double* Rm) { foam_residual<double>(d.fd, a, st, fo, Rm); };
        solve_modes(residual, d.fd.tol, false, kFoam, state.point_states, f.data());
    } else {
        set_displacement(d.fl, u, kFoam);
        const auto residual = [&d](const double* a, std::vector<GaussPointState>* st, double* fo,
                                   double* Rm) {
            foam_residual<long double>(d.fl, a, st, fo, Rm);
        };
        // Only the extended path accepts stagnation; the other kinds throw when no step reduces
        // the residual.
        solve_modes(residual, d.fl.tol, true, kFoam, state.point_states, f.data());
    }
}

// Meant for displacements close to the last force() call. Foam kinds have no record and do a full
// solve. Before any elastic force() the record holds zero amplitudes and no factorization, which
// amounts to a cold start.
void IncompatibleModeElement::force_near_last(const std::vector<double>& u, ElementState& state,
                                              std::vector<double>& f) {
    Impl& d = *impl_;
    if (d.kind != 0) {
        force(u, state, f);
        return;
    }
    f.assign(24, 0.0);
    set_displacement(d.fd, u, kElastic);
    const auto residual = [&d](const double* a, std::vector<GaussPointState>* st, double* fo, double* Rm) {
        elastic_residual(d.fd, a, st, fo, Rm);
    };
    // No record is passed, so a series of nearby solves keeps starting from the same base and does
    // not depend on its order. Steps after the first use difference Jacobians.
    solve_modes(residual, d.fd.tol, false, kElastic, state.point_states, f.data(), &d.last);
}

// The tangent relies on force() having just left its displacement in the frame and its amplitudes
// in last. For foam the force is still delivered, but the result is false and K is left unchanged.
bool IncompatibleModeElement::force_and_tangent(const std::vector<double>& u, ElementState& state,
                                                std::vector<double>& f, std::vector<double>& K) {
    force(u, state, f);
    if (impl_->kind != 0) return false;
    elastic_condensed_tangent(impl_->fd, impl_->last.alpha.data(), K);
    return true;
}

bool IncompatibleModeElement::extended_precision() const { return impl_->kind == 2; }

// Must use the same test as setup_foam, so that the answer matches the kernel that is really
// chosen.
bool incompatible_hyperfoam_needs_precision(const Material& m, const std::vector<double>& T) {
    long double S = 0, A = 0;
    return centre_sums(m, T, S, A) && S > 0 && 100000.0L * S < A;
}

void incompatible_elastic_force(const NodeCoords& coords, const Material& m,
                                const std::vector<double>& u_start, const std::vector<double>& u,
                                const ElementState& old_state, ElementState& new_state,
                                std::vector<double>& f_int, bool strain_without_volumetric_modes) {
    // One-shot form: the element lives only for this call, so the pointers to m and old_state
    // cannot dangle.
    IncompatibleModeElement e;
    e.setup_elastic(coords, m, u_start, old_state, strain_without_volumetric_modes);
    e.force(u, new_state, f_int);
}

void incompatible_hyperfoam_force(const NodeCoords& coords, const Material& m,
                                  const std::vector<double>& u_start,
                                  const std::vector<double>& u, const ElementState& old_state,
                                  ElementState& new_state, std::vector<double>& f_int,
                                  bool thermal, const std::vector<double>& T,
                                  const std::vector<double>& dT, const Mat3* orientation) {
    // u is tested up front so that a wrong size is reported before any geometry or material error;
    // otherwise set_displacement would find it only after the setup.
    if (coords.size() != 8 || u_start.size() != 24 || u.size() != 24)
        throw std::domain_error(kFoam.layout);
    IncompatibleModeElement e;
    e.setup_foam(coords, m, u_start, old_state, thermal, T, dT, orientation);
    e.force(u, new_state, f_int);
}

}  // namespace quellarion
