/*
 * Moves slave nodes onto the master surface for the contact pairs that ask for an adjustment, by
 * changing the model's node coordinates in place. Pairs run in order, so a later pair sees the
 * coordinates an earlier one left behind. Within a pair, master faces, slave normals, optional
 * anchors and moves are gathered before any node moves. Each node takes its nearest accepted face;
 * the moves are then applied one by one, or handed to a coupled solve for surface-to-surface
 * pairs.
 */
#include "contact/integration/contact_pair_adjust.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "base/vec3.hpp"
#include "contact/integration/adjust_coupled_solve.hpp"
#include "contact/geometry/facet_lengths.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "contact/geometry/projections.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

namespace {

// One master face of the pair being adjusted, at its node coordinates (shells
// without their thickness offset).
struct AdjMasterFace {
    std::string element_type;
    std::vector<std::int32_t> node_ids;
    std::vector<V3> coords;
    // -1 when the surface lists the face with a negative sign; reverses normal and gap.
    int side = 1;
    // Set for solids and plane quadrilaterals with four or more nodes, where the element's centre
    // tells inside from outside.
    bool has_centroid = false;
    V3 centroid{};
    V3 bbox_min{1e30, 1e30, 1e30};
    V3 bbox_max{-1e30, -1e30, -1e30};
    // Entry j belongs to the edge from point j to the next one; two-point faces leave it empty.
    std::vector<bool> feature_edges;
};

bool plane_quad(const std::string& t) {
    return is_plane_stress(t) || element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE4I, ElementKind::CPE4R);
}

V3 unit_or_zero(const V3& v) {
    const double length = norm(v);
    return length < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(v, 1.0 / length);
}

V3 mean_of(const std::vector<V3>& points) {
    V3 m{0.0, 0.0, 0.0};
    for (const V3& p : points) m = add(m, p);
    // An empty list gives the origin, not a division by zero.
    return points.empty() ? m : scale(m, 1.0 / static_cast<double>(points.size()));
}

V3 element_mean(const Model& model, const Element& e) {
    std::vector<V3> points;
    for (const std::int32_t n : e.nodes) points.push_back(model.nodes.at(n));
    return mean_of(points);
}

// Unit outward normal of a face of three or more points; zero otherwise.
V3 adj_face_normal(const AdjMasterFace& f) {
    if (f.coords.size() < 3) return {0.0, 0.0, 0.0};
    V3 n = unit_or_zero(cross(sub(f.coords[1], f.coords[0]), sub(f.coords.back(), f.coords[0])));
    if (f.side < 0) n = scale(n, -1.0);
    // Comes after the side flip, so for an element with a centroid the outward direction has the
    // last word.
    if (f.has_centroid && dot(sub(mean_of(f.coords), f.centroid), n) < 0.0) n = scale(n, -1.0);
    return n;
}

std::vector<std::int32_t> face_positions(const Element& e, std::int32_t face) {
    return e.nodes.size() == 2 ? std::vector<std::int32_t>{0, 1} : element_face_local_nodes(e.type, face);
}

// Works in two passes: first collect the faces with their boxes and centroids, then mark feature
// edges, which needs the neighbours' normals and so the complete list.
std::vector<AdjMasterFace> master_faces(const Model& model, const SurfaceDef& master,
                                        const std::set<SolidFaceKey>& interior) {
    std::vector<AdjMasterFace> faces;
    for (std::size_t i = 0; i < master.faces.size(); ++i) {
        const auto [eid, face] = master.faces[i];
        const auto it = model.elements.find(eid);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        const std::vector<std::int32_t> pos = face_positions(e, face);
        if (pos.size() < 2) continue;
        if (is_solid(e.type) && pos.size() >= 3 && interior.count(make_solid_face_key(e, pos))) continue;
        AdjMasterFace f;
        f.element_type = e.type;
        f.side = i < master.face_signs.size() && master.face_signs[i] < 0 ? -1 : 1;
        for (const std::int32_t k : pos) {
            if (k < 0 || k >= static_cast<std::int32_t>(e.nodes.size())) continue;
            const std::int32_t node = e.nodes[static_cast<std::size_t>(k)];
            const V3 x = model.nodes.at(node);
            f.node_ids.push_back(node);
            f.coords.push_back(x);
            for (int d = 0; d < 3; ++d) {
                f.bbox_min[d] = std::min(f.bbox_min[d], x[d]);
                f.bbox_max[d] = std::max(f.bbox_max[d], x[d]);
            }
        }
        if (e.nodes.size() >= 4 && (is_solid(e.type) || plane_quad(e.type))) {
            f.centroid = element_mean(model, e);
            f.has_centroid = true;
        }
        if (f.node_ids.size() >= 2) faces.push_back(std::move(f));
    }
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> edges;
    const auto key = [](const AdjMasterFace& f, std::size_t j) {
        const std::int32_t a = f.node_ids[j];
        const std::int32_t b = f.node_ids[(j + 1) % f.node_ids.size()];
        // Neighbours usually run along a shared edge in opposite directions; sorting makes 5-2 and
        // 2-5 the same key.
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (faces[i].node_ids.size() >= 3)
            for (std::size_t j = 0; j < faces[i].node_ids.size(); ++j) edges[key(faces[i], j)].push_back(i);
    // Stays parallel to faces, because the edge lists store face indices.
    std::vector<V3> normals;
    for (const AdjMasterFace& f : faces) normals.push_back(adj_face_normal(f));
    for (std::size_t i = 0; i < faces.size(); ++i) {
        AdjMasterFace& f = faces[i];
        if (f.node_ids.size() < 3) continue;
        for (std::size_t j = 0; j < f.node_ids.size(); ++j) {
            const auto& list = edges[key(f, j)];
            // An edge is a feature when no other face shares it, or when a neighbour's normal
            // deviates by more than about 46 degrees (cosine below 0.7).
            bool feature = list.size() == 1;
            for (const std::size_t other : list)
                if (other != i && dot(normals[other], normals[i]) < 0.7) feature = true;
            f.feature_edges.push_back(feature);
        }
    }
    return faces;
}

// Averaged outward normals of the solid faces of the slave surface.
std::map<std::int32_t, V3> slave_normals(const Model& model, const SurfaceDef& slave,
                                         const std::set<SolidFaceKey>& interior) {
    std::map<std::int32_t, V3> normals;
    for (const auto& [eid, face] : slave.faces) {
        const auto it = model.elements.find(eid);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        if (!is_solid(e.type) || e.nodes.size() < 4) continue;
        const std::vector<std::int32_t> pos = face_positions(e, face);
        if (pos.size() < 3 || interior.count(make_solid_face_key(e, pos))) continue;
        std::vector<std::int32_t> ids;
        std::vector<V3> p;
        for (const std::int32_t k : pos) {
            if (k < 0 || k >= static_cast<std::int32_t>(e.nodes.size())) continue;
            ids.push_back(e.nodes[static_cast<std::size_t>(k)]);
            p.push_back(model.nodes.at(ids.back()));
        }
        if (p.size() < 3) continue;
        V3 n = unit_or_zero(p.size() == 3 ? cross(sub(p[1], p[0]), sub(p[2], p[0]))
                                          : cross(sub(p[2], p[0]), sub(p[3], p[1])));
        if (dot(sub(mean_of(p), element_mean(model, e)), n) < 0.0) n = scale(n, -1.0);
        // Each face counts equally, whatever its area. A node on a cube's edge sums (1,0,0) and
        // (0,0,1), which becomes (0.707,0,0.707) after the final scaling.
        for (const std::int32_t id : ids) normals[id] = add(normals[id], n);
    }
    // Opposed normals can cancel; the zero vector then left is filtered out by the length test in
    // apply_contact_pair_adjust.
    for (auto& [id, n] : normals) n = unit_or_zero(n);
    return normals;
}

// The signed gap and oriented normal of x on one face; false when rejected.
bool gap_on_face(const AdjMasterFace& f, const V3& x, const V3* slave_normal, double L, double& gap, V3& normal) {
    if (f.coords.size() == 2) {
        double xi = 0.0;
        if (!project_node_to_segment_2d(x, f.coords[0], f.coords[1], xi, normal, gap)) return false;
        if (f.side < 0 || element_traits(f.element_type).is_one_of(ElementKind::R2D2, ElementKind::B21)) {
            normal = scale(normal, -1.0);
            gap = -gap;
        }
        // For a plane element the centroid decides the outside and overrides the flip above.
        if (f.has_centroid && plane_quad(f.element_type)) {
            V3 mid = scale(add(f.coords[0], f.coords[1]), 0.5);
            mid[2] = 0.0;
            if (dot(sub(mid, f.centroid), normal) < 0.0) {
                normal = scale(normal, -1.0);
                gap = -gap;
            }
        }
        return true;
    }
    std::vector<double> weights;
    if (!project_node_to_face_3d(x, f.coords, weights, normal, gap)) return false;
    // The plane through the first, second and last point follows the node order, which the edge
    // test below relies on; it is independent of the normal from the projection.
    const V3 m = cross(sub(f.coords[1], f.coords[0]), sub(f.coords.back(), f.coords[0]));
    if (norm(m) < 1e-30) return false;
    const V3 unit = scale(m, 1.0 / norm(m));
    if (norm(unit) < 1e-14) return false;
    // Foot of the perpendicular from x on that plane.
    const V3 q = sub(x, scale(unit, dot(sub(x, f.coords[0]), unit)));
    for (std::size_t j = 0; j < f.coords.size() && j < f.feature_edges.size(); ++j) {
        // Only boundary and sharp edges cut off here; over a smooth edge the projection's own
        // acceptance decides, so a point near it is not lost between two faces.
        if (!f.feature_edges[j]) continue;
        const V3 e = sub(f.coords[(j + 1) % f.coords.size()], f.coords[j]);
        // The product is the edge length times the signed distance from the edge, so the limit is
        // a distance of 1e-10 outside. An edge of length 2 with the foot 0.5 outside gives -1, and
        // the face is rejected.
        if (dot(cross(e, sub(q, f.coords[j])), unit) < -1e-10 * norm(e)) return false;
    }
    if (f.side < 0) {
        normal = scale(normal, -1.0);
        gap = -gap;
    }
    if (f.has_centroid) {
        if (dot(sub(mean_of(f.coords), f.centroid), normal) < 0.0) {
            normal = scale(normal, -1.0);
            gap = -gap;
        }
        // The surfaces must face each other: the cosine between the normals may be at most -0.1,
        // an angle of about 96 degrees or more. This keeps a node off the far side of a thin body.
        if (slave_normal != nullptr && dot(*slave_normal, normal) > -0.1) return false;
        // Limits the depth of penetration that counts as contact: with L = 2 a gap below -1.6 is
        // rejected.
        if (gap < -0.8 * L) return false;
    }
    return true;
}

// One anchor per slave node: of its owner's anchors, the one of largest area.
std::map<std::int32_t, SmallSlidingPoint> anchors_by_node(const std::vector<SmallSlidingPoint>& anchors) {
    std::map<std::int32_t, SmallSlidingPoint> by_node;
    for (const SmallSlidingPoint& a : anchors) {
        // Anchors without an owner cannot speak for a node; such a node is judged by its own
        // projected gap.
        if (a.owner_node <= 0 || !(a.area > 1e-16)) continue;
        const auto it = by_node.find(a.owner_node);
        if (it == by_node.end())
            by_node.emplace(a.owner_node, a);
        else if (a.area > it->second.area)
            it->second = a;
    }
    return by_node;
}

}  // namespace

// Returns the number of adjusted nodes summed over the pairs, so a node moved by two pairs counts
// twice. Pairs with missing surfaces, no slave nodes or no usable master face are skipped.
int apply_contact_pair_adjust(Model& model, std::ostream* log, const AdjustAnchorBuilder& build_anchors) {
    const std::set<SolidFaceKey> interior = build_interior_solid_faces(model);
    int total = 0;
    for (ContactPairDef& pair : model.contact_pairs) {
        if (!pair.adjust_given) continue;
        const auto slave_it = model.surfaces.find(pair.slave);
        const auto master_it = model.surfaces.find(pair.master);
        if (slave_it == model.surfaces.end() || master_it == model.surfaces.end()) continue;
        const std::vector<std::int32_t> slave_nodes = surface_nodes(model, slave_it->second);
        if (slave_nodes.empty()) continue;
        // These faces copy the coordinates, so later moves in this pair do not change them; the
        // next pair builds its own.
        const std::vector<AdjMasterFace> faces = master_faces(model, master_it->second, interior);
        if (faces.empty()) continue;
        const std::map<std::int32_t, V3> normals = slave_normals(model, slave_it->second, interior);
        const bool surface_to_surface = surface_to_surface_type(pair);
        std::map<std::int32_t, SmallSlidingPoint> anchors;
        if (surface_to_surface && build_anchors) {
            std::vector<SmallSlidingPoint> fresh;
            build_anchors(model, pair, fresh);
            anchors = anchors_by_node(fresh);
        }
        const double L = typical_length(model);
        // Margin of the box test that spares distant faces the projection. It is at least 0.2;
        // with an adjust value of 0.1 and L = 1 it is 8.1.
        const double tol = std::max(pair.adjust, 0.0) + std::max(std::max(8.0 * L, 0.5 * L), 0.2);
        std::vector<AdjustMove> moves;
        std::map<std::int32_t, std::size_t> move_index;
        for (const std::int32_t node : slave_nodes) {
            const auto xit = model.nodes.find(node);
            if (xit == model.nodes.end()) continue;
            const V3 x = xit->second;
            const auto nit = normals.find(node);
            // The stored normals have length one or zero, so this passes a null pointer for
            // cancelled ones, and gap_on_face then leaves out its facing test.
            const V3* slave_normal = nit != normals.end() && norm(nit->second) > 0.5 ? &nit->second : nullptr;
            double best = 1e30, chosen_gap = 0.0;
            V3 chosen_normal{};
            bool found = false;
            for (const AdjMasterFace& f : faces) {
                bool inside = true;
                for (int d = 0; d < 3 && inside; ++d)
                    inside = x[d] >= f.bbox_min[d] - tol && x[d] <= f.bbox_max[d] + tol;
                if (!inside) continue;
                double gap = 0.0;
                V3 n{};
                if (!gap_on_face(f, x, slave_normal, L, gap, n)) continue;
                // The smallest absolute gap wins, on either side of the face; on a tie the earlier
                // face stays.
                if (std::abs(gap) < best) {
                    best = std::abs(gap);
                    chosen_gap = gap;
                    chosen_normal = n;
                    found = true;
                }
            }
            if (!found) continue;
            const auto anchor = anchors.find(node);
            // The area-averaged gap of the node's anchor decides whether the node takes part,
            // while the move recorded below uses the node's own projected gap and normal.
            const double deciding = surface_to_surface && anchor != anchors.end() ? anchor->second.initial_gap
                                                                                   : chosen_gap;
            // With an adjust value of 0.1, gaps of 0.05 and -0.3 qualify and 0.2 does not. With 0
            // only penetrating nodes move, and a negative value selects none.
            const bool chosen = (pair.adjust > 0.0 && deciding <= pair.adjust + 1e-12) ||
                                (pair.adjust == 0.0 && deciding < -1e-12);
            if (!chosen) continue;
            // Must come before push_back, as the current size is the index the new move will get.
            move_index[node] = moves.size();
            moves.push_back({node, chosen_gap, chosen_normal});
        }
        if (moves.empty()) continue;
        int count = 0;
        if (surface_to_surface) {
            count = solve_coupled_adjustment(model, moves, move_index, anchors, pair.adjust);
        } else {
            for (const AdjustMove& m : moves) {
                V3& x = model.nodes.at(m.node);
                // Takes away the whole gap along the normal: a gap of -0.2 with normal (0,0,1)
                // raises the node by 0.2.
                x = sub(x, scale(m.normal, m.gap));
            }
            count = static_cast<int>(moves.size());
        }
        // Without an adjusted node the pair's stored anchors stay as they are.
        if (count <= 0) continue;
        // Anchors built later come from the adjusted coordinates.
        if (pair.small_sliding_anchors) pair.small_sliding_anchors->clear();
        total += count;
        if (log != nullptr)
            *log << "  Contact pair " << pair.slave << "/" << pair.master << " ADJUST=" << pair.adjust << " adjusted "
                 << count << " slave nodes\n";
    }
    return total;
}

}  // namespace quellarion
