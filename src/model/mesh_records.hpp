#pragma once
// Mesh-level records: elements, surfaces, orientations, nodal transforms,
// beam profiles and non-structural mass. Plain value types.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/element_kind.hpp"

namespace quellarion {

struct Element {
    std::string type = "C3D8";
    // The id of `type` in the element traits table, set with it by the reader.
    ElementKind kind = ElementKind::C3D8;
    std::vector<std::int32_t> nodes;
    // Settled by the final pass for C3D8R/C3D8RH from the section controls.
    bool hourglass_enhanced = false;
    double hourglass_scale = 1.0;
    bool hourglass_given = false;
    // The deck named a hybrid alias (e.g. "C3D8H"); `type` holds the base name.
    bool hybrid = false;
    std::string source;
    std::int32_t line = 0;
    std::array<std::int32_t, 2> end_releases{0, 0};
};

struct SurfaceDef {
    std::string name;
    std::vector<std::pair<std::int32_t, std::int32_t>> faces;  // (element, face), faces from 1
    std::vector<std::int32_t> face_signs;                      // -1 for SNEG, +1 otherwise
    std::vector<std::int32_t> nodes;                           // node-based surfaces
};

// Material-direction form of *ORIENTATION.
struct OrientDef {
    std::string name;
    std::array<double, 3> a{1.0, 0.0, 0.0};
    std::array<double, 3> b{0.0, 1.0, 0.0};
    std::array<double, 3> c{0.0, 0.0, 1.0};
    bool relative = false;
    bool third_is_origin = false;
};

// Connector / kinematic-coupling / composite-shell form of *ORIENTATION.
struct OrientationDef {
    std::string name;
    std::string definition = "COORDINATES";
    std::string system = "RECTANGULAR";
    // Unit local axes 1, 2, 3 in global coordinates, three doubles each.
    std::array<double, 9> axes{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::int32_t rotation_axis = 1;
};

struct TransformDef {
    std::string nset;
    std::string type = "R";
    std::array<double, 3> a{1.0, 0.0, 0.0};
    std::array<double, 3> b{0.0, 1.0, 0.0};
};

struct BeamFiberPt {
    double x = 0.0;
    double y = 0.0;
    double area = 0.0;
};

struct BeamOutputPt {
    double x = 0.0;
    double y = 0.0;
    double tx = 0.0;
    double ty = 0.0;
};

struct BeamProfileGeom {
    std::string shape;
    // area, first moment (axis 1), first moment (axis 2), second moment about
    // axis 1, about axis 2, product moment, torsion constant, shear factors 1
    // and 2, shear centre x (BOX only), shear-centre offset y.
    std::array<double, 11> section_values{0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                          0.0, 0.85, 0.85, 0.0, 0.0};
    // Positions in section_values. Section coordinates: x along the local
    // 1-direction, y along the 2-direction; moments about the profile origin.
    enum Value : std::size_t {
        kArea = 0,
        kFirstMomentY = 1,      // integral of y dA
        kFirstMomentX = 2,      // integral of x dA
        kSecondMomentYY = 3,    // integral of y^2 dA
        kSecondMomentXX = 4,    // integral of x^2 dA
        kProductMomentXY = 5,   // integral of x y dA
        kTorsionJ = 6,
        kShearFactor1 = 7,
        kShearFactor2 = 8,
        kShearCenterX = 9,      // 0 unless computed (BOX)
        kShearCenterY = 10,     // the shear-centre offset (I, BOX)
    };
    double value(Value v) const { return section_values[v]; }
    double& value(Value v) { return section_values[v]; }
    std::vector<BeamFiberPt> fibers;
    std::vector<BeamOutputPt> output_points;
};

// What a *NONSTRUCTURAL MASS that is not a total mass is spread over.
enum class NonstructPer : std::uint8_t { none, volume, area, length };

struct NonstructMass {
    std::string elset;
    double mass = 0.0;
    bool total_mass = true;  // false for a mass per unit volume, area or length
    NonstructPer per = NonstructPer::none;  // none with total_mass
};

}  // namespace quellarion
