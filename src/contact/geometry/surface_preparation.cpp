/*
 * Turns slave and master surface definitions into contact geometry at the displaced node
 * positions. Both preparations pass their entries through usable_face, which drops unknown
 * elements and interior solid faces. The slave side gathers areas and normals per node and a mean
 * face length. The master side first completes its list of faces, then links them by shared edges
 * and marks the free and crease edges. That order matters, because the links are indices into the
 * finished list.
 */
#include "contact/geometry/surface_preparation.hpp"

#include <algorithm>
#include <cmath>

#include "base/vec3.hpp"
#include "model/dof_map.hpp"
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

// Adds the displacement to the model coordinates. A node without an entry in dof_map, or an
// equation beyond the end of u, keeps its undeformed value.
V3 CurrentPositions::operator()(std::int32_t node) const {
    V3 x = model.nodes.at(node);
    const auto it = dof_map.node_index.find(node);
    if (it == dof_map.node_index.end()) return x;
    const int per_node = dof_map.dofs_per_node;
    // Only the first three unknowns of a node are taken as displacements: with six per node, index
    // 2 reads equations 12, 13 and 14. With two per node z stays as it was.
    const int count = std::min(3, per_node);
    for (int d = 0; d < count; ++d) {
        const long long eq = static_cast<long long>(it->second) * per_node + d;
        if (eq >= 0 && eq < static_cast<long long>(u.size())) x[d] += u[static_cast<std::size_t>(eq)];
    }
    return x;
}

namespace {

// Takes the three-node CPE3 as well as the four-node kinds.
bool is_plane_strain_quad(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE3, ElementKind::CPE4I, ElementKind::CPE4R);
}

// An element whose set has no thickness entry counts as 1.0 thick.
double plane_thickness(const Model& model, std::int32_t eid) {
    const auto it = model.section_thicknesses.find(elset_of_element(model, eid));
    return it == model.section_thicknesses.end() ? 1.0 : it->second;
}

V3 unit_or_zero(const V3& v) {
    const double length = norm(v);
    return length < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(v, 1.0 / length);
}

// Local positions of a usable face; empty when the face is passed over.
std::vector<std::int32_t> usable_face(const Model& model, std::int32_t eid, std::int32_t face,
                                      const std::set<SolidFaceKey>& interior, const Element*& element) {
    // For an unknown element the caller's pointer is left untouched, so callers test the returned
    // list for empty before they use it.
    const auto it = model.elements.find(eid);
    if (it == model.elements.end()) return {};
    element = &it->second;
    // A two-node element gives both its nodes, whatever the face number.
    std::vector<std::int32_t> pos =
        element->nodes.size() == 2 ? std::vector<std::int32_t>{0, 1} : element_face_local_nodes(element->type, face);
    if (pos.size() < 2) return {};
    if (is_solid(element->type) && pos.size() >= 3 && interior.count(make_solid_face_key(*element, pos)))
        return {};
    return pos;
}

V3 element_mean(const Element& e, const CurrentPositions& position) {
    V3 c{0.0, 0.0, 0.0};
    for (const std::int32_t n : e.nodes) c = add(c, position(n));
    return e.nodes.empty() ? c : scale(c, 1.0 / static_cast<double>(e.nodes.size()));
}

}  // namespace

// Uses the first, second and last corners, so a two-point face gives the zero vector. The side
// flip comes first and the centroid test after it: where the centroid is known, the normal ends up
// pointing out of the element whatever the side says.
V3 master_face_normal(const MasterFaceData& f) {
    if (f.coords.size() < 2) return {0.0, 0.0, 0.0};
    V3 n = unit_or_zero(cross(sub(f.coords[1], f.coords[0]), sub(f.coords.back(), f.coords[0])));
    if (f.side < 0) n = scale(n, -1.0);
    if (f.has_centroid && !f.coords.empty()) {
        V3 mean{0.0, 0.0, 0.0};
        for (const V3& p : f.coords) mean = add(mean, p);
        mean = scale(mean, 1.0 / static_cast<double>(f.coords.size()));
        if (dot(n, sub(mean, f.centroid)) < 0.0) n = scale(n, -1.0);
    }
    return n;
}

// Each face adds an equal part of its area to its nodes and its normal, weighted by area, to their
// sums; the sums become unit vectors only after the last face.
SlaveSurfaceData prepare_slave_surface(const Model& model, const SurfaceDef& slave,
                                       const CurrentPositions& position,
                                       const std::set<SolidFaceKey>& interior, double typical_length) {
    SlaveSurfaceData data;
    double length_sum = 0.0;
    int length_count = 0;
    for (const auto& [eid, face] : slave.faces) {
        const Element* e = nullptr;
        const std::vector<std::int32_t> pos = usable_face(model, eid, face, interior, e);
        if (pos.empty()) continue;
        const auto count = static_cast<std::int32_t>(e->nodes.size());
        std::vector<std::int32_t> ids;
        std::vector<V3> p;
        for (const std::int32_t k : pos) {
            if (k < 0 || k >= count) continue;
            ids.push_back(e->nodes[k]);
            p.push_back(position(e->nodes[k]));
        }
        if (p.size() < 2) continue;
        const std::string& t = e->type;
        const bool plane_like = is_plane_stress(t) || is_plane_strain_quad(t);
        double area = 0.0;
        V3 n{0.0, 0.0, 0.0};
        double edge_length = 0.0;
        // A triangle takes the cross product of two edges, a quadrilateral that of its diagonals;
        // half the length is the area in both cases. A 2 by 1 rectangle has diagonals (2,1) and
        // (-2,1), a cross product of 4 and an area of 2.
        if (pos.size() >= 3 && p.size() >= 3) {
            const V3 c = p.size() == 3 ? cross(sub(p[1], p[0]), sub(p[2], p[0]))
                                       : cross(sub(p[2], p[0]), sub(p[3], p[1]));
            area = 0.5 * norm(c);
            n = unit_or_zero(c);
        } else {
            const double dx = p[1][0] - p[0][0];
            const double dy = p[1][1] - p[0][1];
            edge_length = std::sqrt(dx * dx + dy * dy);
            // For plane elements this is length times thickness, for others the bare length.
            area = edge_length * (plane_like ? plane_thickness(model, eid) : 1.0);
            if (edge_length >= 1e-30) {
                // The normal lies right of the walk from p[0] to p[1] for plane elements and CAX4,
                // left for the rest: walking along +x gives (0,-1) or (0,1).
                n = plane_like || element_traits(t).is(ElementKind::CAX4)
                        ? V3{dy / edge_length, -dx / edge_length, 0.0}
                        : V3{-dy / edge_length, dx / edge_length, 0.0};
            }
        }
        // Turns the normal away from the element's mean position. Elements with fewer than four
        // nodes keep the direction found above.
        if ((is_solid(t) || plane_like) && e->nodes.size() >= 4) {
            V3 face_mean{0.0, 0.0, 0.0};
            for (const V3& q : p) face_mean = add(face_mean, q);
            face_mean = scale(face_mean, 1.0 / static_cast<double>(p.size()));
            if (dot(n, sub(face_mean, element_mean(*e, position))) < 0.0) n = scale(n, -1.0);
        }
        const double share = area / static_cast<double>(pos.size());
        for (const std::int32_t id : ids) {
            data.nodal_area[id] += share;
            V3& acc = data.nodal_normal[id];
            acc = add(acc, scale(n, area));
        }
        // A face counts with the square root of its area, an edge with its length, so areas of 4
        // and 1 average to 1.5. Vanishing faces are left out of sum and count alike, so they don't
        // pull the mean down.
        if (pos.size() >= 3) {
            if (std::sqrt(area) > 1e-16) {
                length_sum += std::sqrt(area);
                ++length_count;
            }
        } else if (edge_length > 1e-16) {
            length_sum += edge_length;
            ++length_count;
        }
    }
    if (length_count > 0) {
        data.slave_length = length_sum / length_count;
    } else {
        data.slave_length = std::max(typical_length, 1e-4);
    }
    // Normals that cancel at a node stay zero instead of becoming a division by zero.
    for (auto& [id, n] : data.nodal_normal) n = unit_or_zero(n);
    return data;
}

MasterSurfaceData prepare_master_surface(const Model& model, const SurfaceDef& master,
                                         const CurrentPositions& position,
                                         const std::set<SolidFaceKey>& interior) {
    MasterSurfaceData data;
    for (std::size_t entry = 0; entry < master.faces.size(); ++entry) {
        const auto [eid, face] = master.faces[entry];
        const Element* e = nullptr;
        const std::vector<std::int32_t> pos = usable_face(model, eid, face, interior, e);
        if (pos.empty()) continue;
        MasterFaceData f;
        f.element = eid;
        f.face_no = face;
        f.element_type = e->type;
        // face_signs is read by the entry's place in the definition, not by the index in
        // data.faces, which falls behind once an entry is skipped. An entry beyond the end of the
        // signs gets side 1.
        f.side = entry < master.face_signs.size() && master.face_signs[entry] < 0 ? -1 : 1;
        const auto count = static_cast<std::int32_t>(e->nodes.size());
        for (const std::int32_t k : pos) {
            if (k < 0 || k >= count) continue;
            f.node_ids.push_back(e->nodes[k]);
            f.coords.push_back(position(e->nodes[k]));
        }
        if (f.node_ids.size() < 2) continue;
        for (const V3& p : f.coords)
            for (int d = 0; d < 3; ++d) {
                f.bbox_min[d] = std::min(f.bbox_min[d], p[d]);
                f.bbox_max[d] = std::max(f.bbox_max[d], p[d]);
            }
        const std::string& t = e->type;
        const bool plane = is_plane_stress(t) || is_plane_strain_quad(t);
        // The centroid lets master_face_normal and the search orient a face outward. Faces without
        // one rely on node order and side alone.
        if ((plane && e->nodes.size() >= 3) || (!plane && is_solid(t) && e->nodes.size() >= 4)) {
            f.centroid = element_mean(*e, position);
            f.has_centroid = true;
        }
        data.faces.push_back(std::move(f));
    }
    for (std::size_t i = 0; i < data.faces.size(); ++i) {
        const MasterFaceData& f = data.faces[i];
        if (f.node_ids.size() < 3) continue;
        for (std::size_t k = 0; k < f.node_ids.size(); ++k) {
            const std::int32_t a = f.node_ids[k];
            const std::int32_t b = f.node_ids[(k + 1) % f.node_ids.size()];
            // The smaller node number goes first, so neighbours that walk an edge in opposite
            // directions, 3 to 7 and 7 to 3, share one key.
            data.edge_faces[{std::min(a, b), std::max(a, b)}].push_back(static_cast<std::int32_t>(i));
        }
    }
    std::vector<V3> normals;
    normals.reserve(data.faces.size());
    for (const MasterFaceData& f : data.faces) normals.push_back(master_face_normal(f));
    for (std::size_t i = 0; i < data.faces.size(); ++i) {
        MasterFaceData& f = data.faces[i];
        if (f.node_ids.size() < 3) continue;
        f.feature_edges.assign(f.node_ids.size(), false);
        for (std::size_t k = 0; k < f.node_ids.size(); ++k) {
            const std::int32_t a = f.node_ids[k];
            const std::int32_t b = f.node_ids[(k + 1) % f.node_ids.size()];
            const auto& list = data.edge_faces[{std::min(a, b), std::max(a, b)}];
            // An edge is a feature when no other face shares it, or when some other face's normal
            // is more than about 45.6 degrees away (cosine below 0.7). A cube's edge gives 0 and
            // is marked; two coplanar faces with the same orientation give 1 and are not.
            bool feature = list.size() == 1;
            for (const std::int32_t other : list)
                if (other != static_cast<std::int32_t>(i) && dot(normals[other], normals[i]) < 0.7) feature = true;
            f.feature_edges[k] = feature;
        }
        // The search uses this list to pass over a face when the point lies less deep behind
        // another face of the same element.
        if (f.has_centroid && f.coords.size() >= 3)
            data.faces_by_element[f.element].push_back(static_cast<std::int32_t>(i));
    }
    return data;
}

}  // namespace quellarion
