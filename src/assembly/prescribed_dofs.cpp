/*
 * Collects the DOFs to be held at a given value: those the model prescribes, plus those needed to
 * keep reference nodes, unused nodes, unsupported node groups and plane elements solvable.
 * Collector runs its passes in a fixed order over shared state, and the first pass to record a DOF
 * decides its value. Union-find groups of connected nodes show which parts lack a translation
 * constraint and need automatic supports. The result lists equations in ascending order with
 * parallel values; measure_auto_support_loads can then check whether those supports carry load,
 * and the message functions report them.
 */
#include "assembly/prescribed_dofs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "assembly/node_transforms.hpp"
#include "base/input_diagnostics.hpp"
#include "base/number_format.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/dense_id_table.hpp"

namespace quellarion {

namespace {

using NodeId = std::int32_t;

// Every 3-D continuum, stress and heat-transfer alike.
bool is_3d_solid_type(const Element& e) {
    const ElementFamily f = traits_of(e).family;
    return f == ElementFamily::continuum || f == ElementFamily::heat_transfer;
}

// Parent links of the union-find over node ids; a node never linked is its own
// root. The ids of the DOF map sit in a dense table when they are compact (the
// usual numbering), any other id in a hash map: the joins touch every element.
class NodeParents {
public:
    // The ids must be ascending, as the range is read from both ends. In the dense table each node
    // starts as its own parent. Otherwise dense_ stays empty and every lookup goes to the hash
    // map.
    explicit NodeParents(const std::vector<NodeId>& ids) {
        if (ids.empty()) return;
        const std::int64_t lo = ids.front(), hi = ids.back();  // ascending
        // Taken in 64 bits, since the distance between two 32-bit ids can exceed 32 bits.
        const std::int64_t span = hi - lo + 1;
        if (!ids_compact(lo, hi, ids.size())) {
            sparse_.reserve(ids.size());
            return;
        }
        base_ = ids.front();
        dense_.resize(static_cast<std::size_t>(span));
        for (std::size_t i = 0; i < dense_.size(); ++i) dense_[i] = static_cast<NodeId>(lo + static_cast<std::int64_t>(i));
    }

    // A lookup may insert: an id outside the table is added as its own root. Nodes that the DOF
    // map lacks can therefore still link groups together.
    NodeId& operator[](NodeId x) {
        const std::int64_t off = static_cast<std::int64_t>(x) - base_;
        if (off >= 0 && off < static_cast<std::int64_t>(dense_.size())) return dense_[static_cast<std::size_t>(off)];
        return sparse_.try_emplace(x, x).first->second;
    }

private:
    NodeId base_ = 0;
    std::vector<NodeId> dense_;
    std::unordered_map<NodeId, NodeId> sparse_;
};

// Node id -> node index of a DOF map, by position in a table when the ids are
// compact, else through the map itself; -1 for a node the map lacks.
class NodePositions {
public:
    explicit NodePositions(const DofMap& map) : map_(map) {
        if (map.node_index.empty()) return;
        const bool table = table_.reset(map.node_index.begin()->first, map.node_index.rbegin()->first,
                                        map.node_index.size(), -1);
        for (const auto& [id, k] : map.node_index) {
            top_ = std::max(top_, k);
            if (table) table_.set(id, k);
        }
    }

    // The largest node index of the map, -1 for an empty map.
    std::int32_t top() const { return top_; }

    std::int32_t operator()(NodeId n) const {
        if (table_.built()) return table_.get(n);
        const auto it = map_.node_index.find(n);
        return it == map_.node_index.end() ? -1 : it->second;
    }

private:
    // Held by reference and searched whenever no table was built, so the map must outlive this
    // object.
    const DofMap& map_;
    DenseIdTable<std::int32_t> table_;
    std::int32_t top_ = -1;
};

// The working state of one call.
class Collector {
public:
    // Flags are sized from the largest node index, not from the node count, so every index in the
    // map fits: a top index of 9 with 6 DOFs per node gives 60 equation flags. An empty map has
    // top -1 and gives none.
    Collector(const Model& model, const DofMap& map)
        : model_(model), map_(map), position_(map), parent_(map.node_ids) {
        const std::size_t nodes = static_cast<std::size_t>(position_.top() + 1);
        recorded_.assign(nodes * static_cast<std::size_t>(std::max(0, map.dofs_per_node)), 0);
        referenced_.assign(nodes, 0);
    }

    // The order matters. Boundary values come first so that no later pass overrides them.
    // join_groups must precede the three passes after it: it marks element nodes as referenced,
    // builds the groups and sets plane_elements_. Unreferenced nodes are pinned before groups are
    // supported, so a lone unused node is already held by then and produces no automatic support.
    PrescribedDofs run() {
        boundary_values();
        reference_nodes();
        join_groups();
        pin_unreferenced_nodes();
        support_free_groups();
        pin_plane_nodes();
        return finish();
    }

private:
    const Model& model_;
    const DofMap& map_;
    std::vector<std::pair<int, double>> records_;
    NodePositions position_;
    std::vector<char> recorded_;  // by equation
    // Nodes of the map that something refers to, by node index; the element
    // walk of join_groups marks those of the elements.
    std::vector<char> referenced_;
    bool plane_elements_ = false;  // seen by the same walk
    NodeParents parent_;
    // Moved out by finish, so a Collector serves a single run.
    std::vector<AutoSupport> supports_;

    int dpn() const { return map_.dofs_per_node; }
    bool in_map(NodeId n) const { return position_(n) >= 0; }
    // Only for nodes in the map (callers test in_map first).
    int gdof(NodeId n, int d) const { return position_(n) * dpn() + d - 1; }

    // The first value for an equation wins; later ones are dropped and reported as false. This
    // also keeps equations unique in records_. The index is not range-checked, so callers must
    // have tested the node and the DOF.
    bool record(int g, double v) {
        char& seen = recorded_[static_cast<std::size_t>(g)];
        if (seen) return false;
        seen = 1;
        records_.emplace_back(g, v);
        return true;
    }

    // This and the next three lookups return a pointer into the model, or null for an empty or
    // unknown name or id; callers treat null as nothing to do.
    const std::vector<std::int32_t>* nset(const std::string& name) const {
        if (name.empty()) return nullptr;
        auto it = model_.nsets.find(name);
        return it == model_.nsets.end() ? nullptr : &it->second;
    }
    const std::vector<std::int32_t>* elset(const std::string& name) const {
        if (name.empty()) return nullptr;
        auto it = model_.elsets.find(name);
        return it == model_.elsets.end() ? nullptr : &it->second;
    }
    const SurfaceDef* surface(const std::string& name) const {
        if (name.empty()) return nullptr;
        auto it = model_.surfaces.find(name);
        return it == model_.surfaces.end() ? nullptr : &it->second;
    }
    const Element* element(std::int32_t id) const {
        auto it = model_.elements.find(id);
        return it == model_.elements.end() ? nullptr : &it->second;
    }

    void boundary_values() {
        for (const auto& [key, v] : model_.boundary_values) {
            const auto [n, d] = key;
            // Values on nodes outside the map, or on DOFs this map does not carry, are skipped
            // without a message.
            if (!in_map(n) || d < 1 || d > dpn()) continue;
            // DOFs count from 1: node index 2 with 6 DOFs per node and d = 3 gives equation 2*6 +
            // 3 - 1 = 14.
            record(gdof(n, d), v);
        }
    }

    // A reference node whose nodes are all fixed on a translation takes that value.
    void fix_reference_from(NodeId ref, const std::vector<NodeId>& list) {
        if (list.empty()) return;
        for (int d = 1; d <= std::min(3, dpn()); ++d) {
            // Counts list entries, not distinct nodes, so duplicates weigh equally on both sides
            // of the comparison with list.size(). For nodes {4, 7}, values on both in direction 1
            // fix the reference there; a value on node 4 alone in direction 2 gives 1 against 2
            // and fixes nothing. The model's own values are read, so a reference fixed here does
            // not in turn fix another.
            std::size_t count = 0;
            double value = 0.0;
            for (NodeId m : list) {
                auto it = model_.boundary_values.find({m, d});
                if (it == model_.boundary_values.end()) continue;
                ++count;
                value = it->second;
            }
            if (count == list.size()) record(gdof(ref, d), value);
        }
    }

    // Merges the node set with the nodes of the element set. Nodes shared by elements appear
    // repeatedly, which neither the counting in fix_reference_from nor the joining in join_groups
    // minds.
    std::vector<NodeId> rigid_body_nodes(const RigidBodyDef& rb) const {
        std::vector<NodeId> list;
        if (const auto* ns = nset(rb.nset)) list.insert(list.end(), ns->begin(), ns->end());
        if (const auto* es = elset(rb.elset)) {
            for (std::int32_t eid : *es) {
                if (const Element* e = element(eid)) {
                    list.insert(list.end(), e->nodes.begin(), e->nodes.end());
                }
            }
        }
        return list;
    }

    void reference_nodes() {
        for (const auto& c : model_.couplings) {
            // Id 0 stands for no reference node; the map test is needed before gdof is used on it.
            if (c.ref_node == 0 || !in_map(c.ref_node)) continue;
            // An explicit node list takes precedence over the surface, here and in join_groups.
            if (!c.nodes.empty()) {
                fix_reference_from(c.ref_node, c.nodes);
            } else if (const SurfaceDef* s = surface(c.surface)) {
                fix_reference_from(c.ref_node, surface_nodes(model_, *s));
            }
        }
        for (const auto& rb : model_.rigid_bodies) {
            if (rb.ref_node == 0 || !in_map(rb.ref_node)) continue;
            fix_reference_from(rb.ref_node, rigid_body_nodes(rb));
        }
    }

    // Finds the root first, then relinks every node on the path straight to it. For a chain 5 to 3
    // to 1, node 5 ends up pointing at 1, which shortens later searches.
    NodeId find_root(NodeId x) {
        NodeId r = x;
        while (parent_[r] != r) r = parent_[r];
        while (parent_[x] != r) {  // path compression
            NodeId next = parent_[x];
            parent_[x] = r;
            x = next;
        }
        return r;
    }

    // The root of a survives as the root of the merged group.
    void unite(NodeId a, NodeId b) {
        const NodeId ra = find_root(a);
        const NodeId rb = find_root(b);
        if (ra != rb) parent_[rb] = ra;
    }

    void unite_all(NodeId anchor, const std::vector<NodeId>& nodes) {
        for (NodeId n : nodes) unite(anchor, n);
    }

    // Nodes outside the map have position -1 and no flag to set.
    void refer(NodeId n) {
        const std::int32_t k = position_(n);
        if (k >= 0) referenced_[static_cast<std::size_t>(k)] = 1;
    }

    // Links nodes that the model ties together, so that a translation constraint anywhere in a
    // group counts for the whole group in support_free_groups. A missing link splits a part and
    // adds supports to it; an excess link can hide a part that is free to move.
    void join_groups() {
        // The one walk over the elements: a large model pays for each walk.
        for (const auto& [eid, e] : model_.elements) {
            if (!e.nodes.empty()) {
                // What unite(first node, n) does for each n: a union only
                // links another root below the first node's, which so stays
                // its root, and its path is compressed by the first search.
                const NodeId first = find_root(e.nodes[0]);
                for (std::size_t j = 1; j < e.nodes.size(); ++j) {
                    const NodeId other = find_root(e.nodes[j]);
                    if (other != first) parent_[other] = first;
                }
            }
            for (NodeId n : e.nodes) refer(n);
            plane_elements_ = plane_elements_ || is_plane2d(e.type);
        }
        for (const auto& s : model_.springs) {
            // A spring with node id 0 at one end has no second node to join.
            if (s.node1 != 0 && s.node2 != 0) unite(s.node1, s.node2);
        }
        for (const auto& eq : model_.equations) {
            // Starting at 1 means terms[0] is not touched when an equation has no terms.
            for (std::size_t t = 1; t < eq.terms.size(); ++t) {
                unite(eq.terms[0].node, eq.terms[t].node);
            }
        }
        for (const auto& c : model_.couplings) {
            if (c.ref_node == 0) continue;
            if (!c.nodes.empty()) {
                // Bits 0 to 2 stand for translations 1 to 3. The masks are intersected, so the
                // coupling joins its nodes only if each one is tied in all three: masks 7 and 3
                // leave 3 and join nothing. A node without its own mask uses the coupling's, and
                // rotation bits drop out.
                unsigned mask = 7;
                for (std::size_t i = 0; i < c.nodes.size(); ++i) {
                    mask &= i < c.node_masks.size() ? c.node_masks[i] : c.dof_mask;
                }
                if (mask == 7) unite_all(c.ref_node, c.nodes);
            } else if ((c.dof_mask & 7u) == 7u) {
                if (const SurfaceDef* s = surface(c.surface)) {
                    unite_all(c.ref_node, surface_nodes(model_, *s));
                }
            }
        }
        for (const auto& rb : model_.rigid_bodies) {
            if (rb.ref_node == 0) continue;
            unite_all(rb.ref_node, rigid_body_nodes(rb));
        }
        // Joins both surfaces into one group through their first nodes. If either surface is
        // unknown or has no nodes, nothing is joined, not even the nodes within the other one.
        // Contact pairs are treated like ties, whether or not the surfaces touch.
        auto join_pair = [&](const std::string& slave, const std::string& master) {
            const SurfaceDef* ss = surface(slave);
            const SurfaceDef* ms = surface(master);
            if (!ss || !ms) return;
            const auto sn = surface_nodes(model_, *ss);
            const auto mn = surface_nodes(model_, *ms);
            if (sn.empty() || mn.empty()) return;
            unite(sn[0], mn[0]);
            unite_all(sn[0], sn);
            unite_all(mn[0], mn);
        };
        for (const auto& t : model_.ties) join_pair(t.slave, t.master);
        for (const auto& p : model_.contact_pairs) join_pair(p.slave, p.master);
        for (const auto& em : model_.embeds) {
            const auto* hosts = elset(em.host_elset);
            std::vector<NodeId> embedded;
            if (const auto* ns = nset(em.embedded_set)) {
                embedded.insert(embedded.end(), ns->begin(), ns->end());
            }
            if (const auto* es = elset(em.embedded_set)) {
                for (std::int32_t eid : *es) {
                    if (const Element* e = element(eid)) {
                        embedded.insert(embedded.end(), e->nodes.begin(), e->nodes.end());
                    }
                }
            }
            // The first host element with nodes supplies the anchor. Without one the embedded
            // nodes are not joined to anything. A set flag also implies that hosts is not null,
            // which the loop below relies on.
            bool has_anchor = false;
            NodeId anchor = 0;
            if (hosts) {
                for (std::int32_t eid : *hosts) {
                    const Element* e = element(eid);
                    if (e && !e->nodes.empty()) {
                        anchor = e->nodes[0];
                        has_anchor = true;
                        break;
                    }
                }
            }
            if (!has_anchor) continue;
            for (std::int32_t eid : *hosts) {
                if (const Element* e = element(eid)) unite_all(anchor, e->nodes);
            }
            unite_all(anchor, embedded);
        }
    }

    // Marks the nodes that springs, equations, loads, couplings and the like refer to, then holds
    // every DOF of the remaining ones at zero, since no element gives them stiffness. A node with
    // a concentrated load counts as referenced, so that load is not quietly taken up by a pin.
    void pin_unreferenced_nodes() {
        // Only nodes of the map can be pinned, so only they are marked; the
        // element nodes are marked already.
        auto add = [&](NodeId n) { refer(n); };
        auto add_all = [&](const std::vector<NodeId>& ns) {
            for (NodeId n : ns) refer(n);
        };
        for (const auto& s : model_.springs) {
            if (s.node1 != 0) add(s.node1);
            if (s.node2 != 0) add(s.node2);
        }
        for (const auto& p : model_.pretensions) {
            if (p.node != 0) add(p.node);
        }
        for (const auto& eq : model_.equations) {
            for (const auto& t : eq.terms) add(t.node);
        }
        for (const auto& [key, v] : model_.cload_values) add(key.first);
        for (const auto& [key, v] : model_.boundary_values) add(key.first);
        for (const auto& c : model_.couplings) {
            if (c.ref_node != 0) add(c.ref_node);
            add_all(c.nodes);
            if (const SurfaceDef* s = surface(c.surface)) add_all(surface_nodes(model_, *s));
        }
        // Nodes from the body's element set need no marking here, as the element walk has done it.
        for (const auto& rb : model_.rigid_bodies) {
            if (rb.ref_node != 0) add(rb.ref_node);
            if (const auto* ns = nset(rb.nset)) add_all(*ns);
        }
        for (NodeId n : map_.node_ids) {
            const std::int32_t k = position_(n);
            if (k < 0 || referenced_[static_cast<std::size_t>(k)]) continue;
            for (int d = 1; d <= dpn(); ++d) record(gdof(n, d), 0.0);
        }
    }

    // Tells whether a coupling with reference node n acts on DOF d. The node masks are merged
    // here, unlike in join_groups, because one coupled node is enough: masks 1 and 4 give 5, so
    // directions 1 and 3 are covered and 2 is not.
    bool coupling_covers(NodeId n, int d) const {
        for (const auto& c : model_.couplings) {
            if (c.ref_node != n) continue;
            unsigned coverage = 0;
            if (!c.node_masks.empty()) {
                for (auto m : c.node_masks) coverage |= m;
            } else {
                coverage = c.dof_mask;
            }
            if (coverage & (1u << (d - 1))) return true;
        }
        return false;
    }

    // Leaves alone a DOF that a coupling already drives, and lists a pin only if it was newly
    // recorded. The support's list therefore names just the DOFs held by this pass.
    void pin_dof(NodeId n, int d, AutoSupport& support) {
        if (!in_map(n) || d > dpn() || coupling_covers(n, d)) return;
        if (record(gdof(n, d), 0.0)) support.pinned.emplace_back(n, d);
    }

    // A group counts as supported as soon as one of its nodes has a boundary value on any of
    // directions 1 to 3; partial support is not completed here. The remaining groups go to
    // hold_group in order of their root id.
    void support_free_groups() {
        std::set<NodeId> supported;
        for (const auto& [key, v] : model_.boundary_values) {
            if (key.second >= 1 && key.second <= 3) supported.insert(find_root(key.first));
        }
        std::map<NodeId, std::vector<NodeId>> groups;
        for (NodeId n : map_.node_ids) {
            const NodeId r = find_root(n);
            if (!supported.count(r)) groups[r].push_back(n);
        }
        for (const auto& [root, nodes] : groups) {
            AutoSupport support;
            // Groups keep the order of the map's node ids, so this is the lowest id of the group.
            support.first_node = nodes[0];
            support.node_count = static_cast<std::int32_t>(nodes.size());
            hold_group(nodes, support);
            support.nodes = nodes;
            // A group whose DOFs were all held or coupled already is not reported.
            if (!support.pinned.empty()) supports_.push_back(std::move(support));
        }
    }

    const std::array<double, 3>* coords(NodeId n) const {
        auto it = model_.nodes.find(n);
        return it == model_.nodes.end() ? nullptr : &it->second;
    }

    // Holds the six rigid motions with as few pins as possible: three translations at the first
    // node, two at the farthest node, one at a node off the line between them. For (0,0,0),
    // (10,0,0) and (0,5,0), the pins are 1, 2, 3 on the first, 2, 3 on the second and 3 on the
    // third. Fewer nodes, or nodes without coordinates, end it early.
    void hold_group(const std::vector<NodeId>& nodes, AutoSupport& support) {
        const NodeId n0 = nodes[0];
        for (int d = 1; d <= 3; ++d) pin_dof(n0, d, support);
        const auto* p0 = coords(n0);
        if (nodes.size() < 2 || !p0) return;

        // Index 0 means none found, since the search starts at 1. The farthest node gives the
        // longest lever against rotation; on a tie the earlier one stays.
        std::size_t ia = 0;
        double best = 0.0;
        std::array<double, 3> dvec{};
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            const auto* p = coords(nodes[i]);
            if (!p) continue;
            const std::array<double, 3> d{(*p)[0] - (*p0)[0], (*p)[1] - (*p0)[1],
                                          (*p)[2] - (*p0)[2]};
            const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (d2 > best) {
                best = d2;
                ia = i;
                dvec = d;
            }
        }
        // The limit applies to the squared distance, so it means 1e-10 in length. Coincident nodes
        // offer no lever, and only the translations stay pinned.
        if (ia == 0 || best <= 1e-20) return;
        const NodeId a = nodes[ia];
        const double ax = std::abs(dvec[0]), ay = std::abs(dvec[1]), az = std::abs(dvec[2]);
        // Pins the two directions across the main axis of the line, which stops rotation about the
        // other two axes. A pin along the line would resist stretching instead.
        int axis;
        if (ax >= ay && ax >= az) {
            axis = 0;
            pin_dof(a, 2, support);
            pin_dof(a, 3, support);
        } else if (ay >= az) {
            axis = 1;
            pin_dof(a, 1, support);
            pin_dof(a, 3, support);
        } else {
            axis = 2;
            pin_dof(a, 1, support);
            pin_dof(a, 2, support);
        }
        if (nodes.size() < 3) return;

        // The length of dvec × r is the length of dvec times the distance of the node from the
        // line, and dvec is the same for all candidates. The largest product thus finds the node
        // farthest off the line.
        std::size_t ib = 0;
        double best_cross = 0.0;
        std::array<double, 3> rb{};
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            if (i == ia) continue;
            const auto* p = coords(nodes[i]);
            if (!p) continue;
            const std::array<double, 3> r{(*p)[0] - (*p0)[0], (*p)[1] - (*p0)[1],
                                          (*p)[2] - (*p0)[2]};
            const double cx = dvec[1] * r[2] - dvec[2] * r[1];
            const double cy = dvec[2] * r[0] - dvec[0] * r[2];
            const double cz = dvec[0] * r[1] - dvec[1] * r[0];
            const double c2 = cx * cx + cy * cy + cz * cz;
            if (c2 > best_cross) {
                best_cross = c2;
                ib = i;
                rb = r;
            }
        }
        // A collinear group has no such node, and its spin about the line stays unpinned.
        if (ib == 0 || best_cross <= 1e-20) return;
        const NodeId b = nodes[ib];
        const double rx = std::abs(rb[0]), ry = std::abs(rb[1]), rz = std::abs(rb[2]);
        // Spin about the main axis moves b at right angles to its offset, so the pin goes across
        // the larger offset component. About x, an offset of (0,5,1) moves along (0,-1,5), mainly
        // in z, hence DOF 3.
        switch (axis) {
            case 0: pin_dof(b, ry >= rz ? 3 : 2, support); break;
            case 1: pin_dof(b, rx >= rz ? 3 : 1, support); break;
            default: pin_dof(b, rx >= ry ? 2 : 1, support); break;
        }
    }

    // Holds direction 3 of plane element nodes at zero, unless a boundary value already set it.
    // Nodes shared with a solid element stay free, since the solid can move and carry load in that
    // direction. The flag spares models without plane elements two more walks.
    void pin_plane_nodes() {
        if (!plane_elements_) return;
        std::set<NodeId> plane;
        for (const auto& [eid, e] : model_.elements) {
            if (is_plane2d(e.type)) plane.insert(e.nodes.begin(), e.nodes.end());
        }
        if (plane.empty()) return;
        std::unordered_set<NodeId> solid;
        for (const auto& [eid, e] : model_.elements) {
            if (is_3d_solid_type(e)) solid.insert(e.nodes.begin(), e.nodes.end());
        }
        for (NodeId n : plane) {
            if (solid.count(n) || !in_map(n)) continue;
            record(gdof(n, 3), 0.0);
        }
    }

    // Equations are unique thanks to record, so sorting by the first member alone gives a definite
    // order, and dofs[i] stays paired with values[i].
    PrescribedDofs finish() {
        std::sort(records_.begin(), records_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        PrescribedDofs out;
        out.dofs.reserve(records_.size());
        out.values.reserve(records_.size());
        for (const auto& [g, v] : records_) {
            out.dofs.push_back(g);
            out.values.push_back(v);
        }
        out.auto_supports = std::move(supports_);
        return out;
    }
};

}  // namespace

PrescribedDofs prescribed_dofs(const Model& model, const DofMap& dof_map) {
    return Collector(model, dof_map).run();
}

// Sums the external load on each supported group as a force and a moment about its first node, in
// global components. That resultant is what the pins must take up. The vector f must hold the
// nodal axes of transformed nodes and have an entry for every DOF of the map; a shorter one
// throws. Run it before reporting, as the message reads its results.
void measure_auto_support_loads(PrescribedDofs& prescribed, const Model& model,
                                const NodeTransforms& transforms, const DofMap& dof_map,
                                const std::vector<double>& f) {
    const int dpn = dof_map.dofs_per_node;
    if (f.size() < dof_map.node_ids.size() * static_cast<std::size_t>(dpn))
        throw std::invalid_argument("measure_auto_support_loads: 载荷向量长度不足");
    // Nodal axes back to global: v = R local, R row-major.
    auto global = [&](std::int32_t node, std::array<double, 3> local) {
        auto it = transforms.find(node);
        if (it == transforms.end()) return local;
        const auto& R = it->second;
        return std::array<double, 3>{R[0] * local[0] + R[1] * local[1] + R[2] * local[2],
                                     R[3] * local[0] + R[4] * local[1] + R[5] * local[2],
                                     R[6] * local[0] + R[7] * local[1] + R[8] * local[2]};
    };
    auto norm = [](const std::array<double, 3>& v) {
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    for (AutoSupport& s : prescribed.auto_supports) {
        std::array<double, 3> force{}, moment{};
        double applied_force = 0.0, applied_moment = 0.0;
        const auto p0 = model.nodes.find(s.first_node);
        for (std::int32_t n : s.nodes) {
            const auto k = dof_map.node_index.find(n);
            if (k == dof_map.node_index.end()) continue;
            const std::size_t g = static_cast<std::size_t>(k->second) * static_cast<std::size_t>(dpn);
            const std::array<double, 3> F = global(n, {f[g], f[g + 1], f[g + 2]});
            std::array<double, 3> M{};
            if (dpn >= 6) M = global(n, {f[g + 3], f[g + 4], f[g + 5]});
            const auto p = model.nodes.find(n);
            // Adds the moment r × F about the first node: a force of 10 in y at r = (2,0,0) gives
            // 20 about z. Without coordinates for both nodes, the lever part is left out.
            if (p != model.nodes.end() && p0 != model.nodes.end()) {
                const std::array<double, 3> r{p->second[0] - p0->second[0], p->second[1] - p0->second[1],
                                              p->second[2] - p0->second[2]};
                M[0] += r[1] * F[2] - r[2] * F[1];
                M[1] += r[2] * F[0] - r[0] * F[2];
                M[2] += r[0] * F[1] - r[1] * F[0];
            }
            for (int c = 0; c < 3; ++c) {
                force[c] += F[c];
                moment[c] += M[c];
            }
            // Magnitudes are summed without cancelling, as a scale for the test below: two opposed
            // forces of 100 leave force at 0 but applied_force at 200.
            applied_force += norm(F);
            applied_moment += norm(M);
        }
        s.reaction_force = norm(force);
        s.reaction_moment = norm(moment);
        s.applied_force = applied_force;
        // The tolerance is relative, so rounding in a balanced load does not count: 200 applied
        // allows a resultant of 2e-4. An unloaded group compares 0 with 0 and is balanced.
        s.unbalanced = s.reaction_force > 1e-6 * applied_force || s.reaction_moment > 1e-6 * applied_moment;
    }
}

// Lists the pins as node:DOF, such as 12:1,12:2,12:3. The reaction figures follow only when
// measure_auto_support_loads has found the group's load unbalanced.
std::string auto_support_message(const AutoSupport& support) {
    std::ostringstream os;
    os << "节点组无平动边界条件，已自动固定刚体运动 first_node=" << support.first_node
       << " nodes=" << support.node_count << " pinned=";
    for (std::size_t i = 0; i < support.pinned.size(); ++i) {
        if (i) os << ',';
        os << support.pinned[i].first << ':' << support.pinned[i].second;
    }
    if (support.unbalanced) {
        os << "；该节点组外载不平衡，载荷由自动固定点而非模型承担 reaction="
           << format_scientific(support.reaction_force, 12)
           << " moment=" << format_scientific(support.reaction_moment, 12)
           << " applied=" << format_scientific(support.applied_force, 12);
    }
    return os.str();
}

std::string auto_support_warning(const AutoSupport& support) {
    return "[WARN] " + auto_support_message(support);
}

void report_auto_supports(const PrescribedDofs& prescribed, std::ostream& out) {
    for (const auto& s : prescribed.auto_supports) out << auto_support_warning(s) << '\n';
}

// Does not return; the message says that a constrained DOF lacks a given value.
void refuse_missing_prescribed_value(int dof) {
    throw InputError(InputDiagnostic{InputErrorCode::INVALID_INPUT, "*BOUNDARY", "", "", 0,
                                     "约束自由度缺少给定值 dof=" + std::to_string(dof)});
}

}  // namespace quellarion
