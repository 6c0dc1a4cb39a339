/*
 * Measures contact faces and their elements in the initial mesh, and identifies solid faces by
 * their nodes. The length functions first resolve an element and face to checked local positions,
 * then choose a formula by node count or element type. The interior-face search gives each solid
 * face an order-free key and an outward normal, sorts by key and looks for opposed normals within
 * equal keys. The results depend only on the model passed in, so they can be formed once and
 * reused while the mesh stays the same.
 */
#include "contact/geometry/facet_lengths.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "base/vec3.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

namespace {

// Local node positions of a face; every 2-node element has the one face of its two nodes.
std::vector<std::int32_t> face_positions(const Element& element, std::int32_t face) {
    if (element.nodes.size() == 2) return {0, 1};
    return element_face_local_nodes(element.type, face);
}

const V3& coords(const Model& model, std::int32_t node) { return model.nodes.at(node); }

double quad_area(const V3& p0, const V3& p1, const V3& p2, const V3& p3) {
    // Half the cross product of the diagonals is the exact area of a flat quadrilateral. For the
    // unit square the diagonals (1,1) and (-1,1) give 2, hence 1.
    return 0.5 * norm(cross(sub(p2, p0), sub(p3, p1)));
}

double thickness_of(const Model& model, std::int32_t element_id, const std::string& type) {
    // Only plane-stress elements carry a thickness here. Others, and sections without an entry,
    // count as 1, so dividing by it changes nothing.
    if (!is_plane_stress(type)) return 1.0;
    const auto it = model.section_thicknesses.find(elset_of_element(model, element_id));
    return it == model.section_thicknesses.end() ? 1.0 : it->second;
}

double tet_volume(const V3& a, const V3& b, const V3& c, const V3& d) {
    // The absolute value makes the volume independent of node order.
    return std::abs(dot(sub(b, a), cross(sub(c, a), sub(d, a)))) / 6.0;
}

bool is_hexahedron(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::C3D8, ElementKind::C3D8R, ElementKind::C3D8I, ElementKind::DC3D8,
                                       ElementKind::C3D8RH, ElementKind::C3D8IH);
}

// The element of a face with two or more local nodes, all within its node
// list; null when the face cannot be measured.
const Element* measurable_face(const Model& model, std::int32_t element_id, std::int32_t face,
                               std::vector<std::int32_t>& pos) {
    // Callers index the element's nodes through pos without further checks, so each position is
    // tested here first. The returned pointer refers into the model and lives only as long as that
    // element does.
    const auto it = model.elements.find(element_id);
    if (it == model.elements.end()) return nullptr;
    pos = face_positions(it->second, face);
    if (pos.size() < 2) return nullptr;
    const auto count = static_cast<std::int32_t>(it->second.nodes.size());
    for (const std::int32_t p : pos)
        if (p < 0 || p >= count) return nullptr;
    return &it->second;
}

}  // namespace

double contact_facet_characteristic_length(const Model& model, std::int32_t element_id,
                                           std::int32_t face) {
    std::vector<std::int32_t> pos;
    const Element* found = measurable_face(model, element_id, face, pos);
    if (found == nullptr) return 0.0;
    const Element& e = *found;
    const auto point = [&](std::size_t k) -> const V3& { return coords(model, e.nodes[pos[k]]); };
    if (pos.size() == 2) return norm(sub(point(1), point(0)));
    if (pos.size() == 3)
        return std::sqrt(0.5 * norm(cross(sub(point(1), point(0)), sub(point(2), point(0)))));
    // A square face of side 2 has area 4 and so length 2. Only the first four positions are read.
    return std::sqrt(quad_area(point(0), point(1), point(2), point(3)));
}

double plane_friction_characteristic_length(const Model& model, double area,
                                            std::int32_t element_id, std::int32_t face) {
    // The negated comparison also sends a negative or undefined area to the face's own length. An
    // element id of 0 or less means that no element is known.
    if (!(area > 1e-16))
        return element_id > 0 ? contact_facet_characteristic_length(model, element_id, face) : 0.0;
    const auto it = element_id > 0 ? model.elements.find(element_id) : model.elements.end();
    if (it == model.elements.end()) return 2.0 * area;
    const double t = thickness_of(model, element_id, it->second.type);
    // A lone segment of length h gives each end node the area h t / 2, and this inverts it: area
    // 0.05 with thickness 0.1 gives 1.
    const double h = 2.0 * area / std::max(1e-16, t);
    return h > 1e-16 ? h : contact_facet_characteristic_length(model, element_id, face);
}

double contact_face_normal_length(const Model& model, std::int32_t element_id, std::int32_t face) {
    std::vector<std::int32_t> pos;
    const Element* found = measurable_face(model, element_id, face, pos);
    if (found == nullptr) return 0.0;
    const Element& e = *found;
    const auto fp = [&](std::size_t k) -> const V3& { return coords(model, e.nodes[pos[k]]); };
    const auto np = [&](std::size_t k) -> const V3& { return coords(model, e.nodes[k]); };
    const std::string& t = e.type;
    if (is_hexahedron(t)) {
        if (e.nodes.size() < 8 || pos.size() < 4) return 0.0;
        const double area = quad_area(fp(0), fp(1), fp(2), fp(3));
        if (area < 1e-16) return 0.0;
        // The mean of the eight corners is the common apex of the tetrahedra below.
        V3 c{0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < 8; ++k)
            for (int d = 0; d < 3; ++d) c[d] += np(k)[d] / 8.0;
        // Local corner numbers of the six faces, each in boundary order. The loop splits a face
        // along the diagonal from its first to its third corner, so an entry out of boundary order
        // would give wrong triangles.
        static constexpr int kFaces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                             {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
        // Two tetrahedra per face make twelve; in a unit cube each has volume 1/12 and they sum to
        // 1. A box of 2 x 3 x 0.5 measured at its 2 x 3 face then returns 3 / 6 = 0.5.
        double volume = 0.0;
        for (const auto& f : kFaces) {
            const V3 &a = np(f[0]), &b = np(f[1]), &cc = np(f[2]), &d = np(f[3]);
            volume += tet_volume(a, cc, d, c) + tet_volume(a, b, cc, c);
        }
        return volume / area;
    }
    if (element_traits(t).is_one_of(ElementKind::C3D4, ElementKind::DC3D4)) {
        if (e.nodes.size() < 4 || pos.size() < 3) return 0.0;
        const double area = 0.5 * norm(cross(sub(fp(1), fp(0)), sub(fp(2), fp(0))));
        if (area < 1e-16) return 0.0;
        // This is a third of the tetrahedron's height over the face: height 3 on area 2 has volume
        // 2 and returns 1.
        return tet_volume(np(0), np(1), np(2), np(3)) / area;
    }
    if (is_plane_stress(t) ||
        element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE3, ElementKind::CPE4I, ElementKind::CPE4R)) {
        if (e.nodes.size() < 3) return contact_facet_characteristic_length(model, element_id, face);
        const double edge = norm(sub(fp(1), fp(0)));
        if (edge < 1e-16) return 0.0;
        const double thickness = thickness_of(model, element_id, t);
        // Only three- and four-node elements get an area; with another node count it stays 0 and
        // the length is 0. The triangle uses the z component alone, so it is measured in the x-y
        // plane.
        double area = 0.0;
        if (e.nodes.size() == 4)
            area = quad_area(np(0), np(1), np(2), np(3));
        else if (e.nodes.size() == 3)
            area = 0.5 * std::abs(cross(sub(np(1), np(0)), sub(np(2), np(0)))[2]);
        if (area < 1e-16) return 0.0;
        return area * thickness / edge;
    }
    return contact_facet_characteristic_length(model, element_id, face);
}

SolidFaceKey make_solid_face_key(const Element& element, const std::vector<std::int32_t>& positions) {
    SolidFaceKey key{0, 0, 0, 0};
    if (positions.size() != 3 && positions.size() != 4) return key;
    const auto count = static_cast<std::int32_t>(element.nodes.size());
    for (const std::int32_t p : positions)
        if (p < 0 || p >= count) return key;
    const std::size_t n = positions.size();
    // Nodes 7, 3, 9 become {3, 7, 9, 0}. Only the first n entries are sorted, which keeps the
    // triangle's 0 in last place and lets two elements name a shared face alike whatever their
    // node order.
    for (std::size_t k = 0; k < n; ++k) key[k] = element.nodes[positions[k]];
    // Insertion sort of at most four ids (std::sort trips a bounds warning here).
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && key[j - 1] > key[j]; --j) std::swap(key[j - 1], key[j]);
    return key;
}

std::set<SolidFaceKey> build_interior_solid_faces(const Model& model) {
    // Flat list sorted once: a map node per face made this the costliest part of a contact call.
    std::vector<std::pair<SolidFaceKey, V3>> normals;
    normals.reserve(6 * model.elements.size());
    for (const auto& [id, e] : model.elements) {
        if (!is_solid(e.type) || e.nodes.size() < 4) continue;
        V3 c{0.0, 0.0, 0.0};
        bool complete = true;
        for (const std::int32_t n : e.nodes) {
            const auto it = model.nodes.find(n);
            if (it == model.nodes.end()) {
                complete = false;
                break;
            }
            for (int d = 0; d < 3; ++d) c[d] += it->second[d];
        }
        // An element with a missing node contributes no faces at all; this also keeps the
        // coordinate lookups below from throwing.
        if (!complete) continue;
        c = scale(c, 1.0 / static_cast<double>(e.nodes.size()));
        // Face numbers start at 1. Numbers that yield neither three nor four positions are
        // skipped, so one loop serves all solid shapes.
        for (std::int32_t face = 1; face <= 6; ++face) {
            const std::vector<std::int32_t> pos = element_face_local_nodes(e.type, face);
            if (pos.size() != 3 && pos.size() != 4) continue;
            const SolidFaceKey key = make_solid_face_key(e, pos);
            // Drops the all-zero key of an unusable face, which would otherwise group unrelated
            // faces together.
            if (!(key[0] > 0)) continue;
            std::vector<V3> p;
            for (const std::int32_t k : pos) p.push_back(coords(model, e.nodes[k]));
            V3 n = p.size() == 3 ? cross(sub(p[1], p[0]), sub(p[2], p[0]))
                                 : cross(sub(p[2], p[0]), sub(p[3], p[1]));
            const double length = norm(n);
            if (length < 1e-30) continue;
            n = scale(n, 1.0 / length);
            V3 centroid{0.0, 0.0, 0.0};
            for (const V3& q : p)
                for (int d = 0; d < 3; ++d) centroid[d] += q[d] / static_cast<double>(p.size());
            // The normal is turned away from the element's centre, so its direction no longer
            // depends on node order. Two elements on either side of a face therefore get opposite
            // normals.
            if (dot(sub(centroid, c), n) < 0.0) n = scale(n, -1.0);
            normals.emplace_back(key, n);
        }
    }
    // Sorting brings equal keys next to each other, which the run scan below relies on.
    std::stable_sort(normals.begin(), normals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<SolidFaceKey> interior;
    for (std::size_t begin = 0; begin < normals.size();) {
        std::size_t end = begin + 1;
        while (end < normals.size() && normals[end].first == normals[begin].first) ++end;
        bool opposed = false;
        // Unit normals with a product below -0.5 are more than 120 degrees apart. Neighbours
        // across a flat face give -1 and mark it interior; two elements stacked on the same side
        // give +1 and do not.
        for (std::size_t i = begin; i < end && !opposed; ++i)
            for (std::size_t j = i + 1; j < end && !opposed; ++j)
                opposed = dot(normals[i].second, normals[j].second) < -0.5;
        // Runs come in ascending key order, so the end is the right hint and insertion stays
        // cheap.
        if (opposed) interior.insert(interior.end(), normals[begin].first);
        begin = end;
    }
    return interior;
}

SlaveFacesOfNodes first_slave_faces_of_nodes(const Model& model, const SurfaceDef& surface) {
    SlaveFacesOfNodes first;
    for (const auto& [eid, f] : surface.faces) {
        const auto it = model.elements.find(eid);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        const auto count = static_cast<std::int32_t>(e.nodes.size());
        // try_emplace keeps an existing entry, so the order of surface.faces decides which face a
        // shared node gets.
        for (const std::int32_t p : face_positions(e, f))
            if (p >= 0 && p < count) first.try_emplace(e.nodes[p], eid, f);
    }
    return first;
}

void offset_shell_surface_coords(std::vector<std::array<double, 3>>& points, int side,
                                 double thickness) {
    if (!(thickness > 1e-16) || points.size() < 3) return;
    // The two edges at the first corner span the normal: points 1 and 3 for a quadrilateral, 1 and
    // 2 for a triangle. Reversing the node order reverses the shift.
    const V3 n = cross(sub(points[1], points[0]), sub(points.back(), points[0]));
    const double length = norm(n);
    if (length < 1e-30) return;
    const V3 unit = scale(n, 1.0 / length);
    if (norm(unit) < 1e-14) return;
    // Side 1 with thickness 0.2 moves the face by 0.1 along its normal, side -1 by 0.1 against it.
    const V3 shift = scale(unit, side * thickness / 2.0);
    for (V3& p : points)
        for (int d = 0; d < 3; ++d) p[d] += shift[d];
}

}  // namespace quellarion
