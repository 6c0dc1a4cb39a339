#pragma once
// Element-type families by name, read from the element traits table
// (model/element_traits.hpp). Every name is compared whole and
// case-sensitively: "c3d8", "C3D8 " and "C3D8H" (an unmapped hybrid alias)
// belong to no family.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quellarion {

struct Model;

// Whether type is one of the literal names, each compared whole. The lengths
// are known when it is compiled, so each comparison becomes a length test and
// a fixed-size compare of the characters: per-element checks of a large model
// call it many times.
template <std::size_t... N>
inline bool type_is_one_of(std::string_view type, const char (&... names)[N]) noexcept {
    return ((type.size() == N - 1 && std::memcmp(type.data(), names, N - 1) == 0) || ...);
}

bool is_solid(const std::string& type) noexcept;
bool is_thermal_solid(const std::string& type) noexcept;
bool is_tet4(const std::string& type) noexcept;
bool is_tet10(const std::string& type) noexcept;
bool is_wedge6(const std::string& type) noexcept;
bool is_wedge15(const std::string& type) noexcept;
bool is_c3d8r(const std::string& type) noexcept;
bool is_hex20(const std::string& type) noexcept;
bool is_plane2d(const std::string& type) noexcept;
bool is_plane_strain(const std::string& type) noexcept;
bool is_plane_stress(const std::string& type) noexcept;
bool is_cpe4(const std::string& type) noexcept;
bool is_cps6(const std::string& type) noexcept;
bool is_cps8(const std::string& type) noexcept;
bool is_shell(const std::string& type) noexcept;
bool is_beam(const std::string& type) noexcept;
bool is_structural_skip_solid(const std::string& type) noexcept;

// True when some element is a first-order 3-D solid (a narrower list than
// is_solid: quadratic solids, DC3D8 and up, and plane types do not count).
bool model_has_3d_solids(const Model& model) noexcept;

}  // namespace quellarion
