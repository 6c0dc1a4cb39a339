#pragma once
// The integration engine shared by the isoparametric quadratic solids (10-node
// tetrahedron, 20-node hexahedron, 15-node wedge): per-point kinematics, the
// stiffness, the restrained thermal-expansion force and the point strains and
// stresses. Every volume integral weighs a point by w |det J|, so an element
// whose node order is mirrored (det J < 0 throughout) is the same element as its
// properly ordered twin; an element whose det J changes sign is not a valid map.
#include <array>
#include <string>
#include <vector>

#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct QuadraticSolid {
    int nodes = 0;
    ShapeFunction shape = nullptr;
    std::vector<RulePoint> rule;
    int pressure_order = 0;  // hybrid pressure: 2 constant, anything else linear (all three)
    // Hybrid: the part of the dilatation outside the pressure field keeps a
    // shear-sized stiffness (the reduced brick, whose eight points see more
    // dilatation than its linear pressure holds).
    bool stabilise_dilatation = false;
    const char* count_message = "";
    const char* jacobian_message = "";
};

QuadraticSolid tet10_solid();               // "C3D10 ..." messages, 4 points
QuadraticSolid hex20_solid(bool reduced);   // "C3D20 ..." messages, 27 or 8 points
QuadraticSolid wedge15_solid();             // "C3D15 ..." messages, 9 points

// The solid of an isoparametric quadratic type: C3D10, DC3D10, C3D10M (its
// plain tetrahedron), C3D15, DC3D15, C3D20, DC3D20, C3D20R. False for others.
bool quadratic_solid_of_type(const std::string& type, QuadraticSolid& out);

struct QuadraticPoint {
    std::array<double, 3> nat{};
    double weight = 0.0;
    std::vector<double> N;
    double detJ = 0.0;  // signed
    bool ok = false;    // the map is invertible here
    std::vector<double> B;     // 6 x 3n compatible strain operator (ok points)
    std::vector<double> Bbar;  // hybrid operator, empty unless asked for
    // w |det J|: the point's share of the element volume.
    double volume_weight() const;
};

// Throws std::runtime_error with the solid's count message unless coords holds
// exactly its node count.
void check_node_count(const QuadraticSolid& solid, const NodeCoords& coords);

// Every rule point evaluated; with hybrid, Bbar of every ok point too.
std::vector<QuadraticPoint> quadratic_points(const QuadraticSolid& solid, const NodeCoords& coords,
                                             bool hybrid);
// True when the ok points do not all have det J of one sign.
bool jacobian_sign_changes(const std::vector<QuadraticPoint>& points);

// The modulus that the hybrid stiffness gives to the part of a point's
// dilatation outside the pressure field: min(bulk, shear) of D.
double hybrid_residual_modulus(const Mat6& D);

// (3n)^2 row-major. With hybrid: the B-bar stiffness, plus that modulus on the
// unprojected dilatation where the solid asks for it. Throws the count message, and the Jacobian message for a
// point where the map is singular or when det J changes sign between points.
std::vector<double> quadratic_stiffness(const QuadraticSolid& solid, const NodeCoords& coords,
                                        const Mat6& D, bool hybrid);
// Integral of B^T D alpha T (B-bar with hybrid), T interpolated from nodal_dT
// (missing trailing values count as 0); alpha is the expansion 6-vector per unit
// temperature, engineering shears. Points where the map fails are skipped.
std::vector<double> quadratic_thermal_force(const QuadraticSolid& solid, const NodeCoords& coords,
                                            const Mat6& D, const Vec6& alpha,
                                            const std::vector<double>& nodal_dT, bool hybrid);

// Strain B u and stress D (B u - alpha T) per rule point (with hybrid the stress
// takes B-bar u); points where the map fails keep zeros and ok = false. Throws
// the count message unless u holds 3n values.
struct PointStrainStress {
    std::vector<bool> ok;
    std::vector<Vec6> strain;
    std::vector<Vec6> stress;
};
PointStrainStress quadratic_point_strain_stress(const QuadraticSolid& solid,
                                                const NodeCoords& coords,
                                                const std::vector<double>& u, const Mat6& D,
                                                const Vec6& alpha,
                                                const std::vector<double>& nodal_dT, bool hybrid);

// The initial-geometry test of a quadratic solid: det J at the full rule's points
// and at every node. True when its sign changes (or a value is not finite); at
// and detJ then describe the most inverted sample, in natural coordinates.
bool quadratic_jacobian_inverted(const std::string& type, const NodeCoords& coords,
                                 std::array<double, 3>& at, double& detJ);

}  // namespace quellarion
