#pragma once
// Refuses bad initial geometry before anything is assembled: undefined nodes on
// any element, and 8-node hexahedra with a non-positive or non-finite Jacobian.
#include <array>
#include <cstdint>

namespace quellarion {

struct Model;

struct GeometryPreflightResult {
    std::int32_t checked_elements = 0;
    std::int32_t checked_hex8_elements = 0;
    std::int32_t checked_integration_points = 0;
    double min_detJ = 0.0;
    std::int32_t min_detJ_eid = 0;
    std::array<double, 3> min_detJ_point = {0.0, 0.0, 0.0};
};

// Throws InputError (INVALID_ELEMENT_GEOMETRY, keyword "*ELEMENT") at the first
// offending element.
GeometryPreflightResult validate_initial_element_geometry(const Model& model);

}  // namespace quellarion
