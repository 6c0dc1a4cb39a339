#pragma once
// The one section lookup of trusses and beams. The stiffness dispatcher, the
// force kernels and the recovery all read A, I11, I22, J, n1, the shape name and
// the profile through here, so that one element never sees two sections.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"

namespace quellarion {

struct Model;
struct BeamProfileGeom;

inline constexpr double kFourPi = 12.566370614359172;

struct StructuralSection {
    std::string elset;
    double area = 1.0;
    double i11 = 0.0;  // about n1 (integral of z^2)
    double i22 = 0.0;  // about n2 (integral of y^2)
    double torsion = 0.0;
    std::array<double, 3> n1{0.0, 0.0, -1.0};
    std::string shape;                        // "RECT", "CIRC", ... or empty
    const BeamProfileGeom* profile = nullptr;  // null when the set has none
    bool area_given = false;
    bool i11_given = false;
};

// By the element's set, then by the name after its first '.', then the
// defaults: A 1.0, I11 A^2/(4 pi) when not above 0, I22 I11 when not above 0,
// J I11 + I22 when missing or not above 0, n1 (0, 0, -1). Never another set's value.
StructuralSection structural_section(const Model& model, std::int32_t element_id);

// One warning per element set of trusses and beams whose area (and, for beams,
// I11) falls back to a default, and per set of B32 elements, whose nodal
// strains and stresses are reported as zero.
std::vector<InputWarning> structural_section_warnings(const Model& model);

}  // namespace quellarion
