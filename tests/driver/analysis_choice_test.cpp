/*
 * Checks the rule that takes a Model for a heat model from its procedure, element types and
 * boundary data, varying one fact at a time on small models.
 */
#include <gtest/gtest.h>

#include "heat/heat_run.hpp"
#include "model/model.hpp"

using namespace quellarion;

TEST(AnalysisChoice, IsHeatModel) {
    Model m;
    EXPECT_FALSE(is_heat_model(m));
    m.procedure = "HEAT";
    EXPECT_TRUE(is_heat_model(m));
    m.procedure = "heat";
    EXPECT_FALSE(is_heat_model(m));

    for (const char* t : {"DC3D4", "DC3D6", "DC3D8", "DC3D10", "DC3D15", "DC3D20"}) {
        Model e;
        e.elements[1].type = "C3D8";
        e.elements[2].type = t;
        EXPECT_TRUE(is_heat_model(e)) << t;
    }
    Model other;
    other.elements[1].type = "DC2D4";
    EXPECT_FALSE(is_heat_model(other));

    // A node value alone makes the model heat; one boundary value added to it turns the answer
    // back.
    Model fixed;
    fixed.node_values_a[1] = 20.0;
    EXPECT_TRUE(is_heat_model(fixed));
    fixed.boundary_values[NodeDofKey{1, 1}] = 0.0;
    EXPECT_FALSE(is_heat_model(fixed));
}
