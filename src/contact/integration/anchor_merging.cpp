/*
 * Turns leftover triangle vertices into single-node anchors and condenses the anchors of one owner
 * node into area-weighted means. Both entry points edit the same anchor vector: the first only
 * appends, the second rebuilds it. A fallback is added just for a node that owns no anchor yet, so
 * it is alone in its group and passes through the merge unchanged. An owner number below 1 means
 * that the anchor belongs to no node and is not merged.
 */
#include "contact/integration/anchor_merging.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "base/vec3.hpp"

namespace quellarion {

using vec3::add;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

void add_vertex_fallback_anchors(const AnchorMasterFaces& faces, const TriangleVertexFallbacks& fallbacks,
                                 std::vector<SmallSlidingPoint>& anchors) {
    if (fallbacks.empty()) return;
    std::set<std::int32_t> owners;
    for (const SmallSlidingPoint& a : anchors)
        if (a.owner_node > 0) owners.insert(a.owner_node);
    for (const auto& [node, entry] : fallbacks) {
        // The negated comparison also drops a NaN area. The set need not grow inside the loop,
        // because the map holds each node once.
        if (owners.count(node) || !(entry.area > 1e-16)) continue;
        SmallSlidingPoint a;
        std::int32_t index = -1;
        const std::optional<V3> reference = entry.has_normal ? std::optional<V3>(entry.normal) : std::nullopt;
        if (!find_anchor_master_face(faces, entry.point, index, a.initial_gap, a.normal, a.master_weights, reference) ||
            index < 0)
            continue;
        const MasterFaceData& m = faces.master.faces[static_cast<std::size_t>(index)];
        a.slave_nodes = {node};
        a.slave_weights = {1.0};
        a.slave_offset = entry.offset;
        a.owner_node = node;
        a.anchor_id = entry.anchor_id;
        a.master_element = m.element;
        a.master_face_no = m.face_no;
        a.master_nodes = m.node_ids;
        a.area = entry.area;
        anchors.push_back(std::move(a));
    }
}

namespace {

void weigh(std::map<std::int32_t, double>& sums, const std::vector<std::int32_t>& nodes,
           const std::vector<double>& weights, double area) {
    // A node shared by several members adds up in one entry. Lists of unequal length are read only
    // as far as both reach.
    for (std::size_t k = 0; k < nodes.size() && k < weights.size(); ++k) sums[nodes[k]] += area * weights[k];
}

SmallSlidingPoint merged_anchor(const std::vector<const SmallSlidingPoint*>& members, std::int32_t owner,
                                std::size_t seed_position) {
    double total = 0.0, gap = 0.0;
    V3 normal{0.0, 0.0, 0.0}, offset{0.0, 0.0, 0.0};
    std::map<std::int32_t, double> slave, master;
    std::map<std::pair<std::int32_t, std::int32_t>, double> by_face;
    std::vector<std::pair<std::int32_t, std::int32_t>> face_order;
    for (const SmallSlidingPoint* m : members) {
        const double a = m->area;
        total += a;
        normal = add(normal, scale(m->normal, a));
        offset = add(offset, scale(m->slave_offset, a));
        gap += a * m->initial_gap;
        weigh(slave, m->slave_nodes, m->slave_weights, a);
        weigh(master, m->master_nodes, m->master_weights, a);
        by_face[{m->master_element, m->master_face_no}] += a;
    }
    SmallSlidingPoint out;
    // The owner goes first, however small its weight. The other nodes follow in ascending number
    // and are dropped at a relative weight of 1e-15 or less, without rescaling the rest.
    if (const auto it = slave.find(owner); it != slave.end()) {
        out.slave_nodes.push_back(owner);
        out.slave_weights.push_back(it->second / total);
    }
    for (const auto& [node, sum] : slave) {
        if (node == owner || !(std::abs(sum) > 1e-15 * total)) continue;
        out.slave_nodes.push_back(node);
        out.slave_weights.push_back(sum / total);
    }
    for (const auto& [node, sum] : master) {
        if (!(std::abs(sum) > 1e-15 * total)) continue;
        out.master_nodes.push_back(node);
        out.master_weights.push_back(sum / total);
    }
    // The map is ordered and the comparison strict, so on equal areas the lowest element number
    // wins, then the lowest face number.
    auto best = by_face.begin();
    for (auto it = by_face.begin(); it != by_face.end(); ++it)
        if (it->second > best->second) best = it;
    out.master_element = best->first.first;
    out.master_face_no = best->first.second;
    out.slave_offset = scale(offset, 1.0 / total);
    out.owner_node = owner;
    // The scan position sits from bit 48 up, so that several merged anchors of one node get
    // different ids: owner 7 at position 2 gives 2^61 + 2^49 + 7. The cast through uint32 keeps
    // sign extension out of the upper bits.
    const std::uint64_t id = (static_cast<std::uint64_t>(seed_position) << 48) ^
                             (static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner)) | (1ULL << 61));
    out.anchor_id = static_cast<std::int64_t>(id);
    const double length = norm(normal);
    out.normal = scale(normal, 1.0 / length);
    // Dividing by the length of the summed normal keeps the gap consistent with the new unit
    // normal. Two members of area 1 and gap 0.1 with perpendicular normals give 0.2 / 1.414 =
    // 0.141, the diagonal distance to the corner where their planes meet.
    out.initial_gap = gap / length;
    out.area = total;
    return out;
}

}  // namespace

void merge_anchors_by_owner(std::vector<SmallSlidingPoint>& anchors, double typical_length) {
    if (anchors.empty()) return;
    std::vector<SmallSlidingPoint> result;
    std::vector<std::int32_t> group_order;
    std::map<std::int32_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const std::int32_t owner = anchors[i].owner_node;
        if (owner < 1) {
            result.push_back(anchors[i]);
            continue;
        }
        auto& g = groups[owner];
        // Records first appearance, so that the result follows creation order and not node number.
        if (g.empty()) group_order.push_back(owner);
        g.push_back(i);
    }
    const double offset_tolerance = 1e-9 * std::max(1.0, typical_length);
    for (const std::int32_t owner : group_order) {
        const std::vector<std::size_t>& g = groups[owner];
        if (g.size() == 1) {
            result.push_back(anchors[g[0]]);
            continue;
        }
        std::vector<bool> assigned(g.size(), false);
        for (std::size_t p = 0; p < g.size(); ++p) {
            if (assigned[p]) continue;
            // The largest unassigned anchor from here on becomes the seed, so position p itself
            // can stay unassigned when it opposes that seed.
            std::size_t seed = p;
            for (std::size_t k = p + 1; k < g.size(); ++k)
                if (!assigned[k] && anchors[g[k]].area > anchors[g[seed]].area) seed = k;
            const SmallSlidingPoint& s = anchors[g[seed]];
            std::vector<const SmallSlidingPoint*> members;
            for (std::size_t k = 0; k < g.size(); ++k) {
                if (assigned[k]) continue;
                const SmallSlidingPoint& m = anchors[g[k]];
                // For unit normals, -0.05 lets directions up to about 93 degrees apart merge.
                // Members are compared with the seed only, not with each other.
                if (k != seed && (dot(m.normal, s.normal) < -0.05 ||
                                  norm(sub(m.slave_offset, s.slave_offset)) > offset_tolerance))
                    continue;
                assigned[k] = true;
                members.push_back(&m);
            }
            double area = 0.0;
            V3 normal{0.0, 0.0, 0.0};
            for (const SmallSlidingPoint* m : members) {
                area += m->area;
                normal = add(normal, scale(m->normal, m->area));
            }
            // merged_anchor divides by the summed area and by the length of the summed normal, so
            // both must be nonzero. Otherwise the members are copied with their ids unchanged.
            if (members.size() > 1 && area > 1e-16 && norm(normal) > 1e-16) {
                result.push_back(merged_anchor(members, owner, p));
            } else {
                for (const SmallSlidingPoint* m : members) result.push_back(*m);
            }
        }
        // Passed over by the scan and opposed to every later seed: kept as it is.
        for (std::size_t k = 0; k < g.size(); ++k)
            if (!assigned[k]) result.push_back(anchors[g[k]]);
    }
    anchors = std::move(result);
}

}  // namespace quellarion
