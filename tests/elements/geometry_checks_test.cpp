/*
 * Exercises validate_initial_element_geometry, which checks every element of a model before
 * analysis and either returns a summary with counts and the smallest Jacobian determinant or
 * throws InputError for a faulty element. GeometryModel lays out only the nodes of two unit cubes,
 * and each test places its own elements on them before calling the check. ThreadedBlock fills a
 * whole 432-element block and repeats the check under several OpenMP thread counts, because
 * neither the summary nor the reported element may depend on how the work is shared out. Where
 * several elements tie or fail, the lowest element id is expected.
 */
#include "elements/shapes/geometry_checks.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "elements/shapes/hex8.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

struct GeometryModel : ::testing::Test {
    Model model;
    void SetUp() override {
        model.deck_path = "/decks/block.inp";
        // two unit cubes side by side along x: nodes 1..12
        int id = 1;
        // The x index runs fastest, then y, then z, so a node's id is 1 + i + 3j + 6k. corner()
        // relies on this order.
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 3; ++i) model.nodes[id++] = {double(i), double(j), double(k)};
    }
    // corner n of the cube starting at x = x0
    static std::int32_t corner(int x0, int n) {
        // Turns the signs of the natural coordinates into grid steps of 0 or 1. For x0 = 1 and a
        // corner positive on all three axes, i = 2 and j = k = 1, giving id 1 + 2 + 3 + 6 = 12,
        // the last node.
        const int i = x0 + (NODE_XI[n][0] > 0), j = NODE_XI[n][1] > 0, k = NODE_XI[n][2] > 0;
        return 1 + i + 3 * j + 6 * k;
    }
    // Returns the element without adding it to the model, so a test can damage it first and choose
    // its id. The source differs from the deck path, which shows whether a diagnostic took its
    // location from the element or from the deck.
    Element hex(int x0, const std::string& type = "C3D8") {
        Element e;
        e.type = type;
        for (int n = 0; n < 8; ++n) e.nodes.push_back(corner(x0, n));
        e.source = "/decks/mesh.inc";
        e.line = 42;
        return e;
    }
    // Hands back the diagnostic of the expected InputError. If nothing is thrown, the test is
    // marked as failed and the caller goes on with a default diagnostic; other exception types
    // pass through.
    InputDiagnostic refused() {
        try {
            validate_initial_element_geometry(model);
        } catch (const InputError& e) {
            return e.diagnostic;
        }
        ADD_FAILURE() << "no InputError";
        return {};
    }
};

TEST_F(GeometryModel, EmptyAndNonHexModels) {
    GeometryPreflightResult r = validate_initial_element_geometry(model);
    EXPECT_EQ(r.checked_elements, 0);
    EXPECT_EQ(r.min_detJ, 0.0);
    // A tetrahedron counts as a checked element but adds no hexahedron and no integration points,
    // so the minimum keeps its initial 0.
    Element tet;
    tet.type = "C3D4";
    tet.nodes = {1, 2, 4, 7};
    model.elements[3] = tet;
    r = validate_initial_element_geometry(model);
    EXPECT_EQ(r.checked_elements, 1);
    EXPECT_EQ(r.checked_hex8_elements, 0);
    EXPECT_EQ(r.checked_integration_points, 0);
    EXPECT_EQ(r.min_detJ, 0.0);
}

TEST_F(GeometryModel, ValidBlockCountsAndMinimum) {
    model.elements[10] = hex(0);
    Element stretched = hex(1, "C3D8R");
    model.elements[11] = stretched;
    model.nodes[corner(1, 6)] = {2.5, 1.5, 1.5};  // shared with nothing else: enlarges element 11
    const GeometryPreflightResult r = validate_initial_element_geometry(model);
    EXPECT_EQ(r.checked_elements, 2);
    EXPECT_EQ(r.checked_hex8_elements, 2);
    // The reduced-integration C3D8R is checked at eight points like the C3D8, hence 2 x 8 = 16.
    EXPECT_EQ(r.checked_integration_points, 16);
    // The natural cube has edges of length 2 and the unit cube edges of 1, so each axis
    // contributes 0.5 and det J = 0.5^3 = 0.125.
    EXPECT_NEAR(r.min_detJ, 0.125, 1e-15);
    EXPECT_EQ(r.min_detJ_eid, 10);  // element 11 is larger everywhere
    EXPECT_EQ(r.min_detJ_point[0], -0.5773502691896257);
    EXPECT_EQ(r.min_detJ_point[2], -0.5773502691896257);
}

TEST_F(GeometryModel, EqualMinimaKeepLowerElement) {
    // The higher id goes in first, so a check that merely kept insertion order would not return 5.
    model.elements[20] = hex(0);  // same shape, so the same determinants
    model.elements[5] = hex(0);
    const GeometryPreflightResult r = validate_initial_element_geometry(model);
    EXPECT_EQ(r.min_detJ_eid, 5);
}

TEST_F(GeometryModel, MirroredHexRefusedWithDetail) {
    Element e = hex(0);
    // Exchanging the bottom and top faces reverses the third natural axis. The determinant changes
    // sign to -0.125 while the nodes, and so the bounding box, stay the same.
    std::swap_ranges(e.nodes.begin(), e.nodes.begin() + 4, e.nodes.begin() + 4);
    model.elements[4] = e;
    const InputDiagnostic d = refused();
    EXPECT_EQ(d.code, InputErrorCode::INVALID_ELEMENT_GEOMETRY);
    EXPECT_EQ(d.keyword, "*ELEMENT");
    EXPECT_EQ(d.parameter, "");
    EXPECT_EQ(d.source, "/decks/mesh.inc");
    EXPECT_EQ(d.line, 42);
    // The text is compared to the character: coordinates carry 17 significant digits, enough to
    // restore a double exactly, while short values such as -0.125 print without padding.
    EXPECT_EQ(d.detail,
              "eid=4 etype=C3D8 natural_ip=(-0.57735026918962573,-0.57735026918962573,"
              "-0.57735026918962573) detJ=-0.125 node_bbox=[(0,0,0),(1,1,1)]");
}

TEST_F(GeometryModel, RefusalsByCase) {
    // The edit runs before the element enters the model and may change the nodes as well as the
    // element. Cases with no expected text only have to fail with a determinant in the detail.
    struct Case {
        const char* name;
        std::function<void(Model&, Element&)> edit;
        std::string detail_or_suffix;
    };
    const Case cases[] = {
        {"seven nodes", [](Model&, Element& e) { e.nodes.pop_back(); },
         "eid=9 etype=C3D8 expected_nodes=8 actual_nodes=7"},
        {"missing node", [](Model&, Element& e) { e.nodes[3] = 999; },
         "eid=9 etype=C3D8 missing_node=999"},
        {"shell missing node",
         [](Model&, Element& e) {
             e.type = "S4";
             e.nodes = {1, 2, 77, 4};
         },
         "eid=9 etype=S4 missing_node=77"},
        {"collapsed face",
         [](Model& m, Element& e) {
             // Moves the top face onto the bottom one. The volume is then zero rather than
             // negative, and that must be refused too.
             for (int n = 4; n < 8; ++n) m.nodes[e.nodes[n]][2] = 0.0;
         },
         ""},
        {"nan coordinate",
         [](Model& m, Element& e) { m.nodes[e.nodes[0]][1] = std::nan(""); }, ""},
    };
    for (const auto& c : cases) {
        // SetUp writes all twelve nodes again, which undoes the coordinate edits of the previous
        // case. It does not touch the elements, so they are cleared separately.
        SetUp();
        model.elements.clear();
        Element e = hex(0);
        c.edit(model, e);
        e.source.clear();
        model.elements[9] = e;
        const InputDiagnostic d = refused();
        EXPECT_EQ(d.source, "/decks/block.inp") << c.name;  // falls back to the deck
        if (c.detail_or_suffix.empty())
            EXPECT_NE(d.detail.find(" detJ="), std::string::npos) << c.name << ": " << d.detail;
        else
            EXPECT_EQ(d.detail, c.detail_or_suffix) << c.name;
    }
}

TEST_F(GeometryModel, HybridAndFirstFailureOnly) {
    Element inverted = hex(0, "C3D8RH");
    std::swap_ranges(inverted.nodes.begin(), inverted.nodes.begin() + 4, inverted.nodes.begin() + 4);
    model.elements[1] = inverted;  // hybrid names are not checked further
    EXPECT_NO_THROW(validate_initial_element_geometry(model));
    // Elements 2 and 3 are both faulty in different ways; only the lower id may be reported.
    Element bad = hex(1);
    bad.nodes[0] = 500;
    model.elements[2] = bad;
    Element worse = hex(1);
    worse.nodes.resize(3);
    model.elements[3] = worse;
    EXPECT_EQ(refused().detail, "eid=2 etype=C3D8 missing_node=500");
}

// A 12 x 6 x 6 block of boxes, one column (x from 7 to 7.5) thinner than the
// rest, checked with several thread counts: the faults lie in different
// threads' shares, and the lowest element id must win whatever the count.
struct ThreadedBlock : ::testing::Test {
    static constexpr int nx = 12, ny = 6, nz = 6;
    Model model;
    // Ids start at 1 with x fastest: 13 nodes to a row and 13 x 7 = 91 to a layer, so node(0, 0,
    // 1) is 92.
    static std::int32_t node(int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
    // Same order with 12 elements to a row and 72 to a layer; element(3, 1, 1) is 1 + 3 + 12 x 7 =
    // 88.
    static std::int32_t element(int i, int j, int k) { return 1 + i + nx * (j + ny * k); }
    void SetUp() override {
        model.deck_path = "/decks/threaded.inp";
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i)
                    model.nodes[node(i, j, k)] = {i <= 7 ? double(i) : i - 0.5, 0.5 * j, 0.25 * k};
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    Element e;
                    e.nodes = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                               node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                               node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
                    e.source = "/decks/threaded.inp";
                    // The line number encodes the id, so a test can tell that location and detail
                    // come from the same element.
                    e.line = 100 + element(i, j, k);
                    model.elements[element(i, j, k)] = e;
                }
    }
    // Swaps the two faces, which makes the determinant negative; a second call on the same element
    // would restore it.
    void invert(std::int32_t eid) {
        auto& n = model.elements.at(eid).nodes;
        std::swap_ranges(n.begin(), n.begin() + 4, n.begin() + 4);
    }
    template <class F>
    void for_thread_counts(F check) {
        // The thread limit is global to the process, so it is put back for the tests that follow.
        // The check passed in must not throw, or the restoring call would be skipped.
        const int saved = omp_get_max_threads();
        for (int threads : {1, 2, 3, 8}) {
            omp_set_num_threads(threads);
            check(threads);
        }
        omp_set_num_threads(saved);
    }
};

TEST_F(ThreadedBlock, SameSummaryForAnyThreadCount) {
    for_thread_counts([&](int threads) {
        const GeometryPreflightResult r = validate_initial_element_geometry(model);
        EXPECT_EQ(r.checked_elements, nx * ny * nz) << threads;
        EXPECT_EQ(r.checked_hex8_elements, nx * ny * nz) << threads;
        EXPECT_EQ(r.checked_integration_points, 8 * nx * ny * nz) << threads;
        // A 0.5 x 0.5 x 0.25 box: det J is its volume over 8 at every point.
        EXPECT_NEAR(r.min_detJ, 0.0078125, 1e-15) << threads;
        // Undoes the numbering of element(): the remainder is the x index, and column 7 is the one
        // 0.5 wide.
        EXPECT_EQ((r.min_detJ_eid - 1) % nx, 7) << threads;  // in the thin column
        // Static so that the single-thread result, which comes first in the list of counts,
        // outlives its call and serves as reference for 2, 3 and 8 threads. The comparisons are
        // exact, not within a tolerance.
        static GeometryPreflightResult first;
        if (threads == 1) first = r;
        EXPECT_EQ(r.min_detJ, first.min_detJ) << threads;
        EXPECT_EQ(r.min_detJ_eid, first.min_detJ_eid) << threads;
        EXPECT_EQ(r.min_detJ_point, first.min_detJ_point) << threads;
    });
}

TEST_F(ThreadedBlock, LowestFaultyElementIsReportedForAnyThreadCount) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> inverted;
        std::vector<std::int32_t> missing;  // node 4 of these becomes undefined
        std::string prefix;
    };
    // The faulty ids of the first case are 88, 330, 432 and 265, and of the second 363, 214, 103
    // and 302. The lowest is once an inverted element and once one with a missing node, so neither
    // kind of fault may take precedence.
    const Case cases[] = {
        {"inverted first", {element(3, 1, 1), element(5, 3, 4), element(11, 5, 5)}, {element(0, 4, 3)},
         "eid=" + std::to_string(element(3, 1, 1)) + " etype=C3D8 natural_ip=("},
        {"missing first", {element(2, 0, 5), element(9, 5, 2)}, {element(6, 2, 1), element(1, 1, 4)},
         "eid=" + std::to_string(element(6, 2, 1)) + " etype=C3D8 missing_node=9999"},
        {"last element only", {element(11, 5, 5)}, {},
         "eid=" + std::to_string(element(11, 5, 5)) + " etype=C3D8 natural_ip=("},
    };
    for (const Case& c : cases) {
        // Every node and element is assigned anew, which removes the faults of the previous case.
        SetUp();
        for (std::int32_t eid : c.inverted) invert(eid);
        for (std::int32_t eid : c.missing) model.elements.at(eid).nodes[3] = 9999;
        for_thread_counts([&](int threads) {
            try {
                validate_initial_element_geometry(model);
                ADD_FAILURE() << c.name << ": no InputError with " << threads << " threads";
            } catch (const InputError& e) {
                const std::string& detail = e.diagnostic.detail;
                EXPECT_EQ(detail.rfind(c.prefix, 0), 0u) << c.name << " " << threads << ": " << detail;
                EXPECT_EQ(e.diagnostic.line, 100 + std::stoi(c.prefix.substr(4))) << c.name << " " << threads;
            }
        });
    }
}

}  // namespace
}  // namespace quellarion
