/*
 * Computes internal force, tangent and point stresses of thin in-plane sheets by integrating over
 * the undeformed surface. At each integration point the kernel builds a local frame, turns the
 * global material matrix into it, condenses that to plane stress, and forms strains less thermal
 * strains. The nodal recovery runs the same kernel without a tangent, using the temperature
 * changes from the node helper, and carries the point values to the nodes. It depends on the order
 * in which the kernel stores its points.
 */
#include "structural/membranes.hpp"

#include <cmath>
#include <stdexcept>

#include "elements/shapes/quad4.hpp"
#include "materials/linalg.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "structural/beam_frame.hpp"

namespace quellarion {

namespace {

// Abscissa 1/sqrt(3) of the two-point Gauss rule.
constexpr double kG = 0.5773502691896258;

struct GP {
    double xi, eta, weight;
};

// Thermal expansion per unit temperature change in global axes. When the
// element's mean temperature has not changed, the secant is taken in its
// limit, so a field with zero mean change still expands.
Vec6 membrane_alpha(const Model& model, std::int32_t element_id, const Element& element,
                    const Material& m) {
    const double T0 = element_mean_temperature(model, element, true);
    const double T = element_mean_temperature(model, element, false);
    // The last argument asks for the strain of a unit temperature change; the kernel multiplies by
    // the change at each point.
    if (std::abs(T - T0) > 1e-30) return get_element_thermal_strain(model, element_id, element, m, 1.0);
    Mat3 basis{};
    const OrientDef* o = orient_of_element(model, element_id);
    const bool oriented = o != nullptr && orientation_material_basis(*o, basis);
    // A narrow window centred on T stands in for the limit: T = 300 gives h = 3e-4. The step grows
    // with T so that it is not lost in rounding.
    const double h = 1e-6 * std::max(1.0, std::abs(T));
    return secant_thermal_strain(m, T - h, T + h, oriented ? &basis : nullptr, 1.0);
}

// Global engineering-strain components of a unit local strain p (local axes
// rows of Q: e1, e2, n), Voigt order 11, 22, 33, 12, 13, 23.
std::array<double, 6> unit_local_strain(const BV3 Q[3], int p) {
    static const int pi[6] = {0, 1, 2, 0, 0, 1}, pj[6] = {0, 1, 2, 1, 2, 2};
    const BV3& a = Q[pi[p]];
    const BV3& b = Q[pj[p]];
    // A unit engineering shear is a tensor shear of one half, and the output doubles shears again.
    // With Q equal to the global axes, p = 3 gives t = 0.5 and g[3] = 1, so the mapping is the
    // identity.
    const bool shear = p >= 3;
    std::array<double, 6> g{};
    for (int q = 0; q < 6; ++q) {
        const int r = pi[q], s = pj[q];
        const double t_rs = shear ? 0.5 * (a[r] * b[s] + a[s] * b[r]) : a[r] * b[s];
        g[q] = q >= 3 ? 2.0 * t_rs : t_rs;
    }
    return g;
}

}  // namespace

std::vector<double> membrane_node_total_dT(const Model& model, const Element& element) {
    std::vector<double> out;
    out.reserve(element.nodes.size());
    for (std::int32_t n : element.nodes) {
        const auto i0 = model.initial_temperatures.find(n);
        const double t0 = i0 == model.initial_temperatures.end() ? 0.0 : i0->second;
        const auto it = model.temperatures.find(n);
        // A node without a current temperature stays at its initial one and gives zero change;
        // with 50 now and no initial value the change is 50.
        out.push_back((it == model.temperatures.end() ? t0 : it->second) - t0);
    }
    return out;
}

void membrane_kernel(const Model& model, std::int32_t element_id, const Element& element,
                     const std::vector<double>& u_e, const std::vector<double>& dT, bool nlgeom,
                     std::vector<double>& f, std::vector<double>* K,
                     std::vector<GaussPointState>* states) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr)
        throw std::runtime_error("膜单元无材料");
    const std::size_t n = element.nodes.size();
    if (n != 3 && n != 4) throw std::runtime_error("膜单元节点数非法");
    const std::size_t nd = 3 * n;
    // Results replace what the caller passed in; nothing is accumulated across elements.
    f.assign(nd, 0.0);
    if (K) K->assign(nd * nd, 0.0);
    if (states) states->clear();
    const auto th = model.section_thicknesses.find(elset_of_element(model, element_id));
    const double t = th == model.section_thicknesses.end() ? 1.0 : th->second;
    const Mat6 D = get_element_constitutive_matrix(model, element_id, element, *m);
    const Vec6 alpha = membrane_alpha(model, element_id, element, *m);
    // Engineering shears are halved to make a true tensor, which can then be projected on the
    // local axes.
    const double At[3][3] = {{alpha[0], alpha[3] / 2, alpha[4] / 2},
                             {alpha[3] / 2, alpha[1], alpha[5] / 2},
                             {alpha[4] / 2, alpha[5] / 2, alpha[2]}};
    std::vector<BV3> X(n), x(n);
    for (std::size_t i = 0; i < n; ++i) {
        X[i] = model.nodes.at(element.nodes[i]);
        x[i] = X[i];
        // Displacements missing at the end of u_e count as zero.
        if (nlgeom)
            for (std::size_t d = 0; d < 3; ++d)
                x[i][d] += 3 * i + d < u_e.size() ? u_e[3 * i + d] : 0.0;
    }
    std::vector<GP> gps;
    if (n == 4) {
        // Eta runs fastest. The nodal recovery's px and py tables repeat this order and must
        // change with it.
        gps = {{-kG, -kG, 1.0}, {-kG, kG, 1.0}, {kG, -kG, 1.0}, {kG, kG, 1.0}};
    } else {
        // One centroid point is enough since the strain is constant. Weight 0.5 fits because the
        // cross product below is twice the triangle's area.
        gps = {{1.0 / 3.0, 1.0 / 3.0, 0.5}};
    }
    std::vector<double> N(n), dNx(n), dNe(n), d1(n), d2(n), B(3 * nd);
    for (const GP& gp : gps) {
        if (n == 4) {
            quad4_shape(gp.xi, gp.eta, N.data(), dNx.data(), dNe.data());
        } else {
            N = {1 - gp.xi - gp.eta, gp.xi, gp.eta};
            dNx = {-1.0, 1.0, 0.0};
            dNe = {-1.0, 0.0, 1.0};
        }
        BV3 G1{0, 0, 0}, G2{0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            G1 = vec3::add(G1, vec3::scale(X[i], dNx[i]));
            G2 = vec3::add(G2, vec3::scale(X[i], dNe[i]));
        }
        const BV3 nrm = vec3::cross(G1, G2);
        const double area = vec3::norm(nrm);
        // Written as a negation so that a NaN area is rejected too.
        if (!(area > 0.0)) throw std::runtime_error("膜单元面积为零");
        const BV3 nu = vec3::scale(nrm, 1.0 / area);
        // The local 1-axis is global x projected on the surface. Within 0.1 degree of a normal
        // along x that projection degenerates, so global z is used. A sheet in the xy plane gets
        // e1 = x.
        const BV3 ref = std::abs(nu[0]) > 0.9999984769132877 ? BV3{0, 0, 1} : BV3{1, 0, 0};
        const BV3 e1 = unit3_loc(vec3::sub(ref, vec3::scale(nu, vec3::dot(ref, nu))));
        const BV3 e2 = vec3::cross(nu, e1);
        const double J11 = vec3::dot(G1, e1), J12 = vec3::dot(G1, e2), J21 = vec3::dot(G2, e1), J22 = vec3::dot(G2, e2);
        // As e1, e2 and the normal are right-handed, det equals area and is positive here, so the
        // division is valid.
        const double det = J11 * J22 - J12 * J21;
        for (std::size_t i = 0; i < n; ++i) {
            d1[i] = (J22 * dNx[i] - J12 * dNe[i]) / det;
            d2[i] = (-J21 * dNx[i] + J11 * dNe[i]) / det;
        }
        // Local material matrix, condensed to plane stress.
        const BV3 Q[3] = {e1, e2, nu};
        std::array<std::array<double, 6>, 6> T{};
        for (int p = 0; p < 6; ++p) {
            const auto g = unit_local_strain(Q, p);
            // Column p holds the global strain of unit local strain p, so the product T^T D T
            // below keeps the strain energy and gives the local stiffness.
            for (int q = 0; q < 6; ++q) T[q][p] = g[q];
        }
        double Dl[6][6] = {};
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) {
                double v = 0.0;
                for (int k = 0; k < 6; ++k)
                    for (int l = 0; l < 6; ++l) v += T[k][a] * D[6 * k + l] * T[l][b];
                Dl[a][b] = v;
            }
        static const int idx[3] = {0, 1, 3};
        double C[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const int ia = idx[a], ib = idx[b];
                // Eliminates the thickness strain by requiring zero normal stress: entries 4 on
                // the diagonal and 2 for the 1-3 coupling give 4 - 2 * 2 / 4 = 3. A zero thickness
                // stiffness leaves the entry as it is.
                C[a][b] = Dl[ia][ib] - (Dl[2][2] != 0.0 ? Dl[ia][2] * Dl[2][ib] / Dl[2][2] : 0.0);
            }
        double dTg = 0.0;
        for (std::size_t i = 0; i < n; ++i) dTg += N[i] * (i < dT.size() ? dT[i] : 0.0);
        auto aloc = [&](const BV3& u, const BV3& v) {
            double s = 0.0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) s += u[r] * At[r][c] * v[c];
            return s;
        };
        const double th_eps[3] = {aloc(e1, e1) * dTg, aloc(e2, e2) * dTg, 2.0 * aloc(e1, e2) * dTg};
        // With the undeformed axes as tangents the B below is the linear strain operator; under
        // NLGEOM the deformed tangents turn it into the variation of the Green-Lagrange strain.
        BV3 a1 = e1, a2 = e2;
        if (nlgeom) {
            a1 = {0, 0, 0};
            a2 = {0, 0, 0};
            for (std::size_t i = 0; i < n; ++i) {
                a1 = vec3::add(a1, vec3::scale(x[i], d1[i]));
                a2 = vec3::add(a2, vec3::scale(x[i], d2[i]));
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t d = 0; d < 3; ++d) {
                const std::size_t c = 3 * i + d;
                B[c] = d1[i] * a1[d];
                B[nd + c] = d2[i] * a2[d];
                B[2 * nd + c] = d1[i] * a2[d] + d2[i] * a1[d];
            }
        double eps[3] = {0, 0, 0};
        if (nlgeom) {
            // A stretch of 1.1 gives (1.21 - 1) / 2 = 0.105. The third entry is the engineering
            // shear, so it has no half.
            eps[0] = (vec3::dot(a1, a1) - 1.0) / 2.0;
            eps[1] = (vec3::dot(a2, a2) - 1.0) / 2.0;
            eps[2] = vec3::dot(a1, a2);
        } else {
            for (int r = 0; r < 3; ++r)
                for (std::size_t c = 0; c < nd && c < u_e.size(); ++c) eps[r] += B[r * nd + c] * u_e[c];
        }
        double s[3] = {0, 0, 0};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) s[a] += C[a][b] * (eps[b] - th_eps[b]);
        // Reference area and undeformed thickness go with the Green-Lagrange strain, whose
        // work-conjugate stress is measured on the undeformed body.
        const double w = area * gp.weight * t;
        for (std::size_t c = 0; c < nd; ++c)
            f[c] += (B[c] * s[0] + B[nd + c] * s[1] + B[2 * nd + c] * s[2]) * w;
        if (K) {
            for (std::size_t r = 0; r < nd; ++r) {
                double cb[3];
                for (int a = 0; a < 3; ++a)
                    cb[a] = C[a][0] * B[r] + C[a][1] * B[nd + r] + C[a][2] * B[2 * nd + r];
                for (std::size_t c = 0; c < nd; ++c)
                    (*K)[r * nd + c] += (cb[0] * B[c] + cb[1] * B[nd + c] + cb[2] * B[2 * nd + c]) * w;
            }
            // Stiffness from the present stress, equal in all three directions. In a flat sheet
            // the material part has no resistance normal to the plane, so this term alone supplies
            // it.
            if (nlgeom) {
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j) {
                        const double g = (d1[i] * (s[0] * d1[j] + s[2] * d2[j]) +
                                          d2[i] * (s[2] * d1[j] + s[1] * d2[j])) * w;
                        for (std::size_t d = 0; d < 3; ++d) (*K)[(3 * i + d) * nd + 3 * j + d] += g;
                    }
            }
        }
        if (states) {
            GaussPointState st{};
            // Local Voigt order; the thickness strain is not recovered and its slot holds zero.
            st.strain = {eps[0], eps[1], 0.0, eps[2], 0.0, 0.0};
            st.stress = {s[0], s[1], 0.0, s[2], 0.0, 0.0};
            states->push_back(st);
        }
    }
}

void membrane_nodal_strain_stress(const Model& model, std::int32_t element_id,
                                  const Element& element, const std::vector<double>& u_e,
                                  std::vector<std::array<double, 6>>& strain,
                                  std::vector<std::array<double, 6>>& stress) {
    const std::size_t n = element.nodes.size();
    strain.assign(n, {});
    stress.assign(n, {});
    std::vector<double> f;
    std::vector<GaussPointState> states;
    membrane_kernel(model, element_id, element, u_e, membrane_node_total_dT(model, element),
                    model.nlgeom, f, nullptr, &states);
    if (n == 4 && states.size() == 4) {
        static const double cx[4] = {-1, 1, 1, -1}, cy[4] = {-1, -1, 1, 1};
        static const double px[4] = {-1, -1, 1, 1}, py[4] = {-1, 1, -1, 1};
        // The bilinear field through the four points is evaluated at the corners, with factors (1
        // + sqrt(3)) / 2 and (1 - sqrt(3)) / 2. A corner's weights are 1.866, -0.5, -0.5 and
        // 0.134; they sum to 1, so a constant field is kept.
        const double near = 1.3660254037844384, far = -0.36602540378443854;
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t p = 0; p < 4; ++p) {
                const double w = (cx[k] == px[p] ? near : far) * (cy[k] == py[p] ? near : far);
                for (int c = 0; c < 6; ++c) {
                    strain[k][static_cast<std::size_t>(c)] += w * states[p].strain[static_cast<std::size_t>(c)];
                    stress[k][static_cast<std::size_t>(c)] += w * states[p].stress[static_cast<std::size_t>(c)];
                }
            }
        return;
    }
    if (states.empty()) return;
    // The triangle has a single point, so its values hold for each node.
    for (std::size_t k = 0; k < n; ++k) {
        strain[k] = states[0].strain;
        stress[k] = states[0].stress;
    }
}

}  // namespace quellarion
