/*
 * Checks that a grid over a master surface's faces leaves the contact search's answer unchanged. A
 * curved slab is turned into master face data, a grid is built from that data for one search
 * radius, and the same query then runs with the grid attached and without it. The grid is also
 * tested directly, on the order in which its cells list faces and on what its box query returns or
 * declines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "contact/geometry/master_face_grid.hpp"
#include "contact/geometry/master_search.hpp"
#include "contact/geometry/surface_preparation.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "contact/contact_fixtures.hpp"

namespace quellarion {
namespace {

using V3 = std::array<double, 3>;

// A C3D8 slab whose top (face 2) is a doubly curved master, n x n elements of width 1/n.
Model curved_slab(int n) {
    Model m;
    // Node ids count from 1 with i running fastest, then j, then k. For n = 24 the bottom layer
    // takes 1 to 625 and the top starts at 626.
    const auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const double x = double(i) / n, y = double(j) / n;
                // The wave is added to both layers, so the slab is 0.2 thick everywhere while its
                // top varies by up to 0.15 about z = 0.2.
                m.nodes[id(i, j, k)] = {x, y, 0.2 * k + 0.15 * std::sin(4.0 * x) * std::cos(3.0 * y)};
            }
    SurfaceDef master{"MASTER", {}, {}, {}};
    int e = 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            m.elements[e] = contact_test::el("C3D8", {id(i, j, 0), id(i + 1, j, 0), id(i + 1, j + 1, 0), id(i, j + 1, 0),
                                                     id(i, j, 1), id(i + 1, j, 1), id(i + 1, j + 1, 1), id(i, j + 1, 1)});
            master.faces.push_back({e++, 2});
        }
    m.surfaces["MASTER"] = master;
    return m;
}

// The slab's master surface in its undeformed place.
MasterSurfaceData undeformed_master(const Model& m) {
    const DofMap map = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    // The tests pass in a temporary model, so the returned data must not refer back to it, nor to
    // map and u, which end with this call.
    return prepare_master_surface(m, m.surfaces.at("MASTER"), CurrentPositions{m, map, u}, {});
}

struct SearchResult {
    bool found = false;
    std::int32_t face = -1;
    double gap = 0.0;
    V3 normal{};
    std::vector<double> weights;
};

SearchResult search(const MasterSearch& s, const V3& x, const std::optional<V3>& direction) {
    SearchResult r;
    r.found = find_contact_master_face(s, x, r.face, r.gap, r.normal, r.weights, direction);
    return r;
}

// Bit for bit: the grid must choose exactly what the scan of every face chooses.
void expect_same(const SearchResult& a, const SearchResult& b, const V3& x) {
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next point; the
    // coordinates are printed to identify the bad one.
    ASSERT_EQ(a.found, b.found) << x[0] << " " << x[1] << " " << x[2];
    ASSERT_EQ(a.face, b.face) << x[0] << " " << x[1] << " " << x[2];
    // NaN is unequal to itself, so two searches that both give a NaN gap need this branch to count
    // as agreeing.
    if (std::isnan(a.gap)) {
        EXPECT_TRUE(std::isnan(b.gap));
    } else {
        EXPECT_EQ(a.gap, b.gap);
    }
    for (int d = 0; d < 3; ++d) EXPECT_EQ(a.normal[d], b.normal[d]);
    EXPECT_EQ(a.weights, b.weights);
}

TEST(MasterFaceGrid, ChoosesTheSameFaceGapNormalAndWeightsAsTheFullScan) {
    const MasterSurfaceData master = undeformed_master(curved_slab(24));
    ASSERT_EQ(master.faces.size(), 24u * 24u);
    struct Case {
        double radius;
        double typical_length;
        bool general;
        bool with_direction;
    };
    const Case cases[] = {{0.0, 1.0 / 24, false, false}, {0.01, 1.0 / 24, false, true},
                          {0.2, 1.0 / 24, false, false}, {0.2, 1.0 / 24, true, true},
                          {8.0, 0.05, true, false},      {0.03, 0.5, false, true}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> across(-0.1, 1.1), off(-0.12, 0.12);
    std::uniform_int_distribution<int> node(0, 24);
    std::uniform_real_distribution<double> jitter(-1e-9, 1e-9);
    for (const Case& c : cases) {
        const MasterFaceGrid grid = build_master_face_grid(master, c.radius);
        ASSERT_TRUE(grid.usable);
        const MasterSearch scan{master, c.radius, c.typical_length, c.general, false};
        MasterSearch bucketed = scan;
        bucketed.grid = &grid;
        const std::optional<V3> direction =
            c.with_direction ? std::optional<V3>(V3{0.0, 0.0, -1.0}) : std::nullopt;
        for (int p = 0; p < 1500; ++p) {
            V3 x;
            if (p % 3 == 0) {
                // On grid lines and corners, where ties between neighbours are decided.
                x = {node(rng) / 24.0 + jitter(rng), node(rng) / 24.0 + jitter(rng), 0.0};
            } else {
                x = {across(rng), across(rng), 0.0};
            }
            // 0.2 plus the wave is the formula of the slab's top, so the corner points lie on the
            // surface and the others up to 0.12 above or below it.
            x[2] = 0.2 + 0.15 * std::sin(4.0 * x[0]) * std::cos(3.0 * x[1]) + (p % 3 == 0 ? 0.0 : off(rng));
            expect_same(search(bucketed, x, direction), search(scan, x, direction), x);
        }
    }
}

TEST(MasterFaceGrid, PointsOutsideTheGridAndNotFiniteScanAsBefore) {
    const MasterSurfaceData master = undeformed_master(curved_slab(6));
    const MasterFaceGrid grid = build_master_face_grid(master, 0.1);
    const MasterSearch scan{master, 0.1, 1.0 / 6, false, false};
    MasterSearch bucketed = scan;
    bucketed.grid = &grid;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first four points are far off or not finite. The last two lie 0.1 outside the slab, on
    // the rim of the face boxes widened by the radius, where rounding can decide between inside
    // and outside.
    for (const V3& x : {V3{5.0, 5.0, 5.0}, V3{-3.0, 0.5, 0.2}, V3{0.5, 0.5, -inf}, V3{nan, 0.5, 0.2},
                        V3{1.0 + 0.1, 0.5, 0.2}, V3{-0.1, -0.1, 0.2}})
        expect_same(search(bucketed, x, std::nullopt), search(scan, x, std::nullopt), x);
    // A grid built for another radius is not used.
    MasterSearch other = bucketed;
    other.search_radius = 0.3;
    MasterSearch other_scan = scan;
    other_scan.search_radius = 0.3;
    // The slab's top is at about z = 0.21 here, so the point is some 0.24 above it, beyond 0.1 but
    // within 0.3. Using the grid made for 0.1 could lose a face that the larger radius reaches.
    const V3 x{0.5, 0.5, 0.45};
    expect_same(search(other, x, std::nullopt), search(other_scan, x, std::nullopt), x);
}

TEST(MasterFaceGrid, EveryCellListsItsFacesInAscendingOrder) {
    MasterSurfaceData master = undeformed_master(curved_slab(10));
    const MasterFaceGrid grid = build_master_face_grid(master, 0.05);
    ASSERT_TRUE(grid.usable);
    EXPECT_GT(grid.cells[0] * grid.cells[1] * grid.cells[2], 1);
    // Cell c owns the entries of faces from cell_start[c] up to, but not including, cell_start[c +
    // 1]. With bounds 0 and 3, k takes 1 and 2 and compares both neighbouring pairs; a cell with
    // one face or none is passed over. The strict comparison also rules out duplicates.
    for (std::size_t c = 0; c + 1 < grid.cell_start.size(); ++c)
        for (auto k = grid.cell_start[c] + 1; k < grid.cell_start[c + 1]; ++k)
            EXPECT_LT(grid.faces[static_cast<std::size_t>(k - 1)], grid.faces[static_cast<std::size_t>(k)]);
    // A face box that is not finite leaves the search to the full scan.
    master.faces[3].bbox_max[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(build_master_face_grid(master, 0.05).usable);
}

// A box query holds exactly the faces whose widened box meets the box, each
// once and in scan order; boxes it cannot answer leave the caller to the scan.
TEST(MasterFaceGrid, BoxQueryHoldsEveryFaceWhoseWidenedBoxMeetsTheBox) {
    const MasterSurfaceData master = undeformed_master(curved_slab(24));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(-0.2, 1.2), size(0.0, 0.08);
    for (const double radius : {0.0, 0.01, 0.2}) {
        const MasterFaceGrid grid = build_master_face_grid(master, radius);
        ASSERT_TRUE(grid.usable);
        std::vector<std::int32_t> got;
        int answered = 0;
        for (int b = 0; b < 400; ++b) {
            V3 lo{at(rng), at(rng), 0.05 + 0.3 * at(rng)};
            V3 hi = lo;
            for (int d = 0; d < 3; ++d) hi[d] += b % 5 == 0 ? 0.0 : size(rng);
            std::vector<std::int32_t> expected;
            for (std::size_t i = 0; i < master.faces.size(); ++i) {
                const MasterFaceData& f = master.faces[i];
                bool outside = false;
                // One separating axis is enough to part two boxes, and touching counts as meeting.
                // With radius 0.2, a face ending at x = 0.5 still reaches a box starting at 0.6
                // but not one starting at 0.8.
                for (int d = 0; d < 3; ++d)
                    outside = outside || f.bbox_min[d] - radius > hi[d] || f.bbox_max[d] + radius < lo[d];
                if (!outside) expected.push_back(static_cast<std::int32_t>(i));
            }
            // Declining is allowed, but got is reused from box to box, so it must come back empty
            // and not with the previous answer.
            if (!master_grid_box_candidates(grid, lo, hi, got)) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            // Every face the scan takes, and others only beside the box.
            std::vector<std::int32_t> kept;
            for (const std::int32_t i : got) {
                if (std::find(expected.begin(), expected.end(), i) != expected.end()) kept.push_back(i);
            }
            // Filtering got drops the extra faces but keeps the order, so equality here means that
            // no face is missing.
            EXPECT_EQ(kept, expected) << "radius " << radius << " box " << b;
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
            EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
            ++answered;
        }
        // Without this a query that declined every box would pass; more than half of the 400 must
        // be answered.
        EXPECT_GT(answered, 200) << "radius " << radius;
    }
    const MasterFaceGrid grid = build_master_face_grid(master, 0.01);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::int32_t> got{1, 2};
    EXPECT_FALSE(master_grid_box_candidates(grid, V3{0.1, nan, 0.1}, V3{0.2, 0.2, 0.2}, got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(master_grid_box_candidates(grid, V3{0.3, 0.1, 0.1}, V3{0.2, 0.2, 0.2}, got));
    // The whole surface spans more cells than a scan costs.
    EXPECT_FALSE(master_grid_box_candidates(grid, V3{-1.0, -1.0, -1.0}, V3{2.0, 2.0, 2.0}, got));
}

}  // namespace
}  // namespace quellarion
