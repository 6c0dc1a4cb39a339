#include "elements/quadratic/quadratic_hybrid.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace quellarion {

void hybrid_bbar_all(std::vector<QuadraticPoint>& points, int nodes, int pressure_order) {
    const int np = pressure_order == 2 ? 1 : 4;
    const int m = 3 * nodes;
    double M[4][4] = {};
    std::vector<double> Q(static_cast<std::size_t>(np * m), 0.0);
    auto pressure_terms = [np](const QuadraticPoint& p, double P[4]) {
        P[0] = 1.0;
        if (np == 4)
            for (int a = 0; a < 3; ++a) P[1 + a] = p.nat[a];
    };
    for (const QuadraticPoint& p : points) {
        if (!p.ok) continue;
        double P[4] = {};
        pressure_terms(p, P);
        const double G = p.volume_weight();
        for (int a = 0; a < np; ++a)
            for (int b = 0; b < np; ++b) M[a][b] += G * P[a] * P[b];
        for (int c = 0; c < m; ++c) {
            const double vol = p.B[c] + p.B[m + c] + p.B[2 * m + c];
            for (int a = 0; a < np; ++a) Q[static_cast<std::size_t>(a * m + c)] += G * P[a] * vol;
        }
    }
    // H = M^-1 Q, one small Gauss-Jordan solve per column.
    std::vector<double> H(Q.size(), 0.0);
    for (int c = 0; c < m; ++c) {
        double A[4][5] = {};
        for (int a = 0; a < np; ++a) {
            for (int b = 0; b < np; ++b) A[a][b] = M[a][b];
            A[a][np] = Q[static_cast<std::size_t>(a * m + c)];
        }
        for (int k = 0; k < np; ++k) {
            int piv = k;
            for (int r = k + 1; r < np; ++r)
                if (std::abs(A[r][k]) > std::abs(A[piv][k])) piv = r;
            if (!(std::abs(A[piv][k]) >= 1e-300))
                throw std::runtime_error("杂交单元压力质量矩阵奇异");
            if (piv != k)
                for (int j = 0; j <= np; ++j) std::swap(A[k][j], A[piv][j]);
            for (int r = 0; r < np; ++r) {
                if (r == k) continue;
                const double f = A[r][k] / A[k][k];
                for (int j = k; j <= np; ++j) A[r][j] -= f * A[k][j];
            }
        }
        for (int a = 0; a < np; ++a) H[static_cast<std::size_t>(a * m + c)] = A[a][np] / A[a][a];
    }
    for (QuadraticPoint& p : points) {
        if (!p.ok) continue;
        double P[4] = {};
        pressure_terms(p, P);
        p.Bbar = p.B;
        for (int c = 0; c < m; ++c) {
            double projected = 0.0;
            for (int a = 0; a < np; ++a) projected += P[a] * H[static_cast<std::size_t>(a * m + c)];
            const double pointwise = p.B[c] + p.B[m + c] + p.B[2 * m + c];
            const double d = (projected - pointwise) / 3.0;
            for (int r = 0; r < 3; ++r) p.Bbar[static_cast<std::size_t>(r * m + c)] += d;
        }
    }
}

}  // namespace quellarion
