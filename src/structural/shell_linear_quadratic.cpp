// Quadratic shells S8R, S8R5 (eight nodes) and STRI65 (six nodes), local frame.
#include <cmath>

#include "structural/shell_linear_detail.hpp"
#include "structural/shell_switch_values.hpp"

namespace quellarion::shell_detail {

namespace {

double finish_gradients(const std::vector<std::array<double, 2>>& p, int n, const double* dxi,
                        const double* deta, double dN[][2]) {
    double J11 = 0, J12 = 0, J21 = 0, J22 = 0;
    for (int i = 0; i < n; ++i) {
        J11 += dxi[i] * p[i][0];
        J12 += dxi[i] * p[i][1];
        J21 += deta[i] * p[i][0];
        J22 += deta[i] * p[i][1];
    }
    const double det = J11 * J22 - J12 * J21;
    if (std::abs(det) < 1e-30) {
        for (int i = 0; i < n; ++i) dN[i][0] = dN[i][1] = 0.0;
        return 0.0;
    }
    for (int i = 0; i < n; ++i) {
        dN[i][0] = (J22 * dxi[i] - J12 * deta[i]) / det;
        dN[i][1] = (J11 * deta[i] - J21 * dxi[i]) / det;
    }
    return det;
}

}  // namespace

double cps8_dNdx(const std::vector<std::array<double, 2>>& p, double xi, double eta, double dN[8][2],
                 double N[8]) {
    const double xc[4] = {-1, 1, 1, -1}, ec[4] = {-1, -1, 1, 1};
    double dxi[8], deta[8];
    for (int i = 0; i < 4; ++i) {
        const double a = xi * xc[i], b = eta * ec[i];
        N[i] = (1 + a) * (1 + b) * (a + b - 1) / 4.0;
        dxi[i] = xc[i] * (1 + b) * (2 * a + b) / 4.0;
        deta[i] = ec[i] * (1 + a) * (a + 2 * b) / 4.0;
    }
    N[4] = (1 - xi * xi) * (1 - eta) / 2;
    dxi[4] = -xi * (1 - eta);
    deta[4] = -(1 - xi * xi) / 2;
    N[5] = (1 + xi) * (1 - eta * eta) / 2;
    dxi[5] = (1 - eta * eta) / 2;
    deta[5] = -eta * (1 + xi);
    N[6] = (1 - xi * xi) * (1 + eta) / 2;
    dxi[6] = -xi * (1 + eta);
    deta[6] = (1 - xi * xi) / 2;
    N[7] = (1 - xi) * (1 - eta * eta) / 2;
    dxi[7] = -(1 - eta * eta) / 2;
    deta[7] = -eta * (1 - xi);
    return finish_gradients(p, 8, dxi, deta, dN);
}

double cps6_dNdx(const std::vector<std::array<double, 2>>& p, double r, double s, double dN[6][2],
                 double N[6]) {
    const double L = 1 - r - s;
    N[0] = (2 * L - 1) * L;
    N[1] = (2 * r - 1) * r;
    N[2] = (2 * s - 1) * s;
    N[3] = 4 * r * L;
    N[4] = 4 * r * s;
    N[5] = 4 * s * L;
    const double dr[6] = {-(4 * L - 1), 4 * r - 1, 0, 4 * (L - r), 4 * s, -4 * s};
    const double ds[6] = {-(4 * L - 1), 0, 4 * s - 1, -4 * r, 4 * r, 4 * (L - s)};
    return finish_gradients(p, 6, dr, ds, dN);
}

void quadratic_local(LocalK& K, const std::vector<std::array<double, 2>>& p, const Section& s) {
    static const double s8r_nd = shell_switch_number("QLR_S8R_NODAL_DRILL", 0.0);
    const int n = static_cast<int>(p.size());
    std::vector<std::array<double, 3>> pts;
    if (n == 8) {
        const double g = 0.5773502691896258;
        for (double a : {-g, g})
            for (double b : {-g, g}) pts.push_back({a, b, 1.0});
    } else {
        pts = {{1.0 / 6, 1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6, 1.0 / 6}, {1.0 / 6, 2.0 / 3, 1.0 / 6}};
    }
    std::vector<std::size_t> mem(2 * n), bend(2 * n), shear(3 * n);
    for (int i = 0; i < n; ++i) {
        mem[2 * i] = 6 * i;
        mem[2 * i + 1] = 6 * i + 1;
        bend[2 * i] = 6 * i + 3;
        bend[2 * i + 1] = 6 * i + 4;
        shear[3 * i] = 6 * i + 2;
        shear[3 * i + 1] = 6 * i + 3;
        shear[3 * i + 2] = 6 * i + 4;
    }
    double area = 0.0;
    const double kdr = 0.05 * s.G * s.t;
    for (const auto& pt : pts) {
        double dN[8][2], N[8];
        const double det = n == 8 ? cps8_dNdx(p, pt[0], pt[1], dN, N) : cps6_dNdx(p, pt[0], pt[1], dN, N);
        if (std::abs(det) < 1e-30) continue;
        const double wJ = std::abs(det) * pt[2];
        area += wJ;
        std::vector<double> Bm(3 * 2 * n, 0.0), Bb(3 * 2 * n, 0.0), Bs(2 * 3 * n, 0.0);
        for (int i = 0; i < n; ++i) {
            const double dx = dN[i][0], dy = dN[i][1];
            Bm[2 * i] = dx;
            Bm[2 * n + 2 * i + 1] = dy;
            Bm[4 * n + 2 * i] = dy;
            Bm[4 * n + 2 * i + 1] = dx;
            Bb[2 * i + 1] = dx;
            Bb[2 * n + 2 * i] = -dy;
            Bb[4 * n + 2 * i] = -dx;
            Bb[4 * n + 2 * i + 1] = dy;
            Bs[3 * i] = dx;
            Bs[3 * i + 2] = N[i];
            Bs[3 * n + 3 * i] = dy;
            Bs[3 * n + 3 * i + 1] = -N[i];
        }
        add_btdb(K, Bm.data(), mem.data(), s.Dm.data(), Bm.data(), mem.data(), 3, 2 * n, wJ);
        add_btdb(K, Bb.data(), bend.data(), s.Db.data(), Bb.data(), bend.data(), 3, 2 * n, wJ);
        add_btdb(K, Bs.data(), shear.data(), s.Ds.data(), Bs.data(), shear.data(), 2, 3 * n, wJ);
        // Drilling: the interpolated drilling rotation is tied to the in-plane
        // rotation of the membrane field instead of being held to zero, so a
        // rigid in-plane rotation costs no energy.
        std::vector<double> d(6 * n, 0.0);
        for (int k = 0; k < n; ++k) {
            d[6 * k] = 0.5 * dN[k][1];
            d[6 * k + 1] = -0.5 * dN[k][0];
            d[6 * k + 5] = N[k];
        }
        add_outer(K, d, kdr * wJ);
    }
    if (n == 8 && s8r_nd > 0.0) {
        const double nat[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        for (int i = 0; i < 8; ++i) {
            double dN[8][2], N[8];
            if (std::abs(cps8_dNdx(p, nat[i][0], nat[i][1], dN, N)) < 1e-30) continue;
            std::vector<double> v(48, 0.0);
            for (int k = 0; k < 8; ++k) {
                v[6 * k] = 0.5 * dN[k][1];
                v[6 * k + 1] = -0.5 * dN[k][0];
            }
            v[6 * i + 5] = 1.0;
            add_outer(K, v, s.G * s8r_nd * s.t * area / 8.0);
        }
    }
    const double k = 1e-4 * s.G * s.t * area;
    const double off = n == 8 ? -k / 7.0 : -k / 5.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) K(6 * i + 5, 6 * j + 5) += i == j ? k : off;
}

}  // namespace quellarion::shell_detail
