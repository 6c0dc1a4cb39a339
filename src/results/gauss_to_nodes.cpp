/*
 * Carries the states at an element's integration points to its nodes. gauss_points_to_nodes picks
 * a rule from the number of points m, the number of nodes n and, where needed, the element type;
 * the first match wins, so the order of the tests matters. Most rules are a set of weights for
 * combine, whose result set_node_values stores. These weights add up to 1, so a constant field is
 * kept as it is. Eight-point hexahedra and beams have routines of their own, and what fits no rule
 * gets the mean.
 */
#include "results/gauss_to_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "elements/shapes/hex8.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

using V6 = std::array<double, 6>;

// Weights of the near and the far point when a line through two points at -1/sqrt 3 and 1/sqrt 3
// is read at an end, -1 or 1. Point values 10 and 20 give 6.34 and 23.66 at the ends.
constexpr double kA = 1.3660254037844386;   // (1 + sqrt 3) / 2
constexpr double kB = -0.36602540378443854;  // (1 - sqrt 3) / 2

// Extrapolation has negative weights, so points with PEEQ 0 and 0.01 would give -0.0037 at a node.
// NaN also becomes 0, as the comparison fails.
double clamped(double v) { return v > 0.0 ? v : 0.0; }

// One node's values: a weighted sum of states.
struct Combined {
    // Must start at zero, since combine adds to it.
    V6 strain{}, stress{}, plastic_strain{};
    double peeq = 0.0;
};

// Needs at least count states and count weights. PEEQ is left unclamped here, so that a caller can
// still average it.
Combined combine(const std::vector<GaussPointState>& states, const double* w, std::size_t count) {
    Combined c;
    for (std::size_t k = 0; k < count; ++k) {
        const GaussPointState& s = states[k];
        for (int i = 0; i < 6; ++i) {
            c.strain[i] += w[k] * s.strain[i];
            c.stress[i] += w[k] * s.stress[i];
            c.plastic_strain[i] += w[k] * s.plastic_strain[i];
        }
        c.peeq += w[k] * s.peeq;
    }
    return c;
}

Combined combine_two_points(const std::vector<GaussPointState>& s, double w0, double w1) {
    const double w[2] = {w0, w1};
    return combine(s, w, 2);
}

Combined combine_three_points(const std::vector<GaussPointState>& s, double w0, double w1,
                              double w2) {
    const double w[3] = {w0, w1, w2};
    return combine(s, w, 3);
}

void set_node_values(ElementNodalValues& out, std::size_t node, const Combined& c) {
    out.strain[node] = c.strain;
    out.stress[node] = c.stress;
    out.plastic_strain[node] = c.plastic_strain;
    out.peeq[node] = clamped(c.peeq);
}

// With clamp false the raw PEEQ overwrites the clamped one; the callers doing so use positive
// weights, which cannot push it below the states' own range.
void set_all(ElementNodalValues& out, std::size_t n, const Combined& c, bool clamp) {
    for (std::size_t i = 0; i < n; ++i) {
        set_node_values(out, i, c);
        if (!clamp) out.peeq[i] = c.peeq;
    }
}

void hex8_extrapolate(const std::vector<GaussPointState>& states, ElementNodalValues& out) {
    // Each component is extrapolated on its own, so strain and stress go in
    // one pass and plastic strain and PEEQ in another; the buffers stay with
    // the thread, as every element of a frame needs them.
    thread_local std::vector<double> es, pq, nes, npq;
    // 8 points times 12 and 7 components, stored point after point. The buffers keep the previous
    // element's numbers, but the loop below overwrites every entry.
    es.resize(96);
    pq.resize(56);
    for (std::size_t k = 0; k < 8; ++k) {
        for (std::size_t i = 0; i < 6; ++i) {
            es[12 * k + i] = states[k].strain[i];
            es[12 * k + 6 + i] = states[k].stress[i];
            pq[7 * k + i] = states[k].plastic_strain[i];
        }
        pq[7 * k + 6] = states[k].peeq;
    }
    extrapolate_gauss_to_nodes(es, 12, nes);
    extrapolate_gauss_to_nodes(pq, 7, npq);
    for (std::size_t n = 0; n < 8; ++n) {
        for (std::size_t i = 0; i < 6; ++i) {
            out.strain[n][i] = nes[12 * n + i];
            out.stress[n][i] = nes[12 * n + 6 + i];
            out.plastic_strain[n][i] = npq[7 * n + i];
        }
        out.peeq[n] = clamped(npq[7 * n + 6]);
    }
}

// Takes component 0 of each state as the value along the beam axis, picks the governing points,
// and turns the axial values into full tensors along the direction t. Every node gets the same
// result.
void beam_axial_rule(std::size_t n, const std::vector<std::array<double, 3>>& coords,
                     const std::vector<GaussPointState>& states, ElementNodalValues& out) {
    std::array<double, 3> t{1.0, 0.0, 0.0};
    if (n >= 2 && coords.size() >= 2) {
        const std::array<double, 3> d{coords[1][0] - coords[0][0], coords[1][1] - coords[0][1],
                                      coords[1][2] - coords[0][2]};
        const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // With coincident nodes or fewer than two coordinates, t stays the x axis instead of
        // dividing by zero.
        if (L > 1e-30) t = {d[0] / L, d[1] / L, d[2] / L};
    }
    std::size_t i_s = 0, j_e = 0;
    // Starting at -1 lets a zero stress win, while strain must be above 0 to win. With no tensile
    // strain j_e stays 0, so -0.002 and -0.001 give -0.002, the first state's. Ties keep the
    // earlier point.
    double best_s = -1.0, best_e = 0.0;
    double peeq = 0.0;
    for (std::size_t k = 0; k < states.size(); ++k) {
        const double as = std::abs(states[k].stress[0]);
        if (as > best_s) {
            best_s = as;
            i_s = k;
        }
        const double pe = std::max(states[k].strain[0], 0.0);
        if (pe > best_e) {
            best_e = pe;
            j_e = k;
        }
        peeq = std::max(peeq, states[k].peeq);
    }
    const V6 tt{t[0] * t[0], t[1] * t[1], t[2] * t[2], t[0] * t[1], t[0] * t[2], t[1] * t[2]};
    // Shear strains are engineering ones, twice the tensor component; stresses are not doubled.
    // For t = (0.6, 0.8, 0), a stress of 100 gives 36, 64, 0, 48, 0, 0, and a strain of 0.001
    // gives a first shear of 0.00096.
    const V6 tt_eng{tt[0], tt[1], tt[2], 2 * tt[3], 2 * tt[4], 2 * tt[5]};
    const double s = states[i_s].stress[0];
    // Plastic strain comes from the point of largest absolute stress, while total strain may come
    // from another point and PEEQ is the largest over the points.
    const double p = states[i_s].plastic_strain[0];
    const double e = states[j_e].strain[0];
    for (std::size_t node = 0; node < n; ++node) {
        for (int c = 0; c < 6; ++c) {
            out.stress[node][c] = s * tt[c];
            out.plastic_strain[node][c] = p * tt_eng[c];
            out.strain[node][c] = e * tt_eng[c];
        }
        out.peeq[node] = peeq;
    }
}

}  // namespace

// assign overwrites old entries as well, so an out reused for the next element carries nothing
// over.
void ElementNodalValues::reset(std::size_t n) {
    strain.assign(n, V6{});
    stress.assign(n, V6{});
    plastic_strain.assign(n, V6{});
    peeq.assign(n, 0.0);
}

// coords matter to the beam rule alone. out is sized before the early return, so an element
// without states gets n zero rows.
void gauss_points_to_nodes(const std::string& type, std::size_t n,
                           const std::vector<std::array<double, 3>>& coords,
                           const std::vector<GaussPointState>& states, bool c3d8r_as_full,
                           ElementNodalValues& out) {
    out.reset(n);
    const std::size_t m = states.size();
    if (m == 0 || n == 0) return;
    const ElementTraits& traits = element_traits(type);

    if (m == 1) {
        set_all(out, n, combine(states, std::array<double, 1>{1.0}.data(), 1), false);
        return;
    }
    if (m == 8 && n == 8) {
        // Eight states of a C3D8R are averaged, giving its nodes one common value, unless the
        // caller asks for the full extrapolation.
        if (is_c3d8r(type) && !c3d8r_as_full) {
            std::array<double, 8> w;
            w.fill(0.125);
            set_all(out, n, combine(states, w.data(), 8), true);
        } else {
            hex8_extrapolate(states, out);
        }
        return;
    }
    if (m == 4 && (n == 4 || (n == 8 && traits.is(ElementKind::CPS8R)))) {
        // State 2p + q sits on xi side p and eta side q (0 negative, 1 positive).
        static const int xi_side[4] = {0, 1, 1, 0};
        static const int eta_side[4] = {0, 0, 1, 1};
        // Mid-side nodes of the eight-node quadrilateral take the bilinear
        // field there: the mean of their edge's two corners.
        for (std::size_t i = 4; i < n; ++i) {
            // Node i lies between corners i - 4 and the next one round: node 7 has a = 3 and b =
            // 0.
            const std::size_t a = i - 4, b = (i - 3) % 4;
            double w[4];
            for (int k = 0; k < 4; ++k) {
                const int p = k / 2, q = k % 2;
                w[k] = 0.5 * ((p == xi_side[a] ? kA : kB) * (q == eta_side[a] ? kA : kB) +
                              (p == xi_side[b] ? kA : kB) * (q == eta_side[b] ? kA : kB));
            }
            set_node_values(out, i, combine(states, w, 4));
        }
        for (std::size_t i = 0; i < 4; ++i) {
            double w[4];
            for (int k = 0; k < 4; ++k) {
                const int p = k / 2, q = k % 2;
                // For corner 0 the weights are 1.866, -0.5, -0.5 and 0.134, the largest on the
                // state nearest to it.
                w[k] = (p == xi_side[i] ? kA : kB) * (q == eta_side[i] ? kA : kB);
            }
            set_node_values(out, i, combine(states, w, 4));
        }
        return;
    }
    if (m == 4 && n == 10) {
        static const double T[10][4] = {{1, 0, 0, 0},     {0, 1, 0, 0},     {0, 0, 1, 0},
                                        {0, 0, 0, 1},     {0.5, 0.5, 0, 0}, {0, 0.5, 0.5, 0},
                                        {0.5, 0, 0.5, 0}, {0.5, 0, 0, 0.5}, {0, 0.5, 0, 0.5},
                                        {0, 0, 0.5, 0.5}};
        const double sqrt5 = 2.23606797749979, c = 0.30901699437494745;
        for (std::size_t i = 0; i < 10; ++i) {
            double w[4];
            // Rows of T are the nodes' barycentric coordinates. The weight is 1 at the state's own
            // point (coordinate 0.5854) and 0 at the others (0.1382). A corner gets 1.927 and
            // three times -0.309; a mid-edge node gets 0.809 twice and -0.309 twice.
            for (int k = 0; k < 4; ++k) w[k] = sqrt5 * T[i][k] - c;
            set_node_values(out, i, combine(states, w, 4));
        }
        return;
    }
    if (m == 2 && n == 6 && traits.is_one_of(ElementKind::C3D6, ElementKind::DC3D6)) {
        // State 0 belongs to the triangle of nodes 0 to 2, state 1 to that of nodes 3 to 5; within
        // a triangle the values are the same.
        const Combined bottom = combine_two_points(states, kA, kB);
        const Combined top = combine_two_points(states, kB, kA);
        for (std::size_t i = 0; i < 6; ++i) set_node_values(out, i, i < 3 ? bottom : top);
        return;
    }
    if (m == 3 && n == 6 && traits.is_one_of(ElementKind::CPS6, ElementKind::CPS6M)) {
        const double a = 5.0 / 3.0, b = -1.0 / 3.0;
        const Combined corner[3] = {combine_three_points(states, a, b, b),
                                    combine_three_points(states, b, a, b),
                                    combine_three_points(states, b, b, a)};
        for (std::size_t i = 0; i < 3; ++i) set_node_values(out, i, corner[i]);
        for (std::size_t i = 0; i < 3; ++i) {
            // Averages the raw corners, not the stored ones. PEEQ 0.006, 0, 0.003 gives corners
            // 0.009 and -0.003 (stored as 0), and node 3 between them gets 0.003, not 0.0045.
            const Combined& c0 = corner[i];
            const Combined& c1 = corner[(i + 1) % 3];
            Combined mid;
            for (int k = 0; k < 6; ++k) {
                mid.strain[k] = 0.5 * (c0.strain[k] + c1.strain[k]);
                mid.stress[k] = 0.5 * (c0.stress[k] + c1.stress[k]);
                mid.plastic_strain[k] = 0.5 * (c0.plastic_strain[k] + c1.plastic_strain[k]);
            }
            mid.peeq = 0.5 * (c0.peeq + c1.peeq);
            set_node_values(out, 3 + i, mid);
        }
        return;
    }
    if (m == 9 && n == 8 && traits.is(ElementKind::CPS8)) {
        static const double node_xi[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1},
                                             {0, -1},  {1, 0},  {0, 1}, {-1, 0}};
        // Quadratic Lagrange polynomials through -r, 0 and r, with 0.6 = r * r. At x = -1 they are
        // 1.479, -0.667 and 0.188.
        auto L = [](int i, double x) {
            const double r = 0.7745966692414834;
            if (i == 0) return x * (x - r) / 1.2;
            if (i == 1) return 1.0 - x * x / 0.6;
            return x * (x + r) / 1.2;
        };
        for (std::size_t k = 0; k < 8; ++k) {
            double w[9];
            for (int i = 0; i < 3; ++i) {
                // i counts along xi and j along eta. At node 4, where xi = 0, only states 3, 4 and
                // 5 have a nonzero weight.
                for (int j = 0; j < 3; ++j) w[3 * i + j] = L(i, node_xi[k][0]) * L(j, node_xi[k][1]);
            }
            set_node_values(out, k, combine(states, w, 9));
        }
        return;
    }
    if (is_beam(type)) {
        beam_axial_rule(n, coords, states, out);
        return;
    }
    // Equal weights, for example 0.25 for four states on an eight-node element that is not a
    // CPS8R.
    std::vector<double> w(m, 1.0 / static_cast<double>(m));
    set_all(out, n, combine(states, w.data(), m), false);
}

}  // namespace quellarion
