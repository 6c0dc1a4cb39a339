/*
 * Recovers temperature gradients and heat fluxes from a nodal temperature field. Each element of a
 * supported shape differentiates its own interpolation at its own node positions, stores the
 * values under (element, node) and adds them to a running sum for the node. A second pass over the
 * model's nodes turns the sums into averages. The finiteness check on the temperatures comes
 * before any of this work.
 */
#include "heat/thermal_field.hpp"

#include <array>
#include <vector>

#include "heat/conduction.hpp"
#include "heat/heat_solver.hpp"
#include "fields/solid_shapes.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

using heat::Vec3;
using ShapeFn = void (*)(double, double, double, std::vector<double>&, std::vector<Vec3>&);

// Running totals for one node; count is the divisor of a plain average that does not weight
// elements by size.
struct NodeSums {
    Vec3 g{};
    Vec3 q{};
    int count = 0;
};

// Natural position of local node a and the shape of the element's type.
bool shape_of(int n, ShapeFn& fn, const Vec3*& nat) {
    static const Vec3 tet4[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    switch (n) {
        case 4: fn = &heat::tet4_shape; nat = tet4; return true;
        // The 6-node wedge reads the 15-node table, and the 8-node brick the 20-node one, which
        // relies on both tables listing the corner nodes first.
        case 6: fn = &heat::wedge6_shape; nat = heat::WEDGE15_NAT.data(); return true;
        case 8: fn = &heat::hex8_shape; nat = heat::HEX20_NAT.data(); return true;
        case 10: fn = &heat::tet10_shape; nat = heat::TET10_NAT.data(); return true;
        case 15: fn = &heat::wedge15_shape; nat = heat::WEDGE15_NAT.data(); return true;
        case 20: fn = &heat::hex20_shape; nat = heat::HEX20_NAT.data(); return true;
        default: return false;
    }
}

}  // namespace

ThermalFieldResult compute_thermal_field_result(const Model& model,
                                                const std::map<std::int32_t, double>& temperatures,
                                                double time, std::int32_t increment) {
    check_heat_temperatures_finite(temperatures);
    ThermalFieldResult r;
    r.increment = increment;
    r.time = time;
    r.temperature = temperatures;
    std::map<std::int32_t, NodeSums> sums;
    for (const auto& [eid, e] : model.elements) {
        const Material& mat = heat::material_of_element(model, eid);
        // A conductivity that is not positive is replaced by 1, so the flux is then the negated
        // gradient.
        const double k = mat.conductivity > 0.0 ? mat.conductivity : 1.0;
        const int n = conduction_node_count(e.type);
        ShapeFn fn = nullptr;
        const Vec3* nat = nullptr;
        if (!shape_of(n, fn, nat) || static_cast<int>(e.nodes.size()) != n) continue;
        std::vector<Vec3> x;
        std::vector<double> T;
        for (std::int32_t nid : e.nodes) {
            x.push_back(model.nodes.at(nid));
            const auto it = temperatures.find(nid);
            // A node without an entry takes part with temperature 0.
            T.push_back(it == temperatures.end() ? 0.0 : it->second);
        }
        std::vector<double> N;
        std::vector<Vec3> dN, grads;
        for (int a = 0; a < n; ++a) {
            fn(nat[a][0], nat[a][1], nat[a][2], N, dN);
            Vec3 g{};
            double det = 0.0;
            // When map_jacobian returns false, g stays zero and is stored and counted like any
            // other value.
            if (heat::map_jacobian(x, dN, n, det, grads))
                for (int b = 0; b < n; ++b)
                    for (int c = 0; c < 3; ++c) g[c] += T[b] * grads[b][c];
            const Vec3 q{-k * g[0], -k * g[1], -k * g[2]};
            const std::int32_t nid = e.nodes[a];
            r.elnodal_gradient[{eid, nid}] = g;
            r.elnodal_flux[{eid, nid}] = q;
            NodeSums& s = sums[nid];
            for (int c = 0; c < 3; ++c) {
                s.g[c] += g[c];
                s.q[c] += q[c];
            }
            s.count += 1;
        }
    }
    for (const auto& [nid, x] : model.nodes) {
        const auto it = sums.find(nid);
        // Nodes that received no contribution get explicit zeros, so both nodal maps cover the
        // whole model.
        if (it == sums.end()) {
            r.nodal_gradient[nid] = {0, 0, 0};
            r.nodal_flux[nid] = {0, 0, 0};
            continue;
        }
        // Gradients of 10 and 20 from two elements average to 15.
        const double d = it->second.count >= 1 ? it->second.count : 1;
        r.nodal_gradient[nid] = {it->second.g[0] / d, it->second.g[1] / d, it->second.g[2] / d};
        r.nodal_flux[nid] = {it->second.q[0] / d, it->second.q[1] / d, it->second.q[2] / d};
    }
    return r;
}

}  // namespace quellarion
