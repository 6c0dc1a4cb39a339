/*
 * Computes internal force, tangent and new point states of plane elements from the displacements
 * at the start and at the current iterate. plane_element_force_tangent first chooses between two
 * routes: a linear one, where a ready-made stiffness multiplies the total displacement, and an
 * incremental one, where every integration point runs a return mapping on the strain of u -
 * u_prev. On the second route the element branches supply B, weight and temperatures, and
 * PlaneAccumulator turns them into stress and sums force and tangent. Material and element
 * combinations without a suitable law are refused before any force is formed.
 */
#include "elements/plane/plane_paths.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "elements/shapes/hex8.hpp"
#include "elements/plane/plane_incompatible.hpp"
#include "elements/plane/plane_quadratic.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/plane/plane_triangles.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "materials/plane_stress_return.hpp"
#include "materials/return_mapping.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

// An inelastic material without a single hardening point counts as elastic.
bool is_plastic(const Material& m) { return m.inelastic && !m.plastic_points.empty(); }

// Accumulates one point of a return-mapping path.
struct PlaneAccumulator {
    // Holds references to the arguments and to the caller's force vector, so it must not outlive
    // the call that made it.
    const SolidKernelArgs& a;
    std::vector<double>& fe;
    std::vector<double> K;
    std::vector<double> du;
    int m;

    PlaneAccumulator(const SolidKernelArgs& args, std::vector<double>& f)
        : a(args), fe(f), m(static_cast<int>(3 * args.coords.size())) {
        // The caller's force is cleared here, so nothing may be added to it earlier. A 4-node
        // element has 12 force values and 144 tangent values.
        fe.assign(static_cast<std::size_t>(m), 0.0);
        K.assign(static_cast<std::size_t>(m * m), 0.0);
        du.resize(static_cast<std::size_t>(m));
        // The increment runs from the step's start, not from the last iterate; each iteration
        // therefore maps again from the same old state and errors do not pile up.
        for (int i = 0; i < m; ++i) du[i] = a.u[i] - a.u_prev[i];
    }

    // Full return mapping with D (plane strain).
    void full(const double* B, double w, double T, double dT, std::size_t p, GaussPointState& out) {
        Vec6 de = B_times(B, du, m);
        // The thermal strain has to go before the return mapping, which must see only the part of
        // the strain that causes stress.
        subtract_thermal_strain(a.material, T, dT, de);
        Vec6 s{};
        Mat6 C{};
        radial_return_mapping(a.ctx, a.D, de, old_point(a.old_state, p), a.material, T, s, out, C);
        add_BT_sigma(B, s, w, fe.data(), m);
        // The tangent C comes from the return mapping itself, so it belongs to the stress just
        // added to the force.
        add_BTDB(B, C, w, K.data(), m);
    }

    // Plane-stress return mapping on the in-plane components 11, 22, 12.
    void plane_stress(const Mat3x3& D3, const double* B, double w, double T, double dT,
                      std::size_t p, GaussPointState& out) {
        Vec6 de6 = B_times(B, du, m);
        Vec6 th{};
        // Starting from zero, th ends up as minus the thermal strain, which is why it is added
        // below: an expansion of 1e-5 per degree over 100 degrees leaves -0.001 in 11 and 22.
        subtract_thermal_strain(a.material, T, dT, th);
        // Slot 3 is the engineering shear 12. The 33 strain is not passed on, since under plane
        // stress it follows from the material.
        const Vec3 de = {de6[0] + th[0], de6[1] + th[1], de6[3]};
        Vec3 s{};
        Mat3x3 C3{};
        plane_stress_return_mapping(D3, de, old_point(a.old_state, p), a.material, T, s, out, C3);
        const Vec6 s6 = {s[0], s[1], 0.0, s[2], 0.0, 0.0};
        Mat6 C6{};
        // Back in six-component form, the tangent can go through the same B^T D B routine as plane
        // strain.
        tangent_plane_to_voigt6(C3, C6);
        add_BT_sigma(B, s6, w, fe.data(), m);
        add_BTDB(B, C6, w, K.data(), m);
    }
};

void matvec(const std::vector<double>& K, const std::vector<double>& u, std::vector<double>& f) {
    // The size comes from u, so K must hold its square. f is overwritten and must not be the same
    // vector as u.
    const std::size_t m = u.size();
    f.assign(m, 0.0);
    for (std::size_t r = 0; r < m; ++r) {
        double v = 0.0;
        for (std::size_t c = 0; c < m; ++c) v += K[r * m + c] * u[c];
        f[r] = v;
    }
}

// The linear element's hourglass part (its stiffness less the one-point
// stiffness) for the one-point plastic quadrilaterals, so that their tangent
// is not singular in the hourglass modes.
void add_linear_hourglass(const SolidKernelArgs& a, const Mat6& Dlin, const double* B, double w,
                          std::vector<double>& fe, std::vector<double>& K) {
    std::vector<double> Khg = stiff_cps4r(a.coords, Dlin);
    // The negative weight takes out the elastic centre-point stiffness. The return mapping already
    // supplies that part, and it would otherwise count twice; B and w must be the centre values
    // used there.
    add_BTDB(B, Dlin, -w, Khg.data(), 12);
    std::vector<double> f;
    // The hourglass part is elastic without history, so it acts on the total displacement while
    // the return mapping works with the increment.
    matvec(Khg, a.u, f);
    for (std::size_t i = 0; i < 12; ++i) fe[i] += f[i];
    for (std::size_t i = 0; i < 144; ++i) K[i] += Khg[i];
}

void debug_dump(const SolidKernelArgs& a, const Mat6& Dps) {
    const std::optional<long>& id = a.ctx.elements->plane_tangent_trace_element;
    // Silent unless tracing is set to exactly this element; a negative element id never prints.
    if (!id || a.element_id < 0 || *id != a.element_id) return;
    const Mat6& D = a.D;
    std::cerr << "DEBUG_D eid=" << a.element_id << " etype=" << a.type
              << " CPS elastic tangent uses plane_stress_D(De)\n";
    // Entries 0, 7 and 14 are the first three diagonal terms of the row-major 6 x 6 matrix, for
    // example 6 x 1 + 1 = 7.
    std::cerr << "  De xx=" << D[0] << " yy=" << D[7] << " zz=" << D[14] << " xy=" << D[3] << "\n";
    std::cerr << "  Dps xx=" << Dps[0] << " yy=" << Dps[7] << " zz=" << Dps[14] << " xy=" << Dps[3]
              << "\n";
    const auto b = voigt_plane_stress_D33(Dps);
    std::cerr << "  Dps 3x3 block (xx,yy,xy): ";
    for (int r = 0; r < 3; ++r) {
        if (r > 0) std::cerr << " | ";
        std::cerr << b[3 * r] << " " << b[3 * r + 1] << " " << b[3 * r + 2];
    }
    std::cerr << "\n";
}

void linear_plane(const SolidKernelArgs& a, const Mat6& Dps, std::vector<double>& fe,
                  std::vector<double>* K, ElementState& ns) {
    const std::string& t = a.type;
    std::vector<double> Kl;
    const bool four_node = element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPS4,
                                                       ElementKind::CPE4I, ElementKind::CPS4R);
    if (four_node) debug_dump(a, Dps);
    // Plane-strain types take D as it stands and plane-stress types the reduced Dps. CPE4R and
    // CPS4R share one routine and differ only in that matrix. The last branch takes whatever is
    // left, so a new type needs its own case before it.
    if (element_traits(t).is(ElementKind::CPE4I)) Kl = stiff_cpe4i(a.coords, a.D, 5);
    else if (element_traits(t).is(ElementKind::CPE4)) Kl = stiff_cpe4(a.coords, a.D);
    else if (element_traits(t).is(ElementKind::CPS4R)) Kl = stiff_cps4r(a.coords, Dps);
    else if (element_traits(t).is(ElementKind::CPS4)) Kl = stiff_cps4(a.coords, Dps);
    else if (element_traits(t).is(ElementKind::CPE4R)) Kl = stiff_cps4r(a.coords, a.D);
    else if (element_traits(t).is(ElementKind::CPS3)) Kl = stiff_cpe3(a.coords, Dps);
    else if (element_traits(t).is(ElementKind::CPS6)) Kl = stiff_cps6(a.coords, Dps);
    else Kl = stiff_cps8(a.coords, Dps, false);
    matvec(Kl, a.u, fe);
    // Incremental steps carry no thermal load: the restrained expansion is here.
    const std::vector<double> fth = linear_path_thermal_force(a, a.D);
    // The double bound makes an empty thermal vector a load of zero.
    for (std::size_t i = 0; i < fth.size() && i < fe.size(); ++i) fe[i] -= fth[i];
    // A stress kept from before acts as an initial stress; the first point's value stands for the
    // whole element.
    if ((four_node || element_traits(t).is(ElementKind::CPE4R)) && !a.old_state.point_states.empty())
        add_plane_elastic_initial_stress_force(t, a.coords, a.old_state.point_states[0].stress, fe);
    // The linear route leaves no point states behind, except one blank record for CPS3.
    ns.point_states.clear();
    if (element_traits(t).is(ElementKind::CPS3)) ns.point_states.assign(1, GaussPointState{});
    // Moved out last, because the force above still needed the matrix.
    if (K != nullptr) *K = std::move(Kl);
}

}  // namespace

void plane_element_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                 std::vector<double>* K, ElementState& ns) {
    const std::string& t = a.type;
    const std::size_t n = a.coords.size();
    // Checked before anything else, as the loops below index both vectors up to 3 n without bounds
    // checks.
    if (a.u.size() != 3 * n || a.u_prev.size() != 3 * n)
        throw std::runtime_error("单元位移维度不匹配: " + t);
    const bool plastic = is_plastic(a.material);
    const bool plane_stress = element_traits(t).family == ElementFamily::plane_stress;
    const Mat6 Dps = plane_stress_D(a.D);
    const bool rate = a.material.creep || a.material.viscoelastic;
    // These one-point elements use the return mapping under nlgeom even when the material is
    // elastic.
    const bool reduced_path = element_traits(t).is_one_of(ElementKind::CPS4R, ElementKind::CPE4R,
                                                          ElementKind::CPS3) && (plastic || a.nlgeom);
    // CPE3 is kept off the linear route when elastic: linear_plane has no case for it and would
    // treat it as CPS8. An elastic CPE4 goes linear, a plastic one to the B-bar loop below.
    const bool linear = (a.nlgeom && element_traits(t).is_one_of(ElementKind::CPS6, ElementKind::CPS8)) ||
                        (!plastic && !reduced_path && !element_traits(t).is(ElementKind::CPE3));
    // The plane-stress return has no creep or viscoelastic law, and the
    // linear elements none at all: never solve them as elasticity.
    if (rate && (plane_stress || linear))
        throw std::runtime_error("not implemented: creep or viscoelasticity on " + t);
    if (linear) {
        linear_plane(a, Dps, fe, K, ns);
        return;
    }

    PlaneAccumulator acc(a, fe);
    const Mat3x3 D3 = voigt_plane_stress_D33(Dps);
    GradList g;
    // Eight is the largest node count here; B is sized for the actual one, 6 x 12 for four nodes
    // and 6 x 24 for eight.
    double N[8];
    std::vector<double> B(6 * 3 * n);
    if (element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE4I)) {
        // Plane-strain B-bar (also for CPE4I: a plane-stress return would be wrong
        // for a plane-strain element).
        double Bm[72], Bv[72];
        // The mean volumetric part belongs to the whole element, so it is formed once before the
        // point loop.
        cpe4_mean_Bvol(a.coords, Bm);
        ns.point_states.assign(4, GaussPointState{});
        std::size_t p = 0;
        for (double xi : GAUSS_1D)
            for (double eta : GAUSS_1D) {
                const double det = cpe4_dNdx(a.coords, xi, eta, g, N);
                B_from_grad(g, B.data(), 4);
                cpe4_Bvol(g, Bv);
                // Each point's own volumetric part is exchanged for the element mean. All four
                // points then share one volume strain, which keeps nearly incompressible plastic
                // flow from locking the element.
                for (int k = 0; k < 72; ++k) B[k] += Bm[k] - Bv[k];
                // The two-point rule has unit weights, so |det| is the full factor.
                acc.full(B.data(), std::abs(det), interpolate_nodal(a.T, N, 4),
                         interpolate_nodal(a.dT, N, 4), p, ns.point_states[p]);
                ++p;
            }
    } else if (element_traits(t).is(ElementKind::CPS4)) {
        ns.point_states.assign(4, GaussPointState{});
        std::size_t p = 0;
        for (double xi : GAUSS_1D)
            for (double eta : GAUSS_1D) {
                const double det = cpe4_dNdx(a.coords, xi, eta, g, N);
                B_from_grad(g, B.data(), 4);
                acc.plane_stress(D3, B.data(), std::abs(det), interpolate_nodal(a.T, N, 4),
                                 interpolate_nodal(a.dT, N, 4), p, ns.point_states[p]);
                ++p;
            }
    } else if (element_traits(t).is_one_of(ElementKind::CPS4R, ElementKind::CPE4R)) {
        ns.point_states.assign(1, GaussPointState{});
        const double det = cpe4_dNdx(a.coords, 0.0, 0.0, g, N);
        B_from_grad(g, B.data(), 4);
        // The single point carries the whole natural square of area 4: a unit square has det =
        // 0.25 and so w = 1.
        const double w = 4.0 * std::abs(det);
        const double Tm = mean_nodal(a.T, 4), dTm = mean_nodal(a.dT, 4);
        if (element_traits(t).is(ElementKind::CPS4R)) acc.plane_stress(D3, B.data(), w, Tm, dTm, 0, ns.point_states[0]);
        else acc.full(B.data(), w, Tm, dTm, 0, ns.point_states[0]);
        // Comes after the point's contribution and completes it: one point alone gives no
        // stiffness against hourglass shapes.
        add_linear_hourglass(a, element_traits(t).is(ElementKind::CPS4R) ? Dps : a.D, B.data(), w, acc.fe, acc.K);
    } else if (element_traits(t).is_one_of(ElementKind::CPE3, ElementKind::CPS3)) {
        ns.point_states.assign(1, GaussPointState{});
        // The absolute value accepts either node order. Strain is constant over the triangle, so
        // one point weighted by the area is exact for constant stress.
        const double A = std::abs(cpe3_area_and_dNdx(a.coords, g));
        B_from_grad(g, B.data(), 3);
        const double Tm = mean_nodal(a.T, 3), dTm = mean_nodal(a.dT, 3);
        if (element_traits(t).is(ElementKind::CPE3)) acc.full(B.data(), A, Tm, dTm, 0, ns.point_states[0]);
        else acc.plane_stress(D3, B.data(), A, Tm, dTm, 0, ns.point_states[0]);
    } else if (element_traits(t).is(ElementKind::CPS6)) {
        ns.point_states.assign(3, GaussPointState{});
        for (std::size_t p = 0; p < 3; ++p) {
            const double det = cps6_dNdx(a.coords, TRI3_RULE[p][0], TRI3_RULE[p][1], g, N);
            // A collapsed point is skipped before its gradients are used; its state stays the
            // blank one assigned above.
            if (std::abs(det) < 1e-30) continue;
            B_from_grad(g, B.data(), 6);
            acc.plane_stress(D3, B.data(), TRI3_RULE[p][2] * std::abs(det),
                             interpolate_nodal(a.T, N, 6), interpolate_nodal(a.dT, N, 6), p,
                             ns.point_states[p]);
        }
    } else {  // CPS8
        ns.point_states.assign(9, GaussPointState{});
        std::size_t p = 0;
        // p advances in the loop header, so the skip below cannot shift later states: p is always
        // 3 i + j, with 4 at the centre.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j, ++p) {
                const double det = cps8_dNdx(a.coords, GAUSS3_1D[i], GAUSS3_1D[j], g, N);
                if (std::abs(det) < 1e-30) continue;
                B_from_grad(g, B.data(), 8);
                acc.plane_stress(D3, B.data(), GAUSS3_W[i] * GAUSS3_W[j] * std::abs(det),
                                 interpolate_nodal(a.T, N, 8), interpolate_nodal(a.dT, N, 8), p,
                                 ns.point_states[p]);
            }
    }
    // The tangent is summed whether or not it is wanted, and handed over only on request.
    if (K != nullptr) *K = std::move(acc.K);
}

}  // namespace quellarion
