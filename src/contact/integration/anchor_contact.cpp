/*
 * Evaluates contact at fixed anchors, each tying a weighted set of slave nodes to a weighted set
 * of master nodes. One route applies a bond law and writes forces and tangent entries straight
 * into the residual and tangent; the other derives a pressure from the gap and passes each point
 * on, with friction applied once at the end. Both obtain their anchors through the same call and
 * number them by position, so a damage entry stored by the bond route can be looked up by the
 * other under the same key. Displacement jumps are slave minus master throughout.
 */
#include "contact/integration/anchor_contact.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "base/vec3.hpp"
#include "contact/laws/cohesive_law.hpp"
#include "contact/geometry/facet_lengths.hpp"
#include "contact/laws/penalty_stiffness.hpp"
#include "contact/geometry/projections.hpp"
#include "contact/integration/small_sliding_anchors.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

using vec3::dot;
using vec3::sub;
using vec3::V3;

namespace {

// A weight list shorter than its node list counts as padded with zeros.
double weight_at(const std::vector<double>& w, std::size_t i) { return i < w.size() ? w[i] : 0.0; }

// Weighted displacement of a node list; nodes and equations the map lacks give 0.
V3 point_displacement(const PairEvaluation& pe, const std::vector<std::int32_t>& nodes,
                      const std::vector<double>& weights) {
    V3 u{0.0, 0.0, 0.0};
    const int per_node = pe.dof_map.dofs_per_node;
    const int dims = std::min(3, per_node);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto it = pe.dof_map.node_index.find(nodes[i]);
        if (it == pe.dof_map.node_index.end()) continue;
        const double w = weight_at(weights, i);
        for (int d = 0; d < dims; ++d) {
            // Equations are numbered node by node: index 4 with 6 DOFs per node gives 24, 25 and
            // 26 for the three translations. Rotations are left out because dims stops at 3.
            const long long eq = static_cast<long long>(it->second) * per_node + d;
            if (eq >= 0 && eq < static_cast<long long>(pe.u.size())) u[d] += w * pe.u[static_cast<std::size_t>(eq)];
        }
    }
    return u;
}

// Ten times the representative stiffness of the slave face holding the
// anchor's first node, else of its master face; 0 when neither has one.
// first_faces: the slave surface's first face of each of its nodes, taken
// once for all anchors (a scan of the surface per anchor grows with its square).
double anchor_face_stiffness(const Model& model, const SlaveFacesOfNodes& first_faces, const SmallSlidingPoint& a) {
    if (!a.slave_nodes.empty()) {
        std::int32_t element = 0, face = 0;
        // A node that is on no slave face leaves element at 0, which sends the search on to the
        // master face.
        if (const auto it = first_faces.find(a.slave_nodes.front()); it != first_faces.end())
            std::tie(element, face) = it->second;
        if (element >= 1) {
            const double own = element_contact_rep_stiffness(model, element, face);
            if (own > 0.0) return 10.0 * own;
        }
    }
    if (a.master_element >= 1) {
        const double other = element_contact_rep_stiffness(model, a.master_element, a.master_face_no);
        if (other > 0.0) return 10.0 * other;
    }
    return 0.0;
}

// Puts the pair index in the upper 32 bits and the anchor index in the lower, so pair 2 with
// anchor 5 gives 2 * 2^32 + 5. Keys stay distinct as long as anchor indices fit in 32 bits, and
// they identify the same point later only if the anchors keep their order.
std::uint64_t cohesive_point_key(std::int32_t pair_index, std::size_t anchor_index) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(pair_index)) << 32) ^
           static_cast<std::uint64_t>(anchor_index);
}

// Scales with the largest coordinate magnitude, since rounding in positions grows with it:
// coordinates up to 500 give 5e-6. The floor of 1 keeps the tolerance from falling below 1e-8 for
// small models.
double bond_tolerance(const Model& model) {
    double largest = 0.0;
    for (const auto& [id, x] : model.nodes)
        for (const double c : x) largest = std::max(largest, std::abs(c));
    return 1e-8 * std::max(1.0, largest);
}

}  // namespace

// Works through the anchors that start closed. The jump gives a traction and a 3 by 3 tangent,
// either from the damage law or from constant stiffnesses, and both are then spread over the nodes
// by weight and area.
void run_cohesive_anchor_route(PairEvaluation& pe, const SurfaceDef& slave, const SurfaceInteractionDef& in,
                               const ContactStepTime& time) {
    const Model& model = pe.model;
    const std::vector<SmallSlidingPoint>& anchors = ensure_anchors(model, pe.pair, pe.clamp_segments);
    const double tau = bond_tolerance(model);
    const double length = pe.typical_length;
    // Without both an initiation and an evolution rule the bond stays linear and no damage is read
    // or stored.
    const bool damaged = in.damage_initiation_given && in.damage_evolution_given;
    const int per_node = pe.dof_map.dofs_per_node;
    const int dims = std::min(3, per_node);
    // Built at the first anchor that needs it and then reused, so a run with a given normal
    // stiffness never scans the surface.
    std::optional<SlaveFacesOfNodes> first_faces;
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        const SmallSlidingPoint& a = anchors[k];
        // The test uses the initial gap, so a point that starts open beyond the tolerance is never
        // bonded, even if it closes later.
        if (a.initial_gap > tau) continue;
        double knn = in.cohesive_knn, kss = in.cohesive_kss, ktt = in.cohesive_ktt;
        if (!(knn > 0.0)) {
            if (!first_faces) first_faces = first_slave_faces_of_nodes(model, slave);
            const double face = anchor_face_stiffness(model, *first_faces, a);
            // The face value already contains a factor of 10, so the bond becomes 1000 times the
            // representative stiffness; the pair stiffness used as a substitute is only multiplied
            // by 100.
            const double k0 = 100.0 * (face > 0.0 ? face : pe.settings.law_settings.pair_stiffness);
            knn = k0;
            // Shear defaults are filled in only together with a missing normal stiffness, and
            // given positive values are kept.
            if (!(kss > 0.0)) kss = k0;
            if (!(ktt > 0.0)) ktt = k0;
        }
        const V3 jump = sub(point_displacement(pe, a.slave_nodes, a.slave_weights),
                            point_displacement(pe, a.master_nodes, a.master_weights));
        const V3& n = a.normal;
        V3 traction{};
        std::array<double, 9> tangent{};
        if (damaged) {
            CohesiveLawPoint law;
            law.normal = n;
            default_surface_tangent_basis(n, law.t1, law.t2);
            law.knn = knn;
            law.kss = kss;
            law.ktt = ktt;
            law.tn0 = in.damage_normal_strength;
            law.ts0 = in.damage_shear_strength;
            law.tt0 = in.damage_second_shear_strength;
            law.fracture_energy = in.fracture_energy;
            law.stabilization = in.damage_stabilization_given;
            law.viscosity = in.damage_viscosity;
            law.initial_gap = a.initial_gap;
            law.time_increment = time.time_increment;
            const std::uint64_t key = cohesive_point_key(pe.pair_index, k);
            // The law starts from the damage stored in previous, and its update goes to next under
            // the same key. Either may be null: the law then starts from its default state, or the
            // update is dropped.
            if (pe.previous != nullptr)
                if (const auto it = pe.previous->cohesive_damage.find(key); it != pe.previous->cohesive_damage.end())
                    law.committed = it->second;
            CohesiveDamage updated;
            traction = cohesive_traction(law, jump, &updated);
            if (pe.next != nullptr) pe.next->cohesive_damage[key] = updated;
            tangent = cohesive_tangent(law, jump, length);
        } else {
            // Opening along the normal since the start; positive means that the slave side moves
            // away along n.
            const double dn = dot(jump, n);
            const double gap = a.initial_gap + dn;
            V3 t1{}, t2{};
            // Equal shear stiffnesses let the tangential part be formed by removing the normal
            // part of the jump, which needs no tangent vectors. Only unequal ones depend on the
            // choice of t1 and t2.
            const bool isotropic = std::abs(kss - ktt) <= 1e-12 * std::max(kss, ktt);
            if (!isotropic) default_surface_tangent_basis(n, t1, t2);
            for (int i = 0; i < 3; ++i) {
                if (isotropic) {
                    traction[i] = kss * (jump[i] - dn * n[i]);
                } else {
                    traction[i] = kss * dot(jump, t1) * t1[i] + ktt * dot(jump, t2) * t2[i];
                }
                for (int j = 0; j < 3; ++j) {
                    tangent[3 * i + j] = isotropic ? kss * ((i == j ? 1.0 : 0.0) - n[i] * n[j])
                                                   : kss * t1[i] * t1[j] + ktt * t2[i] * t2[j];
                }
            }
            // The bond's normal stiffness holds the point only while it is open.
            if (gap > 0.0)
                for (int i = 0; i < 3; ++i) {
                    // Proportional to the movement dn rather than to the gap, so an undeformed
                    // anchor carries no traction. With knn = 1e5 and dn = 0.001 the traction is
                    // 100.
                    traction[i] += knn * dn * n[i];
                    for (int j = 0; j < 3; ++j) tangent[3 * i + j] += knn * n[i] * n[j];
                }
        }
        std::vector<std::pair<std::int32_t, double>> nodes;
        for (std::size_t i = 0; i < a.slave_nodes.size(); ++i) nodes.emplace_back(a.slave_nodes[i], weight_at(a.slave_weights, i));
        // Negated master weights turn the list into the coefficients of the jump, so one loop
        // covers both sides and the master nodes receive the opposite forces.
        for (std::size_t i = 0; i < a.master_nodes.size(); ++i)
            nodes.emplace_back(a.master_nodes[i], -weight_at(a.master_weights, i));
        std::vector<long long> first;
        first.reserve(nodes.size());
        // Every node of the anchor has to be in the DOF map here, because at() throws for one that
        // is not.
        for (const auto& [node, c] : nodes)
            first.push_back(static_cast<long long>(pe.dof_map.node_index.at(node)) * per_node);
        const auto inside = [&](long long eq) { return eq >= 0 && eq < static_cast<long long>(pe.residual.size()); };
        for (std::size_t ia = 0; ia < nodes.size(); ++ia) {
            const double ca = nodes[ia].second * a.area;
            for (int i = 0; i < dims; ++i) {
                const long long r = first[ia] + i;
                if (!inside(r)) continue;
                // The traction resists the jump and is therefore subtracted, whereas the tangent
                // below is added: it is the negative derivative of this residual. For nodes a and
                // b an entry is weight a times area times weight b times the point tangent.
                pe.residual[static_cast<std::size_t>(r)] -= ca * traction[i];
                if (!pe.tangent) continue;
                for (std::size_t ib = 0; ib < nodes.size(); ++ib)
                    for (int j = 0; j < dims; ++j) {
                        const long long s = first[ib] + j;
                        if (!inside(s)) continue;
                        add_tangent_entry(pe, static_cast<std::int32_t>(r), static_cast<std::int32_t>(s),
                                          ca * nodes[ib].second * tangent[3 * i + j]);
                    }
            }
        }
    }
}

// Computes a gap for each anchor from its initial gap, the interference and the weighted
// displacements, turns it into a force, and hands the point on. The anchors' weights and normals
// are used as they stand, so only the displacements change from one evaluation to the next apart
// from the interference.
void run_small_sliding_route(PairEvaluation& pe, const SurfaceDef& slave, const ContactStepTime& time) {
    const Model& model = pe.model;
    const ContactPairDef& pair = pe.pair;
    const PairContactSettings& settings = pe.settings;
    const std::vector<SmallSlidingPoint>& anchors = ensure_anchors(model, pair, pe.clamp_segments);
    const bool cohesive = pe.prepared.cohesive;
    // An initial gap up to this size counts as bonded; the allowance is 1e-8 of the typical
    // length, and never less than 1e-8.
    const double bonded_gap = 1e-8 * std::max(1.0, pe.typical_length);
    const bool surface_to_surface = pe.prepared.surface_to_surface_type;
    const double mu = settings.friction_coefficient;
    std::optional<SlaveFacesOfNodes> first_faces;
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        const SmallSlidingPoint& a = anchors[k];
        const V3 n = pair.interference_given && pair.interference_shift_given ? pair.interference_shift_direction
                                                                               : a.normal;
        const V3 relative = sub(point_displacement(pe, a.slave_nodes, a.slave_weights),
                                point_displacement(pe, a.master_nodes, a.master_weights));
        // An initial gap of 0.01, no interference and a relative movement of -0.015 along n give
        // -0.005, a penetration.
        const double gap = interference_at(model, time, pair, a.initial_gap) + a.initial_gap + dot(n, relative);
        double kp = settings.law_settings.pair_stiffness;
        if (settings.use_point_stiffness) {
            if (!first_faces) first_faces = first_slave_faces_of_nodes(model, slave);
            const double face = anchor_face_stiffness(model, *first_faces, a);
            // An anchor whose faces yield no stiffness keeps the pair's value.
            if (face > 0.0) kp = face;
        }
        double force = 0.0, d_force = 0.0;
        // A false result means this gap carries nothing, so the anchor adds neither force nor
        // stiffness and is skipped.
        if (!evaluate_pressure_overclosure(settings.law_settings, gap, a.area, force, d_force, kp, 0)) continue;
        ContactPointInput in;
        // An anchor that mixes three or more slave nodes needs one node to report under: its owner
        // if it has one, otherwise the node with the largest weight. Weights of 0.2, 0.5 and 0.3
        // choose the second node, and a tie keeps the earlier one.
        if (surface_to_surface && a.slave_nodes.size() >= 3) {
            if (a.owner_node >= 1) {
                in.output_node = a.owner_node;
            } else {
                std::size_t best = 0;
                for (std::size_t i = 1; i < a.slave_nodes.size() && i < a.slave_weights.size(); ++i)
                    if (a.slave_weights[i] > a.slave_weights[best]) best = i;
                in.output_node = a.slave_nodes[best];
            }
        }
        in.point_key = static_cast<std::uint64_t>(a.anchor_id);
        in.friction_coefficient = mu;
        if (cohesive && a.initial_gap <= bonded_gap) {
            // A bond slides without friction until it has failed for good.
            const std::uint64_t key = cohesive_point_key(pe.pair_index, k);
            bool failed = false;
            // Failure is judged from the stored damage of the previous state. Without such a
            // state, or without an entry for this point, the bond counts as intact.
            if (pe.previous != nullptr)
                if (const auto it = pe.previous->cohesive_damage.find(key); it != pe.previous->cohesive_damage.end())
                    failed = it->second.damage >= 1.0;
            in.friction_coefficient = failed ? mu : 0.0;
        }
        in.slave_nodes = a.slave_nodes;
        in.slave_weights = a.slave_weights;
        in.master_element = a.master_element;
        in.master_face = a.master_face_no;
        in.master_nodes = a.master_nodes;
        in.master_weights = a.master_weights;
        in.normal = a.normal;
        in.gap = gap;
        in.force = force;
        in.d_force = d_force;
        in.lever_arm = a.slave_offset;
        in.area = a.area;
        in.elastic_slip_length = -1.0;
        add_contact_point_contribution(pe, in);
    }
    // Must follow the loop, so that the contributions of all anchors are in place before friction
    // is applied to them together.
    apply_aggregated_friction(pe);
}

}  // namespace quellarion
