/*
 * Checks how many integration points each element type receives and how a plastic state is
 * prepared from a model. Initialization walks the model's elements, replaces the per-element
 * entries and sizes their point lists by type. For elements whose section material follows the
 * creep law used here, it also stores a starting resistance read at the initial temperature. The
 * tests run it repeatedly on one state to show that nothing accumulates.
 */
#include "materials/plastic_state_init.hpp"

#include <gtest/gtest.h>

#include "model/model.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

TEST(GaussPointCounts, TableOfTypes) {
    const std::pair<const char*, int> cases[] = {
        {"C3D8", 8},  {"C3D8I", 8},  {"C3D8RH", 8}, {"C3D20R", 8}, {"CPS8", 8},   {"T3D2", 8},
        {"C3D8R", 1}, {"C3D4", 1},   {"CPS3", 1},   {"C3D6", 2},   {"CPE4", 4},   {"CAX4R", 4},
        {"C3D10", 4}, {"C3D10M", 4}, {"C3D15", 6},  {"C3D20", 27}, {"S4", 20},    {"S4R", 5},
        {"S3", 5},    {"B31", 25},   {"B23", 25},   {"c3d20", 8},  {"UNKNOWN", 8},
    };
    // Matching is case sensitive: "C3D20" has 27 points, while "c3d20" gets the same 8 as an
    // unknown name.
    for (const auto& [type, n] : cases) EXPECT_EQ(get_num_gauss_points(type), n) << type;
}

// Element ids are not in insertion order and the point counts differ (27, 8 and 25), so a mix-up
// between elements shows. The nodes lie on one line; the model serves bookkeeping, not geometry.
Model two_element_model() {
    Model m;
    for (int i = 1; i <= 20; ++i) m.nodes[i] = {double(i), 0, 0};
    Element a;
    a.type = "C3D20";
    for (int i = 1; i <= 20; ++i) a.nodes.push_back(i);
    Element b = a;
    b.type = "C3D20R";
    Element c;
    c.type = "B31";
    c.nodes = {1, 2};
    m.elements[7] = a;
    m.elements[3] = b;
    m.elements[9] = c;
    return m;
}

TEST(InitPlasticState, EveryElementGetsFreshZeroedPoints) {
    const Model model = two_element_model();
    PlasticState state;
    // Id 42 is absent from the model, so its entry must be gone afterwards, which the size of 3
    // confirms.
    state.elements[42].point_states.resize(3);  // stale entry of another model
    state.element_scalars[{1, 2}] = 5.0;
    init_plastic_state(model, state);
    // Point lists are rebuilt, not extended: element 7 still has 27 points rather than 54.
    init_plastic_state(model, state);  // twice: still one entry each
    ASSERT_EQ(state.elements.size(), 3u);
    EXPECT_EQ(state.elements.at(7).point_states.size(), 27u);
    EXPECT_EQ(state.elements.at(3).point_states.size(), 8u);
    EXPECT_EQ(state.elements.at(9).point_states.size(), 25u);
    EXPECT_EQ(state.element_scalars.at({1, 2}), 5.0);  // left as it was
    for (const auto& [id, es] : state.elements) {
        EXPECT_EQ(es.hybrid_pressure, 0.0);
        EXPECT_TRUE(es.enhanced_modes.empty());
        for (const GaussPointState& p : es.point_states) {
            EXPECT_EQ(p.peeq, 0.0);
            EXPECT_EQ(p.anand_s, 0.0);  // no material: nothing written
            EXPECT_FALSE(p.has_enhanced_history);
            EXPECT_TRUE(p.visco_h.empty());
        }
    }
}

TEST(InitPlasticState, AnandResistanceAtInitialTemperature) {
    Model model = two_element_model();
    Material anand;
    anand.creep = true;
    anand.creep_law = 3;
    Material::CreepAnandRow cold, hot;
    cold.c = {40, 0, 0, 0, 1, 0, 0, 1, 0};
    cold.temperature = 0;
    hot.c = {20, 0, 0, 0, 1, 0, 0, 1, 0};
    hot.temperature = 100;
    anand.creep_anand_rows = {cold, hot};
    model.materials["SOLDER"] = anand;
    model.elsets["ALL"] = {3, 7};
    model.section_materials["ALL"] = "SOLDER";
    // Uniform nodes give an element temperature of 25, so the first coefficient is 40 + 0.25 * (20
    // - 40) = 35.
    for (int i = 1; i <= 20; ++i) model.initial_temperatures[i] = 25;
    PlasticState state;
    init_plastic_state(model, state);
    for (const GaussPointState& p : state.elements.at(7).point_states)
        EXPECT_NEAR(p.anand_s, 35, 1e-12);
    // Element 9 has nodal temperatures too, but ALL does not contain it, so no material reaches it
    // and the zero remains.
    EXPECT_EQ(state.elements.at(9).point_states[0].anand_s, 0.0);  // no section
    // A non-positive initial resistance is stored as 1e-30.
    model.materials["SOLDER"].creep_anand_rows = {cold};
    model.materials["SOLDER"].creep_anand_rows[0].c[0] = -3;
    // Running again on the same state replaces the 35 stored earlier, so changed material data
    // takes effect.
    init_plastic_state(model, state);
    EXPECT_EQ(state.elements.at(3).point_states[0].anand_s, 1e-30);
}

}  // namespace
}  // namespace quellarion
