/*
 * Maps node coordinates given in a local frame or in cylindrical or spherical form to global
 * Cartesian ones, and rotates orientation axes. build_nodal_coordinate_system turns raw values
 * into an origin and three unit axes, and transform_nodal_coordinate applies them to a point.
 * Functions that can fail return false and leave the decision to the caller.
 */
#include "input/resolution/coordinate_systems.hpp"

#include <cmath>

#include "base/vec3.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using Vec3 = std::array<double, 3>;

constexpr double kDegree = 0.017453292519943295;

using vec3::sub;

}  // namespace

// The negated finite test also catches components so large that the norm overflows.
bool normalize_vec(Vec3& a) {
    const double d = vec3::norm(a);
    if (!std::isfinite(d) || d <= 1e-14) return false;
    for (double& c : a) c /= d;
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

bool build_nodal_coordinate_system(const std::vector<double>& values,
                                   NodalCoordinateSystem& system, std::string& message) {
    // Starts from the global axes. Use the frame only on a true result, as a failure can leave it
    // partly filled.
    system = NodalCoordinateSystem{};
    const std::size_t n = values.size();
    if (n == 0) return true;
    if (n != 3 && n != 6 && n != 9) {
        message = "SYSTEM 数据必须包含 0、3、6 或 9 个坐标值，实际=" + std::to_string(n);
        return false;
    }
    for (double v : values) {
        if (!std::isfinite(v)) {
            message = "SYSTEM 坐标含 NaN/Inf";
            return false;
        }
    }
    system.defined = true;
    system.origin = {values[0], values[1], values[2]};
    // Three values move the origin and keep the global axes.
    if (n == 3) return true;
    const Vec3 d = sub({values[3], values[4], values[5]}, system.origin);
    if (n == 6) {
        // The height of the second point is ignored: from origin (0,0,0), the point (0,2,5) gives
        // axis 1 = (0,1,0) and axis 2 = (-1,0,0).
        Vec3 e{d[0], d[1], 0.0};
        if (!normalize_vec(e)) {
            message = "两点 SYSTEM 的局部 1 轴在全局 XY 平面投影退化";
            return false;
        }
        system.axis1 = e;
        system.axis2 = {-e[1], e[0], 0.0};
        system.axis3 = {0.0, 0.0, 1.0};
        return true;
    }
    Vec3 e1 = d;
    if (!normalize_vec(e1)) {
        message = "三点 SYSTEM 的原点与局部 1 轴点重合";
        return false;
    }
    system.axis1 = e1;
    const Vec3 b = sub({values[6], values[7], values[8]}, system.origin);
    const double along = vec3::dot(b, e1);
    // Removes the part of b along axis 1, so the third point need not lie on axis 2. With e1 =
    // (1,0,0) and b = (3,2,0), along is 3 and e2 becomes (0,1,0).
    Vec3 e2{b[0] - along * e1[0], b[1] - along * e1[1], b[2] - along * e1[2]};
    if (!normalize_vec(e2)) {
        message = "三点 SYSTEM 共线或局部 1-2 平面退化";
        return false;
    }
    system.axis2 = e2;
    Vec3 e3 = vec3::cross(e1, e2);
    if (!normalize_vec(e3)) {
        message = "三点 SYSTEM 无法构造右手局部 3 轴";
        return false;
    }
    system.axis3 = e3;
    return true;
}

Vec3 convert_node_system_coordinates(const std::string& letter, const Vec3& t) {
    if (letter == "C") {
        const double th = t[1] * kDegree;
        return {t[0] * std::cos(th), t[0] * std::sin(th), t[2]};
    }
    if (letter == "S") {
        const double th = t[1] * kDegree;
        const double ph = t[2] * kDegree;
        // The triple (2, 90, 90) gives (0, 2, 0), up to rounding.
        return {t[0] * std::sin(ph) * std::cos(th), t[0] * std::sin(ph) * std::sin(th),
                t[0] * std::cos(ph)};
    }
    return t;
}

Vec3 transform_nodal_coordinate(const NodalCoordinateSystem& s, const Vec3& p) {
    if (!s.defined) return p;
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        out[k] = s.origin[k] + p[0] * s.axis1[k] + p[1] * s.axis2[k] + p[2] * s.axis3[k];
    }
    return out;
}

void rotate_orientation_axes(std::array<double, 9>& axes, int local_axis, double angle_degrees) {
    const std::size_t pick = local_axis == 2 ? 1 : (local_axis == 3 ? 2 : 0);
    // Copied out because the loop overwrites axes in place, including this row. It must be a unit
    // vector for the formula to be a rotation; 90 degrees about e3 turns e1 into e2.
    const Vec3 k{axes[3 * pick], axes[3 * pick + 1], axes[3 * pick + 2]};
    const double theta = angle_degrees * (3.141592653589793 / 180.0);
    const double c = std::cos(theta), s = std::sin(theta);
    for (std::size_t i = 0; i < 3; ++i) {
        const Vec3 v{axes[3 * i], axes[3 * i + 1], axes[3 * i + 2]};
        const Vec3 kv = vec3::cross(k, v);
        const double kd = vec3::dot(k, v);
        for (std::size_t j = 0; j < 3; ++j) axes[3 * i + j] = c * v[j] + s * kv[j] + (1.0 - c) * kd * k[j];
    }
}

OrientDef orient_def_from_axes(const std::string& name, const std::array<double, 9>& axes) {
    OrientDef o;
    o.name = name;
    o.a = {0.0, 0.0, 0.0};
    o.b = {axes[0], axes[1], axes[2]};
    o.c = {axes[3], axes[4], axes[5]};
    o.relative = true;
    o.third_is_origin = false;
    return o;
}

void record_transformed_node(Model& model, const Vec3& p) {
    ++model.transformed_node_count;
    auto& box = model.transformed_box;
    if (!model.transformed_box_valid) {
        // The first node sets both corners, three minima then three maxima; widening from zeros
        // would wrongly draw the global origin into the box.
        box = {p[0], p[1], p[2], p[0], p[1], p[2]};
        model.transformed_box_valid = true;
        return;
    }
    for (int k = 0; k < 3; ++k) {
        if (p[k] < box[k]) box[k] = p[k];
        if (p[k] > box[k + 3]) box[k + 3] = p[k];
    }
}

}  // namespace quellarion
