/*
 * Rebuilds elastic output states from displacements alone, without history. Both public functions
 * go through cpe4_nlgeom_gp_state, which forms the deformation gradient, closes the thickness for
 * plane stress, takes the logarithmic strain less thermal expansion and multiplies by D. One
 * evaluates the four Gauss points, the other a point and temperature chosen by the caller.
 */
#include "elements/plane/plane_finite_states.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "elements/plane/plane_quads.hpp"
#include "elements/shapes/hex8.hpp"
#include "materials/finite_strain.hpp"
#include "model/element_traits.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

GaussPointState cpe4_nlgeom_gp_state(bool plane_stress, const Mat6& D, double alpha, double theta,
                                     const NodeCoords& coords, const std::vector<double>& ue, double xi,
                                     double eta) {
    GradList grad;
    double N[4];
    cpe4_dNdx(coords, xi, eta, grad, N);
    Eigen::Matrix3d F = compute_deformation_gradient(4, reinterpret_cast<const double(*)[3]>(grad.data()), ue.data());
    // The thickness follows the in-plane stretches as the elastic matrix's
    // lateral ratio says (-nu / (1 - nu) when isotropic).
    const double r = std::abs(D[0]) > 1e-30 ? -D[1] / D[0] : 0.0;
    // Stays zero for plane strain, which leaves the thickness stretch at one.
    double ln_h = 0.0;
    if (plane_stress) {
        const Eigen::JacobiSVD<Eigen::Matrix2d> svd(F.block<2, 2>(0, 0));
        const Eigen::Vector2d s = svd.singularValues();
        // The singular values are the principal in-plane stretches. With nu = 0.3 the ratio is
        // -0.4286, so stretches 1.1 and 1 give -0.0408 and a thickness factor of 0.960. The floor
        // keeps the logarithm finite for a collapsed element.
        ln_h = r * (std::log(std::max(s(0), 1e-300)) + std::log(std::max(s(1), 1e-300)));
        F(2, 2) = std::exp(ln_h);
    }
    Vec6 e = spatial_log_strain_voigt(F);
    e[2] = ln_h;
    e[4] = e[5] = 0.0;
    // Only normal components expand. In plane strain the 33 entry therefore becomes minus the
    // thermal strain: -0.001 for alpha 1e-5 and theta 100.
    for (int i = 0; i < 3; ++i) e[i] -= alpha * theta;
    Vec6 s{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) s[i] += D[6 * i + j] * e[j];
    // D is the full 6 x 6 matrix here, not a condensed one, so the zero normal stress is imposed
    // explicitly.
    if (plane_stress) s[2] = 0.0;
    s[4] = s[5] = 0.0;
    const Eigen::Matrix3d R = finite_rotation(F);
    const Eigen::Matrix3d sigma = R * finite_tensor(s, false) * R.transpose();
    GaussPointState out;
    out.strain = e;
    out.stress = {sigma(0, 0), sigma(1, 1), plane_stress ? 0.0 : sigma(2, 2), sigma(0, 1), 0.0, 0.0};
    return out;
}

}  // namespace

void cpe4_nlgeom_refresh_gp_states(const std::string& type, const NodeCoords& coords,
                                   const std::vector<double>& ue, const Mat6& D, double alpha,
                                   const std::vector<double>& nodal_T, std::vector<GaussPointState>& states) {
    const bool plane_stress = element_traits(type).is(ElementKind::CPS4);
    states.resize(4);
    GradList grad;
    double N[4];
    for (std::size_t k = 0; k < 4; ++k) {
        // The same point numbering as in cpe4_cps4_nlgeom_internal, so states from either can be
        // matched by index.
        const double xi = GAUSS_1D[k / 2], eta = GAUSS_1D[k % 2];
        cpe4_dNdx(coords, xi, eta, grad, N);
        double theta = 0.0;
        // Nodes beyond the end of nodal_T count as zero; an empty vector gives theta = 0.
        for (std::size_t a = 0; a < 4 && a < nodal_T.size(); ++a) theta += N[a] * nodal_T[a];
        // The whole record is replaced, so fields other than strain and stress return to their
        // defaults.
        states[k] = cpe4_nlgeom_gp_state(plane_stress, D, alpha, theta, coords, ue, xi, eta);
    }
}

void cpe4_nlgeom_le_stress_at(const std::string& type, const NodeCoords& coords, const std::vector<double>& ue,
                              const Mat6& D, double alpha, double theta, double xi, double eta, Vec6& strain,
                              Vec6& stress) {
    // Evaluates the kinematics afresh at the given point instead of extrapolating Gauss point
    // values.
    const GaussPointState s = cpe4_nlgeom_gp_state(element_traits(type).is(ElementKind::CPS4), D, alpha, theta, coords, ue, xi, eta);
    strain = s.strain;
    stress = s.stress;
}

}  // namespace quellarion
