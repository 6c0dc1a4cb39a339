// Layered (elasto-plastic, corotational) kernel of the three- and four-node
// shells: five Simpson points through the thickness at every in-plane point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/vec3.hpp"
#include "elements/shapes/quad4.hpp"
#include "materials/plane_stress_return.hpp"
#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "structural/composite_laminate.hpp"
#include "model/section_lookup.hpp"
#include "structural/shell_corner_normals.hpp"
#include "structural/shell_dof_slots.hpp"
#include "structural/shell_kernels.hpp"
#include "structural/shell_layered_rotation.hpp"
#include "structural/shell_s4_operators.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::add;
using vec3::sub;
using vec3::scale;
using vec3::dot;
using vec3::cross;
using vec3::norm;
using M3 = std::array<double, 9>;

// The two-point Gauss abscissa, 1/sqrt(3), used in both in-plane directions of the four-node
// element.
constexpr double kG = 0.5773502691896258;
// Layer positions as fractions of the half thickness, with Simpson weights for two panels in kWz.
// The weights sum to 2, so scaled by h/2 they give h, and the weighted squares sum to 2/3, which
// gives h^3/12: a constant modulus gets its exact bending stiffness.
constexpr double kZeta[5] = {-1.0, -0.5, 0.0, 0.5, 1.0};
constexpr double kWz[5] = {1.0 / 6, 2.0 / 3, 1.0 / 3, 2.0 / 3, 1.0 / 6};

// Both conditions count: a material flagged inelastic but without plastic points is handled as
// elastic, and its force then comes from K w.
bool plastic_material(const Material& m) { return m.inelastic && !m.plastic_points.empty(); }

// Orthonormal triad (rows e1, e2, n) of a 3- or 4-node element.
M3 triad_of(const std::vector<V3>& P, const V3& fallback_normal) {
    V3 n, e1;
    if (P.size() == 3) {
        n = cross(sub(P[1], P[0]), sub(P[2], P[0]));
        e1 = sub(P[1], P[0]);
    } else {
        n = cross(sub(P[2], P[0]), sub(P[3], P[1]));
        // The first axis runs from the midpoint of side 0-3 to the midpoint of side 1-2, so it
        // does not favour one edge. It is half the difference of the two diagonals and therefore
        // already normal to their cross product.
        e1 = scale(sub(add(P[1], P[2]), add(P[0], P[3])), 0.5);
        if (norm(e1) <= 1e-30) e1 = sub(P[1], P[0]);
    }
    const double ln = norm(n);
    // A collapsed element has no normal of its own and takes the caller's; for the start and trial
    // triads that is the reference normal.
    n = ln > 1e-30 ? scale(n, 1.0 / ln) : fallback_normal;
    // With the element's own normal this removes rounding alone, since e1 lies in the plane the
    // normal was made from. It matters when the fallback normal is in use, which need not be
    // perpendicular to e1.
    e1 = sub(e1, scale(n, dot(e1, n)));
    const double l1 = norm(e1);
    e1 = l1 > 1e-30 ? scale(e1, 1.0 / l1) : V3{0.0, 0.0, 0.0};
    const V3 e2 = cross(n, e1);
    return {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], n[0], n[1], n[2]};
}

// Takes a global vector to the triad's axes, because the triad's vectors are the rows of T. The
// way back uses the transpose, as finish does.
V3 rowmul(const M3& T, const V3& v) {
    return {T[0] * v[0] + T[1] * v[1] + T[2] * v[2], T[3] * v[0] + T[4] * v[1] + T[5] * v[2],
            T[6] * v[0] + T[7] * v[1] + T[8] * v[2]};
}
V3 row(const M3& T, int i) { return {T[3 * i], T[3 * i + 1], T[3 * i + 2]}; }

// Section results of one in-plane point: the resultants N and M, and the integrals of the layer
// modulus C through the thickness, Am of C, Bc of z C and Db of z^2 C. Components run (11, 22, 12)
// and the matrices are row-major.
struct Layered {
    std::array<double, 3> N{}, M{};
    M3 Am{}, Bc{}, Db{};
};

// How the full element's membrane is built (see Kernel::membrane_choice).
struct MembraneChoice {
    bool enhanced = false;    // incompatible modes
    bool centre = false;      // taken at the centre Jacobian
    bool recovery = false;    // folded into the membrane B (plastic strain recovery)
    bool geometric = false;   // the geometric membrane
    bool strain_set = false;  // strains from a second, isotropic geometric set
    // Starts as t times the plane-stress D; composite_trial replaces it with the laminate's
    // membrane matrix.
    Mat3x3 De{};              // membrane stiffness of the enhanced modes
};

// The geometric membrane's B sets and the centre Jacobians.
struct MembraneOperators {
    MembraneBSet Bgeo{}, Bstr{};
    double Jc_cur[4] = {}, detc_cur = 0.0, Jc_ref[4] = {}, detc_ref = 0.0;
};

// The incompatible modes condensed on the element.
struct EnhancedModes {
    // Kua couples the 8 membrane DOFs to the 4 modes and Kinv is the inverse of the modes' own
    // stiffness. X4 = -Kinv Kua^T gives the mode amplitudes per unit displacement, and alpha those
    // of the present increment.
    double alpha[4] = {}, X4[4][8] = {}, Kua[8][4] = {}, Kinv[16] = {};
};

// Declared ahead because Kernel's member functions take it by reference, while its definition
// follows the struct.
struct PointJac;

// Holds one element's work. The order of calls is prepare once, then trial and evaluate for each
// displacement: prepare fixes the reference and start geometry, trial fills w, a and cur and
// zeroes the sums, and evaluate adds into f and K (or kw) and rotates the result to global axes.
// The constructor stores references to the context, model, element, material, states and
// temperatures, so these must outlive the object.
struct Kernel {
    const KernelContext& ctx;
    const Model& model;
    const Element& element;
    const Material& mat;
    const ElementState& old_state;
    ElementState& new_state;
    const std::vector<double>& temps;
    const std::vector<double>& dtemps;
    bool want_tangent;
    bool plastic;
    bool nlgeom;
    std::size_t n;
    std::size_t N6;
    std::string elset;
    double t = 1.0, E = 0.0, nu = 0.0, G = 0.0, alpha = 0.0;
    M3 D{};
    std::vector<V3> X;
    V3 X0{};
    // The triads of the reference, start and trial positions, each with rows e1, e2, n. In a
    // linear run moved leaves the nodes in place, so all three are the same.
    M3 Tr{}, Ts{}, Tc{};
    std::vector<V3> q, pnow;  // the nodes at the start and at the trial
    V3 qc{};                   // centre of q
    std::size_t states = 0;    // points of the new state

    // In-plane corner coordinates about the element's centre, ref in the reference triad and cur
    // in the trial's. Without NLGEOM cur is a copy of ref.
    std::vector<std::array<double, 2>> ref, cur;  // local coordinates
    // w belongs to the trial and d to the start. Section strains are made from w - d, since the
    // stress update takes increments, while the drilling, hourglass and transverse-shear terms use
    // the whole w.
    std::vector<double> w, d;                      // local DOF vectors (6 per node)
    // Height of each node above the element's mean plane. It is nonzero for the S4 element in a
    // linear run alone; prepare leaves zeros otherwise.
    std::vector<double> z;                         // warp offsets
    std::vector<std::array<double, 2>> a, b;       // membrane displacement pairs
    bool composite = false;
    double cA[9] = {}, cB[9] = {}, cD[9] = {}, cH[4] = {};
    // Transverse shear stiffness per unit width: the laminate's, or 5/6 G t on the diagonal.
    double k11 = 0, k12 = 0, k21 = 0, k22 = 0;
    bool full = false, reduced = false;
    std::vector<double> f, K;
    // While this is set, add_k spreads membrane entries to the rotations of warped nodes. It is
    // raised around the membrane blocks and lowered at once, because the other callers of add_k
    // either need no such spread or have put the offsets in themselves.
    bool warp_flag = false;
    bool has_warp = false;  // some node off the element's plane (z)
    // An elastic force wanted without its tangent: K w is summed as each
    // entry of K comes, into kw, and K itself is never formed.
    bool by_product = false;
    std::vector<double> kw;
    // Each node's rotation matrix and the rotation vector it was made from:
    // a difference tangent's trials move one DOF of one node at a time.
    mutable std::vector<V3> rotation_of;
    mutable std::vector<M3> rotation;
    // By point: an elastic section's matrices and thickness, once made.
    struct KeptSection {
        bool kept = false;
        double h = 0.0;
        Layered matrices;
    };
    std::vector<KeptSection> section;
    // The last trial's displacement and what its translations gave: a trial
    // that moves no node keeps them.
    std::vector<double> placed_at;
    V3 placed_centre{};
    M3 placed_turn{};
    // The membrane's operators and modes of the quadrilateral, made where its
    // membrane asks for them (see four_node): a trial of an element whose
    // membrane takes neither clears none of them.
    MembraneOperators ops;
    EnhancedModes modes;

    Kernel(const KernelContext& cx, const Model& mo, const Element& el, const Material& m, const ElementState& so,
           ElementState& sn, const std::vector<double>& T, const std::vector<double>& dT, bool wt)
        : ctx(cx), model(mo), element(el), mat(m), old_state(so), new_state(sn), temps(T), dtemps(dT),
          want_tangent(wt), plastic(plastic_material(m)), nlgeom(mo.nlgeom), n(el.nodes.size()),
          N6(6 * el.nodes.size()) {}

    // An elastic element needs the entries of K even when no tangent is asked for, because its
    // force is K w. A plastic one integrates its force from the layer stresses and can leave them
    // out.
    bool skip_tangent() const { return !want_tangent && plastic; }

    // Entry (r, c) of K takes v.
    void put(std::size_t r, std::size_t c, double v) {
        if (by_product) kw[r] += v * w[c];
        else K[r * N6 + c] += v;
    }
    // The membrane strains are taken at u - z ry and v + z rx, so an entry for u or v also reaches
    // that node's ry or rx by the chain rule. With z = 0.1 at node 0, adding v = 10 at (0, 0) also
    // puts -1 at (4, 0) and (0, 4) and 0.1 at (4, 4).
    void add_k(std::size_t r, std::size_t c, double v) {
        if (skip_tangent()) return;
        put(r, c, v);
        if (!warp_flag || !has_warp) return;
        const auto partner = [&](std::size_t q, std::size_t& p, double& fct) {
            const std::size_t i = q / 6, l = q % 6;
            fct = 0.0;
            if (l == 0) {
                p = 6 * i + 4;
                fct = -z[i];
            } else if (l == 1) {
                p = 6 * i + 3;
                fct = z[i];
            }
        };
        std::size_t pr = 0, pc = 0;
        double fr = 0, fc = 0;
        partner(r, pr, fr);
        partner(c, pc, fc);
        if (fr != 0.0) put(pr, c, fr * v);
        if (fc != 0.0) put(r, pc, fc * v);
        if (fr != 0.0 && fc != 0.0) put(pr, pc, fr * fc * v);
    }
    // For entries that carry no warp offset, such as deflection, bending and drilling terms; it
    // keeps them out of the spread even while warp_flag is set.
    void add_direct(std::size_t r, std::size_t c, double v) {
        if (!skip_tangent()) put(r, c, v);
    }

    // Integrates one in-plane point through the thickness. de and dk are the increments of
    // membrane strain and curvature since the start, and Tp and dTp the temperature and its
    // increment. Layer k of point p owns state 5p + k, so p must stay within the count that
    // prepare put in states; trial sizes the new state to it.
    Layered layered(std::size_t p, const double de[3], const double dk[3], double Tp, double dTp) {
        Layered L;
        // An elastic section's thickness and matrices depend on the element's
        // start alone: the trials take the first one's (the same sums).
        const bool kept = by_product && p < section.size() && section[p].kept;
        double h = t;
        if (kept) {
            h = section[p].h;
            L.Am = section[p].matrices.Am;
            L.Bc = section[p].matrices.Bc;
            L.Db = section[p].matrices.Db;
        } else {
            const std::size_t mid = 5 * p + 2;
            // Under NLGEOM the thickness follows the third strain component stored at the middle
            // layer, read as a logarithmic strain: -0.01 gives h = 0.990 t. It is read from the
            // old state, so h stays the same for all trials of an increment.
            if (nlgeom && old_state.point_states.size() > mid)
                h = t * std::exp(old_state.point_states[mid].strain[2]);
        }
        static const GaussPointState zero{};
        for (int k = 0; k < 5; ++k) {
            const std::size_t idx = 5 * p + k;
            // A point without an old state starts from a zeroed one, so an empty old state is a
            // valid beginning.
            const GaussPointState& old = idx < old_state.point_states.size() ? old_state.point_states[idx] : zero;
            const double zk = kZeta[k] * h / 2.0;
            Vec3 e{de[0] + zk * dk[0], de[1] + zk * dk[1], de[2] + zk * dk[2]};
            // Free thermal expansion is taken off the two direct strains alone; an isotropic
            // expansion gives no shear.
            if (std::abs(dTp) > 1e-20) {
                e[0] -= alpha * dTp;
                e[1] -= alpha * dTp;
            }
            Vec3 s{};
            Mat3x3 C{};
            if (by_product) {
                // The elastic update's stress and tangent, in its own sums;
                // a trial's point states are never read.
                for (int i = 0; i < 3; ++i) {
                    double v = 0.0;
                    for (int j = 0; j < 3; ++j) v += D[3 * i + j] * e[j];
                    // The stored stress keeps the in-plane shear in slot 3, so index 2 of the
                    // plane-stress vector maps there and slot 2 is passed over.
                    s[i] = old.stress[i == 2 ? 3 : i] + v;
                }
                C = D;
            } else {
                // The update starts its point from a copy of the old one, so it
                // writes straight into the new state's.
                plane_stress_return_mapping(D, e, old, mat, Tp, s, new_state.point_states[idx], C);
            }
            // The factor h/2 turns the weights into lengths. For h = 2 the five values are 1/6,
            // 2/3, 1/3, 2/3 and 1/6, which sum to 2.
            const double wk = kWz[k] * h / 2.0;
            for (int i = 0; i < 3; ++i) {
                L.N[i] += wk * s[i];
                L.M[i] += wk * zk * s[i];
            }
            // The kept matrices are already whole, and adding the layers again would double them.
            // N and M are still summed because the geometric stiffness takes N from each trial.
            if (kept) continue;
            for (int i = 0; i < 9; ++i) {
                L.Am[i] += wk * C[i];
                L.Bc[i] += wk * zk * C[i];
                L.Db[i] += wk * zk * zk * C[i];
            }
        }
        // Stored after the first trial of each point. This holds because an elastic section's h
        // and C do not depend on the trial displacement; a plastic section does not come here, as
        // by_product is set for elastic materials alone.
        if (by_product && !kept) {
            if (section.size() <= p) section.resize(p + 1);
            section[p] = KeptSection{true, h, L};
        }
        return L;
    }

    // What the start gives once (the section, the reference and start
    // geometry); then each trial displacement's geometry and zeroed outputs.
    void prepare(std::int32_t eid, const std::vector<double>& u_start);
    void trial(const std::vector<double>& u_trial);
    void setup(std::int32_t eid, const std::vector<double>& u_start, const std::vector<double>& u_trial) {
        prepare(eid, u_start);
        trial(u_trial);
    }
    void moved(const std::vector<double>& v, std::vector<V3>& P) const;
    void local(const std::vector<double>& v, const M3& T, const std::vector<V3>& P, const V3& c, const M3& Re,
               std::vector<double>& out) const;
    void local_node(std::size_t i, const std::vector<double>& v, const M3& T, const std::vector<V3>& P, const V3& c,
                    const M3& Re, std::vector<double>& out) const;
    bool same_place(const std::vector<double>& u) const;
    void three_node();
    void four_node();
    MembraneChoice membrane_choice();
    void membrane_operators(MembraneChoice& c);
    void condense_enhanced_modes(MembraneChoice& c);
    void four_node_point(int g, const MembraneChoice& c, const PointJac* centre);
    void assumed_transverse_shear(const PointJac& j, double xi, double eta, double fac);
    void reduced_point_drilling(const PointJac& j, double fac);
    void reduced_hourglass(const PointJac& j);
    void director_shear();
    void corner_drilling();
    void condensed_enhanced_stiffness(const EnhancedModes& em);
    void finish(std::vector<double>& f_int, std::vector<double>& K_t);
    // The element's kernel at the trial set up last, into f_int and K_t.
    void evaluate(std::vector<double>& f_int, std::vector<double>& K_t) {
        if (n == 3)
            three_node();
        else
            four_node();
        finish(f_int, K_t);
    }
};

// X and X0 are added to and not cleared, so this is to run once per Kernel. ref has to be filled
// before local is called, because local_node subtracts it under NLGEOM, and the warp offsets z
// before b.
void Kernel::prepare(std::int32_t eid, const std::vector<double>& us) {
    elset = elset_of_element(model, eid);
    // An element set without a section thickness gets 1.0.
    t = section_value_or(model.section_thicknesses, elset, 1.0);
    for (std::int32_t id : element.nodes) X.push_back(model.nodes.at(id));
    for (const V3& x : X)
        for (int j = 0; j < 3; ++j) X0[j] += x[j] / static_cast<double>(n);
    E = mat.youngs_modulus;
    nu = mat.poisson_ratio;
    G = E / (2.0 * (1.0 + nu));
    alpha = mat.expansion_coefficient;
    const double C = E / (1.0 - nu * nu);
    // Plane-stress elasticity in row-major order for (e11, e22, g12), with the engineering shear
    // strain, hence G and not 2G. For nu = 0.3 the diagonal is E/0.91, about 1.099 E, and G about
    // 0.385 E.
    D = {C, nu * C, 0.0, nu * C, C, 0.0, 0.0, 0.0, G};
    Tr = triad_of(X, {0.0, 0.0, 1.0});
    moved(us, q);
    Ts = triad_of(q, row(Tr, 2));
    const ElementTraits& traits = traits_of(element);
    // S4 is the full element, S4R the one-point one; S3R also sets reduced, but evaluate sends
    // three nodes to three_node, which does not read the flag. A four-node element of another kind
    // has both false and gets neither drilling nor transverse shear here.
    full = traits.is(ElementKind::S4) && n == 4;
    reduced = traits.is_one_of(ElementKind::S4R, ElementKind::S3R);
    qc = {};
    for (std::size_t i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j) qc[j] += q[i][j] / static_cast<double>(n);
    ref.resize(n);
    for (std::size_t i = 0; i < n; ++i) ref[i] = {dot(row(Tr, 0), sub(X[i], X0)), dot(row(Tr, 1), sub(X[i], X0))};
    // The cached vector and matrix have to agree from the start, because local_node skips the
    // conversion when a node's rotation matches the cached vector bit for bit.
    rotation_of.assign(n, V3{});
    rotation.assign(n, shell_rotation_of(V3{}));
    d.assign(N6, 0.0);
    // The start's DOFs are measured against the start's own triad and rigid turn, as trial does
    // for its own, so that w - d compares deformations and not positions.
    local(us, Ts, q, qc, shell_triad_rotation(Tr, Ts), d);
    z.assign(n, 0.0);
    if (full && !nlgeom)
        for (std::size_t i = 0; i < n; ++i) z[i] = dot(row(Tr, 2), sub(X[i], X0));
    has_warp = std::any_of(z.begin(), z.end(), [](double v) { return v != 0.0; });
    b.resize(n);
    // The start's membrane displacements carried to the mean plane, u - z ry and v + z rx. With z
    // = 0 they are the plain translations.
    for (std::size_t i = 0; i < n; ++i) b[i] = {d[6 * i] - z[i] * d[6 * i + 4], d[6 * i + 1] + z[i] * d[6 * i + 3]};
    // Five layers at each in-plane point: 3 points for a triangle, 1 for S4R and 4 for the other
    // quadrilaterals.
    states = n == 3 ? 15 : (traits.is(ElementKind::S4R) ? 5 : 20);
    // The laminate is taken up in linear runs alone, with its matrices expressed in the reference
    // triad. When no laminate is found the homogeneous shear stiffness below applies.
    if (!ctx.structural->composite_s4_without_laminate && !nlgeom) {
        double H[4];
        composite = composite_section_ABD(*ctx.structural, model, elset, row(Tr, 0), row(Tr, 1), row(Tr, 2), cA, cB, cD, H);
        if (composite) {
            // The multiplier acts on the transverse shear alone; the membrane, coupling and
            // bending matrices stay as they were returned.
            const double m = ctx.shells->composite_shear_multiplier;
            for (int i = 0; i < 4; ++i) cH[i] = H[i] * m;
            k11 = cH[0];
            k12 = cH[1];
            k21 = cH[2];
            k22 = cH[3];
        }
    }
    if (!composite) {
        k11 = k22 = 5.0 / 6.0 * G * t;
        k12 = k21 = 0.0;
    }
}

// Whether u has the last trial's translations to the bit under NLGEOM: its
// geometry, triad and rigid turn are the same then.
bool Kernel::same_place(const std::vector<double>& u) const {
    // The size test also covers the first trial, when placed_at is still empty. The comparison is
    // by bits, so 0.0 and -0.0 count as different, which costs a fresh placement and changes no
    // result.
    if (!nlgeom || placed_at.size() != u.size() || u.size() < N6) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(u.data() + 6 * i, placed_at.data() + 6 * i, sizeof(double) * 3) != 0) return false;
    return true;
}

void Kernel::trial(const std::vector<double>& u) {
    if (same_place(u)) {
        // Only the nodes whose rotation moved are new (the same sums as
        // below for them, and the last trial's for the others).
        for (std::size_t i = 0; i < n; ++i)
            if (std::memcmp(u.data() + 6 * i + 3, placed_at.data() + 6 * i + 3, sizeof(double) * 3) != 0)
                local_node(i, u, Tc, pnow, placed_centre, placed_turn, w);
    } else {
        moved(u, pnow);
        // The trial triad falls back on the reference normal if the moved element has collapsed.
        Tc = triad_of(pnow, row(Tr, 2));
        V3 pc{};
        for (std::size_t i = 0; i < n; ++i)
            for (int j = 0; j < 3; ++j) pc[j] += pnow[i][j] / static_cast<double>(n);
        cur.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            cur[i] = nlgeom ? std::array<double, 2>{dot(row(Tc, 0), sub(pnow[i], pc)),
                                                    dot(row(Tc, 1), sub(pnow[i], pc))}
                            : ref[i];
        // Kept for the shortcut above. These must belong to the same displacement as placed_at, so
        // both are renewed whenever the translations differ.
        placed_centre = pc;
        placed_turn = shell_triad_rotation(Tr, Tc);
        w.assign(N6, 0.0);
        local(u, Tc, pnow, pc, placed_turn, w);
    }
    placed_at = u;
    a.resize(n);
    // The trial's counterpart of b, rebuilt on both paths because a changed rotation alters it at
    // a warped node.
    for (std::size_t i = 0; i < n; ++i) a[i] = {w[6 * i] - z[i] * w[6 * i + 4], w[6 * i + 1] + z[i] * w[6 * i + 3]};
    new_state.point_states.resize(states);
    // The element terms add into these sums, so they are cleared for each trial. With by_product
    // the matrix is neither allocated nor cleared.
    f.assign(N6, 0.0);
    if (by_product) kw.assign(N6, 0.0);
    else K.assign(N6 * N6, 0.0);
}

void Kernel::moved(const std::vector<double>& v, std::vector<V3>& P) const {
    P = X;
    // In a linear run the nodes stay at their reference places, which is what makes the start and
    // trial triads equal to the reference one.
    if (!nlgeom) return;
    // A displacement vector that ends early leaves the remaining nodes at their reference
    // positions.
    for (std::size_t i = 0; i < n; ++i)
        if (v.size() >= 6 * i + 3)
            for (int j = 0; j < 3; ++j) P[i][j] += v[6 * i + j];
}

// Under NLGEOM every element type takes the corotational deformational vector
// in local components, so a rigid motion strains nothing.
void Kernel::local(const std::vector<double>& v, const M3& T, const std::vector<V3>& P, const V3& c, const M3& Re,
                   std::vector<double>& out) const {
    for (std::size_t i = 0; i < n; ++i) local_node(i, v, T, P, c, Re, out);
}

void Kernel::local_node(std::size_t i, const std::vector<double>& v, const M3& T, const std::vector<V3>& P,
                        const V3& c, const M3& Re, std::vector<double>& out) const {
    const V3 ui{v[6 * i], v[6 * i + 1], v[6 * i + 2]};
    const V3 ri{v[6 * i + 3], v[6 * i + 4], v[6 * i + 5]};
    // The small-displacement path only turns translations and rotations into the element's axes;
    // rigid motion is not taken out.
    if (!nlgeom) {
        const V3 lu = rowmul(T, ui), lr = rowmul(T, ri);
        for (int j = 0; j < 3; ++j) {
            out[6 * i + j] = lu[j];
            out[6 * i + 3 + j] = lr[j];
        }
        return;
    }
    const V3 rel = sub(P[i], c);
    // Position about the moving centre in the turned triad, less the same coordinate in the
    // reference. A translation cancels in rel and a rigid turn in T, so what remains is
    // deformation.
    out[6 * i] = dot(row(T, 0), rel) - ref[i][0];
    out[6 * i + 1] = dot(row(T, 1), rel) - ref[i][1];
    out[6 * i + 2] = dot(row(T, 2), rel) - dot(row(Tr, 2), sub(X[i], X0));
    // The nodal rotation relative to the element's rigid rotation,
    // composed rather than subtracted, so that a half turn (whose
    // vector has either sign) leaves no deformation either.
    if (std::memcmp(rotation_of[i].data(), ri.data(), sizeof(double) * 3) != 0) {
        rotation[i] = shell_rotation_of(ri);
        rotation_of[i] = ri;
    }
    const M3& Rn = rotation[i];
    M3 Dr{};
    // Dr = Rn Re^T. A node that turned exactly with the element has Rn = Re, so the product is the
    // identity and there is no deformational rotation left.
    for (int p = 0; p < 3; ++p)
        for (int q2 = 0; q2 < 3; ++q2)
            for (int k = 0; k < 3; ++k) Dr[3 * p + q2] += Rn[3 * p + k] * Re[3 * q2 + k];
    // The vector comes out in global components and is then resolved in the element's triad, like
    // the translations.
    const V3 lr = rowmul(T, shell_rotvec_of(Dr));
    for (int j = 0; j < 3; ++j) out[6 * i + 3 + j] = lr[j];
}

// Three-node element: constant-strain membrane, discrete-Kirchhoff bending.
void Kernel::three_node() {
    const auto& x = cur;
    // Twice the signed area. The triad's normal comes from the same corner order, so a sound
    // triangle has it positive.
    const double A2 = (x[1][0] - x[0][0]) * (x[2][1] - x[0][1]) - (x[1][1] - x[0][1]) * (x[2][0] - x[0][0]);
    const double A = A2 / 2.0;
    if (A < 1e-30) throw std::runtime_error("shell element is degenerate (zero area)");
    double dLx[3], dLy[3];
    // The area coordinates have constant gradients, and the first follows from their sum being 1.
    // For corners (0,0), (1,0), (0,1) A2 is 1, dLx is (-1, 1, 0) and dLy is (-1, 0, 1).
    dLx[1] = (x[2][1] - x[0][1]) / A2;
    dLx[2] = (x[0][1] - x[1][1]) / A2;
    dLx[0] = -(dLx[1] + dLx[2]);
    dLy[1] = (x[0][0] - x[2][0]) / A2;
    dLy[2] = (x[1][0] - x[0][0]) / A2;
    dLy[0] = -(dLy[1] + dLy[2]);
    double Bm[3][6] = {};
    for (int i = 0; i < 3; ++i) {
        Bm[0][2 * i] = dLx[i];
        Bm[1][2 * i + 1] = dLy[i];
        Bm[2][2 * i] = dLy[i];
        Bm[2][2 * i + 1] = dLx[i];
    }
    // Bending DOFs per corner: (w, beta1, beta2) with beta1 = theta2 and
    // beta2 = -theta1, the slopes the discrete-Kirchhoff edge rule is written for.
    double H[6][9] = {};
    for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        const double dx = x[j][0] - x[i][0], dy = x[j][1] - x[i][1], L2 = dx * dx + dy * dy;
        if (!(L2 > 1e-30)) continue;
        const double L = std::sqrt(L2), c = dx / L, s = dy / L;
        for (int m : {i, j}) {
            H[2 * k][3 * m + 1] = s * s / 2 - c * c / 4;
            H[2 * k][3 * m + 2] = -0.75 * c * s;
            H[2 * k + 1][3 * m + 1] = -0.75 * c * s;
            H[2 * k + 1][3 * m + 2] = c * c / 2 - s * s / 4;
        }
        H[2 * k][3 * i] = 1.5 * c / L;
        H[2 * k][3 * j] = -1.5 * c / L;
        H[2 * k + 1][3 * i] = 1.5 * s / L;
        H[2 * k + 1][3 * j] = -1.5 * s / L;
    }
    // Map (w, beta1, beta2) columns to local DOFs with their signs.
    std::size_t bdof[9];
    double bsign[9];
    for (std::size_t i = 0; i < 3; ++i) {
        bdof[3 * i] = 6 * i + 2;
        bsign[3 * i] = 1.0;
        bdof[3 * i + 1] = 6 * i + 4;
        bsign[3 * i + 1] = 1.0;
        bdof[3 * i + 2] = 6 * i + 3;
        bsign[3 * i + 2] = -1.0;
    }
    double de[3] = {};
    // The membrane strain is constant over the triangle, so it is made once, from the increment w
    // - d, and passed to all three points.
    for (int r = 0; r < 3; ++r)
        for (std::size_t i = 0; i < 3; ++i)
            de[r] += Bm[r][2 * i] * (w[6 * i] - d[6 * i]) + Bm[r][2 * i + 1] * (w[6 * i + 1] - d[6 * i + 1]);
    // The corner mean is used at all three points. Fewer than three values given count as zero
    // temperature and zero increment.
    const double Tp = temps.size() >= 3 ? (temps[0] + temps[1] + temps[2]) / 3.0 : 0.0;
    const double dTp = dtemps.size() >= 3 ? (dtemps[0] + dtemps[1] + dtemps[2]) / 3.0 : 0.0;
    // The three-point rule with equal weights A/3; it integrates quadratics exactly, and the
    // elastic bending stiffness is one, because the curvature is linear over the triangle.
    const double pts[3][2] = {{1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}};
    const double W = A / 3.0;
    for (std::size_t p = 0; p < 3; ++p) {
        const double L[3] = {1.0 - pts[p][0] - pts[p][1], pts[p][0], pts[p][1]};
        double Bb[3][9] = {};
        for (int k = 0; k < 3; ++k) {
            // Derivative of the quadratic corner function L(2L - 1). At the first point L is (2/3,
            // 1/6, 1/6), so g is 5/3 for corner 0 and -1/3 for the other two.
            const double g = 4 * L[k] - 1;
            Bb[0][3 * k + 1] += g * dLx[k];
            Bb[1][3 * k + 2] += g * dLy[k];
            Bb[2][3 * k + 1] += g * dLy[k];
            Bb[2][3 * k + 2] += g * dLx[k];
        }
        for (int k = 0; k < 3; ++k) {
            const int i = (k + 1) % 3, j = (k + 2) % 3;
            // Gradient of the mid-side function 4 Li Lj. Multiplied by the rows of H it brings the
            // mid-side slopes back to the corner DOFs, so no mid-side unknowns are left.
            const double nx = 4 * (L[j] * dLx[i] + L[i] * dLx[j]), ny = 4 * (L[j] * dLy[i] + L[i] * dLy[j]);
            for (int c = 0; c < 9; ++c) {
                Bb[0][c] += nx * H[2 * k][c];
                Bb[1][c] += ny * H[2 * k + 1][c];
                Bb[2][c] += ny * H[2 * k][c] + nx * H[2 * k + 1][c];
            }
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 9; ++c) Bb[r][c] *= bsign[c];
        double dk[3] = {};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 9; ++c) dk[r] += Bb[r][c] * (w[bdof[c]] - d[bdof[c]]);
        const Layered Ly = layered(p, de, dk, Tp, dTp);
        for (std::size_t i = 0; i < 3; ++i)
            for (int r = 0; r < 3; ++r) {
                // These sums are the final internal force of a plastic section. For an elastic one
                // finish replaces f with K w.
                f[6 * i] += W * Bm[r][2 * i] * Ly.N[r];
                f[6 * i + 1] += W * Bm[r][2 * i + 1] * Ly.N[r];
            }
        for (int c = 0; c < 9; ++c)
            for (int r = 0; r < 3; ++r) f[bdof[c]] += W * Bb[r][c] * Ly.M[r];
        static constexpr ShellDofSlots<3> slots;
        const std::size_t* mdof = slots.membrane;
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) {
                double v = 0.0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) v += Bm[i][r] * Ly.Am[3 * i + j] * Bm[j][c];
                add_k(mdof[r], mdof[c], W * v);
            }
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 9; ++c) {
                double v = 0.0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) v += Bm[i][r] * Ly.Bc[3 * i + j] * Bb[j][c];
                // The coupling block goes in on both sides of the diagonal with the same value,
                // which keeps K symmetric. It vanishes when the layer moduli are symmetric about
                // the mid-surface.
                add_k(mdof[r], bdof[c], W * v);
                add_k(bdof[c], mdof[r], W * v);
            }
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 9; ++c) {
                double v = 0.0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) v += Bb[i][r] * Ly.Db[3 * i + j] * Bb[j][c];
                add_direct(bdof[r], bdof[c], W * v);
            }
        // Geometric stiffness from the current membrane forces, the same for all three
        // translations. A tensile N stiffens the element against turning out of its plane.
        if (nlgeom)
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j) {
                    const double kg = W * ((Ly.N[0] * dLx[j] + Ly.N[2] * dLy[j]) * dLx[i] +
                                           (Ly.N[2] * dLx[j] + Ly.N[1] * dLy[j]) * dLy[i]);
                    add_k(6 * i, 6 * j, kg);
                    add_k(6 * i + 1, 6 * j + 1, kg);
                    add_direct(6 * i + 2, 6 * j + 2, kg);
                }
    }
    // Drilling: the zero-row-sum spring plus a tie of each corner's drilling
    // rotation to the membrane's in-plane rotation, so a flat mesh of these
    // elements keeps no free uniform drilling rotation.
    const double kd = 0.01 * G * t * A;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            // Diagonal 2/3 and off-diagonal -1/3 sum to zero in each row, so equal drilling
            // rotations at the three corners meet no resistance here and only differences do.
            const double v = kd * (i == j ? 2.0 / 3.0 : -1.0 / 3.0);
            add_direct(6 * i + 5, 6 * j + 5, v);
            f[6 * i + 5] += v * w[6 * j + 5];
        }
    // The denominator grows with A/t^2, so the tie weakens for a thin element: A/t^2 = 100 divides
    // it by 11 compared with the thick limit. It is elastic, using G and the whole w, even when
    // the section is plastic.
    const double kt = G * t / (6.0 * (1.0 + 0.1 * A / (t * t))) * A / 3.0;
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<double> r(N6, 0.0);
        for (std::size_t j = 0; j < 3; ++j) {
            // r is the linear form theta_z - (dv/dx - du/dy)/2 at corner c, and e its value. Force
            // kt e r and stiffness kt r r^T come from the same energy, so a rigid in-plane turn
            // gives e = 0.
            r[6 * j] = 0.5 * dLy[j];
            r[6 * j + 1] = -0.5 * dLx[j];
        }
        r[6 * c + 5] = 1.0;
        double e = 0.0;
        for (std::size_t k = 0; k < N6; ++k) e += r[k] * w[k];
        for (std::size_t k = 0; k < N6; ++k) {
            f[k] += kt * e * r[k];
            if (r[k] != 0.0)
                for (std::size_t l = 0; l < N6; ++l)
                    if (r[l] != 0.0) add_direct(k, l, kt * r[k] * r[l]);
        }
    }
}

// The Jacobian of one point with the shape functions and their gradients in element coordinates.
struct PointJac : Quad4Jacobian {
    double N[4] = {}, dx[4] = {}, dy[4] = {};
};

PointJac point_jac(const std::vector<std::array<double, 2>>& P, double xi, double eta) {
    PointJac j;
    double dxi[4], deta[4];
    quad4_shape(xi, eta, j.N, dxi, deta);
    static_cast<Quad4Jacobian&>(j) = quad4_jacobian(P, dxi, deta);
    // For a vanishing determinant the gradients are left at zero instead of being divided by it,
    // so callers have to look at det before they trust dx and dy.
    if (std::abs(j.det) >= 1e-30) quad4_gradients(j, dxi, deta, j.dx, j.dy);
    return j;
}

// Enhanced strains of the four incompatible modes at (xi, eta).
void gen_matrix(double j11, double j12, double j21, double j22, double xi, double eta, double G[12]) {
    // The modes are the bubbles 1 - xi^2 and 1 - eta^2, first for u and then for v, and a and b
    // are their derivatives. The rows are e11, e22 and g12. At the element centre both derivatives
    // are zero, so the modes strain nothing there.
    const double a = -2 * xi, b = -2 * eta;
    const double v[12] = {j11 * a, j12 * b, 0, 0, 0, 0, j21 * a, j22 * b, j21 * a, j22 * b, j11 * a, j12 * b};
    std::copy(v, v + 12, G);
}

bool temperature_independent(const Model& model, const Material& m, bool composite, bool plastic) {
    if (composite) return true;
    if (m.anisotropic || m.hill) return false;
    // True for an empty table as well, since the front row is looked at inside the loop alone. One
    // row, or several at a single temperature, counts as independent.
    const auto same_t = [](const auto& tab) {
        for (const auto& r : tab)
            if (r.temperature != tab.front().temperature) return false;
        return true;
    };
    if (!same_t(m.youngs_modulus_table) || !same_t(m.poisson_ratio_table)) return false;
    // A plastic material passes only with isotropic hardening and plastic points at a single
    // temperature.
    if (plastic && (m.hardening != "ISOTROPIC" || !same_t(m.plastic_points))) return false;
    (void)model;
    return true;
}

bool thermally_loaded(const Model& model, const Element& e) {
    for (std::int32_t id : e.nodes) {
        const auto a = model.temperatures.find(id);
        if (a == model.temperatures.end()) continue;
        const auto i = model.initial_temperatures.find(id);
        // A node without an initial temperature is compared with 0, so a temperature of 20 and no
        // initial value counts as loaded. Nodes without a temperature are passed over.
        if (a->second != (i == model.initial_temperatures.end() ? 0.0 : i->second)) return true;
    }
    return false;
}

double drilling_modulus(const KernelContext& ctx, double G, double t, bool composite, const double A[9],
                        double k11, double k12, double k21, double k22) {
    if (!composite) return G;
    const ShellSwitches& sw = *ctx.shells;
    const bool iso = sw.isotropic_drilling_modulus;
    // Dividing a shear stiffness by 5/6 t turns it back into a modulus. Where the two directions
    // give 60 and 30 without coupling, the mean is 45, the geometric mean about 42.4 and the
    // harmonic mean 40.
    const double s = 5.0 / 6.0 * t;
    // The isotropic switch replaces the modulus for shear_mean and membrane_a66; the other choices
    // take the laminate's shear stiffness whatever it says.
    const double mean = iso ? G : (k11 + k22) / 2.0 / s;
    double Gd = mean;
    switch (sw.composite_drilling_modulus) {
        case ShellDrillingModulus::shear_mean: break;
        case ShellDrillingModulus::membrane_a66: Gd = iso ? G : A[8] / t; break;
        case ShellDrillingModulus::shear_max: Gd = std::max(k11, k22) / s; break;
        // A negative determinant has no real root; no modulus then.
        case ShellDrillingModulus::shear_geomean: Gd = std::sqrt(std::max(k11 * k22 - k12 * k21, 0.0)) / s; break;
        case ShellDrillingModulus::shear_harmonic: Gd = 2.0 / (s / k11 + s / k22); break;
        case ShellDrillingModulus::shear_min: Gd = std::min(k11, k22) / s; break;
    }
    Gd *= sw.drilling_modulus_multiplier;
    if (ctx.structural->composite_debug)
        std::fprintf(stderr, "DRILLG G=%g A66t=%g Gds=%g/%g\n", G, A[8] / t, k11 / s, k22 / s);
    return Gd;
}

// Membrane variant of the full element: incompatible modes (plain or at the
// centre Jacobian, with the recovery of the plastic strain), or the geometric
// membrane; the reduced and the non-full elements take the plain choice.
MembraneChoice Kernel::membrane_choice() {
    MembraneChoice c;
    for (int i = 0; i < 9; ++i) c.De[i] = t * D[i];
    // The default: incompatible modes for an elastic element with four points. The one-point
    // element gets none, since the modes have no strain at its centre.
    const auto plain = [&] { c.enhanced = !plastic && !reduced; };
    if (!full) {
        plain();
        return c;
    }
    const bool indep = temperature_independent(model, mat, composite, plastic);
    const bool rec_eas = ctx.shells->composite_enhanced_membrane;
    double L12 = std::hypot(ref[1][0] - ref[0][0], ref[1][1] - ref[0][1]);
    double zmax = 0.0;
    for (double v : z) zmax = std::max(zmax, std::abs(v));
    // The modes are given the laminate's membrane matrix if one is found and the element is nearly
    // flat. The limit is 1e-4 of the first side but at least 1e-4: 0.005 for a side of 50 and
    // 0.0001 for a side of 0.5.
    const auto composite_trial = [&](bool from_case3) {
        double Acomp[9];
        if (zmax <= 1e-4 * std::max(1.0, L12) &&
            composite_membrane_A(*ctx.structural, model, elset, row(Tr, 0), row(Tr, 1), row(Tr, 2), Acomp)) {
            c.enhanced = true;
            std::copy(Acomp, Acomp + 9, c.De.begin());
            return true;
        }
        (void)from_case3;
        return false;
    };
    // The special membranes need a material that does not vary with temperature, a temperature
    // field marked as applied, and no node that differs from its initial temperature. Failing any
    // one of these the element takes the laminate's modes where they are allowed, else the
    // default.
    if (!indep || !model.temperature_field_applied || thermally_loaded(model, element)) {
        if (!nlgeom && rec_eas) {
            if (!composite_trial(false)) plain();
        } else {
            plain();
        }
    } else if (nlgeom) {
        // Under NLGEOM the modes sit at the centre Jacobian. With plasticity they are folded into
        // B, because K w is then not the force and the modes have to act on the integrated
        // stresses.
        c.enhanced = true;
        c.centre = true;
        c.recovery = plastic;
    } else if (rec_eas) {
        c.centre = true;
        c.recovery = plastic;
        // The flags were set on the expectation of a laminate, so a refusal takes them back before
        // the geometric membrane is chosen; a leftover recovery flag would not fit it.
        if (!composite_trial(true)) {
            c.centre = false;
            c.recovery = false;
            c.geometric = true;
        }
    } else {
        c.geometric = true;
    }
    return c;
}

// The geometric membrane's B sets (which take the centre Jacobian) and the
// centre Jacobians of the reference and the current element.
void Kernel::membrane_operators(MembraneChoice& c) {
    if (c.geometric) {
        ops.Bgeo = {};
        double nu_g = nu;
        if (ctx.shells->laminate_poisson_ratio)
            composite_membrane_nu(*ctx.structural, model, elset, row(Tr, 0), row(Tr, 1), row(Tr, 2), nu_g);
        const bool ortho = composite && ctx.shells->orthotropic_geometric_membrane;
        s4_geometric_membrane_B(ref, cur, nu_g, ops.Bgeo, ortho ? cA : nullptr);
        // The orthotropic set stays in use for force and stiffness while the strains come from a
        // second set built without the laminate's matrix.
        if (ortho && ctx.shells->isotropic_geometric_membrane_strain) {
            ops.Bstr = {};
            s4_geometric_membrane_B(ref, cur, nu_g, ops.Bstr);
            c.strain_set = true;
        }
        // Besides asking for the centre Jacobians this turns on the strict check in
        // four_node_point, so a geometric membrane with a non-positive Jacobian throws instead of
        // losing the point.
        c.centre = true;
    }
    if (c.centre) {
        for (int i = 0; i < 4; ++i) ops.Jc_cur[i] = ops.Jc_ref[i] = 0.0;
        ops.detc_cur = ops.detc_ref = 0.0;
        eas4_center_jacobian(ref, ops.Jc_ref, ops.detc_ref);
        eas4_center_jacobian(cur, ops.Jc_cur, ops.detc_cur);
    }
}

// The four incompatible modes condensed on the reference element; a singular
// enhanced stiffness drops the modes unless they sit at the centre Jacobian.
void Kernel::condense_enhanced_modes(MembraneChoice& c) {
    // modes then keeps whatever it held before, so its readers test c.enhanced first.
    if (!c.enhanced) return;
    modes = EnhancedModes{};
    EnhancedModes& em = modes;
    const double gx[4] = {-kG, kG, kG, -kG}, gy[4] = {-kG, -kG, kG, kG};
    double Kaa[16] = {};
    double du[8];
    for (int i = 0; i < 4; ++i) {
        // Increments since the start, so alpha and the strains made from it are increments too, as
        // the layer update expects.
        du[2 * i] = a[i][0] - b[i][0];
        du[2 * i + 1] = a[i][1] - b[i][1];
    }
    for (int g = 0; g < 4; ++g) {
        const PointJac j = point_jac(ref, gx[g], gy[g]);
        if (c.centre && !(j.det > 1e-30)) throw std::runtime_error("S4 EAS 参考积分点 Jacobian 非正或退化");
        if (std::abs(j.det) < 1e-30) continue;
        double Gm[12];
        if (c.centre) {
            // The ratio cancels the point's determinant in the integral. The sum of det times Gm
            // over the four points is then a constant times the sum of -2 xi or -2 eta, which is
            // zero, so a constant stress does no work on the modes.
            const double r = ops.detc_ref / j.det;
            gen_matrix(ops.Jc_ref[0] * r, ops.Jc_ref[1] * r, ops.Jc_ref[2] * r, ops.Jc_ref[3] * r, gx[g], gy[g], Gm);
        } else {
            gen_matrix(j.J22 / j.det, -j.J12 / j.det, -j.J21 / j.det, j.J11 / j.det, gx[g], gy[g], Gm);
        }
        double Bm[24] = {};
        for (int i = 0; i < 4; ++i) {
            Bm[2 * i] = j.dx[i];
            Bm[8 + 2 * i + 1] = j.dy[i];
            Bm[16 + 2 * i] = j.dy[i];
            Bm[16 + 2 * i + 1] = j.dx[i];
        }
        const double ad = std::abs(j.det);
        double DG[12] = {};
        // DG = De G is shared by both integrals: Kaa sums G^T De G and Kua sums B^T De G, each
        // weighted with the absolute determinant.
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                for (int k = 0; k < 4; ++k) DG[4 * p + k] += c.De[3 * p + q] * Gm[4 * q + k];
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                for (int p = 0; p < 3; ++p) Kaa[4 * r + k] += ad * Gm[4 * p + r] * DG[4 * p + k];
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < 4; ++k)
                for (int p = 0; p < 3; ++p) em.Kua[m][k] += ad * Bm[8 * p + m] * DG[4 * p + k];
    }
    if (!invert4(Kaa, em.Kinv)) {
        if (c.centre) throw std::runtime_error("S4 EAS 增强刚度 Kaa 奇异");
        // Clearing the flag here is why four_node has to call this before the points: they then
        // neither read the modes nor add their stiffness.
        c.enhanced = false;
        return;
    }
    // Setting the modes' own force to zero gives Kaa alpha = -Kua^T u, hence the minus sign.
    for (int r = 0; r < 4; ++r)
        for (int m = 0; m < 8; ++m) {
            double v = 0.0;
            for (int k = 0; k < 4; ++k) v += em.Kinv[4 * r + k] * em.Kua[m][k];
            em.X4[r][m] = -v;
        }
    for (int r = 0; r < 4; ++r) {
        em.alpha[r] = 0.0;
        for (int m = 0; m < 8; ++m) em.alpha[r] += em.X4[r][m] * du[m];
    }
}

// One in-plane point of the current element: membrane and bending through the
// section, the geometric stiffness, and the point's shear and drilling terms.
void Kernel::four_node_point(int g, const MembraneChoice& c, const PointJac* centre) {
    const EnhancedModes& em = modes;
    const double gx[4] = {-kG, kG, kG, -kG}, gy[4] = {-kG, -kG, kG, kG};
    // The one-point rule sits at the centre with weight 4, the area of the parent square; the four
    // Gauss points have weight 1 each.
    const double xi = reduced ? 0.0 : gx[g], eta = reduced ? 0.0 : gy[g], wgt = reduced ? 4.0 : 1.0;
    const PointJac j = centre != nullptr ? *centre : point_jac(cur, xi, eta);
    if (c.centre && !(j.det > 1e-30)) throw std::runtime_error("S4 EAS 当前积分点 Jacobian 非正或退化");
    if (std::abs(j.det) < 1e-30) return;
    double Bm[24] = {}, Bb[24] = {};
    for (int i = 0; i < 4; ++i) {
        Bm[2 * i] = j.dx[i];
        Bm[8 + 2 * i + 1] = j.dy[i];
        Bm[16 + 2 * i] = j.dy[i];
        Bm[16 + 2 * i + 1] = j.dx[i];
        // Curvatures are d ry/dx, -d rx/dy and d ry/dy - d rx/dx, with the columns in the order
        // (rx, ry) for each node.
        Bb[2 * i + 1] = j.dx[i];
        Bb[8 + 2 * i] = -j.dy[i];
        Bb[16 + 2 * i] = -j.dx[i];
        Bb[16 + 2 * i + 1] = j.dy[i];
    }
    // The strains' B, and the membrane's (its own copy only where the
    // recovery adds the modes to it).
    const double* const Bset = c.geometric ? ops.Bgeo[g].data() : Bm;
    const double* const Bs = c.strain_set ? ops.Bstr[g].data() : Bset;
    double Bk_recovered[24];
    const bool recovered = c.enhanced && c.recovery;
    if (recovered) std::copy(Bset, Bset + 24, Bk_recovered);
    const double* const Bk = recovered ? Bk_recovered : Bset;
    double Gm[12] = {};
    if (c.enhanced) {
        if (c.centre) {
            const double r = ops.detc_cur / j.det;
            gen_matrix(ops.Jc_cur[0] * r, ops.Jc_cur[1] * r, ops.Jc_cur[2] * r, ops.Jc_cur[3] * r, xi, eta, Gm);
        } else {
            gen_matrix(j.J22 / j.det, -j.J12 / j.det, -j.J21 / j.det, j.J11 / j.det, xi, eta, Gm);
        }
        // Adding G X4 to B lets the condensed modes act through the integrated force and tangent.
        // The strains below use Bs, which does not include this term, so adding G alpha there
        // counts the modes once.
        if (c.recovery)
            for (int p = 0; p < 3; ++p)
                for (int m = 0; m < 8; ++m)
                    for (int k = 0; k < 4; ++k) Bk_recovered[8 * p + m] += Gm[4 * p + k] * em.X4[k][m];
    }
    double de[3] = {}, dk[3] = {};
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < 4; ++i) {
            de[p] += Bs[8 * p + 2 * i] * (a[i][0] - b[i][0]) + Bs[8 * p + 2 * i + 1] * (a[i][1] - b[i][1]);
            dk[p] += Bb[8 * p + 2 * i] * (w[6 * i + 3] - d[6 * i + 3]) +
                     Bb[8 * p + 2 * i + 1] * (w[6 * i + 4] - d[6 * i + 4]);
        }
        if (c.enhanced)
            for (int k = 0; k < 4; ++k) de[p] += Gm[4 * p + k] * em.alpha[k];
    }
    double Tp = 0.0, dTp = 0.0;
    if (temps.size() >= 4)
        for (int i = 0; i < 4; ++i) Tp += j.N[i] * temps[i];
    if (dtemps.size() >= 4)
        for (int i = 0; i < 4; ++i) dTp += j.N[i] * dtemps[i];
    Layered Ly = layered(static_cast<std::size_t>(g), de, dk, Tp, dTp);
    // The layer call above has still filled the point states where the material update runs; for a
    // laminate its own matrices then replace the section's, and N and M are formed anew from the
    // strain increments.
    if (composite) {
        for (int i = 0; i < 9; ++i) {
            Ly.Am[i] = cA[i];
            Ly.Bc[i] = cB[i];
            Ly.Db[i] = cD[i];
        }
        for (int p = 0; p < 3; ++p) {
            Ly.N[p] = Ly.M[p] = 0.0;
            for (int q = 0; q < 3; ++q) {
                Ly.N[p] += cA[3 * p + q] * de[q] + cB[3 * p + q] * dk[q];
                Ly.M[p] += cB[3 * p + q] * de[q] + cD[3 * p + q] * dk[q];
            }
        }
    }
    const double fac = wgt * std::abs(j.det);
    static constexpr ShellDofSlots<4> slots;
    const std::size_t *mdof = slots.membrane, *bdof = slots.bending;
    // An elastic trial's force is K w (finish): this one would be dropped.
    for (int m = 0; m < 8 && !by_product; ++m) {
        double fm = 0.0, fb = 0.0;
        for (int p = 0; p < 3; ++p) {
            fm += Bk[8 * p + m] * Ly.N[p];
            fb += Bb[8 * p + m] * Ly.M[p];
        }
        f[mdof[m]] += fac * fm;
        f[bdof[m]] += fac * fb;
        const std::size_t i = static_cast<std::size_t>(m / 2);
        // The transpose of a = (u - z ry, v + z rx): the force on v also loads rx with +z and the
        // force on u loads ry with -z, so the moments match the offset membrane strains.
        if (m % 2 == 1) f[6 * i + 3] += fac * z[i] * fm;
        else f[6 * i + 4] -= fac * z[i] * fm;
    }
    if (has_warp) {
        // Warped elements go entry by entry through add_k, which sends the membrane terms on to
        // the rotations. The flag is lowered after the block so that later terms are added as they
        // stand.
        warp_flag = true;
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) {
                double mm = 0.0, mb = 0.0, bb = 0.0;
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) {
                        mm += Bk[8 * p + r] * Ly.Am[3 * p + q] * Bk[8 * q + k];
                        mb += Bk[8 * p + r] * Ly.Bc[3 * p + q] * Bb[8 * q + k];
                        bb += Bb[8 * p + r] * Ly.Db[3 * p + q] * Bb[8 * q + k];
                    }
                add_k(mdof[r], mdof[k], fac * mm);
                add_k(mdof[r], bdof[k], fac * mb);
                add_k(bdof[k], mdof[r], fac * mb);
                add_direct(bdof[r], bdof[k], fac * bb);
            }
        warp_flag = false;
    } else if (by_product) {
        // The block's share of K w through the section's strains.
        double eps[3] = {}, kap[3] = {};
        for (int q = 0; q < 3; ++q)
            for (int k = 0; k < 8; ++k) {
                eps[q] += Bk[8 * q + k] * w[mdof[k]];
                kap[q] += Bb[8 * q + k] * w[bdof[k]];
            }
        double nm[3] = {}, mv[3] = {};
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) {
                nm[p] += Ly.Am[3 * p + q] * eps[q] + Ly.Bc[3 * p + q] * kap[q];
                // Bc is read transposed here, matching the matrix path, where the lower coupling
                // block is the transpose of the upper one.
                mv[p] += Ly.Bc[3 * q + p] * eps[q] + Ly.Db[3 * p + q] * kap[q];
            }
        for (int r = 0; r < 8; ++r) {
            double fm = 0.0, fb = 0.0;
            for (int p = 0; p < 3; ++p) {
                fm += Bk[8 * p + r] * nm[p];
                fb += Bb[8 * p + r] * mv[p];
            }
            kw[mdof[r]] += fac * fm;
            kw[bdof[r]] += fac * fb;
        }
    } else if (!skip_tangent()) {
        // The same products and sums in the same order, a row's eight at
        // once; each entry of K takes one of them here. With finite B a zero
        // factor adds a zero to a sum that began at +0, which changes no bit:
        // those terms (most of them: B and the section are sparse) are left.
        const bool finite = std::all_of(Bk, Bk + 24, [](double v) { return std::isfinite(v); }) &&
                            std::all_of(Bb, Bb + 24, [](double v) { return std::isfinite(v); });
        for (int r = 0; r < 8; ++r) {
            double am[9], bc[9], db[9];
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    am[3 * p + q] = Bk[8 * p + r] * Ly.Am[3 * p + q];
                    bc[3 * p + q] = Bk[8 * p + r] * Ly.Bc[3 * p + q];
                    db[3 * p + q] = Bb[8 * p + r] * Ly.Db[3 * p + q];
                }
            double mm[8] = {}, mb[8] = {}, bb[8] = {};
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    const double x = am[3 * p + q], y = bc[3 * p + q], v = db[3 * p + q];
                    if (x != 0.0 || !finite)
                        for (int k = 0; k < 8; ++k) mm[k] += x * Bk[8 * q + k];
                    if (y != 0.0 || !finite)
                        for (int k = 0; k < 8; ++k) mb[k] += y * Bb[8 * q + k];
                    if (v != 0.0 || !finite)
                        for (int k = 0; k < 8; ++k) bb[k] += v * Bb[8 * q + k];
                }
            double* membrane_row = K.data() + mdof[r] * N6;
            double* bending_row = K.data() + bdof[r] * N6;
            for (int k = 0; k < 8; ++k) {
                membrane_row[mdof[k]] += fac * mm[k];
                membrane_row[bdof[k]] += fac * mb[k];
                // The mirrored coupling entry, written straight into K; the row pointers cover the
                // other three blocks.
                K[bdof[k] * N6 + mdof[r]] += fac * mb[k];
                bending_row[bdof[k]] += fac * bb[k];
            }
        }
    }
    if (nlgeom && by_product) {
        // The geometric block's share of K w through the translations' gradients.
        double sx[3] = {}, sy[3] = {};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t c = 0; c < 3; ++c) {
                // The gradients of the three translations are formed first, so the product costs
                // two short passes and not a 4 by 4 block for each direction.
                sx[c] += j.dx[k] * w[6 * k + c];
                sy[c] += j.dy[k] * w[6 * k + c];
            }
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                kw[6 * i + c] += fac * (j.dx[i] * (Ly.N[0] * sx[c] + Ly.N[2] * sy[c]) +
                                        j.dy[i] * (Ly.N[2] * sx[c] + Ly.N[1] * sy[c]));
    } else if (nlgeom)
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t k = 0; k < 4; ++k) {
                const double kg = fac * ((Ly.N[0] * j.dx[k] + Ly.N[2] * j.dy[k]) * j.dx[i] +
                                         (Ly.N[2] * j.dx[k] + Ly.N[1] * j.dy[k]) * j.dy[i]);
                add_k(6 * i, 6 * k, kg);
                add_k(6 * i + 1, 6 * k + 1, kg);
                add_direct(6 * i + 2, 6 * k + 2, kg);
            }
    // The full element in a linear run is left out because four_node gives it director_shear;
    // adding both would count its transverse shear twice.
    if (reduced || (full && nlgeom)) assumed_transverse_shear(j, xi, eta, fac);
    if (reduced) reduced_point_drilling(j, fac);
}

// Transverse shear from the edge tyings at (xi, eta).
void Kernel::assumed_transverse_shear(const PointJac& j, double xi, double eta, double fac) {
    const double x21 = ref[1][0] - ref[0][0], y21 = ref[1][1] - ref[0][1];
    const double x32 = ref[2][0] - ref[1][0], y32 = ref[2][1] - ref[1][1];
    const double x34 = ref[2][0] - ref[3][0], y34 = ref[2][1] - ref[3][1];
    const double x41 = ref[3][0] - ref[0][0], y41 = ref[3][1] - ref[0][1];
    double rx[12] = {}, re[12] = {};
    // columns (u3, r1, r2) of corner i at 3i, 3i+1, 3i+2
    rx[0] += -(1 - eta) / 4; rx[3] += (1 - eta) / 4; rx[6] += (1 + eta) / 4; rx[9] += -(1 + eta) / 4;
    for (int c : {0, 1}) {
        rx[3 * c + 2] += (1 - eta) / 8 * x21;
        rx[3 * c + 1] -= (1 - eta) / 8 * y21;
    }
    for (int c : {2, 3}) {
        rx[3 * c + 2] += (1 + eta) / 8 * x34;
        rx[3 * c + 1] -= (1 + eta) / 8 * y34;
    }
    re[0] += -(1 - xi) / 4; re[9] += (1 - xi) / 4; re[6] += (1 + xi) / 4; re[3] += -(1 + xi) / 4;
    for (int c : {0, 3}) {
        re[3 * c + 2] += (1 - xi) / 8 * x41;
        re[3 * c + 1] -= (1 - xi) / 8 * y41;
    }
    for (int c : {1, 2}) {
        re[3 * c + 2] += (1 + xi) / 8 * x32;
        re[3 * c + 1] -= (1 + xi) / 8 * y32;
    }
    double B1[12], B2[12], s12[12];
    std::size_t sd[12];
    for (int c = 0; c < 12; ++c) {
        B1[c] = (j.J22 * rx[c] - j.J12 * re[c]) / j.det;
        B2[c] = (j.J11 * re[c] - j.J21 * rx[c]) / j.det;
        // Slot c belongs to node c / 3 and to w, rx or ry by c % 3. For c = 7 that is node 2 and
        // rx, local DOF 6 * 2 + 2 + 1 = 15.
        sd[c] = 6 * static_cast<std::size_t>(c / 3) + 2 + static_cast<std::size_t>(c % 3);
        s12[c] = w[sd[c]];
    }
    double g1 = 0.0, g2 = 0.0;
    for (int c = 0; c < 12; ++c) {
        g1 += B1[c] * s12[c];
        g2 += B2[c] * s12[c];
    }
    const bool tangent = !skip_tangent();
    for (int r = 0; r < 12; ++r) {
        // The force comes from the whole w and elastic shear stiffness, so transverse shear stays
        // elastic in a plastic section too.
        if (!by_product) f[sd[r]] += fac * (B1[r] * k11 * g1 + B2[r] * k22 * g2);
        if (!tangent) continue;
        const double a1 = k11 * B1[r], a2 = k22 * B2[r];
        if (by_product) {
            kw[sd[r]] += fac * (a1 * g1 + a2 * g2);
            continue;
        }
        double* row_r = K.data() + sd[r] * N6;
        for (int c = 0; c < 12; ++c) row_r[sd[c]] += fac * (a1 * B1[c] + a2 * B2[c]);
    }
}

// Drilling of the one-point element: its drilling rotation is tied to the
// membrane's in-plane rotation rather than held to zero.
void Kernel::reduced_point_drilling(const PointJac& j, double fac) {
    const double x21 = ref[1][0] - ref[0][0], y21 = ref[1][1] - ref[0][1];
    const double x41 = ref[3][0] - ref[0][0], y41 = ref[3][1] - ref[0][1];
    // ka ties the centre's drilling rotation to the in-plane turn of the membrane. kb, scaled with
    // the reference element's size, is a weak spring against differences between the corners,
    // which the centre value cannot see.
    const double ka = 0.05 * G * t, kb = std::abs(x21 * y41 - y21 * x41) * t * G * 1e-4;
    double r[24] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        r[6 * i] = 0.5 * j.dy[i];
        r[6 * i + 1] = -0.5 * j.dx[i];
        r[6 * i + 5] = j.N[i];
    }
    double e = 0.0;
    for (std::size_t k = 0; k < N6; ++k) e += r[k] * w[k];
    std::size_t nonzero[24];
    std::size_t count = 0;
    // Leaves out DOFs with a zero coefficient, among them w, rx and ry, so the outer product runs
    // over 12 DOFs at most.
    for (std::size_t k = 0; k < N6; ++k)
        if (r[k] != 0.0) nonzero[count++] = k;
    const bool tangent = !skip_tangent();
    for (std::size_t a = 0; a < count; ++a) {
        const std::size_t k = nonzero[a];
        if (!by_product) f[k] += fac * ka * e * r[k];
        if (!tangent) continue;
        const double scaled = fac * ka * r[k];
        if (by_product) {
            kw[k] += scaled * e;
            continue;
        }
        double* row_k = K.data() + k * N6;
        for (std::size_t b = 0; b < count; ++b) row_k[nonzero[b]] += scaled * r[nonzero[b]];
    }
    if (kb > 0.0)
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t k = 0; k < 4; ++k) {
                // Each row holds kb once and -kb/3 three times and sums to zero, so a uniform
                // drilling rotation is not resisted by this spring.
                const double v = i == k ? kb : -kb / 3.0;
                add_direct(6 * i + 5, 6 * k + 5, v);
                if (!by_product) f[6 * i + 5] += v * w[6 * k + 5];
            }
}

// Hourglass control of the one-point element.
void Kernel::reduced_hourglass(const PointJac& j) {
    const double hv[4] = {1, -1, 1, -1};
    double hx = 0, hy = 0;
    for (int i = 0; i < 4; ++i) {
        hx += hv[i] * cur[i][0];
        hy += hv[i] * cur[i][1];
    }
    double gam[4];
    // Takes the linear part out of the alternating pattern, so rigid motion and constant strain
    // give zero and are not stiffened. For a square centred at the origin hx and hy are zero and
    // gam stays (1, -1, 1, -1).
    for (int i = 0; i < 4; ++i) gam[i] = hv[i] - hx * j.dx[i] - hy * j.dy[i];
    // Separate small stiffnesses for the in-plane translations, the deflection and the two bending
    // rotations. Drilling is not among them; reduced_point_drilling deals with it.
    const double cm = 0.005 * G * t, cw = G * t / 240.0, cr = 0.005 * G * t * t * t / 12.0;
    if (by_product) {
        // K w through the hourglass mode of each DOF (the force is K w then).
        const double coefficient[5] = {cm, cm, cw, cr, cr};
        double g[5] = {};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t c = 0; c < 5; ++c) g[c] += gam[k] * w[6 * k + c];
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t c = 0; c < 5; ++c) kw[6 * i + c] += coefficient[c] * gam[i] * g[c];
        return;
    }
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t k = 0; k < 4; ++k) {
            const double q = gam[i] * gam[k];
            add_k(6 * i, 6 * k, cm * q);
            add_k(6 * i + 1, 6 * k + 1, cm * q);
            f[6 * i] += cm * q * w[6 * k];
            f[6 * i + 1] += cm * q * w[6 * k + 1];
            add_direct(6 * i + 2, 6 * k + 2, cw * q);
            f[6 * i + 2] += cw * q * w[6 * k + 2];
            add_direct(6 * i + 3, 6 * k + 3, cr * q);
            add_direct(6 * i + 4, 6 * k + 4, cr * q);
            f[6 * i + 3] += cr * q * w[6 * k + 3];
            f[6 * i + 4] += cr * q * w[6 * k + 4];
        }
}

// Director transverse shear of the full element in a linear run, on the
// averaged corner normals where the switches ask for them.
void Kernel::director_shear() {
    const ShellSwitches& sw = *ctx.shells;
    const bool nodal_all = sw.averaged_normals_everywhere;
    // A laminate uses averaged normals unless its switch turns them off, and the everywhere switch
    // overrides that. Other sections use them with the everywhere switch alone.
    const bool averaged = composite ? (!sw.composite_without_averaged_normals || nodal_all) : nodal_all;
    std::array<V3, 4> normals{};
    if (averaged) normals = s4_averaged_corner_normals(model, element);
    const V3* corner_normals = averaged ? normals.data() : nullptr;
    std::vector<double> Kd;
    if (composite && !sw.composite_isotropic_shear) {
        const double Dk[4] = {k11, k12, k21, k22};
        Kd = s4_director_shear_stiffness_aniso(X, Dk, row(Tr, 0), row(Tr, 1), false, sw, corner_normals);
    } else {
        Kd = s4_director_shear_stiffness(X, E, nu, t, corner_normals);
    }
    std::vector<double> Kl(576, 0.0);
    for (int bi = 0; bi < 8; ++bi)
        for (int bj = 0; bj < 8; ++bj)
            for (int i = 0; i < 3; ++i)
                for (int jj = 0; jj < 3; ++jj) {
                    double v = 0.0;
                    // Kd is in global axes, so each 3 by 3 block is turned into the element's
                    // triad as T Kd T^T; finish turns the sum back together with the other terms.
                    for (int k = 0; k < 3; ++k)
                        for (int l = 0; l < 3; ++l)
                            v += Tc[3 * i + k] * Kd[(3 * bi + k) * 24 + 3 * bj + l] * Tc[3 * jj + l];
                    Kl[(3 * bi + i) * 24 + 3 * bj + jj] = v;
                }
    for (std::size_t r = 0; r < 24; ++r)
        for (std::size_t c = 0; c < 24; ++c) {
            add_k(r, c, Kl[r * 24 + c]);
            f[r] += Kl[r * 24 + c] * w[c];
        }
}

// Drilling of the full element: each corner's drilling rotation tied to the
// membrane's in-plane rotation there.
void Kernel::corner_drilling() {
    std::vector<double> wd = w;
    if (nlgeom)
        for (std::size_t i = 0; i < 4; ++i) {
            wd[6 * i] = a[i][0];
            wd[6 * i + 1] = a[i][1];
        }
    double S = 0.0;
    PointJac jc[4];
    for (int c = 0; c < 4; ++c) {
        jc[c] = point_jac(ref, QUAD4_XI[c][0], QUAD4_XI[c][1]);
        // The negated test refuses a NaN determinant as well. The corner gradients below divide by
        // it, so a corner folded flat or inwards stops the run here.
        if (!(jc[c].det > 1e-30) || !std::isfinite(jc[c].det))
            throw std::runtime_error("S4 drilling corner Jacobian is non-positive");
        // The corner determinants add up to the element's area, since the determinant is linear in
        // xi and eta: a 2 by 2 square gives 1 at each corner and S = 4.
        S += jc[c].det;
    }
    const double Gd = drilling_modulus(ctx, G, t, composite, cA, k11, k12, k21, k22);
    // Weakens with S/t^2 like the triangle's tie: S = 4 and t = 1 give Gd / 8.4.
    const double kd = Gd * t / (6.0 * (1.0 + 0.1 * S / (t * t)));
    for (std::size_t c = 0; c < 4; ++c) {
        std::vector<double> r(24, 0.0);
        for (std::size_t jn = 0; jn < 4; ++jn) {
            r[6 * jn] = 0.5 * jc[c].dy[jn];
            r[6 * jn + 1] = -0.5 * jc[c].dx[jn];
            // The in-plane turn is that of the mean plane, so the offsets of u and v appear as
            // rotation terms here. They are written out in r, which is why add_k is called with
            // warp_flag down.
            r[6 * jn + 3] = -0.5 * z[jn] * jc[c].dx[jn];
            r[6 * jn + 4] = -0.5 * z[jn] * jc[c].dy[jn];
        }
        r[6 * c + 5] = 1.0;
        double e = 0.0;
        for (std::size_t k = 0; k < 24; ++k) e += r[k] * wd[k];
        for (std::size_t k = 0; k < 24; ++k) {
            f[k] += kd * jc[c].det * e * r[k];
            if (r[k] != 0.0)
                for (std::size_t l = 0; l < 24; ++l)
                    if (r[l] != 0.0) add_k(k, l, kd * jc[c].det * r[k] * r[l]);
        }
    }
}

// The condensed incompatible modes' stiffness, when the modes were not
// folded into the membrane B (no recovery).
void Kernel::condensed_enhanced_stiffness(const EnhancedModes& em) {
    // Adds Kua X4 = -Kua Kinv Kua^T, the softening that the condensed modes bring to the membrane.
    // It acts on membrane DOFs, so the warp spread has to be on for it as for the membrane block
    // itself.
    warp_flag = true;
    for (int m = 0; m < 8; ++m)
        for (int q = 0; q < 8; ++q) {
            double v = 0.0;
            for (int p = 0; p < 4; ++p) v += em.Kua[m][p] * em.X4[p][q];
            add_k(6 * static_cast<std::size_t>(m / 2) + static_cast<std::size_t>(m % 2),
                  6 * static_cast<std::size_t>(q / 2) + static_cast<std::size_t>(q % 2), v);
        }
    warp_flag = false;
}

void Kernel::four_node() {
    // The order matters: the operators provide the centre Jacobians that the condensation uses,
    // and both may change choice, which the points then read.
    MembraneChoice choice = membrane_choice();
    membrane_operators(choice);
    condense_enhanced_modes(choice);
    if (reduced) {
        // The one point and the hourglass control take the same centre.
        const PointJac centre = point_jac(cur, 0.0, 0.0);
        four_node_point(0, choice, &centre);
        reduced_hourglass(centre);
        return;
    }
    for (int g = 0; g < 4; ++g) four_node_point(g, choice, nullptr);
    if (!full) return;
    if (!nlgeom) director_shear();
    corner_drilling();
    // With recovery the modes are already in B, so adding this block as well would count them
    // twice.
    if (choice.enhanced && !choice.recovery) condensed_enhanced_stiffness(modes);
}

void Kernel::finish(std::vector<double>& f_int, std::vector<double>& K_t) {
    // The elastic force is K w in the element's axes: only the nodes' copy of
    // K waits for a tangent.
    if (want_tangent) {
        // K_t = T^T K T, taken in 3 by 3 blocks, two for each node, one for translations and one
        // for rotations. K exists at this point because by_product is set only by
        // LayeredShellForce, which asks for no tangent. K_t must already have its full size.
        for (std::size_t bi = 0; bi < 2 * n; ++bi)
            for (std::size_t bj = 0; bj < 2 * n; ++bj)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        double v = 0.0;
                        for (int k = 0; k < 3; ++k)
                            for (int l = 0; l < 3; ++l)
                                v += Tc[3 * k + i] * K[(3 * bi + k) * N6 + 3 * bj + l] * Tc[3 * l + j];
                        K_t[(3 * bi + i) * N6 + 3 * bj + j] = v;
                    }
    }
    if (by_product) {
        std::copy(kw.begin(), kw.end(), f.begin());
    } else if (!plastic) {
        // Each row's sum in column order, the rows side by side.
        double v[24] = {};
        for (std::size_t c = 0; c < N6; ++c) {
            const double wc = w[c];
            for (std::size_t r = 0; r < N6; ++r) v[r] += K[r * N6 + c] * wc;
        }
        std::copy(v, v + N6, f.begin());
    }
    for (std::size_t b = 0; b < 2 * n; ++b)
        for (int i = 0; i < 3; ++i) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += Tc[3 * k + i] * f[3 * b + k];
            f_int[3 * b + i] = v;
        }
    // The new state carries the global force vector along with the layer states.
    new_state.extra_values = f_int;
}

void refuse_node_count(std::size_t n) {
    if (n != 3 && n != 4) throw std::runtime_error("layered shell kernel takes 3 or 4 nodes, not " + std::to_string(n));
}

}  // namespace

// The kernel keeps a reference to scratch. Holding Impl by pointer keeps that address fixed, and
// scratch is declared before kernel so that it is destroyed after it.
struct LayeredShellForce::Impl {
    ElementState scratch;
    std::vector<double> scratch_k;
    std::optional<Kernel> kernel;  // none: the element has no material
};

LayeredShellForce::LayeredShellForce(const KernelContext& ctx, const Model& model, std::int32_t eid,
                                     const Element& element, const std::vector<double>& u_start,
                                     const ElementState& state_old, const std::vector<double>& temperatures,
                                     const std::vector<double>& temperature_increments)
    : impl_(std::make_unique<Impl>()), size_(6 * element.nodes.size()) {
    const std::size_t n = element.nodes.size();
    refuse_node_count(n);
    const Material* mat = nullptr;
    // Without a material the kernel stays empty, and force then answers with zeros.
    if (!try_material_of_element(model, eid, mat) || mat == nullptr) return;
    // Built in place because Kernel holds references. The final false asks for no tangent, so
    // finish leaves scratch_k alone.
    impl_->kernel.emplace(ctx, model, element, *mat, state_old, impl_->scratch, temperatures, temperature_increments,
                          false);
    // Its forces only ever make a difference tangent.
    impl_->kernel->by_product = !impl_->kernel->plastic;
    impl_->kernel->prepare(eid, u_start);
}

// Defined here, where Impl is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
LayeredShellForce::~LayeredShellForce() = default;

void LayeredShellForce::force(const std::vector<double>& u_trial, std::vector<double>& f_int) {
    f_int.assign(size_, 0.0);
    if (!impl_->kernel) return;
    Kernel& k = *impl_->kernel;
    // Each trial starts from the same old state and writes its points to scratch, so the order of
    // trials does not affect the forces.
    k.trial(u_trial);
    k.evaluate(f_int, impl_->scratch_k);
}

void shell_element_plastic_internal(const KernelContext& ctx, const Model& model, std::int32_t eid, const Element& element,
                                    const std::vector<double>& u_start, const std::vector<double>& u_trial,
                                    const ElementState& state_old, ElementState& state_new,
                                    std::vector<double>& f_int, std::vector<double>& K_t,
                                    const std::vector<double>& temperatures,
                                    const std::vector<double>& temperature_increments, bool want_tangent) {
    const std::size_t n = element.nodes.size();
    refuse_node_count(n);
    // Both outputs get their size and zeros before the material is looked up, so an element
    // without one gives zero force and tangent and leaves state_new as it was.
    f_int.assign(6 * n, 0.0);
    K_t.assign(36 * n * n, 0.0);
    const Material* mat = nullptr;
    if (!try_material_of_element(model, eid, mat) || mat == nullptr) return;
    Kernel k(ctx, model, element, *mat, state_old, state_new, temperatures, temperature_increments, want_tangent);
    k.setup(eid, u_start, u_trial);
    k.evaluate(f_int, K_t);
}

}  // namespace quellarion
