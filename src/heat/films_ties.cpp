/*
 * Builds the surface contributions of a heat solve: film matrices with their loads, and tie
 * couplings between surfaces. Both start from one face table that turns an element type and face
 * number into local nodes. For ties, each slave node is projected onto the candidate master faces
 * and takes the shape function weights of the nearest one. The couplings are then stripped of
 * fixed nodes and closed by substitution, in that order, so that no master left in the result is
 * itself a coupled slave.
 */
#include "heat/films_ties.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "base/vec3.hpp"
#include "base/input_diagnostics.hpp"
#include "elements/shapes/quad4.hpp"
#include "heat/conduction.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion::heat {

namespace {

using V3 = std::array<double, 3>;
using vec3::sub;
using vec3::dot;
using vec3::cross;
using vec3::norm;

[[noreturn]] void refuse_tie(const Model& model, const std::string& detail) {
    throw InputError(InputDiagnostic{InputErrorCode::INVALID_INPUT, "*TIE", "", model.deck_path, 0,
                                     detail});
}

// Node ids of one surface face; refuses faces of quadratic solids, whose faces
// the heat solver does not build.
std::vector<std::int32_t> face_node_ids(const Model& model, const Element& e, std::int32_t eid,
                                        std::int32_t face) {
    // The count covers stress types with a conduction kernel too, so a quadratic stress element is
    // refused like a heat element. A type without a kernel gives 0, passes here and ends with an
    // empty face.
    const int n = conduction_node_count(e.type);
    if (n == 10 || n == 15 || n == 20)
        refuse_tie(model, "传热绑定不支持二次单元面: element=" + std::to_string(eid) +
                              " type=" + e.type + " face=" + std::to_string(face));
    std::vector<std::int32_t> ids;
    // Local indices beyond the element's connectivity are dropped, so the list may be shorter than
    // the face; callers have to check its size.
    for (std::int32_t local : element_face_local_nodes(e.type, face))
        if (local >= 0 && local < static_cast<std::int32_t>(e.nodes.size()))
            ids.push_back(e.nodes[local]);
    return ids;
}

}  // namespace

// Faces count from 1 and nodes from 0: face 3 of a hexahedron reads entry 2, the nodes 0, 4, 5, 1.
// Wedge faces 1 and 2 are triangles and the other three are quadrilaterals, so callers must take
// the node count from the result.
std::vector<std::int32_t> element_face_local_nodes(const std::string& t, std::int32_t face) {
    static const std::vector<std::vector<std::int32_t>> hex = {
        {0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    static const std::vector<std::vector<std::int32_t>> tet = {
        {0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
    static const std::vector<std::vector<std::int32_t>> wedge = {
        {0, 2, 1}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
    const std::vector<std::vector<std::int32_t>>* table = nullptr;
    // The first-order types with a conduction kernel.
    const ElementTraits& traits = element_traits(t);
    if (traits.has(kConductionKernel)) {
        if (traits.shape == ElementShape::hex8) table = &hex;
        else if (traits.shape == ElementShape::tet4) table = &tet;
        else if (traits.shape == ElementShape::wedge6) table = &wedge;
    }
    if (!table || face < 1 || face > static_cast<std::int32_t>(table->size())) return {};
    return (*table)[face - 1];
}

FaceFilmMatrix element_face_film(const std::string& type, const std::vector<std::array<double, 3>>& x,
                                 std::int32_t face, double h, double sink) {
    FaceFilmMatrix r;
    if (h == 0.0) return r;
    const std::vector<std::int32_t> local = element_face_local_nodes(type, face);
    // Checked before anything is filled, so a face that does not fit the coordinates yields an
    // empty record, not a partial one.
    for (std::int32_t l : local)
        if (l < 0 || l >= static_cast<std::int32_t>(x.size())) return r;
    const std::size_t m = local.size();
    if (m != 3 && m != 4) return r;
    r.local_nodes = local;
    r.matrix.assign(m * m, 0.0);
    r.load.assign(m, 0.0);
    std::vector<V3> p;
    for (std::int32_t l : local) p.push_back(x[l]);
    if (m == 3) {
        // Closed-form integrals over a flat triangle. With h = 2, A = 6 and sink = 100 the
        // diagonal is 2, the other entries are 1 and each load is 400. A row sums to 4, and 4 *
        // 100 = 400, so a face at sink temperature exchanges no heat.
        const double A = 0.5 * norm(cross(sub(p[1], p[0]), sub(p[2], p[0])));
        for (std::size_t i = 0; i < 3; ++i) {
            r.load[i] = h * sink * A / 3.0;
            for (std::size_t j = 0; j < 3; ++j) r.matrix[i * 3 + j] = i == j ? h * A / 6.0 : h * A / 12.0;
        }
        return r;
    }
    // The 2 x 2 Gauss points have unit weights. The length of the tangents' cross product converts
    // reference area to real area and is taken per point, because it varies over a distorted or
    // warped face.
    for (double xi : {-0.5773502691896258, 0.5773502691896258})
        for (double eta : {-0.5773502691896258, 0.5773502691896258}) {
            const Quad4SurfacePoint q = quad4_surface_point(p, xi, eta);
            const double* N = q.N;
            const double dA = norm(cross(q.t1, q.t2));
            for (int i = 0; i < 4; ++i) {
                r.load[i] += h * sink * N[i] * dA;
                for (int j = 0; j < 4; ++j) r.matrix[i * 4 + j] += h * N[i] * N[j] * dA;
            }
        }
    return r;
}

// Returns weights in the order of face_nodes, summing to 1, and the distance from p to the point
// they describe. On false, weights and distance must not be used. A list of more than three nodes
// is read as a quadrilateral from its first four.
bool project_face_nodes(const Model& model, const std::vector<std::int32_t>& face_nodes,
                        const std::array<double, 3>& p, std::vector<double>& weights,
                        double& distance) {
    if (face_nodes.size() < 3) return false;
    if (face_nodes.size() == 3) {
        V3 x[3];
        for (int i = 0; i < 3; ++i) {
            const auto it = model.nodes.find(face_nodes[i]);
            if (it == model.nodes.end()) return false;
            x[i] = it->second;
        }
        const V3 e1 = sub(x[1], x[0]), e2 = sub(x[2], x[0]);
        const V3 n = cross(e1, e2);
        // n is as long as twice the triangle's area, so this rejects triangles with collinear or
        // coincident corners before the division by nn.
        const double nn = dot(n, n);
        if (nn < 1e-30) return false;
        V3 q = sub(p, x[0]);
        // Removes the part of q along the normal, leaving the foot of the perpendicular relative
        // to x[0].
        const double f = dot(q, n) / nn;
        for (int c = 0; c < 3; ++c) q[c] -= f * n[c];
        const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2);
        const double B = d11 * d22 - d12 * d12;
        if (std::abs(B) < 1e-30) return false;
        // Solves q = s e1 + t e2 by the 2 x 2 normal equations, with B as their determinant.
        const double s = (d22 * dot(e1, q) - d12 * dot(e2, q)) / B;
        const double t = (d11 * dot(e2, q) - d12 * dot(e1, q)) / B;
        // A foot outside the triangle is pulled back by dropping negative weights and rescaling.
        // For s = 1.5 and t = -0.2 the raw weights are -0.3, 1.5, -0.2; they become 0, 1.5, 0 and
        // then 0, 1, 0, the second corner.
        double w[3] = {std::max(0.0, 1 - s - t), std::max(0.0, s), std::max(0.0, t)};
        const double G = w[0] + w[1] + w[2];
        if (G < 1e-30) return false;
        V3 y{};
        for (int i = 0; i < 3; ++i) {
            w[i] /= G;
            for (int c = 0; c < 3; ++c) y[c] += w[i] * x[i][c];
        }
        weights.assign(w, w + 3);
        // Measured to the clamped point, not to the plane, so a point beside the face does not
        // count as close.
        distance = norm(sub(p, y));
        return true;
    }
    V3 x[4];
    for (int i = 0; i < 4; ++i) {
        const auto it = model.nodes.find(face_nodes[i]);
        if (it == model.nodes.end()) return false;
        x[i] = it->second;
    }
    double xi = 0.0, eta = 0.0;
    auto eval = [&](double u, double v, double N[4], V3& pos, V3& a, V3& b) {
        const Quad4SurfacePoint q = quad4_surface_point(x, u, v);
        std::copy(q.N, q.N + 4, N);
        pos = q.x;
        a = q.t1;
        b = q.t2;
    };
    double N[4];
    V3 pos, a, b;
    // Gauss-Newton search for the closest point of the bilinear surface, limited to 16 steps. The
    // residual r keeps its normal part when p lies off the surface, so the early exit applies only
    // to points practically on it. Nearly parallel or vanishing tangents end the search with the
    // last coordinates.
    for (int it = 0; it < 16; ++it) {
        eval(xi, eta, N, pos, a, b);
        const double D = dot(a, a) * dot(b, b) - dot(a, b) * dot(a, b);
        if (std::abs(D) < 1e-30) break;
        const V3 r = sub(p, pos);
        xi += (dot(b, b) * dot(a, r) - dot(a, b) * dot(b, r)) / D;
        eta += (dot(a, a) * dot(b, r) - dot(a, b) * dot(a, r)) / D;
        if (norm(r) < 1e-14) break;
    }
    // Clamping waits until the search is over. The surface must then be evaluated again, because N
    // and pos still belong to the coordinates before the last update.
    xi = std::clamp(xi, -1.0, 1.0);
    eta = std::clamp(eta, -1.0, 1.0);
    eval(xi, eta, N, pos, a, b);
    weights.assign(N, N + 4);
    distance = norm(sub(p, pos));
    return true;
}

TieCouplings build_heat_tie_couplings(const Model& model,
                                      const std::map<std::int32_t, double>& fixed) {
    TieCouplings couplings;
    for (const TieDef& tie : model.ties) {
        const auto sit = model.surfaces.find(tie.slave);
        const auto mit = model.surfaces.find(tie.master);
        if (sit == model.surfaces.end() || mit == model.surfaces.end()) continue;
        std::vector<std::int32_t> slaves = sit->second.nodes;
        for (const auto& [eid, face] : sit->second.faces) {
            const auto eit = model.elements.find(eid);
            if (eit == model.elements.end()) continue;
            for (std::int32_t id : face_node_ids(model, eit->second, eid, face)) slaves.push_back(id);
        }
        // Neighbouring faces share nodes and the surface may list them as well; each slave is kept
        // once, in ascending order.
        std::sort(slaves.begin(), slaves.end());
        slaves.erase(std::unique(slaves.begin(), slaves.end()), slaves.end());
        std::vector<std::vector<std::int32_t>> masters;
        for (const auto& [eid, face] : mit->second.faces) {
            const auto eit = model.elements.find(eid);
            if (eit == model.elements.end()) continue;
            std::vector<std::int32_t> ids = face_node_ids(model, eit->second, eid, face);
            // Only faces can serve as masters. The nodes a master surface lists directly are not
            // used, and a face with fewer than three nodes cannot be projected onto.
            if (ids.size() > 2) masters.push_back(std::move(ids));
        }
        for (std::int32_t s : slaves) {
            const auto nit = model.nodes.find(s);
            if (nit == model.nodes.end()) continue;
            double best = 1e300;
            const std::vector<std::int32_t>* best_face = nullptr;
            std::vector<double> best_w, w;
            for (const auto& f : masters) {
                double d = 0.0;
                if (!project_face_nodes(model, f, nit->second, w, d)) continue;
                // The strict comparison keeps the first of several equally near faces, so the
                // choice follows the order of the surface's face list.
                if (d < best) {
                    best = d;
                    best_face = &f;
                    best_w = w;
                }
            }
            // A slave whose nearest face is 1.0 model length units or more away gets no coupling
            // from this tie, and one from an earlier tie stays.
            if (!best_face || !(best < 1.0)) continue;
            // A slave on its own master face: T_s = w_s T_s + sum w_m T_m is solved
            // for T_s instead of being kept as a coupling to itself.
            double self = 0.0;
            std::vector<std::pair<std::int32_t, double>> terms;
            for (std::size_t i = 0; i < best_w.size() && i < best_face->size(); ++i) {
                // With weights 0.4 for s itself and 0.3, 0.3 for two others, rest is 0.6 and the
                // others become 0.5 each, so the weights sum to 1 again. If s carries all the
                // weight, nothing is left to couple it to.
                if ((*best_face)[i] == s) self += best_w[i];
                else if (std::abs(best_w[i]) > 1e-12) terms.emplace_back((*best_face)[i], best_w[i]);
            }
            if (self != 0.0) {
                const double rest = 1.0 - self;
                if (rest < 1e-12) terms.clear();
                else
                    for (auto& t : terms) t.second /= rest;
            }
            if (terms.empty()) {
                couplings.erase(s);  // a later tie that cannot couple s leaves it free
                continue;
            }
            // A later tie replaces the coupling an earlier one gave the same slave.
            couplings[s] = std::move(terms);
        }
    }
    // Fixed slaves go before the chains are closed. A fixed node that also serves as a master thus
    // stays in the terms as an end point, instead of being replaced by its own masters.
    for (auto it = couplings.begin(); it != couplings.end();) {
        if (fixed.count(it->first) && model.nodes.count(it->first)) it = couplings.erase(it);
        else ++it;
    }
    // Close chains: a master that is itself a slave is replaced by its masters.
    std::map<std::int32_t, int> state;  // 1 in progress, 2 resolved
    // Depth-first substitution. It assigns only to keys already in couplings and inserts none, so
    // the loops over the map and over this slave's terms stay valid during the recursion.
    std::function<void(std::int32_t)> resolve = [&](std::int32_t s) {
        state[s] = 1;
        // A master can be reached by several routes, so weights are summed per node, while order
        // keeps the sequence of first appearance.
        std::map<std::int32_t, double> merged;
        std::vector<std::int32_t> order;
        auto add = [&](std::int32_t m, double w) {
            if (!merged.count(m)) order.push_back(m);
            merged[m] += w;
        };
        for (const auto& [m, w] : couplings[s]) {
            const auto cit = couplings.find(m);
            if (cit == couplings.end()) {
                add(m, w);
                continue;
            }
            // A master still in progress is an ancestor in this recursion, or s itself, so
            // substitution would never end.
            if (state[m] == 1)
                refuse_tie(model, "传热绑定链成环: slave=" + std::to_string(s) + " master=" +
                                      std::to_string(m));
            if (state[m] == 0) resolve(m);
            // With s = 0.5 m + 0.5 n and m = 0.4 a + 0.6 b, s becomes 0.2 a + 0.3 b + 0.5 n. The
            // masters of m are final here, so one level of substitution is enough.
            for (const auto& [m2, w2] : couplings[m]) add(m2, w * w2);
        }
        std::vector<std::pair<std::int32_t, double>> out;
        for (std::int32_t m : order) out.emplace_back(m, merged[m]);
        couplings[s] = std::move(out);
        state[s] = 2;
    };
    for (const auto& entry : couplings)
        if (state[entry.first] == 0) resolve(entry.first);
    return couplings;
}

}  // namespace quellarion::heat
