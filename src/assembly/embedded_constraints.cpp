/*
 * Builds linear equations that tie the three translations of embedded nodes to host nodes. For
 * each definition the sets are first resolved to node and element lists, then the host elements
 * are tried in set order for each embedded node. hex8_natural locates the node inside a brick, and
 * its shape values become the coefficients of the equations. A node that no brick accepts copies
 * the motion of the closest host node, and nodes belonging to the hosts themselves get no
 * equation.
 */
#include "assembly/embedded_constraints.hpp"

#include <cmath>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "assembly/affine_constraints.hpp"
#include "assembly/constraint_building.hpp"
#include "materials/linalg.hpp"
#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// Signs of the natural coordinates at the eight nodes, in element node order. Shape function i is
// built from row i, so both orders must agree.
constexpr double kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// Host elements of other types, or with fewer than eight nodes, are never tested for containment,
// but their nodes still serve the nearest-node search.
bool hex_host_type(const Element& e) {
    return traits_of(e).is_one_of(ElementKind::C3D8, ElementKind::C3D8R, ElementKind::DC3D8, ElementKind::C3D8I,
                                  ElementKind::C3D8RH, ElementKind::C3D8IH);
}

}  // namespace

// Newton iteration from the element centre. For a cube of edge 2 about the origin and p = (0.5, 0,
// 0), J is the identity, so the first step reaches s = (0.5, 0, 0); the second pass finds no
// residual and leaves shapes 0.1875 at the four +x corners and 0.0625 at the others, which sum to
// 1.
bool hex8_natural(const std::vector<std::array<double, 3>>& X, const std::array<double, 3>& p, Hex8Natural& out) {
    if (X.size() < 8) return false;
    double s[3] = {0.0, 0.0, 0.0};
    for (int iter = 0; iter < 14; ++iter) {
        std::array<double, 3> x{};
        Mat3 J{};
        for (int i = 0; i < 8; ++i) {
            const double a = 1 + s[0] * kCorner[i][0], b = 1 + s[1] * kCorner[i][1], c = 1 + s[2] * kCorner[i][2];
            out.shape[static_cast<std::size_t>(i)] = a * b * c / 8.0;
            const double dN[3] = {kCorner[i][0] * b * c / 8.0, a * kCorner[i][1] * c / 8.0, a * b * kCorner[i][2] / 8.0};
            for (int j = 0; j < 3; ++j) {
                x[static_cast<std::size_t>(j)] += out.shape[static_cast<std::size_t>(i)] * X[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                // J[j][k] is the derivative of coordinate j by natural coordinate k; its inverse
                // turns the position error into a step in s.
                for (int k = 0; k < 3; ++k) J[j][k] += X[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * dN[k];
            }
        }
        Mat3 Ji{};
        if (!inv3(J, Ji)) return false;
        const double r[3] = {p[0] - x[0], p[1] - x[1], p[2] - x[2]};
        for (int j = 0; j < 3; ++j) s[j] += Ji[j][0] * r[0] + Ji[j][1] * r[1] + Ji[j][2] * r[2];
        // The residual belongs to the point before the step just added, and so do the shape
        // values, which already reproduce p to within this length.
        if (std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) < 1e-12) break;
    }
    out.natural = {s[0], s[1], s[2]};
    // Past a face some shape values turn negative, as 1 - 1.25 does, but they still sum to 1. The
    // natural coordinates are written even when the answer is false.
    return std::abs(s[0]) <= 1.25 && std::abs(s[1]) <= 1.25 && std::abs(s[2]) <= 1.25;
}

void add_embedded_constraints(AffineConstraints& constraints, const Model& model, const DofMap& map) {
    for (const EmbedDef& ed : model.embeds) {
        std::vector<std::int32_t> hosts;
        if (const auto it = model.elsets.find(ed.host_elset); it != model.elsets.end()) hosts = it->second;
        std::vector<std::int32_t> embedded;
        std::unordered_set<std::int32_t> listed;
        // The name is looked up both as a node set and as an element set, and both contribute;
        // listed keeps a node shared by them from being tied twice.
        if (const auto it = model.nsets.find(ed.embedded_set); it != model.nsets.end())
            for (std::int32_t n : it->second)
                if (listed.insert(n).second) embedded.push_back(n);
        if (const auto it = model.elsets.find(ed.embedded_set); it != model.elsets.end())
            for (std::int32_t eid : it->second)
                if (const auto e = model.elements.find(eid); e != model.elements.end())
                    for (std::int32_t n : e->second.nodes)
                        if (listed.insert(n).second) embedded.push_back(n);
        std::unordered_set<std::int32_t> host_nodes;
        for (std::int32_t eid : hosts)
            if (const auto e = model.elements.find(eid); e != model.elements.end())
                host_nodes.insert(e->second.nodes.begin(), e->second.nodes.end());
        // The ordered copy fixes the visiting order, which the unordered set would leave open, and
        // drops nodes without coordinates.
        std::map<std::int32_t, std::array<double, 3>> located_hosts;
        for (std::int32_t id : host_nodes)
            if (const auto x = model.nodes.find(id); x != model.nodes.end()) located_hosts.emplace(id, x->second);
        for (std::int32_t n : embedded) {
            const auto xe = model.nodes.find(n);
            // A host node already moves with the host; an equation for it would refer the node to
            // itself.
            if (xe == model.nodes.end() || host_nodes.count(n)) continue;
            bool tied = false;
            for (std::int32_t eid : hosts) {
                const auto e = model.elements.find(eid);
                if (e == model.elements.end() || !hex_host_type(e->second) || e->second.nodes.size() < 8) continue;
                std::vector<std::array<double, 3>> X;
                for (std::size_t j = 0; j < 8; ++j)
                    if (const auto x = model.nodes.find(e->second.nodes[j]); x != model.nodes.end()) X.push_back(x->second);
                Hex8Natural h;
                // Fewer than eight points means a corner without coordinates, after which X would
                // no longer line up with the element's node order.
                if (X.size() < 8 || !hex8_natural(X, xe->second, h)) continue;
                for (int d = 1; d <= 3; ++d) {
                    // One equation per direction, u_n - sum(N_j * u_j) = 0; a node at the centre
                    // of a cube gets the coefficient -0.125 for each corner.
                    std::vector<std::pair<int, double>> terms{{gdof(map, n, d), 1.0}};
                    for (std::size_t j = 0; j < 8; ++j) terms.emplace_back(gdof(map, e->second.nodes[j], d), -h.shape[j]);
                    add_homogeneous_terms(constraints, terms);
                }
                tied = true;
                // Near a shared face several bricks may accept the node; the first in set order
                // takes it, so it is tied once.
                break;
            }
            if (tied) continue;
            // No host contains the node: it follows the nearest host node (first of equals in id order).
            std::int32_t nearest = 0;
            double best = 1e300;
            for (const auto& [id, x] : located_hosts) {
                double d2 = 0.0;
                for (std::size_t k = 0; k < 3; ++k) d2 += (x[k] - xe->second[k]) * (x[k] - xe->second[k]);
                if (d2 < best) {
                    best = d2;
                    nearest = id;
                }
            }
            // Still 0 means that no host node was found, and the embedded node stays untied.
            if (nearest == 0) continue;
            for (int d = 1; d <= 3; ++d)
                add_homogeneous_terms(constraints, {{gdof(map, n, d), 1.0}, {gdof(map, nearest, d), -1.0}});
        }
    }
}

}  // namespace quellarion
