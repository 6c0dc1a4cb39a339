/*
 * Pins nodal coordinate handling to values worked out by hand: building a local frame from a list
 * of numbers, moving a point through it, and converting cylindrical or spherical input. A frame is
 * built first and then applied to points; system conversion runs before the frame. Box statistics
 * and small vector helpers are checked on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/vec3.hpp"
#include "input/resolution/coordinate_systems.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using V = std::array<double, 3>;

void expect_near(const V& a, const V& b) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << "component " << k;
}

TEST(CoordinateSystems, FramesFromZeroThreeSixAndNineValues) {
    NodalCoordinateSystem s;
    // The non-empty start value lets the last check prove that successful builds leave the message
    // alone.
    std::string msg = "untouched";
    ASSERT_TRUE(build_nodal_coordinate_system({}, s, msg));
    EXPECT_FALSE(s.defined);
    expect_near(transform_nodal_coordinate(s, {1, 2, 3}), {1, 2, 3});

    // The same frame object is reused, so each build must also replace what the one before left.
    ASSERT_TRUE(build_nodal_coordinate_system({10, 20, 30}, s, msg));
    EXPECT_TRUE(s.defined);
    expect_near(transform_nodal_coordinate(s, {1, 2, 3}), {11, 22, 33});

    // Second point at another height: the 1-axis is its projection on XY.
    ASSERT_TRUE(build_nodal_coordinate_system({1, 1, 0, 1, 3, 7}, s, msg));
    // (1,3,7) - (1,1,0) = (0,2,7); without its height this is (0,2,0), unit (0,1,0). The 2-axis is
    // then Z cross the 1-axis.
    expect_near(s.axis1, {0, 1, 0});
    expect_near(s.axis2, {-1, 0, 0});
    expect_near(s.axis3, {0, 0, 1});
    expect_near(transform_nodal_coordinate(s, {2, 1, 5}), {0, 3, 5});

    // The third point only fixes the plane: (5,0,1) less its part along the 1-axis (0,0,1) leaves
    // (5,0,0), hence the 2-axis (1,0,0).
    ASSERT_TRUE(build_nodal_coordinate_system({0, 0, 0, 0, 0, 2, 5, 0, 1}, s, msg));
    expect_near(s.axis1, {0, 0, 1});
    expect_near(s.axis2, {1, 0, 0});
    expect_near(s.axis3, {0, 1, 0});
    EXPECT_EQ(msg, "untouched");
}

TEST(CoordinateSystems, RefusedFrames) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        std::string message;
    };
    const std::string count = "SYSTEM 数据必须包含 0、3、6 或 9 个坐标值，实际=";
    const Case cases[] = {
        {{1, 2, 3, 4}, count + "4"},
        {{1, 2, 3, 4, 5}, count + "5"},
        {{1, 2, 3, 4, 5, 6, 7}, count + "7"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, count + "8"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, count + "10"},
        {{0, 0, inf}, "SYSTEM 坐标含 NaN/Inf"},
        {{0, 0, 0, nan, 0, 0}, "SYSTEM 坐标含 NaN/Inf"},
        {{1, 2, 0, 1, 2, 5}, "两点 SYSTEM 的局部 1 轴在全局 XY 平面投影退化"},
        {{1, 1, 1, 1, 1, 1, 2, 2, 2}, "三点 SYSTEM 的原点与局部 1 轴点重合"},
        {{0, 0, 0, 1, 1, 1, 3, 3, 3}, "三点 SYSTEM 共线或局部 1-2 平面退化"},
    };
    for (const Case& c : cases) {
        NodalCoordinateSystem s;
        std::string msg;
        EXPECT_FALSE(build_nodal_coordinate_system(c.values, s, msg)) << c.message;
        EXPECT_EQ(msg, c.message);
    }
}

TEST(CoordinateSystems, CylindricalAndSphericalInput) {
    expect_near(convert_node_system_coordinates("C", {1, 90, 4}), {0, 1, 4});
    expect_near(convert_node_system_coordinates("C", {2, 180, 0}), {-2, 0, 0});
    expect_near(convert_node_system_coordinates("S", {1, 0, 0}), {0, 0, 1});
    expect_near(convert_node_system_coordinates("S", {2, 90, 90}), {0, 2, 0});
    // The system letter is matched exactly, so a lowercase "c" or a longer "CS" leaves the values
    // as they are.
    for (const char* other : {"c", "", "R", "CS"}) {
        expect_near(convert_node_system_coordinates(other, {1, 90, 4}), {1, 90, 4});
    }
    // Cylindrical first, then the frame.
    NodalCoordinateSystem s;
    std::string msg;
    ASSERT_TRUE(build_nodal_coordinate_system({5, 0, 0}, s, msg));
    // (1,90,0) becomes (0,1,0), then shifts to (5,1,0). Shifting first would give radius 6 and end
    // at (0,6,0).
    expect_near(transform_nodal_coordinate(s, convert_node_system_coordinates("C", {1, 90, 0})),
                {5, 1, 0});
}

TEST(CoordinateSystems, TransformedNodeStatistics) {
    Model m;
    record_transformed_node(m, {1, 2, 3});
    EXPECT_EQ(m.transformed_node_count, 1);
    EXPECT_TRUE(m.transformed_box_valid);
    // The box holds the three minima, then the three maxima; the first point sets both.
    EXPECT_EQ(m.transformed_box, (std::array<double, 6>{1, 2, 3, 1, 2, 3}));
    // The NaN height is left out of the box, but x = 0 and y = 5 still widen it and the node is
    // counted.
    record_transformed_node(m, {0, 5, std::numeric_limits<double>::quiet_NaN()});
    record_transformed_node(m, {4, 3, 2});
    EXPECT_EQ(m.transformed_node_count, 3);
    EXPECT_EQ(m.transformed_box, (std::array<double, 6>{0, 2, 2, 4, 5, 3}));
}

TEST(CoordinateSystems, VectorHelpers) {
    V a{3, 0, 4};
    EXPECT_DOUBLE_EQ(vec3::norm(a), 5.0);
    EXPECT_TRUE(normalize_vec(a));
    expect_near(a, {0.6, 0, 0.8});
    // A vector too short to normalize is refused and must stay unchanged.
    V tiny{1e-15, 0, 0};
    EXPECT_FALSE(normalize_vec(tiny));
    EXPECT_EQ(tiny[0], 1e-15);
    V inf{std::numeric_limits<double>::infinity(), 0, 0};
    EXPECT_FALSE(normalize_vec(inf));
    expect_near(vec3::cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
    EXPECT_DOUBLE_EQ(vec3::dot({1, 2, 3}, {4, 5, 6}), 32.0);
}

}  // namespace
}  // namespace quellarion
