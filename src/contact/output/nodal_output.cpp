/*
 * Spreads each contact point over its nodes by weight, gathers the shares in one map per call,
 * then writes them to the frame. Pressure and shear come out as area averages, slips as plain
 * weighted sums, gap as a minimum and status as a maximum.
 */
#include "contact/output/nodal_output.hpp"

#include <algorithm>
#include <map>

#include "model/model.hpp"

namespace quellarion {

void compute_contact_nodal_fields(const Model& model, const std::vector<ActiveContactPoint>& points,
                                  FieldResult& frame) {
    // Nodes that no point touches keep these zeros, so zero opening there does not mean closed
    // contact.
    for (const auto& [id, xyz] : model.nodes) {
        frame.contact_copen[id] = 0.0;
        frame.contact_cpres[id] = 0.0;
        frame.contact_cshear1[id] = 0.0;
        frame.contact_cshear2[id] = 0.0;
        frame.contact_cnormf[id] = 0.0;
        frame.contact_carea[id] = 0.0;
        frame.contact_cslip1[id] = 0.0;
        frame.contact_cslip2[id] = 0.0;
        frame.contact_cstatus[id] = 0.0;
    }
    struct Sums {
        double force = 0.0, area = 0.0, shear1 = 0.0, shear2 = 0.0, slip1 = 0.0, slip2 = 0.0;
        double gap = 0.0, status = 0.0;
    };
    std::map<std::int32_t, Sums> sums;
    const auto add = [&](std::int32_t node, double w, const ActiveContactPoint& p) {
        const auto [it, first] = sums.try_emplace(node);
        Sums& s = it->second;
        s.force += w * p.normal_force;
        s.area += w * p.area;
        s.shear1 += w * p.area * p.shear1;
        s.shear2 += w * p.area * p.shear2;
        s.slip1 += w * p.slip1;
        s.slip2 += w * p.slip2;
        // The first point sets the gap; starting from the default 0.0 would hide every open gap.
        // Weight plays no part, so even a zero-weight node takes the gap.
        s.gap = first ? p.gap : std::min(s.gap, p.gap);
        s.status = std::max(first ? 0.0 : s.status, p.status);
    };
    for (const ActiveContactPoint& p : points) {
        if (p.nodes.empty()) {
            if (p.slave_node > 0) add(p.slave_node, 1.0, p);
            continue;
        }
        // A node without a weight has none, as in the assembly.
        for (std::size_t k = 0; k < p.nodes.size(); ++k) add(p.nodes[k], k < p.weights.size() ? p.weights[k] : 0.0, p);
    }
    for (const auto& [node, s] : sums) {
        frame.contact_cnormf[node] = s.force;
        frame.contact_carea[node] = s.area;
        // Forces 10 and 30 on areas 1 and 3, each weighted 0.5, give 20 / 2 = 10. A vanishing area
        // skips the division.
        if (s.area > 1e-30) {
            frame.contact_cpres[node] = s.force / s.area;
            frame.contact_cshear1[node] = s.shear1 / s.area;
            frame.contact_cshear2[node] = s.shear2 / s.area;
        }
        frame.contact_cslip1[node] = s.slip1;
        frame.contact_cslip2[node] = s.slip2;
        frame.contact_copen[node] = s.gap;
        frame.contact_cstatus[node] = s.status;
    }
}

}  // namespace quellarion
