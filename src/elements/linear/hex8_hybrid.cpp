/*
 * Builds the stiffness of an eight-node hexahedron whose pressure is a single element-wide
 * unknown, and decides which elements use it. One Gauss pass gathers the volume V and the
 * integrated gradients G, while the stiffness routine adds its deviatoric part at the same points.
 * The pressure is then eliminated, which leaves a rank-one term in G on top of the 24 x 24 matrix.
 * G and V are also available separately, so that a pressure can be turned into nodal forces with
 * the same G.
 */
#include "elements/linear/hex8_hybrid.hpp"

#include <cmath>
#include <stdexcept>

#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

// The one pass over the 2x2x2 points that sums G and V; per_point sees each
// point's gradients and weight as well.
template <class PerPoint>
void sum_g_volume(const Hex8Coords& X, Hex8Vec& G, double& V, PerPoint&& per_point) {
    G.fill(0.0);
    V = 0.0;
    Hex8Grad g{};
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D)
            for (double zeta : GAUSS_1D) {
                double detJ = 0.0;
                // The weights of the two-point Gauss rule are 1, so detJ alone is the integration
                // weight.
                jacobian_and_dNdx(X, xi, eta, zeta, g, detJ);
                per_point(g, detJ);
                for (int i = 0; i < 8; ++i)
                    for (int k = 0; k < 3; ++k) G[3 * i + k] += detJ * g[i][k];
                V += detJ;
            }
    // Written as a negated comparison so that a NaN volume is refused too.
    if (!(V > 0.0)) throw std::runtime_error("C3D8 hybrid 体积非正");
}

}  // namespace

std::vector<double> c3d8_up_hybrid_stiffness(const Hex8Coords& X, double E, double nu) {
    if (!(E > 0.0)) throw std::runtime_error("C3D8 hybrid E 非正");
    const double nu_D = nu >= 0.499999999999 ? 0.499999 : nu;
    const Mat6 D = isotropic_elasticity_matrix(E, nu_D);
    // At nu = 0.5 the divisor 1 - 2 nu would be zero. Capped at 0.499999 it is 2e-6, which gives K
    // of about 1.67e5 E.
    const double nu_K = (nu >= 0.499999999999 || nu > 0.499999) ? 0.499999 : nu;
    const double K = E / (3.0 * (1.0 - 2.0 * nu_K));
    // One constant pressure: the deviatoric part stays with the points, the
    // volumetric part returns through the condensed K G G^T / V term.
    Mat6 Ddev = D;
    // Only the normal-normal block carries K. With E = 1 and nu = 0.49, K is 16.667 and an
    // off-diagonal 16.443 becomes -0.224, which is -2/3 of the shear modulus.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Ddev[6 * i + j] -= K;

    std::vector<double> M(576, 0.0);
    Hex8Vec G{};
    double V = 0.0;
    Hex8B B{};
    sum_g_volume(X, G, V, [&](const Hex8Grad& g, double detJ) {
        B_matrix(g, B);
        add_BTDB(B.data(), Ddev, detJ, M.data(), 24);
    });
    // Kpp is negative, so subtracting G G^T / Kpp below adds K G G^T / V.
    const double Kpp = -V / K;
    if (!(std::abs(Kpp) >= 1e-30)) throw std::runtime_error("C3D8 hybrid Kpp 奇异");
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) M[24 * i + j] -= G[i] * G[j] / Kpp;
    return M;
}

std::vector<double> c3d8_up_hybrid_stiffness(const NodeCoords& coords, double E, double nu) {
    if (coords.size() != 8) throw std::runtime_error("C3D8 hybrid 需要 8 节点");
    Hex8Coords X{};
    for (int i = 0; i < 8; ++i) X[i] = coords[static_cast<std::size_t>(i)];
    return c3d8_up_hybrid_stiffness(X, E, nu);
}

void c3d8_hybrid_g_volume(const Hex8Coords& X, Hex8Vec& G, double& V) {
    sum_g_volume(X, G, V, [](const Hex8Grad&, double) {});
}

void c3d8_hybrid_add_pressure_force(double p, const Hex8Vec& G, std::vector<double>& force) {
    // Tested before the loop, so a short vector is left unchanged; entries past the 24th are not
    // touched.
    if (force.size() < 24) throw std::runtime_error("C3D8 hybrid 需要 8 节点");
    for (int i = 0; i < 24; ++i) force[static_cast<std::size_t>(i)] += p * G[i];
}

bool c3d8_hybrid_up_applies(const std::string& type, const Material& m, double T) {
    if (!element_traits(type).is_one_of(ElementKind::C3D8RH, ElementKind::C3D8IH)) return false;
    // Hyperelastic and hyperfoam materials leave before their elastic constants are evaluated.
    if (m.hyperelastic || m.hyperfoam) return false;
    double E = 0.0, nu = 0.0;
    eval_elastic(m, T, E, nu);
    return nu >= 0.48999999899999996;
}

bool element_uses_c3d8_hybrid_up(const Model& model, std::int32_t eid, const Element& e) {
    if (!element_traits(e.type).is_one_of(ElementKind::C3D8RH, ElementKind::C3D8IH)) return false;
    const Material* m = nullptr;
    // An element without a material simply does not qualify; no error is raised here.
    if (!try_material_of_element(model, eid, m) || m == nullptr) return false;
    return c3d8_hybrid_up_applies(e.type, *m, element_prop_temperature(model, e));
}

}  // namespace quellarion
