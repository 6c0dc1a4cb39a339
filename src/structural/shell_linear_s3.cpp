// Three-node shells S3 and S3R (one matrix for both) in the local frame.
#include <cmath>
#include <stdexcept>

#include "structural/shell_linear_detail.hpp"
#include "structural/shell_dof_slots.hpp"

namespace quellarion::shell_detail {

// Adds the membrane, bending, transverse shear and drilling parts into K, which must be 18 x 18
// and is not cleared here.
void s3_local(LocalK& K, const std::vector<std::array<double, 2>>& p, const Section& s) {
    const double s3_drill_mul = s.switches->s3_drilling_multiplier;
    const double dx01 = p[1][0] - p[0][0], dy01 = p[1][1] - p[0][1];
    const double dx02 = p[2][0] - p[0][0], dy02 = p[2][1] - p[0][1];
    const double dx12 = p[2][0] - p[1][0], dy12 = p[2][1] - p[1][1];
    const double det = dx01 * dy02 - dy01 * dx02;
    const double A = std::abs(det) / 2.0;
    // Tested before the divisions by det below. The sign of det is kept for the gradients, while
    // the area uses its magnitude.
    if (A < 1e-30) throw std::runtime_error("shell element is degenerate (zero area)");
    // J = [dx01 dy01; dx02 dy02]; (dN/dx, dN/dy) = J^-1 (dN/dr, dN/ds).
    const double Ji[2][2] = {{dy02 / det, -dy01 / det}, {-dx02 / det, dx01 / det}};
    const double dr[3] = {-1, 1, 0}, ds[3] = {-1, 0, 1};
    double dNx[3], dNy[3];
    for (int i = 0; i < 3; ++i) {
        dNx[i] = Ji[0][0] * dr[i] + Ji[0][1] * ds[i];
        dNy[i] = Ji[1][0] * dr[i] + Ji[1][1] * ds[i];
    }
    static constexpr ShellDofSlots<3> slots;
    const std::size_t *mem = slots.membrane, *bend = slots.bending, *shear = slots.shear;
    double Bm[18] = {}, Bb[18] = {};
    for (int i = 0; i < 3; ++i) {
        Bm[2 * i] = dNx[i];
        Bm[6 + 2 * i + 1] = dNy[i];
        Bm[12 + 2 * i] = dNy[i];
        Bm[12 + 2 * i + 1] = dNx[i];
        // Bending columns are (thx, thy) per node: the curvatures are dthy/dx, -dthx/dy and
        // dthy/dy - dthx/dx.
        Bb[2 * i + 1] = dNx[i];
        Bb[6 + 2 * i] = -dNy[i];
        Bb[12 + 2 * i] = -dNx[i];
        Bb[12 + 2 * i + 1] = dNy[i];
    }
    // Linear shape functions have constant gradients, so one evaluation weighted with the full
    // area is exact.
    add_btdb(K, Bm, mem, s.Dm.data(), Bm, mem, 3, 6, A);
    add_btdb(K, Bb, bend, s.Db.data(), Bb, bend, 3, 6, A);
    if (s.coupling) {
        // Both off-diagonal blocks are added, which keeps K symmetric as long as Bc is.
        add_btdb(K, Bm, mem, s.Bc.data(), Bb, bend, 3, 6, A);
        add_btdb(K, Bb, bend, s.Bc.data(), Bm, mem, 3, 6, A);
    }
    double gr[9] = {}, gs[9] = {}, g23[9] = {};
    // Shear along an edge: the difference in w plus the mean rotation times the edge vector. Under
    // a rigid tilt thy = q, w = -q x, so -q dx + q dx = 0.
    const auto edge = [](double* row, int a, int b, double dx, double dy) {
        row[3 * a] = -1.0;
        row[3 * b] = 1.0;
        for (int n : {a, b}) {
            row[3 * n + 1] = -dy / 2.0;
            row[3 * n + 2] = dx / 2.0;
        }
    };
    edge(gr, 0, 1, dx01, dy01);
    edge(gs, 0, 2, dx02, dy02);
    edge(g23, 1, 2, dx12, dy12);
    // Kept apart from K so that the slenderness factor below scales the shear part alone.
    LocalK Ks(18);
    if (!s.switches->s3_without_mitc3) {
        // The rows vary over the triangle in this branch, so three points take A / 3 each; the
        // other branch has constant rows and needs one.
        const double pts[3][2] = {{1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}};
        for (const auto& pt : pts) {
            double Bs[18];
            for (int c = 0; c < 9; ++c) {
                const double cc = g23[c] - gs[c] + gr[c];
                const double er = gr[c] + pt[1] * cc, es = gs[c] - pt[0] * cc;
                Bs[c] = Ji[0][0] * er + Ji[0][1] * es;
                Bs[9 + c] = Ji[1][0] * er + Ji[1][1] * es;
            }
            add_btdb(Ks, Bs, shear, s.Ds.data(), Bs, shear, 2, 9, A / 3.0);
        }
    } else {
        double Bs[18];
        for (int c = 0; c < 9; ++c) {
            Bs[c] = Ji[0][0] * gr[c] + Ji[0][1] * gs[c];
            Bs[9 + c] = Ji[1][0] * gr[c] + Ji[1][1] * gs[c];
        }
        add_btdb(Ks, Bs, shear, s.Ds.data(), Bs, shear, 2, 9, A);
    }
    if (s.switches->s3_slender)
        for (double& v : Ks.a) v *= 1.0 / (1.0 + 2.5e-5 * A / (s.t * s.t));
    for (std::size_t i = 0; i < K.a.size(); ++i) K.a[i] += Ks.a[i];
    const double k = s3_drill_mul * 1e-4 * s.Gd * s.t * A;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) K(6 * i + 5, 6 * j + 5) += i == j ? k : -k / 2.0;
    // The zero-row-sum part leaves a uniform drilling rotation free; tie each
    // corner's drilling rotation to the in-plane rotation of the membrane
    // field, as the four-node element does, so a flat mesh is not singular.
    const double kt = s3_drill_mul * s.Gd * s.t / (6.0 * (1.0 + 0.1 * A / (s.t * s.t)));
    for (int c = 0; c < 3; ++c) {
        std::vector<double> d(18, 0.0);
        for (int j = 0; j < 3; ++j) {
            d[6 * j] = 0.5 * dNy[j];
            d[6 * j + 1] = -0.5 * dNx[j];
        }
        d[6 * c + 5] = 1.0;
        add_outer(K, d, kt * A / 3.0);
    }
}

}  // namespace quellarion::shell_detail
