/*
 * Computes the stiffness, force and tangent of a two-node bar from its area, material and end
 * positions. Both entry points reduce the bar to a unit direction and scalar stiffnesses, which
 * one helper spreads over the 6 x 6 matrix. The force path turns start and trial displacements
 * into a strain increment, passes it with the old fibre state through the return mapping, and
 * stores the new state.
 */
#include "structural/trusses.hpp"

#include <cmath>
#include <stdexcept>

#include "materials/plane_stress_return.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "structural/beam_frame.hpp"
#include "structural/structural_sections.hpp"

namespace quellarion {

namespace {

// Entries past the end read as zero, so an empty or short vector means no displacement there.
BV3 part3(const std::vector<double>& u, std::size_t o) {
    BV3 v{0, 0, 0};
    for (std::size_t k = 0; k < 3; ++k) v[k] = o + k < u.size() ? u[o + k] : 0.0;
    return v;
}

// One value stands for both ends: (20, 40) gives 30 and (20) gives 20.
double mean_of(const std::vector<double>& v) {
    if (v.empty()) return 0.0;
    return (v[0] + (v.size() > 1 ? v[1] : v[0])) / 2.0;
}

// Splits the stiffness into a part along n and a part across it. For n = (1, 0, 0) the 3 x 3 block
// is diag(axial, geometric, geometric). The opposite signs of the off-diagonal blocks make a rigid
// translation free of force.
void fill_blocks(const BV3& n, double axial, double geometric, std::vector<double>& K) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double k = axial * n[i] * n[j] + geometric * ((i == j ? 1.0 : 0.0) - n[i] * n[j]);
            K[6 * i + j] = k;
            K[6 * i + j + 3] = -k;
            K[6 * (i + 3) + j] = -k;
            K[6 * (i + 3) + j + 3] = k;
        }
}

}  // namespace

std::vector<double> truss_stiffness(const Model& model, std::int32_t element_id,
                                    const Element& element) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr)
        throw std::runtime_error("桁架单元无材料");
    const double A = structural_section(model, element_id).area;
    const BV3 d = vec3::sub(model.nodes.at(element.nodes.at(1)), model.nodes.at(element.nodes.at(0)));
    const double L = vec3::norm(d);
    // Coincident nodes get a zero direction, so the matrix is zero whatever the clamped length
    // below gives.
    const BV3 n = L < 1e-30 ? BV3{0, 0, 0} : vec3::scale(d, 1.0 / L);
    std::vector<double> K(36, 0.0);
    fill_blocks(n, A * m->youngs_modulus / std::max(L, 1e-30), 0.0, K);
    return K;
}

void truss_internal_force(const Model& model, std::int32_t element_id, const Element& element,
                          const std::vector<double>& u_start, const std::vector<double>& u_trial,
                          const ElementState& state_old, ElementState& state_new,
                          std::vector<double>& f_int, std::vector<double>& K_t,
                          const std::vector<double>& temperatures,
                          const std::vector<double>& temperature_increments) {
    // Sized before the early returns, so a bar without material or length adds zeros here, where
    // truss_stiffness throws for a missing material.
    f_int.assign(6, 0.0);
    K_t.assign(36, 0.0);
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr) return;
    const double A = structural_section(model, element_id).area;
    const BV3 X1 = model.nodes.at(element.nodes.at(0)), X2 = model.nodes.at(element.nodes.at(1));
    const BV3 D0 = vec3::sub(X2, X1);
    const double L0 = vec3::norm(D0);
    if (L0 < 1e-30) return;
    const BV3 e = vec3::scale(D0, 1.0 / L0);
    auto chord = [&](const std::vector<double>& u) { return vec3::add(D0, vec3::sub(part3(u, 3), part3(u, 0))); };
    const BV3 d = chord(u_trial), d_start = chord(u_start);
    double l = vec3::norm(d), l_start = vec3::norm(d_start);
    // A bar squeezed to a point falls back on L0 to keep the divisions finite.
    if (l < 1e-30) l = L0;
    if (l_start < 1e-30) l_start = L0;
    BV3 n = e;
    double eps = 0.0, eps_start = 0.0;
    if (model.nlgeom) {
        n = vec3::scale(d, 1.0 / l);
        // With L0 = 2 and l = 2.2 this gives 0.84 / 8 = 0.105, against 0.1 from the linear
        // formula.
        eps = (l * l - L0 * L0) / (2.0 * L0 * L0);
        eps_start = (l_start * l_start - L0 * L0) / (2.0 * L0 * L0);
    } else {
        eps = vec3::dot(e, vec3::sub(part3(u_trial, 3), part3(u_trial, 0))) / L0;
        eps_start = vec3::dot(e, vec3::sub(part3(u_start, 3), part3(u_start, 0))) / L0;
    }
    double deps = eps - eps_start;
    const double T = mean_of(temperatures), dT = mean_of(temperature_increments);
    // Free thermal expansion causes no stress, so it is taken off before the mapping.
    if (std::abs(dT) > 1e-20) deps -= m->expansion_coefficient * dT;
    const GaussPointState zero{};
    const GaussPointState& old = state_old.point_states.empty() ? zero : state_old.point_states[0];
    double s = 0.0, Et = m->youngs_modulus;
    GaussPointState fresh{};
    beam_fiber_return_mapping(m->youngs_modulus, deps, old, *m, T, s, fresh, Et);
    state_new.point_states.assign(1, fresh);
    const double N = A * s;
    for (std::size_t k = 0; k < 3; ++k) {
        f_int[k] = -N * n[k];
        f_int[k + 3] = N * n[k];
    }
    fill_blocks(n, A * Et / L0, model.nlgeom ? N / l : 0.0, K_t);
}

}  // namespace quellarion
