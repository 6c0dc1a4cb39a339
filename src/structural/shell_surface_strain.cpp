/*
 * Recovers in-plane strain at a chosen height in a shell from its global displacements. Nodal
 * translations and rotations are projected onto the element axes, shifted for warp where that
 * applies, and combined with shape gradients into membrane strain plus height times curvature.
 * Triangles have one constant value, reduced quads one centre value copied to the corners, and
 * full quads four Gauss values extrapolated to the corners. Coordinates and displacements must be
 * projected on the same axes, since the gradients of one act on the other.
 */
#include "structural/shell_surface_strain.hpp"

#include <cmath>
#include <string>

#include "base/vec3.hpp"
#include "elements/shapes/quad4.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/section_lookup.hpp"
#include "structural/composite_laminate.hpp"
#include "structural/shell_s4_operators.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using V6 = std::array<double, 6>;
using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
constexpr double kG = 0.5773502691896258;

// The set's thickness; a set the sections do not name takes the first section
// thickness of the model, so that a face height always has a length.
double shell_thickness(const Model& model, const std::string& set) {
    if (const double* t = find_section_value(model.section_thicknesses, set)) return *t;
    if (!model.section_thicknesses.empty()) return model.section_thicknesses.begin()->second;
    return 1.0;
}

// out = a / |a|; false when a is too short to give a direction.
bool unit(const V3& a, V3& out) {
    // The negated comparison also rejects a NaN length.
    const double l = norm(a);
    if (!(l > 1e-30)) return false;
    out = scale(a, 1.0 / l);
    return norm(out) >= 1e-14;
}

struct LocalAxes {
    V3 e1{}, e2{}, n{0.0, 0.0, 1.0};
};

// Quads take e1 from the midpoint of edge 0-3 to that of edge 1-2 and the normal from the
// diagonals; triangles take e1 along the first edge. If the midline has no length, e1 falls back
// to the first edge, and a missing normal becomes global z. When e1 is tilted against n, e2 comes
// out shorter than one.
LocalAxes local_axes(const std::vector<V3>& X) {
    LocalAxes f;
    const V3 edge = sub(X[1], X[0]);
    const double edge_length = norm(edge);
    const V3 edge_axis = edge_length > 1e-30 ? scale(edge, 1.0 / edge_length) : V3{0.0, 0.0, 0.0};
    V3 n_raw{};
    if (X.size() == 3) {
        f.e1 = edge_axis;
        n_raw = cross(edge, sub(X[2], X[0]));
    } else {
        n_raw = cross(sub(X[2], X[0]), sub(X[3], X[1]));
        const V3 mid = scale(sub(add(X[1], X[2]), add(X[0], X[3])), 0.5);
        if (!unit(mid, f.e1)) f.e1 = edge_axis;
    }
    if (!unit(n_raw, f.n)) f.n = {0.0, 0.0, 1.0};
    // e1 is not orthogonalised against n: the shell kernels take the same axes.
    f.e2 = cross(f.n, f.e1);
    return f;
}

// Membrane rows of one point: exx, eyy, gxy per (a_x, a_y) of each node.
using MembraneRows = std::array<std::array<double, 8>, 3>;

// Two columns per node; the last row sums both cross derivatives, giving engineering shear. A
// triangle leaves columns 6 and 7 zero.
MembraneRows standard_membrane(const double* dx, const double* dy, int n) {
    MembraneRows B{};
    for (int i = 0; i < n; ++i) {
        B[0][2 * i] = dx[i];
        B[1][2 * i + 1] = dy[i];
        B[2][2 * i] = dy[i];
        B[2][2 * i + 1] = dx[i];
    }
    return B;
}

// Translations and rotations along e1 and e2. The normal translation and the rotation about n do
// not enter the in-plane strain.
struct NodeDofs {
    double w1 = 0.0, w2 = 0.0, t1 = 0.0, t2 = 0.0;
};

// Point value: membrane strain of the mid-surface displacements a, curvature
// of the rotations, at height z.
V6 point_strain(const MembraneRows& B, const double* dx, const double* dy, const std::vector<NodeDofs>& d,
                const std::vector<std::array<double, 2>>& a, double z) {
    double m[3] = {0.0, 0.0, 0.0}, k[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < d.size(); ++i) {
        for (int r = 0; r < 3; ++r) m[r] += B[r][2 * i] * a[i][0] + B[r][2 * i + 1] * a[i][1];
        // A rotation t2 moves a point at height z by z t2 along e1, and t1 moves it by -z t1 along
        // e2, hence the signs of the curvature terms.
        k[0] += dx[i] * d[i].t2;
        k[1] -= dy[i] * d[i].t1;
        k[2] += dy[i] * d[i].t2 - dx[i] * d[i].t1;
    }
    return {m[0] + z * k[0], m[1] + z * k[1], 0.0, m[2] + z * k[2], 0.0, 0.0};
}

// A missing material falls back to 0.3; the modulus is evaluated and discarded.
double membrane_poisson_ratio(const Model& model, std::int32_t element_id, const Element& element) {
    const Material* material = nullptr;
    if (!try_material_of_element(model, element_id, material) || material == nullptr) return 0.3;
    double E = 0.0, nu = 0.3;
    eval_elastic(*material, element_prop_temperature(model, element), E, nu);
    return nu;
}

}  // namespace

void structural_shell_surface_strain_elnode(const KernelContext& ctx, const Model& model, std::int32_t element_id,
                                            const Element& element, const std::vector<double>& u, double offset,
                                            std::vector<V6>& out) {
    const std::size_t n = element.nodes.size();
    out.assign(n, V6{});
    if (model.nlgeom || (n != 3 && n != 4) || u.size() < 6 * n) return;

    const std::string set = elset_of_element(model, element_id);
    // An offset of 0.5 on a thickness of 2 puts the point 1 above the mid-surface.
    const double z = offset * shell_thickness(model, set);

    std::vector<V3> X;
    X.reserve(n);
    for (std::int32_t id : element.nodes) X.push_back(model.nodes.at(id));
    V3 c{};
    for (const V3& x : X) c = add(c, x);
    c = scale(c, 1.0 / static_cast<double>(n));
    const LocalAxes f = local_axes(X);

    const ElementTraits& traits = traits_of(element);
    const bool reduced = traits.is_one_of(ElementKind::S4R, ElementKind::S3R);
    // A composite S4 that drops its laminate drops the warp with it, as in the kernel.
    const bool warp = traits.is(ElementKind::S4) &&
                      !(model.composite_sets.count(set) != 0 && ctx.structural->composite_s4_without_laminate);

    std::vector<std::array<double, 2>> p(n), a(n);
    std::vector<NodeDofs> d(n);
    for (std::size_t i = 0; i < n; ++i) {
        const V3 r = sub(X[i], c);
        p[i] = {dot(f.e1, r), dot(f.e2, r)};
        const V3 ut{u[6 * i], u[6 * i + 1], u[6 * i + 2]};
        const V3 ur{u[6 * i + 3], u[6 * i + 4], u[6 * i + 5]};
        d[i] = {dot(f.e1, ut), dot(f.e2, ut), dot(f.e1, ur), dot(f.e2, ur)};
        const double h = warp ? dot(f.n, r) : 0.0;
        // Moves the nodal displacement from the real corner to its flat projection, with the signs
        // of s4_apply_warp_offset: h = 0.1, t2 = 0.02 and w1 = 0.5 give 0.498.
        a[i] = {d[i].w1 - h * d[i].t2, d[i].w2 + h * d[i].t1};
    }

    if (n == 3) {
        // Twice the signed area: with reversed node order the sign cancels in the gradients. A
        // triangle without area keeps its zero output.
        const double A2 = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
        if (std::abs(A2) < 1e-30) return;
        const double dx[3] = {(p[1][1] - p[2][1]) / A2, (p[2][1] - p[0][1]) / A2, (p[0][1] - p[1][1]) / A2};
        const double dy[3] = {(p[2][0] - p[1][0]) / A2, (p[0][0] - p[2][0]) / A2, (p[1][0] - p[0][0]) / A2};
        // Constant strain: the three points, their first and their mean are one value.
        const V6 s = point_strain(standard_membrane(dx, dy, 3), dx, dy, d, a, z);
        for (V6& o : out) o = s;
        return;
    }

    const int points = reduced ? 1 : 4;
    const double gx[4] = {-kG, kG, kG, -kG}, gy[4] = {-kG, -kG, kG, kG};
    V6 values[4] = {};
    for (int g = 0; g < points; ++g) {
        const double xi = reduced ? 0.0 : gx[g], eta = reduced ? 0.0 : gy[g];
        double dxi[4], deta[4], dx[4], dy[4];
        quad4_shape_derivatives(xi, eta, dxi, deta);
        const Quad4Jacobian J = quad4_jacobian(p, dxi, deta);
        if (std::abs(J.det) < 1e-30) continue;
        quad4_gradients(J, dxi, deta, dx, dy);
        MembraneRows B = standard_membrane(dx, dy, 4);
        // S4R replaces the standard rows by the geometric membrane, built from the initial corners
        // P and the displaced corners Q. Only the first of its four points is copied, as S4R is
        // evaluated at a single point.
        if (traits.is(ElementKind::S4R)) {
            std::vector<Pt2> P(4), Q(4);
            for (int i = 0; i < 4; ++i) {
                P[i] = p[i];
                Q[i] = {p[i][0] + a[i][0], p[i][1] + a[i][1]};
            }
            double A[9];
            // The order matters: A is filled by the last call alone, so when either switch rules
            // it out a null pointer is passed instead of an unset array.
            const bool ortho = !ctx.structural->composite_s4_without_laminate &&
                               ctx.shells->orthotropic_geometric_membrane &&
                               composite_membrane_A(*ctx.structural, model, set, f.e1, f.e2, f.n, A);
            MembraneBSet G{};
            s4_geometric_membrane_B(P, Q, membrane_poisson_ratio(model, element_id, element), G,
                                    ortho ? A : nullptr);
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 8; ++col) B[r][col] = G[0][8 * r + col];
        }
        values[g] = point_strain(B, dx, dy, d, a, z);
    }

    if (reduced) {
        for (V6& o : out) o = values[0];
        return;
    }
    // Bilinear extrapolation from the Gauss points to the corners (3 = 1/g^2).
    for (std::size_t k = 0; k < 4; ++k) {
        const double xk = QUAD4_XI[k][0], yk = QUAD4_XI[k][1];
        for (int g = 0; g < 4; ++g) {
            // For the corner (-1, -1) the four weights are 1.866, -0.5, 0.134 and -0.5; they sum
            // to 1, so a constant strain is reproduced.
            const double w = (1.0 + 3.0 * xk * gx[g]) * (1.0 + 3.0 * yk * gy[g]) / 4.0;
            for (int j = 0; j < 6; ++j) out[k][j] += w * values[g][j];
        }
    }
}

}  // namespace quellarion
