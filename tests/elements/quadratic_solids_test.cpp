// Quadratic solids (C3D10, C3D10M, C3D15, C3D20, C3D20R and hybrid forms): shape
// functions, stiffness, thermal force, nodal recovery and body loads, checked
// against patch tests, rigid-body modes and closed-form loads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "elements/quadratic/c3d10.hpp"
#include "elements/quadratic/c3d10m.hpp"
#include "elements/quadratic/c3d20.hpp"
#include "elements/shapes/geometry_checks.hpp"
#include "elements/quadratic/quadratic_body_force.hpp"
#include "elements/quadratic/quadratic_hybrid.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/quadratic/quadratic_solid.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "elements/linear/solid_recovery.hpp"
#include "elements/linear/solid_thermal_force.hpp"
#include "materials/material_eval.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using Vec3 = std::array<double, 3>;

// Runs f and returns the text of the exception it throws. The fallback string differs from the
// messages expected below, so a call that fails to throw shows up as a mismatch.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no throw>";
}

// Unlisted names fall through to 20 without an error, so a new type needs its own line here.
// Hybrid forms have no name of their own in these tests; they are chosen by a separate flag.
int node_count(const std::string& type) {
    if (type == "C3D10" || type == "C3D10M" || type == "DC3D10") return 10;
    if (type == "C3D15" || type == "DC3D15") return 15;
    return 20;
}

// Returns a bare pointer to the first of n natural coordinates, so the caller must keep its index
// below n. A count other than 10 or 15 gets the brick's table.
const std::array<double, 3>* nat_table(int n) {
    return n == 10 ? TET10_NAT.data() : n == 15 ? WEDGE15_NAT.data() : HEX20_NAT.data();
}

// A skewed element with every node nudged off its straight-edged place, so that
// edges are curved and det J varies inside.
NodeCoords skewed_element(int n, double nudge = 0.02) {
    // The affine part of the element map. Its determinant is 1.1515, positive, so the unmirrored
    // order has a positive det J. CornerAndMidSideSharesAndTotal writes these numbers out again
    // and must change with them.
    const double A[3][3] = {{1.1, 0.2, 0.1}, {0.1, 0.9, 0.15}, {-0.05, 0.1, 1.2}};
    const double scale = n == 20 ? 0.5 : 1.0;  // hexahedron coordinates span [-1, 1]
    NodeCoords x;
    for (int i = 0; i < n; ++i) {
        const auto& p = nat_table(n)[i];
        Vec3 q{};
        // Node i is A times its natural position, with the origin moved to (0, 0.3, 0.6) so that
        // the element does not start at the global origin.
        for (int r = 0; r < 3; ++r)
            q[r] = 0.3 * r + scale * (A[r][0] * p[0] + A[r][1] * p[1] + A[r][2] * p[2]);
        // The offsets depend only on the node number, so every run sees the same element. With
        // nudge 0 they vanish and the map is exactly affine.
        q[0] += nudge * std::sin(3.0 * i + 1.0);
        q[1] += nudge * std::cos(5.0 * i + 2.0);
        q[2] += nudge * std::sin(7.0 * i + 3.0);
        x.push_back(q);
    }
    return x;
}

// Node order that describes the same element mirrored (det J < 0 throughout).
std::vector<int> mirror_order(int n) {
    // Entry i is the old index of the node that takes place i. Swapping corners 1 and 2 also swaps
    // the mid-sides of edges 0-1 and 2-0 (4 and 6) and of edges 1-3 and 2-3 (8 and 9); mid-sides 5
    // and 7 stay.
    if (n == 10) return {0, 2, 1, 3, 6, 5, 4, 7, 9, 8};
    // The wedge and the brick are mirrored by exchanging their bottom and top faces, mid-sides
    // included. The nodes halfway up the vertical edges keep their places. Each of the three
    // orders is its own inverse.
    if (n == 15) return {3, 4, 5, 0, 1, 2, 9, 10, 11, 6, 7, 8, 12, 13, 14};
    return {4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 16, 17, 18, 19};
}

// A general symmetric positive definite D, not merely isotropic.
Mat6 anisotropic_D() {
    Mat6 D = isotropic_elasticity_matrix(1000.0, 0.3);
    // Adds a multiple of extra times its own transpose, which cannot make a positive definite
    // matrix indefinite. D[0] gains 0.5 * 40 * 40 / 30 = 26.7 and D[3] gains 0.5 * 40 * 15 / 30 =
    // 10, which couples normal and shear strain.
    const double extra[6] = {40, -25, 10, 15, -5, 30};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) D[6 * i + j] += 0.5 * extra[i] * extra[j] / 30.0;
    return D;
}

// Copies a row-major list of m x m entries into an Eigen matrix; K must hold at least m * m
// values.
Eigen::MatrixXd as_matrix(const std::vector<double>& K, int m) {
    Eigen::MatrixXd M(m, m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) M(i, j) = K[static_cast<std::size_t>(m * i + j)];
    return M;
}

// u = c + W x + E x (W skew, E symmetric, given by engineering Voigt strain).
std::vector<double> linear_field(const NodeCoords& x, const Vec6& strain, const Vec3& rot,
                                 const Vec3& shift) {
    // The Voigt order is 11, 22, 33, 12, 13, 23. Engineering shears are twice the tensor
    // components, hence the halves off the diagonal.
    const double E[3][3] = {{strain[0], 0.5 * strain[3], 0.5 * strain[4]},
                            {0.5 * strain[3], strain[1], 0.5 * strain[5]},
                            {0.5 * strain[4], 0.5 * strain[5], strain[2]}};
    // W times x is the cross product rot x x, a linearised rotation. It produces no small strain,
    // so only the strain argument should appear in a recovered field.
    const double W[3][3] = {{0, -rot[2], rot[1]}, {rot[2], 0, -rot[0]}, {-rot[1], rot[0], 0}};
    // Three components per node in node order, the layout of the element matrices' rows and
    // columns.
    std::vector<double> u;
    for (const auto& p : x)
        for (int r = 0; r < 3; ++r) {
            double v = shift[r];
            for (int c = 0; c < 3; ++c) v += (E[r][c] + W[r][c]) * p[c];
            u.push_back(v);
        }
    return u;
}

struct Case {
    std::string type;
    bool hybrid;
    // For the plain C3D20R, eight points with six strains each give a rank of at most 48, and 60 -
    // 48 = 12. For the plain C3D10, four points give at most 24, and 30 - 24 = 6.
    int zero_modes;  // zero-energy modes of one element, rigid-body ones included
};
// The 2x2x2 rule leaves the 20-node brick six spurious modes of its own; the
// hybrid forms add none (the tetrahedron's linear pressure holds its four point
// dilatations, the reduced brick keeps a stiffness on the dilatation outside
// its pressure field).
const Case kCases[] = {{"C3D10", false, 6},  {"C3D10", true, 6},  {"C3D10M", false, 6},
                       {"C3D15", false, 6},  {"C3D15", true, 6},  {"C3D20", false, 6},
                       {"C3D20", true, 6},   {"C3D20R", false, 12}, {"C3D20R", true, 12}};

// Identifies the failing case in assertion messages, since the type name alone does not tell the
// hybrid form from the plain one.
std::string label(const Case& c) { return c.type + (c.hybrid ? " hybrid" : ""); }

// Goes through the dispatcher by type name rather than calling a kernel directly, so the tests
// that use it also cover the choice of kernel and integration rule.
std::vector<double> stiffness(const Case& c, const NodeCoords& x, const Mat6& D) {
    return solid_element_stiffness(KernelContext{}, c.type, x, D, false, 1.0, c.hybrid);
}

TEST(QuadraticShapes, KroneckerPartitionOfUnityAndWeights) {
    struct Family {
        int n;
        ShapeFunction shape;
        std::vector<Vec3> inside;
    };
    // Pairs each shape routine with its node count and two sample points inside its reference
    // element, away from the nodes where the Kronecker check already fixes the values.
    const Family families[] = {
        {10, &tet10_shape, {{0.1, 0.2, 0.3}, {0.25, 0.25, 0.25}}},
        {15, &wedge15_shape, {{0.2, 0.3, -0.4}, {0.1, 0.7, 0.9}}},
        {20, &hex20_shape, {{0.3, -0.2, 0.7}, {-0.9, 0.1, 0.4}}}};
    std::vector<double> N;
    std::vector<Vec3> dN;
    for (const Family& f : families) {
        // At node j the shape functions must be the j-th unit vector. Together with the order of
        // the natural table this fixes which function belongs to which node.
        for (int j = 0; j < f.n; ++j) {
            const auto& p = nat_table(f.n)[j];
            f.shape(p[0], p[1], p[2], N, dN);
            for (int i = 0; i < f.n; ++i) EXPECT_NEAR(N[i], i == j ? 1.0 : 0.0, 1e-14) << f.n;
        }
        for (const Vec3& p : f.inside) {
            f.shape(p[0], p[1], p[2], N, dN);
            // The functions must sum to 1, so their derivatives must sum to 0 in each direction;
            // otherwise a rigid translation would strain the element.
            double s = 0, d[3] = {};
            for (int i = 0; i < f.n; ++i) {
                s += N[i];
                for (int k = 0; k < 3; ++k) d[k] += dN[i][k];
            }
            EXPECT_NEAR(s, 1.0, 1e-14) << f.n;
            for (double v : d) EXPECT_NEAR(v, 0.0, 1e-13) << f.n;
            // derivatives against central differences
            for (int k = 0; k < 3; ++k) {
                // With a step of 1e-6 the truncation error is of the order of the step squared and
                // the rounding error about 1e-16 / 2e-6, both well inside the 1e-8 tolerance.
                Vec3 a = p, b = p;
                a[k] += 1e-6;
                b[k] -= 1e-6;
                std::vector<double> Na, Nb;
                std::vector<Vec3> unused;
                f.shape(a[0], a[1], a[2], Na, unused);
                f.shape(b[0], b[1], b[2], Nb, unused);
                for (int i = 0; i < f.n; ++i)
                    EXPECT_NEAR(dN[i][k], (Na[i] - Nb[i]) / 2e-6, 1e-8) << f.n << " " << i;
            }
        }
    }
    // The fourth entry of a rule point is its weight. The weights must add up to the reference
    // volume, or a constant would be integrated wrongly.
    auto total = [](const std::vector<RulePoint>& r) {
        double s = 0;
        for (const auto& p : r) s += p[3];
        return s;
    };
    // The list is reused from rule to rule, so the size checks also require each call to replace
    // the old points instead of appending to them.
    std::vector<RulePoint> r;
    tet10_rule(r);
    // Reference volumes: 1/6 for the tetrahedron, triangle area 1/2 times height 2 = 1 for the
    // wedge, and 2 * 2 * 2 = 8 for the brick.
    EXPECT_NEAR(total(r), 1.0 / 6.0, 1e-15);
    wedge15_rule(r);
    EXPECT_EQ(r.size(), 9u);
    EXPECT_NEAR(total(r), 1.0, 1e-15);
    hex20_gauss(r, false);
    EXPECT_EQ(r.size(), 27u);
    EXPECT_NEAR(total(r), 8.0, 1e-14);
    hex20_gauss(r, true);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_NEAR(total(r), 8.0, 1e-15);
    // The reduced points must come in corner order, point p at 1/sqrt(3) of corner p's
    // coordinates. The comparison is exact, so neither the order nor the constant may drift.
    for (int p = 0; p < 8; ++p)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(r[p][k], HEX20_NAT[p][k] * 0.5773502691896258);
}

// One free, curved element per case. Symmetry, the six rigid-body modes and the sign and number of
// the eigenvalues are checked in turn, so a failure shows which property was lost.
TEST(QuadraticSolids, SymmetricWithExactlyTheRigidAndSpuriousZeroModes) {
    const Mat6 D = anisotropic_D();
    for (const Case& c : kCases) {
        const int n = node_count(c.type), m = 3 * n;
        const NodeCoords x = skewed_element(n);
        const Eigen::MatrixXd K = as_matrix(stiffness(c, x, D), m);
        // The tolerances are relative to the largest entry of K, so they do not depend on the size
        // of the elastic constants.
        const double scale = K.cwiseAbs().maxCoeff();
        EXPECT_LT((K - K.transpose()).cwiseAbs().maxCoeff(), 1e-12 * scale) << label(c);
        // Modes 0 to 2 are unit translations and 3 to 5 unit rotations about the axes. Each must
        // give no nodal force, even on an element with curved edges.
        for (int mode = 0; mode < 6; ++mode) {
            Vec3 rot{}, shift{};
            (mode < 3 ? shift[mode] : rot[mode - 3]) = 1.0;
            const auto u = linear_field(x, Vec6{}, rot, shift);
            const Eigen::VectorXd f = K * Eigen::Map<const Eigen::VectorXd>(u.data(), m);
            EXPECT_LT(f.cwiseAbs().maxCoeff(), 1e-11 * scale) << label(c) << " mode " << mode;
        }
        // The solver reads only one triangle of its input. Averaging K with its transpose removes
        // the rounding difference between the two triangles first.
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (K + K.transpose()));
        int zeros = 0;
        for (int i = 0; i < m; ++i) {
            // A clearly negative eigenvalue would mean a deformation that releases energy. The
            // small negative margin allows for rounding of modes that are zero in exact
            // arithmetic.
            EXPECT_GT(es.eigenvalues()(i), -1e-10 * scale) << label(c);
            if (std::abs(es.eigenvalues()(i)) < 1e-9 * scale) ++zeros;
        }
        // Too many zero modes mean missing stiffness, too few mean that a rigid motion is
        // resisted. The count is exact, so a change of integration rule has to be matched in
        // kCases.
        EXPECT_EQ(zeros, c.zero_modes) << label(c);
    }
}

// A cube [0,1]^3 cut into 2 x 2 x 2 cells of 20-node bricks, 15-node wedges (two
// per cell) or 10-node tetrahedra (six per cell); every node sits on the lattice
// of half cells. The cell corners off the boundary are moved at random and every
// mid-side node sits at the middle of its (straight) edge, so that the rules
// integrate the patch exactly.
struct LatticeMesh {
    // Two cells per edge with a node at each half cell give 5 lattice positions per axis, numbered
    // 0 to 4.
    static constexpr int kCells = 2, kSide = 2 * kCells + 1;
    // Keyed by lattice id, so neighbouring elements share a node by computing the same id. Lattice
    // positions that no element uses have no entry here.
    std::map<int, Vec3> nodes;
    std::vector<std::vector<int>> elements;
    // The first index runs fastest: id(2, 2, 2) = 2 + 5 * (2 + 5 * 2) = 62. on_boundary and
    // lattice_mesh undo this formula with divisions and remainders, so they must change together.
    static int id(int i, int j, int k) { return i + kSide * (j + kSide * k); }
    static bool on_boundary(int id) {
        const int i = id % kSide, j = (id / kSide) % kSide, k = id / (kSide * kSide);
        // A position is on the cube's surface as soon as one of its three indices is 0 or 4.
        auto edge = [](int v) { return v == 0 || v == kSide - 1; };
        return edge(i) || edge(j) || edge(k);
    }
};

// Works in three passes: list the elements by lattice ids, place the corners, then put the
// mid-side nodes between their placed corners. The last pass needs the corners in their final
// positions.
LatticeMesh lattice_mesh(int n) {
    LatticeMesh mesh;
    auto add = [&mesh](const std::vector<std::array<int, 3>>& pts) {
        std::vector<int> e;
        for (const auto& p : pts) e.push_back(LatticeMesh::id(p[0], p[1], p[2]));
        mesh.elements.push_back(e);
    };
    const auto& nat = nat_table(n);
    std::map<int, std::pair<int, int>> edge_of;  // mid-side node -> its edge's corners
    for (int a = 0; a < LatticeMesh::kCells; ++a)
        for (int b = 0; b < LatticeMesh::kCells; ++b)
            for (int c = 0; c < LatticeMesh::kCells; ++c) {
                // The cell's first corner in half-cell steps. Offsets 0 and 2 from it are cell
                // corners, and 1 is halfway between them.
                const std::array<int, 3> o = {2 * a, 2 * b, 2 * c};
                auto at = [&o](int x, int y, int z) { return std::array<int, 3>{o[0] + x, o[1] + y, o[2] + z}; };
                if (n == 20) {
                    std::vector<std::array<int, 3>> pts;
                    // Natural coordinates -1, 0 and 1 become lattice offsets 0, 1 and 2, so the
                    // node order follows the shape table without a second list.
                    for (const auto& p : HEX20_NAT)
                        pts.push_back(at(int(p[0]) + 1, int(p[1]) + 1, int(p[2]) + 1));
                    add(pts);
                } else if (n == 15) {
                    // The cell's square is split along the diagonal from (0,0) to (1,1) into two
                    // anticlockwise triangles. Each cell uses the same diagonal, so the triangles
                    // of stacked cells match.
                    const int tris[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
                    for (const auto& t : tris) {
                        std::vector<std::array<int, 3>> pts;
                        // Wedge order: three bottom corners, three top corners, the mid-sides of
                        // the bottom and of the top triangle, and last the three nodes on the
                        // vertical edges.
                        for (int z : {0, 2})
                            for (const auto& v : t) pts.push_back(at(2 * v[0], 2 * v[1], z));
                        static const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
                        // Corners lie at twice their unit coordinates, so the middle of an edge is
                        // simply the sum of its ends: (1,0) and (1,1) give (2,1).
                        for (int z : {0, 2})
                            for (const auto& e : edges)
                                pts.push_back(at(t[e[0]][0] + t[e[1]][0], t[e[0]][1] + t[e[1]][1], z));
                        for (const auto& v : t) pts.push_back(at(2 * v[0], 2 * v[1], 1));
                        add(pts);
                    }
                } else {
                    // Must start sorted: next_permutation returns false after the last order, so
                    // only then does the loop visit all six.
                    int perm[3] = {0, 1, 2};
                    do {
                        std::array<std::array<int, 3>, 4> v{};
                        // Walks from the cell's first corner to the opposite one, one axis at a
                        // time in the order of perm. The six tetrahedra share that diagonal, and
                        // faces of neighbouring cells match. Odd orders are not swapped back, so
                        // three of the six are listed mirrored and the patch also covers a
                        // negative det J.
                        for (int s = 1; s < 4; ++s) {
                            v[s] = v[s - 1];
                            v[s][perm[s - 1]] += 2;
                        }
                        static const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
                        std::vector<std::array<int, 3>> pts;
                        for (const auto& p : v) pts.push_back(at(p[0], p[1], p[2]));
                        // Corner offsets are 0 or 2, so the halved sums are whole lattice steps
                        // and the integer division loses nothing.
                        for (const auto& e : edges)
                            pts.push_back(at((v[e[0]][0] + v[e[1]][0]) / 2, (v[e[0]][1] + v[e[1]][1]) / 2,
                                             (v[e[0]][2] + v[e[1]][2]) / 2));
                        add(pts);
                    } while (std::next_permutation(perm, perm + 3));
                }
            }
    // The corners of every element come first in its list; a mid-side node lies
    // between the two corners whose natural coordinates it averages.
    const int corners = n == 10 ? 4 : n == 15 ? 6 : 8;
    // Finds each mid-side node's edge from the natural table instead of from a list per element
    // type. An edge shared by several elements is stored again with the same two ends, which does
    // no harm.
    for (const auto& e : mesh.elements)
        for (int m = corners; m < n; ++m)
            for (int a = 0; a < corners; ++a)
                for (int b = a + 1; b < corners; ++b) {
                    bool mid = true;
                    // Exact comparison is sound here because the natural coordinates are small
                    // multiples of one half, which binary numbers hold without rounding.
                    for (int k = 0; k < 3; ++k) mid = mid && nat[m][k] == 0.5 * (nat[a][k] + nat[b][k]);
                    if (mid) edge_of[e[m]] = {e[a], e[b]};
                }
    for (const auto& e : mesh.elements)
        for (int c = 0; c < corners; ++c) {
            const int id = e[c];
            const int i = id % LatticeMesh::kSide, j = (id / LatticeMesh::kSide) % LatticeMesh::kSide,
                      k = id / (LatticeMesh::kSide * LatticeMesh::kSide);
            // Half a cell is 0.25 long, so the index range 0 to 4 covers [0,1]. The result depends
            // only on the id, so writing a shared corner once per element gives the same point.
            Vec3 p = {0.25 * i, 0.25 * j, 0.25 * k};
            // With two cells per edge the only corner inside is id 62, the cube's centre; it moves
            // from (0.5, 0.5, 0.5) to about (0.441, 0.480, 0.448). Boundary corners stay, so the
            // cube keeps its shape.
            if (!LatticeMesh::on_boundary(id)) {
                p[0] += 0.06 * std::sin(1.7 * id);
                p[1] += 0.06 * std::cos(2.3 * id);
                p[2] += 0.06 * std::sin(3.1 * id + 0.5);
            }
            mesh.nodes[id] = p;
        }
    for (const auto& [id, ends] : edge_of) {
        // Insertion into a std::map leaves references to other entries valid, so a and b survive
        // the assignment below. at() throws if an edge end was never placed as a corner.
        const Vec3 &a = mesh.nodes.at(ends.first), &b = mesh.nodes.at(ends.second);
        mesh.nodes[id] = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])};
    }
    return mesh;
}

// Returns the coordinates in the element's own node order, which the kernels rely on.
NodeCoords coords_of(const LatticeMesh& mesh, const std::vector<int>& e) {
    NodeCoords x;
    for (int id : e) x.push_back(mesh.nodes.at(id));
    return x;
}

// Prescribes a linear displacement on the surface of a distorted mesh and solves for the inside.
// An element that passes must return the same linear field there, and then the constant strain and
// stress at its nodes.
TEST(QuadraticSolids, PatchTestOfDistortedMeshes) {
    const Mat6 D = anisotropic_D();
    const Vec6 E = {1e-3, -4e-4, 2e-4, 3e-4, -1e-4, 5e-4};
    // The constant stress that belongs to E, used as the reference for the recovered nodal
    // stresses.
    Vec6 sigma{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) sigma[i] += D[6 * i + j] * E[j];
    for (const Case& c : kCases) {
        const LatticeMesh mesh = lattice_mesh(node_count(c.type));
        // Gives the used lattice ids consecutive numbers from 0 in ascending order, so the global
        // matrix has no empty rows for unused positions.
        std::map<int, int> index;
        for (const auto& [id, p] : mesh.nodes) index.emplace(id, static_cast<int>(index.size()));
        const int ndof = 3 * static_cast<int>(index.size());
        Eigen::MatrixXd K = Eigen::MatrixXd::Zero(ndof, ndof);
        for (const auto& e : mesh.elements) {
            const auto ke = stiffness(c, coords_of(mesh, e), D);
            const int m = 3 * static_cast<int>(e.size());
            // Local row a belongs to node a / 3 and direction a % 3. Entries are added, not
            // assigned, because neighbouring elements share nodes.
            for (int a = 0; a < m; ++a)
                for (int b = 0; b < m; ++b)
                    K(3 * index[e[a / 3]] + a % 3, 3 * index[e[b / 3]] + b % 3) += ke[m * a + b];
        }
        // Collected in the same ascending id order as index, so entry 3 * index + d of exact
        // belongs to the right node and direction.
        NodeCoords all;
        for (const auto& [id, p] : mesh.nodes) all.push_back(p);
        // A rotation and a shift are added to the strain; neither may show up in the recovered
        // strains.
        const auto exact = linear_field(all, E, {0.01, -0.02, 0.03}, {1e-3, 2e-3, -1e-3});
        std::vector<int> free, fixed;
        for (const auto& [id, i] : index)
            for (int d = 0; d < 3; ++d)
                (LatticeMesh::on_boundary(id) ? fixed : free).push_back(3 * i + d);
        // Without a free degree of freedom the error below would stay zero and the solve would
        // prove nothing.
        ASSERT_FALSE(free.empty());
        Eigen::MatrixXd Kff(free.size(), free.size());
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(static_cast<int>(free.size()));
        for (std::size_t a = 0; a < free.size(); ++a) {
            for (std::size_t b = 0; b < free.size(); ++b) Kff(a, b) = K(free[a], free[b]);
            // No load acts on the inside nodes, so their right-hand side is only the known
            // boundary displacement moved over from the left.
            for (int f : fixed) rhs(a) -= K(free[a], f) * exact[f];
        }
        const Eigen::VectorXd uf = Kff.fullPivLu().solve(rhs);
        // Boundary values stay exact while the free ones are overwritten with the solved values,
        // so the recovery below runs on the solution itself.
        std::vector<double> u = exact;
        double err = 0;
        for (std::size_t a = 0; a < free.size(); ++a) {
            err = std::max(err, std::abs(uf(a) - exact[free[a]]));
            u[free[a]] = uf(a);
        }
        EXPECT_LT(err, 1e-12) << label(c);
        for (const auto& e : mesh.elements) {
            std::vector<double> ue;
            for (int id : e)
                for (int d = 0; d < 3; ++d) ue.push_back(u[3 * index[id] + d]);
            // No temperature acts, so stress is D times strain and sigma is the reference at each
            // node. The looser stress tolerance reflects elastic constants of the order of 1000.
            std::vector<Vec6> strain, stress;
            solid_nodal_strain_stress(KernelContext{}, c.type, coords_of(mesh, e), ue, D, Vec6{},
                                      std::vector<double>(e.size(), 0.0), strain, stress, nullptr,
                                      c.hybrid);
            ASSERT_EQ(strain.size(), e.size()) << label(c);
            for (std::size_t k = 0; k < e.size(); ++k)
                for (int q = 0; q < 6; ++q) {
                    EXPECT_NEAR(strain[k][q], E[q], 1e-11) << label(c) << " node " << k;
                    EXPECT_NEAR(stress[k][q], sigma[q], 1e-8) << label(c) << " node " << k;
                }
        }
    }
}

// A uniformly heated, unrestrained body only expands. The expansion field must therefore balance
// the thermal force, K u = f, and leave no stress, which ties stiffness, thermal force and
// recovery together.
TEST(QuadraticSolids, FreeThermalExpansionIsStressFree) {
    const Mat6 D = anisotropic_D();
    // Orthotropic expansion turned off the global axes: shear terms appear.
    const double c = std::cos(0.4), s = std::sin(0.4);
    const double a1 = 1e-5, a2 = 3e-5, a3 = 2e-5;
    // The coefficients a1 and a2 turned by 0.4 rad about z. The fourth entry is an engineering
    // shear, hence 2 c s (a1 - a2) and not half of it.
    const Vec6 rotated = {c * c * a1 + s * s * a2, s * s * a1 + c * c * a2, a3,
                          2 * c * s * (a1 - a2), 0, 0};
    const Vec6 isotropic = thermal_strain_vector(1.5e-5, 1.0);
    const double T = 80.0;
    for (const Case& cs : kCases) {
        const int n = node_count(cs.type), m = 3 * n;
        const NodeCoords x = skewed_element(n);
        const Eigen::MatrixXd K = as_matrix(stiffness(cs, x, D), m);
        // The same temperature at each node makes the thermal strain constant, so a linear
        // displacement can match it exactly even on a curved element.
        const std::vector<double> dT(n, T);
        for (const Vec6& alpha : {isotropic, rotated}) {
            Vec6 eps{};
            for (int k = 0; k < 6; ++k) eps[k] = alpha[k] * T;
            // With T = 80 the isotropic case gives normal strains of 1.5e-5 * 80 = 1.2e-3.
            // Rotation and shift are zero.
            const auto u = linear_field(x, eps, {}, {});
            const auto f = solid_element_thermal_force(KernelContext{}, cs.type, x, D, alpha, dT, cs.hybrid);
            ASSERT_EQ(f.size(), static_cast<std::size_t>(m)) << label(cs);
            const Eigen::VectorXd Ku = K * Eigen::Map<const Eigen::VectorXd>(u.data(), m);
            const double scale = Eigen::Map<const Eigen::VectorXd>(f.data(), m).cwiseAbs().maxCoeff();
            // A zero force vector would also make the tolerance zero and leave nothing to compare,
            // so it is ruled out first.
            ASSERT_GT(scale, 0.0) << label(cs);
            for (int i = 0; i < m; ++i) EXPECT_NEAR(Ku(i), f[i], 1e-10 * scale) << label(cs) << " " << i;
            std::vector<Vec6> strain, stress;
            // Total strain must equal the thermal strain and stress must vanish, which holds only
            // if recovery subtracts the same expansion that the force used.
            solid_nodal_strain_stress(KernelContext{}, cs.type, x, u, D, alpha, dT, strain, stress, nullptr, cs.hybrid);
            for (int k = 0; k < n; ++k)
                for (int q = 0; q < 6; ++q) {
                    EXPECT_NEAR(strain[k][q], eps[q], 1e-12) << label(cs);
                    EXPECT_NEAR(stress[k][q], 0.0, 1e-9) << label(cs) << " node " << k;
                }
        }
        // The scalar coefficient is the isotropic vector.
        EXPECT_EQ(solid_element_thermal_force(KernelContext{}, cs.type, x, D, 1.5e-5, dT, cs.hybrid),
                  solid_element_thermal_force(KernelContext{}, cs.type, x, D, isotropic, dT, cs.hybrid))
            << label(cs);
    }
}

// Reversing the orientation changes the sign of det J but not the body. Stiffness, thermal force,
// body force and volume must therefore agree after renumbering, which needs weights based on the
// size of det J and not its sign.
TEST(QuadraticSolids, MirroredNodeOrderIsTheSameElement) {
    const Mat6 D = anisotropic_D();
    const Vec6 alpha = {1e-5, 2e-5, 3e-5, 4e-6, 0, -2e-6};
    for (const Case& c : kCases) {
        const int n = node_count(c.type), m = 3 * n;
        const NodeCoords x = skewed_element(n);
        const std::vector<int> order = mirror_order(n);
        NodeCoords xm;
        std::vector<double> dT, dTm;
        // Each node gets its own temperature, so a mix-up of nodes between the two orders changes
        // the thermal force and is noticed.
        for (int i = 0; i < n; ++i) dT.push_back(10.0 + 3.0 * i);
        for (int i : order) {
            xm.push_back(x[i]);
            dTm.push_back(dT[i]);
        }
        const auto K = stiffness(c, x, D);
        const auto Km = stiffness(c, xm, D);
        const auto f = solid_element_thermal_force(KernelContext{}, c.type, x, D, alpha, dT, c.hybrid);
        const auto fm = solid_element_thermal_force(KernelContext{}, c.type, xm, D, alpha, dTm, c.hybrid);
        std::vector<double> b, bm;
        ASSERT_TRUE(add_quadratic_body_force(c.type, x, {0.0, -9.81, 1.0}, b));
        ASSERT_TRUE(add_quadratic_body_force(c.type, xm, {0.0, -9.81, 1.0}, bm));
        const double scale = *std::max_element(K.begin(), K.end());
        for (int a = 0; a < m; ++a) {
            // Maps a degree of freedom of the mirrored list to the original one. For C3D10, a = 3
            // is node 1 in x; order[1] is 2, so pa = 6.
            const int pa = 3 * order[a / 3] + a % 3;
            EXPECT_NEAR(fm[a], f[pa], 1e-12) << label(c);
            EXPECT_NEAR(bm[a], b[pa], 1e-13) << label(c);
            for (int bb = 0; bb < m; ++bb)
                EXPECT_NEAR(Km[m * a + bb], K[m * pa + 3 * order[bb / 3] + bb % 3], 1e-11 * scale)
                    << label(c);
        }
        // The volume is positive for both orders, not merely equal in size.
        EXPECT_NEAR(quadratic_element_volume(c.type, xm), quadratic_element_volume(c.type, x), 1e-14);
    }
}

// Straight-edged elements with mid-side nodes at the midpoints.
NodeCoords straight_element(int n) {
    // With no nudge the map is affine: edges are straight, mid-side nodes sit at midpoints and det
    // J is constant, which the closed-form shares below depend on.
    NodeCoords x = skewed_element(n, 0.0);
    return x;
}

TEST(QuadraticBodyForce, CornerAndMidSideSharesAndTotal) {
    struct Share {
        std::string type;
        double corner, midside;  // fractions of V
        int corners;
    };
    // The shares add up to 1: 4 * (-1/20) + 6 * (1/5) for the tetrahedron and 8 * (-1/8) + 12 *
    // (1/6) for the brick. Negative corner shares are correct for these consistent loads.
    const Share shares[] = {{"C3D10", -1.0 / 20.0, 1.0 / 5.0, 4},
                            {"C3D10M", -1.0 / 20.0, 1.0 / 5.0, 4},
                            {"C3D20", -1.0 / 8.0, 1.0 / 6.0, 8},
                            {"C3D20R", -1.0 / 8.0, 1.0 / 6.0, 8}};
    const double rho_g = 7.85e-9 * 9810.0;
    for (const Share& s : shares) {
        const int n = node_count(s.type);
        const NodeCoords x = straight_element(n);
        // the exact volume: det of the affine map times the reference volume
        const double detA = 1.1 * (0.9 * 1.2 - 0.15 * 0.1) - 0.2 * (0.1 * 1.2 + 0.15 * 0.05) +
                            0.1 * (0.1 * 0.1 + 0.9 * 0.05);
        // The tetrahedron's reference volume is 1/6. The brick's is 8, but its coordinates were
        // halved in three directions, and 8 / 8 leaves the determinant itself.
        const double V = n == 10 ? detA / 6.0 : detA;
        EXPECT_NEAR(quadratic_element_volume(s.type, x), V, 1e-13) << s.type;
        std::vector<double> f;
        ASSERT_TRUE(add_quadratic_body_force(s.type, x, {0.0, 0.0, -rho_g}, f)) << s.type;
        ASSERT_EQ(f.size(), static_cast<std::size_t>(3 * n));
        double total = 0;
        for (int i = 0; i < n; ++i) {
            // The load acts along z only, so the x entries must be exactly zero rather than small.
            EXPECT_EQ(f[3 * i], 0.0);
            EXPECT_NEAR(f[3 * i + 2], -rho_g * V * (i < s.corners ? s.corner : s.midside), 1e-15)
                << s.type << " node " << i;
            total += f[3 * i + 2];
        }
        EXPECT_NEAR(total, -rho_g * V, 1e-15) << s.type;
    }
    // The wedge has no such simple shares, but its total is rho g V.
    const NodeCoords w = straight_element(15);
    std::vector<double> f;
    // Loads along x this time, so the total is taken over entries 0, 3, 6 and so on.
    ASSERT_TRUE(add_quadratic_body_force("C3D15", w, {2.0, 0.0, 0.0}, f));
    double total = 0;
    for (int i = 0; i < 15; ++i) total += f[3 * i];
    EXPECT_NEAR(total, 2.0 * quadratic_element_volume("C3D15", w), 1e-14);

    NodeCoords nine = straight_element(10);
    nine.pop_back();
    NodeCoords longer = straight_element(20);
    longer.push_back({9, 9, 9});
    std::vector<double> out = {1.0};
    // A linear type, a name with the hybrid suffix and a list that is one node short are each
    // refused by returning false, not by throwing.
    EXPECT_FALSE(add_quadratic_body_force("C3D8", straight_element(20), {0, 0, 1}, out));
    EXPECT_FALSE(add_quadratic_body_force("C3D20H", straight_element(20), {0, 0, 1}, out));
    EXPECT_FALSE(add_quadratic_body_force("C3D10", nine, {0, 0, 1}, out));
    // A list that is too short gives volume 0, while one that is too long is measured by its first
    // 20 nodes, so the extra node at (9, 9, 9) has no effect.
    EXPECT_EQ(quadratic_element_volume("C3D10", nine), 0.0);
    EXPECT_EQ(quadratic_element_volume("C3D20", longer),
              quadratic_element_volume("C3D20", straight_element(20)));
}

// The quadratic plane-stress elements take their real area per unit thickness:
// a parallelogram CPS8 (under 3 x 3 and 2 x 2 points alike) puts -A/12 on its
// corners and A/3 on its mid-sides, a straight-sided CPS6 nothing on its
// corners and A/3 on its mid-sides.
TEST(QuadraticBodyForce, PlaneStressElementsTakeTheirRealArea) {
    // An affine map with determinant 2 * 1.5 = 3, so a reference area is tripled: 4 becomes 12 for
    // the square and 1/2 becomes 1.5 for the triangle.
    const auto map = [](double r, double s) { return std::array<double, 3>{2.0 * r + 0.5 * s, 1.5 * s, 0.0}; };
    NodeCoords quad, tri;
    for (const auto& p : std::vector<std::array<double, 2>>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}})
        quad.push_back(map(p[0], p[1]));
    for (const auto& p : std::vector<std::array<double, 2>>{{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}})
        tri.push_back(map(p[0], p[1]));
    const double A_quad = 4.0 * 2.0 * 1.5, A_tri = 2.0 * 1.5 / 2.0;
    // A local type that hides the file-level Case inside this test.
    struct Case {
        const char* type;
        const NodeCoords* x;
        double area, corner, midside;
        int corners;
    };
    for (const Case& c : {Case{"CPS8", &quad, A_quad, -1.0 / 12.0, 1.0 / 3.0, 4},
                          Case{"CPS8R", &quad, A_quad, -1.0 / 12.0, 1.0 / 3.0, 4},
                          Case{"CPS6", &tri, A_tri, 0.0, 1.0 / 3.0, 3}, Case{"CPS6M", &tri, A_tri, 0.0, 1.0 / 3.0, 3}}) {
        // For plane elements the volume function returns the area, that is, the volume per unit
        // thickness.
        EXPECT_NEAR(quadratic_element_volume(c.type, *c.x), c.area, 1e-13) << c.type;
        std::vector<double> f;
        ASSERT_TRUE(add_quadratic_body_force(c.type, *c.x, {0.0, -2.0, 0.0}, f)) << c.type;
        ASSERT_EQ(f.size(), 3 * c.x->size());
        for (std::size_t i = 0; i < c.x->size(); ++i) {
            EXPECT_EQ(f[3 * i], 0.0);
            // For the quadrilateral a mid-side gets -2 * 12 / 3 = -8 and a corner -2 * 12 *
            // (-1/12) = +2; four of each add up to -24, the load times the area.
            EXPECT_NEAR(f[3 * i + 1], -2.0 * c.area * (static_cast<int>(i) < c.corners ? c.corner : c.midside), 1e-13)
                << c.type << " node " << i;
        }
    }
}

// Fixes the exact error texts and requires the stiffness, thermal force and recovery calls to
// report the same one for a wrong node count.
TEST(QuadraticSolids, NodeCountAndJacobianMessages) {
    const Mat6 D = isotropic_elasticity_matrix(1000.0, 0.3);
    struct Wrong {
        std::string type;
        int nodes;
        std::string message;
    };
    // The message names the element family and not always the type passed in: DC3D10 reports
    // C3D10, and C3D20R and DC3D20 report C3D20, while C3D10M keeps its own name.
    const Wrong wrong[] = {{"C3D10", 9, "C3D10 需要 10 节点"},   {"DC3D10", 11, "C3D10 需要 10 节点"},
                           {"C3D10M", 9, "C3D10M 需要 10 节点"}, {"C3D15", 14, "C3D15 需要 15 节点"},
                           {"C3D20", 21, "C3D20 需要 20 节点"},  {"C3D20R", 19, "C3D20 需要 20 节点"},
                           {"DC3D20", 8, "C3D20 需要 20 节点"}};
    for (const Wrong& w : wrong) {
        // All nodes coincide, so the element has no volume either. Getting the node count message
        // shows that the count is checked before the Jacobian.
        const NodeCoords x(static_cast<std::size_t>(w.nodes), Vec3{0.1, 0.2, 0.3});
        const std::vector<double> dT(static_cast<std::size_t>(w.nodes), 1.0);
        const std::vector<double> u(static_cast<std::size_t>(3 * w.nodes), 0.0);
        std::vector<Vec6> e, s;
        EXPECT_EQ(message_of([&] { solid_element_stiffness(KernelContext{}, w.type, x, D, false, 1, false); }), w.message);
        EXPECT_EQ(message_of([&] { solid_element_thermal_force(KernelContext{}, w.type, x, D, 1e-5, dT, false); }),
                  w.message);
        EXPECT_EQ(message_of([&] {
                      solid_element_thermal_force(KernelContext{}, w.type, x, D, thermal_strain_vector(1e-5, 1.0), dT, false);
                  }),
                  w.message);
        EXPECT_EQ(message_of([&] { solid_nodal_strain_stress(KernelContext{}, w.type, x, u, D, Vec6{}, dT, e, s); }),
                  w.message);
    }
    // A displacement list that does not match the nodes is refused, not read past.
    std::vector<Vec6> e, s;
    // Fifteen nodes need 45 displacement values and only 30 are given. The refusal uses the node
    // count message, although the coordinates themselves are complete.
    EXPECT_EQ(message_of([&] {
                  solid_nodal_strain_stress(KernelContext{}, "C3D15", skewed_element(15), std::vector<double>(30), D,
                                            Vec6{}, {}, e, s);
              }),
              "C3D15 需要 15 节点");
    // Flat, and folded (a mid-side node pulled through the element).
    NodeCoords flat = skewed_element(20);
    // With every z at zero the element has no thickness, so det J is zero throughout.
    for (auto& p : flat) p[2] = 0.0;
    EXPECT_EQ(message_of([&] { solid_element_stiffness(KernelContext{}, "C3D20", flat, D, false, 1, false); }),
              "C3D20 Jacobian 不可逆");
    NodeCoords folded = straight_element(10);
    // Node 4 belongs in the middle of edge 0-1. It is put a fifth of the way from corner 2 to
    // corner 3, on the opposite edge, so the map folds over.
    for (int k = 0; k < 3; ++k) folded[4][k] = folded[2][k] + 0.2 * (folded[3][k] - folded[2][k]);
    EXPECT_EQ(message_of([&] { solid_element_stiffness(KernelContext{}, "C3D10", folded, D, false, 1, false); }),
              "C3D10 Jacobian 不可逆");
    // Every point failed: no pressure space to project on.
    EXPECT_EQ(message_of([&] { solid_element_stiffness(KernelContext{}, "C3D15", NodeCoords(15, Vec3{}), D, false, 1, true); }),
              "杂交单元压力质量矩阵奇异");
}

// Compares the dispatcher with direct kernel calls by exact equality, so a type name sent to
// another rule or hybrid setting is noticed.
TEST(QuadraticSolids, DispatcherRulesPerType) {
    const Mat6 D = anisotropic_D();
    const NodeCoords x = skewed_element(20);
    std::vector<double> dT;
    // Temperatures rise from node to node, since a constant field would not separate the hybrid
    // thermal force from the plain one.
    for (int i = 0; i < 20; ++i) dT.push_back(i * 1.5);
    const Vec6 alpha = thermal_strain_vector(1e-5, 1.0);
    // C3D20R must use the reduced rule and DC3D20 the full one.
    EXPECT_EQ(solid_element_stiffness(KernelContext{}, "C3D20R", x, D, false, 1, false), stiff_hex20(x, D, true, false));
    EXPECT_EQ(solid_element_stiffness(KernelContext{}, "DC3D20", x, D, false, 1, false), stiff_hex20(x, D, false, false));
    // Guards the two checks above: if both rules gave the same matrix, those equalities could not
    // tell which rule was chosen.
    EXPECT_NE(stiff_hex20(x, D, true, false), stiff_hex20(x, D, false, false));
    EXPECT_EQ(solid_element_thermal_force(KernelContext{}, "C3D20R", x, D, alpha, dT, true),
              thermal_hex20(x, D, alpha, dT, true, true));
    EXPECT_EQ(solid_element_thermal_force(KernelContext{}, "C3D20", x, D, alpha, dT, false),
              thermal_hex20(x, D, alpha, dT, false, false));
    // A temperature that varies across the element: hybrid and plain differ, and
    // both are the consistent partner of their own stiffness (checked elsewhere).
    EXPECT_NE(thermal_hex20(x, D, alpha, dT, false, true), thermal_hex20(x, D, alpha, dT, false, false));
}

TEST(QuadraticRecovery, ExtrapolationFactorsAndFields) {
    // The 27-point extrapolation reproduces a triquadratic field, the 8-point one
    // a trilinear field, at every node.
    auto quad = [](double a, double b, double c) { return 1 + a - 2 * b * b + a * b * c + 0.5 * c * c * a; };
    // At most first degree in each variable, which is all that two points per direction can
    // determine; the field above is at most second degree, matching three points.
    auto lin = [](double a, double b, double c) { return 2 - a + 3 * b * c + a * b * c; };
    std::vector<RulePoint> full, reduced;
    hex20_gauss(full, false);
    hex20_gauss(reduced, true);
    std::vector<Vec6> pf, pr, nf, nr;
    // The sampled value goes into component 0 and the other five stay zero. Values are stored in
    // rule order, which the extrapolation routines expect.
    for (const auto& p : full) pf.push_back(Vec6{quad(p[0], p[1], p[2])});
    for (const auto& p : reduced) pr.push_back(Vec6{lin(p[0], p[1], p[2])});
    hex20_extrapolate(pf, nf);
    hex20_extrapolate_ri(pr, nr);
    // The nodes lie outside the cloud of integration points, so this is true extrapolation: a
    // nodal average would pass for a constant but not for these fields.
    for (int n = 0; n < 20; ++n) {
        const auto& X = HEX20_NAT[n];
        EXPECT_NEAR(nf[n][0], quad(X[0], X[1], X[2]), 1e-12) << n;
        EXPECT_NEAR(nr[n][0], lin(X[0], X[1], X[2]), 1e-12) << n;
    }
    // Linear fit of the tetrahedron: four point values define the field.
    std::vector<RulePoint> rule;
    tet10_rule(rule);
    std::vector<std::array<double, 3>> nat;
    std::vector<Vec6> vals;
    for (const auto& p : rule) {
        nat.push_back({p[0], p[1], p[2]});
        vals.push_back(Vec6{1 + 2 * p[0] - p[1] + 4 * p[2]});
    }
    // A linear field in three coordinates has four coefficients, so four points fix it without a
    // remainder. Component 1 was zero at each point and must stay exactly zero.
    for (int n = 0; n < 10; ++n) {
        Vec6 out{};
        fit_linear_parent(nat, vals, TET10_NAT[n], out);
        const auto& X = TET10_NAT[n];
        EXPECT_NEAR(out[0], 1 + 2 * X[0] - X[1] + 4 * X[2], 1e-12);
        EXPECT_EQ(out[1], 0.0);
    }
}

TEST(QuadraticHybrid, StrainsStayCompatibleAndDilatationIsUntouched) {
    // At Poisson's ratio 0.45 the stress reacts strongly to volume change, so a different
    // treatment of the dilatation shows clearly. The matrix is isotropic, so the shear stresses do
    // not depend on it.
    const Mat6 D = isotropic_elasticity_matrix(1000.0, 0.45);
    for (const std::string type : {"C3D10", "C3D15", "C3D20", "C3D20R"}) {
        const int n = node_count(type);
        const NodeCoords x = skewed_element(n);
        std::vector<double> u;
        // An irregular displacement. Under a linear one the dilatation would be constant and the
        // hybrid and plain stresses could not differ.
        for (int i = 0; i < 3 * n; ++i) u.push_back(1e-3 * std::sin(0.7 * i));
        std::vector<Vec6> e0, s0, e1, s1;
        solid_nodal_strain_stress(KernelContext{}, type, x, u, D, Vec6{}, {}, e0, s0, nullptr, false);
        solid_nodal_strain_stress(KernelContext{}, type, x, u, D, Vec6{}, {}, e1, s1, nullptr, true);
        double differs = 0;
        for (int k = 0; k < n; ++k)
            for (int q = 0; q < 6; ++q) {
                // The hybrid form changes only the stresses; reported strains come from the
                // displacements and must be exactly the same.
                EXPECT_EQ(e0[k][q], e1[k][q]) << type;
                differs = std::max(differs, std::abs(s0[k][q] - s1[k][q]));
                if (q >= 3) {
                    EXPECT_NEAR(s0[k][q], s1[k][q], 1e-12) << type;  // shears untouched
                }
            }
        // On the tetrahedron's four points a linear pressure is the pointwise
        // dilatation itself: its hybrid stresses are the plain ones.
        if (type == "C3D10") {
            EXPECT_LT(differs, 1e-9) << type;
        } else {
            // The lower bound makes sure that the hybrid flag has an effect on these types, so the
            // equalities above are not met merely because it is ignored.
            EXPECT_GT(differs, 1e-6) << type;
        }
        // Shear rows of B-bar are those of B, and on the tetrahedron B-bar is B.
        QuadraticSolid solid;
        ASSERT_TRUE(quadratic_solid_of_type(type, solid));
        // The last argument asks for the hybrid data, so that Bbar is there to compare with B.
        // Both are row-major with six strain rows of 3n columns.
        const auto pts = quadratic_points(solid, x, true);
        const int m = 3 * n;
        for (const auto& p : pts) {
            for (int c = 0; c < m; ++c) {
                for (int r = 3; r < 6; ++r) EXPECT_EQ(p.Bbar[r * m + c], p.B[r * m + c]);
                if (type == "C3D10") {
                    for (int r = 0; r < 3; ++r) EXPECT_NEAR(p.Bbar[r * m + c], p.B[r * m + c], 1e-9);
                }
            }
        }
    }
}

// A context whose C3D10M variants are s.
struct C3D10MRun {
    ElementSwitches switches;
    // Holds a pointer to the switches member of the same object. The object must outlive each use
    // of ctx, and a copy would still point at the original's switches.
    KernelContext ctx;
    explicit C3D10MRun(const C3D10MSettings& s) {
        switches.c3d10m = s;
        ctx.elements = &switches;
    }
};

// Default settings with only the recovery mode changed, so a difference in results comes from that
// mode alone.
C3D10MSettings with_recovery(std::int32_t mode) {
    C3D10MSettings s;
    s.rec_mode = mode;
    return s;
}

// The switches' rules are in the driver's table; here what each variant does.
TEST(C3D10M, DefaultsAndRecoveryModes) {
    const C3D10MSettings s;
    // A face point takes this weight from three corners and 0.4 from three mid-sides: 3 * (-1/15)
    // + 3 * 0.4 = 1, so it follows a translation exactly.
    EXPECT_EQ(s.corner_weight, -0.06666666666666667);
    EXPECT_EQ(s.midside_weight, 0.4);
    EXPECT_EQ(s.c0, 0.0155);
    EXPECT_EQ(s.rec_mode, 5);
    EXPECT_TRUE(s.mb_centre);
    EXPECT_FALSE(s.one_point);
    EXPECT_FALSE(s.hg_volume);
    // Face points of a straight-edged element sit at the face centroids.
    const NodeCoords x = straight_element(10);
    // Entry 11 is the point on face 0-1-2. With straight edges each corner counts -1/15 directly
    // and 0.4 through its two mid-sides, which makes 1/3, the centroid.
    const auto p = c3d10m_place15(x, s);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[11][k], (x[0][k] + x[1][k] + x[2][k]) / 3.0, 1e-14);

    const Mat6 D = isotropic_elasticity_matrix(1000.0, 0.3);
    const NodeCoords xs = skewed_element(10);
    const Vec6 E = {1e-3, -4e-4, 2e-4, 3e-4, -1e-4, 5e-4};
    const auto u = linear_field(xs, E, {0.01, 0, 0}, {0, 1e-3, 0});
    // The listed modes share one demand: a linear displacement must give its constant strain at
    // all ten nodes, even with curved edges.
    for (const std::int32_t mode : {5, 3, 6, 2}) {  // glin, hexn, component, corner
        const C3D10MRun run(with_recovery(mode));
        std::vector<Vec6> strain, stress;
        solid_nodal_strain_stress(run.ctx, "C3D10M", xs, u, D, Vec6{}, {}, strain, stress);
        for (int k = 0; k < 10; ++k)
            for (int q = 0; q < 6; ++q) EXPECT_NEAR(strain[k][q], E[q], 1e-12) << mode << " node " << k;
    }
    std::vector<double> v;
    // An irregular displacement, since under a linear one different recovery methods would agree
    // and prove nothing about mode 1.
    for (int i = 0; i < 30; ++i) v.push_back(1e-3 * std::cos(1.3 * i));
    std::vector<Vec6> e1, s1, e2, s2;
    {
        const C3D10MRun tet10(with_recovery(1));
        solid_nodal_strain_stress(tet10.ctx, "C3D10M", xs, v, D, Vec6{}, {}, e1, s1);
    }
    // Mode 1 must match the ordinary quadratic tetrahedron's recovery exactly, for strains and for
    // stresses.
    recover_tet10(xs, v, D, Vec6{}, std::vector<double>(10, 0.0), e2, s2, false);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(s1, s2);
    // Under "m16" the face points move 1.0125 times a translation: no longer free.
    {
        const auto K0 = stiff_c3d10m(xs, D, C3D10MSettings{});
        C3D10MSettings m16;
        // Now the face weights add up to 3 * (-0.0625) + 3 * 0.4 = 1.0125 instead of 1.
        m16.corner_weight = -0.0625;
        const auto K = stiff_c3d10m(xs, D, m16);
        double moved0 = 0, moved = 0;
        for (int a = 0; a < 30; ++a) {
            double f0 = 0, f = 0;
            // Summing the x columns of row a gives the force caused by a unit translation along x.
            // It must vanish for the default weights and not for the altered ones.
            for (int n = 0; n < 10; ++n) {
                f0 += K0[30 * a + 3 * n];
                f += K[30 * a + 3 * n];
            }
            moved0 = std::max(moved0, std::abs(f0));
            moved = std::max(moved, std::abs(f));
        }
        EXPECT_LT(moved0, 1e-9 * std::abs(K0[0]));
        EXPECT_GT(moved, 1e-4 * std::abs(K[0]));
    }
}

TEST(QuadraticGeometry, FoldedElementIsRefusedMirroredOnePasses) {
    Model model;
    model.deck_path = "/decks/q.inp";
    const NodeCoords x = straight_element(20);
    // Deck node ids start at 1, so shape index i is node i + 1.
    for (int i = 0; i < 20; ++i) model.nodes[i + 1] = x[i];
    Element e;
    e.type = "C3D20";
    // Listed in mirrored order, so det J is negative throughout. That is accepted; only a change
    // of sign within the element is refused.
    for (int i : mirror_order(20)) e.nodes.push_back(i + 1);
    e.source = "/decks/q.inp";
    e.line = 7;
    model.elements[1] = e;
    EXPECT_NO_THROW(validate_initial_element_geometry(model));
    // Mid-side node 8 slid along its edge to within a twentieth of corner 0, past
    // the quarter point: det J turns negative at that corner.
    for (int k = 0; k < 3; ++k) model.nodes[9][k] = x[0][k] + 0.05 * (x[1][k] - x[0][k]);
    // The reduced type must be refused as well. Its integration points lie away from the corners,
    // so the check cannot rest on those points alone.
    for (const char* type : {"C3D20", "C3D20R"}) {
        model.elements[1].type = type;
        try {
            validate_initial_element_geometry(model);
            // Reached only if validation returns normally, so a missing refusal fails the test
            // instead of passing silently.
            ADD_FAILURE() << type << " passed";
        } catch (const InputError& err) {
            EXPECT_EQ(err.diagnostic.code, InputErrorCode::INVALID_ELEMENT_GEOMETRY);
            EXPECT_EQ(err.diagnostic.keyword, "*ELEMENT");
            // The keyword and line must come from the element's own record, so that the user is
            // led to the right place in the deck.
            EXPECT_EQ(err.diagnostic.line, 7);
            EXPECT_NE(err.diagnostic.detail.find(std::string("eid=1 etype=") + type), std::string::npos);
            EXPECT_NE(err.diagnostic.detail.find("detJ_sign_change"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quellarion
