#pragma once
// Section properties of the *BEAM SECTION shapes from their dimensions:
// area, centroidal second moments, torsion constant and, for the thin-walled
// PIPE, I and BOX profiles, the integration fibres, stress output points and
// shear centre. Pure geometry: the caller parses the dimensions and turns a
// refusal into a deck diagnostic.
//
// Section coordinates: x along the local 1-direction, y along the local
// 2-direction. I11 is the integral of (y - yc)^2 dA, I22 that of (x - xc)^2 dA.

#include <string>
#include <vector>

#include "model/mesh_records.hpp"

namespace quellarion {

struct BeamSectionProperties {
    double area = 0.0;
    double i11 = 0.0;
    double i22 = 0.0;
    double torsion_j = 0.0;
    bool has_profile = false;
    BeamProfileGeom profile;
    // Empty when the dimensions give a section; else why they do not.
    std::string refusal;
};

// Torsion constant of a solid a x b rectangle (series fit; 0 unless both > 0).
double rect_torsion_constant(double a, double b);

// dims: a, b (width along x, height along y).
BeamSectionProperties rect_section(double a, double b);
// r: radius.
BeamSectionProperties circ_section(double r);
// Thin-walled tube: outer radius r, wall thickness t; 0 < t < r.
BeamSectionProperties pipe_section(double r, double t);
// l: origin above the bottom edge, h: height, b1/t1 bottom flange, b2/t2 top
// flange, t3 web thickness.
BeamSectionProperties i_section(double l, double h, double b1, double b2, double t1, double t2,
                                double t3);
// a: width along x, b: height along y, t1 right, t2 top, t3 left, t4 bottom
// wall; t2..t4 not above 0 take t1.
BeamSectionProperties box_section(double a, double b, double t1, double t2, double t3, double t4);

// The wall mid-lines of a box and the moment about the profile origin of the
// closed-cell shear flow for an open-section flow density
// -(ca (x - xc) + cb (y - yc)) t. The walls run counter-clockwise: right,
// top, left, bottom.
struct BoxMidlines {
    double x1 = 0.0, x3 = 0.0, y2 = 0.0, y4 = 0.0;
    double t1 = 0.0, t2 = 0.0, t3 = 0.0, t4 = 0.0;
    double xc = 0.0, yc = 0.0;
};
double box_shear_flow_moment(const BoxMidlines& box, double ca, double cb);

}  // namespace quellarion
