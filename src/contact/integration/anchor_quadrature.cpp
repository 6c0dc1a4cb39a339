/*
 * Integrates the gap between slave faces and the master by projecting quadrature points and
 * averaging the hits of each cell into one anchor. The builder collects a face's coordinates,
 * shifts shells to their surface, fixes the face normal and then picks a rule by the number of
 * points: two, three, or more. Triangles and quadrilaterals share one integrator, which needs that
 * normal to be set beforehand. Points that find no master face are left out, so an anchor's area
 * is the area that was actually hit. A triangle with an empty vertex region yields no anchors
 * itself and writes to the fallback map instead.
 */
#include "contact/integration/anchor_quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/vec3.hpp"
#include "contact/integration/anchor_clipped_quadrant.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

namespace {

// Three-point Gauss-Legendre rule on [-1, 1]; its weights add up to 2, the length of the interval.
constexpr double kGauss3[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
constexpr double kGauss3Weight[3] = {0.5555555555555556, 0.8888888888888888, 0.5555555555555556};
constexpr double kGauss2 = 0.5773502691896258;
// Three equally weighted abscissae at 1/sqrt(2) and 0. In two directions each of the nine points
// weighs 4/9, together 4, the area of the reference square.
constexpr double kTriangleRule[3] = {-0.7071067811865475, 0.0, 0.7071067811865475};
constexpr double kTriangleWeight = 0.4444444444444444;

V3 unit_or_zero(const V3& v) {
    const double length = norm(v);
    // A degenerate face or cancelling normals give a zero vector instead of a division by zero.
    return length < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(v, 1.0 / length);
}

// A point of the bilinear map of four corners, its area element and shape values.
struct BilinearPoint {
    V3 x{};
    double jacobian = 0.0;
    std::array<double, 4> shape{};
};

BilinearPoint bilinear(const std::array<V3, 4>& c, double xi, double eta) {
    BilinearPoint p;
    p.shape = {(1 - xi) * (1 - eta) / 4, (1 + xi) * (1 - eta) / 4, (1 + xi) * (1 + eta) / 4,
               (1 - xi) * (1 + eta) / 4};
    const double dxi[4] = {-(1 - eta) / 4, (1 - eta) / 4, (1 + eta) / 4, -(1 + eta) / 4};
    const double deta[4] = {-(1 - xi) / 4, -(1 + xi) / 4, (1 + xi) / 4, (1 - xi) / 4};
    V3 x_xi{0.0, 0.0, 0.0}, x_eta{0.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        p.x = add(p.x, scale(c[i], p.shape[i]));
        x_xi = add(x_xi, scale(c[i], dxi[i]));
        x_eta = add(x_eta, scale(c[i], deta[i]));
    }
    // The area per unit of reference area: a unit square has two tangents of length 0.5, hence
    // 0.25, and times the reference area 4 this gives 1.
    p.jacobian = norm(cross(x_xi, x_eta));
    return p;
}

// Solves the 2 x 2 normal equations of x - p0 in the edge vectors, so a point off the plane gets
// the weights of its foot. With p0 = (0,0,0), p1 = (1,0,0), p2 = (0,1,0) and x = (0.25,0.5,0) the
// result is 0.25, 0.25, 0.5. A degenerate triangle puts the full weight on p0.
std::vector<double> barycentric(const V3& p0, const V3& p1, const V3& p2, const V3& x) {
    const V3 e1 = sub(p1, p0), e2 = sub(p2, p0), d = sub(x, p0);
    const double a11 = dot(e1, e1), a22 = dot(e2, e2), a12 = dot(e1, e2);
    const double det = a11 * a22 - a12 * a12;
    if (std::abs(det) <= 1e-30) return {1.0, 0.0, 0.0};
    const double a = (a22 * dot(d, e1) - a12 * dot(d, e2)) / det;
    const double b = (a11 * dot(d, e2) - a12 * dot(d, e1)) / det;
    return {1.0 - a - b, a, b};
}

struct SlaveFace {
    // Position in the slave surface's face list, the base of the anchor ids. Skipped faces still
    // use up their position.
    std::int32_t index = 0;
    std::int32_t element = 0;
    std::vector<std::int32_t> node_ids;
    // Coordinates in the order of node_ids; for shells they are already moved to the contact
    // surface.
    std::vector<V3> coords;
    V3 offset{};
    std::optional<V3> normal;  // faces of three or more points
};

// Holds references to the master faces and the slave face, so both must outlive it.
class FaceIntegrator {
public:
    FaceIntegrator(const AnchorMasterFaces& faces, const SlaveFace& face) : faces_(faces), face_(face) {}

    // Fills the master side of a hit; the caller adds the quadrature weight and the slave weights
    // before passing the hit to sum.
    bool search(const V3& x, AnchorHit& hit) const {
        std::int32_t index = -1;
        return find_anchor_master_face(faces_, x, index, hit.gap, hit.normal, hit.master_weights, face_.normal) &&
               (hit.face = index) >= 0;
    }

    // One anchor from the hits of a cell; false when they carry no weight.
    bool sum(const std::vector<AnchorHit>& hits, std::size_t slave_weight_count, SmallSlidingPoint& a) const {
        double total = 0.0;
        for (const AnchorHit& h : hits) total += h.weight;
        // An empty hit list also ends here, which makes by_face.begin() valid and the divisions by
        // total defined below.
        if (total < 1e-16) return false;
        std::map<std::int32_t, double> by_face;
        // Master nodes shared by neighbouring faces collect in one entry, so the averaged point
        // may spread over more nodes than the face recorded for the anchor.
        std::map<std::int32_t, double> by_master;
        std::vector<double> slave(slave_weight_count, 0.0);
        V3 normal{0.0, 0.0, 0.0};
        double gap = 0.0;
        for (const AnchorHit& h : hits) {
            by_face[h.face] += h.weight;
            const std::vector<std::int32_t>& ids = faces_.master.faces[static_cast<std::size_t>(h.face)].node_ids;
            for (std::size_t k = 0; k < ids.size() && k < h.master_weights.size(); ++k)
                by_master[ids[k]] += h.weight * h.master_weights[k];
            for (std::size_t k = 0; k < slave.size() && k < h.slave_weights.size(); ++k)
                slave[k] += h.weight * h.slave_weights[k];
            normal = add(normal, scale(h.normal, h.weight));
            gap += h.weight * h.gap;
        }
        // The anchor names the face with the largest share of the weight; on a tie the lowest face
        // index stays.
        std::int32_t chosen = by_face.begin()->first;
        double best = by_face.begin()->second;
        for (const auto& [index, w] : by_face)
            if (w > best) {
                best = w;
                chosen = index;
            }
        const MasterFaceData& m = faces_.master.faces[static_cast<std::size_t>(chosen)];
        a.master_element = m.element;
        a.master_face_no = m.face_no;
        a.master_nodes.clear();
        a.master_weights.clear();
        for (const auto& [node, w] : by_master) {
            a.master_nodes.push_back(node);
            a.master_weights.push_back(w / total);
        }
        for (double& w : slave) w /= total;
        a.slave_weights = std::move(slave);
        a.slave_nodes = face_.node_ids;
        a.slave_offset = face_.offset;
        a.normal = unit_or_zero(normal);
        a.initial_gap = gap / total;
        a.area = total;
        return true;
    }

private:
    const AnchorMasterFaces& faces_;
    const SlaveFace& face_;
};

// One anchor for each Gauss point that finds a master face, with the point's linear shape values
// as slave weights. No owner or id is set here.
void segment_anchors(const Model& model, const AnchorMasterFaces& faces, const SlaveFace& face,
                     const std::string& type, std::vector<SmallSlidingPoint>& anchors) {
    const V3& p0 = face.coords[0];
    const V3& p1 = face.coords[1];
    // Only plane solids with a section entry replace the unit thickness.
    double thickness = 1.0;
    if (anchor_plane_solid(type)) {
        const auto it = model.section_thicknesses.find(elset_of_element(model, face.element));
        if (it != model.section_thicknesses.end()) thickness = it->second;
    }
    const double length = std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
    for (int k = 0; k < 3; ++k) {
        const double s = kGauss3[k];
        const V3 x = add(scale(p0, (1 - s) / 2), scale(p1, (1 + s) / 2));
        std::int32_t index = -1;
        SmallSlidingPoint a;
        if (!find_anchor_master_face(faces, x, index, a.initial_gap, a.normal, a.master_weights) || index < 0)
            continue;
        const MasterFaceData& m = faces.master.faces[static_cast<std::size_t>(index)];
        a.slave_nodes = face.node_ids;
        a.slave_weights = {(1 - s) / 2, (1 + s) / 2};
        a.slave_offset = face.offset;
        a.master_element = m.element;
        a.master_face_no = m.face_no;
        a.master_nodes = m.node_ids;
        // The factor 0.5 maps the rule's total weight of 2 to the segment length. Length 2 and
        // thickness 0.5 give 0.278, 0.444 and 0.278, together the area 1.
        a.area = 0.5 * length * thickness * kGauss3Weight[k];
        anchors.push_back(std::move(a));
    }
}

void triangle_anchors(const AnchorMasterFaces& faces, const SlaveFace& face, std::vector<SmallSlidingPoint>& anchors,
                      TriangleVertexFallbacks& fallbacks) {
    const FaceIntegrator integrator(faces, face);
    const V3& p0 = face.coords[0];
    const V3& p1 = face.coords[1];
    const V3& p2 = face.coords[2];
    const V3 centre = scale(add(add(p0, p1), p2), 1.0 / 3.0);
    const V3 m01 = scale(add(p0, p1), 0.5), m12 = scale(add(p1, p2), 0.5), m02 = scale(add(p0, p2), 0.5);
    // Each region starts at its own vertex and runs over an edge midpoint, the centroid and the
    // other midpoint. The regions have equal areas, and region k stands for vertex k.
    const std::array<std::array<V3, 4>, 3> regions{{{p0, m01, centre, m02}, {p1, m12, centre, m01},
                                                    {p2, m02, centre, m12}}};
    std::array<std::vector<AnchorHit>, 3> hits;
    for (int r = 0; r < 3; ++r)
        for (const double xi : kTriangleRule)
            for (const double eta : kTriangleRule) {
                const BilinearPoint b = bilinear(regions[r], xi, eta);
                AnchorHit h;
                if (!integrator.search(b.x, h)) continue;
                h.weight = kTriangleWeight * b.jacobian;
                h.slave_weights = barycentric(p0, p1, p2, b.x);
                hits[r].push_back(std::move(h));
            }
    // All or nothing: one region without a hit drops the averaged anchors of the whole triangle.
    const bool all = !hits[0].empty() && !hits[1].empty() && !hits[2].empty();
    if (!all) {
        const double third = 0.5 * norm(cross(sub(p1, p0), sub(p2, p0))) / 3.0;
        for (int k = 0; k < 3; ++k) {
            if (hits[k].empty()) continue;
            TriangleVertexFallback& f = fallbacks[face.node_ids[k]];
            // The area adds up over the triangles that write to this node. Point, normal and
            // offset come from the last of them, the id from the first.
            f.area += third;
            f.has_normal = true;
            f.point = face.coords[k];
            f.normal = *face.normal;
            f.offset = face.offset;
            if (f.anchor_id == 0) f.anchor_id = static_cast<std::int64_t>(face.index) * 16 + 17 + k;
        }
        return;
    }
    for (int k = 0; k < 3; ++k) {
        SmallSlidingPoint a;
        if (!integrator.sum(hits[k], 3, a)) continue;
        a.owner_node = face.node_ids[k];
        // A stride of 16 keeps the cells of different faces apart, and the 17 keeps ids above 0,
        // the value that marks an unset fallback id. Face 2, vertex 1 gives 32 + 17 + 1 = 50.
        a.anchor_id = static_cast<std::int64_t>(face.index) * 16 + 17 + k;
        anchors.push_back(std::move(a));
    }
}

// Makes up to one anchor per corner quadrant, with three rules tried in turn: 3 x 3 Gauss points,
// clipping, and a fine grid. Only the first four points of the face enter the mapping.
void quadrilateral_anchors(const AnchorMasterFaces& faces, const SlaveFace& face,
                           std::vector<SmallSlidingPoint>& anchors) {
    const FaceIntegrator integrator(faces, face);
    const std::array<V3, 4> corners{face.coords[0], face.coords[1], face.coords[2], face.coords[3]};
    const std::vector<V3> first_four(corners.begin(), corners.end());
    // Faces with more than four points skip the corner search and go straight to the fine rule.
    const bool corner_test = face.coords.size() == 4;
    constexpr double kSign[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::vector<AnchorHit> hits;
    for (int q = 0; q < 4; ++q) {
        const double xc = kSign[q][0], yc = kSign[q][1];
        // Maps the square [-1, 1] x [-1, 1] onto quadrant q: for q = 1 its centre (0, 0) lands at
        // (0.5, -0.5) of the face.
        const auto at = [&](double xi_q, double eta_q) { return bilinear(corners, (xi_q + xc) / 2, (eta_q + yc) / 2); };
        hits.clear();
        bool handled = false;
        if (corner_test) {
            const double a0 = xc < 0 ? -1.0 : 0.0, a1 = a0 + 1.0;
            const double b0 = yc < 0 ? -1.0 : 0.0, b1 = b0 + 1.0;
            // The box starts inverted, so that the first corner sets both of its ends.
            SlaveQuadrant quadrant{first_four, *face.normal, {}, {1e30, 1e30, 1e30}, {-1e30, -1e30, -1e30}};
            int found = 0;
            std::set<std::int32_t> distinct;
            for (const auto& [a, b] : {std::pair{a0, b0}, std::pair{a1, b0}, std::pair{a1, b1}, std::pair{a0, b1}}) {
                const V3 x = bilinear(corners, a, b).x;
                quadrant.polygon.push_back(x);
                for (int d = 0; d < 3; ++d) {
                    quadrant.box_min[d] = std::min(quadrant.box_min[d], x[d]);
                    quadrant.box_max[d] = std::max(quadrant.box_max[d], x[d]);
                }
                AnchorHit h;
                if (integrator.search(x, h)) {
                    ++found;
                    distinct.insert(h.face);
                }
            }
            // The Gauss rule needs a hit at all four quadrant corners, spread over at least two
            // master faces. Other cases, and a Gauss rule without any hit, go on to clipping.
            if (found == 4 && distinct.size() >= 2) {
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const BilinearPoint b = at(kGauss3[i], kGauss3[j]);
                        AnchorHit h;
                        if (!integrator.search(b.x, h)) continue;
                        // The factor 0.25 comes from halving both directions in the quadrant map;
                        // the nine weights then add up to 1, the quadrant's share of the reference
                        // area 4.
                        h.weight = kGauss3Weight[i] * kGauss3Weight[j] * 0.25 * b.jacobian;
                        h.slave_weights.assign(b.shape.begin(), b.shape.end());
                        hits.push_back(std::move(h));
                    }
                handled = !hits.empty();
            }
            if (!handled) {
                hits.clear();
                handled = integrate_clipped_quadrant(faces, quadrant, hits);
            }
        }
        if (!handled) {
            // Fine rule: 8 x 8 sub-cells of 2 x 2 Gauss points.
            hits.clear();
            hits.reserve(256);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    for (const double g : {-kGauss2, kGauss2})
                        for (const double h : {-kGauss2, kGauss2}) {
                            // Centres of the sub-cells run from -0.875 to 0.875 in steps of 0.25,
                            // and 0.125 is half a sub-cell.
                            const double ci = (2.0 * i + 1.0) / 8.0 - 1.0, cj = (2.0 * j + 1.0) / 8.0 - 1.0;
                            const BilinearPoint b = at(ci + 0.125 * g, cj + 0.125 * h);
                            AnchorHit hit;
                            if (!integrator.search(b.x, hit)) continue;
                            // Each of the 256 points has an equal share of the quadrant's
                            // reference area 1.
                            hit.weight = b.jacobian / 256.0;
                            hit.slave_weights.assign(b.shape.begin(), b.shape.end());
                            hits.push_back(std::move(hit));
                        }
        }
        SmallSlidingPoint a;
        // Fails when no rule found a master or the hits have no area; the quadrant then leaves no
        // anchor.
        if (!integrator.sum(hits, 4, a)) continue;
        a.owner_node = face.node_ids[static_cast<std::size_t>(q)];
        a.anchor_id = static_cast<std::int64_t>(face.index) * 16 + 17 + q;
        anchors.push_back(std::move(a));
    }
}

}  // namespace

// Walks the slave faces in list order and leaves out those with a missing element, fewer than two
// points, or a solid face listed as interior.
void build_slave_face_anchors(const Model& model, const SurfaceDef& slave, const AnchorMasterFaces& faces,
                              const std::set<SolidFaceKey>& interior_faces, std::vector<SmallSlidingPoint>& anchors,
                              TriangleVertexFallbacks& fallbacks) {
    for (std::size_t i = 0; i < slave.faces.size(); ++i) {
        const auto [eid, face_no] = slave.faces[i];
        const auto it = model.elements.find(eid);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        // A two-node element is its own face, whatever face number the surface gives.
        const std::vector<std::int32_t> local =
            e.nodes.size() == 2 ? std::vector<std::int32_t>{0, 1} : element_face_local_nodes(e.type, face_no);
        if (local.size() < 2) continue;
        if (local.size() >= 3 && is_solid(e.type) && interior_faces.count(make_solid_face_key(e, local))) continue;
        SlaveFace face;
        face.index = static_cast<std::int32_t>(i);
        face.element = eid;
        for (const std::int32_t k : local) {
            if (k < 0 || k >= static_cast<std::int32_t>(e.nodes.size())) continue;
            face.node_ids.push_back(e.nodes[static_cast<std::size_t>(k)]);
            face.coords.push_back(model.nodes.at(face.node_ids.back()));
        }
        if (face.coords.size() < 2) continue;
        if (is_shell(e.type)) {
            const int side = i < slave.face_signs.size() && slave.face_signs[i] < 0 ? -1 : 1;
            const auto t = model.section_thicknesses.find(elset_of_element(model, eid));
            const double thickness = t == model.section_thicknesses.end() ? 0.0 : t->second;
            const V3 n0 = face.coords.size() == 2
                              ? V3{0.0, 0.0, 0.0}
                              : unit_or_zero(cross(sub(face.coords[1], face.coords[0]),
                                                   sub(face.coords.back(), face.coords[0])));
            // The offset must be taken before the next line shifts the coordinates. Side -1 and
            // thickness 0.2 give -0.1 times the normal; a two-point shell face gets a zero offset.
            face.offset = scale(n0, side * 0.5 * thickness);
            offset_shell_surface_coords(face.coords, side, thickness);
        }
        const std::vector<V3>& p = face.coords;
        if (p.size() >= 3) {
            // A quadrilateral uses its diagonals, so that all four corners of a warped face count.
            V3 n = unit_or_zero(p.size() == 3 ? cross(sub(p[1], p[0]), sub(p[2], p[0]))
                                              : cross(sub(p[2], p[0]), sub(p[3], p[1])));
            if ((is_solid(e.type) || anchor_plane_solid(e.type)) && e.nodes.size() > 3) {
                V3 m{0.0, 0.0, 0.0}, c{0.0, 0.0, 0.0};
                for (const V3& q : p) m = add(m, q);
                m = scale(m, 1.0 / static_cast<double>(p.size()));
                for (const std::int32_t node : e.nodes) c = add(c, model.nodes.at(node));
                c = scale(c, 1.0 / static_cast<double>(e.nodes.size()));
                // Node order alone does not tell the outside of a solid, so the normal is turned
                // to point from the element's centre to the face's centre.
                if (dot(sub(m, c), n) < 0.0) n = scale(n, -1.0);
            }
            face.normal = n;
        }
        if (p.size() == 2)
            segment_anchors(model, faces, face, e.type, anchors);
        else if (p.size() == 3)
            triangle_anchors(faces, face, anchors, fallbacks);
        else
            quadrilateral_anchors(faces, face, anchors);
    }
}

}  // namespace quellarion
