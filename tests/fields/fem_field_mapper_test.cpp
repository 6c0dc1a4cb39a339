/*
 * Exercises the finite element field mapper end to end: each test builds a small source mesh in
 * memory, constructs a mapper from nodes, elements and options, then checks the mapped values and
 * the returned statistics. Most expected values come from one linear function, evaluated at the
 * nodes as input and again at the targets as the answer. Where the choice of element matters, two
 * cubes carry different constants, so the result names the winner. Construction failures are
 * compared by their full message text.
 */
#include "fields/fem_field_mapper.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quellarion {
namespace {

using P3 = std::array<double, 3>;
using NodeMap = std::map<std::int32_t, P3>;
using ElementMap = std::map<std::int32_t, Element>;

// Linear on purpose: interpolation that is exact for linear functions must return this value at
// any point, so targets need no reference table. At (1, 1, 1) it gives 1 + 2 - 3 + 0.5 = 0.5.
double field(const P3& p) { return 1.0 + 2.0 * p[0] - 3.0 * p[1] + 0.5 * p[2]; }

// A block of nx x ny x nz unit cubes meshed with one element family. Nodes sit
// on the half-step lattice so that every mid-edge node (also on face and body
// diagonals of the tetrahedra) is a lattice node.
struct Block {
    NodeMap nodes;
    ElementMap elements;
    std::map<std::int32_t, double> values;
};

// Stores the full half-step lattice for every family, including points that no element refers to,
// such as the cube centres in a C3D8 mesh. A 3 x 2 x 1 block therefore has 7 * 5 * 3 = 105 nodes
// whatever the type.
Block make_block(const std::string& type, int nx, int ny, int nz) {
    Block b;
    const int mx = 2 * nx + 1, my = 2 * ny + 1, mz = 2 * nz + 1;
    // Ids start at 1 and run fastest in i, then j, then k. In the 7 x 5 x 3 lattice the last node
    // is 1 + 6 + 7 * (4 + 5 * 2) = 105.
    auto id = [&](int i, int j, int k) { return 1 + i + mx * (j + my * k); };
    for (int k = 0; k < mz; ++k)
        for (int j = 0; j < my; ++j)
            for (int i = 0; i < mx; ++i) {
                const P3 p = {0.5 * i, 0.5 * j, 0.5 * k};
                b.nodes[id(i, j, k)] = p;
                b.values[id(i, j, k)] = field(p);
            }
    // Node between two lattice points given in doubled cube-local coordinates.
    int ci = 0, cj = 0, ck = 0;
    // Reads ci, cj and ck by reference, so the loop below must set them for the current cube
    // before any element is added.
    auto at = [&](const std::array<int, 3>& c) { return id(ci + c[0], cj + c[1], ck + c[2]); };
    // Corner coordinates are 0 or 2, so each sum is even and the integer division is exact: {2, 0,
    // 0} and {2, 2, 0} give {2, 1, 0}.
    auto mid = [&](const std::array<int, 3>& a, const std::array<int, 3>& c) {
        return at({(a[0] + c[0]) / 2, (a[1] + c[1]) / 2, (a[2] + c[2]) / 2});
    };
    const std::array<std::array<int, 3>, 8> hex = {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
                                                    {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}}};
    // The order of the rows is the order in which mid-edge nodes are appended after the corners:
    // bottom ring, top ring, then verticals. Reordering rows would change the element's
    // connectivity.
    const int hex_edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    const int tet_edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    const int wedge_edges[9][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5},
                                   {5, 3}, {0, 3}, {1, 4}, {2, 5}};
    int eid = 1;
    // Appends corners first and mid-edge nodes after them. The edge table is passed for linear
    // types too, but it is used only when the type name contains 10, 15 or 20.
    auto add = [&](std::vector<std::array<int, 3>> corners, const int (*edges)[2], int n_edges) {
        Element e;
        e.type = type;
        for (const auto& c : corners) e.nodes.push_back(at(c));
        if (type.find("10") != std::string::npos || type.find("15") != std::string::npos ||
            type.find("20") != std::string::npos)
            for (int k = 0; k < n_edges; ++k)
                e.nodes.push_back(mid(corners[edges[k][0]], corners[edges[k][1]]));
        b.elements[eid++] = e;
    };
    // Shape is picked by substring, so the heat transfer names with a leading D match as well:
    // "DC3D6" contains "D6". A type that matches neither test is meshed as hexahedra.
    const bool tet = type.find("D4") != std::string::npos || type.find("D10") != std::string::npos;
    const bool wedge = type.find("D6") != std::string::npos || type.find("D15") != std::string::npos;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                ci = 2 * i, cj = 2 * j, ck = 2 * k;
                if (tet) {
                    // Six tetrahedra around the body diagonal.
                    int perm[3] = {0, 1, 2};
                    // Each ordering of the axes is a walk along cube edges from (0, 0, 0) to (2,
                    // 2, 2). Order 0, 1, 2 visits (2, 0, 0) and (2, 2, 0) on the way. The array
                    // must start sorted for all six orders to appear. Odd permutations give
                    // tetrahedra of the opposite orientation, so both orientations are present in
                    // the mesh.
                    do {
                        std::array<int, 3> v = {0, 0, 0};
                        std::vector<std::array<int, 3>> c = {v};
                        for (int s = 0; s < 3; ++s) {
                            v[perm[s]] = 2;
                            c.push_back(v);
                        }
                        add(c, tet_edges, 6);
                    } while (std::next_permutation(perm, perm + 3));
                } else if (wedge) {
                    // The cube is cut by the vertical plane x = y; both wedges contain that
                    // diagonal face, so together they fill the cube without overlap.
                    add({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}},
                        wedge_edges, 9);
                    add({{0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 2, 2}, {0, 2, 2}},
                        wedge_edges, 9);
                } else {
                    add({hex.begin(), hex.end()}, hex_edges, 12);
                }
            }
    return b;
}

// Deterministic scatter of points in [lo, hi]^3.
NodeMap scatter(int n, double lo, double hi, std::int32_t first_id = 1) {
    NodeMap out;
    std::uint64_t s = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^64, which makes the sequence the same on every
        // platform. Shifting by 11 keeps the top 53 bits, and dividing by 2^53 turns them into a
        // double in [0, 1).
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < n; ++i) {
        const double x = next(), y = next(), z = next();
        out[first_id + i] = {lo + (hi - lo) * x, lo + (hi - lo) * y, lo + (hi - lo) * z};
    }
    return out;
}

// A target must be counted in exactly one of the three outcomes; a target counted twice or dropped
// breaks the sum.
void expect_balanced(const FemMapStats& s) {
    EXPECT_EQ(s.found_inside + s.found_within_tolerance + s.misses, s.target_nodes);
}

TEST(FemFieldMapper, LinearFieldReproducedInEveryFamily) {
    for (const char* type : {"C3D4", "C3D10", "DC3D6", "C3D15", "C3D8", "DC3D20"}) {
        SCOPED_TRACE(type);
        // A single layer in z: all element centres on one plane.
        const Block b = make_block(type, 3, 2, 1);
        NodeMap targets = scatter(150, 0.0, 1.0);
        // Stretches the unit cube of points over the 3 x 2 x 1 block, so no random target falls
        // outside the mesh.
        for (auto& [id, p] : targets) p = {3.0 * p[0], 2.0 * p[1], p[2]};
        for (const auto& [id, p] : b.nodes) targets[1000 + id] = p;  // on nodes, edges, faces
        TempMapOptions opt;
        const FemFieldMapper mapper(b.nodes, b.elements, opt);
        // Stale content in both outputs shows that the mapper replaces them: had it appended, the
        // size checks below would fail.
        std::vector<std::int32_t> ids = {99};
        std::vector<double> vals = {99.0};
        const FemMapStats s = mapper.map_scalar(targets, b.values, ids, vals);
        ASSERT_EQ(ids.size(), targets.size());
        ASSERT_EQ(vals.size(), targets.size());
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // Values are matched to targets through the returned id at the same index, so this also
        // checks that the two output arrays stay aligned.
        for (std::size_t i = 0; i < ids.size(); ++i)
            ASSERT_NEAR(vals[i], field(targets.at(ids[i])), 1e-9) << "target " << ids[i];
        // The added lattice targets include the outer boundary of the block, so points on the
        // surface must count as inside, not as tolerance hits.
        EXPECT_EQ(s.found_inside, targets.size());
        EXPECT_EQ(s.misses, 0u);
        expect_balanced(s);
        EXPECT_EQ(s.source_nodes, b.nodes.size());
        EXPECT_EQ(s.source_elements, b.elements.size());
        EXPECT_GE(s.max_candidates_per_target, 1u);
        EXPECT_GE(s.location_calls, s.candidate_elements);
        EXPECT_GE(s.threads, 1);
        EXPECT_GT(s.memory_bytes, 8 * s.source_nodes + 36 * s.target_nodes);
    }
}

TEST(FemFieldMapper, ToleranceBandAndMisses) {
    // Default options are used here. A miss still produces an output entry, with value 0, so all
    // five targets appear in the result in id order.
    const Block b = make_block("C3D8", 2, 2, 2);
    // Mean size sqrt(3) (cube diagonal), so the band is 0.05 sqrt(3) ~ 0.087.
    const NodeMap targets = {{1, {2.05, 1.0, 1.0}},   // in the band: extrapolated
                             {2, {3.0, 1.0, 1.0}},    // far: miss
                             {3, {1.0, 1.0, 1.0}},    // inside
                             {4, {1.0, -0.2, 1.0}},   // just beyond the band
                             {5, {NAN, 1.0, 1.0}}};   // never placed
    const FemFieldMapper mapper(b.nodes, b.elements, TempMapOptions{});
    std::vector<std::int32_t> ids;
    std::vector<double> vals;
    const FemMapStats s = mapper.map_scalar(targets, b.values, ids, vals);
    ASSERT_EQ(vals.size(), 5u);
    // The target is 0.05 outside the face x = 2. Continuing the linear field gives 1 + 4.1 - 3 +
    // 0.5 = 2.6, whereas clamping to the face would give 2.5.
    EXPECT_NEAR(vals[0], field(targets.at(1)), 1e-9);
    EXPECT_EQ(vals[1], 0.0);
    EXPECT_NEAR(vals[2], field(targets.at(3)), 1e-9);
    EXPECT_EQ(vals[3], 0.0);
    EXPECT_EQ(vals[4], 0.0);
    EXPECT_EQ(s.found_inside, 1u);
    EXPECT_EQ(s.found_within_tolerance, 1u);
    EXPECT_EQ(s.misses, 3u);
    expect_balanced(s);
}

TEST(FemFieldMapper, ToleranceFromRelativeAndAbsoluteSettings) {
    // One tetrahedron whose largest node distance is exactly 2.0 (nodes 1-2).
    const NodeMap nodes = {{1, {0, 0, 0}}, {2, {2, 0, 0}}, {3, {1, 0.5, 0}}, {4, {1, 0.2, 0.5}}};
    ElementMap elements;
    elements[7].type = "C3D4";
    elements[7].nodes = {1, 2, 3, 4};
    const std::map<std::int32_t, double> values = {{1, 1.0}, {2, 2.0}, {3, 3.0}, {4, 4.0}};
    struct Row {
        double rel, abs, beyond_vertex;
        bool found;
    };
    // The relative band is the factor times the element size, here 0.05 * 2.0 = 0.1. With both
    // settings positive the smaller one applies, so 0.03 caps it while 0.5 changes nothing.
    // Distances sit slightly on either side of each limit.
    const Row rows[] = {
        {0.05, 0.0, 0.09, true},  {0.05, 0.0, 0.11, false},   // t = 0.1
        {0.05, 0.03, 0.02, true}, {0.05, 0.03, 0.04, false},  // capped at 0.03
        {0.0, 0.03, 0.02, true},  {0.0, 0.03, 0.04, false},   // absolute alone
        {-1.0, 0.0, 1e-3, false}, {0.05, 0.5, 0.09, true},    // negative = 0; larger abs ignored
        {0.05, 0.5, 0.11, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("rel " + std::to_string(r.rel) + " abs " + std::to_string(r.abs) + " at " +
                     std::to_string(r.beyond_vertex));
        TempMapOptions opt;
        opt.exterior_tol = r.rel;
        opt.absolute_exterior_tol = r.abs;
        const FemFieldMapper mapper(nodes, elements, opt);
        std::vector<std::int32_t> ids;
        std::vector<double> vals;
        // The target lies on the x axis past node 2, the element's extreme point in x, so its
        // distance to the element is exactly beyond_vertex.
        const FemMapStats s =
            mapper.map_scalar({{1, {2.0 + r.beyond_vertex, 0, 0}}}, values, ids, vals);
        EXPECT_EQ(s.found_within_tolerance, r.found ? 1u : 0u);
        EXPECT_EQ(s.misses, r.found ? 0u : 1u);
    }
}

// Two elements with their own nodes, so each carries its own field.
struct TwoCubes {
    NodeMap nodes;
    ElementMap elements;
    std::map<std::int32_t, double> values;
};
// Builds cube a at x from 0 to 1 and cube b shifted by 1 + gap, with node ids 1 to 8 and 9 to 16.
// Each cube has one constant value, so the mapped number tells which was used. With gap 0 the face
// nodes coincide in position but stay separate.
TwoCubes two_cubes(double gap, std::int32_t id_a, std::int32_t id_b, double va, double vb) {
    TwoCubes t;
    const double corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int c = 0; c < 2; ++c) {
        Element e;
        e.type = "C3D8";
        for (int k = 0; k < 8; ++k) {
            const std::int32_t nid = 1 + 8 * c + k;
            t.nodes[nid] = {corners[k][0] + c * (1.0 + gap), corners[k][1], corners[k][2]};
            t.values[nid] = c == 0 ? va : vb;
            e.nodes.push_back(nid);
        }
        t.elements[c == 0 ? id_a : id_b] = e;
    }
    return t;
}

// Maps a single target and returns its value; the statistics are copied out only when a pointer is
// given.
double map_one(const TwoCubes& t, const P3& p, const TempMapOptions& opt, FemMapStats* out = nullptr) {
    const FemFieldMapper mapper(t.nodes, t.elements, opt);
    std::vector<std::int32_t> ids;
    std::vector<double> vals;
    const FemMapStats s = mapper.map_scalar({{1, p}}, t.values, ids, vals);
    if (out) *out = s;
    return vals.at(0);
}

TEST(FemFieldMapper, SharedFaceAndTiesGoToLowerElementId) {
    TempMapOptions opt;
    // Target on the common face x = 1: the lower element id wins, whatever the
    // position of the element.
    FemMapStats s;
    // Both cubes must be examined for this target, hence two candidates. Swapping the ids in the
    // last check below flips the answer from 10 to 20, so position and insertion order cannot
    // explain the result.
    EXPECT_DOUBLE_EQ(map_one(two_cubes(0.0, 5, 9, 10.0, 20.0), {1.0, 0.5, 0.5}, opt, &s), 10.0);
    EXPECT_EQ(s.found_inside, 1u);
    EXPECT_EQ(s.candidate_elements, 2u);
    EXPECT_EQ(s.max_candidates_per_target, 2u);
    EXPECT_DOUBLE_EQ(map_one(two_cubes(0.0, 9, 5, 10.0, 20.0), {1.0, 0.5, 0.5}, opt), 20.0);

    // In the gap between two cubes: the nearer one wins; at equal distance the
    // lower id.
    opt.exterior_tol = 0.0;
    // The band of 0.15 exceeds half the 0.2 gap, so a target near the middle is within reach of
    // both cubes and the choice between them is really tested.
    opt.absolute_exterior_tol = 0.15;
    EXPECT_DOUBLE_EQ(map_one(two_cubes(0.2, 5, 9, 10.0, 20.0), {1.1, 0.5, 0.5}, opt, &s), 10.0);
    EXPECT_EQ(s.found_within_tolerance, 1u);
    // As doubles, 1.1 - 1.0 and 1.2 - 1.1 differ in their last digits, so this pair of checks asks
    // for a tie that survives rounding.
    EXPECT_DOUBLE_EQ(map_one(two_cubes(0.2, 9, 5, 10.0, 20.0), {1.1, 0.5, 0.5}, opt), 20.0);
    // At 1.12 the distances are 0.12 and 0.08, so the right cube wins despite its higher id; 1.08
    // mirrors the case for the left cube.
    EXPECT_DOUBLE_EQ(map_one(two_cubes(0.2, 5, 9, 10.0, 20.0), {1.12, 0.5, 0.5}, opt), 20.0);
    EXPECT_DOUBLE_EQ(map_one(two_cubes(0.2, 9, 5, 10.0, 20.0), {1.08, 0.5, 0.5}, opt), 10.0);
    // An inside hit beats a nearer-looking tolerance candidate.
    EXPECT_DOUBLE_EQ(map_one(two_cubes(0.05, 5, 9, 10.0, 20.0), {1.06, 0.5, 0.5}, opt, &s), 20.0);
    // Cube b starts at 1.05, so the target is inside it by 0.01. Cube a is 0.06 away, within the
    // band and with the lower id, yet must lose.
    EXPECT_EQ(s.found_inside, 1u);
}

TEST(FemFieldMapper, CurvedQuadraticEdgeStillFound) {
    // The three mid-edge nodes of the face z = 0 pushed down by 0.2: the curved
    // face bulges to -0.2 * 4/3 at its centre, beyond every node of the element.
    const double dz = -0.2;
    const NodeMap nodes = {{1, {0, 0, 0}},       {2, {1, 0, 0}},       {3, {0, 1, 0}},
                           {4, {0, 0, 1}},       {5, {0.5, 0, dz}},    {6, {0.5, 0.5, dz}},
                           {7, {0, 0.5, dz}},    {8, {0, 0, 0.5}},     {9, {0.5, 0, 0.5}},
                           {10, {0, 0.5, 0.5}}};
    ElementMap elements;
    elements[1].type = "C3D10";
    elements[1].nodes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::map<std::int32_t, double> values;
    // Values are taken at the displaced node positions, which is what makes the interpolated
    // result equal the field at the curved image point.
    for (const auto& [id, p] : nodes) values[id] = field(p);
    // Image of the parent point (r, s, t): the affine map plus the mid-node
    // deviations weighted by their shape functions 4 L_i L_j.
    const double r = 0.33, s = 0.33, t = 0.01, L0 = 1 - r - s - t;
    const P3 p = {r, s, t + dz * 4 * (L0 * r + r * s + s * L0)};
    // Here L0 = 0.33, so z = 0.01 - 0.8 * 0.3267 = -0.251, below -0.24. The guard keeps the target
    // clear of the lowest nodes at -0.2; otherwise a search box drawn around the nodes alone would
    // also pass.
    ASSERT_LT(p[2], 1.2 * dz);
    TempMapOptions opt;
    // Removes the relative band, so the target has to be found through the curved geometry itself.
    opt.exterior_tol = 0.0;
    const FemFieldMapper mapper(nodes, elements, opt);
    std::vector<std::int32_t> ids;
    std::vector<double> vals;
    const FemMapStats st = mapper.map_scalar({{1, p}}, values, ids, vals);
    EXPECT_EQ(st.found_inside, 1u);
    // f is linear and the shape functions sum to one, so the interpolation of
    // the nodal values of f at xi is f at the image of xi.
    EXPECT_NEAR(vals[0], field(p), 1e-9);
}

TEST(FemFieldMapper, SameResultWithOneAndAllThreads) {
    const Block b = make_block("C3D10", 4, 3, 3);
    // The range reaches past the 4 x 3 x 3 block on all sides, which gives a mix of inside,
    // tolerance and missed targets.
    const NodeMap targets = scatter(3000, -0.3, 4.3);
    const FemFieldMapper mapper(b.nodes, b.elements, TempMapOptions{});
    const int saved = omp_get_max_threads();
    std::vector<std::int32_t> ids1, idsN;
    std::vector<double> v1, vN;
    omp_set_num_threads(1);
    const FemMapStats s1 = mapper.map_scalar(targets, b.values, ids1, v1);
    // Asks for at least four threads even on a smaller machine, so the parallel path runs there
    // too.
    omp_set_num_threads(std::max(4, saved));
    const FemFieldMapper copy = mapper;  // copies share the index
    const FemMapStats sN = copy.map_scalar(targets, b.values, idsN, vN);
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave the changed thread count to later tests.
    omp_set_num_threads(saved);
    EXPECT_EQ(s1.threads, 1);
    EXPECT_EQ(sN.threads, std::max(4, saved));
    EXPECT_EQ(ids1, idsN);
    ASSERT_EQ(v1.size(), vN.size());
    // Exact comparison is intended: the value of a target may not depend on how work is split, not
    // even in the last bit.
    for (std::size_t i = 0; i < v1.size(); ++i) ASSERT_EQ(v1[i], vN[i]) << i;
    EXPECT_EQ(s1.candidate_elements, sN.candidate_elements);
    EXPECT_EQ(s1.location_calls, sN.location_calls);
    EXPECT_EQ(s1.found_inside, sN.found_inside);
    EXPECT_EQ(s1.found_within_tolerance, sN.found_within_tolerance);
    EXPECT_EQ(s1.misses, sN.misses);
    EXPECT_EQ(s1.max_candidates_per_target, sN.max_candidates_per_target);
    EXPECT_EQ(s1.memory_bytes, sN.memory_bytes);
    // These two checks keep the comparison meaningful by proving that the scatter really produced
    // misses and tolerance hits.
    EXPECT_GT(s1.misses, 0u);
    EXPECT_GT(s1.found_within_tolerance, 0u);
    expect_balanced(s1);
}

TEST(FemFieldMapper, EmptyMeshesAndForeignTypesOnlyMiss) {
    std::vector<std::int32_t> ids;
    std::vector<double> vals;
    const FemFieldMapper empty({}, {}, TempMapOptions{});
    // No elements is a valid source: construction succeeds and each target is a miss. The targets
    // are written as 3, 1 but come back in ascending id order.
    FemMapStats s = empty.map_scalar({{3, {0, 0, 0}}, {1, {1, 1, 1}}}, {}, ids, vals);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(vals, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(s.misses, 2u);
    EXPECT_EQ(s.candidate_elements, 0u);

    const NodeMap nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}}};
    ElementMap elements;
    // An unsupported type with an accepted node count does not fail construction. It is still
    // counted as a candidate, but gives no hit, even for a target at the centre of its own square.
    elements[1].type = "S4R";
    elements[1].nodes = {1, 2, 3, 4};
    const FemFieldMapper shells(nodes, elements, TempMapOptions{});
    s = shells.map_scalar({{1, {0.5, 0.5, 0}}}, {{1, 5.0}}, ids, vals);
    EXPECT_EQ(s.candidate_elements, 1u);
    EXPECT_EQ(s.location_calls, 2u);
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(vals, (std::vector<double>{0.0}));

    // Source nodes without a value count as 0.
    const Block b = make_block("C3D8", 1, 1, 1);
    const FemFieldMapper one(b.nodes, b.elements, TempMapOptions{});
    // Only node 1, the corner at the origin, has a value. At the cube centre each corner weighs
    // 1/8, so the result is 8 / 8 = 1.
    s = one.map_scalar({{1, {0.5, 0.5, 0.5}}}, {{1, 8.0}}, ids, vals);
    EXPECT_EQ(s.found_inside, 1u);
    EXPECT_NEAR(vals[0], 1.0, 1e-12);  // trilinear weight 1/8 of the one valued corner
}

// Turns the outcome of construction into a string, so success and failure are compared the same
// way. Exceptions not derived from std::runtime_error pass through and fail the test.
std::string construction_error(const NodeMap& nodes, const ElementMap& elements) {
    try {
        FemFieldMapper m(nodes, elements, TempMapOptions{});
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(FemFieldMapper, ConstructionErrors) {
    const NodeMap good = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {0, 0, 1}}};
    ElementMap tet;
    tet[3].type = "C3D4";
    tet[3].nodes = {1, 2, 3, 4};

    NodeMap bad = good;
    // Node 42 is not used by the element, so this shows that every source node is checked, not
    // just the referenced ones.
    bad[42] = {0, NAN, 0};
    EXPECT_EQ(construction_error(bad, tet), "[FEM_NONFINITE_COORDINATE] 源节点坐标不是有限数: 42");
    bad = good;
    bad[-5] = {0, 0, INFINITY};
    EXPECT_EQ(construction_error(bad, tet), "[FEM_NONFINITE_COORDINATE] 源节点坐标不是有限数: -5");

    ElementMap els = tet;
    // The element is left without nodes. The 8 in the expected message is the element id, not a
    // node count.
    els[8].type = "C3D8";
    EXPECT_EQ(construction_error(good, els), "[FEM_ELEMENT_NODE_COUNT] 源单元节点数不支持: 8");
    // All 21 entries refer to the existing node 1, so the count is the only possible reason for
    // rejection.
    els[8].nodes.assign(21, 1);
    EXPECT_EQ(construction_error(good, els), "[FEM_ELEMENT_NODE_COUNT] 源单元节点数不支持: 8");

    els = tet;
    // The count stays valid at four, so the missing id is what is reported, after the id of the
    // element that refers to it.
    els[3].nodes[2] = 77;
    EXPECT_EQ(construction_error(good, els),
              "[FEM_SOURCE_NODE_MISSING] 单元 3 引用了不存在的源节点 77");
    // Control case: the unmodified inputs construct cleanly, so the failures above come from the
    // single change made in each.
    EXPECT_EQ(construction_error(good, tet), "no error");
}

}  // namespace
}  // namespace quellarion
