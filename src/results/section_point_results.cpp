/*
 * Computes strains and stresses at the section points of shells and circular beams. For shells,
 * the corner geometry decides which stored face a section point means, and the states of that
 * layer are then spread from the in-plane points to the nodes. For beams, the end displacements
 * and rotations give axial strain, twist and curvature, from which four rim points per end are
 * evaluated in closed form. The beam routine finishes its eligibility tests before it writes
 * anything, so a false return leaves the caller's values usable.
 */
#include "results/section_point_results.hpp"

#include <array>
#include <cmath>

#include "base/vec3.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "results/gauss_to_nodes.hpp"
#include "results/invariants.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::sub;
using vec3::dot;
using vec3::cross;
using vec3::norm;

// Unit vector of v; false when v or its normalised form is degenerate.
bool unit(V3& v) {
    const double n = norm(v);
    if (n < 1e-30) return false;
    for (double& c : v) c /= n;
    // A NaN or infinite length passes the first test, but the division then leaves NaN or zero
    // components and this comparison fails.
    return norm(v) >= 1e-14;
}

}  // namespace

bool shell_element_section_flip(const Model& model, const Element& element) {
    if (!is_shell(element.type) || element.nodes.size() < 3) return false;
    const V3& x0 = model.nodes.at(element.nodes[0]);
    const V3& x1 = model.nodes.at(element.nodes[1]);
    const V3& x2 = model.nodes.at(element.nodes[2]);
    // For corners (0,0), (1,0), (0,1), (3,1) this normal is +1 along z, while the diagonals (0,1)
    // and (2,1) give -2, so the element counts as flipped. A plain square gives the same sign
    // twice. Three-node shells also read their coordinates here before they return false.
    V3 n = cross(sub(x1, x0), sub(x2, x0));
    if (!unit(n)) return false;
    if (element.nodes.size() != 4) return false;
    const V3& x3 = model.nodes.at(element.nodes[3]);
    V3 m = cross(sub(x2, x0), sub(x3, x1));
    if (!unit(m)) return false;
    return n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < 0.0;
}

int shell_section_physical_layer(const Model& model, const Element& element, int section_point) {
    // Geometry is read only for points 1 and 5; another number gets layer 0 without a coordinate
    // lookup, which the caller can't tell from an unflipped bottom face.
    if (section_point == 1) return shell_element_section_flip(model, element) ? 4 : 0;
    if (section_point == 5) return shell_element_section_flip(model, element) ? 0 : 4;
    return 0;
}

void shell_layer_values(int layer, std::size_t n, const std::vector<GaussPointState>& states,
                        ElementNodalValues& out) {
    out.reset(n);
    // Five layers per in-plane point: 20 states give p = 4. The layer must lie in 0 to 4, as a
    // larger one would index into the next point's states.
    const std::size_t p = states.size() / 5;
    const std::size_t L = static_cast<std::size_t>(layer);
    auto add = [&](std::size_t node, const GaussPointState& s, double w) {
        for (int c = 0; c < 6; ++c) {
            out.strain[node][c] += w * s.strain[c];
            out.stress[node][c] += w * s.stress[c];
            out.plastic_strain[node][c] += w * s.plastic_strain[c];
        }
        out.peeq[node] += w * s.peeq;
    };
    if (n == 4 && p == 1) {
        // A single in-plane point is constant over the element, so each corner takes it unchanged.
        for (std::size_t i = 0; i < 4; ++i) add(i, states[L], 1.0);
    } else if (n == 4 && p == 4) {
        const double g = 0.5773502691896258;
        static const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t k = 0; k < 4; ++k) {
                const double xk = corner[k][0] * g, ek = corner[k][1] * g;
                // Extrapolates bilinearly from the points at ±g to the corners. A corner weighs
                // its own point 1.866, the two adjacent ones -0.5 each and the opposite one 0.134,
                // which sum to 1. The states must follow the order of corner, and the negative
                // weights let a node value lie outside the range of the points.
                const double w =
                    0.25 * (1 + 3 * xk * corner[i][0]) * (1 + 3 * ek * corner[i][1]);
                add(i, states[5 * k + L], w);
            }
        }
    } else if (n == 3 && p == 3) {
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t k = 0; k < 3; ++k) add(i, states[5 * k + L], 1.0 / 3.0);
            // Written as a negated comparison so that NaN becomes zero along with negative values.
            if (!(out.peeq[i] > 0.0)) out.peeq[i] = 0.0;
        }
    }
}

bool circular_beam_section_points(const Model& model, std::int32_t eid, const Element& e,
                                  const Material* mat, const std::vector<std::array<double, 3>>& x,
                                  const std::vector<double>& ue, const std::vector<double>& dT,
                                  FieldResult& frame, ElementNodalValues& nodal,
                                  double& max_principal_strain) {
    const ElementTraits& t_name = traits_of(e);
    if (!t_name.is_one_of(ElementKind::B31, ElementKind::B33, ElementKind::B21, ElementKind::B23)) return false;
    if (e.nodes.size() != 2 || x.size() != 2 || ue.size() < 12 || model.nlgeom || !mat) return false;
    if (mat->inelastic || mat->anisotropic || mat->lamina) return false;
    if (mat->youngs_modulus_table.size() > 1 || mat->poisson_ratio_table.size() > 1) return false;
    for (double d : dT) {
        if (d != 0.0) return false;
    }
    const std::string set = elset_of_element(model, eid);
    const auto shape = model.beam_shapes.find(set);
    if (shape == model.beam_shapes.end() || shape->second != "CIRC") return false;
    const auto n1_it = model.beam_n1.find(set);
    const auto area_it = model.section_areas.find(set);
    if (n1_it == model.beam_n1.end() || area_it == model.section_areas.end()) return false;
    const double A = area_it->second;
    if (!(A > 0.0)) return false;

    const V3 d01 = sub(x[1], x[0]);
    const double L = norm(d01);
    const V3 t{d01[0] / L, d01[1] / L, d01[2] / L};
    V3 a2 = cross(t, n1_it->second);
    const double a2n = norm(a2);
    // Rejects an n1 parallel to the axis. Coincident end nodes land here too: L = 0 makes t NaN,
    // and a NaN length fails the comparison.
    if (!(a2n > 1e-12)) return false;
    for (double& c : a2) c /= a2n;
    // The unit part of n1 perpendicular to the axis, so n1 need not be perpendicular itself: t =
    // (1,0,0) and n1 = (1,1,0) give a2 = (0,0,1) and a1 = (0,1,0).
    const V3 a1 = cross(a2, t);
    // The radius comes from the section area, so an area of pi means r = 1.
    const double r = std::sqrt(A / M_PI);
    const double E = mat->youngs_modulus;
    const double G = E / (2.0 * (1.0 + mat->poisson_ratio));
    const auto is_it = model.initial_stresses.find(eid);
    const double sig0 = is_it == model.initial_stresses.end() ? 0.0 : is_it->second[0];

    const V3 u0{ue[0], ue[1], ue[2]}, q0{ue[3], ue[4], ue[5]};
    const V3 u1{ue[6], ue[7], ue[8]}, q1{ue[9], ue[10], ue[11]};
    // Working with end differences makes a rigid translation drop out of every strain below.
    const V3 du = sub(u1, u0), dq = sub(q1, q0);
    const double e_ax = dot(du, t) / L;
    const double g = r * dot(dq, t) / L;

    double c1[2], c2[2];
    if (t_name.is_one_of(ElementKind::B31, ElementKind::B21)) {
        // Rotations vary linearly here, so the curvature is the same at both ends.
        c1[0] = c1[1] = dot(dq, a1) / L;
        c2[0] = c2[1] = dot(dq, a2) / L;
    } else {
        const double w1 = dot(du, a1), w2 = dot(du, a2);
        const double h0 = -dot(q0, a1), h1 = -dot(q1, a1);
        const double k0 = dot(q0, a2), k1 = dot(q1, a2);
        // End curvatures of a cubic deflection. With L = 2, w1 = 0.1, k0 = 0 and k1 = 0.1, c2 is
        // 0.15 - 0.1 = 0.05 at the first end and 0.2 - 0.15 = 0.05 at the second, matching the
        // linear branch for pure bending. The signs of c1 are reversed because a positive rotation
        // about a1 lowers w2.
        c1[0] = (4 * h0 + 2 * h1) / L - 6 * w2 / (L * L);
        c1[1] = 6 * w2 / (L * L) - (2 * h0 + 4 * h1) / L;
        c2[0] = 6 * w1 / (L * L) - (4 * k0 + 2 * k1) / L;
        c2[1] = (2 * k0 + 4 * k1) / L - 6 * w1 / (L * L);
    }

    static const double rim[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    static const int pk[6] = {0, 1, 2, 0, 0, 1};
    static const int pl[6] = {0, 1, 2, 1, 2, 2};
    double first_axial = 0.0;
    for (int end = 0; end < 2; ++end) {
        const std::int32_t nid = e.nodes[static_cast<std::size_t>(end)];
        for (int p = 0; p < 4; ++p) {
            const double cs = rim[p][0], sn = rim[p][1];
            BeamSectionResult res;
            res.y = r * cs;
            res.z = r * sn;
            const double ea = e_ax - res.y * c2[end] + res.z * c1[end];
            // Tangent of the rim at this point, the direction in which twist shears the section.
            const V3 d{cs * a2[0] - sn * a1[0], cs * a2[1] - sn * a1[1], cs * a2[2] - sn * a1[2]};
            for (int v = 0; v < 6; ++v) {
                const int k = pk[v], l = pl[v];
                const double tt = t[k] * t[l];
                const double td = t[k] * d[l] + t[l] * d[k];
                const double strain = tt * ea + 0.5 * g * td;
                // Shear strains are stored as engineering values, twice the tensor component,
                // while shear stresses are not doubled. With t along x, d along y and g = 0.002,
                // the xy strain is stored as 0.002 and the stress as G times 0.002.
                res.strain[v] = v >= 3 ? 2.0 * strain : strain;
                res.stress[v] = (E * ea + sig0) * tt + G * g * td;
            }
            if (p == 0) {
                nodal.strain[static_cast<std::size_t>(end)] = res.strain;
                nodal.stress[static_cast<std::size_t>(end)] = res.stress;
                if (end == 0) first_axial = ea;
            }
            // The key holds point, node and element, so beams that share a node keep separate
            // entries; p = 0 to 3 gives points 3, 7, 11 and 15.
            frame.beam_sections[{4 * p + 3, nid, eid}] = res;
        }
    }
    // Section point 3 of end 0: axial strain and the engineering rim shear.
    max_principal_strain = circular_section_principals(first_axial, g)[0];
    return true;
}

}  // namespace quellarion
