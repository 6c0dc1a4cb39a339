/*
 * Turns a Material's tables and an element's position in the model into the stiffness matrix and
 * thermal strain an element needs. Scalar properties go through one clamped linear lookup, while
 * rows that carry a matrix or a coefficient list are bracketed first and then blended entry by
 * entry. The element-level calls average nodal temperatures, evaluate the material at that mean,
 * then look up an orientation and turn the result to global axes if it yields a usable basis. No
 * state is kept between calls.
 */
#include "materials/material_eval.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/model.hpp"

namespace quellarion {

// Maps engineering shear strains to stress, so the shear diagonal holds G rather than 2G. For E =
// 260 and nu = 0.3, G is 100 and lambda is 78 / (1.3 * 0.4) = 150, which puts 350 on the normal
// diagonal and 150 beside it.
Mat6 isotropic_elasticity_matrix(double E, double nu) {
    if (E <= 0.0) throw std::runtime_error("弹性模量 E 必须为正");
    // The limits are excluded because nu = -1 makes 1 + nu zero and nu = 0.5 makes 1 - 2 nu zero,
    // and both are divisors below.
    if (nu <= -1.0 || nu >= 0.5) throw std::runtime_error("泊松比非法");
    const double G = E / (2.0 * (1.0 + nu));
    const double lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
    Mat6 D{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) D[6 * i + j] = i == j ? lambda + 2.0 * G : lambda;
    for (int i = 3; i < 6; ++i) D[6 * i + i] = G;
    return D;
}

Vec6 thermal_strain_vector(double alpha, double dT) {
    const double e = alpha * dT;
    return {e, e, e, 0.0, 0.0, 0.0};
}

// Builds the 6x6 strain transform T from the rows of the basis, then forms the product in two
// passes through W. Since T appears on both sides, a symmetric D stays symmetric up to rounding.
Mat6 rotate_constitutive_matrix(const Mat6& D, const Mat3& a) {
    double T[6][6] = {};
    for (int i = 0; i < 3; ++i) {
        T[i][0] = a[i][0] * a[i][0];
        T[i][1] = a[i][1] * a[i][1];
        T[i][2] = a[i][2] * a[i][2];
        // The normal rows carry no factor 2 here because the incoming shear is already the
        // engineering value, twice the tensor component.
        T[i][3] = a[i][0] * a[i][1];
        T[i][4] = a[i][0] * a[i][2];
        T[i][5] = a[i][1] * a[i][2];
    }
    // Axis pairs in Voigt shear order 12, 13, 23. Changing this order would mix up the shear rows
    // of T against those of D.
    static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int r = 0; r < 3; ++r) {
        const int p = pairs[r][0], q = pairs[r][1];
        double* t = T[3 + r];
        // The output shear is an engineering value too, so normal strains enter it doubled while
        // the shear terms below stay single.
        t[0] = 2.0 * a[p][0] * a[q][0];
        t[1] = 2.0 * a[p][1] * a[q][1];
        t[2] = 2.0 * a[p][2] * a[q][2];
        t[3] = a[p][0] * a[q][1] + a[p][1] * a[q][0];
        t[4] = a[p][0] * a[q][2] + a[p][2] * a[q][0];
        t[5] = a[p][1] * a[q][2] + a[p][2] * a[q][1];
    }
    double W[6][6] = {};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += D[6 * i + k] * T[k][j];
            W[i][j] = s;
        }
    Mat6 R{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += T[k][i] * W[k][j];
            R[6 * i + j] = s;
        }
    return R;
}

// With rows (20, 200) and (100, 180), T = 60 lies halfway and gives 200 + 0.5 * (-20) = 190. Two
// inner rows at one temperature act as a jump: at that temperature the first row's value applies,
// and above it interpolation starts from the second.
double lookup_temp_table(const std::vector<TempValue>& table, double T, double fallback) {
    if (table.empty()) return fallback;
    if (T <= table.front().temperature) return table.front().value;
    if (T >= table.back().temperature) return table.back().value;
    for (std::size_t i = 1; i < table.size(); ++i)
        if (T <= table[i].temperature) {
            const TempValue& lo = table[i - 1];
            const TempValue& hi = table[i];
            if (std::abs(hi.temperature - lo.temperature) < 1e-30) return hi.value;
            return lo.value +
                   (T - lo.temperature) / (hi.temperature - lo.temperature) * (hi.value - lo.value);
        }
    // Reached when no comparison holds, as with a NaN temperature, which therefore reads the last
    // row.
    return table.back().value;
}

namespace {

// The table rule over rows with a temperature member: the bracketing rows and the
// weight of the upper one (lo == hi when clamped).
template <class Row>
void bracket(const std::vector<Row>& rows, double T, std::size_t& lo, std::size_t& hi, double& w) {
    // Rows must not be empty, since front() and n - 1 are used unguarded; both callers return
    // before this when their table is empty.
    const std::size_t n = rows.size();
    w = 0.0;
    if (n == 1 || T <= rows.front().temperature) {
        lo = hi = 0;
        return;
    }
    if (T >= rows.back().temperature) {
        lo = hi = n - 1;
        return;
    }
    for (std::size_t i = 1; i < n; ++i)
        if (T <= rows[i].temperature) {
            const double dt = rows[i].temperature - rows[i - 1].temperature;
            lo = i - 1;
            hi = i;
            // coinciding rows give the upper one
            w = std::abs(dt) < 1e-30 ? 1.0 : (T - rows[i - 1].temperature) / dt;
            return;
        }
    lo = hi = n - 1;
}

// A direction outside 0 to 2 selects the isotropic table. The fallback function below applies the
// same index test, so table and constant belong to the same direction.
const std::vector<TempValue>& ortho_table(const Material& m, int i) {
    return (i >= 0 && i < 3) ? m.expansion_ortho_tables[static_cast<std::size_t>(i)]
                             : m.expansion_table;
}

double ortho_fallback(const Material& m, int i) {
    return (i >= 0 && i < 3) ? m.expansion_ortho[static_cast<std::size_t>(i)]
                             : m.expansion_coefficient;
}

}  // namespace

// Isotropic materials interpolate E and nu first and build the matrix from the results, so its
// entries need not vary linearly with temperature. Anisotropic tables are blended entry by entry,
// and without a table the constant matrix is used.
Mat6 eval_elasticity_matrix(const Material& m, double T) {
    if (!m.anisotropic)
        return isotropic_elasticity_matrix(
            lookup_temp_table(m.youngs_modulus_table, T, m.youngs_modulus),
            lookup_temp_table(m.poisson_ratio_table, T, m.poisson_ratio));
    if (m.anisotropic_table.empty()) return m.anisotropic_d;
    std::size_t lo = 0, hi = 0;
    double w = 0.0;
    bracket(m.anisotropic_table, T, lo, hi, w);
    // On a clamped end or exactly on the upper row, the stored matrix is returned as it stands,
    // without rounding from the blend.
    if (lo == hi || w == 1.0) return m.anisotropic_table[hi].d;
    const auto& a = m.anisotropic_table[lo].d;
    const auto& b = m.anisotropic_table[hi].d;
    Mat6 D{};
    for (std::size_t i = 0; i < 36; ++i) D[i] = (1.0 - w) * a[i] + w * b[i];
    return D;
}

void eval_elastic(const Material& m, double T, double& E, double& nu) {
    E = lookup_temp_table(m.youngs_modulus_table, T, m.youngs_modulus);
    nu = lookup_temp_table(m.poisson_ratio_table, T, m.poisson_ratio);
}

std::vector<double> eval_hyperfoam_coefficients(const Material& m, double T) {
    const auto& rows = m.hyperfoam_table;
    if (rows.empty()) return m.hyperfoam_coefficients;
    // Three coefficients are expected per order, and a negative order counts as zero.
    const std::size_t n3 = 3 * static_cast<std::size_t>(std::max(m.hyperfoam_order, 0));
    std::size_t lo = 0, hi = 0;
    double w = 0.0;
    bracket(rows, T, lo, hi, w);
    // Just the two bracketing rows are checked. If either has the wrong length, the constant
    // coefficients are returned, which also keeps the loop below within bounds.
    if (rows[lo].coeffs.size() != n3 || rows[hi].coeffs.size() != n3)
        return m.hyperfoam_coefficients;
    if (lo == hi || w == 1.0) return rows[hi].coeffs;
    std::vector<double> c(n3);
    for (std::size_t i = 0; i < n3; ++i)
        c[i] = rows[lo].coeffs[i] + w * (rows[hi].coeffs[i] - rows[lo].coeffs[i]);
    return c;
}

double eval_alpha(const Material& m, double T) {
    return lookup_temp_table(m.expansion_table, T, m.expansion_coefficient);
}

double eval_alpha_ortho(const Material& m, int i, double T) {
    return lookup_temp_table(ortho_table(m, i), T, ortho_fallback(m, i));
}

// Each expansion coefficient is a secant value measured from Tref, so total strains are formed at
// both temperatures and then subtracted. With Tref = 20, alpha(120) = 1.2e-5 and alpha(70) =
// 1.1e-5, the result is 1.2e-3 - 5.5e-4 = 6.5e-4.
double thermal_strain_increment(const Material& m, double T1, double T2) {
    const double Tref = m.expansion_reference_temperature;
    return (T1 - Tref) * eval_alpha(m, T1) - (T2 - Tref) * eval_alpha(m, T2);
}

double thermal_strain_increment_ortho(const Material& m, int i, double T1, double T2) {
    const double Tref = m.expansion_reference_temperature;
    return (T1 - Tref) * eval_alpha_ortho(m, i, T1) - (T2 - Tref) * eval_alpha_ortho(m, i, T2);
}

// A node with no current temperature falls back to its initial one, and a node with neither adds
// zero but still counts in the divisor. Current 100 on one node and only an initial 20 on the
// other average to 60.
double element_mean_temperature(const Model& model, const Element& e, bool initial) {
    if (e.nodes.empty()) return 0.0;
    double sum = 0.0;
    for (const std::int32_t nid : e.nodes) {
        if (!initial) {
            const auto it = model.temperatures.find(nid);
            if (it != model.temperatures.end()) {
                sum += it->second;
                continue;
            }
        }
        const auto it0 = model.initial_temperatures.find(nid);
        if (it0 != model.initial_temperatures.end()) sum += it0->second;
    }
    return sum / static_cast<double>(e.nodes.size());
}

double element_prop_temperature(const Model& model, const Element& e) {
    return element_mean_temperature(model, e, false);
}

// The first matching set whose orientation name resolves wins, in the iteration order of
// section_orientations; an unknown name lets the search go on. The result points into
// model.orients, so it must not outlive that entry. Each call scans set members linearly.
const OrientDef* orient_of_element(const Model& model, std::int32_t eid) {
    if (model.section_orientations.empty() || model.elsets.empty()) return nullptr;
    for (const auto& [set_name, orient_name] : model.section_orientations) {
        const auto set = model.elsets.find(set_name);
        if (set == model.elsets.end()) continue;
        for (const std::int32_t id : set->second) {
            if (id != eid) continue;
            const auto o = model.orients.find(orient_name);
            if (o != model.orients.end()) return &o->second;
        }
    }
    return nullptr;
}

// Yields the first axis direction v and a second vector p that fixes the plane. Absolute
// definitions use a and b directly; relative ones subtract an origin, which is c when
// third_is_origin is set and a otherwise.
void orientation_axis_points(const OrientDef& o, std::array<double, 3>& v,
                             std::array<double, 3>& p) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (!o.relative) {
            v[k] = o.a[k];
            p[k] = o.b[k];
        } else if (o.third_is_origin) {
            v[k] = o.a[k] - o.c[k];
            p[k] = o.b[k] - o.c[k];
        } else {
            v[k] = o.b[k] - o.a[k];
            p[k] = o.c[k] - o.a[k];
        }
    }
}

// Gram-Schmidt: e1 follows v, e2 is the part of p normal to e1, and e3 = e1 x e2 makes the basis
// right-handed. For v = (2, 0, 0) and p = (1, 1, 0) this gives the unit x, y and z axes. On false
// the output is left as it was.
bool orientation_material_basis(const OrientDef& o, Mat3& basis) {
    std::array<double, 3> v{}, p{};
    orientation_axis_points(o, v, p);
    const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated comparison so that a NaN length is rejected along with a vanishing one.
    if (!(nv > 1e-12)) return false;
    std::array<double, 3> e1{v[0] / nv, v[1] / nv, v[2] / nv};
    const double pe = p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2];
    std::array<double, 3> w{p[0] - pe * e1[0], p[1] - pe * e1[1], p[2] - pe * e1[2]};
    const double nw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // Fails when p is parallel to v or zero, because then no plane is defined.
    if (!(nw > 1e-12)) return false;
    std::array<double, 3> e2{w[0] / nw, w[1] / nw, w[2] / nw};
    std::array<double, 3> e3{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
    basis = {e1, e2, e3};
    return true;
}

Mat6 get_element_constitutive_matrix(const Model& model, std::int32_t eid, const Element& e,
                                     const Material& m) {
    const double T = element_mean_temperature(model, e, false);
    Mat6 D = eval_elasticity_matrix(m, T);
    if (const OrientDef* o = orient_of_element(model, eid)) {
        Mat3 basis{};
        // With a degenerate orientation the matrix stays unrotated, as if no orientation had been
        // given.
        if (orientation_material_basis(*o, basis)) D = rotate_constitutive_matrix(D, basis);
    }
    return D;
}

Vec6 secant_thermal_strain(const Material& m, double T0, double T, const Mat3* basis,
                           double factor) {
    const double dT = T - T0;
    if (std::abs(dT) <= 1e-30) return Vec6{};
    const double Tref = m.expansion_reference_temperature;
    const double theta = T - Tref, theta0 = T0 - Tref;
    double a[3];
    if (!m.orthotropic_expansion) {
        // Dividing the strain difference by dT lets a caller multiply by the temperature change
        // and recover it. With the values 6.5e-4 and dT = 50 this is 1.3e-5, which can exceed the
        // table coefficient at either end.
        a[0] = a[1] = a[2] = (eval_alpha(m, T) * theta - eval_alpha(m, T0) * theta0) / dT;
    } else {
        for (int k = 0; k < 3; ++k)
            a[k] = (eval_alpha_ortho(m, k, T) * theta - eval_alpha_ortho(m, k, T0) * theta0) / dT;
    }
    if (basis == nullptr) return {factor * a[0], factor * a[1], factor * a[2], 0.0, 0.0, 0.0};
    const Mat3& b = *basis;
    double E[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) E[i][j] += b[k][i] * a[k] * b[k][j];
    // Off-diagonal terms are doubled to give engineering shear, matching the strain convention of
    // the constitutive matrix.
    return {factor * E[0][0],       factor * E[1][1],       factor * E[2][2],
            factor * 2.0 * E[0][1], factor * 2.0 * E[0][2], factor * 2.0 * E[1][2]};
}

Vec6 get_element_thermal_strain(const Model& model, std::int32_t eid, const Element& e,
                                const Material& m, double factor) {
    const double T0 = element_mean_temperature(model, e, true);
    const double T = element_mean_temperature(model, e, false);
    // Leaves before the orientation search, whose result would not matter for a zero strain.
    if (std::abs(T - T0) <= 1e-30) return Vec6{};
    Mat3 basis{};
    const OrientDef* o = orient_of_element(model, eid);
    const bool oriented = o != nullptr && orientation_material_basis(*o, basis);
    return secant_thermal_strain(m, T0, T, oriented ? &basis : nullptr, factor);
}

}  // namespace quellarion
