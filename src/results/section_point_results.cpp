#include "results/section_point_results.hpp"

#include <array>
#include <cmath>

#include "model/model.hpp"
#include "model/element_predicates.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const V3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Unit vector of v; false when v or its normalised form is degenerate.
bool unit(V3& v) {
    const double n = norm(v);
    if (n < 1e-30) return false;
    for (double& c : v) c /= n;
    return norm(v) >= 1e-14;
}

}  // namespace

bool shell_element_section_flip(const Model& model, const Element& element) {
    if (!is_shell(element.type) || element.nodes.size() < 3) return false;
    const V3& x0 = model.nodes.at(element.nodes[0]);
    const V3& x1 = model.nodes.at(element.nodes[1]);
    const V3& x2 = model.nodes.at(element.nodes[2]);
    V3 n = cross(sub(x1, x0), sub(x2, x0));
    if (!unit(n)) return false;
    if (element.nodes.size() != 4) return false;
    const V3& x3 = model.nodes.at(element.nodes[3]);
    V3 m = cross(sub(x2, x0), sub(x3, x1));
    if (!unit(m)) return false;
    return n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < 0.0;
}

int shell_section_physical_layer(const Model& model, const Element& element, int section_point) {
    if (section_point == 1) return shell_element_section_flip(model, element) ? 4 : 0;
    if (section_point == 5) return shell_element_section_flip(model, element) ? 0 : 4;
    return 0;
}

}  // namespace quellarion
