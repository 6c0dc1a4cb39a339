/*
 * Turns contact points into normal, moment and friction contributions to the residual and, when
 * asked for, the tangent. The two evaluate functions form a shifted gap, pick a penalty stiffness,
 * apply the pressure law and pass active points to add_contact_point_contribution. That function
 * adds the normal part and sends friction to the plane routine, to the general one, or into a sum
 * per output node. Such sums have no effect until apply_aggregated_friction runs after the points.
 * Slip history is read from the committed state and written to a separate next state, so repeated
 * evaluations start from the same history.
 */
#include "contact/laws/pair_evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "assembly/affine_constraints.hpp"
#include "base/vec3.hpp"
#include "contact/geometry/facet_lengths.hpp"
#include "contact/laws/penalty_stiffness.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

namespace {

// A weight list shorter than its node list is allowed: the nodes beyond its end count with weight
// zero.
double weight_at(const std::vector<double>& w, std::size_t i) { return i < w.size() ? w[i] : 0.0; }

// Decides, from the master element's type, whether a point may use plane_friction rather than the
// general friction routine.
bool plane_solid(const std::string& t) {
    return is_plane_stress(t) ||
           element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE3, ElementKind::CPE4I, ElementKind::CPE4R);
}

// Equation of a node's component; a node outside the DOF map throws "map::at".
long long equation(const DofMap& map, std::int32_t node, int c) {
    // The components of a node are consecutive, which lets callers look up component 0 and add c.
    // With node index 4, three DOFs per node and c = 1 the equation is 13.
    return static_cast<long long>(map.node_index.at(node)) * map.dofs_per_node + c;
}

// Values for equations outside the residual are dropped silently, so callers need no range check
// of their own.
void add_residual(PairEvaluation& pe, long long eq, double v) {
    if (eq >= 0 && eq < static_cast<long long>(pe.residual.size())) pe.residual[static_cast<std::size_t>(eq)] += v;
}

void add_triplet(PairEvaluation& pe, long long r, long long c, double v) {
    // Without a tangent request this returns at once, so a residual-only evaluation can share the
    // same callers.
    const long long n = pe.dof_map.ndof;
    if (!pe.tangent || r < 0 || c < 0 || r >= n || c >= n) return;
    add_tangent_entry(pe, static_cast<std::int32_t>(r), static_cast<std::int32_t>(c), v);
}

// Slave nodes with +w, then master nodes with -w.
struct Signed {
    std::int32_t node;
    double q;
};

// The sign carries action and reaction: a force times q pushes the slave and pulls the master
// equally when both weight sets have the same sum. A node on both sides stays in the list twice,
// and its entries add up in assembly.
std::vector<Signed> combined(const std::vector<std::int32_t>& sn, const std::vector<double>& sw,
                             const std::vector<std::int32_t>& mn, const std::vector<double>& mw) {
    std::vector<Signed> list;
    list.reserve(sn.size() + mn.size());
    for (std::size_t i = 0; i < sn.size(); ++i) list.push_back({sn[i], weight_at(sw, i)});
    for (std::size_t j = 0; j < mn.size(); ++j) list.push_back({mn[j], -weight_at(mw, j)});
    return list;
}

// An equation beyond the vector reads as zero, so an empty previous displacement stands for an
// undisplaced start.
double displacement(const std::vector<double>& u, long long eq) {
    return eq >= 0 && eq < static_cast<long long>(u.size()) ? u[static_cast<std::size_t>(eq)] : 0.0;
}

// The result depends on the order of the combined values, so a key must be built in the same order
// each time. The unsigned arithmetic wraps without harm.
std::uint64_t combine(std::uint64_t h, std::int64_t v) {
    return h ^ (static_cast<std::uint64_t>(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Tangent of a tangential force T = k S (+ the change of the Coulomb limit):
// q_a q_b (mu dF S_l n_q / beta + k (delta_lq - n_l n_q - sigma S_l S_q / |S|^2)).
void friction_tangent(PairEvaluation& pe, const std::vector<Signed>& list, int dims, const V3& n,
                      const V3& slip, double mu, double d_force, double beta, double k, double sigma) {
    const double s2 = dot(slip, slip);
    // One node lookup per node, not one per entry.
    std::array<long long, 16> first_equation;
    // -1 marks a node not looked up yet. The cache holds 16 nodes; any later ones are looked up on
    // each use, which is slower but gives the same equation.
    first_equation.fill(-1);
    const auto first = [&](std::size_t i) {
        if (i >= first_equation.size()) return equation(pe.dof_map, list[i].node, 0);
        if (first_equation[i] < 0) first_equation[i] = equation(pe.dof_map, list[i].node, 0);
        return first_equation[i];
    };
    for (std::size_t ia = 0; ia < list.size(); ++ia)
        for (std::size_t ib = 0; ib < list.size(); ++ib) {
            const Signed& a = list[ia];
            const Signed& b = list[ib];
            const double qq = a.q * b.q;
            if (qq == 0.0) continue;
            const long long ea = first(ia);
            const long long eb = first(ib);
            for (int l = 0; l < dims; ++l)
                for (int q = 0; q < dims; ++q) {
                    // The first term couples slip to pressure and makes the matrix unsymmetric. In
                    // the second, sigma = 1 removes stiffness along the slip, because a sliding
                    // force no longer grows that way. With n = (0,1,0) and slip along x, the x-x
                    // part is k(1 - 0 - 1) = 0 when slipping and k when sticking.
                    double v = mu * d_force * slip[l] * n[q] / std::max(1e-16, beta) +
                               k * ((l == q ? 1.0 : 0.0) - n[l] * n[q] -
                                    (sigma != 0.0 && s2 > 0.0 ? sigma * slip[l] * slip[q] / s2 : 0.0));
                    add_triplet(pe, ea + l, eb + q, qq * v);
                }
        }
}

void tangential_output(ActiveContactPoint& p, const V3& force, const V3& slip, double area, double f,
                       bool sticking) {
    // The basis comes from p.normal, so the normal must be stored in the point before this call.
    // Stresses become zero for a vanishing area, while the slips are still reported.
    V3 t1{}, t2{};
    contact_output_basis(p.normal, t1, t2);
    p.shear1 = area > 1e-30 ? dot(force, t1) / area : 0.0;
    p.shear2 = area > 1e-30 ? dot(force, t2) / area : 0.0;
    p.slip1 = dot(slip, t1);
    p.slip2 = dot(slip, t2);
    // Status 0 means no normal force, 1 slipping and 2 sticking. The force test comes first, so an
    // unloaded point reports 0 even if it counts as sticking.
    p.status = f <= 1e-12 ? 0.0 : (sticking ? 2.0 : 1.0);
}

// Friction of a plane pair along the single tangent (n1, -n0), with the elastic slip kept as one
// signed number. The caller must ensure a previous state, exactly two master nodes and at least
// one slave node, since all three are used here unchecked.
void plane_friction(PairEvaluation& pe, const ContactPointInput& in, ActiveContactPoint& p, double mu,
                    double le, bool node_to_surface) {
    const int dims = std::min(pe.dof_map.dofs_per_node, 3);
    const V3& n = in.normal;
    double s_prev = 0.0;
    ContactTrackingState::PointKey node_key;
    ContactTrackingState::SegmentKey segment_key;
    if (node_to_surface) {
        // The key mixes the master nodes in their given order with the slave nodes. Another master
        // segment, or the same one with its nodes swapped, gives another key, and without an entry
        // the slip starts from zero.
        std::uint32_t h = static_cast<std::uint32_t>(in.master_nodes[0]) * 1000003u +
                          static_cast<std::uint32_t>(in.master_nodes[1]);
        for (const std::int32_t s : in.slave_nodes) h = h * 1000003u + static_cast<std::uint32_t>(s);
        const std::int32_t hash = h == 0 ? in.slave_nodes[0] : static_cast<std::int32_t>(h);
        node_key = {pe.pair.slave, pe.pair.master, hash};
        const auto it = pe.previous->plane_friction_by_node.find(node_key);
        if (it != pe.previous->plane_friction_by_node.end()) s_prev = it->second;
    } else {
        // One slave face has several points and can meet several master faces, so both faces and
        // the integration point are part of the key. The numbering of the points has to stay the
        // same between increments for the slip to be found again.
        segment_key = {pe.pair.slave, pe.pair.master, in.slave_element, in.slave_face,
                       in.master_element, in.master_face, in.integration_point};
        const auto it = pe.previous->plane_friction_by_segment.find(segment_key);
        if (it != pe.previous->plane_friction_by_segment.end()) s_prev = it->second;
    }
    const std::vector<double>& u_prev = pe.previous->displacement;
    double delta[2] = {0.0, 0.0};
    const auto increment = [&](std::int32_t node, int c) {
        const long long eq = equation(pe.dof_map, node, c);
        return displacement(pe.u, eq) - displacement(u_prev, eq);
    };
    for (std::size_t j = 0; j < in.master_nodes.size(); ++j)
        for (int c = 0; c < 2; ++c) delta[c] += weight_at(in.master_weights, j) * increment(in.master_nodes[j], c);
    // A lone slave node enters the slip with its full movement, whatever its weight; the weight
    // still scales its force in the residual below.
    const bool single = in.slave_nodes.size() == 1;
    for (std::size_t i = 0; i < in.slave_nodes.size(); ++i) {
        const double w = single ? 1.0 : weight_at(in.slave_weights, i);
        if (!single && !(w > 0.0)) continue;
        for (int c = 0; c < 2; ++c) delta[c] -= w * increment(in.slave_nodes[i], c);
    }
    // The slip is the master's movement minus the slave's, so the force on the slave opposes its
    // motion. With n = (0,1,0) the tangent is x; a slave moving +0.002 over a resting master gives
    // delta = -0.002, s = -0.002 and a force towards -x.
    double s = s_prev + delta[0] * n[1] - delta[1] * n[0];
    // A slip held at the end of the elastic range is sliding at the Coulomb
    // force: it slips (status and tangent), although k_t |s| then equals the limit.
    const bool beyond_range = le > 1e-16 && std::abs(s) > le;
    // The test against the range has to come before this clamp, since afterwards |s| cannot exceed
    // le. With le = 0.01 a slip of 0.03 becomes 0.01 but is still treated as sliding.
    if (le > 1e-16) s = std::clamp(s, -le, le);
    const V3 t{n[1], -n[0], 0.0};
    const V3 slip = scale(t, s);
    const double abs_s = std::abs(s);
    const double limit = mu * in.force;
    bool sticking = true;
    V3 force{0.0, 0.0, 0.0};
    double k = 0.0;
    const bool force_slip = pe.plane_friction_force_slip;
    if (le > 1e-16 && limit > 1e-16) {
        // The elastic line reaches the Coulomb limit exactly at the end of the range. With mu =
        // 0.2, normal force 50 and le = 0.01 the limit is 10 and kt is 1000, so a slip of 0.004
        // sticks with force 4.
        const double kt = limit / le;
        if (abs_s <= 1e-16) {
            // Without slip there is no force, but the stiffness is kept so that the tangent
            // resists the first tangential movement.
            k = kt;
        } else if (limit >= kt * abs_s && !beyond_range) {
            if (kt > 1e-16 && !force_slip) {
                k = kt;
                force = scale(slip, kt);
            } else if (force_slip) {
                // In this mode any nonzero slip carries the full Coulomb force, even inside the
                // elastic range: k is the secant that brings k |s| to the limit.
                sticking = false;
                k = limit / abs_s;
                force = scale(slip, k);
            } else {
                sticking = false;
                k = kt;
                force = scale(slip, kt);
            }
        } else {
            sticking = false;
            k = kt <= 1e-16 ? kt : limit / abs_s;
            force = scale(slip, k);
        }
    } else if (le > 1e-16) {
        // With an elastic range but practically no limit, the force and stiffness stay zero; just
        // the status is decided here.
        sticking = !(abs_s > 1e-16);
    } else if (abs_s > 1e-16) {
        // Without an elastic range any slip is sliding. It carries the Coulomb force when
        // force_slip is set and none otherwise.
        sticking = false;
        if (force_slip && limit > 1e-16) {
            k = limit / abs_s;
            force = scale(slip, k);
        }
    }
    // A slipping point remembers the end of the elastic range with its sign, so a reversal first
    // unloads elastically. With le = 0.01, a stored slip of 0.01 and a following increment of
    // -0.004 give s = 0.006, which sticks at 0.6 of the limit when force_slip is off.
    const double stored = sticking ? s : (s > 0.0 ? le : (s < 0.0 ? -le : 0.0));
    if (pe.next != nullptr) {
        if (node_to_surface)
            pe.next->plane_friction_by_node[node_key] = stored;
        else
            pe.next->plane_friction_by_segment[segment_key] = stored;
    }
    for (std::size_t i = 0; i < in.slave_nodes.size(); ++i)
        for (int c = 0; c < 2 && c < dims; ++c)
            add_residual(pe, equation(pe.dof_map, in.slave_nodes[i], c), weight_at(in.slave_weights, i) * force[c]);
    for (std::size_t j = 0; j < in.master_nodes.size(); ++j)
        for (int c = 0; c < 2 && c < dims; ++c)
            add_residual(pe, equation(pe.dof_map, in.master_nodes[j], c), -weight_at(in.master_weights, j) * force[c]);
    if (k > 1e-16) {
        // The divisor of the pressure term follows the force law. Sticking, the force is mu F s /
        // le, so its change with F divides by le; slipping, it is mu F s / |s|, so it divides by
        // |s|. The two cases also switch sigma.
        const bool slipping = !sticking && abs_s > 1e-16;
        friction_tangent(pe, combined(in.slave_nodes, in.slave_weights, in.master_nodes, in.master_weights), dims,
                         n, slip, mu, in.d_force, slipping ? abs_s : le, k, slipping ? 1.0 : 0.0);
    }
    tangential_output(p, force, slip, in.area, in.force, sticking);
}

}  // namespace

// Common exit for tangent entries. The block sink takes precedence; without it the entry becomes
// triplets, spread through the constraints when there are any. Indices are not checked against the
// system size here, as add_triplet has done that for its own callers.
void add_tangent_entry(PairEvaluation& pe, std::int32_t row, std::int32_t col, double value) {
    if (pe.blocks != nullptr) {
        // What the constraints (without lines) would pass on.
        if (pe.constraints != nullptr && (row < 0 || col < 0 || std::abs(value) < kNegligibleEntry)) return;
        pe.blocks->add_entry(row, col, value);
        return;
    }
    if (pe.constraints != nullptr)
        pe.constraints->add_to_triplets(pe.triplets, row, col, value);
    else
        pe.triplets.push_back(Triplet{row, col, value});
    // Reached on the triplet route alone, since the block route has returned by now.
    if (pe.merge != nullptr) pe.merge->fold_batch();
}

// Projects the x axis onto the tangent plane, or the z axis when a unit normal lies within about
// 18 degrees of x, where the projection would become short. n = (0,1,0) gives t1 = (1,0,0) and t2
// = (0,0,-1); n = (1,0,0) gives t1 = (0,0,1) and t2 = (0,-1,0).
void contact_output_basis(const V3& n, V3& t1, V3& t2) {
    const V3 r = std::abs(n[0]) <= 0.95 ? V3{1.0, 0.0, 0.0} : V3{0.0, 0.0, 1.0};
    const V3 t = sub(r, scale(n, dot(r, n)));
    const double length = norm(t);
    t1 = length < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(t, 1.0 / length);
    t2 = cross(n, t1);
}

// Names the slip history of a point across increments. The pair index keeps pairs apart, and the
// incremental mark keeps the two meanings of a stored slip apart: an elastic slip in one mode, a
// reference position in the other.
std::uint64_t friction_point_key(std::int32_t pair_index, bool incremental, std::uint64_t explicit_key,
                                 const std::vector<std::int32_t>& slave_nodes,
                                 const std::vector<double>& slave_weights) {
    std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::int64_t>(pair_index)) * 0x9e3779b97f4a7c15ULL) ^
                      0x14650fb0739d0383ULL;
    if (incremental) h = combine(h, 0xF5E1A571CLL);
    // A nonzero explicit key replaces nodes and weights, so the history survives when these
    // change. Zero means that no key was given.
    if (explicit_key != 0) return combine(combine(h, 0xC0FFEE), static_cast<std::int64_t>(explicit_key));
    for (std::size_t i = 0; i < slave_nodes.size(); ++i) {
        h = combine(h, slave_nodes[i]);
        // Weights enter as whole multiples of 1e-9, so smaller rounding noise usually leaves the
        // key alone: 0.25 becomes 250000000. A real shift of the weights gives a new key.
        h = combine(h, std::llround(1e9 * weight_at(slave_weights, i)));
    }
    return h;
}

// General friction for up to three components, with the slip held as a vector. Incremental mode
// adds this increment's relative movement to the stored elastic slip; otherwise the slip is the
// total relative movement minus a stored reference that moves when the point slides.
void add_friction_contribution(PairEvaluation& pe, const std::vector<std::int32_t>& sn,
                               const std::vector<double>& sw, const std::vector<std::int32_t>& mn,
                               const std::vector<double>& mw, const V3& n, double f, double df, double area,
                               double mu, double le, std::uint64_t point_key, ActiveContactPoint& p) {
    const int dims = std::min(pe.dof_map.dofs_per_node, 3);
    const auto relative = [&](const std::vector<double>& u, const std::vector<double>* u_prev) {
        V3 r{0.0, 0.0, 0.0};
        const auto value = [&](std::int32_t node, int c) {
            const long long eq = equation(pe.dof_map, node, c);
            return displacement(u, eq) - (u_prev ? displacement(*u_prev, eq) : 0.0);
        };
        // As in the plane routine, master minus slave, so that a positive multiple of the slip is
        // a force on the slave against its motion.
        for (std::size_t j = 0; j < mn.size(); ++j)
            for (int c = 0; c < dims; ++c) r[c] += weight_at(mw, j) * value(mn[j], c);
        for (std::size_t i = 0; i < sn.size(); ++i)
            for (int c = 0; c < dims; ++c) r[c] -= weight_at(sw, i) * value(sn[i], c);
        return r;
    };
    const auto tangential = [&](const V3& v) { return sub(v, scale(n, dot(v, n))); };
    const V3 u_rel = relative(pe.u, nullptr);
    const V3 u_t = tangential(u_rel);
    // Small sliding uses the total form, as does a caller that supplies the slip separately or has
    // no previous state to take an increment from.
    const bool incremental = pe.prepared.formulation != ContactFormulation::small_sliding && pe.previous != nullptr &&
                             !pe.slip_given_separately;
    const std::uint64_t key = friction_point_key(pe.pair_index, incremental, point_key, sn, sw);
    V3 e{0.0, 0.0, 0.0};
    if (pe.committed_slip != nullptr) {
        const auto it = pe.committed_slip->find(key);
        if (it != pe.committed_slip->end()) e = it->second;
    }
    // The normal may have turned since the slip was stored, so any part now along it is removed
    // before use.
    const V3 e_t = tangential(e);
    V3 s{};
    if (incremental) {
        const V3 du = relative(pe.u, &pe.previous->displacement);
        s = vec3::add(e_t, tangential(du));
    } else {
        s = sub(u_t, e_t);
    }
    const double abs_s = norm(s);
    const double limit = mu * f;
    bool sticking = true;
    double c = 0.0;
    double kt = 0.0;
    V3 force{0.0, 0.0, 0.0};
    if (le <= 1e-16 || limit <= 1e-16) {
        // Without an elastic range or a limit there is no force and no stiffness, just a status.
        sticking = abs_s <= 1e-16;
    } else {
        kt = limit / le;
        if (abs_s <= 1e-16) {
            c = kt;
        } else if (kt * abs_s <= limit) {
            c = kt;
            force = scale(s, kt);
            sticking = kt > 1e-16;
        } else if (kt <= 1e-16) {
            sticking = false;
            c = kt;
            force = scale(s, kt);
        } else {
            sticking = false;
            // Brings the force back to the Coulomb limit along the current slip. With limit 10 and
            // |s| = 0.02, c = 500 and the force is 10.
            c = limit / abs_s;
            force = scale(s, c);
        }
    }
    if (pe.next_slip != nullptr) {
        V3 stored{};
        // In these cases no elastic slip can be carried over, so incremental mode stores zero.
        const bool degenerate = le <= 1e-16 || limit <= 1e-16 || kt <= 1e-16;
        if (incremental) {
            if (degenerate || abs_s <= 1e-16)
                stored = {0.0, 0.0, 0.0};
            else
                stored = sticking ? s : scale(s, le / abs_s);
        } else if (degenerate) {
            // The reference follows the whole movement, so that a later increment with friction
            // starts without elastic slip.
            stored = u_t;
        } else if (!sticking && abs_s > 1e-16) {
            // Moves the reference just far enough to leave an elastic slip of length le. With u_t
            // = 0.05, reference 0.03 and le = 0.01 along one direction, s is 0.02 and the new
            // reference 0.04.
            stored = sub(u_t, scale(s, le / abs_s));
        } else {
            // A sticking point keeps its reference; moving it would lose the elastic slip that
            // carries the force.
            stored = e_t;
        }
        (*pe.next_slip)[key] = stored;
    }
    for (std::size_t i = 0; i < sn.size(); ++i)
        for (int k = 0; k < dims; ++k) add_residual(pe, equation(pe.dof_map, sn[i], k), weight_at(sw, i) * force[k]);
    for (std::size_t j = 0; j < mn.size(); ++j)
        for (int k = 0; k < dims; ++k) add_residual(pe, equation(pe.dof_map, mn[j], k), -weight_at(mw, j) * force[k]);
    if (c > 1e-16) {
        const bool slipping = !sticking && abs_s > 1e-16;
        friction_tangent(pe, combined(sn, sw, mn, mw), dims, n, s, mu, df, slipping ? abs_s : le, c,
                         slipping ? 1.0 : 0.0);
    }
    // Has to precede the output, whose basis uses the normal; the scratch point of aggregated
    // friction arrives without one.
    p.normal = n;
    tangential_output(p, force, s, area, f, sticking);
}

// Treats all points gathered under one output node as a single friction point with area-averaged
// weights and normal. It relies on the indices in agg.points, so pe.points must not be reordered
// or cleared before it runs.
void apply_aggregated_friction(PairEvaluation& pe) {
    for (auto& [node, agg] : pe.aggregation) {
        // The negated comparisons also skip a NaN area or coefficient.
        if (!(agg.area > 1e-30) || !(agg.mu > 1e-16)) continue;
        std::vector<std::int32_t> sn, mn;
        std::vector<double> sw, mw;
        for (const auto& [id, w] : agg.slave) {
            sn.push_back(id);
            // Dividing by the total area turns the sums into mean weights. Areas 2 and 1 with
            // weights 0.5 and 0.2 give (1.0 + 0.2) / 3 = 0.4.
            sw.push_back(w / agg.area);
        }
        for (const auto& [id, w] : agg.master) {
            mn.push_back(id);
            mw.push_back(w / agg.area);
        }
        const double length = norm(agg.area_normal);
        const V3 n = length < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(agg.area_normal, 1.0 / length);
        // The added high bit keeps the key nonzero even for node 0, as friction_point_key takes
        // zero for no key.
        const std::uint64_t key =
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) | 0x4000000000000000ULL;
        ActiveContactPoint scratch;
        // The summed normal force acts here at once, with the pair's elastic slip length rather
        // than one given by a point.
        add_friction_contribution(pe, sn, sw, mn, mw, n, agg.force, agg.d_force, agg.area, agg.mu,
                                  pe.settings.elastic_slip_length, key, scratch);
        // Each contributing point reports the same averaged stresses, slips and status; its normal
        // force and pressure remain its own.
        for (const std::size_t k : agg.points) {
            ActiveContactPoint& p = pe.points[k];
            p.shear1 = scratch.shear1;
            p.shear2 = scratch.shear2;
            p.slip1 = scratch.slip1;
            p.slip2 = scratch.slip2;
            p.status = scratch.status;
        }
    }
    // Emptied so that a second call cannot add the same friction twice.
    pe.aggregation.clear();
}

// Expects a point the pressure law has found active, with its force and stiffness already
// computed; a negative gap is penetration. The order matters at the end: friction completes p, or
// notes its future index, before p is appended.
void add_contact_point_contribution(PairEvaluation& pe, const ContactPointInput& in) {
    const double overclosure = std::max(-in.gap, 0.0);
    if (pe.settings.law_settings.no_separation && pe.next != nullptr && overclosure > 1e-12 &&
        !in.slave_nodes.empty())
        pe.next->no_separation_points.insert(std::make_tuple(pe.pair.slave, pe.pair.master, in.slave_nodes[0]));

    ActiveContactPoint p;
    p.slave_node = in.output_node >= 0 ? in.output_node : (in.slave_nodes.empty() ? 0 : in.slave_nodes[0]);
    p.nodes = in.slave_nodes;
    p.weights = in.slave_weights;
    p.master_element = in.master_element;
    p.master_face = in.master_face;
    p.master_nodes = in.master_nodes;
    p.master_weights = in.master_weights;
    // The stored copy holds magnitudes for output; the assembly below uses the signed weights of
    // the input.
    for (double& w : p.master_weights) w = std::abs(w);
    p.normal = in.normal;
    p.gap = in.gap;
    p.overclosure = overclosure;
    p.normal_stiffness = in.d_force;
    p.normal_force = in.force;
    p.pressure = in.area > 1e-30 ? in.force / in.area : 0.0;
    p.area = in.area;

    pe.summary.active_points += 1;
    pe.summary.max_penetration = std::max(pe.summary.max_penetration, overclosure);
    pe.summary.total_normal_force += in.force;

    const int per_node = pe.dof_map.dofs_per_node;
    const int dims = std::min(per_node, 3);
    const V3& n = in.normal;
    // Normals per node are used when both sides supply one for each of their nodes. Otherwise both
    // sides fall back to the point's normal times the weights, so the two forms are not mixed.
    // Normals per node are not multiplied by weights here.
    const bool per_node_normals = in.slave_normals != nullptr && in.master_normals != nullptr &&
                                  in.slave_normals->size() == in.slave_nodes.size() &&
                                  in.master_normals->size() == in.master_nodes.size();
    // Each node's force direction: its own normal, or the point's normal times its weight.
    std::vector<std::pair<std::int32_t, V3>> directions;
    directions.reserve(in.slave_nodes.size() + in.master_nodes.size());
    for (std::size_t i = 0; i < in.slave_nodes.size(); ++i)
        directions.emplace_back(in.slave_nodes[i],
                                per_node_normals ? (*in.slave_normals)[i] : scale(n, weight_at(in.slave_weights, i)));
    for (std::size_t j = 0; j < in.master_nodes.size(); ++j)
        directions.emplace_back(in.master_nodes[j], per_node_normals ? scale((*in.master_normals)[j], -1.0)
                                                                     : scale(n, -weight_at(in.master_weights, j)));
    // One node lookup per node, not one per entry.
    std::vector<long long> first_equation;
    first_equation.reserve(directions.size());
    for (const auto& [node, q] : directions) {
        first_equation.push_back(equation(pe.dof_map, node, 0));
        for (int c = 0; c < dims; ++c) add_residual(pe, first_equation.back() + c, q[c] * in.force);
    }
    // The block sink receives all directions in one call, with each node's first equation and the
    // common stiffness, in place of the entry loop below.
    if (pe.tangent && pe.blocks != nullptr) {
        std::vector<V3> q;
        q.reserve(directions.size());
        for (const auto& [node, qn] : directions) q.push_back(qn);
        pe.blocks->add_block(first_equation.data(), q.data(), directions.size(), dims, in.d_force);
    }
    for (std::size_t ia = 0; pe.tangent && pe.blocks == nullptr && ia < directions.size(); ++ia)
        for (std::size_t ib = 0; ib < directions.size(); ++ib) {
            const V3& qa = directions[ia].second;
            const V3& qb = directions[ib].second;
            for (int c = 0; c < dims; ++c)
                for (int e = 0; e < dims; ++e) {
                    // The normal tangent is d_force times the outer product of the directions.
                    // With d_force = 1000, n along y, slave weight 1 and master weights 0.5 each,
                    // the y entries are 1000 slave-slave, -500 slave-master and 250 master-master.
                    const double v = qa[c] * in.d_force * qb[e];
                    if (v != 0.0) add_triplet(pe, first_equation[ia] + c, first_equation[ib] + e, v);
                }
        }
    const double arm = norm(in.lever_arm);
    // The moment of an offset contact point needs rotations at components 3 to 5, so nodes with
    // fewer than six DOFs get none.
    if (per_node > 5 && arm > 1e-16) {
        const V3 moment = cross(in.lever_arm, scale(n, in.force));
        const V3 t = scale(in.lever_arm, 1.0 / arm);
        const double phi = in.force * dot(in.lever_arm, n);
        for (std::size_t i = 0; i < in.slave_nodes.size(); ++i) {
            const double wi = weight_at(in.slave_weights, i);
            for (int k = 0; k < 3; ++k) add_residual(pe, equation(pe.dof_map, in.slave_nodes[i], 3 + k), wi * moment[k]);
            for (std::size_t j = 0; j < in.slave_nodes.size(); ++j) {
                const double wj = weight_at(in.slave_weights, j);
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        // The lever arm turns with the slave's rotation, which changes the moment
                        // in proportion to force times the arm's normal part. The projector takes
                        // out rotation about the arm itself, as that does not move the contact
                        // point.
                        const double v = ((k == l ? 1.0 : 0.0) - t[k] * t[l]) * wi * wj * phi;
                        if (v != 0.0)
                            add_triplet(pe, equation(pe.dof_map, in.slave_nodes[i], 3 + k),
                                        equation(pe.dof_map, in.slave_nodes[j], 3 + l), v);
                    }
            }
        }
    }

    double mu = in.friction_coefficient;
    // With delayed onset, friction starts at a node once the previous state lists it; until then
    // the point is treated as frictionless. Without a previous state the delay has no effect.
    if (mu > 1e-16 && pe.settings.friction_onset_delayed && pe.previous != nullptr &&
        !pe.previous->friction_onset_points.count(std::make_tuple(pe.pair.slave, pe.pair.master, p.slave_node)))
        mu = 0.0;
    // A point's own elastic slip length wins if it is positive; otherwise the pair's value is
    // used.
    const double le = in.elastic_slip_length > 1e-16 ? in.elastic_slip_length : pe.settings.elastic_slip_length;
    const bool node_to_surface = pe.prepared.formulation == ContactFormulation::node_to_surface;
    const bool surface_to_surface = pe.prepared.formulation == ContactFormulation::surface_to_surface;
    bool plane = false;
    // The plane routine reads and stores history in the states, so both must exist, and its key
    // needs two master nodes and a slave node. Surface-to-surface points also need a slave element
    // and an integration point, from which their key is formed.
    if (pe.previous != nullptr && pe.next != nullptr && !pe.model.nlgeom && in.master_nodes.size() == 2 &&
        !in.slave_nodes.empty() &&
        (node_to_surface || (surface_to_surface && in.integration_point >= 0 && in.slave_element > 0))) {
        const auto it = pe.model.elements.find(in.master_element);
        plane = it != pe.model.elements.end() && plane_solid(it->second.type);
    }
    if (mu > 1e-16 && plane) {
        plane_friction(pe, in, p, mu, le, node_to_surface);
    } else if (mu > 1e-16 && !plane && in.output_node >= 0) {
        // Friction is only collected here, each weight multiplied by the point's area for the
        // later averaging.
        FrictionAggregate& agg = pe.aggregation[in.output_node];
        for (std::size_t i = 0; i < in.slave_nodes.size(); ++i)
            agg.slave[in.slave_nodes[i]] += weight_at(in.slave_weights, i) * in.area;
        for (std::size_t j = 0; j < in.master_nodes.size(); ++j)
            agg.master[in.master_nodes[j]] += std::abs(weight_at(in.master_weights, j)) * in.area;
        agg.area += in.area;
        agg.force += in.force;
        agg.d_force = in.d_force;
        // Points with different coefficients under one node share the largest.
        agg.mu = std::max(agg.mu, mu);
        agg.area_normal = vec3::add(agg.area_normal, scale(n, in.area));
        // The present size is the index p will get when it is appended below, so nothing may be
        // added to pe.points in between.
        agg.points.push_back(pe.points.size());
    } else if (mu > 1e-16 && !plane) {
        add_friction_contribution(pe, in.slave_nodes, in.slave_weights, in.master_nodes, in.master_weights, n,
                                  in.force, in.d_force, in.area, mu, le, in.point_key, p);
    } else {
        // A loaded point without friction reports the same status as a sliding one.
        p.status = in.force > 1e-12 ? 1.0 : 0.0;
    }
    pe.points.push_back(std::move(p));
}

namespace {

// Ten times the representative stiffness of the slave face, else of the master
// face; 0 (the pair's stiffness) when neither gives one or the pair has its own.
double point_penalty_stiffness(const PairEvaluation& pe, std::int32_t slave_element, std::int32_t slave_face,
                               std::int32_t master_element, std::int32_t master_face) {
    // A pair stiffness is used as it is, without the factor of ten. Otherwise the slave face
    // decides if it gives a positive value: 200 on the slave and 900 on the master yield 2000, and
    // the master counts only when the slave gives none.
    if (!pe.settings.use_point_stiffness) return pe.settings.law_settings.pair_stiffness;
    if (slave_element > 0) {
        const double own = element_contact_rep_stiffness(pe.model, slave_element, slave_face);
        if (own > 0.0) return 10.0 * own;
    }
    if (master_element > 0) {
        const double other = element_contact_rep_stiffness(pe.model, master_element, master_face);
        if (other > 0.0) return 10.0 * other;
    }
    return pe.settings.law_settings.pair_stiffness;
}

// Contact is judged by force and penetration by gap, independently. An active point without force
// counts as not in contact, and one with gap zero is neither penetrating nor open.
void count_point_state(PairEvaluation& pe, bool active, double force, double gap) {
    if (active && force > 1e-30)
        ++pe.in_contact;
    else
        ++pe.not_in_contact;
    if (gap < -1e-15) ++pe.penetrating;
    if (gap > 1e-15) ++pe.open;
}

}  // namespace

void evaluate_weighted_contact_point(PairEvaluation& pe, const WeightedContactPoint& w) {
    const PairContactSettings& s = pe.settings;
    // The shift is added to the geometric gap before the law sees it: a gap of 0.001 with a shift
    // of -0.003 acts as a penetration of 0.002.
    const double g = w.gap + s.interference_shift;
    const double k = point_penalty_stiffness(pe, w.slave_element, w.slave_face, w.master_element, w.master_face);
    double force = 0.0, d_force = 0.0;
    const bool active = evaluate_pressure_overclosure(s.law_settings, g, w.area, force, d_force, k, 0);
    if (pe.prepared.formulation != ContactFormulation::small_sliding) {
        // Counting comes before the return for inactive points, so that open points are included.
        count_point_state(pe, active, force, g);
        // An exponential point held open at one end and closed at the other.
        const double c0 = s.law_settings.exp_clearance;
        // An inverted range, g_min above g_max, is never counted. With c0 = 0.01 and no shift, a
        // range from -0.02 to 0.03 counts, while one from -0.005 to 0.03 does not.
        if (s.law_settings.exponential && active && force > 1e-30 && w.g_min <= w.g_max &&
            w.g_min + s.interference_shift < -c0 && w.g_max + s.interference_shift >= c0)
            ++pe.hold_count;
    }
    if (!active) return;
    ContactPointInput in;
    in.slave_nodes = w.slave_nodes;
    in.slave_weights = w.slave_weights;
    in.master_element = w.master_element;
    in.master_face = w.master_face;
    in.master_nodes = w.master_nodes;
    in.master_weights = w.master_weights;
    in.normal = w.normal;
    in.gap = g;
    in.force = force;
    in.d_force = d_force;
    in.lever_arm = w.lever_arm;
    in.area = w.area;
    // Not positive, so the pair's elastic slip length applies.
    in.elastic_slip_length = -1.0;
    // These point into w and are used only during the call below, so w has to outlive nothing more
    // than this function.
    in.slave_normals = w.slave_normals ? &*w.slave_normals : nullptr;
    in.master_normals = w.master_normals ? &*w.master_normals : nullptr;
    in.friction_coefficient = s.friction_coefficient;
    // A positive output node sends friction outside the plane case into the sum for that node.
    if (w.output_node > 0) in.output_node = w.output_node;
    in.point_key = w.point_key;
    add_contact_point_contribution(pe, in);
}

// Finds the master face opposite position x itself, unlike the weighted variant, which is handed
// its master. Without a face the point adds nothing and is not counted either.
void evaluate_segment_contact_point(PairEvaluation& pe, const SlaveSegmentContext& face, const V3& x,
                                    const std::vector<double>& segment_weights, double area,
                                    std::int32_t point_id) {
    std::int32_t face_index = -1;
    double gap = 0.0;
    V3 normal{};
    std::vector<double> weights;
    if (!find_contact_master_face(face.search, x, face_index, gap, normal, weights, face.direction) ||
        face_index < 0)
        return;
    const MasterFaceData& master = face.search.master.faces[static_cast<std::size_t>(face_index)];
    const PairContactSettings& s = pe.settings;
    const double g = gap + s.interference_shift;
    const double k = point_penalty_stiffness(pe, face.slave_element, face.slave_face, master.element, master.face_no);
    double force = 0.0, d_force = 0.0;
    const bool active = evaluate_pressure_overclosure(s.law_settings, g, area, force, d_force, k, 0);
    if (pe.prepared.formulation != ContactFormulation::small_sliding) count_point_state(pe, active, force, g);
    if (!active) return;
    // The elastic slip length is taken from the first source available: an absolute value, the
    // slave facet's length times the tolerance, a length derived from the area times the
    // tolerance, then the pair's default. A facet length of 2 with tolerance 0.005 gives 0.01.
    double slip = s.elastic_slip_length;
    if (s.elastic_slip > 1e-16) {
        slip = s.elastic_slip;
    } else if (const double h = contact_facet_characteristic_length(pe.model, face.slave_element, face.slave_face);
               h > 1e-16) {
        slip = h * s.slip_tolerance;
    } else if (area > 1e-16) {
        const double hp = plane_friction_characteristic_length(pe.model, area, face.slave_element, face.slave_face);
        if (hp > 1e-16) slip = hp * s.slip_tolerance;
    }
    ContactPointInput in;
    in.slave_nodes = face.slave_nodes;
    in.slave_weights = segment_weights;
    in.master_element = master.element;
    in.master_face = master.face_no;
    in.master_nodes = master.node_ids;
    in.master_weights = weights;
    in.normal = normal;
    in.gap = g;
    in.force = force;
    in.d_force = d_force;
    in.lever_arm = face.lever_arm;
    in.area = area;
    in.elastic_slip_length = slip;
    in.slave_element = face.slave_element;
    in.slave_face = face.slave_face;
    // Together with the slave and master faces this number identifies the plane friction history,
    // so a caller must give the same point the same number in each increment.
    in.integration_point = point_id;
    in.friction_coefficient = s.friction_coefficient;
    add_contact_point_contribution(pe, in);
}

}  // namespace quellarion
