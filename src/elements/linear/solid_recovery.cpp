/*
 * Turns the nodal displacements of one element into strain and stress at its nodes. The outputs
 * are sized and cleared first, then the linear table, the eight-node hexahedron and the quadratic
 * solids are tried in turn. The hexahedron is handled here: it evaluates both quantities at eight
 * Gauss points and extrapolates them to the nodes. The other types are passed to their own
 * kernels.
 */
#include "elements/linear/solid_recovery.hpp"

#include <stdexcept>

#include "elements/quadratic/c3d10.hpp"
#include "elements/quadratic/c3d10m.hpp"
#include "elements/quadratic/c3d15.hpp"
#include "elements/quadratic/c3d20.hpp"
#include "elements/linear/c3d8.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/linear/linear_dispatch.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

void hex8_recovery(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                   std::vector<Vec6>& stress) {
    // A mismatched element is refused rather than read past its lists.
    if (coords.size() != 8 || u.size() != 24) throw std::runtime_error("C3D8 需要 8 节点");
    Hex8Coords X{};
    Hex8Vec ue{};
    std::array<double, 8> T{};
    for (std::size_t i = 0; i < 8; ++i) {
        X[i] = coords[i];
        // Missing temperature changes count as zero: a list of three values fills nodes 0 to 2 and
        // leaves the other five at 0. Surplus values are ignored.
        T[i] = i < dT.size() ? dT[i] : 0.0;
    }
    for (std::size_t i = 0; i < 24; ++i) ue[i] = u[i];
    Hex8B Bm{};
    // The mean dilatation part belongs to the whole element, so it is computed once and reused at
    // all eight points.
    mean_dilatation_Bvol(X, Bm);
    // Eight points with six components each, stored point by point: component 3 of point 2 is at 6
    // * 2 + 3 = 15.
    std::vector<double> gp_eps(48), gp_sig(48);
    const auto pts = gauss_points();
    for (std::size_t p = 0; p < 8; ++p) {
        Vec6 e{}, s{};
        strain_stress_at(X, ue, D, alpha, T, pts[p][0], pts[p][1], pts[p][2], Bm, e, s);
        for (std::size_t k = 0; k < 6; ++k) {
            gp_eps[6 * p + k] = e[k];
            gp_sig[6 * p + k] = s[k];
        }
    }
    std::vector<double> ne, ns;
    // Strain and stress are extrapolated separately, so the nodal stress is not recomputed from
    // the nodal strain. The values must stay in the order of gauss_points().
    extrapolate_gauss_to_nodes(gp_eps, 6, ne);
    extrapolate_gauss_to_nodes(gp_sig, 6, ns);
    for (std::size_t n = 0; n < 8; ++n)
        for (std::size_t k = 0; k < 6; ++k) {
            // Writes into existing entries, so both outputs must already hold eight vectors.
            strain[n][k] = ne[6 * n + k];
            stress[n][k] = ns[6 * n + k];
        }
}

// The quadratic solids, with the whole expansion vector as their thermal loads
// take it; false for any other type.
bool quadratic_recovery_branch(const std::string& type, const NodeCoords& coords,
                               const std::vector<double>& u, const Mat6& D, const Vec6& alpha,
                               const std::vector<double>& dT, std::vector<Vec6>& strain,
                               std::vector<Vec6>& stress, bool hybrid, const C3D10MSettings& c3d10m) {
    if (element_traits(type).is_one_of(ElementKind::C3D10, ElementKind::DC3D10)) {
        recover_tet10(coords, u, D, alpha, dT, strain, stress, hybrid);
    } else if (element_traits(type).is(ElementKind::C3D10M)) {
        // C3D10M takes its own settings and does not receive the hybrid flag, unlike the other
        // quadratic solids.
        recover_c3d10m(coords, u, D, alpha, dT, strain, stress, c3d10m);
    } else if (element_traits(type).is_one_of(ElementKind::C3D15, ElementKind::DC3D15)) {
        recover_wedge15(coords, u, D, alpha, dT, strain, stress, hybrid);
    } else if (element_traits(type).is_one_of(ElementKind::C3D20, ElementKind::DC3D20, ElementKind::C3D20R)) {
        recover_hex20(coords, u, D, alpha, dT, strain, stress, element_traits(type).is(ElementKind::C3D20R), hybrid);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void solid_nodal_strain_stress(const KernelContext& ctx, const std::string& type, const NodeCoords& coords,
                               const std::vector<double>& u, const Mat6& D, const Vec6& alpha,
                               const std::vector<double>& dT, std::vector<Vec6>& strain,
                               std::vector<Vec6>& stress, double* extra3, bool hybrid,
                               const Vec6* initial_stress) {
    // Sizing has to come before the branches, since hex8_recovery and the CPS4I case index the
    // outputs directly. If a later step throws, the previous contents are already gone.
    strain.assign(coords.size(), Vec6{});
    stress.assign(coords.size(), Vec6{});
    // False means only that the type is not in the linear table; a mismatched element of a listed
    // type throws instead of falling through.
    if (linear_nodal_strain_stress(*ctx.elements, type, coords, u, D, alpha, dT, strain, stress, extra3,
                                   initial_stress))
        return;
    // DC3D8 is recovered exactly like C3D8.
    if (element_traits(type).is_one_of(ElementKind::C3D8, ElementKind::DC3D8)) {
        hex8_recovery(coords, u, D, alpha, dT, strain, stress);
        return;
    }
    if (quadratic_recovery_branch(type, coords, u, D, alpha, dT, strain, stress, hybrid, ctx.elements->c3d10m))
        return;
    throw std::runtime_error("solid_nodal_strain_stress: 未知单元 " + type);
}

}  // namespace quellarion
