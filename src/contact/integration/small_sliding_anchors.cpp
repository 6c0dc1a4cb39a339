/*
 * Builds, for one contact pair, the list of anchors that tie pieces of the slave surface to a
 * master face, its normal and a starting gap. Node-to-surface pairs get one anchor per slave node
 * that finds a master face; surface-to-surface pairs get theirs from the slave faces, with vertex
 * fallbacks added before the whole list is merged. *CLEARANCE data then overwrite gaps in the
 * finished list. The result is cached in the pair's holder, and emptying that holder makes the
 * next request build anew.
 */
#include "contact/integration/small_sliding_anchors.hpp"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/whole_int.hpp"
#include "base/vec3.hpp"
#include "contact/geometry/anchor_master_faces.hpp"
#include "contact/integration/anchor_merging.hpp"
#include "contact/integration/anchor_quadrature.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

using vec3::cross;
using vec3::norm;
using vec3::sub;
using vec3::V3;

namespace {

// Tributary area of every node of the slave faces: each face's area shared
// equally among its nodes.
std::unordered_map<std::int32_t, double> nodal_areas(const Model& model, const SurfaceDef& slave) {
    std::unordered_map<std::int32_t, double> areas;
    for (const auto& [eid, face_no] : slave.faces) {
        const auto it = model.elements.find(eid);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        // A two-node element is its own face, so its face number is not looked at.
        const std::vector<std::int32_t> local =
            e.nodes.size() == 2 ? std::vector<std::int32_t>{0, 1} : element_face_local_nodes(e.type, face_no);
        const std::size_t n = local.size();
        if (n < 2) continue;
        const auto count = static_cast<std::int32_t>(e.nodes.size());
        const std::size_t used = n == 2 ? 2 : (n == 3 ? 3 : 4);
        bool inside = true;
        // The corner indices are checked before the lambda below uses them, since it indexes the
        // element's node list unchecked.
        for (std::size_t k = 0; k < used; ++k)
            if (local[k] < 0 || local[k] >= count) inside = false;
        if (!inside) continue;
        const auto at = [&](std::size_t k) -> const V3& {
            return model.nodes.at(e.nodes[static_cast<std::size_t>(local[k])]);
        };
        double area = 0.0;
        if (n == 2) {
            // A plane solid's edge becomes an area through its section thickness; without a
            // section entry the edge counts per unit thickness.
            double thickness = 1.0;
            if (anchor_plane_solid(e.type)) {
                const auto t = model.section_thicknesses.find(elset_of_element(model, eid));
                if (t != model.section_thicknesses.end()) thickness = t->second;
            }
            area = std::hypot(at(1)[0] - at(0)[0], at(1)[1] - at(0)[1]) * thickness;
        } else if (n == 3) {
            area = 0.5 * norm(cross(sub(at(1), at(0)), sub(at(2), at(0))));
        } else {
            // Half the cross product of the diagonals: a unit square has diagonals (1,1) and
            // (-1,1), giving 2 / 2 = 1, so each of its four nodes receives 0.25.
            area = 0.5 * norm(cross(sub(at(2), at(0)), sub(at(3), at(1))));
        }
        for (const std::int32_t k : local)
            if (k >= 0 && k < count) areas[e.nodes[static_cast<std::size_t>(k)]] += area / static_cast<double>(n);
    }
    return areas;
}

void node_to_surface_anchors(const Model& model, const SurfaceDef& slave, const AnchorMasterFaces& faces,
                             std::vector<SmallSlidingPoint>& anchors) {
    const auto areas = nodal_areas(model, slave);
    for (const std::int32_t node : surface_nodes(model, slave)) {
        const V3& x = model.nodes.at(node);
        SmallSlidingPoint a;
        std::int32_t index = -1;
        // A slave node with no master face in reach gets no anchor, so the list can be shorter
        // than the node set.
        if (!find_anchor_master_face(faces, x, index, a.initial_gap, a.normal, a.master_weights) || index < 0)
            continue;
        const MasterFaceData& m = faces.master.faces[static_cast<std::size_t>(index)];
        a.slave_nodes = {node};
        a.slave_weights = {1.0};
        a.master_element = m.element;
        a.master_face_no = m.face_no;
        a.master_nodes = m.node_ids;
        const auto area = areas.find(node);
        // A node whose faces gave no usable area stands for a unit area, so that its anchor never
        // carries a zero weight.
        a.area = area != areas.end() && area->second > 1e-12 ? area->second : 1.0;
        anchors.push_back(std::move(a));
    }
}

[[noreturn]] void unknown_clearance_name(const std::string& name) {
    throw std::runtime_error("*CLEARANCE: unknown node or node set " + name);
}

// The name must read as a whole number; the id is not looked up in the model, and one that no
// anchor carries changes no gap.
std::int32_t clearance_node_id(const std::string& name) {
    int id = 0;
    if (!read_whole_int(name, id)) unknown_clearance_name(name);
    return id;
}

void apply_clearances(const Model& model, const ContactPairDef& pair, std::vector<SmallSlidingPoint>& anchors) {
    // Matching clearances are applied in model order, so a later one works on the gaps an earlier
    // one left.
    for (const ClearanceDef& c : model.clearances) {
        if (c.slave != pair.slave || c.master != pair.master) continue;
        if (c.value_given) {
            for (SmallSlidingPoint& a : anchors) a.initial_gap = c.value;
            continue;
        }
        std::map<std::int32_t, double> by_node;
        for (const ClearanceEntry& entry : c.entries) {
            // A node set is tried before a node id, and a node listed twice keeps the value of its
            // last entry.
            if (const auto set = model.nsets.find(entry.name); set != model.nsets.end()) {
                for (const std::int32_t node : set->second) by_node[node] = entry.value;
                continue;
            }
            by_node[clearance_node_id(entry.name)] = entry.value;
        }
        for (SmallSlidingPoint& a : anchors) {
            double weight = 0.0, sum = 0.0;
            for (std::size_t i = 0; i < a.slave_nodes.size(); ++i) {
                const double w = i < a.slave_weights.size() ? a.slave_weights[i] : 0.0;
                const auto it = by_node.find(a.slave_nodes[i]);
                // A node without an entry votes with the anchor's present gap. With weights 0.75
                // and 0.25, a clearance of 0.1 on the first node alone and a gap of 0.02, the new
                // gap is 0.075 + 0.005 = 0.08.
                sum += w * (it == by_node.end() ? a.initial_gap : it->second);
                weight += w;
            }
            if (weight > 0.0) a.initial_gap = sum / weight;
        }
    }
}

}  // namespace

void build_small_sliding_anchors_geometric(const Model& model, const ContactPairDef& pair,
                                           std::vector<SmallSlidingPoint>& anchors, bool clamp_segments) {
    // Cleared before the surfaces are looked up, so a missing surface leaves an empty list and not
    // an old one.
    anchors.clear();
    const auto slave = model.surfaces.find(pair.slave);
    const auto master = model.surfaces.find(pair.master);
    if (slave == model.surfaces.end() || master == model.surfaces.end()) return;
    const std::set<SolidFaceKey> interior = build_interior_solid_faces(model);
    AnchorMasterFaces faces = build_anchor_master_faces(model, master->second, pair.general_contact_pair, interior);
    faces.clamp_segments = clamp_segments;
    if (!surface_to_surface_type(pair)) {
        node_to_surface_anchors(model, slave->second, faces, anchors);
        return;
    }
    TriangleVertexFallbacks fallbacks;
    build_slave_face_anchors(model, slave->second, faces, interior, anchors, fallbacks);
    // The fallbacks collected during the face pass must join the list before merging, which then
    // sees both kinds together.
    add_vertex_fallback_anchors(faces, fallbacks, anchors);
    merge_anchors_by_owner(anchors, faces.typical_length);
}

void build_small_sliding_anchors(const Model& model, const ContactPairDef& pair,
                                 std::vector<SmallSlidingPoint>& anchors, bool clamp_segments) {
    build_small_sliding_anchors_geometric(model, pair, anchors, clamp_segments);
    // Clearances come last because they average over the slave nodes and weights of the anchors as
    // merged.
    apply_clearances(model, pair, anchors);
}

const std::vector<SmallSlidingPoint>& ensure_anchors(const Model& model, const ContactPairDef& pair,
                                                     bool clamp_segments) {
    // The holder is shared by every working copy of the pair; an empty list is an unbuilt one.
    std::vector<SmallSlidingPoint>& held = *pair.small_sliding_anchors;
    // A pair that yields no anchors is built again on every call, and clamp_segments has an effect
    // just in the call that builds.
    if (held.empty()) {
        // Built aside, so a *CLEARANCE error leaves the holder unbuilt.
        std::vector<SmallSlidingPoint> built;
        build_small_sliding_anchors(model, pair, built, clamp_segments);
        held = std::move(built);
    }
    return held;
}

}  // namespace quellarion
