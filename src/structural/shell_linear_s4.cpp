// Four-node shells S4 and S4R in the element's local frame.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "elements/shapes/quad4.hpp"
#include "structural/shell_linear_detail.hpp"
#include "structural/shell_dof_slots.hpp"
#include "structural/shell_s4_operators.hpp"

namespace quellarion::shell_detail {

namespace {

constexpr double kG = 0.5773502691896258;

// Jacobian at one point together with the shape values and their local x and y gradients.
struct Jac : Quad4Jacobian {
    double dNx[4] = {}, dNy[4] = {}, N[4] = {};
};

Jac jacobian(const std::vector<std::array<double, 2>>& p, double xi, double eta) {
    Jac j;
    double dxi[4], deta[4];
    quad4_shape(xi, eta, j.N, dxi, deta);
    static_cast<Quad4Jacobian&>(j) = quad4_jacobian(p, dxi, deta);
    // With a vanishing determinant the gradients keep their zero defaults, so a caller has to
    // check det before relying on them.
    if (std::abs(j.det) >= 1e-30) quad4_gradients(j, dxi, deta, j.dNx, j.dNy);
    return j;
}

// Covariant edge shear strains over (w, thx, thy) of the four nodes.
struct Tying {
    double A[12] = {}, B[12] = {}, C[12] = {}, D[12] = {};
};

// The factors differ from a plain edge difference because the natural coordinate runs over a
// length of 2: dw/dxi is half the difference in w, and the mean rotation, itself a half,
// multiplies half the edge vector.
void edge_row(double* row, int a, int b, double dx, double dy) {
    row[3 * a] += -0.5;
    row[3 * b] += 0.5;
    for (int n : {a, b}) {
        row[3 * n + 1] += -dy / 4.0;
        row[3 * n + 2] += dx / 4.0;
    }
}

// A and C hold the two edges along xi, D and B the two along eta. Edge 3-2 is taken from 3 to 2
// and edge 0-3 from 0 to 3, so that opposite edges point the same way; reversing one would break
// the interpolation between them.
Tying tying(const std::vector<std::array<double, 2>>& p) {
    Tying t;
    edge_row(t.A, 0, 1, p[1][0] - p[0][0], p[1][1] - p[0][1]);
    edge_row(t.C, 3, 2, p[2][0] - p[3][0], p[2][1] - p[3][1]);
    edge_row(t.D, 0, 3, p[3][0] - p[0][0], p[3][1] - p[0][1]);
    edge_row(t.B, 1, 2, p[2][0] - p[1][0], p[2][1] - p[1][1]);
    return t;
}

// Interpolates the edge strains linearly, the xi strain across eta and the eta strain across xi,
// then turns them into local x and y shears with the inverse Jacobian. At eta = -1 the xi strain
// is exactly that of edge 0-1. It divides by j.det, so callers must exclude a zero determinant
// first.
void mitc4_B(const Tying& t, const Jac& j, double xi, double eta, double Bs[24]) {
    for (int c = 0; c < 12; ++c) {
        const double gx = (1 - eta) / 2 * t.A[c] + (1 + eta) / 2 * t.C[c];
        const double ge = (1 - xi) / 2 * t.D[c] + (1 + xi) / 2 * t.B[c];
        Bs[c] = (j.J22 * gx - j.J12 * ge) / j.det;
        Bs[12 + c] = (-j.J21 * gx + j.J11 * ge) / j.det;
    }
}

double composite_drilling_modulus(const Section& s) {
    const int mode = s.switches->composite_drilling_mode;
    const double mul = s.switches->composite_drilling_multiplier;
    // In-plane shear modulus derived from the membrane matrix. For an isotropic section with E =
    // 2.6, nu = 0.3 and t = 1, the entries are about 2.857, 2.857 and 0.857, so a = (5.714 -
    // 1.714) / 4 = 1, which equals E / (2 (1 + nu)).
    const double a = (s.Dm[0] + s.Dm[4] - 2 * s.Dm[1]) / (4 * s.t);
    double Gd = s.Gd;
    if (mode == 1) Gd = a;
    else if (mode == 2) Gd = (s.Dm[0] + s.Dm[4] - 2 * s.Dm[1] + 4 * s.Dm[8]) / (8 * s.t);
    else if (mode == 3) Gd = (Gd + a) / 2;
    return Gd * mul;
}

}  // namespace

void s4_local(LocalK& K, const std::vector<std::array<double, 2>>& p, const Section& s, bool reduced,
              bool warped, const std::vector<double>& z, double nu_geom, bool geom_membrane) {
    (void)z;
    static constexpr ShellDofSlots<4> slots;
    const std::size_t *mem = slots.membrane, *bend = slots.bending, *shear = slots.shear;
    // The enhanced membrane modes belong to the fully integrated element. They are left out when
    // the geometric membrane rows take the place of the standard ones, and for one-point
    // integration.
    const bool eas = !reduced && !geom_membrane;
    MembraneBSet Bg{};
    if (geom_membrane) s4_geometric_membrane_effective_B(p, nu_geom, Bg);
    const Jac j0 = jacobian(p, 0.0, 0.0);
    double det0 = j0.det;
    if (std::abs(det0) < 1e-30) det0 = 1e-30;
    const std::array<double, 4> j0i = j0.inverse(det0);
    const double J0i[2][2] = {{j0i[0], j0i[1]}, {j0i[2], j0i[3]}};
    const Tying ty = tying(p);
    LocalK Ks(24);  // shear block collected separately for the thinness factor
    // Blocks of the four internal strain parameters: Kua couples them with the membrane DOFs, Kaa
    // with themselves and Kab with the bending DOFs. They are summed over the points and
    // eliminated after the loop.
    double Kua[8][4] = {}, Kaa[16] = {}, Kab[4][8] = {};
    const int npts = reduced ? 1 : 4;
    const double gx[4] = {-kG, kG, kG, -kG}, gy[4] = {-kG, -kG, kG, kG};
    for (int g = 0; g < npts; ++g) {
        const double xi = reduced ? 0.0 : gx[g], eta = reduced ? 0.0 : gy[g];
        // Either way the weights add up to 4, the area of the natural square.
        const double w = reduced ? 4.0 : 1.0;
        const Jac j = jacobian(p, xi, eta);
        if (std::abs(j.det) < 1e-30) continue;
        const double wJ = w * std::abs(j.det);
        double B[24] = {}, Bb[24] = {};
        for (int i = 0; i < 4; ++i) {
            B[0 * 8 + 2 * i] = j.dNx[i];
            B[1 * 8 + 2 * i + 1] = j.dNy[i];
            B[2 * 8 + 2 * i] = j.dNy[i];
            B[2 * 8 + 2 * i + 1] = j.dNx[i];
            Bb[0 * 8 + 2 * i + 1] = j.dNx[i];
            Bb[1 * 8 + 2 * i] = -j.dNy[i];
            Bb[2 * 8 + 2 * i] = -j.dNx[i];
            Bb[2 * 8 + 2 * i + 1] = j.dNy[i];
        }
        // Only the membrane rows are replaced; the bending rows keep the standard gradients.
        if (geom_membrane) std::copy(Bg[g].begin(), Bg[g].end(), B);
        add_btdb(K, B, mem, s.Dm.data(), B, mem, 3, 8, wJ);
        add_btdb(K, Bb, bend, s.Db.data(), Bb, bend, 3, 8, wJ);
        if (s.coupling) {
            add_btdb(K, B, mem, s.Bc.data(), Bb, bend, 3, 8, wJ);
            add_btdb(K, Bb, bend, s.Bc.data(), B, mem, 3, 8, wJ);
        }
        if (eas) {
            // The modes use the centre Jacobian scaled by det0 / det. Multiplied by the point's
            // own area factor, det cancels, and the terms in xi and eta add up to zero over the
            // four points. A constant stress therefore does no work on them, which the patch test
            // requires.
            const double r = det0 / j.det;
            const double axx = J0i[0][0] * (-2 * xi) * r, aex = J0i[0][1] * (-2 * eta) * r;
            const double axy = J0i[1][0] * (-2 * xi) * r, aey = J0i[1][1] * (-2 * eta) * r;
            // Rows are exx, eyy and gxy. The first two columns enrich the x displacement and the
            // last two the y displacement, from the derivatives of 1 - xi^2 and 1 - eta^2.
            const double Gm[12] = {axx, aex, 0, 0, 0, 0, axy, aey, axy, aey, axx, aex};
            double DG[12] = {};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    for (int c = 0; c < 4; ++c) DG[4 * a + c] += s.Dm[3 * a + b] * Gm[4 * b + c];
            for (int m = 0; m < 8; ++m)
                for (int c = 0; c < 4; ++c)
                    for (int a = 0; a < 3; ++a) Kua[m][c] += B[8 * a + m] * DG[4 * a + c] * wJ;
            for (int r1 = 0; r1 < 4; ++r1)
                for (int c = 0; c < 4; ++c)
                    for (int a = 0; a < 3; ++a) Kaa[4 * r1 + c] += Gm[4 * a + r1] * DG[4 * a + c] * wJ;
            if (s.coupling) {
                const std::array<double, 4> ji = j.inverse();
                const double Ji[2][2] = {{ji[0], ji[1]}, {ji[2], ji[3]}};
                const double px = Ji[0][0] * (-2 * xi), pe = Ji[0][1] * (-2 * eta);
                const double qx = Ji[1][0] * (-2 * xi), qe = Ji[1][1] * (-2 * eta);
                const double Gp[12] = {px, pe, 0, 0, 0, 0, qx, qe, qx, qe, px, pe};
                double BcBb[24] = {};
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        for (int c = 0; c < 8; ++c) BcBb[8 * a + c] += s.Bc[3 * a + b] * Bb[8 * b + c];
                for (int m = 0; m < 4; ++m)
                    for (int c = 0; c < 8; ++c)
                        for (int a = 0; a < 3; ++a) Kab[m][c] += Gp[4 * a + m] * BcBb[8 * a + c] * wJ;
            }
        }
        if (reduced) {
            double Bs[24];
            mitc4_B(ty, j, xi, eta, Bs);
            add_btdb(Ks, Bs, shear, s.Ds.data(), Bs, shear, 2, 12, wJ);
        }
    }
    const double A = 4.0 * std::abs(j0.det);
    if (reduced) {
        // Shear hourglass for every S4R: the edge strains vanish under rigid
        // motion whatever the shape, so a skewed element is stabilised too.
        double hx[12], he[12];
        // hx is the change of edge strain between opposite sides, summed over both directions; its
        // w terms are 0.5, -0.5, 0.5, -0.5. he is the second pattern the centre point cannot see,
        // and enters with a weight of 0.001.
        for (int c = 0; c < 12; ++c) {
            hx[c] = (ty.B[c] + ty.C[c] - ty.D[c] - ty.A[c]) / 2.0;
            he[c] = ty.A[c] - ty.D[c] + ty.B[c] - ty.C[c];
        }
        const double jsum = J0i[0][0] * J0i[0][0] + J0i[0][1] * J0i[0][1] + J0i[1][0] * J0i[1][0] +
                            J0i[1][1] * J0i[1][1];
        // The scale follows the centre gradients and the mean shear stiffness. For a square of
        // side 2 with Ds[0] = Ds[3] = D, jsum = 2 and A = 4, so c = 2 * 2D * 4 / 48 = D / 3.
        const double c = jsum * (s.Ds[0] + s.Ds[3]) * A / 48.0;
        for (int r = 0; r < 12; ++r)
            for (int q = 0; q < 12; ++q) Ks(shear[r], shear[q]) += c * (hx[r] * hx[q] + 0.001 * he[r] * he[q]);
        // Softens the shear of thin elements, hourglass part included, since both are already in
        // Ks. With A = 1 and t = 0.005 the factor is 1 / (1 + 1) = 0.5.
        const double thin = 1.0 / (1.0 + 2.5e-5 * A / (s.t * s.t));
        for (double& v : Ks.a) v *= thin;
    } else if (!warped && std::abs(j0.det) > 1e-30) {
        double Bs[24];
        mitc4_B(ty, j0, 0.0, 0.0, Bs);
        // One centre evaluation carries the whole area; the twist term below supplies the
        // stiffness that varies over the element.
        add_btdb(Ks, Bs, shear, s.Ds.data(), Bs, shear, 2, 12, A);
        const double d01x = p[1][0] - p[0][0], d01y = p[1][1] - p[0][1];
        const double d03x = p[3][0] - p[0][0], d03y = p[3][1] - p[0][1];
        const double d12x = p[2][0] - p[1][0], d12y = p[2][1] - p[1][1];
        const double d32x = p[2][0] - p[3][0], d32y = p[2][1] - p[3][1];
        // The combination (B + C - D - A) / 2 of the edge rows written out per node as (w, thx,
        // thy), so it matches hx of the one-point element and must change together with edge_row.
        const double h[12] = {0.5,  (d01y + d03y) / 8, -(d01x + d03x) / 8,
                              -0.5, (d01y - d12y) / 8, (d12x - d01x) / 8,
                              0.5,  -(d12y + d32y) / 8, (d12x + d32x) / 8,
                              -0.5, (d03y - d32y) / 8, (d32x - d03x) / 8};
        const double r1 = j0.J21 * j0.J21 + j0.J22 * j0.J22, r2 = j0.J11 * j0.J11 + j0.J12 * j0.J12;
        // r1 and r2 are squared lengths of the centre Jacobian rows and are divided by next, so a
        // collapsed direction skips the twist term.
        if (r1 > 1e-30 && r2 > 1e-30) {
            const double c = (s.Ds[0] + s.Ds[3]) / 2.0 * A / 24.0 * (1.0 / r1 + 1.0 / r2);
            // The centre shear and the twist term leave one shear pattern free
            // (zero at the centre, rotating about it): the difference of the
            // opposite edge strains, held as the one-point element holds it.
            double q[12];
            for (int k = 0; k < 12; ++k) q[k] = (ty.A[k] - ty.C[k]) + (ty.B[k] - ty.D[k]);
            for (int r = 0; r < 12; ++r)
                for (int k = 0; k < 12; ++k) Ks(shear[r], shear[k]) += c * (h[r] * h[k] + 0.001 * q[r] * q[k]);
        }
    }
    for (std::size_t i = 0; i < K.a.size(); ++i) K.a[i] += Ks.a[i];
    if (eas) {
        double Kinv[16];
        // Eliminates the internal parameters by static condensation, subtracting Kua Kaa^-1 Kua^T.
        // This has to follow the point loop, when the blocks are complete. If the inversion
        // reports failure, the element keeps its standard membrane stiffness.
        if (invert4(Kaa, Kinv)) {
            for (int m = 0; m < 8; ++m)
                for (int q = 0; q < 8; ++q) {
                    double v = 0.0;
                    for (int a = 0; a < 4; ++a)
                        for (int b = 0; b < 4; ++b) v += Kua[m][a] * Kinv[4 * a + b] * Kua[q][b];
                    K(mem[m], mem[q]) -= v;
                }
            if (s.coupling) {
                for (int m = 0; m < 8; ++m)
                    for (int q = 0; q < 8; ++q) {
                        double v = 0.0, vb = 0.0;
                        for (int a = 0; a < 4; ++a)
                            for (int b = 0; b < 4; ++b) {
                                v += Kua[m][a] * Kinv[4 * a + b] * Kab[b][q];
                                vb += Kab[a][m] * Kinv[4 * a + b] * Kab[b][q];
                            }
                        // The coupling term goes into both off-diagonal blocks to keep K
                        // symmetric. The bending block below is reached once per index pair and
                        // needs no mirrored update.
                        K(mem[m], bend[q]) -= v;
                        K(bend[q], mem[m]) -= v;
                        K(bend[m], bend[q]) -= vb;
                    }
            }
        }
    }
    if (reduced) {
        // Hourglass vector orthogonal to the linear fields, so that a distorted
        // element still passes the membrane and bending patch tests.
        const double hv[4] = {1, -1, 1, -1};
        double hxs = 0, hys = 0;
        for (int i = 0; i < 4; ++i) {
            hxs += hv[i] * p[i][0];
            hys += hv[i] * p[i][1];
        }
        double gam[4], S = 0.0;
        for (int i = 0; i < 4; ++i) {
            // Removing the part of the alternating vector that follows x and y makes gam
            // orthogonal to linear displacement fields. On a rectangle hxs and hys are zero and
            // gam stays 1, -1, 1, -1.
            gam[i] = hv[i] - hxs * j0.dNx[i] - hys * j0.dNy[i];
            S += j0.dNx[i] * j0.dNx[i] + j0.dNy[i] * j0.dNy[i];
        }
        // Small stiffnesses against the alternating patterns that one point cannot detect: cm acts
        // on the two in-plane translations and cb on the two bending rotations.
        const double cm = 0.005 * s.Gd * s.t * A * S / 16.0, cb = 0.005 * s.Gd * s.t * s.t * s.t / 12.0;
        for (int i = 0; i < 4; ++i)
            for (int q = 0; q < 4; ++q) {
                const double gg = gam[i] * gam[q];
                K(6 * i, 6 * q) += cm * gg;
                K(6 * i + 1, 6 * q + 1) += cm * gg;
                K(6 * i + 3, 6 * q + 3) += cb * gg;
                K(6 * i + 4, 6 * q + 4) += cb * gg;
            }
    }
    const double Gd = s.composite ? composite_drilling_modulus(s) : s.G;
    double dets[4], sum_det = 0.0;
    Jac jc[4];
    for (int c = 0; c < 4; ++c) {
        jc[c] = jacobian(p, QUAD4_XI[c][0], QUAD4_XI[c][1]);
        dets[c] = jc[c].det;
        // The negated comparison also stops NaN. A non-convex or clockwise element ends here with
        // an exception, in full and reduced integration alike, and K has already been partly
        // filled by then.
        if (!(dets[c] > 1e-30) || !std::isfinite(dets[c]))
            throw std::runtime_error("S4 drilling corner Jacobian is non-positive");
        sum_det += dets[c];
    }
    // A second loop is needed because the stiffness uses the sum of the four corner determinants,
    // which for a bilinear quadrilateral equals its area.
    for (int c = 0; c < 4; ++c) {
        std::vector<double> d(24, 0.0);
        for (int jn = 0; jn < 4; ++jn) {
            // The row is the corner's drilling rotation minus the in-plane rotation 0.5 (dv/dx -
            // du/dy) at that corner, so a rigid spin in the plane costs nothing.
            d[6 * jn] = 0.5 * jc[c].dNy[jn];
            d[6 * jn + 1] = -0.5 * jc[c].dNx[jn];
        }
        d[6 * c + 5] = 1.0;
        // For a square of side 2 and t = 0.2 the determinants are 1 each and sum_det / t^2 = 100,
        // so each corner gets Gd * t / 66.
        add_outer(K, d, dets[c] * Gd * s.t / (6.0 * (1.0 + 0.1 * sum_det / (s.t * s.t))));
    }
}

}  // namespace quellarion::shell_detail
