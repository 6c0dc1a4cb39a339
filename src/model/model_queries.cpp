/*
 * Answers questions about a Model by scanning its maps, keeping no results between calls. An
 * element's section set comes from the element-property index when one is open for the model,
 * otherwise from a search through the section maps and sets. Surface queries turn (element, face)
 * pairs into node ids: the face table gives local positions, and the element's own node list turns
 * these into global ids. Lookups that find nothing mostly answer with a neutral value (-1, 1.0, an
 * empty list), so callers must check for it. finalize_model_flags is the one function here that
 * changes the model.
 */
#include "model/model_queries.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using Faces = std::initializer_list<std::initializer_list<std::int32_t>>;

// Face numbers start at 1 while the list starts at 0, so face 1 takes the first entry. The range
// check must come before the pointer arithmetic; a face outside the list selects no nodes.
std::vector<std::int32_t> pick(Faces faces, std::int32_t face) {
    if (face < 1 || face > static_cast<std::int32_t>(faces.size())) return {};
    return std::vector<std::int32_t>(*(faces.begin() + (face - 1)));
}

// Linear in the size of the set. A section name with no element set behind it counts as not
// listing the element, so the caller's search moves on.
bool set_lists(const Model& model, const std::string& set_name, std::int32_t element_id) {
    auto set = model.elsets.find(set_name);
    if (set == model.elsets.end()) return false;
    for (std::int32_t id : set->second) {
        if (id == element_id) return true;
    }
    return false;
}

}  // namespace

// Equations are numbered node by node. With 6 DOFs per node, DOF 3 of the node at index 2 gets 2 *
// 6 + 3 - 1 = 14.
std::int32_t gdof(const DofMap& dof_map, std::int32_t node_id, std::int32_t dof) {
    if (dof <= 0 || dof > dof_map.dofs_per_node) return -1;
    auto it = dof_map.node_index.find(node_id);
    if (it == dof_map.node_index.end()) return -1;
    return it->second * dof_map.dofs_per_node + dof - 1;
}

double typical_length(const Model& model) {
    if (model.elements.empty() || model.nodes.size() < 2) return 1.0;
    double sum = 0.0;
    int count = 0;
    for (const auto& [id, element] : model.elements) {
        // Elements with fewer than two nodes are passed over before counting, so they do not use
        // up any of the 33 samples.
        if (element.nodes.size() < 2) continue;
        const auto& a = model.nodes.at(element.nodes[0]);
        const auto& b = model.nodes.at(element.nodes[1]);
        sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2]));
        if (++count == 33) break;
    }
    return count > 0 ? sum / count : 1.0;
}

double typical_modulus(const Model& model) {
    if (model.materials.empty()) return 1e6;
    const double e = model.materials.begin()->second.youngs_modulus;
    // Written so that a NaN modulus fails the comparison and also yields 1.0.
    return e > 1.0 ? e : 1.0;
}

double model_extent_diagonal(const Model& model) {
    if (model.nodes.empty()) return 1.0;
    // The bounds start inverted so that the first node replaces them all. A single node leaves lo
    // equal to hi and gives a diagonal of 0, not the 1.0 of an empty model.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& [id, x] : model.nodes) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], x[k]);
            hi[k] = std::max(hi[k], x[k]);
        }
    }
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    return std::sqrt(d2);
}

void finalize_model_flags(Model& model) {
    if (!model.couplings.empty() || !model.rigid_bodies.empty()) model.rotations_needed = true;
    for (const auto& [id, element] : model.elements) {
        if (is_shell(element.type) || is_beam(element.type) || traits_of(element).is(ElementKind::CONN3D2)) {
            model.rotations_needed = true;
            break;
        }
    }
}

std::string elset_of_element(const Model& model, std::int32_t element_id) {
    if (const ElementPropertyIndex* index = current_element_property_index(model)) {
        // An entry without a set is a final answer and returns "". Only an element the index has
        // no entry for falls through to the slower search below.
        if (const ElementPropertyIndex::Entry* e = index->find(element_id)) {
            return e->elset ? *e->elset : std::string();
        }
    }
    // The maps are ordered by name, so an element listed in two section sets "A" and "B" gets "A".
    // The order of the four loops matters too: sets without a section come last, so they cannot
    // hide one that carries section data.
    for (const auto& [name, value] : model.section_materials) {
        if (set_lists(model, name, element_id)) return name;
    }
    for (const auto& [name, value] : model.connector_section_materials) {
        if (set_lists(model, name, element_id)) return name;
    }
    for (const auto& [name, value] : model.connector_sections) {
        if (set_lists(model, name, element_id)) return name;
    }
    for (const auto& [name, ids] : model.elsets) {
        if (set_lists(model, name, element_id)) return name;
    }
    // No set lists it: an unrelated first set would give it foreign section data.
    return {};
}

std::vector<std::int32_t> element_face_local_nodes(const std::string& t, std::int32_t face) {
    if (type_is_one_of(t, "C3D8", "C3D8R", "C3D8I", "C3D8RH", "C3D8IH", "DC3D8")) {
        // With nodes 0-3 running counterclockwise as seen from the 4-7 side, each face is listed
        // so that its right-hand normal points into the element. Reordering a face would flip that
        // direction.
        return pick({{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3},
                     {3, 7, 4, 0}},
                    face);
    }
    if (type_is_one_of(t, "C3D20", "C3D20R", "DC3D20")) {
        // Nodes 8-11 lie on the bottom edges, 12-15 on the top and 16-19 on the uprights. Each
        // mid-side node follows the corner order: in face 3, 16 lies between 0 and 4, 12 between 4
        // and 5, 17 between 5 and 1, and 8 between 1 and 0.
        return pick({{0, 1, 2, 3, 8, 9, 10, 11},
                     {4, 7, 6, 5, 15, 14, 13, 12},
                     {0, 4, 5, 1, 16, 12, 17, 8},
                     {1, 5, 6, 2, 17, 13, 18, 9},
                     {2, 6, 7, 3, 18, 14, 19, 10},
                     {3, 7, 4, 0, 19, 15, 16, 11}},
                    face);
    }
    if (type_is_one_of(t, "C3D4", "DC3D4")) {
        return pick({{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}}, face);
    }
    if (type_is_one_of(t, "C3D10", "C3D10M", "DC3D10")) {
        // Mid-side nodes 4, 5, 6 belong to edges 0-1, 1-2, 2-0, and 7, 8, 9 to the edges from 0,
        // 1, 2 up to node 3.
        return pick({{0, 1, 2, 4, 5, 6}, {0, 3, 1, 7, 8, 4}, {1, 3, 2, 8, 9, 5},
                     {2, 3, 0, 9, 7, 6}},
                    face);
    }
    if (type_is_one_of(t, "C3D6", "DC3D6")) {
        return pick({{0, 1, 2}, {3, 5, 4}, {0, 3, 4, 1}, {1, 4, 5, 2}, {2, 5, 3, 0}}, face);
    }
    // Corners, then the mid-side nodes edge by edge in the corners' order:
    // 6-8 on the bottom triangle, 9-11 on the top, 12-14 on the upright edges.
    if (type_is_one_of(t, "C3D15", "DC3D15")) {
        return pick({{0, 1, 2, 6, 7, 8},
                     {3, 5, 4, 11, 10, 9},
                     {0, 3, 4, 1, 12, 9, 13, 6},
                     {1, 4, 5, 2, 13, 10, 14, 7},
                     {2, 5, 3, 0, 14, 11, 12, 8}},
                    face);
    }
    if (type_is_one_of(t, "CPE3", "CPS3", "CAX3")) return pick({{0, 1}, {1, 2}, {2, 0}}, face);
    // CPE4R shares the CPE4 edges: without them its face loads and surfaces
    // would silently select no nodes.
    if (type_is_one_of(t, "CPE4", "CPE4I", "CPE4R", "CPS4", "CPS4I", "CPS4R", "CAX4", "CAX4R")) {
        return pick({{0, 1}, {1, 2}, {2, 3}, {3, 0}}, face);
    }
    // Quadratic plane edges run end, middle, end, so the mid-side node is the second of three. The
    // solid faces above put all corners first, so code that weights nodes by position must tell
    // the two apart.
    if (type_is_one_of(t, "CPS6", "CPS6M")) return pick({{0, 3, 1}, {1, 4, 2}, {2, 5, 0}}, face);
    if (type_is_one_of(t, "CPS8", "CPS8R")) {
        return pick({{0, 4, 1}, {1, 5, 2}, {2, 6, 3}, {3, 7, 0}}, face);
    }
    // From here to the eight-node shells the face number is not looked at: any value gives the
    // same nodes. The list can be longer than the element's own node list, so callers must check
    // each position, as surface_nodes does.
    if (type_is_one_of(t, "S3", "S3R", "SAX1", "SAX2", "R3D3")) return {0, 1, 2};
    if (type_is_one_of(t, "S4", "S4R", "SAXA12", "SAXA22", "R3D4")) return {0, 1, 2, 3};
    const ElementKind kind = element_kind(t);
    if (kind == ElementKind::STRI65) return {0, 1, 2, 3, 4, 5};
    if (type_is_one_of(t, "S8R", "S8R5", "S9R5")) return {0, 1, 2, 3, 4, 5, 6, 7};
    if (kind == ElementKind::M3D3 || kind == ElementKind::M3D4) {
        if (face != 1) throw std::runtime_error("膜仅支持参考表面压力");
        return kind == ElementKind::M3D3 ? std::vector<std::int32_t>{0, 1, 2}
                           : std::vector<std::int32_t>{0, 1, 2, 3};
    }
    return {};
}

std::vector<std::int32_t> surface_nodes(const Model& model, const SurfaceDef& surface) {
    std::vector<std::int32_t> out = surface.nodes;
    // Seeded with the stored nodes so that faces add only new ones. Faces 1 and 3 of one C3D8 add
    // local nodes 0, 1, 2, 3 and then 4, 5, since 0 and 1 are already seen. Duplicates among the
    // stored nodes themselves stay.
    std::unordered_set<std::int32_t> seen(out.begin(), out.end());
    for (const auto& [element_id, face] : surface.faces) {
        auto it = model.elements.find(element_id);
        if (it == model.elements.end()) continue;
        const Element& element = it->second;
        for (std::int32_t local : element_face_local_nodes(element.type, face)) {
            if (local < 0 || local >= static_cast<std::int32_t>(element.nodes.size())) continue;
            const std::int32_t node = element.nodes[local];
            if (seen.insert(node).second) out.push_back(node);
        }
    }
    return out;
}

bool node_set_inside_surface(const Model& model, const std::string& nset, const std::string& surface) {
    const auto s = model.surfaces.find(surface);
    const auto n = model.nsets.find(nset);
    // A surface defined only by element faces has no stored nodes and gives false here; its faces
    // are not expanded. An existing but empty node set passes, as the loop finds nothing outside.
    if (s == model.surfaces.end() || s->second.nodes.empty() || n == model.nsets.end()) return false;
    const std::set<std::int32_t> nodes(s->second.nodes.begin(), s->second.nodes.end());
    for (std::int32_t id : n->second)
        if (nodes.count(id) == 0) return false;
    return true;
}

}  // namespace quellarion
