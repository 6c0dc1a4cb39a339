/*
 * Turns pending cyclic ties into linear equations between slave nodes and master faces one sector
 * away. phase_cyclic_ties finds both surfaces, tries the sector turn in both senses and keeps the
 * one with the smaller total gap. Each slave node is then turned back onto the master side and
 * projected, and the weights found there, combined with the forward turn, become the equation
 * coefficients. The projection works on corner-node faces by iterating on the face coordinates.
 * With adjust on, node positions in the model change as well, so the order of steps inside the
 * loop matters.
 */
#include "input/resolution/cyclic_symmetry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "base/vec3.hpp"
#include "input/resolution/constraint_references.hpp"
#include "input/resolution/constraints.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

using vec3::dot;
using vec3::sub;

// Rotation by phi about the unit axis d.
Mat3 rotation(const Vec3& d, double phi) {
    // Rodrigues' formula: cos(phi) on the diagonal, plus (1 - cos) times d d^T, plus sin times the
    // cross-product matrix of d. It needs d of length 1. For d = (0,0,1) and phi = 90 degrees,
    // r[0][1] = -1 and r[1][0] = 1, so x turns into y.
    const double c = std::cos(phi), s = std::sin(phi), t = 1.0 - c;
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = t * d[i] * d[j] + (i == j ? c : 0.0);
    r[0][1] -= s * d[2];
    r[1][0] += s * d[2];
    r[0][2] += s * d[1];
    r[2][0] -= s * d[1];
    r[1][2] -= s * d[0];
    r[2][1] += s * d[0];
    return r;
}

// The axis need not pass through the origin, so the rotation acts on the offset from p0 and p0 is
// added back.
Vec3 turn(const Mat3& r, const Vec3& p0, const Vec3& x) {
    const Vec3 v = sub(x, p0);
    Vec3 out{};
    for (int i = 0; i < 3; ++i) out[i] = p0[i] + r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
    return out;
}

// An exact key wins; otherwise the first key, in map order, that ends in "." + name. The result
// points into model.surfaces and is null when nothing matches.
const SurfaceDef* find_surface(const Model& model, const std::string& name) {
    const auto exact = model.surfaces.find(name);
    if (exact != model.surfaces.end()) return &exact->second;
    // An instance-qualified surface: "<instance>." + name.
    for (const auto& [key, surface] : model.surfaces) {
        // The size test demands at least one character before the dot and keeps the subtraction
        // from wrapping. "SIDE" matches "P1.SIDE" but not "OUTSIDE" or ".SIDE".
        if (key.size() > name.size() + 1 && key.compare(key.size() - name.size(), name.size(), name) == 0 &&
            key[key.size() - name.size() - 1] == '.')
            return &surface;
    }
    return nullptr;
}

// The face pointer refers into the caller's face list, which must outlive it. The weights run
// parallel to that face's nodes.
struct Projection {
    double distance = 1e300;
    const MFace* face = nullptr;
    std::vector<double> weights;
};

Projection nearest_face(const Model& model, const std::vector<MFace>& faces, const Vec3& q) {
    Projection best;
    std::vector<double> w;
    for (const MFace& f : faces) {
        const double d = project_point_to_face(model, f, q, w);
        // The strict comparison keeps the earlier face when two are equally near. With an empty
        // face list the face stays null.
        if (d < best.distance) {
            best.distance = d;
            best.face = &f;
            best.weights = w;
        }
    }
    return best;
}

}  // namespace

std::vector<std::int32_t> surface_node_ids(const Model& model, const SurfaceDef& surface) {
    std::vector<std::int32_t> ids = surface_nodes(model, surface);
    // std::unique drops only adjacent repeats, so the sort has to come first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<MFace> surface_faces(const Model& model, const SurfaceDef& surface) {
    std::vector<MFace> out;
    for (const auto& [element_id, face] : surface.faces) {
        const auto it = model.elements.find(element_id);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        std::vector<std::int32_t> local = element_face_local_nodes(e.type, face);
        // Keeping the leading entries leaves the corners of a 6- or 8-node face; the shape
        // functions below know only 2, 3 and 4 nodes.
        if (local.size() == 6) local.resize(3);
        if (local.size() == 8) local.resize(4);
        MFace ids;
        for (std::int32_t l : local)
            if (l >= 0 && l < static_cast<std::int32_t>(e.nodes.size())) ids.push_back(e.nodes[l]);
        if (ids.size() >= 2) out.push_back(std::move(ids));
    }
    return out;
}

// The coordinate range depends on the face: a line uses xi from 0 to 1 and ignores eta, a triangle
// uses xi, eta >= 0 with a sum up to 1, a quadrilateral uses -1 to 1 for both. At (0,0) a
// quadrilateral gives each corner 0.25. An undefined node id makes nodes.at throw.
Vec3 face_shape_weights(const Model& model, const MFace& face, double xi, double eta,
                        std::vector<double>& weights) {
    const std::size_t n = face.size();
    weights.assign(n, 0.0);
    if (n == 2) {
        weights[0] = 1.0 - xi;
        weights[1] = xi;
    } else if (n == 3) {
        weights[0] = 1.0 - xi - eta;
        weights[1] = xi;
        weights[2] = eta;
    } else {
        const double q[4] = {0.25 * (1 - xi) * (1 - eta), 0.25 * (1 + xi) * (1 - eta), 0.25 * (1 + xi) * (1 + eta),
                             0.25 * (1 - xi) * (1 + eta)};
        for (std::size_t i = 0; i < n && i < 4; ++i) weights[i] = q[i];
    }
    Vec3 p{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& x = model.nodes.at(face[i]);
        for (int k = 0; k < 3; ++k) p[k] += weights[i] * x[k];
    }
    return p;
}

// Starts at the middle of the face and repeats a least-squares step: the residual q - P is
// resolved along the face tangents, and the coordinates are brought back into range after each
// step.
double project_point_to_face(const Model& model, const MFace& face, const Vec3& q, std::vector<double>& weights) {
    const std::size_t n = face.size();
    double xi = n == 4 ? 0.0 : (n == 2 ? 0.5 : 1.0 / 3.0);
    double eta = n == 4 ? 0.0 : (n == 2 ? 0.0 : 1.0 / 3.0);
    // The shape functions are linear in each coordinate taken alone, so these forward differences
    // give the tangents exactly apart from rounding.
    constexpr double h = 1e-6;
    std::vector<double> scratch;
    for (int it = 0; it < 30; ++it) {
        const Vec3 P = face_shape_weights(model, face, xi, eta, scratch);
        const Vec3 Pa = face_shape_weights(model, face, xi + h, eta, scratch);
        const Vec3 a{(Pa[0] - P[0]) / h, (Pa[1] - P[1]) / h, (Pa[2] - P[2]) / h};
        const Vec3 r = sub(q, P);
        double step = 0.0;
        if (n == 2) {
            const double aa = dot(a, a);
            if (!(aa > 0.0)) {
                xi = std::clamp(xi, 0.0, 1.0);
                break;
            }
            // For a line from x = 0 to x = 2 and q = (3,1,0), the start xi = 0.5 gives a =
            // (2,0,0), r = (2,1,0) and dxi = 4/4 = 1. The sum 1.5 is clamped to 1, the end node.
            const double dxi = dot(a, r) / aa;
            xi = std::clamp(xi + dxi, 0.0, 1.0);
            step = std::abs(dxi);
        } else {
            const Vec3 Pb = face_shape_weights(model, face, xi, eta + h, scratch);
            const Vec3 b{(Pb[0] - P[0]) / h, (Pb[1] - P[1]) / h, (Pb[2] - P[2]) / h};
            const double aa = dot(a, a), bb = dot(b, b), ab = dot(a, b), ar = dot(a, r), br = dot(b, r);
            // Determinant of the 2x2 normal equations solved below by Cramer's rule. It vanishes
            // when the tangents are parallel or zero; the loop then stops with the current
            // coordinates.
            const double G = aa * bb - ab * ab;
            if (std::abs(G) < 1e-300) break;
            const double dxi = (bb * ar - ab * br) / G;
            const double deta = (aa * br - ab * ar) / G;
            xi += dxi;
            eta += deta;
            step = std::abs(dxi) + std::abs(deta);
            if (n == 3) {
                xi = std::max(xi, 0.0);
                eta = std::max(eta, 0.0);
                // Scaling puts the point back on the edge xi + eta = 1: (0.9, 0.6) becomes (0.6,
                // 0.4). Together with the two lower bounds this keeps the three weights from going
                // negative.
                if (xi + eta > 1.0) {
                    const double s = xi + eta;
                    xi /= s;
                    eta /= s;
                }
            } else {
                xi = std::clamp(xi, -1.0, 1.0);
                eta = std::clamp(eta, -1.0, 1.0);
            }
        }
        if (step < 1e-12) break;
    }
    // Evaluated once more because the loop wrote only to scratch; the caller's weights must belong
    // to the final coordinates.
    const Vec3 p = face_shape_weights(model, face, xi, eta, weights);
    const Vec3 d = sub(q, p);
    return std::sqrt(dot(d, d));
}

void phase_cyclic_ties(ParseState& state) {
    if (state.cyclic_tie_pendings.empty()) return;
    const CyclicSymmetryModel& cyclic = state.cyclic_symmetry;
    // Without the sector count the tie would be dropped and the sector left
    // free at its cut faces.
    if (cyclic.sector_count < 1) {
        const CyclicTiePending& first = state.cyclic_tie_pendings.front();
        refuse_constraint(state, "*TIE", "CYCLIC SYMMETRY", first.site,
                          "*TIE " + first.name + " 为循环对称约束，但模型没有 *CYCLIC SYMMETRY MODEL，扇区数未知");
    }
    // Tested after the sector count, so a tie without a cyclic model is refused even when the
    // symmetry is switched off.
    if (state.switches.cyclic_symmetry_off) return;
    Model& model = state.model;
    const Vec3 p0 = cyclic.axis_a;
    Vec3 d = sub(cyclic.axis_b, cyclic.axis_a);
    const double length = std::sqrt(dot(d, d));
    if (length > 0.0)
        for (double& c : d) c /= length;
    // A full turn divided by the sector count: 12 sectors give 30 degrees.
    const double theta = 6.283185307179586 / cyclic.sector_count;
    const int m = cyclic.planar ? 2 : 3;
    for (const CyclicTiePending& tie : state.cyclic_tie_pendings) {
        const SurfaceDef* slave = find_surface(model, tie.slave);
        const SurfaceDef* master = find_surface(model, tie.master);
        if (slave == nullptr || master == nullptr)
            refuse_constraint(state, "*TIE", "SURFACE", tie.site,
                              "*TIE " + tie.name + " 的循环对称表面未定义：" + (slave ? "" : tie.slave + " ") +
                                  (master ? "" : tie.master));
        const std::vector<MFace> faces = surface_faces(model, *master);
        const std::vector<std::int32_t> slaves = surface_node_ids(model, *slave);
        if (faces.empty() || slaves.empty())
            refuse_constraint(state, "*TIE", "SURFACE", tie.site,
                              "*TIE " + tie.name + " 的循环对称" + (faces.empty() ? "主面 " + tie.master + " 没有单元面"
                                                                              : "从面 " + tie.slave + " 没有节点") +
                                  "，约束无法建立");
        const std::vector<std::int32_t> masters = surface_node_ids(model, *master);
        const std::set<std::int32_t> master_set(masters.begin(), masters.end());

        // The sense of the sector turn: the one that lays the slave side
        // closer onto the master faces (ties keep -theta).
        double gap[2] = {0.0, 0.0};
        for (int k = 0; k < 2; ++k) {
            const Mat3 r = rotation(d, (k == 0 ? -1.0 : 1.0) * theta);
            for (std::int32_t n : slaves)
                gap[k] += nearest_face(model, faces, turn(r, p0, model.nodes.at(n))).distance;
        }
        // gap[0] belongs to the turn by -theta. If +theta fits better, sigma is -1, so that back
        // turns by +theta and T, its inverse, by -theta.
        const double sigma = gap[1] < gap[0] ? -1.0 : 1.0;
        const Mat3 T = rotation(d, sigma * theta);
        const Mat3 back = rotation(d, -sigma * theta);

        int eqs = 0, skipped = 0;
        double max_gap = 0.0;
        for (std::int32_t n : slaves) {
            const Projection best = nearest_face(model, faces, turn(back, p0, model.nodes.at(n)));
            if (best.face == nullptr) continue;
            max_gap = std::max(max_gap, best.distance);
            bool on_face = false;
            // A slave node that is itself a weighted corner of its face would appear on both sides
            // of its own equation.
            for (std::size_t c = 0; c < best.face->size(); ++c)
                if ((*best.face)[c] == n && best.weights[c] > 1e-6) on_face = true;
            if (on_face || master_set.count(n) != 0) {
                ++skipped;
                continue;
            }
            // The node moves to the exact sector image of its projection. Nodes of the master
            // surface were skipped above, so this never shifts the faces still being projected
            // onto.
            if (tie.adjust) {
                Vec3 mapped{0.0, 0.0, 0.0};
                for (std::size_t c = 0; c < best.face->size(); ++c) {
                    const Vec3& x = model.nodes.at((*best.face)[c]);
                    for (int k = 0; k < 3; ++k) mapped[k] += best.weights[c] * x[k];
                }
                model.nodes[n] = turn(T, p0, mapped);
            }
            for (int k = 1; k <= m; ++k) {
                // A prescribed degree of freedom already has its value; an equation on it as well
                // would constrain it twice.
                if (model.boundary_values.count({n, k}) != 0) continue;
                EquationDef eq;
                // The equation reads u(n,k) - sum of w * T[k-1][kk-1] * u(corner,kk) = 0. With 4
                // sectors about z and sigma = 1, the first row of T is (0,-1,0), so k = 1 gives
                // u(n,1) + sum of w * u(corner,2) = 0. The cosine, about 6e-17 in floating point,
                // falls under the 1e-14 cut.
                eq.terms.push_back({n, k, 1.0});
                for (std::size_t c = 0; c < best.face->size(); ++c) {
                    const double w = best.weights[c];
                    if (std::abs(w) < 1e-12) continue;
                    for (int kk = 1; kk <= m; ++kk) {
                        const double coefficient = -w * T[k - 1][kk - 1];
                        if (std::abs(coefficient) > 1e-14) eq.terms.push_back({(*best.face)[c], kk, coefficient});
                    }
                }
                model.equations.push_back(std::move(eq));
                ++eqs;
            }
        }
        // max_gap also covers the skipped nodes, since it is updated before the skip.
        std::fprintf(stderr, "[CYCLIC] tie %s N=%d sign=%+.0f slave_nodes=%zu eqs=%d skipped=%d max_gap=%.3g\n",
                     tie.name.c_str(), cyclic.sector_count, sigma, slaves.size(), eqs, skipped, max_gap);
    }
}

}  // namespace quellarion
