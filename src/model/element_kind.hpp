#pragma once
// The element types the house knows, as a small id stored on each element
// (see model/element_traits.hpp for what each one is and can do).
#include <cstdint>

namespace quellarion {

enum class ElementKind : std::uint8_t {
    unknown,
    // 3-D continua
    C3D4, C3D6, C3D8, C3D8R, C3D8RH, C3D8I, C3D8IH, C3D10, C3D10M, C3D15, C3D20, C3D20R,
    // heat-transfer continua
    DC3D4, DC3D6, DC3D8, DC3D10, DC3D15, DC3D20,
    // plane strain, plane stress, axisymmetric
    CPE3, CPE4, CPE4R, CPE4I,
    CPS3, CPS4, CPS4R, CPS4I, CPS6, CPS6M, CPS8, CPS8R,
    CAX3, CAX4, CAX4R,
    // shells
    S3, S3R, S4, S4R, S8R, S8R5, S9R5, STRI65, SAX1, SAX2, SAXA12, SAXA22,
    // beams, trusses, membranes
    B21, B23, B31, B33, B32, B31OS, B32OS, T2D2, T3D2, M3D3, M3D4,
    // discrete and reference elements
    SPRING1, SPRING2, SPRINGA, CONN3D2, MASS, ROTARYI, DCOUP3D,
    // rigid surfaces
    R2D2, R3D3, R3D4,
    count_
};

}  // namespace quellarion
