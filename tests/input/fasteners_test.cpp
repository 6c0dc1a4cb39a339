/*
 * Checks how fasteners are expanded into couplings that tie a chain node to nearby surface nodes
 * with distance-based weights. Most cases start from the one-fastener model of fastener_model,
 * change a field or two, run expand_fasteners_to_couplings and read m.couplings, m.warnings or the
 * thrown InputError. Leftover elements and chains that are too short only cause a warning, while
 * undefined names and chain nodes without coordinates stop the expansion with no couplings added.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/resolution/fasteners.hpp"
#include "mesh_fixtures.hpp"

namespace quellarion {
namespace {

using testing::make_element;
using Ids = std::vector<std::int32_t>;

// Reference node 1 at the origin, node 2 at (0, 0, 1); surface SURF with
// nodes 11..15 at x = 1, 2, 3, 4 and 10.
Model fastener_model(double radius, const char* method) {
    Model m;
    m.deck_path = "deck.inp";
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {0, 0, 1};
    const double xs[] = {1, 2, 3, 4, 10};
    for (int i = 0; i < 5; ++i) m.nodes[11 + i] = {xs[i], 0, 0};
    SurfaceDef s;
    // Listed out of distance order, so the sorted results below cannot come from the input order.
    s.nodes = {15, 13, 11, 14, 12, 999};  // 999 is not a node of the model
    m.surfaces["SURF"] = s;
    m.elements[100] = make_element("CONN3D2", {1, 2});
    m.elsets["FE"] = {100};
    m.fastener_properties["PROP"] = FastenerProperty{"PROP", radius, method};
    // The surface is named in lower case here but stored as SURF, so the lookup has to ignore
    // case.
    m.fasteners.push_back(FastenerDef{"F", "PROP", "FE", {"surf"}, "deck.inp", 0});
    return m;
}

// Nodes 11, 12 and 13 lie at distances 1, 2 and 3, inside 3.5, while 14 at 4 is outside. With a
// single surface only the first node of element 100 becomes a reference node.
TEST(Fasteners, NodesWithinTheRadiusNearestFirst) {
    Model m = fastener_model(3.5, "LINEAR");
    expand_fasteners_to_couplings(m, {});
    ASSERT_EQ(m.couplings.size(), 1u);
    const CouplingDef& c = m.couplings[0];
    EXPECT_EQ(c.ref_node, 1);
    EXPECT_FALSE(c.kinematic);
    EXPECT_EQ(c.dof_mask, 63);
    EXPECT_TRUE(c.surface.empty());
    EXPECT_EQ(c.nodes, (Ids{11, 12, 13}));
    ASSERT_EQ(c.weights.size(), 3u);
    EXPECT_DOUBLE_EQ(c.weights[0], 1.0 - 1.0 / 3.5);
    EXPECT_DOUBLE_EQ(c.weights[2], 1.0 - 3.0 / 3.5);
}

// Radius 2.5 holds only nodes 11 and 12, so node 13 at distance 3 is added and 3 replaces 2.5 as
// the divisor of the weights.
TEST(Fasteners, FewerThanThreeInsideTakesTheThreeNearest) {
    Model m = fastener_model(2.5, "LINEAR");
    expand_fasteners_to_couplings(m, {});
    ASSERT_EQ(m.couplings.size(), 1u);
    EXPECT_EQ(m.couplings[0].nodes, (Ids{11, 12, 13}));
    // Normalised by the third distance: the farthest gets the floor, not 0.
    EXPECT_DOUBLE_EQ(m.couplings[0].weights[0], 1.0 - 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(m.couplings[0].weights[2], 1e-4);
}

TEST(Fasteners, WeightingMethods) {
    // The ratio is about 0.444, which gives roughly 0.556 for LINEAR, 0.802 for QUADRATIC and
    // 0.583 for CUBIC.
    const double r = 2.0 / 4.5;  // node 12 with radius 4.5
    const std::pair<const char*, double> cases[] = {
        {"UNIFORM", 1.0},
        {"linear", 1.0},  // compared exactly: anything else is uniform
        {"LINEAR", 1.0 - r},
        {"QUADRATIC", 1.0 - r * r},
        {"CUBIC", 1.0 - 3 * r * r + 2 * r * r * r},
    };
    for (const auto& [method, weight] : cases) {
        Model m = fastener_model(4.5, method);
        expand_fasteners_to_couplings(m, {});
        ASSERT_EQ(m.couplings.size(), 1u);
        EXPECT_EQ(m.couplings[0].nodes, (Ids{11, 12, 13, 14})) << method;
        EXPECT_DOUBLE_EQ(m.couplings[0].weights[1], weight) << method;
    }
}

TEST(Fasteners, NoPropertyNamedOrBadRadiusUsesTheDefaults) {
    Model m = fastener_model(-1.0, "LINEAR");
    expand_fasteners_to_couplings(m, {});  // radius 5
    EXPECT_EQ(m.couplings[0].nodes, (Ids{11, 12, 13, 14}));
    Model d = fastener_model(1.0, "LINEAR");
    // Without a property name the stored radius 1 and LINEAR are both ignored. Radius 1 would have
    // ended in the three nearest nodes; four nodes with weight 1 show the default radius and
    // uniform weighting.
    d.fasteners[0].property.clear();
    expand_fasteners_to_couplings(d, {});
    EXPECT_EQ(d.couplings[0].nodes, (Ids{11, 12, 13, 14}));
    EXPECT_EQ(d.couplings[0].weights, (std::vector<double>{1, 1, 1, 1}));
}

TEST(Fasteners, ChainsOfElementsPerSurfaceCount) {
    Model m = fastener_model(3.5, "UNIFORM");
    // Five elements, three points: two chains of two elements, the fifth ignored.
    for (std::int32_t i = 0; i < 5; ++i) {
        m.nodes[50 + i] = {0, 0, static_cast<double>(i)};
        m.elements[200 + i] = make_element("CONN3D2", {50 + i, 60 + i});
        m.nodes[60 + i] = {0, 1, static_cast<double>(i)};
    }
    m.elsets["CHAIN"] = {200, 201, 202, 203, 204};
    m.fasteners[0] = FastenerDef{"F", "PROP", "CHAIN", {"SURF", "SURF", "SURF"}, "deck.inp", 0};
    expand_fasteners_to_couplings(m, {});
    ASSERT_EQ(m.couplings.size(), 6u);
    // A chain takes the first node of its first element, then the second node of each element in
    // it. Elements 200 and 201 give 50, 60, 61; elements 202 and 203 give 52, 62, 63. Nodes 51 and
    // 53 are not used.
    const Ids refs = {50, 60, 61, 52, 62, 63};
    for (std::size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(m.couplings[i].ref_node, refs[i]);
    // The element left over makes no chain, and says so at the *FASTENER line.
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0].keyword, "*FASTENER");
    EXPECT_EQ(m.warnings[0].message,
              "输入文件第 未知 行 *FASTENER（ELSET=CHAIN）的单元集有 5 个单元，不是每条链 2 个单元的整数倍：末尾 1 "
              "个单元不组成链，不生成耦合");
}

TEST(Fasteners, RawSetsAndElementsOutsideTheModel) {
    Model m = fastener_model(3.5, "UNIFORM");
    // LATER exists only in the raw sets, whose members are still text, so the expansion must fall
    // back to them. One surface means one element per chain, which makes 777 the second chain.
    m.fasteners[0].elset = "LATER";
    RawSetMap raw;
    raw["LATER"].members = {"100", "777"};  // 777 is no element: its chain is skipped
    m.fasteners[0].line = 12;
    expand_fasteners_to_couplings(m, raw);
    EXPECT_EQ(m.couplings.size(), 1u);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0].source, "deck.inp");
    EXPECT_EQ(m.warnings[0].line, 12);
    EXPECT_EQ(m.warnings[0].message,
              "输入文件第 12 行 *FASTENER（ELSET=LATER）的第 2 条链（从单元 777 起）只有 0 个节点，少于 1 个表面，"
              "该链不生成耦合");
}

TEST(Fasteners, ChainNodeWithoutCoordinatesIsRefused) {
    Model m = fastener_model(3.5, "UNIFORM");
    m.nodes.erase(2);
    // Two surfaces make the chain use both nodes of element 100; with one surface the missing node
    // 2 would not be reached.
    m.fasteners[0].points = {"SURF", "SURF"};
    try {
        expand_fasteners_to_couplings(m, {});
        FAIL() << "expanded";
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(e.diagnostic.keyword, "*FASTENER");
        EXPECT_EQ(e.diagnostic.detail, "*FASTENER 单元集 FE 的链节点 2 没有定义坐标");
    }
    // Node 1 comes first in the chain and is valid, yet its coupling must not remain after the
    // refusal.
    EXPECT_TRUE(m.couplings.empty());
}

// Returns the diagnostic of the expected refusal. ADD_FAILURE is used because the fatal FAIL works
// only in functions returning void.
InputDiagnostic refusal(Model& m) {
    try {
        expand_fasteners_to_couplings(m, {});
    } catch (const InputError& e) {
        return e.diagnostic;
    }
    ADD_FAILURE() << "no refusal";
    return {};
}

TEST(Fasteners, UndefinedNamesAreRefusedNotDropped) {
    struct Case {
        std::function<void(Model&)> edit;
        const char* parameter;
        const char* detail;
    };
    const Case cases[] = {
        {[](Model& m) { m.fasteners[0].property = "MISSING"; }, "PROPERTY",
         "未定义的 *FASTENER PROPERTY MISSING"},
        {[](Model& m) { m.fasteners[0].elset = "NOSET"; }, "ELSET",
         "*FASTENER 引用未定义的单元集 NOSET"},
        {[](Model& m) { m.fasteners[0].points = {"SURF", "GONE"}; }, "SURFACE",
         "*FASTENER 引用未定义的表面 GONE"},
    };
    for (const Case& c : cases) {
        Model m = fastener_model(3.5, "UNIFORM");
        m.fasteners.insert(m.fasteners.begin(), m.fasteners[0]);  // a good one first
        c.edit(m);
        // The edits change index 0, so the swap puts the intact fastener first and the broken one
        // second. The refusal then comes after a fastener that could have been expanded.
        std::swap(m.fasteners[0], m.fasteners[1]);
        const InputDiagnostic d = refusal(m);
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(d.keyword, "*FASTENER");
        EXPECT_EQ(d.parameter, c.parameter);
        EXPECT_EQ(d.source, "deck.inp");
        EXPECT_EQ(d.detail, c.detail);
        EXPECT_TRUE(m.couplings.empty());  // nothing half-expanded
    }
}

}  // namespace
}  // namespace quellarion
