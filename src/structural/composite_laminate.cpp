/*
 * Builds shell section stiffness from a stack of plies and recovers in-plane stress at a given
 * height. For an element set, composite_laminate looks up plies and materials, turns each ply
 * stiffness into the element axes with rotate_Q and composite_base_angle, and integrates through
 * the thickness from the bottom up; the ABD, membrane and Poisson functions are views of that
 * result. Stress recovery instead picks a single ply through composite_Qbar_at.
 * shell_laminate_mats is a separate path for isotropic layers with its own layer list. Results are
 * recomputed on each call; only the debug output keeps state between calls.
 */
#include "structural/composite_laminate.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "base/vec3.hpp"
#include "model/model.hpp"
#include "model/ply_stiffness.hpp"

namespace quellarion {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTooParallel = 0.9999984769132877;  // cos 0.1 degree

using vec3::dot;

// Pairs of thickness and angle in degrees, from the bottom ply up. The pointer refers into the
// model's map, so it lasts only as long as that entry.
const std::vector<std::pair<double, double>>* ply_list(const Model& model, const std::string& elset) {
    const auto it = model.shell_layers.find(elset);
    return it == model.shell_layers.end() ? nullptr : &it->second;
}
const std::vector<std::string>* ply_materials(const Model& model, const std::string& elset) {
    const auto it = model.shell_layer_materials.find(elset);
    return it == model.shell_layer_materials.end() ? nullptr : &it->second;
}

const Material* material_named(const Model& model, const std::string& name) {
    const auto it = model.materials.find(name);
    return it == model.materials.end() ? nullptr : &it->second;
}

// Energy-consistent shear stiffness of one direction; -1 when it does not exist.
double effective_shear(const std::vector<double>& z, const std::vector<double>& dz,
                       const std::vector<double>& E, const std::vector<double>& G) {
    // The modulus-weighted mean height zn is the plane about which bending produces no net axial
    // force. An unsymmetric stack moves it off mid-thickness.
    double sum_e = 0.0, sum_ez = 0.0;
    for (std::size_t j = 0; j < z.size(); ++j) {
        sum_e += E[j] * dz[j];
        sum_ez += E[j] * z[j] * dz[j];
    }
    // Written as a negation so that a NaN sum is refused too.
    if (!(sum_e > 0.0)) return -1.0;
    const double zn = sum_ez / sum_e;
    double R = 0.0, P = 0.0, U = 0.0;
    for (std::size_t j = 0; j < z.size(); ++j) {
        // S is the shear flow at the slice's midpoint: the total R of the slices below plus half
        // of this one. R must therefore be advanced after S is taken.
        const double S = R + E[j] * (z[j] - zn) * dz[j] / 2.0;
        R += E[j] * (z[j] - zn) * dz[j];
        P += S * dz[j];
        if (G[j] > 0.0) U += S * S / G[j] * dz[j];
    }
    // Equates the shear energy of the real distribution, U, with that of a uniform shear strain. A
    // homogeneous section tends to 5/6 of G times thickness as the slices get finer.
    return U > 0.0 ? P * P / U : -1.0;
}

}  // namespace

bool has_composite_section(const Model& model, const std::string& elset) {
    return ply_list(model, elset) != nullptr && ply_materials(model, elset) != nullptr;
}

// Q is 3 x 3 row-major in ply axes with engineering shear. Only entries 0, 1, 4 and 8 are read, so
// any axial-shear coupling in the input is dropped. At 90 degrees q11 becomes Q22 and q22 becomes
// Q11, while q12 and q66 keep their values.
void rotate_Q(const std::array<double, 9>& Q, double theta, std::array<double, 9>& Qbar) {
    const double c = std::cos(theta), s = std::sin(theta);
    const double c2 = c * c, s2 = s * s, c4 = c2 * c2, s4 = s2 * s2;
    const double Q11 = Q[0], Q12 = Q[1], Q22 = Q[4], Q66 = Q[8];
    const double q11 = Q11 * c4 + 2.0 * (Q12 + 2.0 * Q66) * s2 * c2 + Q22 * s4;
    const double q22 = Q11 * s4 + 2.0 * (Q12 + 2.0 * Q66) * s2 * c2 + Q22 * c4;
    const double q12 = (Q11 + Q22 - 4.0 * Q66) * s2 * c2 + Q12 * (s4 + c4);
    const double q66 = (Q11 + Q22 - 2.0 * Q12 - 2.0 * Q66) * s2 * c2 + Q66 * (s4 + c4);
    const double q16 = (Q11 - Q12 - 2.0 * Q66) * c2 * c * s + (Q12 - Q22 + 2.0 * Q66) * c * s2 * s;
    const double q26 = (Q11 - Q12 - 2.0 * Q66) * c * s2 * s + (Q12 - Q22 + 2.0 * Q66) * c2 * c * s;
    Qbar = {q11, q12, q16, q12, q22, q26, q16, q26, q66};
}

// Returns the angle in radians from e1 to the projection of a reference axis on the shell plane.
// Ply angles are counted from that projection, so they do not depend on how the element's own e1
// happens to lie.
double composite_base_angle(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                            const Axis3& e2, const Axis3& e3) {
    // An axis nearly along the normal has almost no projection, and its in-plane direction would
    // be governed by small errors.
    const auto too_parallel = [&](const Axis3& a) { return std::abs(dot(e3, a)) > kTooParallel; };
    const auto so = model.section_orientations.find(elset);
    const OrientationDef* record = nullptr;
    if (so != model.section_orientations.end()) {
        const auto o = model.orientations.find(so->second);
        if (o != model.orientations.end()) record = &o->second;
    }
    Axis3 ref{1.0, 0.0, 0.0};
    Axis3 reported = ref;
    if (record != nullptr) {
        const auto axis = [&](int i) {
            return Axis3{record->axes[3 * i], record->axes[3 * i + 1], record->axes[3 * i + 2]};
        };
        if (sw.orientation_first_axis) {
            ref = axis(0);
            if (too_parallel(ref)) {
                ref = axis(1);
                if (too_parallel(ref)) ref = axis(2);
            }
        } else {
            // The search starts at the axis after rotation_axis and wraps around: 1 tries the axes
            // with index 1, 2, 0, and 3 tries 0, 1, 2. Values outside 1..3 are clamped first.
            const int k = std::min(3, std::max(1, static_cast<int>(record->rotation_axis)));
            for (int j = 0; j < 3; ++j) {
                ref = axis((k + j) % 3);
                if (!too_parallel(ref)) break;
            }
        }
        reported = ref;
    } else if (too_parallel(ref)) {
        // Without an orientation the reference is global x, or global z for a shell whose normal
        // lies along x.
        ref = {0.0, 0.0, 1.0};
    }
    if (sw.composite_debug) {
        // One line per element set for the life of the process; the lock guards the shared set
        // against concurrent calls.
        static std::mutex mtx;
        static std::set<std::string> reported_sets;
        std::lock_guard<std::mutex> lock(mtx);
        if (reported_sets.insert(elset).second) {
            std::fprintf(stderr, "COMPDBG es=%s ori=%s have=%d e3=%g,%g,%g ref=%g,%g,%g\n",
                         elset.c_str(),
                         so == model.section_orientations.end() ? "-" : so->second.c_str(),
                         record != nullptr ? 1 : 0, e3[0], e3[1], e3[2], reported[0], reported[1],
                         reported[2]);
        }
    }
    const double x = dot(e1, ref), y = dot(e2, ref);
    // No usable projection means no defined angle, so zero is returned.
    if (std::hypot(x, y) < 1e-12) return 0.0;
    return std::atan2(y, x);
}

// Fills lam with A, B, D (3 x 3, row-major) and the 2 x 2 transverse shear H. A false return can
// leave lam partly summed, since a bad ply is found only when the loop reaches it; the contents
// count only on true.
bool composite_laminate(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                        const Axis3& e2, const Axis3& e3, ShellLaminate& lam) {
    const auto* plies = ply_list(model, elset);
    const auto* mats = ply_materials(model, elset);
    if (plies == nullptr || mats == nullptr) return false;
    // One material per ply; a shorter material list cannot describe the stack.
    if (mats->size() < plies->size() || plies->empty()) return false;
    double T = 0.0;
    for (const auto& p : *plies) T += p.first;
    lam = ShellLaminate{};
    lam.T = T;
    const double base = composite_base_angle(sw, model, elset, e1, e2, e3);
    const double offset = sw.ply_angle_offset_degrees * kPi / 180.0;  // radians
    struct Ply {
        std::array<double, 9> Q;
        double G13, G23, t, angle;
    };
    std::vector<Ply> stack;
    // Heights are measured from mid-thickness, so the stack starts at -T/2.
    double zb = -T / 2.0;
    for (std::size_t k = 0; k < plies->size(); ++k) {
        const Material* m = material_named(model, (*mats)[k]);
        Ply ply{};
        if (m == nullptr || !ply_material_Q(*m, ply.Q, ply.G13, ply.G23)) return false;
        ply.t = (*plies)[k].first;
        ply.angle = (*plies)[k].second;
        stack.push_back(ply);
        // The sign applies to the whole sum, base angle and offset included, not just to the ply's
        // own angle.
        const double theta = (kPi * ply.angle / 180.0 + offset + base) * sw.ply_angle_sign;
        std::array<double, 9> Qb{};
        rotate_Q(ply.Q, theta, Qb);
        const double zt = zb + ply.t;
        const double bsign = sw.flip_coupling_sign ? -1.0 : 1.0;
        // Exact integrals of 1, z and z*z over the ply. Two equal plies of thickness 1 add -1/2
        // and +1/2 to B, which cancel, and 1/3 each to D, which matches T*T*T/12 = 2/3.
        for (int i = 0; i < 9; ++i) {
            lam.A[i] += Qb[i] * (zt - zb);
            lam.B[i] += bsign * Qb[i] * (zt * zt - zb * zb) / 2.0;
            lam.D[i] += Qb[i] * (zt * zt * zt - zb * zb * zb) / 3.0;
        }
        const double c = std::cos(theta), s = std::sin(theta);
        // Transverse shear moduli turned by the same angle. This plain sum assumes uniform shear
        // strain through the thickness; the steps after the loop correct it.
        lam.H[0] += (ply.G13 * c * c + ply.G23 * s * s) * ply.t;
        lam.H[1] += (ply.G13 - ply.G23) * c * s * ply.t;
        lam.H[3] += (ply.G13 * s * s + ply.G23 * c * c) * ply.t;
        zb = zt;
    }
    lam.H[2] = lam.H[1];
    // A prescribed factor replaces the energy-based correction, so the slicing below is skipped.
    if (sw.fixed_shear_factor_set) {
        for (double& h : lam.H) h *= sw.fixed_shear_factor;
        return true;
    }
    std::vector<double> z, dz, E1, G1, E2, G2;
    zb = -T / 2.0;
    for (const Ply& ply : stack) {
        // Must remain the same angle as in the first loop, because H from that loop is scaled by
        // the results of this one.
        const double theta = (kPi * ply.angle / 180.0 + offset + base) * sw.ply_angle_sign;
        std::array<double, 9> Qb{};
        rotate_Q(ply.Q, theta, Qb);
        const double c = std::cos(theta), s = std::sin(theta);
        const double h = ply.t / 64.0;
        // 64 slices per ply, sampled at mid-height. A ply of thickness 1 starting at -1 has its
        // first sample at -1 + 0.5/64.
        for (int j = 0; j < 64; ++j) {
            z.push_back(zb + (j + 0.5) * h);
            dz.push_back(h);
            E1.push_back(Qb[0]);
            G1.push_back(ply.G13 * c * c + ply.G23 * s * s);
            E2.push_back(Qb[4]);
            G2.push_back(ply.G13 * s * s + ply.G23 * c * c);
        }
        zb += ply.t;
    }
    const double h1 = effective_shear(z, dz, E1, G1);
    const double h2 = effective_shear(z, dz, E2, G2);
    if (h1 > 0.0 && h2 > 0.0 && lam.H[0] > 0.0 && lam.H[3] > 0.0) {
        // Runs before H[0] and H[3] are overwritten, since it needs their old values. The
        // geometric mean of the two scale factors keeps H[1]*H[1] / (H[0]*H[3]) unchanged, so the
        // corrected matrix stays positive definite if the sum was.
        lam.H[1] = lam.H[2] = lam.H[1] * std::sqrt((h1 / lam.H[0]) * (h2 / lam.H[3]));
        lam.H[0] = h1;
        lam.H[3] = h2;
    } else {
        // When either direction has no energy-based value, the factor for a homogeneous section is
        // applied to the whole matrix.
        for (double& v : lam.H) v *= 5.0 / 6.0;
    }
    return true;
}

// The output arrays are written only on success.
bool composite_section_ABD(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                           const Axis3& e2, const Axis3& e3, double A[9], double B[9], double D[9],
                           double H[4]) {
    ShellLaminate lam;
    if (!composite_laminate(sw, model, elset, e1, e2, e3, lam)) return false;
    for (int i = 0; i < 9; ++i) {
        A[i] = lam.A[i];
        B[i] = lam.B[i];
        D[i] = lam.D[i];
    }
    for (int i = 0; i < 4; ++i) H[i] = lam.H[i];
    return true;
}

bool composite_membrane_A(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                          const Axis3& e2, const Axis3& e3, double A[9]) {
    ShellLaminate lam;
    if (!composite_laminate(sw, model, elset, e1, e2, e3, lam)) return false;
    for (int i = 0; i < 9; ++i) A[i] = lam.A[i];
    return true;
}

bool composite_membrane_nu(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                           const Axis3& e2, const Axis3& e3, double& nu) {
    ShellLaminate lam;
    if (!composite_laminate(sw, model, elset, e1, e2, e3, lam)) return false;
    if (!(lam.A[0] > 0.0) || !(lam.A[4] > 0.0)) return false;
    // For a single isotropic ply A[1] is nu times A[0] and A[0] = A[4], so this returns the
    // material's nu. The root averages the two directions of an orthotropic stack.
    nu = lam.A[1] / std::sqrt(lam.A[0] * lam.A[4]);
    return true;
}

bool composite_Qbar_at(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                       const Axis3& e2, const Axis3& e3, double z, std::array<double, 9>& Qbar) {
    const auto* plies = ply_list(model, elset);
    const auto* mats = ply_materials(model, elset);
    if (plies == nullptr || mats == nullptr || plies->empty()) return false;
    double T = 0.0;
    for (const auto& p : *plies) T += p.first;
    // The top ply is the default, which also serves heights above the stack; heights below it fall
    // into the first ply.
    std::size_t k = plies->size() - 1;
    if (plies->size() > 1) {
        double zt = -T / 2.0;
        for (std::size_t i = 0; i < plies->size(); ++i) {
            zt += (*plies)[i].first;
            // The tolerance gives an interface to the ply beneath it: with two plies of thickness
            // 1, z = 0 selects the first.
            if (z <= zt + 1e-12 * T) {
                k = i;
                break;
            }
        }
    }
    if (k >= mats->size()) return false;
    const Material* m = material_named(model, (*mats)[k]);
    if (m == nullptr) return false;
    std::array<double, 9> Q{};
    double g13 = 0.0, g23 = 0.0;
    if (!ply_material_Q(*m, Q, g13, g23)) return false;
    const double base = composite_base_angle(sw, model, elset, e1, e2, e3);
    rotate_Q(Q, kPi * (*plies)[k].second / 180.0 + base, Qbar);
    return true;
}

// strain is taken in the element frame built here from the nodes, with engineering shear in entry
// 3, and the stress comes back in that frame. Fewer than three nodes or a failed ply lookup give
// zeros.
std::array<double, 6> composite_plane_stress_from_strain(const StructuralSwitches& sw, const Model& model, const std::string& elset,
                                                         const std::vector<std::array<double, 3>>& x,
                                                         const std::array<double, 6>& strain, double z) {
    std::array<double, 6> out{};
    if (x.size() < 3) return out;
    const auto sub = [](const Axis3& a, const Axis3& b) { return Axis3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto cross = [](const Axis3& a, const Axis3& b) {
        return Axis3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const auto unit = [](Axis3 a) {
        const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        if (l < 1e-30) return Axis3{0.0, 0.0, 0.0};
        return Axis3{a[0] / l, a[1] / l, a[2] / l};
    };
    Axis3 e1, e3;
    if (x.size() == 3) {
        e1 = unit(sub(x[1], x[0]));
        e3 = unit(cross(sub(x[1], x[0]), sub(x[2], x[0])));
    } else {
        // The quadrilateral's normal comes from its diagonals. e1 joins the midpoints of two
        // opposite sides and is half the difference of the diagonals, so it is perpendicular to e3
        // even when the four nodes are not coplanar, and e2 needs no normalization.
        e3 = unit(cross(sub(x[2], x[0]), sub(x[3], x[1])));
        Axis3 d{};
        for (int i = 0; i < 3; ++i) d[i] = (x[1][i] + x[2][i]) / 2.0 - (x[3][i] + x[0][i]) / 2.0;
        e1 = unit(d);
    }
    const Axis3 e2 = cross(e3, e1);
    std::array<double, 9> Qb{};
    if (!composite_Qbar_at(sw, model, elset, e1, e2, e3, z, Qb)) return out;
    const double e[3] = {strain[0], strain[1], strain[3]};
    out[0] = Qb[0] * e[0] + Qb[1] * e[1] + Qb[2] * e[2];
    out[1] = Qb[3] * e[0] + Qb[4] * e[1] + Qb[5] * e[2];
    out[3] = Qb[6] * e[0] + Qb[7] * e[1] + Qb[8] * e[2];
    return out;
}

// A and D are added to what out already holds, so they must arrive as zero. T only places the
// bottom face; the layers' own thicknesses are stacked from there.
bool shell_laminate_mats(const Model& model, const std::string& elset, double T, ShellLaminateMats& out) {
    const auto it = model.shell_layer_entries.find(elset);
    if (it == model.shell_layer_entries.end() || it->second.empty()) return false;
    struct Layer {
        double zb, zt, m, E, nu;
    };
    std::vector<Layer> layers;
    double z = -T / 2.0;
    for (const auto& [thick, name] : it->second) {
        const Material* mat = material_named(model, name);
        if (mat == nullptr) return false;
        const double E = mat->youngs_modulus, nu = mat->poisson_ratio;
        const double m = E / (1.0 - nu * nu);
        const std::array<double, 9> Q{m, nu * m, 0.0, nu * m, m, 0.0, 0.0, 0.0, E / (2.0 * (1.0 + nu))};
        const double zt = z + thick;
        for (int i = 0; i < 9; ++i) {
            out.A[i] += Q[i] * (zt - z);
            out.D[i] += Q[i] * (zt * zt * zt - z * z * z) / 3.0;
        }
        // Overwritten on each pass, so the last layer's stiffness remains.
        out.Q = Q;
        layers.push_back({z, zt, m, E, nu});
        z = zt;
    }
    double num = 0.0, den = 0.0;
    for (const Layer& l : layers) {
        num += l.m * (l.zt * l.zt - l.zb * l.zb) / 2.0;
        den += l.m * (l.zt - l.zb);
    }
    // Plane of zero net axial force, used for the shear terms only; out.D stays about
    // mid-thickness.
    const double zn = den != 0.0 ? num / den : 0.0;
    double R = 0.0, Dn = 0.0, I = 0.0;
    // Three-point Gauss abscissae shifted from -1..1 to 0..2, so that zb + h * f spans the layer.
    // S * S is a quartic in z, which this rule integrates exactly.
    const double f[3] = {0.2254033307585166, 1.0, 1.7745966692414834};
    const double w[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    for (const Layer& l : layers) {
        const double K = l.m / 2.0, G = l.E / (2.0 * (1.0 + l.nu)), h = (l.zt - l.zb) / 2.0;
        const double b2 = (l.zb - zn) * (l.zb - zn);
        for (int q = 0; q < 3; ++q) {
            const double zq = l.zb + h * f[q];
            const double S = R + K * ((zq - zn) * (zq - zn) - b2);
            I += w[q] * h * S * S / G;
        }
        Dn += l.m * (std::pow(l.zt - zn, 3) - std::pow(l.zb - zn, 3)) / 3.0;
        // Carries the shear flow at the layer's top into the next layer, keeping S continuous
        // across the interface.
        R += K * ((l.zt - zn) * (l.zt - zn) - b2);
    }
    // One layer gives 5/6 of G times its thickness.
    out.Hs = I > 0.0 ? Dn * Dn / I : 0.0;
    return true;
}

}  // namespace quellarion
