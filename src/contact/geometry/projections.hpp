#pragma once
// Projections of a point onto master segments and faces, shared by every contact
// formulation. A foot up to 15 % beyond an end or edge still counts as over the
// master; callers orient the returned normals themselves.
#include <array>
#include <vector>

namespace quellarion {

using ContactPoint3 = std::array<double, 3>;

// Segment a->b in the x-y plane. On success xi lies in [-1.3, 1.3] ([-1, 1]
// with clamping; the foot is then held at the nearer end), the normal is the
// tangent turned clockwise (right of the walk a->b) and the gap is signed along
// it. The normal is written as soon as the segment has a length.
bool project_node_to_segment_2d(const ContactPoint3& p, const ContactPoint3& a, const ContactPoint3& b,
                                double& xi, ContactPoint3& normal, double& gap,
                                bool clamp_to_segment = false);

// Three points: the flat triangle (gap to its plane, weights clipped to the
// triangle); four or more: the bilinear quadrilateral of the first four (gap
// from the clamped foot). The normal follows the right-hand rule of the order.
bool project_node_to_face_3d(const ContactPoint3& p, const std::vector<ContactPoint3>& face,
                             std::vector<double>& weights, ContactPoint3& normal, double& gap);

// A right-handed tangent pair (t1 x t2 = n) of a unit normal: t1 from the
// global x axis, or from z when n lies within about 0.1 degree of x.
void default_surface_tangent_basis(const ContactPoint3& n, ContactPoint3& t1, ContactPoint3& t2);

}  // namespace quellarion
