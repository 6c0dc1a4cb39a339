/*
 * Derives a default contact stiffness from the material and size of the body behind a face. The
 * element's modulus and Poisson's ratio go with the face's normal length into
 * hard_linear_penalty_stiffness, and a tenth of the result is the representative stiffness. Zero
 * means that no stiffness could be derived, and callers use it to try the other side.
 */
#include "contact/laws/penalty_stiffness.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "contact/geometry/facet_lengths.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {
// Keeps 1 - 2 nu at 2e-6 or more, so that an incompressible material does not divide by zero.
constexpr double kPoissonCap = 0.499999;
}

bool contact_moduli(const Material& m, double& shear, double& bulk) {
    if (m.hyperelastic && m.initial_shear_modulus > 0.0 && m.initial_bulk_modulus > 0.0) {
        shear = m.initial_shear_modulus;
        bulk = m.initial_bulk_modulus;
        return true;
    }
    // Returning false leaves both outputs unwritten, so the caller must go on with the plain
    // elastic constants.
    if (!m.viscoelastic || m.instantaneous_moduli || !(m.youngs_modulus > 0.0)) return false;
    const double nu = std::clamp(m.poisson_ratio, 0.0, kPoissonCap);
    shear = m.youngs_modulus / (2.0 * (1.0 + nu));
    bulk = m.youngs_modulus / (3.0 * (1.0 - 2.0 * nu));
    const double sum_g = std::accumulate(m.prony_g.begin(), m.prony_g.end(), 0.0);
    const double sum_k = std::accumulate(m.prony_k.begin(), m.prony_k.end(), 0.0);
    // A Prony sum of 0.5 doubles the modulus. A sum of 1 or more would divide by zero or flip the
    // sign, so the modulus then stays as it is.
    if (sum_g < 1.0) shear /= 1.0 - sum_g;
    if (sum_k < 1.0) bulk /= 1.0 - sum_k;
    return true;
}

double element_effective_modulus(const Model& model, std::int32_t element_id, const Element& element,
                                 const Material& material) {
    if (!material.anisotropic) return std::max(1.0, material.youngs_modulus);
    const Mat6 d = get_element_constitutive_matrix(model, element_id, element, material);
    double largest = 1.0;
    // Scans the diagonal of the row-major 6 x 6 matrix, so the stiffest direction sets the
    // modulus.
    for (int i = 0; i < 6; ++i) largest = std::max(largest, std::abs(d[i * 6 + i]));
    return largest;
}

double hard_linear_penalty_stiffness(double young, double poisson, double thickness) {
    const double nu = std::clamp(poisson, 0.0, kPoissonCap);
    const double shear = young / (2.0 * (1.0 + nu));
    const double lambda = nu <= 1e-15 ? 0.0 : nu * young / ((1.0 - 2.0 * nu) * (1.0 + nu));
    // With young = 9, poisson = 0 and thickness = 1, shear is 4.5, lambda is 0 and the result is
    // 10/9 x 36 = 40.
    return (10.0 / 9.0) * (8.0 * shear + 3.0 * lambda) / std::max(thickness, 1e-16);
}

double element_contact_rep_stiffness(const Model& model, std::int32_t element_id, std::int32_t face) {
    const auto it = model.elements.find(element_id);
    if (it == model.elements.end()) return 0.0;
    const Material* material = nullptr;
    if (!try_material_of_element(model, element_id, material) || material == nullptr) return 0.0;
    const double h = contact_face_normal_length(model, element_id, face);
    if (h < 1e-16) return 0.0;
    const double young = element_effective_modulus(model, element_id, it->second, *material);
    double nu = std::clamp(material->poisson_ratio, 0.0, kPoissonCap);
    // A zero ratio drops the lambda term, so these materials are rated by their modulus alone.
    if (material->anisotropic || (material->hyperfoam && !material->hyperelastic)) nu = 0.0;
    return hard_linear_penalty_stiffness(young, nu, h) / 10.0;
}

double abaqus_default_penalty_k(const Model& model, std::int32_t slave_element, std::int32_t slave_face,
                                std::int32_t master_element, std::int32_t master_face) {
    const double master = element_contact_rep_stiffness(model, master_element, master_face);
    // The master decides whenever it yields a stiffness, even if the slave is softer; the factor
    // 10 undoes the division above.
    if (master > 0.0) return 10.0 * master;
    const double slave = element_contact_rep_stiffness(model, slave_element, slave_face);
    return slave > 0.0 ? 10.0 * slave : 0.0;
}

}  // namespace quellarion
