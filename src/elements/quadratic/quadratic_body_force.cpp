#include "elements/quadratic/quadratic_body_force.hpp"

#include <cmath>

#include "elements/shapes/hex8.hpp"
#include "elements/plane/plane_quadratic.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/quadratic/quadratic_solid.hpp"
#include "materials/linalg.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

// Quadratic plane-stress elements: their own stiffness rule over the area per
// unit thickness.
bool plane_quadratic_rule(const std::string& type, const NodeCoords& coords, BodyRule& rule) {
    const bool tri = element_traits(type).is_one_of(ElementKind::CPS6, ElementKind::CPS6M);
    if (!tri && !element_traits(type).is_one_of(ElementKind::CPS8, ElementKind::CPS8R)) return false;
    const int n = tri ? 6 : 8;
    if (coords.size() < static_cast<std::size_t>(n)) return false;
    const NodeCoords c(coords.begin(), coords.begin() + n);
    std::vector<std::array<double, 3>> points;  // natural coordinates and weight
    if (tri) {
        for (const auto& p : TRI3_RULE) points.push_back(p);
    } else if (element_traits(type).is(ElementKind::CPS8R)) {
        for (double xi : GAUSS_1D)
            for (double eta : GAUSS_1D) points.push_back({xi, eta, 1.0});
    } else {
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) points.push_back({GAUSS3_1D[i], GAUSS3_1D[j], GAUSS3_W[i] * GAUSS3_W[j]});
    }
    rule = BodyRule{};
    rule.n = static_cast<std::size_t>(n);
    GradList grad;
    double N[8];
    for (const auto& p : points) {
        const double det = tri ? cps6_dNdx(c, p[0], p[1], grad, N) : cps8_dNdx(c, p[0], p[1], grad, N);
        rule.N.insert(rule.N.end(), N, N + n);
        rule.w.push_back(p[2] * std::abs(det));
    }
    return true;
}

}  // namespace

bool quadratic_body_rule(const std::string& type, const NodeCoords& coords, BodyRule& rule) {
    if (plane_quadratic_rule(type, coords, rule)) return true;
    QuadraticSolid solid;
    if (!quadratic_solid_of_type(type, solid)) return false;
    const int n = solid.nodes;
    if (coords.size() < static_cast<std::size_t>(n)) return false;
    rule = BodyRule{};
    rule.n = static_cast<std::size_t>(n);
    std::vector<double> N;
    std::vector<std::array<double, 3>> dN;
    for (const RulePoint& p : solid.rule) {
        solid.shape(p[0], p[1], p[2], N, dN);
        Mat3 J{};
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a) J[k][a] += coords[static_cast<std::size_t>(i)][k] * dN[static_cast<std::size_t>(i)][a];
        rule.N.insert(rule.N.end(), N.begin(), N.begin() + n);
        // |det J|: a mirrored node order describes the same body and the same load.
        rule.w.push_back(p[3] * std::abs(det3(J)));
    }
    return true;
}

bool add_quadratic_body_force(const std::string& type, const NodeCoords& coords,
                              const std::array<double, 3>& g, std::vector<double>& force) {
    BodyRule rule;
    if (!quadratic_body_rule(type, coords, rule)) return false;
    const std::size_t n = rule.n;
    force.assign(3 * n, 0.0);
    for (std::size_t p = 0; p < rule.points(); ++p)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t d = 0; d < 3; ++d) force[3 * i + d] += g[d] * rule.N[p * n + i] * rule.w[p];
    return true;
}

double quadratic_element_volume(const std::string& type, const NodeCoords& coords) {
    std::vector<double> f;
    if (!add_quadratic_body_force(type, coords, {1.0, 0.0, 0.0}, f)) return 0.0;
    double v = 0.0;
    for (std::size_t i = 0; i < f.size(); i += 3) v += f[i];
    return std::abs(v);
}

}  // namespace quellarion
