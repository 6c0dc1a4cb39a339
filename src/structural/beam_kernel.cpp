#include "structural/beam_kernel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "materials/plane_stress_return.hpp"
#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "structural/beam_fibres.hpp"
#include "structural/beam_frame.hpp"
#include "structural/beam_nlgeom.hpp"
#include "structural/structural_sections.hpp"

namespace quellarion {

namespace {

bool plastic(const Material& m) { return m.inelastic && !m.plastic_points.empty(); }

double mean_of_two(const std::vector<double>& v) {
    return v.size() >= 2 ? (v[0] + v[1]) / 2.0 : 0.0;
}

// u_loc = blockdiag(R^T) u with the frame vectors as the columns of R.
std::array<double, 12> to_local(const BV3 fr[3], const std::vector<double>& u) {
    std::array<double, 12> out{};
    for (int blk = 0; blk < 4; ++blk)
        for (int i = 0; i < 3; ++i) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                v += fr[i][k] * (static_cast<std::size_t>(3 * blk + k) < u.size() ? u[3 * blk + k] : 0.0);
            out[3 * blk + i] = v;
        }
    return out;
}

void apply_h(const std::array<double, 36>& H, std::array<double, 12>& u) {
    for (int n = 0; n < 2; ++n) {
        std::array<double, 6> v{};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) v[i] += H[6 * i + j] * u[6 * n + j];
        for (int i = 0; i < 6; ++i) u[6 * n + i] = v[i];
    }
}

double h_entry(const std::array<double, 36>& H, int i, int j) {
    return i / 6 == j / 6 ? H[6 * (i % 6) + (j % 6)] : 0.0;
}

struct FibreResult {
    double N = 0, Mz = 0, My = 0, EA = 0, EIz = 0, EIy = 0, EIz_el = 0, EIy_el = 0;
    double ESy = 0, ESz = 0, EIyz = 0;  // tangent sums of y, z and y z
};

// Shear parameter Phi = 12 EI / (G A ks L^2) + E / (4 ks G) - 1, floored at -0.99.
double shear_phi(double EI, double GA, double Phi0, double L) {
    if (!(GA > 0.0)) return 0.0;
    return std::max(-0.99, 12.0 * EI / (GA * L * L) + Phi0);
}

void fibre_path(const Model& model, const Element& element, const Material& m,
                const StructuralSection& sec, const BV3& chord, const std::vector<double>& u_start,
                const std::vector<double>& u_trial, const ElementState& state_old,
                ElementState& state_new, std::vector<double>& f_int, std::vector<double>& K_t,
                const std::vector<double>& temperatures,
                const std::vector<double>& temperature_increments) {
    const double E = m.youngs_modulus, nu = m.poisson_ratio, G = E / (2.0 * (1.0 + nu));
    const double L = vec3::norm(chord);
    BV3 fr[3];
    orthonormal_frame_loc(chord, sec.n1, fr[0], fr[1], fr[2]);
    std::array<double, 12> us = to_local(fr, u_start), ut = to_local(fr, u_trial);
    const BeamFibreSection fs = beam_fibre_section(sec.area, sec.i11, sec.i22, nu, sec.profile);
    if (fs.has_h) {
        apply_h(fs.h, us);
        apply_h(fs.h, ut);
    }
    const std::size_t nf = fs.fibres.size();
    state_new.point_states.resize(nf);
    const double Tm = mean_of_two(temperatures), dTm = mean_of_two(temperature_increments);
    const double d_eps0 = ((ut[6] - us[6]) - (ut[0] - us[0])) / L;
    const double d_kz = ((ut[11] - us[11]) - (ut[5] - us[5])) / L;
    const double d_ky = ((ut[10] - us[10]) - (ut[4] - us[4])) / L;
    FibreResult r;
    const GaussPointState zero{};
    for (std::size_t i = 0; i < nf; ++i) {
        const BeamFibre& fb = fs.fibres[i];
        double de = d_eps0 - fb.y * d_kz + fb.z * d_ky;
        if (std::abs(dTm) > 1e-20) de -= m.expansion_coefficient * dTm;
        const GaussPointState& old =
            i < state_old.point_states.size() ? state_old.point_states[i] : zero;
        double s = 0.0, Et = E;
        beam_fiber_return_mapping(E, de, old, m, Tm, s, state_new.point_states[i], Et);
        r.N += s * fb.w;
        r.Mz -= s * fb.y * fb.w;
        r.My += s * fb.z * fb.w;
        r.EA += Et * fb.w;
        r.EIz += Et * fb.y * fb.y * fb.w;
        r.EIy += Et * fb.z * fb.z * fb.w;
        r.ESy += Et * fb.y * fb.w;
        r.ESz += Et * fb.z * fb.w;
        r.EIyz += Et * fb.y * fb.z * fb.w;
        r.EIz_el += E * fb.y * fb.y * fb.w;
        r.EIy_el += E * fb.z * fb.z * fb.w;
    }
    if (r.EIz < 1e-12 * E * fs.iz_ref) r.EIz = E * fs.iz_ref;
    if (r.EIy < 1e-12 * E * fs.iy_ref) r.EIy = E * fs.iy_ref;
    if (r.EIz_el < 1e-12 * E * fs.iz_ref) r.EIz_el = E * fs.iz_ref;
    if (r.EIy_el < 1e-12 * E * fs.iy_ref) r.EIy_el = E * fs.iy_ref;

    double Phi_y = 0.0, Phi_z = 0.0;
    const bool shear_rigid = traits_of(element).is_one_of(ElementKind::B23, ElementKind::B33);
    if (!shear_rigid) {
        const double GAz = sec.area * G * fs.ks_z, GAy = sec.area * G * fs.ks_y;
        const double Phi0_z = fs.ks_z * G > 1e-12 ? E / (4.0 * fs.ks_z * G) - 1.0 : 0.0;
        const double Phi0_y = fs.ks_y * G > 1e-12 ? E / (4.0 * fs.ks_y * G) - 1.0 : 0.0;
        Phi_y = shear_phi(r.EIy_el, GAz, Phi0_z, L);
        Phi_z = shear_phi(r.EIz_el, GAy, Phi0_y, L);
    }
    // The elastic matrix splits into the constant-strain and constant-curvature
    // modes, which the fibres carry, and the modes of linearly varying moment,
    // which vanish at the one section and stay elastic. The first take the fibre
    // resultants (sign and size) and the section's tangent, couplings included.
    std::array<double, 144> K = beam_local_stiffness(L, G, sec.torsion, 0.0, r.EIy_el, r.EIz_el, Phi_y, Phi_z);
    std::array<double, 12> f{};
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) f[i] += K[12 * i + j] * ut[j];
    const double kz = (ut[11] - ut[5]) / L, ky = (ut[10] - ut[4]) / L;
    const double dMz = r.Mz - r.EIz_el * kz, dMy = r.My - r.EIy_el * ky;
    f[5] -= dMz;
    f[11] += dMz;
    f[4] -= dMy;
    f[10] += dMy;
    f[0] = -r.N;
    f[6] = r.N;
    // Section strains (eps0, kappa_z, kappa_y) over the local DOFs: -1/L and
    // +1/L at (0, 6), (5, 11) and (4, 10).
    static const int ends[3][2] = {{0, 6}, {5, 11}, {4, 10}};
    const double Ds[3][3] = {{r.EA, -r.ESy, r.ESz}, {-r.ESy, r.EIz - r.EIz_el, -r.EIyz},
                             {r.ESz, -r.EIyz, r.EIy - r.EIy_el}};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int p = 0; p < 2; ++p)
                for (int q = 0; q < 2; ++q) {
                    const double sign = (p == q) ? 1.0 : -1.0;
                    K[12 * ends[a][p] + ends[b][q]] += sign * Ds[a][b] / L;
                }
    if (fs.has_h) {
        std::array<double, 12> g{};
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) g[i] += h_entry(fs.h, j, i) * f[j];
        f = g;
        std::array<double, 144> KH{}, HKH{};
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                for (int k = 0; k < 12; ++k) KH[12 * i + j] += K[12 * i + k] * h_entry(fs.h, k, j);
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                for (int k = 0; k < 12; ++k) HKH[12 * i + j] += h_entry(fs.h, k, i) * KH[12 * k + j];
        K = HKH;
    }
    // Global: f = R0 f_loc, K = R0 K_loc R0^T, R0 = blockdiag([t n1 n2]).
    auto R = [&fr](int i, int j) { return i / 3 == j / 3 ? fr[j % 3][i % 3] : 0.0; };
    for (int i = 0; i < 12; ++i)
        for (int k = (i / 3) * 3; k < (i / 3) * 3 + 3; ++k) f_int[i] += R(i, k) * f[k];
    std::array<double, 144> KR{};
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (int k = (j / 3) * 3; k < (j / 3) * 3 + 3; ++k) KR[12 * i + j] += K[12 * i + k] * R(j, k);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            double v = 0.0;
            for (int k = (i / 3) * 3; k < (i / 3) * 3 + 3; ++k) v += R(i, k) * KR[12 * k + j];
            K_t[12 * i + j] = v;
        }
    if (model.nlgeom) {
        const BV3& t = fr[0];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double g = ((i == j ? 1.0 : 0.0) - t[i] * t[j]) * r.N / L;
                K_t[12 * i + j] += g;
                K_t[12 * i + j + 6] -= g;
                K_t[12 * (i + 6) + j] -= g;
                K_t[12 * (i + 6) + j + 6] += g;
            }
    }
    state_new.extra_values = f_int;
}

}  // namespace

std::vector<double> b32_stiffness(const Model& model, std::int32_t element_id,
                                  const Element& element, double E, double nu) {
    const std::size_t n = element.nodes.size();
    std::vector<double> K(36 * n * n, 0.0);
    if (n != 3) return K;
    const StructuralSection sec = structural_section(model, element_id);
    const double G = E / (2.0 * (1.0 + nu)), k = 5.0 / 6.0;
    const double D[6] = {E * sec.area, k * G * sec.area, k * G * sec.area,
                         G * sec.torsion, E * sec.i11, E * sec.i22};
    BV3 X[3];
    for (int i = 0; i < 3; ++i) X[i] = model.nodes.at(element.nodes[static_cast<std::size_t>(i)]);
    for (const double xi : {-0.5773502691896258, 0.5773502691896258}) {
        const double N[3] = {xi * (xi - 1.0) / 2.0, 1.0 - xi * xi, xi * (xi + 1.0) / 2.0};
        const double dN[3] = {xi - 0.5, -2.0 * xi, xi + 0.5};
        BV3 t{0.0, 0.0, 0.0};
        for (int i = 0; i < 3; ++i) t = vec3::add(t, vec3::scale(X[i], dN[i]));
        const double jac = vec3::norm(t);
        if (jac < 1e-30) continue;
        const BV3 e1 = vec3::scale(t, 1.0 / jac);
        BV3 a = vec3::norm(sec.n1) < 1e-14 ? vec3::cross(e1, {0.0, 0.0, 1.0}) : vec3::cross(e1, sec.n1);
        if (vec3::norm(a) < 1e-12) a = vec3::cross(e1, {1.0, 0.0, 0.0});
        a = unit3_loc(a);
        const BV3 b = unit3_loc(vec3::cross(a, e1));
        const BV3 ax[3] = {e1, b, a};
        // Local strain rows over local DOFs, then turned to global columns.
        double Bl[6][18] = {};
        for (int i = 0; i < 3; ++i) {
            const double ds = dN[i] / jac;
            const int o = 6 * i;
            Bl[0][o + 0] = ds;
            Bl[1][o + 1] = ds;
            Bl[1][o + 5] = -N[i];
            Bl[2][o + 2] = ds;
            Bl[2][o + 4] = N[i];
            Bl[3][o + 3] = ds;
            Bl[4][o + 4] = ds;
            Bl[5][o + 5] = ds;
        }
        double Bg[6][18] = {};
        for (int r = 0; r < 6; ++r)
            for (int blk = 0; blk < 6; ++blk)
                for (int c = 0; c < 3; ++c) {
                    double v = 0.0;
                    for (int l = 0; l < 3; ++l) v += Bl[r][3 * blk + l] * ax[l][c];
                    Bg[r][3 * blk + c] = v;
                }
        for (int i = 0; i < 18; ++i)
            for (int j = 0; j < 18; ++j) {
                double v = 0.0;
                for (int r = 0; r < 6; ++r) v += Bg[r][i] * D[r] * Bg[r][j];
                K[18 * i + j] += v * jac;
            }
    }
    return K;
}

namespace {

// The elastic beam's ends, section and moduli; the initial frame is not yet made.
BeamElasticData elastic_beam_data(const BV3& X1, const BV3& X2, const StructuralSection& sec, const Material& m) {
    BeamElasticData b;
    b.X1 = X1;
    b.X2 = X2;
    b.n1 = sec.n1;
    b.A = sec.area;
    b.I11 = sec.i11;
    b.I22 = sec.i22;
    b.J = sec.torsion;
    b.E = m.youngs_modulus;
    b.G = b.E / (2.0 * (1.0 + m.poisson_ratio));
    return b;
}

}  // namespace

bool mean_rotation_beam(const Model& model, std::int32_t element_id, const Element& element, BeamElasticData& b) {
    if (!model.nlgeom || element.nodes.size() != 2) return false;
    if (element.end_releases[0] != 0 || element.end_releases[1] != 0) return false;
    if (traits_of(element).family != ElementFamily::beam ||
        traits_of(element).is_one_of(ElementKind::B23, ElementKind::B33))
        return false;
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr || plastic(*m)) return false;
    b = elastic_beam_data(model.nodes.at(element.nodes[0]), model.nodes.at(element.nodes[1]),
                          structural_section(model, element_id), *m);
    set_initial_frame(b);
    return true;
}

void mean_rotation_beam_force(const BeamElasticData& b, const std::vector<double>& u, std::vector<double>& f,
                              MeanRotationTurn& turn) {
    // As the element routine: a current chord of no length gives no force.
    const BV3 chord = vec3::sub(vec3::add(b.X2, {u[6], u[7], u[8]}), vec3::add(b.X1, {u[0], u[1], u[2]}));
    if (vec3::norm(chord) < 1e-30) {
        f.assign(12, 0.0);
        return;
    }
    beam_mean_rotation_force(b, u, f, turn);
}

void beam_element_plastic_internal(const Model& model, std::int32_t element_id,
                                   const Element& element, const std::vector<double>& u_start,
                                   const std::vector<double>& u_trial,
                                   const ElementState& state_old, ElementState& state_new,
                                   std::vector<double>& f_int, std::vector<double>& K_t,
                                   const std::vector<double>& temperatures,
                                   const std::vector<double>& temperature_increments,
                                   bool want_tangent) {
    const Material* m = nullptr;
    if (element.nodes.size() == 3) {
        f_int.assign(18, 0.0);
        K_t.assign(324, 0.0);
        if (!try_material_of_element(model, element_id, m) || m == nullptr) return;
        if (plastic(*m)) throw std::runtime_error("B32 弹塑性未实现");
        if (model.nlgeom) throw std::runtime_error("B32 NLGEOM 未实现");
        K_t = b32_stiffness(model, element_id, element, m->youngs_modulus, m->poisson_ratio);
        for (std::size_t i = 0; i < 18; ++i)
            for (std::size_t j = 0; j < 18 && j < u_trial.size(); ++j) f_int[i] += K_t[18 * i + j] * u_trial[j];
        state_new = state_old;
        return;
    }
    f_int.assign(12, 0.0);
    K_t.assign(144, 0.0);
    if (!try_material_of_element(model, element_id, m) || m == nullptr) return;
    if (element.nodes.size() < 2) return;
    const BV3 X1 = model.nodes.at(element.nodes[0]);
    const BV3 X2 = model.nodes.at(element.nodes[1]);
    std::vector<double> ut = u_trial, us = u_start;
    ut.resize(12, 0.0);
    us.resize(12, 0.0);
    BV3 chord = vec3::sub(X2, X1);
    if (model.nlgeom) {
        chord = vec3::sub(vec3::add(X2, {ut[6], ut[7], ut[8]}), vec3::add(X1, {ut[0], ut[1], ut[2]}));
    }
    if (vec3::norm(chord) < 1e-30) return;
    const StructuralSection sec = structural_section(model, element_id);
    if (!plastic(*m) && model.nlgeom) {
        const BeamElasticData b = elastic_beam_data(X1, X2, sec, *m);
        if (traits_of(element).is_one_of(ElementKind::B23, ElementKind::B33)) {
            if (beam_corotational(b, ut, f_int, K_t)) state_new = state_old;
        } else {
            beam_mean_rotation(b, ut, f_int, K_t, want_tangent);
        }
        return;
    }
    fibre_path(model, element, *m, sec, chord, us, ut, state_old, state_new, f_int, K_t,
               temperatures, temperature_increments);
}

}  // namespace quellarion
