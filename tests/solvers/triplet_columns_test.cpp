#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "solvers/triplet_columns.hpp"

using namespace quellarion;

namespace {

struct Columns {
    std::vector<int> starts, rows;
    std::vector<double> values;
    TripletList held;
};

// The conversion as the reduced matrix is defined, one ordered map per
// column: the first entry at a place is taken as it is, the later ones are
// added in input order.
Columns reference(int n, const TripletList& t, const std::vector<unsigned char>& mask) {
    std::vector<std::map<int, double>> by_column(static_cast<std::size_t>(n));
    Columns out;
    for (const Triplet& e : t) {
        if (e.row < 0 || e.col < 0 || e.row >= n || e.col >= n || mask[e.row]) continue;
        if (mask[e.col]) {
            out.held.push_back(e);
            continue;
        }
        const auto [at, fresh] = by_column[e.col].try_emplace(e.row, e.value);
        if (!fresh) at->second += e.value;
    }
    out.starts.push_back(0);
    for (int c = 0; c < n; ++c) {
        if (mask[c]) by_column[c][c] = 1.0;
        for (const auto& [row, v] : by_column[c]) {
            out.rows.push_back(row);
            out.values.push_back(v);
        }
        out.starts.push_back(static_cast<int>(out.rows.size()));
    }
    return out;
}

struct Built {
    Columns columns;
    TripletColumns::Result result;
};

Built build(TripletColumns& converter, int n, TripletList t, const std::vector<unsigned char>& mask) {
    Built b;
    b.result = converter.build(n, t, mask, b.columns.held, [&](std::int64_t entries) {
        b.columns.starts.assign(static_cast<std::size_t>(n) + 1, -1);
        b.columns.rows.assign(static_cast<std::size_t>(entries), -1);
        b.columns.values.assign(static_cast<std::size_t>(entries), std::numeric_limits<double>::quiet_NaN());
        return ColumnStorage{b.columns.starts.data(), b.columns.rows.data(), b.columns.values.data()};
    });
    EXPECT_TRUE(t.empty());  // released once read
    return b;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_triplets(const TripletList& a, const TripletList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].row != b[k].row || a[k].col != b[k].col ||
            std::memcmp(&a[k].value, &b[k].value, sizeof(double)) != 0)
            return false;
    }
    return true;
}

// Element-like blocks: each block couples 8 DOFs of a band, every position
// given in full, so that most places are summed from several blocks. version
// changes the values only; -0.0 and +0.0 are among them.
TripletList blocks(int n, int count, int version) {
    TripletList t;
    for (int b = 0; b < count; ++b) {
        int dofs[8];
        for (int a = 0; a < 8; ++a) dofs[a] = (b * 5 + a * (1 + b % 3)) % n;
        for (int p = 0; p < 8; ++p) {
            for (int q = 0; q < 8; ++q) {
                const int k = (b * 64 + p * 8 + q + version * 7) % 23;
                const double v = k == 0 ? -0.0 : k == 1 ? 0.0 : (k - 11) * (0.1 + 0.01 * version) + 1e-17 * b;
                t.push_back({dofs[p], dofs[q], v});
            }
        }
    }
    for (int d = 0; d < n; ++d) t.push_back({d, d, 1e-8 * (1 + version)});
    return t;
}

std::vector<unsigned char> mask_of(int n, const std::vector<int>& prescribed) {
    std::vector<unsigned char> mask(static_cast<std::size_t>(n), 0);
    for (int p : prescribed) mask[static_cast<std::size_t>(p)] = 1;
    return mask;
}

}  // namespace

// count blocks: a long list (several ranges, and a team for the map) or a
// short one (its places kept, read in input order).
static void expect_kept_map_gives_the_bits_of_a_new_conversion(int count, bool long_list) {
    const int n = 300;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<unsigned char> free = mask_of(n, {}), fixed = mask_of(n, {0, 7, 8, 150, n - 1});
    TripletList moved = blocks(n, count, 2);
    moved[moved.size() / 2].row = (moved[moved.size() / 2].row + 1) % n;
    // Out of range (a NaN there is never read), duplicates, -0.0 alone and
    // -0.0 summed with +0.0.
    TripletList edges = blocks(n, count, 3);
    edges.push_back({n, 0, nan});
    edges.push_back({0, -1, 1.0});
    edges.push_back({5, 4, -0.0});
    edges.push_back({n - 2, 3, -0.0});
    edges.push_back({n - 2, 3, 0.0});
    TripletList edges_again = blocks(n, count, 4);
    edges_again.push_back({n, 0, 1.0});
    edges_again.push_back({0, -1, nan});
    edges_again.push_back({5, 4, -0.0});
    edges_again.push_back({n - 2, 3, -0.0});
    edges_again.push_back({n - 2, 3, -0.0});
    // A held entry moved to another prescribed column, and an entry of a
    // prescribed row to another column: each is still what it was, and the
    // map serves.
    TripletList aside_moved = edges_again;
    for (Triplet& t : aside_moved) {
        if (t.col == 7 && !fixed[static_cast<std::size_t>(t.row)]) {
            t.col = 8;
            t.value *= 3.0;
            break;
        }
    }
    for (Triplet& t : aside_moved) {
        if (t.row == 150 && t.col >= 0 && t.col < n - 1) {
            t.col = t.col + 1;
            break;
        }
    }
    struct Case {
        const char* name;
        TripletList triplets;
        const std::vector<unsigned char>* mask;
        bool reused;  // by the list before it
    };
    const Case sequence[] = {
        {"first", blocks(n, count, 0), &free, false},
        {"new values, same pattern", blocks(n, count, 1), &free, true},
        {"one row changed", moved, &free, false},
        {"back to the first pattern", blocks(n, count, 5), &free, false},
        {"prescribed rows and columns", blocks(n, count, 6), &fixed, false},
        // Since the miss no map is kept; this pattern repeats the one before,
        // so the next conversion keeps its map again.
        {"and new values", blocks(n, count, 7), &fixed, false},
        {"out of range, duplicates, signed zeros", edges, &fixed, false},
        {"the same with other values", edges_again, &fixed, true},
        {"entries aside moved aside", aside_moved, &fixed, true},
        {"other prescribed DOFs", edges_again, &free, false},
        {"one entry fewer", TripletList(edges_again.begin(), edges_again.end() - 1), &free, false},
    };
    const int previous = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        TripletColumns kept;
        kept.set_keep(true);
        for (const Case& c : sequence) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            ASSERT_EQ(c.triplets.size() > 4u * 65536u, long_list);
            const Columns expected = reference(n, c.triplets, *c.mask);
            const Built got = build(kept, n, c.triplets, *c.mask);
            ASSERT_EQ(got.result.outcome, TripletColumns::Outcome::built);
            EXPECT_EQ(got.result.reused, c.reused);
            EXPECT_EQ(got.result.entries, static_cast<std::int64_t>(expected.rows.size()));
            EXPECT_EQ(got.columns.starts, expected.starts);
            EXPECT_EQ(got.columns.rows, expected.rows);
            EXPECT_TRUE(same_bits(got.columns.values, expected.values));
            EXPECT_TRUE(same_triplets(got.columns.held, expected.held));
        }
        // Without keep every list is converted anew, to the same bits.
        TripletColumns plain;
        for (const Case& c : sequence) {
            const Built got = build(plain, n, c.triplets, *c.mask);
            EXPECT_FALSE(got.result.reused);
            EXPECT_TRUE(same_bits(got.columns.values, reference(n, c.triplets, *c.mask).values)) << c.name;
        }
    }
    omp_set_num_threads(previous);
}

TEST(TripletColumns, KeptMapGivesTheBitsOfANewConversion) {
    {
        SCOPED_TRACE("long list");
        expect_kept_map_gives_the_bits_of_a_new_conversion(5000, true);
    }
    {
        SCOPED_TRACE("short list");
        expect_kept_map_gives_the_bits_of_a_new_conversion(1000, false);
    }
}

// A pattern that moves with every list, as contact's may, holds no map
// beside it once a kept one has not served; once a pattern repeats, the next
// list keeps its map again.
TEST(TripletColumns, MovingPatternKeepsNoMap) {
    const int n = 300;
    const std::vector<unsigned char> free = mask_of(n, {});
    // The blocks reach DOF 116 at most: an entry in row 250 or after is a
    // place of its own.
    const auto with_place = [&](int version, int place) {
        TripletList t = blocks(n, 20, version);
        t.push_back({250 + place, 260, 1.0 + version});
        return t;
    };
    struct Case {
        const char* name;
        TripletList triplets;
        bool reused;
        bool kept;
    };
    const Case sequence[] = {
        {"first", with_place(0, 0), false, true},
        {"moved", with_place(1, 1), false, false},
        {"moved again", with_place(2, 2), false, false},
        {"the pattern before, repeated", with_place(3, 2), false, false},
        {"and again", with_place(4, 2), false, true},
        {"served", with_place(5, 2), true, true},
    };
    TripletColumns kept;
    kept.set_keep(true);
    for (const Case& c : sequence) {
        SCOPED_TRACE(c.name);
        const Built got = build(kept, n, c.triplets, free);
        EXPECT_EQ(got.result.reused, c.reused);
        EXPECT_EQ(kept.pattern() != nullptr, c.kept);
        EXPECT_TRUE(same_bits(got.columns.values, reference(n, c.triplets, free).values));
    }
}

TEST(TripletColumns, NonFiniteEntryInRangeIsRefusedAfterTheMapToo) {
    const int n = 300;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<unsigned char> fixed = mask_of(n, {3, 40});
    const TripletList base = blocks(n, 5000, 0);
    // The first entry at or after from whose row or column passes the test.
    const auto position = [&](std::size_t from, auto&& wanted) {
        while (from < base.size() && !wanted(base[from])) ++from;
        return from;
    };
    const auto anywhere = [](const Triplet&) { return true; };
    const auto prescribed_row = [](const Triplet& e) { return e.row == 40 && e.col != 3; };
    const auto held = [](const Triplet& e) { return e.col == 3 && e.row != 40; };
    struct Case {
        const char* name;
        std::size_t at_first, at_later;  // positions that get nan, then inf
    };
    const std::size_t size = base.size();
    const Case cases[] = {
        {"in the matrix", position(size / 3, anywhere), position(size * 5 / 6, anywhere)},
        {"in a prescribed row", position(size / 2, prescribed_row), position(size * 5 / 6, prescribed_row)},
        {"in a prescribed column", position(size / 4, held), position(size / 2, held)},
    };
    const int previous = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            TripletColumns kept;
            kept.set_keep(true);
            ASSERT_EQ(build(kept, n, base, fixed).result.outcome, TripletColumns::Outcome::built);
            TripletList t = base;
            ASSERT_LT(c.at_first, c.at_later);
            ASSERT_LT(c.at_later, size);
            t[c.at_later].value = inf;
            t[c.at_first].value = nan;
            const Built refused = build(kept, n, t, fixed);
            EXPECT_EQ(refused.result.outcome, TripletColumns::Outcome::nonfinite);
            EXPECT_EQ(refused.result.nonfinite_row, t[c.at_first].row);
            EXPECT_EQ(refused.result.nonfinite_col, t[c.at_first].col);
            // The refused list leaves no map behind that could serve the next.
            const Built next = build(kept, n, base, fixed);
            EXPECT_FALSE(next.result.reused);
            EXPECT_TRUE(same_bits(next.columns.values, reference(n, base, fixed).values));
        }
    }
    omp_set_num_threads(previous);
}
