#pragma once
// One-element models for the structural kernels: nodes, an element in set
// "E" with material "M", and helpers for dense element matrices.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/model.hpp"

namespace quellarion::structural_test {

inline Model one_element(const std::string& type, const std::vector<std::array<double, 3>>& x,
                         double E = 200000.0, double nu = 0.3, bool with_material = true) {
    Model m;
    Element e;
    e.type = type;
    for (std::size_t i = 0; i < x.size(); ++i) {
        m.nodes[static_cast<std::int32_t>(i + 1)] = x[i];
        e.nodes.push_back(static_cast<std::int32_t>(i + 1));
    }
    m.elements[1] = e;
    m.elsets["E"] = {1};
    Material mat;
    mat.name = "M";
    mat.youngs_modulus = E;
    mat.poisson_ratio = nu;
    m.materials["M"] = mat;
    if (with_material) m.section_materials["E"] = "M";
    return m;
}

inline void make_plastic(Model& m, std::vector<PlasticPoint> points) {
    Material& mat = m.materials["M"];
    mat.inelastic = true;
    mat.plastic_points = std::move(points);
}

inline double max_abs(const std::vector<double>& v) {
    double a = 0.0;
    for (double x : v) a = std::max(a, std::abs(x));
    return a;
}

inline std::vector<double> mat_vec(const std::vector<double>& K, const std::vector<double>& u) {
    const std::size_t n = u.size();
    std::vector<double> f(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) f[i] += K[i * n + j] * u[j];
    return f;
}

// Rotation matrix (row-major) of angle about a unit axis.
inline std::array<double, 9> rotation(const std::array<double, 3>& axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), C = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    return {c + x * x * C,     x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
            y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C};
}

inline std::array<double, 3> apply(const std::array<double, 9>& R, const std::array<double, 3>& v) {
    return {R[0] * v[0] + R[1] * v[1] + R[2] * v[2], R[3] * v[0] + R[4] * v[1] + R[5] * v[2],
            R[6] * v[0] + R[7] * v[1] + R[8] * v[2]};
}

// The displacements (6 a node, nodes 1 and 2) that turn a two-node beam
// rigidly by angle about a unit axis through the origin.
inline std::vector<double> rigid_rotation_of_beam(const Model& m, const std::array<double, 3>& axis, double angle) {
    const auto R = rotation(axis, angle);
    std::vector<double> u(12, 0.0);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto X = m.nodes.at(static_cast<std::int32_t>(k + 1));
        const auto x = apply(R, X);
        for (std::size_t d = 0; d < 3; ++d) {
            u[6 * k + d] = x[d] - X[d];
            u[6 * k + 3 + d] = angle * axis[d];
        }
    }
    return u;
}

}  // namespace quellarion::structural_test
