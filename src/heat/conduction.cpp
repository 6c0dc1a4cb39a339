/*
 * Integrates the conduction matrix of one solid element by summing gradient products over
 * integration points. The type name gives a node count, which selects the kernel: quadratic shapes
 * share one loop fed with a rule and a shape function, while the linear ones are handled in the
 * dispatcher. Each path adds its points into a zeroed row-major matrix through the same
 * accumulation routine. Node coordinates must follow the local numbering of the shape functions.
 */
#include "heat/conduction.hpp"

#include <cmath>
#include <stdexcept>

#include "fields/solid_shapes.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

using heat::RulePoint;
using heat::Vec3;

const char* shape_label(int nodes) {
    switch (nodes) {
        case 4: return "DC3D4";
        case 6: return "DC3D6";
        case 8: return "DC3D8";
        case 10: return "DC3D10";
        case 15: return "DC3D15";
        default: return "DC3D20";
    }
}

// Guards the kernels, which index the coordinates up to n - 1. Extra nodes are refused as well as
// missing ones.
void check_count(const std::vector<Vec3>& x, int n) {
    if (static_cast<int>(x.size()) != n)
        throw std::runtime_error(std::string(shape_label(n)) + " 需要 " + std::to_string(n) + " 节点");
}

// std::domain_error derives from std::logic_error, so a handler for std::runtime_error does not
// catch it, unlike the other failures here.
[[noreturn]] void refuse_inverted() {
    throw std::domain_error("Jacobian 非正，请检查单元连通性");
}

using ShapeFn = void (*)(double, double, double, std::vector<double>&, std::vector<Vec3>&);

// One loop for the three quadratic shapes: each rule point holds three local coordinates and a
// weight, and shape refills N and dN there. The local derivatives are turned into global gradients
// g before they enter K.
std::vector<double> quadratic(const std::vector<Vec3>& x, double k, int n,
                              const std::vector<RulePoint>& rule, ShapeFn shape) {
    check_count(x, n);
    std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<double> N;
    std::vector<Vec3> dN, g;
    for (const RulePoint& p : rule) {
        shape(p[0], p[1], p[2], N, dN);
        double det = 0.0;
        if (!heat::map_jacobian(x, dN, n, det, g))
            throw std::runtime_error(std::string(shape_label(n)) + " Jacobian 不可逆");
        // A negative determinant would turn the weight, and with it the conductance contribution,
        // negative.
        if (det < 0.0) refuse_inverted();
        add_cond(g, k, p[3] * det, K, n);
    }
    return K;
}

}  // namespace

// Adds to K without clearing it, so the caller must pass at least n * n initialised entries. Only
// the product of a and b matters; callers pass the conductivity and the volume weight.
void add_cond(const std::vector<std::array<double, 3>>& grads, double a, double b,
              std::vector<double>& K, int n) {
    if (n < 1) return;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The dot product makes K symmetric. As shape function gradients sum to zero, so does
            // each row, and a uniform temperature drives no heat flow.
            const double d = grads[i][0] * grads[j][0] + grads[i][1] * grads[j][1] +
                             grads[i][2] * grads[j][2];
            K[static_cast<std::size_t>(i) * n + j] += d * a * b;
        }
}

// The triangle weights sum to 0.5 and the zeta weights to 2, so the 18 products sum to 1, the
// volume of the reference wedge. Rules with another scaling would scale the whole matrix.
void wedge15_heat_rule(std::vector<std::array<double, 4>>& out) {
    static const double tri[6][3] = {{0.445948490915965, 0.445948490915965, 0.111690794839005},
                                     {0.445948490915965, 0.10810301816807, 0.111690794839005},
                                     {0.10810301816807, 0.445948490915965, 0.111690794839005},
                                     {0.091576213509771, 0.091576213509771, 0.054975871827661},
                                     {0.091576213509771, 0.816847572980458, 0.054975871827661},
                                     {0.816847572980458, 0.091576213509771, 0.054975871827661}};
    static const double z[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
    static const double wz[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    out.clear();
    out.reserve(18);
    for (const auto& t : tri)
        for (int i = 0; i < 3; ++i) out.push_back({t[0], t[1], z[i], t[2] * wz[i]});
}

std::vector<double> cond_tet10(const std::vector<std::array<double, 3>>& x, double k) {
    std::vector<RulePoint> rule;
    heat::tet10_rule(rule);
    return quadratic(x, k, 10, rule, &heat::tet10_shape);
}

std::vector<double> cond_wedge15(const std::vector<std::array<double, 3>>& x, double k) {
    std::vector<RulePoint> rule;
    wedge15_heat_rule(rule);
    return quadratic(x, k, 15, rule, &heat::wedge15_shape);
}

std::vector<double> cond_hex20(const std::vector<std::array<double, 3>>& x, double k, bool reduced) {
    std::vector<RulePoint> rule;
    heat::hex20_gauss(rule, reduced);
    return quadratic(x, k, 20, rule, &heat::hex20_shape);
}

// Zero doubles as the answer for a known type without a conduction kernel, which the dispatcher
// turns into an error.
int conduction_node_count(const std::string& t) {
    const ElementTraits& traits = element_traits(t);
    return traits.has(kConductionKernel) ? traits.nodes : 0;
}

std::vector<double> thermal_element_conductivity(const std::string& type,
                                                 const std::vector<std::array<double, 3>>& x,
                                                 double k) {
    // Heat and stress types with equal node counts take the same path; only the 20-node shape
    // looks at the type again, to choose its reduced rule.
    const int n = conduction_node_count(type);
    if (n == 0) throw std::runtime_error("不支持的单元类型: " + type);
    if (n == 10) return cond_tet10(x, k);
    if (n == 15) return cond_wedge15(x, k);
    if (n == 20) return cond_hex20(x, k, element_traits(type).is(ElementKind::C3D20R));
    check_count(x, n);
    std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0);
    if (n == 4) {
        // Gradients are constant over a linear tetrahedron, so a single term weighted with the
        // volume is exact.
        const heat::Tet4Grads t = heat::tet4_volume_and_grads(x);
        const std::vector<Vec3> g(t.grads.begin(), t.grads.end());
        add_cond(g, k, std::abs(t.volume), K, 4);
        return K;
    }
    std::vector<Vec3> g;
    if (n == 6) {
        std::vector<RulePoint> rule;
        heat::wedge6_rule(rule);
        for (const RulePoint& p : rule) {
            double det = 0.0;
            if (!heat::wedge6_jac(x, {p[0], p[1], p[2]}, g, det)) continue;
            add_cond(g, k, std::abs(det) * p[3], K, 6);
        }
        return K;
    }
    std::vector<double> N;
    std::vector<Vec3> dN;
    // Two-point Gauss rule per direction with unit weights, so det alone is the volume weight. For
    // a unit cube det is 1/8 at each of the 8 points, which adds up to volume 1.
    for (double xi : {-0.5773502691896258, 0.5773502691896258})
        for (double eta : {-0.5773502691896258, 0.5773502691896258})
            for (double zeta : {-0.5773502691896258, 0.5773502691896258}) {
                heat::hex8_shape(xi, eta, zeta, N, dN);
                double det = 0.0;
                if (!heat::map_jacobian(x, dN, 8, det, g)) continue;
                if (det < 0.0) refuse_inverted();
                add_cond(g, k, det, K, 8);
            }
    return K;
}

}  // namespace quellarion
