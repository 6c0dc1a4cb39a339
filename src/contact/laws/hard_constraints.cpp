/*
 * Replaces hard contact by linear equations on displacements, for two narrow kinds of pair in runs
 * without nlgeom. Eligibility tests gate the rest: a pair that fails them gets no rows. For CPE4
 * pairs the master faces become segments with rounded corners, each slave node closed at the start
 * is projected onto them, and the projection's weights and normal make up its row. The check then
 * takes the solution, the residual and the recorded rows and reports the first violation. CPS6
 * pairs on rigid lines only get the normal motion of touching nodes blocked.
 */
#include "contact/laws/hard_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "assembly/affine_constraints.hpp"
#include "base/vec3.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "contact/geometry/projections.hpp"
#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// Returns the pair's interaction if it is hard contact with none of the extras tested below, else
// nullptr, which also covers an empty or unknown name. The pointer refers into model.interactions,
// so it lasts no longer than that entry.
const SurfaceInteractionDef* plain_hard_interaction(const Model& model, const ContactPairDef& pair) {
    if (pair.interaction.empty()) return nullptr;
    const auto it = model.interactions.find(pair.interaction);
    if (it == model.interactions.end()) return nullptr;
    const SurfaceInteractionDef& in = it->second;
    if (in.pressure_overclosure != "HARD" || in.augmented_lagrange || in.penalty_given || in.no_separation ||
        in.cohesive_given || in.penalty_stiffness > 0.0 || in.friction > 0.0)
        return nullptr;
    return &in;
}

// Both surfaces exist with faces; every face of each passes its test.
template <class SlaveTest, class MasterTest>
bool surfaces_pass(const Model& model, const ContactPairDef& pair, SlaveTest slave_ok, MasterTest master_ok) {
    const auto s = model.surfaces.find(pair.slave);
    const auto m = model.surfaces.find(pair.master);
    if (s == model.surfaces.end() || m == model.surfaces.end()) return false;
    // Without this an empty face list would pass its loop untested and the pair could count as
    // eligible.
    if (s->second.faces.empty() || m->second.faces.empty()) return false;
    for (const auto& [eid, face] : s->second.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end() || !slave_ok(e->second, face)) return false;
    }
    for (const auto& [eid, face] : m->second.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end() || !master_ok(e->second, face)) return false;
    }
    return true;
}

using P2 = std::array<double, 2>;

// One master face in its initial position. The unit normal points away from the element and later
// fixes the sign of the normal computed on the moved segment.
struct MasterSegment {
    std::int32_t node_a = 0, node_b = 0;
    P2 xa{}, xb{};
    P2 normal{};
};

// Two segments meeting at vertex, with prev and next as their far ends. The normal is the unit
// mean direction of both segment normals and only decides which way the curve's own normal points.
struct MasterCorner {
    std::int32_t prev = 0, vertex = 0, next = 0;
    P2 xp{}, xv{}, xn{};
    P2 normal{};
};

// A projection onto the master: the foot is the weighted sum of the nodes, with weights that add
// up to 1, so a common translation of slave and master leaves the gap unchanged. held stays false
// until a candidate is accepted.
struct Choice {
    bool held = false;
    std::vector<std::int32_t> nodes;
    std::vector<double> weights;
    P2 normal{};
};

P2 xy(const std::array<double, 3>& p) { return {p[0], p[1]}; }
double dot2(const P2& a, const P2& b) { return a[0] * b[0] + a[1] * b[1]; }

// The corner rounded by the quadratic Bezier of its two cut-away fifths.
struct CornerCurve {
    P2 p0, p1, p2;
    P2 at(double u) const {
        const double a = (1 - u) * (1 - u), b = 2 * u * (1 - u), c = u * u;
        return {a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]};
    }
    P2 d1(double u) const {
        return {2 * (1 - u) * (p1[0] - p0[0]) + 2 * u * (p2[0] - p1[0]),
                2 * (1 - u) * (p1[1] - p0[1]) + 2 * u * (p2[1] - p1[1])};
    }
    P2 d2() const { return {2 * (p2[0] - 2 * p1[0] + p0[0]), 2 * (p2[1] - 2 * p1[1] + p0[1])}; }
    // Finds the curve parameter nearest to x. Nine samples pick the starting point, since Newton
    // alone could settle on a wrong stationary point; up to eight Newton steps then drive the
    // offset perpendicular to the tangent, kept within 0 and 1 so the foot never leaves the curve.
    double closest(const P2& x) const {
        double u = 0.0, best = 1e300;
        for (int k = 0; k <= 8; ++k) {
            const P2 b = at(k / 8.0);
            const double d = (x[0] - b[0]) * (x[0] - b[0]) + (x[1] - b[1]) * (x[1] - b[1]);
            if (d < best) {
                best = d;
                u = k / 8.0;
            }
        }
        for (int it = 0; it < 8; ++it) {
            const P2 b = at(u);
            const P2 r{x[0] - b[0], x[1] - b[1]};
            const P2 t = d1(u);
            const double f = dot2(r, t);
            const double h = dot2(r, d2()) - dot2(t, t);
            if (std::abs(h) < 1e-18) break;
            const double next = std::clamp(u - f / h, 0.0, 1.0);
            const bool done = std::abs(next - u) < 1e-12;
            u = next;
            if (done) break;
        }
        return u;
    }
};

// The curve runs between points one fifth along each segment from the vertex and is tangent to
// both. With xp (0,0), xv (1,0) and xn (1,1) it starts at (0.8,0), ends at (1,0.2) and passes
// (0.95,0.05) halfway.
CornerCurve corner_curve(const P2& xp, const P2& xv, const P2& xn) {
    return {{xv[0] + 0.2 * (xp[0] - xv[0]), xv[1] + 0.2 * (xp[1] - xv[1])},
            xv,
            {xv[0] + 0.2 * (xn[0] - xv[0]), xv[1] + 0.2 * (xn[1] - xv[1])}};
}

// Builds a segment from each master face that has exactly two valid nodes with known coordinates
// and a length of at least 1e-14. Other faces are left out, so the result may be empty.
std::vector<MasterSegment> master_segments(const Model& model, const SurfaceDef& master) {
    std::vector<MasterSegment> segments;
    for (const auto& [eid, face] : master.faces) {
        const auto it = model.elements.find(eid);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        const std::vector<std::int32_t> pos = element_face_local_nodes(e.type, face);
        const auto count = static_cast<std::int32_t>(e.nodes.size());
        if (pos.size() != 2 || pos[0] < 0 || pos[1] < 0 || pos[0] >= count || pos[1] >= count) continue;
        MasterSegment s;
        s.node_a = e.nodes[pos[0]];
        s.node_b = e.nodes[pos[1]];
        const auto a = model.nodes.find(s.node_a);
        const auto b = model.nodes.find(s.node_b);
        if (a == model.nodes.end() || b == model.nodes.end()) continue;
        s.xa = xy(a->second);
        s.xb = xy(b->second);
        const double len = std::hypot(s.xb[0] - s.xa[0], s.xb[1] - s.xa[1]);
        if (len < 1e-14) continue;
        P2 c{0.0, 0.0};
        int found = 0;
        for (const std::int32_t n : e.nodes) {
            const auto nit = model.nodes.find(n);
            if (nit == model.nodes.end()) continue;
            c[0] += nit->second[0];
            c[1] += nit->second[1];
            ++found;
        }
        if (found == 0) continue;
        c = {c[0] / found, c[1] / found};
        const P2 t{(s.xb[0] - s.xa[0]) / len, (s.xb[1] - s.xa[1]) / len};
        s.normal = {t[1], -t[0]};
        const P2 mid{(s.xa[0] + s.xb[0]) / 2 - c[0], (s.xa[1] + s.xb[1]) / 2 - c[1]};
        // Flip the normal if it points towards the element. A top edge from (0,1) to (1,1) over a
        // centre at (0.5,0.5) starts with (0,-1); mid is (0,0.5), the product is negative, and the
        // normal becomes (0,1).
        if (dot2(mid, s.normal) < 0.0) s.normal = {-t[1], t[0]};
        segments.push_back(s);
    }
    return segments;
}

struct MasterGeometry {
    std::vector<MasterCorner> corners;
    std::set<std::int32_t> corner_nodes;
};

// A node that ends one segment and starts the next is a corner, rounded
// between the two; the segments keep only their outer fifths there.
MasterGeometry master_geometry(const std::vector<MasterSegment>& segments) {
    MasterGeometry out;
    std::map<std::int32_t, std::vector<std::pair<std::size_t, bool>>> incidence;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        incidence[segments[k].node_a].push_back({k, true});
        incidence[segments[k].node_b].push_back({k, false});
    }
    for (const auto& [node, list] : incidence) {
        // The flag is true where the segment starts at the node. Only one start and one end make a
        // corner; at free ends, branches and nodes where two segments both start or both end, the
        // segments keep their full length.
        if (list.size() != 2 || list[0].second == list[1].second) continue;
        const MasterSegment& prev = segments[list[0].second ? list[1].first : list[0].first];
        const MasterSegment& next = segments[list[0].second ? list[0].first : list[1].first];
        const P2 m{prev.normal[0] + next.normal[0], prev.normal[1] + next.normal[1]};
        const double ml = std::hypot(m[0], m[1]);
        // Opposite normals cancel and leave no direction to orient the curve by, so a folded-back
        // pair gets no corner.
        if (ml < 1e-14) continue;
        out.corners.push_back({prev.node_a, node, next.node_b, prev.xa, prev.xb, next.xb, {m[0] / ml, m[1] / ml}});
        out.corner_nodes.insert(node);
    }
    return out;
}

Choice segment_choice(const MasterSegment& s, const std::set<std::int32_t>& corner_nodes, const P2& xa,
                      const P2& xb, const P2& x, const P2& n, double& g, double& d) {
    const P2 ab{xb[0] - xa[0], xb[1] - xa[1]};
    const double l2 = dot2(ab, ab);
    double t = dot2({x[0] - xa[0], x[1] - xa[1]}, ab) / l2;
    // Stop the foot where the rounded corner takes over: t = 0.95 becomes 0.8 if node_b is a
    // corner, giving weights 0.2 and 0.8. The curve begins at that very point, so the foot passes
    // from one to the other without a jump.
    t = std::min(std::max(t, corner_nodes.count(s.node_a) ? 0.2 : 0.0), corner_nodes.count(s.node_b) ? 0.8 : 1.0);
    const P2 foot{(1 - t) * xa[0] + t * xb[0], (1 - t) * xa[1] + t * xb[1]};
    const P2 r{x[0] - foot[0], x[1] - foot[1]};
    d = std::hypot(r[0], r[1]);
    // g counts only the offset along the normal, while d is the full distance. A node level with
    // the segment's line but beyond its end has g = 0 and a large d.
    g = dot2(r, n);
    return Choice{false, {s.node_a, s.node_b}, {1 - t, t}, n};
}

Choice corner_choice(const MasterCorner& c, const P2& xp, const P2& xv, const P2& xn, const P2& x, double& g,
                     double& d, bool& ok) {
    const CornerCurve curve = corner_curve(xp, xv, xn);
    const double uu = curve.closest(x);
    const P2 t = curve.d1(uu);
    const double tl = std::hypot(t[0], t[1]);
    // A vanishing tangent gives no normal. g and d then stay as they were, so callers must test ok
    // before using them.
    ok = tl >= 1e-14;
    if (!ok) return Choice{};
    P2 n{t[1] / tl, -t[0] / tl};
    if (dot2(n, c.normal) < 0.0) n = {-n[0], -n[1]};
    const P2 b = curve.at(uu);
    const P2 r{x[0] - b[0], x[1] - b[1]};
    d = std::hypot(r[0], r[1]);
    g = dot2(r, n);
    // Each curve end lies a fifth of the way to its neighbour, so the Bezier weights of the ends
    // pass 0.2 of themselves to prev and next and the vertex takes the rest. At uu = 0.5 that is
    // 0.05, 0.9 and 0.05.
    const double wp = 0.2 * (1 - uu) * (1 - uu);
    const double wn = 0.2 * uu * uu;
    return Choice{false, {c.prev, c.vertex, c.next}, {wp, 1 - wp - wn, wn}, n};
}

// Some segment or rounded corner lies within the closure tolerance of x
// (or behind it) in the initial configuration.
bool closed_at_start(const std::vector<MasterSegment>& segments, const MasterGeometry& geometry, const P2& x,
                     double tolerance) {
    for (const MasterSegment& seg : segments) {
        double g = 0.0, d = 0.0;
        segment_choice(seg, geometry.corner_nodes, seg.xa, seg.xb, x, seg.normal, g, d);
        if (g <= tolerance) return true;
    }
    for (const MasterCorner& c : geometry.corners) {
        double g = 0.0, d = 0.0;
        bool ok = false;
        corner_choice(c, c.xp, c.xv, c.xn, x, g, d, ok);
        if (ok && g <= tolerance) return true;
    }
    return false;
}

bool dof_taken(const AffineConstraints& c, const std::vector<int>* prescribed, int dof) {
    // A negative dof counts as taken so that no row is built on it. The binary search needs
    // prescribed in ascending order.
    if (dof < 0 || c.is_constrained(dof)) return true;
    return prescribed != nullptr && std::binary_search(prescribed->begin(), prescribed->end(), dof);
}

}  // namespace

// Admits CPE4-on-CPE4 pairs with plain hard contact that use neither small sliding nor the
// surface-to-surface type. The row builder, the search for open nodes and the final check all ask
// this test, so they agree on the pairs; a true result also means that both surfaces exist, which
// their later lookups rely on.
bool cpe4_cpe4_hard_n2s_direct_pair(const Model& model, const ContactPairDef& pair) {
    if (model.nlgeom) return false;
    if (pair.small_sliding || pair.general_contact_pair || pair.clearance_given || pair.interference_given)
        return false;
    if (surface_to_surface_type(pair)) return false;
    if (plain_hard_interaction(model, pair) == nullptr) return false;
    const auto cpe4 = [](const Element& e, std::int32_t) { return traits_of(e).is(ElementKind::CPE4); };
    return surfaces_pass(model, pair, cpe4, cpe4);
}

// Admits small-sliding penalty pairs of straight CPS6 edges on two-node R2D2 lines. An adjustment,
// clearance, interference or softened pressure law excludes the pair, because the rows built from
// it carry no offset and no stiffness.
bool cps6_ss_rigid_hard_collinear_pair(const Model& model, const ContactPairDef& pair) {
    if (model.nlgeom) return false;
    if (!pair.small_sliding || pair.general_contact_pair || pair.clearance_given || pair.interference_given ||
        pair.adjust_given)
        return false;
    if (pair.method != "PENALTY") return false;
    const SurfaceInteractionDef* in = plain_hard_interaction(model, pair);
    if (in == nullptr || !in->tabular_first.empty()) return false;
    if (!(in->exponential_clearance == 0.0) || !(in->exponential_pressure == 0.0)) return false;
    const auto straight_cps6 = [&](const Element& e, std::int32_t face) {
        if (!traits_of(e).is(ElementKind::CPS6)) return false;
        const std::vector<std::int32_t> pos = element_face_local_nodes(e.type, face);
        if (pos.size() != 3) return false;
        std::array<std::array<double, 3>, 3> p{};
        for (std::size_t k = 0; k < 3; ++k) {
            if (pos[k] < 0 || pos[k] >= static_cast<std::int32_t>(e.nodes.size())) return false;
            const auto it = model.nodes.find(e.nodes[pos[k]]);
            if (it == model.nodes.end()) return false;
            p[k] = it->second;
        }
        const auto ac = vec3::sub(p[2], p[0]);
        const double ac2 = vec3::dot(ac, ac);
        if (!(ac2 > 0.0)) return false;
        // The cross product is the offset of p[1] from the line times the edge length, so the
        // limit is relative to the edge: an edge of length 2 may bow by 2e-8.
        return vec3::norm(vec3::cross(vec3::sub(p[1], p[0]), ac)) <= 1e-8 * ac2;
    };
    const auto r2d2 = [](const Element& e, std::int32_t) {
        return traits_of(e).is(ElementKind::R2D2) && e.nodes.size() == 2;
    };
    return surfaces_pass(model, pair, straight_cps6, r2d2);
}

// Adds one equation for each closed slave node whose main normal direction is free, and returns
// whether any was added. Closure is judged on the initial configuration alone; u, if given, only
// moves the projection to where the node now lies, so a node that starts open never gets a row.
bool append_cpe4_cpe4_hard_n2s_direct(AffineConstraints& constraints, const Model& model,
                                      const DofMap& dof_map, const std::vector<double>* u,
                                      const std::vector<int>* prescribed, std::vector<DirectHardRow>* rows) {
    if (model.nlgeom || model.contact_pairs.empty()) return false;
    const double length = std::max(1e-6, typical_length(model));
    // The tolerance scales with the model: a length of 10 gives 1e-7. The floor on length keeps it
    // at 1e-14 or above in tiny models.
    const double tolerance = 1e-8 * length;
    const int per_node = dof_map.dofs_per_node;
    const auto dof = [&](std::int32_t node, int c) { return dof_map.node_index.at(node) * per_node + c; };
    const auto current = [&](std::int32_t node) {
        P2 x = xy(model.nodes.at(node));
        if (u != nullptr)
            for (int c = 0; c < 2; ++c) {
                const long long eq = static_cast<long long>(dof(node, c));
                if (eq >= 0 && eq < static_cast<long long>(u->size())) x[c] += (*u)[static_cast<std::size_t>(eq)];
            }
        return x;
    };
    bool added = false;
    for (std::size_t pair_index = 0; pair_index < model.contact_pairs.size(); ++pair_index) {
        const ContactPairDef& pair = model.contact_pairs[pair_index];
        if (!cpe4_cpe4_hard_n2s_direct_pair(model, pair)) continue;
        const SurfaceDef& slave = model.surfaces.at(pair.slave);
        const SurfaceDef& master = model.surfaces.at(pair.master);
        const std::vector<MasterSegment> segments = master_segments(model, master);
        if (segments.empty()) continue;
        const MasterGeometry geometry = master_geometry(segments);
        const std::vector<MasterCorner>& corners = geometry.corners;
        const std::set<std::int32_t>& corner_nodes = geometry.corner_nodes;
        std::vector<std::int32_t> slave_nodes = surface_nodes(model, slave);
        // A node shared by two faces must yield a single row, and ascending order fixes the
        // sequence in which rows are added.
        std::sort(slave_nodes.begin(), slave_nodes.end());
        slave_nodes.erase(std::unique(slave_nodes.begin(), slave_nodes.end()), slave_nodes.end());
        for (const std::int32_t sn : slave_nodes) {
            const auto sit = model.nodes.find(sn);
            if (sit == model.nodes.end()) continue;
            const P2 x0 = xy(sit->second);
            // Closure in the initial configuration: the deepest candidate within the tolerance.
            Choice choice;
            double best_gap = 1e30, best_distance = 1e30;
            const auto take_if_closed = [&](double g, double d, Choice c) {
                if (g > tolerance) return;
                // Deeper wins; at equal depth the smaller distance decides. For master segments
                // (0,0)-(1,0) and (1,0)-(2,0) a node at (1.5,0) has gap 0 on both, at distances
                // 0.7 and 0, so the second is preferred.
                if (choice.held && !(g <= best_gap - 1e-14) &&
                    !(std::abs(g - best_gap) <= 1e-12 * length && d < best_distance))
                    return;
                choice = std::move(c);
                choice.held = true;
                best_gap = g;
                best_distance = d;
            };
            const auto segment_candidate = [&](const MasterSegment& seg, const P2& xa, const P2& xb, const P2& x,
                                               const P2& n, double& g, double& d) {
                return segment_choice(seg, corner_nodes, xa, xb, x, n, g, d);
            };
            const auto corner_candidate = [&](const MasterCorner& c, const P2& xp, const P2& xv, const P2& xn,
                                              const P2& x, double& g, double& d, bool& ok) {
                return corner_choice(c, xp, xv, xn, x, g, d, ok);
            };
            for (const MasterSegment& s : segments) {
                double g = 0.0, d = 0.0;
                Choice c = segment_candidate(s, s.xa, s.xb, x0, s.normal, g, d);
                take_if_closed(g, d, std::move(c));
            }
            for (const MasterCorner& c : corners) {
                double g = 0.0, d = 0.0;
                bool ok = false;
                Choice cand = corner_candidate(c, c.xp, c.xv, c.xn, x0, g, d, ok);
                if (ok) take_if_closed(g, d, std::move(cand));
            }
            if (!choice.held) continue;
            if (u != nullptr) {
                // The master the node now lies over: the nearest candidate.
                const P2 x = current(sn);
                Choice now;
                // From here distance alone ranks the candidates, since the gap no longer has to be
                // closed: the displacements may have moved the node off the master or through it.
                double nearest = 1e300;
                const auto take_nearest = [&](double d, Choice c) {
                    if (now.held && !(d < nearest)) return;
                    now = std::move(c);
                    now.held = true;
                    nearest = d;
                };
                for (const MasterSegment& s : segments) {
                    const P2 xa = current(s.node_a), xb = current(s.node_b);
                    const double l = std::hypot(xb[0] - xa[0], xb[1] - xa[1]);
                    if (l < 1e-14) continue;
                    P2 n{(xb[1] - xa[1]) / l, -(xb[0] - xa[0]) / l};
                    if (dot2(n, s.normal) < 0.0) n = {-n[0], -n[1]};
                    double g = 0.0, d = 0.0;
                    Choice c = segment_candidate(s, xa, xb, x, n, g, d);
                    take_nearest(d, std::move(c));
                }
                for (const MasterCorner& c : corners) {
                    double g = 0.0, d = 0.0;
                    bool ok = false;
                    Choice cand = corner_candidate(c, current(c.prev), current(c.vertex), current(c.next), x, g, d, ok);
                    if (ok) take_nearest(d, std::move(cand));
                }
                if (now.held) choice = std::move(now);
            }
            const P2& n = choice.normal;
            P2 foot{0.0, 0.0};
            // The weights may come from the displaced position, but the gap is measured on initial
            // coordinates because the unknowns in the row are total displacements; adding u here
            // would count it twice.
            for (std::size_t k = 0; k < choice.nodes.size(); ++k) {
                const P2 xk = xy(model.nodes.at(choice.nodes[k]));
                foot[0] += choice.weights[k] * xk[0];
                foot[1] += choice.weights[k] * xk[1];
            }
            const double g0 = dot2(n, {x0[0] - foot[0], x0[1] - foot[1]});
            // Lead with the larger normal component, whose size is at least 0.707 for a unit
            // normal, so the first coefficient is never close to zero.
            const int c = std::abs(n[0]) >= std::abs(n[1]) ? 0 : 1;
            const int slave_dof = dof(sn, c);
            // With its main direction already prescribed or constrained the node gets no row, even
            // if the other direction is free.
            if (dof_taken(constraints, prescribed, slave_dof)) continue;
            std::vector<int> dofs{slave_dof};
            std::vector<double> coefs{n[c]};
            const int other = 1 - c;
            const int other_dof = dof(sn, other);
            if (std::abs(n[other]) > 1e-12 && !dof_taken(constraints, prescribed, other_dof)) {
                dofs.push_back(other_dof);
                coefs.push_back(n[other]);
            }
            for (std::size_t k = 0; k < choice.nodes.size(); ++k) {
                if (std::abs(choice.weights[k]) < 1e-12) continue;
                for (int j = 0; j < 2; ++j) {
                    if (std::abs(n[j]) < 1e-12) continue;
                    const int md = dof(choice.nodes[k], j);
                    if (md < 0 || md == slave_dof) continue;
                    dofs.push_back(md);
                    coefs.push_back(-choice.weights[k] * n[j]);
                }
            }
            if (dofs.size() < 2) continue;
            // The row closes the gap: the slave motion along n minus the weighted master motion
            // equals -g0. A node at (0.5,0.999) under a lone segment from (0,1) to (1,1) with
            // normal (0,1) has g0 = -0.001, so its vertical motion minus half of each master
            // node's must be 0.001.
            constraints.add_equation(dofs, coefs, -g0);
            if (rows != nullptr) rows->push_back({pair_index, sn, {n[0], n[1], 0.0}});
            added = true;
        }
    }
    return added;
}

// Returns the lowest-numbered slave node that starts open, by the same closure rule and tolerance
// as the row builder. An empty result means either that no open node was found or that the pair is
// not eligible, so a caller who must tell these apart has to test eligibility itself.
std::optional<std::int32_t> first_open_cpe4_hard_slave_node(const Model& model, const ContactPairDef& pair) {
    if (!cpe4_cpe4_hard_n2s_direct_pair(model, pair)) return std::nullopt;
    const double tolerance = 1e-8 * std::max(1e-6, typical_length(model));
    const std::vector<MasterSegment> segments = master_segments(model, model.surfaces.at(pair.master));
    const MasterGeometry geometry = master_geometry(segments);
    std::vector<std::int32_t> slave_nodes = surface_nodes(model, model.surfaces.at(pair.slave));
    std::sort(slave_nodes.begin(), slave_nodes.end());
    slave_nodes.erase(std::unique(slave_nodes.begin(), slave_nodes.end()), slave_nodes.end());
    for (const std::int32_t sn : slave_nodes) {
        const auto it = model.nodes.find(sn);
        if (it == model.nodes.end()) continue;
        if (!closed_at_start(segments, geometry, xy(it->second), tolerance)) return sn;
    }
    return std::nullopt;
}

// Blocks the normal displacement of slave nodes that start on a rigid line. The master is taken as
// fixed, so no master dofs enter the rows, and no record of the rows is kept for a later check.
bool append_cps6_ss_rigid_hard_direct(AffineConstraints& constraints, const Model& model,
                                      const DofMap& dof_map, const std::vector<int>* prescribed) {
    if (model.nlgeom || model.contact_pairs.empty()) return false;
    const double tolerance = 1e-8 * std::max(1e-6, typical_length(model));
    const int per_node = dof_map.dofs_per_node;
    bool added = false;
    for (const ContactPairDef& pair : model.contact_pairs) {
        if (!cps6_ss_rigid_hard_collinear_pair(model, pair)) continue;
        std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> lines;
        for (const auto& [eid, face] : model.surfaces.at(pair.master).faces) {
            const auto it = model.elements.find(eid);
            if (it == model.elements.end() || it->second.nodes.size() != 2) continue;
            const auto a = model.nodes.find(it->second.nodes[0]);
            const auto b = model.nodes.find(it->second.nodes[1]);
            if (a == model.nodes.end() || b == model.nodes.end()) continue;
            lines.emplace_back(a->second, b->second);
        }
        if (lines.empty()) continue;
        std::vector<std::int32_t> nodes;
        std::set<std::int32_t> seen;
        for (const auto& [eid, face] : model.surfaces.at(pair.slave).faces) {
            const auto it = model.elements.find(eid);
            if (it == model.elements.end()) continue;
            const auto count = static_cast<std::int32_t>(it->second.nodes.size());
            // Neighbouring faces share a node; seen lets it in once, so its row is not repeated.
            for (const std::int32_t k : element_face_local_nodes(it->second.type, face))
                if (k >= 0 && k < count && seen.insert(it->second.nodes[k]).second) nodes.push_back(it->second.nodes[k]);
        }
        for (const std::int32_t sn : nodes) {
            const auto sit = model.nodes.find(sn);
            if (sit == model.nodes.end()) continue;
            bool any = false;
            double smallest = 0.0;
            std::array<double, 3> normal{};
            for (const auto& [a, b] : lines) {
                double xi = 0.0, gap = 0.0;
                std::array<double, 3> n{};
                if (!project_node_to_segment_2d(sit->second, a, b, xi, n, gap)) continue;
                if (!any || std::abs(gap) < smallest) {
                    any = true;
                    smallest = std::abs(gap);
                    normal = n;
                }
            }
            // Unlike the CPE4 case, a node that overlaps by more than the tolerance is skipped
            // just like an open one; only touching nodes are tied.
            if (!any || smallest > tolerance) continue;
            const int c = std::abs(normal[0]) >= std::abs(normal[1]) ? 0 : 1;
            const int base = dof_map.node_index.at(sn) * per_node;
            if (dof_taken(constraints, prescribed, base + c)) continue;
            std::vector<int> dofs{base + c};
            std::vector<double> coefs{normal[c]};
            const int other = 1 - c;
            if (std::abs(normal[other]) > 1e-12 && !dof_taken(constraints, prescribed, base + other)) {
                dofs.push_back(base + other);
                coefs.push_back(normal[other]);
            }
            // The right-hand side is 0, as the node already lies on the line: for a normal (0,1)
            // the row reads vertical displacement = 0.
            constraints.add_equation(dofs, coefs, 0.0);
            added = true;
        }
    }
    return added;
}

// Tests a solution against the contact conditions that equations cannot express: a held node may
// only be pushed and a free node may not pass through the master. Rows are examined first, and the
// first violation found is returned; a default result means that none was found.
DirectHardViolation check_cpe4_cpe4_hard_n2s_direct(const Model& model, const DofMap& dof_map,
                                                     const std::vector<double>& u,
                                                     const std::vector<double>& residual,
                                                     const std::vector<DirectHardRow>& rows,
                                                     const std::vector<int>* prescribed, double force_scale) {
    DirectHardViolation out;
    if (model.nlgeom) return out;
    const double length = std::max(1e-6, typical_length(model));
    const double tolerance = 1e-8 * length;
    const double force_tolerance = 1e-6 * std::max(force_scale, 1e-12);
    const int per_node = dof_map.dofs_per_node;
    const auto dof = [&](std::int32_t node, int c) { return dof_map.node_index.at(node) * per_node + c; };
    const auto at = [](const std::vector<double>& v, int d) {
        return d >= 0 && static_cast<std::size_t>(d) < v.size() ? v[static_cast<std::size_t>(d)] : 0.0;
    };
    const auto current = [&](std::int32_t node) {
        P2 x = xy(model.nodes.at(node));
        for (int c = 0; c < 2; ++c) x[c] += at(u, dof(node, c));
        return x;
    };
    // Keyed by pair and node, because a node held in one pair can still penetrate the master of
    // another.
    std::set<std::pair<std::size_t, std::int32_t>> held;
    for (const DirectHardRow& row : rows) {
        held.insert({row.pair_index, row.slave_node});
        // The master pushes the slave along n: the contact force is f_int - f_ext there.
        const double push = -(row.normal[0] * at(residual, dof(row.slave_node, 0)) +
                              row.normal[1] * at(residual, dof(row.slave_node, 1)));
        // A negative push means the equation is keeping the node from opening. The result's fifth
        // value is false here and true for penetration below; the last value is a force here and a
        // gap there.
        if (push < -force_tolerance) {
            const ContactPairDef& pair = model.contact_pairs[row.pair_index];
            return {true, pair.slave, pair.master, row.slave_node, false, push};
        }
    }
    const auto prescribed_dof = [&](int d) {
        return prescribed != nullptr && std::binary_search(prescribed->begin(), prescribed->end(), d);
    };
    for (std::size_t pair_index = 0; pair_index < model.contact_pairs.size(); ++pair_index) {
        const ContactPairDef& pair = model.contact_pairs[pair_index];
        if (!cpe4_cpe4_hard_n2s_direct_pair(model, pair)) continue;
        const std::vector<MasterSegment> segments = master_segments(model, model.surfaces.at(pair.master));
        std::vector<std::int32_t> slave_nodes = surface_nodes(model, model.surfaces.at(pair.slave));
        std::sort(slave_nodes.begin(), slave_nodes.end());
        slave_nodes.erase(std::unique(slave_nodes.begin(), slave_nodes.end()), slave_nodes.end());
        for (const std::int32_t sn : slave_nodes) {
            if (held.count({pair_index, sn}) || !model.nodes.count(sn)) continue;
            // With both dofs prescribed the row builder cannot hold the node, so it is not
            // reported.
            if (prescribed_dof(dof(sn, 0)) && prescribed_dof(dof(sn, 1))) continue;
            const P2 x = current(sn);
            double nearest = 1e300, gap = 0.0;
            for (const MasterSegment& s : segments) {
                const P2 xa = current(s.node_a), xb = current(s.node_b);
                const P2 ab{xb[0] - xa[0], xb[1] - xa[1]};
                const double l2 = dot2(ab, ab);
                if (l2 < 1e-28) continue;
                P2 n{ab[1] / std::sqrt(l2), -ab[0] / std::sqrt(l2)};
                if (dot2(n, s.normal) < 0.0) n = {-n[0], -n[1]};
                // The check uses the straight segments over their full length, without rounded
                // corners, so t runs from 0 to 1 even at a corner node.
                const double t = std::clamp(dot2({x[0] - xa[0], x[1] - xa[1]}, ab) / l2, 0.0, 1.0);
                const P2 r{x[0] - (1 - t) * xa[0] - t * xb[0], x[1] - (1 - t) * xa[1] - t * xb[1]};
                const double d = std::hypot(r[0], r[1]);
                if (d < nearest) {
                    nearest = d;
                    gap = dot2(r, n);
                }
            }
            // Only the nearest segment's gap counts, as a node outside a convex master can lie
            // behind the line of a farther side. nearest keeps its huge start value if no segment
            // was usable.
            if (nearest < 1e299 && gap < -tolerance) return {true, pair.slave, pair.master, sn, true, gap};
        }
    }
    return out;
}

}  // namespace quellarion
