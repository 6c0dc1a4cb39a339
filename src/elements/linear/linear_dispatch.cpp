/*
 * Routes a type name to the kernel that computes its stiffness, thermal force or nodal recovery.
 * One table maps the name to a kernel family, a node count and an error message, and all three
 * entry points consult it first. A name outside the table yields false with the outputs untouched,
 * while a wrong node count throws. After that a switch over the family picks the kernel and the
 * material matrix it receives, either the full 6 x 6 one or its plane-stress condensation.
 */
#include "elements/linear/linear_dispatch.hpp"

#include <stdexcept>

#include "elements/plane/axisymmetric.hpp"
#include "elements/linear/c3d8i.hpp"
#include "elements/linear/c3d8r.hpp"
#include "elements/plane/plane_incompatible.hpp"
#include "elements/plane/plane_quadratic.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/plane/plane_triangles.hpp"
#include "elements/linear/tet_wedge.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

// The three switches below list every value and have no default. A value added here needs a case
// in each of them, otherwise that function would return true without having computed anything.
enum class Kind {
    c3d4, c3d6, c3d8r, c3d8i, cpe4, cpe4r, cpe4i, cpe3, cps4, cps4r, cps4i, cps3,
    cps8, cps8r, cps6, cax4, cax4r, cax3
};

// One accepted type name; several names may share a kind, and then they run the same kernels.
struct LinearType {
    const char* type;
    Kind kind;
    std::size_t nodes;
    // Thrown for a wrong coordinate count and, in the recovery, for a wrong displacement length.
    // It carries the family's name, so CPS8R reports CPS8 and DC3D4 reports C3D4.
    const char* message;
};

// Names are compared exactly, including case. C3D8 is absent on purpose of the lookup: it gets
// false here and the solid dispatcher handles it afterwards.
constexpr LinearType kTypes[] = {
    {"C3D4", Kind::c3d4, 4, "C3D4 需要 4 节点"},     {"DC3D4", Kind::c3d4, 4, "C3D4 需要 4 节点"},
    {"C3D6", Kind::c3d6, 6, "C3D6 需要 6 节点"},     {"DC3D6", Kind::c3d6, 6, "C3D6 需要 6 节点"},
    {"C3D8R", Kind::c3d8r, 8, "C3D8R 需要 8 节点"},  {"C3D8RH", Kind::c3d8r, 8, "C3D8R 需要 8 节点"},
    {"C3D8I", Kind::c3d8i, 8, "C3D8I 需要 8 节点"},  {"C3D8IH", Kind::c3d8i, 8, "C3D8I 需要 8 节点"},
    {"CPE4", Kind::cpe4, 4, "CPE4 需要 4 节点"},     {"CPE4R", Kind::cpe4r, 4, "CPE4R 需要 4 节点"},
    {"CPE4I", Kind::cpe4i, 4, "CPE4I 需要 4 节点"},  {"CPE3", Kind::cpe3, 3, "CPE3 需要 3 节点"},
    {"CPS4", Kind::cps4, 4, "CPS4 需要 4 节点"},     {"CPS4R", Kind::cps4r, 4, "CPS4R 需要 4 节点"},
    {"CPS4I", Kind::cps4i, 4, "CPS4I 需要 4 节点"},  {"CPS3", Kind::cps3, 3, "CPS3 需要 3 节点"},
    {"CPS8", Kind::cps8, 8, "CPS8 需要 8 节点"},     {"CPS8R", Kind::cps8r, 8, "CPS8 需要 8 节点"},
    {"CPS6", Kind::cps6, 6, "CPS6 需要 6 节点"},     {"CPS6M", Kind::cps6, 6, "CPS6 需要 6 节点"},
    {"CAX4", Kind::cax4, 4, "CAX4 需要 4 节点"},     {"CAX4R", Kind::cax4r, 4, "CAX4R 需要 4 节点"},
    {"CAX3", Kind::cax3, 3, "CAX3 需要 3 节点"},
};

// The returned pointer refers to the constant table, so it stays valid and nobody owns it.
const LinearType* find(const std::string& type) {
    for (const LinearType& t : kTypes)
        if (type == t.type) return &t;
    return nullptr;
}

// The type's node count, tested before anything is computed.
const LinearType* checked(const std::string& type, const NodeCoords& coords) {
    const LinearType* t = find(type);
    // An unknown type passes through as null without a count test, because its node count is not
    // known here.
    if (t != nullptr && coords.size() != t->nodes) throw std::runtime_error(t->message);
    return t;
}

// Reads eight entries without a test of its own; callers must have gone through checked() for an
// eight-node type first.
Hex8Coords hex(const NodeCoords& c) {
    Hex8Coords X{};
    for (std::size_t i = 0; i < 8; ++i) X[i] = c[i];
    return X;
}

// The reduced hexahedron takes a fixed array, so the list goes through nodal_values for eight
// entries before it is copied.
std::array<double, 8> hex_values(const std::vector<double>& dT) {
    const std::vector<double> T = nodal_values(dT, 8);
    std::array<double, 8> a{};
    for (std::size_t i = 0; i < 8; ++i) a[i] = T[i];
    return a;
}

}  // namespace

// The enhanced flag and the hourglass factor reach only C3D8R and C3D8RH; the other kinds ignore
// them.
bool linear_element_stiffness(const std::string& type, const NodeCoords& c, const Mat6& D,
                              bool enhanced, double hg, std::vector<double>& out) {
    const LinearType* t = checked(type, c);
    if (t == nullptr) return false;
    switch (t->kind) {
        case Kind::c3d4: out = stiff_c3d4(c, D); break;
        case Kind::c3d6: out = stiff_c3d6(c, D); break;
        case Kind::c3d8r: {
            const Hex8K K = c3d8r_stiffness(hex(c), D, enhanced, hg);
            // The kernel returns a fixed-size matrix; assign copies it into the caller's vector
            // and can reuse the capacity already there.
            out.assign(K.begin(), K.end());
            break;
        }
        case Kind::c3d8i: out = c3d8i_stiffness(c, D); break;
        case Kind::cpe4: out = stiff_cpe4(c, D); break;
        // Plane strain and plane stress share the reduced quadrilateral kernel. The matrix makes
        // the difference: the full D here, the condensed one for CPS4R.
        case Kind::cpe4r: out = stiff_cps4r(c, D); break;
        // The last argument is 5 for plane strain and 4 for plane stress. It has to change
        // together with the matrix, and the thermal and recovery calls use the same pairing.
        case Kind::cpe4i: out = stiff_cpe4i(c, D, 5); break;
        case Kind::cpe3: out = stiff_cpe3(c, D); break;
        case Kind::cps4: out = stiff_cps4(c, plane_stress_D(D)); break;
        case Kind::cps4r: out = stiff_cps4r(c, plane_stress_D(D)); break;
        case Kind::cps4i: out = stiff_cpe4i(c, plane_stress_D(D), 4); break;
        // CPS3 has no stiffness kernel of its own; it runs the CPE3 one with the condensed matrix.
        case Kind::cps3: out = stiff_cpe3(c, plane_stress_D(D)); break;
        // The flag is the only difference between CPS8 and CPS8R, both here and in the thermal
        // force.
        case Kind::cps8: out = stiff_cps8(c, plane_stress_D(D), false); break;
        case Kind::cps8r: out = stiff_cps8(c, plane_stress_D(D), true); break;
        case Kind::cps6: out = stiff_cps6(c, plane_stress_D(D)); break;
        case Kind::cax4: out = stiff_cax4(c, D); break;
        case Kind::cax4r: out = stiff_cax4r(c, D); break;
        case Kind::cax3: out = stiff_cax3(c, D); break;
    }
    return true;
}

bool linear_element_thermal_force(const std::string& type, const NodeCoords& c, const Mat6& D,
                                  const Vec6& alpha, const std::vector<double>& dT,
                                  std::vector<double>& out) {
    const LinearType* t = checked(type, c);
    if (t == nullptr) return false;
    switch (t->kind) {
        case Kind::c3d4: out = thermal_c3d4(c, D, alpha, dT); break;
        case Kind::c3d6: out = thermal_c3d6(c, D, alpha, dT); break;
        case Kind::c3d8r: {
            // checked() has confirmed eight nodes, which hex() relies on.
            const Hex8Vec f = c3d8r_thermal_force(hex(c), D, alpha, hex_values(dT));
            out.assign(f.begin(), f.end());
            break;
        }
        case Kind::c3d8i: out = c3d8i_thermal_force(c, D, alpha, dT); break;
        case Kind::cpe4: out = thermal_cpe4(c, D, alpha, dT); break;
        case Kind::cpe4r: out = thermal_cps4r(c, D, alpha, dT); break;
        case Kind::cpe4i: out = thermal_cpe4i(c, D, alpha, dT, 5); break;
        case Kind::cpe3: out = thermal_cpe3(c, D, alpha, dT); break;
        // CPS4, CPS8 and CPS6 hand over the full D here although their stiffness calls pass the
        // condensed one, whereas CPS4R, CPS4I and CPS3 pass the condensed matrix in both. Which
        // matrix is expected depends on the kernel, so calls cannot be exchanged without checking
        // it.
        case Kind::cps4: out = thermal_cps4(c, D, alpha, dT); break;
        case Kind::cps4r: out = thermal_cps4r(c, plane_stress_D(D), alpha, dT); break;
        case Kind::cps4i: out = thermal_cpe4i(c, plane_stress_D(D), alpha, dT, 4); break;
        case Kind::cps3: out = thermal_cpe3(c, plane_stress_D(D), alpha, dT); break;
        case Kind::cps8: out = thermal_cps8(c, D, alpha, dT, false); break;
        case Kind::cps8r: out = thermal_cps8(c, D, alpha, dT, true); break;
        case Kind::cps6: out = thermal_cps6(c, D, alpha, dT); break;
        case Kind::cax4: out = thermal_cax4(c, D, alpha, dT); break;
        case Kind::cax4r: out = thermal_cax4r(c, D, alpha, dT); break;
        case Kind::cax3: out = thermal_cax3(c, D, alpha, dT); break;
    }
    return true;
}

bool linear_nodal_strain_stress(const ElementSwitches& switches, const std::string& type, const NodeCoords& c,
                                const std::vector<double>& u, const Mat6& D, const Vec6& alpha,
                                const std::vector<double>& dT, std::vector<Vec6>& strain,
                                std::vector<Vec6>& stress, const double* extra3,
                                const Vec6* s0) {
    const LinearType* t = checked(type, c);
    if (t == nullptr) return false;
    // Plane and axisymmetric types also carry three displacements per node, so a CPS4 needs 12
    // values and not 8.
    if (u.size() != 3 * t->nodes) throw std::runtime_error(t->message);
    switch (t->kind) {
        case Kind::c3d4: recover_c3d4(c, u, D, alpha, dT, strain, stress); break;
        case Kind::c3d6: recover_c3d6(c, u, D, alpha, dT, strain, stress); break;
        case Kind::c3d8r: {
            Hex8Vec ue{};
            // The length test above guarantees 24 values for this eight-node kind.
            for (std::size_t i = 0; i < 24; ++i) ue[i] = u[i];
            c3d8r_nodal_strain_stress(hex(c), ue, D, alpha, hex_values(dT), strain, stress);
            break;
        }
        case Kind::c3d8i:
            // C3D8I and C3D8IH share a kind, so the hybrid variant has to be recognised from the
            // type name again.
            c3d8i_nodal_strain_stress(c, u, D, alpha, dT, strain, stress, element_traits(type).is(ElementKind::C3D8IH),
                                      switches.c3d8i_corner_recovery, extra3);
            break;
        case Kind::cpe4: recover_cpe4(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cpe4r: recover_cps4r(c, u, D, alpha, dT, false, strain, stress); break;
        case Kind::cpe4i: recover_cpe4i(c, u, D, alpha, dT, strain, stress, 5, s0); break;
        case Kind::cpe3: recover_cpe3(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cps4: recover_cps4(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cps4r:
            // The flag is true for plane stress and false for the plane-strain call, and it goes
            // together with the condensed matrix.
            recover_cps4r(c, u, plane_stress_D(D), alpha, dT, true, strain, stress);
            break;
        case Kind::cps4i:
            recover_cpe4i(c, u, plane_stress_D(D), alpha, dT, strain, stress, 4, s0);
            // Components 2, 4 and 5 are 33, 13 and 23. Both strain and stress are cleared there,
            // so a CPS4I reports zero thickness strain as well as zero thickness stress.
            for (std::size_t n = 0; n < 4; ++n)
                for (int k : {2, 4, 5}) strain[n][k] = stress[n][k] = 0.0;
            break;
        // Unlike its stiffness and thermal force, the recovery of CPS3 has its own kernel and
        // takes the full D.
        case Kind::cps3: recover_cps3(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cps8:
        // Full and reduced integration share one recovery call; no flag is passed.
        case Kind::cps8r: recover_cps8(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cps6: recover_cps6(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cax4: recover_cax4(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cax4r: recover_cax4r(c, u, D, alpha, dT, strain, stress); break;
        case Kind::cax3: recover_cax3(c, u, D, alpha, dT, strain, stress); break;
    }
    return true;
}

}  // namespace quellarion
