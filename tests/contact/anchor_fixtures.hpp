#pragma once
// Blocks and plane quadrilaterals placed by their corners, for the anchor and
// cohesive tests: a slave body resting on (or over) master bodies.
#include <array>
#include <string>
#include <vector>

#include "contact/contact_fixtures.hpp"
#include "model/model.hpp"

namespace quellarion::contact_test {

// A C3D8 box [x0, x1] x [y0, y1] x [z0, z1]; nodes base + 1 .. base + 8
// (bottom counter-clockwise, then top). Face 1 is the bottom, face 2 the top.
inline void add_box(Model& m, std::int32_t id, std::int32_t base, std::array<double, 2> x, std::array<double, 2> y,
                    std::array<double, 2> z) {
    const double px[4] = {x[0], x[1], x[1], x[0]};
    const double py[4] = {y[0], y[0], y[1], y[1]};
    std::vector<std::int32_t> nodes;
    for (int level = 0; level < 2; ++level)
        for (int k = 0; k < 4; ++k) {
            const std::int32_t n = base + 1 + level * 4 + k;
            m.nodes[n] = {px[k], py[k], z[level]};
            nodes.push_back(n);
        }
    m.elements[id] = el("C3D8", nodes);
}

// A CPE4 rectangle; face 1 is its bottom edge, face 3 its top edge.
inline void add_quad(Model& m, std::int32_t id, std::int32_t base, std::array<double, 2> x, std::array<double, 2> y) {
    const double px[4] = {x[0], x[1], x[1], x[0]};
    const double py[4] = {y[0], y[0], y[1], y[1]};
    std::vector<std::int32_t> nodes;
    for (int k = 0; k < 4; ++k) {
        m.nodes[base + 1 + k] = {px[k], py[k], 0.0};
        nodes.push_back(base + 1 + k);
    }
    m.elements[id] = el("CPE4", nodes);
}

inline void add_surface(Model& m, const std::string& name, std::vector<std::pair<std::int32_t, std::int32_t>> faces) {
    SurfaceDef s;
    s.name = name;
    s.faces = std::move(faces);
    s.face_signs.assign(s.faces.size(), 1);
    m.surfaces[name] = s;
}

inline ContactPairDef anchor_pair(const std::string& type) {
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.interaction = "INT";
    pair.type = type;
    pair.small_sliding = true;
    return pair;
}

}  // namespace quellarion::contact_test
