/*
 * Solves the element's 13 internal strain modes for a given displacement step, then returns nodal
 * forces, a 24 by 24 tangent and the new history. Strain increments at the eight points combine
 * the displacement part with the change of the modes and go through the return mapping. A Newton
 * loop with fallback regularisation and step halving drives the mode residual to zero. The
 * evaluation accepted last supplies the stresses, tangents and states for the final assembly, so
 * these belong to the same modes.
 */
#include "elements/nonlinear/c3d8i_eas_inelastic.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "elements/linear/c3d8i.hpp"
#include "elements/shapes/hex8.hpp"
#include "materials/return_mapping.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using Mat13 = Eigen::Matrix<double, 13, 13>;
using Vec13 = Eigen::Matrix<double, 13, 1>;
using Mat6d = Eigen::Matrix<double, 6, 6>;
using Mat6x24 = Eigen::Matrix<double, 6, 24, Eigen::RowMajor>;
using Mat6x13 = Eigen::Matrix<double, 6, 13, Eigen::RowMajor>;

// Holds the full result of one trial of the modes. Stresses, tangents and states are kept beside
// the residual so that an accepted trial can be used without running the material again.
struct Evaluation {
    Vec13 R = Vec13::Zero();
    Mat13 H = Mat13::Zero();
    double ref = 0.0;
    Vec6 sigma[8];
    Mat6 C[8];
    GaussPointState states[8];
};

bool finite(const Vec13& v) { return v.allFinite(); }

}  // namespace

void c3d8i_small_strain_eas_inelastic(const SolidKernelArgs& a, std::vector<double>& fe,
                                      std::vector<double>& K, ElementState& new_state) {
    std::vector<double> Bs, Gs, ws;
    c3d8i_eas_gp_operators(a.coords, Bs, Gs, ws);
    if (a.u.size() != 24 || a.u_prev.size() != 24)
        throw std::runtime_error("单元位移维度不匹配: " + a.type);
    Mat6x24 B[8];
    Mat6x13 G[8];
    Vec6 de[8];
    double Tp[8], dTp[8];
    const auto pts = gauss_points();
    for (int k = 0; k < 8; ++k) {
        // The operators arrive as flat row-major blocks, 6 x 24 = 144 and 6 x 13 = 78 numbers per
        // point; point 2 starts at 288 and 156.
        B[k] = Eigen::Map<const Mat6x24>(Bs.data() + 144 * k);
        G[k] = Eigen::Map<const Mat6x13>(Gs.data() + 78 * k);
        const auto N = shape_functions(pts[k][0], pts[k][1], pts[k][2]);
        Tp[k] = interpolate_nodal(a.T, N.data(), 8);
        dTp[k] = interpolate_nodal(a.dT, N.data(), 8);
        for (int i = 0; i < 6; ++i) {
            double v = 0.0;
            // Only the change since the previous displacement enters, because the return mapping
            // starts from the stored state of each point.
            for (int j = 0; j < 24; ++j) v += B[k](i, j) * (a.u[j] - a.u_prev[j]);
            de[k][i] = v;
        }
    }
    const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> Dm(a.D.data());
    // The mode stiffness with D in place of the material tangent. It serves as the yardstick for
    // regularisation in the loop and in the condensation.
    Mat13 Hel = Mat13::Zero();
    for (int k = 0; k < 8; ++k) Hel += ws[k] * G[k].transpose() * Dm * G[k];

    Vec13 alpha_n = Vec13::Zero();
    // Without 13 stored values the modes start from zero, as for an element that has no history
    // yet.
    if (a.old_state.enhanced_modes.size() == 13)
        for (int i = 0; i < 13; ++i) alpha_n(i) = a.old_state.enhanced_modes[i];
    // s collects the largest strain-like magnitude of the step: old modes, strain increments and
    // stored strains. Step tolerances and the step limit below are measured against it.
    double s = alpha_n.cwiseAbs().maxCoeff();
    for (int k = 0; k < 8; ++k) {
        for (double v : de[k]) s = std::max(s, std::abs(v));
        if (static_cast<std::size_t>(k) < a.old_state.point_states.size())
            for (double v : a.old_state.point_states[k].strain) s = std::max(s, std::abs(v));
    }

    // Each trial starts again from a.old_state and alpha_n and writes only into ev. Rejected
    // trials therefore leave no plastic strain behind, and the order of trials does not affect the
    // material history.
    const auto evaluate = [&](const Vec13& alpha, Evaluation& ev) {
        ev.R.setZero();
        ev.H.setZero();
        ev.ref = 0.0;
        const Vec13 dal = alpha - alpha_n;
        for (int k = 0; k < 8; ++k) {
            Vec6 e = de[k];
            for (int i = 0; i < 6; ++i) e[i] += G[k].row(i).dot(dal);
            subtract_thermal_strain(a.material, Tp[k], dTp[k], e);
            radial_return_mapping(a.ctx, a.D, e, old_point(a.old_state, static_cast<std::size_t>(k)),
                                  a.material, Tp[k], ev.sigma[k], ev.states[k], ev.C[k]);
            const Eigen::Map<const Eigen::Matrix<double, 6, 1>> sg(ev.sigma[k].data());
            const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> Ck(ev.C[k].data());
            ev.R += ws[k] * G[k].transpose() * sg;
            ev.H += ws[k] * G[k].transpose() * Ck * G[k];
            // The largest weighted stress gives the residual a scale, so the tolerance does not
            // depend on the unit of stress.
            for (int i = 0; i < 6; ++i) ev.ref = std::max(ev.ref, ws[k] * std::abs(ev.sigma[k][i]));
        }
    };

    Vec13 alpha = alpha_n;
    Evaluation cur, trial;
    evaluate(alpha, cur);
    int it = 0;
    double last_step = std::numeric_limits<double>::infinity();
    // Shares of the elastic mode stiffness added to H, tried in rising order. Zero comes first to
    // keep plain Newton speed; larger shares take over when the matrix is singular or the step
    // brings no decrease.
    static constexpr double kMu[] = {0.0, 1e-13, 1e-11, 1e-9, 1e-7, 1e-5, 1e-3, 0.1, 1.0};
    const char* kNoConvergence = "C3D8I 非弹性增强模态局部迭代未收敛";
    for (;;) {
        // This must come before the tolerance test, since comparisons with NaN are false and the
        // loop would go on searching with useless numbers.
        if (!finite(cur.R)) throw std::domain_error("C3D8I 非弹性增强残差非有限");
        const double rmax = cur.R.cwiseAbs().maxCoeff();
        if (a.ctx.elements->c3d8i_eas_trace)
            std::fprintf(stderr, "eas it=%d R=%.3e ref=%.3e\n", it, rmax, cur.ref);
        // Either a small residual or a small last step ends the loop. With ref = 200 the residual
        // limit is 2e-8. The 1e-300 lets a stress-free element pass, and the infinite starting
        // last_step keeps the step test from passing before any step was taken.
        if (rmax <= 1e-10 * cur.ref + 1e-300 || last_step <= 1e-13 * std::max(s, 1e-12)) break;
        if (it >= 120) throw std::domain_error(kNoConvergence);
        bool accepted = false;
        for (double mu : kMu) {
            Vec13 delta;
            if (mu == 0.0) {
                const Eigen::FullPivLU<Mat13> lu(cur.H);
                const Mat13 Uu = lu.matrixLU().triangularView<Eigen::Upper>();
                const double pmax = Uu.diagonal().cwiseAbs().maxCoeff();
                bool ok = pmax > 0.0;
                // Every pivot must stand clear of rounding noise: with a largest pivot of 1e5 the
                // limit is about 2.9e-10. A failed test moves on to the first nonzero mu.
                for (int i = 0; i < 13 && ok; ++i)
                    ok = std::abs(Uu(i, i)) > pmax * 13.0 * 2.220446049250313e-16;
                if (!ok) continue;
                delta = lu.solve(cur.R);
            } else {
                const Eigen::LDLT<Mat13> ldlt(cur.H + mu * Hel);
                delta = ldlt.solve(cur.R);
            }
            const double dmax = delta.cwiseAbs().maxCoeff();
            // Rejects a step far beyond any plausible strain, which a nearly singular matrix can
            // produce; the next larger mu shortens it.
            if (!delta.allFinite() || dmax > 1000.0 * std::max(1.0, s)) continue;
            const double r0 = cur.R.norm();
            double t = 1.0;
            for (int trialn = 0; trialn < 16; ++trialn, t *= 0.5) {
                const Vec13 at = alpha - t * delta;
                evaluate(at, trial);
                // Demands a real decrease, at least 1e-4 of the fraction t, and halves t up to 15
                // times. The norm of R is judged, so a poor direction cannot be accepted.
                if (finite(trial.R) && trial.R.norm() < r0 * (1.0 - 1e-4 * t) + 1e-300) {
                    alpha = at;
                    // The accepted trial becomes the current evaluation without a new material
                    // call; the old one is just storage for the next trial.
                    std::swap(cur, trial);
                    last_step = t * dmax;
                    accepted = true;
                    break;
                }
            }
            if (accepted) break;
            // A regularised step this small that still brings no decrease means rounding has set
            // the floor. The current modes are kept, and last_step = 0 ends the loop on its next
            // pass.
            if (mu > 0.0 && dmax <= 1e-14 * std::max(s, 1e-12)) {
                evaluate(alpha, cur);
                last_step = 0.0;
                accepted = true;
                break;
            }
        }
        if (!accepted) throw std::domain_error(kNoConvergence);
        ++it;
    }

    // Forces already in a vector of 24 are kept and added to; any other size is replaced by zeros.
    if (fe.size() != 24) fe.assign(24, 0.0);
    Eigen::Matrix<double, 24, 24> Kuu = Eigen::Matrix<double, 24, 24>::Zero();
    Eigen::Matrix<double, 24, 13> Kua = Eigen::Matrix<double, 24, 13>::Zero();
    for (int k = 0; k < 8; ++k) {
        const Eigen::Map<const Eigen::Matrix<double, 6, 1>> sg(cur.sigma[k].data());
        const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> Ck(cur.C[k].data());
        const Eigen::Matrix<double, 24, 1> f = ws[k] * B[k].transpose() * sg;
        for (int i = 0; i < 24; ++i) fe[i] += f(i);
        Kuu += ws[k] * B[k].transpose() * Ck * B[k];
        Kua += ws[k] * B[k].transpose() * Ck * G[k];
    }
    // Built separately instead of transposing Kua, because the two agree only when every material
    // tangent is symmetric.
    Eigen::Matrix<double, 13, 24> Kau = Eigen::Matrix<double, 13, 24>::Zero();
    for (int k = 0; k < 8; ++k) {
        const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> Ck(cur.C[k].data());
        Kau += ws[k] * G[k].transpose() * Ck * B[k];
    }
    // A trace of elastic stiffness keeps the matrix invertible where the material tangent has
    // nearly vanished.
    const Mat13 Kaa = cur.H + 1e-12 * Hel;
    const Eigen::LDLT<Mat13> ldlt(Kaa);
    // Eliminates the modes: their residual stays zero as the nodes move, so they follow with
    // -Kaa^-1 Kau du and soften the tangent.
    const Eigen::Matrix<double, 24, 24> Kc = Kuu - Kua * ldlt.solve(Kau);
    K.assign(576, 0.0);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) K[24 * r + c] = Kc(r, c);
    new_state.point_states.assign(cur.states, cur.states + 8);
    // Stores total modes, not the change in this step, since the next call reads them as its
    // starting alpha_n.
    new_state.enhanced_modes.assign(alpha.data(), alpha.data() + 13);
}

}  // namespace quellarion
