// Embedded nodes: host shape functions inside (and just outside) a hexahedral
// host, the nearest host node otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "model/kernel_context.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/embedded_constraints.hpp"
#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using test::make_block;

// The unit C3D8 host 1..8 and embedded node 100 at p.
Model host_with(const std::array<double, 3>& p, const std::string& host_type = "C3D8") {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.elements.at(1).type = host_type;
    m.nodes[100] = p;
    m.nsets["EMB"] = {100};
    m.embeds.push_back(EmbedDef{"ALL", "EMB"});
    return m;
}

AffineConstraints built(const Model& m, const DofMap& map) {
    AffineConstraints c;
    populate_affine_constraints(KernelContext{}, c, m, map, nullptr);
    c.close();
    return c;
}

TEST(EmbeddedConstraints, CentreNodeTakesAnEighthOfEveryHostNode) {
    const Model m = host_with({0.5, 0.5, 0.5});
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    for (int d = 1; d <= 3; ++d) {
        const auto line = c.resolve(gdof(map, 100, d));
        ASSERT_EQ(line.size(), 8u);
        for (const auto& [g, w] : line) EXPECT_NEAR(w, 0.125, 1e-14);
    }
}

// Natural coordinate 1.2 (10 % of the element outside a face) still counts;
// 1.3 falls back to the nearest host node.
TEST(EmbeddedConstraints, SlightlyOutsideStillCountsFartherFallsBackToNearestNode) {
    struct Case {
        double x;
        std::size_t terms;
    };
    for (const Case& k : {Case{1.1, 8}, Case{1.15, 1}}) {
        const Model m = host_with({k.x, 0.5, 0.5});
        const DofMap map = build_dof_map(m);
        const auto line = built(m, map).resolve(gdof(map, 100, 1));
        ASSERT_EQ(line.size(), k.terms) << k.x;
        if (k.terms == 8) {
            Hex8Natural h;
            std::vector<std::array<double, 3>> X;
            for (std::int32_t n : m.elements.at(1).nodes) X.push_back(m.nodes.at(n));
            ASSERT_TRUE(hex8_natural(X, m.nodes.at(100), h));
            EXPECT_NEAR(h.natural[0], 1.2, 1e-12);
            double sum = 0.0;
            for (const auto& [g, w] : line) sum += w;
            EXPECT_NEAR(sum, 1.0, 1e-14);
        } else {
            EXPECT_EQ(line[0].first, gdof(map, 2, 1));  // four corners at x = 1 tie: the lowest id
            EXPECT_EQ(line[0].second, 1.0);
        }
    }
}

TEST(EmbeddedConstraints, HostNodesAndNonHexHostsAreHandled) {
    // A host node listed as embedded gets no line.
    Model m = host_with({0.5, 0.5, 0.5});
    m.nsets["EMB"] = {1};
    DofMap map = build_dof_map(m);
    EXPECT_TRUE(built(m, map).empty());
    // A C3D4 host qualifies as no element: the nearest host node takes the node.
    m = host_with({0.9, 0.95, 0.05}, "C3D4");
    map = build_dof_map(m);
    const auto line = built(m, map).resolve(gdof(map, 100, 3));
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].first, gdof(map, 4, 3));  // node 4 sits at (1, 1, 0)
}

TEST(EmbeddedConstraints, NodeAndElementSetOfOneNameAreJoinedWithoutRepeats) {
    Model m = host_with({0.5, 0.5, 0.5});
    m.nodes[101] = {0.25, 0.25, 0.25};
    m.nodes[102] = {0.75, 0.25, 0.25};
    Element truss;
    truss.type = "T3D2";
    truss.nodes = {100, 101};
    m.elements[50] = truss;
    m.elsets["EMB"] = {50};
    m.nsets["EMB"] = {100, 102};
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    for (int n : {100, 101, 102}) EXPECT_EQ(c.resolve(gdof(map, n, 2)).size(), 8u) << n;
    EXPECT_EQ(c.lines.size(), 9u);
}

}  // namespace
}  // namespace quellarion
