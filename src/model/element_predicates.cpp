#include "model/element_predicates.hpp"

#include "model/model.hpp"

namespace quellarion {

bool is_thermal_solid(const std::string& t) noexcept {
    return type_is_one_of(t, "DC3D4", "DC3D6", "DC3D8", "DC3D10", "DC3D15", "DC3D20");
}

bool is_solid(const std::string& t) noexcept {
    return type_is_one_of(t, "C3D4", "C3D6", "C3D8", "C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "C3D10", "C3D10M",
                          "C3D15", "C3D20", "C3D20R", "CPS6", "CPS6M", "CPS8", "CPS8R") ||
           is_thermal_solid(t);
}

bool is_tet4(const std::string& t) noexcept { return type_is_one_of(t, "C3D4", "DC3D4"); }
bool is_tet10(const std::string& t) noexcept { return type_is_one_of(t, "C3D10", "C3D10M", "DC3D10"); }
bool is_wedge6(const std::string& t) noexcept { return type_is_one_of(t, "C3D6", "DC3D6"); }
bool is_wedge15(const std::string& t) noexcept { return type_is_one_of(t, "C3D15", "DC3D15"); }
bool is_c3d8r(const std::string& t) noexcept { return type_is_one_of(t, "C3D8R", "C3D8RH"); }
bool is_hex20(const std::string& t) noexcept { return type_is_one_of(t, "C3D20", "C3D20R", "DC3D20"); }

bool is_plane_strain(const std::string& t) noexcept {
    return type_is_one_of(t, "CPE3", "CPE4", "CPE4I", "CPE4R");
}

bool is_plane_stress(const std::string& t) noexcept {
    return type_is_one_of(t, "CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R");
}

bool is_plane2d(const std::string& t) noexcept {
    return is_plane_strain(t) || is_plane_stress(t) || type_is_one_of(t, "CAX3", "CAX4", "CAX4R");
}

bool is_cpe4(const std::string& t) noexcept { return type_is_one_of(t, "CPE4", "CPE4I"); }
bool is_cps6(const std::string& t) noexcept { return type_is_one_of(t, "CPS6", "CPS6M"); }
bool is_cps8(const std::string& t) noexcept { return type_is_one_of(t, "CPS8", "CPS8R"); }

bool is_shell(const std::string& t) noexcept {
    return type_is_one_of(t, "S3", "S3R", "S4", "S4R", "S8R", "S8R5", "S9R5", "STRI65", "SAX1", "SAX2", "SAXA12",
                          "SAXA22");
}

bool is_beam(const std::string& t) noexcept {
    return type_is_one_of(t, "B21", "B23", "B31", "B32", "B33", "B31OS", "B32OS");
}

bool is_structural_skip_solid(const std::string& t) noexcept {
    return is_shell(t) || is_beam(t) ||
           type_is_one_of(t, "M3D3", "M3D4", "T2D2", "T3D2", "MASS", "ROTARYI", "SPRING1", "SPRING2", "SPRINGA",
                          "CONN3D2", "DCOUP3D");
}

bool model_has_3d_solids(const Model& model) noexcept {
    for (const auto& [id, element] : model.elements) {
        if (type_is_one_of(element.type, "C3D4", "C3D6", "C3D8", "C3D8R", "C3D8I", "C3D8RH", "C3D8IH", "DC3D4",
                           "DC3D6")) {
            return true;
        }
    }
    return false;
}

}  // namespace quellarion
