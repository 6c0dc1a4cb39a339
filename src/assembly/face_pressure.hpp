#pragma once
// Distributed face loads (*DLOAD Pn, *DSLOAD P, TRVEC, TRSHR) as consistent
// nodal forces on the reference geometry, and the face parametrisation that the
// follower pressures share with them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;
struct FacePressure;
struct Element;

// One integration point of a 3-D element face: the values and the derivatives
// along the two face coordinates of the face's shape functions (face node
// order), and the weight. The area vector at the point is
// weight (dx/ds1 x dx/ds2).
struct FacePoint {
    std::vector<double> N, dN1, dN2;
    double weight = 0.0;
};

// The points of a 3-D face of n nodes: flat triangle (3), bilinear quadrilateral
// (4, 5, 7: first four nodes), quadratic triangle (6), serendipity quadrilateral
// (8 and more: first eight nodes). C3D10M faces are lumped: a flat triangle
// over the corners whose load goes in equal parts to the six nodes. Empty for
// fewer than three nodes.
std::vector<FacePoint> solid_face_points(const std::string& type, std::size_t n);

// The global node ids of face `face` of the element, in the face's order;
// false when the type has no such face or the element lacks one of its nodes.
bool face_node_ids(const Element& e, int face, std::vector<std::int32_t>& nodes);

// Whether add_face_pressure_load has a rule for faces of the type (3-D solids,
// plane and axisymmetric elements, shells, membranes).
bool face_pressure_supported(const std::string& type);

// The sign a pressure takes on the face's right-hand normal: shells and
// membranes are loaded against it unless the record's side is negative;
// solids (whose face normals point inwards) along it.
double face_pressure_side_factor(const std::string& type, int side);

// Adds the consistent nodal forces of one face load to f. Solids: positive
// pressure pushes into the element; shells and membranes: against the face's
// right-hand normal (along it for a negative side), axisymmetric shells over
// their meridian and the whole revolution. Plane edges carry the element's plane
// thickness, axisymmetric edges the full revolution. A traction acts along its
// direction (for TRSHR projected onto the face first), with the face area as its
// measure. Nothing is added for a missing element or a face the type does not
// have; InputError (UNSUPPORTED_KEYWORD) for a type without a face-load rule.
void add_face_pressure_load(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                            const FacePressure& pressure);

}  // namespace quellarion
