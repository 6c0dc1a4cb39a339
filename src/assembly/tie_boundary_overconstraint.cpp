/*
 * Frees tie slave DOFs of prescribed values in two steps. The first only reads
 * model.boundary_values: it resolves each prescribed slave DOF into its master terms, notes the
 * key for removal, and either derives a value for a single master or checks the value against
 * several prescribed masters. The second erases the noted keys and inserts the derived values. The
 * tie equations must already be in the constraints, since they tell which DOFs are slaves and how
 * they follow their masters; make_record supplies the geometry that decides whether a curved
 * master may take a value.
 */
#include "assembly/tie_boundary_overconstraint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;

// What one tie contributes to the decision. The anchor sets, one per axis, are filled only for a
// curved master and name the master nodes that may still receive a value along that axis.
struct TieRecord {
    std::set<std::int32_t> slaves, masters;
    bool curved_master = false;
    std::array<std::set<std::int32_t>, 3> axis_anchor_nodes;
};

// Relative tolerance with a floor of one: 0 and 5e-11 count as equal, and near 1000 the allowed
// difference is 1e-7.
bool differ(double a, double b) { return std::abs(a - b) > 1e-10 * std::max({1.0, std::abs(a), std::abs(b)}); }

TieRecord make_record(const Model& model, const TieDef& tie, const SurfaceDef& slave, const SurfaceDef& master) {
    TieRecord r;
    for (std::int32_t n : surface_nodes(model, slave)) r.slaves.insert(n);
    for (std::int32_t n : surface_nodes(model, master)) r.masters.insert(n);
    std::vector<std::vector<std::int32_t>> faces;
    std::vector<V3> normals;
    for (const auto& [eid, face] : master.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end()) continue;
        std::vector<std::int32_t> nodes;
        for (std::int32_t local : element_face_local_nodes(e->second.type, face)) {
            if (local < 0 || static_cast<std::size_t>(local) >= e->second.nodes.size()) continue;
            const std::int32_t id = e->second.nodes[static_cast<std::size_t>(local)];
            if (model.nodes.count(id)) nodes.push_back(id);
        }
        if (nodes.size() < 3) continue;
        const V3 &p0 = model.nodes.at(nodes[0]), &p1 = model.nodes.at(nodes[1]), &p2 = model.nodes.at(nodes[2]);
        const V3 a{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, b{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const V3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Three nodes in a line give no normal, so the face takes part neither in the curvature
        // test nor in the choice of anchors.
        if (len <= 1e-14) continue;
        faces.push_back(std::move(nodes));
        normals.push_back({n[0] / len, n[1] / len, n[2] / len});
    }
    // Faces are compared with the first one, and the absolute cosine lets opposite windings pass
    // as flat. The limit corresponds to about 0.008 degrees. A surface-to-surface tie is not
    // marked curved whatever its shape.
    if (!tie.surface_to_surface)
        for (std::size_t i = 1; i < normals.size(); ++i) {
            const double c = normals[0][0] * normals[i][0] + normals[0][1] * normals[i][1] + normals[0][2] * normals[i][2];
            if (std::abs(c) < 0.99999999) r.curved_master = true;
        }
    if (!r.curved_master || r.masters.empty()) return r;
    for (std::size_t k = 0; k < 3; ++k) {
        double lo = 1e300, hi = -1e300;
        for (std::int32_t n : r.masters) {
            const double v = model.nodes.at(n)[k];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        double range = hi - lo;
        // The negated test also catches a range that is not a number. A master 50 wide gets a
        // tolerance of 5e-9, one narrower than 1 gets 1e-10.
        if (!(range > 1.0)) range = 1.0;
        const double tol = 1e-10 * range;
        auto on_low = [&](std::int32_t n) { return std::abs(model.nodes.at(n)[k] - lo) <= tol; };
        // Faces lying wholly in the lowest plane of this axis give all their nodes as anchors; a
        // single node is picked below only when there is no such face.
        for (const auto& f : faces)
            if (std::all_of(f.begin(), f.end(), on_low)) r.axis_anchor_nodes[k].insert(f.begin(), f.end());
        if (!r.axis_anchor_nodes[k].empty()) continue;
        std::int32_t pick = 0;
        for (std::int32_t n : r.masters) {  // ascending id: the smaller id wins equal coordinates
            if (!on_low(n)) continue;
            // Arrays compare x first, then y, then z, so the lowest node by that order wins.
            if (pick == 0 || model.nodes.at(n) < model.nodes.at(pick)) pick = n;
        }
        if (pick != 0) r.axis_anchor_nodes[k].insert(pick);
    }
    return r;
}

}  // namespace

TieBoundaryCounts resolve_tie_boundary_overconstraints(Model& model, const DofMap& map,
                                                       const AffineConstraints& constraints) {
    TieBoundaryCounts counts;
    if (model.ties.empty() || model.boundary_values.empty()) return counts;
    std::set<std::int32_t> element_nodes;
    for (const auto& [id, e] : model.elements) element_nodes.insert(e.nodes.begin(), e.nodes.end());
    std::set<std::int32_t> all_slaves;
    std::vector<TieRecord> records;
    for (const TieDef& tie : model.ties) {
        const auto s = model.surfaces.find(tie.slave);
        const auto m = model.surfaces.find(tie.master);
        if (s == model.surfaces.end() || m == model.surfaces.end()) continue;
        records.push_back(make_record(model, tie, s->second, m->second));
        all_slaves.insert(records.back().slaves.begin(), records.back().slaves.end());
    }
    const int dpn = map.dofs_per_node;
    const auto node_count = static_cast<long long>(map.node_ids.size());
    // Changes are held back because the loop both walks boundary_values and looks up master values
    // in it; a conflict found here throws before the map is touched.
    std::vector<std::pair<std::int32_t, std::int32_t>> removals;
    std::map<std::pair<std::int32_t, std::int32_t>, double> transfers;
    for (const auto& [key, v] : model.boundary_values) {
        const auto [n, d] = key;
        if (!all_slaves.count(n) || !map.node_index.count(n) || d < 1 || d > dpn) continue;
        const int g = gdof(map, n, d);
        if (!constraints.is_constrained(g)) continue;
        removals.push_back(key);
        ++counts.inactive;
        std::vector<std::pair<int, double>> terms;
        for (const auto& t : constraints.resolve(g))
            if (std::abs(t.second) > 1e-12) terms.push_back(t);
        const double b = constraints.inhomogeneity(g);
        if (terms.size() == 1) {
            const auto [mg, c] = terms.front();
            // Takes a global DOF apart again: with 3 DOFs per node, 7 is node index 2 and DOF 2.
            const long long index = mg / dpn;
            if (index < 0 || index >= node_count) continue;
            const std::int32_t mn = map.node_ids[static_cast<std::size_t>(index)];
            const std::int32_t md = mg % dpn + 1;
            bool refused = false;
            for (const TieRecord& r : records) {
                if (!r.slaves.count(n) || !r.masters.count(mn)) continue;
                // On a curved master a translation moves on only to an anchor node of its axis. A
                // refused value has already been noted for removal, so it leaves the slave without
                // reaching the master.
                refused = r.curved_master && !element_nodes.empty() && element_nodes.count(n) && d <= 3 &&
                          !r.axis_anchor_nodes[static_cast<std::size_t>(d - 1)].count(mn);
                break;
            }
            if (refused) continue;
            // The slave obeys v = b + c * master, solved here for the master: v = 3, b = 1 and c =
            // 0.5 give 4. Terms up to 1e-12 were dropped above, so c is not zero.
            const double vm = (v - b) / c;
            const auto [it, fresh] = transfers.emplace(std::make_pair(mn, md), vm);
            if (!fresh && differ(it->second, vm))
                throw std::runtime_error("TIE boundary conflict at main node " + std::to_string(mn) + " dof " +
                                         std::to_string(md));
            ++counts.transferred;
        } else if (terms.size() >= 2) {
            // With several masters the value cannot be handed to one of them, so it is only
            // checked, and only if all of them are prescribed: halves of 2 and 4 imply 3, and a
            // slave value of 3.1 would throw.
            double implied = b;
            bool comparable = true;
            for (const auto& [mg, c] : terms) {
                const long long index = mg / dpn;
                if (index < 0 || index >= node_count) {
                    comparable = false;
                    break;
                }
                const auto mv = model.boundary_values.find({map.node_ids[static_cast<std::size_t>(index)], mg % dpn + 1});
                if (mv == model.boundary_values.end()) {
                    comparable = false;
                    break;
                }
                implied += c * mv->second;
            }
            if (comparable && differ(implied, v))
                throw std::runtime_error("TIE boundary conflict across multi-main relation at slave node " +
                                         std::to_string(n) + " dof " + std::to_string(d));
        }
    }
    // Erasing comes first, so that a transferred value is compared with a master's own boundary
    // value and not with an entry that is on its way out.
    for (const auto& key : removals) model.boundary_values.erase(key);
    for (const auto& [key, vm] : transfers) {
        const auto [it, fresh] = model.boundary_values.emplace(key, vm);
        if (!fresh && differ(it->second, vm))
            throw std::runtime_error("TIE boundary conflicts with boundary at main node " + std::to_string(key.first) +
                                     " dof " + std::to_string(key.second));
    }
    return counts;
}

}  // namespace quellarion
