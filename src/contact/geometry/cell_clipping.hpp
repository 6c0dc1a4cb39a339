#pragma once
// Planar polygon routines for surface-to-surface contact: the area of a cell, its
// convexity seen along a direction, its clipping by a master face and how it
// overlaps a set of master faces. Free functions on point lists, no state.
#include <vector>

#include "contact/geometry/projections.hpp"

namespace quellarion {

// A polygon in boundary order, nearly planar; the last point joins the first.
using ContactPolygon = std::vector<ContactPoint3>;

// Fan sum of triangle magnitudes from the first point: the true area for convex
// polygons and those star-shaped around it; 0 for fewer than three points.
double planar_polygon_area(const ContactPolygon& polygon);

// All turns seen along n share one sign; nearly straight vertices are skipped,
// and a polygon with no real turn is not convex. Independent of the sign of n.
bool is_convex_projection(const ContactPolygon& polygon, const ContactPoint3& n);

// Sutherland-Hodgman clipping of the cell by the face, both seen along n. Points
// on an edge line count as inside; the face's node order does not matter.
ContactPolygon clip_planar_cell_to_face(const ContactPolygon& cell, const ContactPolygon& face,
                                        const ContactPoint3& n);

// True when one edge of the face has every cell point on its outer side, so
// that clip_planar_cell_to_face returns the empty polygon (a cheap test first).
bool planar_cell_misses_face(const ContactPolygon& cell, const ContactPolygon& face, const ContactPoint3& n);

// 0: the cell lies over none of the faces; 1: wholly inside the first face it
// overlaps and p on that face's plane; 2: partly over a face, or off its plane.
// face_points holds a point of each face's plane, in the order of faces.
int projection_overlap_kind(const ContactPolygon& cell, const ContactPoint3& p,
                            const std::vector<ContactPolygon>& faces,
                            const std::vector<ContactPoint3>& face_points, const ContactPoint3& n,
                            double cell_area);

}  // namespace quellarion
