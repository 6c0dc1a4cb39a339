/*
 * Plain data records, without methods, that hold one output instant each: one type for the
 * mechanical fields, one for the heat fields. A frame carries its time and increment, then a
 * separate ordered map for each quantity. An empty map or a missing id therefore means that no
 * value was stored, which differs from a stored zero.
 */
#pragma once
// Output frames of the static and heat runs. Tensors are ordered
// 11, 22, 33, 12, 13, 23.

#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

namespace quellarion {

using ElementNodeKey = std::pair<std::int32_t, std::int32_t>;  // (element id, node id)
// (section point, node id, element id)
using BeamSectionKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

struct BeamSectionResult {
    std::array<double, 6> strain{};
    std::array<double, 6> stress{};
    double y = 0.0;  // section coordinates of the point
    double z = 0.0;
};

struct FieldResult {
    double time = 0.0;
    std::int32_t increment = 0;
    std::map<std::int32_t, std::array<double, 3>> nodal_u;
    std::map<std::int32_t, std::array<double, 6>> nodal_e;
    std::map<std::int32_t, std::array<double, 6>> nodal_s;
    std::map<std::int32_t, double> nodal_mises;
    std::map<std::int32_t, double> nodal_eprin1;
    // Keyed by element and node, so a node shared by elements 7 and 8 keeps two values, under (7,
    // 12) and (8, 12), where nodal_e has room for one. Iteration runs through all nodes of one
    // element before the next.
    std::map<ElementNodeKey, std::array<double, 6>> elnodal_e;
    std::map<ElementNodeKey, std::array<double, 6>> elnodal_s;
    std::map<std::int32_t, double> element_peeq;
    std::map<std::int32_t, std::array<double, 6>> element_pe;
    // Equivalent plastic strain and plastic strain averaged at the nodes.
    std::map<std::int32_t, double> nodal_peeq;
    std::map<std::int32_t, std::array<double, 6>> nodal_plastic_strain;
    std::map<ElementNodeKey, double> elnodal_peeq;
    std::map<ElementNodeKey, std::array<double, 6>> elnodal_pe;
    std::map<ElementNodeKey, std::array<double, 6>> section_tensors_1;
    std::map<ElementNodeKey, std::array<double, 6>> section_tensors_2;
    std::map<ElementNodeKey, std::array<double, 6>> section_tensors_3;
    std::map<ElementNodeKey, std::array<double, 6>> section_tensors_4;
    std::map<ElementNodeKey, std::array<double, 6>> section_tensors_5;
    std::map<ElementNodeKey, double> section_values_1;
    std::map<ElementNodeKey, double> section_values_2;
    std::map<ElementNodeKey, double> section_values_3;
    // Keyed by a single id, so a second value written for the same id replaces the first.
    std::map<std::int32_t, double> contact_copen;
    std::map<std::int32_t, double> contact_cpres;
    std::map<std::int32_t, double> contact_cshear1;
    std::map<std::int32_t, double> contact_cshear2;
    std::map<std::int32_t, double> contact_cnormf;
    std::map<std::int32_t, double> contact_carea;
    std::map<std::int32_t, double> contact_cslip1;
    std::map<std::int32_t, double> contact_cslip2;
    std::map<std::int32_t, double> contact_cstatus;
    // The section point leads the key, so iteration groups by point, not by element: (1, 5, 9)
    // comes before (2, 5, 3).
    std::map<BeamSectionKey, BeamSectionResult> beam_sections;
};

struct ThermalFieldResult {
    double time = 0.0;
    std::int32_t increment = 0;
    // Reading with operator[] would insert a zero for an absent id; use find to keep absence
    // visible.
    std::map<std::int32_t, double> temperature;
    std::map<std::int32_t, std::array<double, 3>> nodal_gradient;
    std::map<std::int32_t, std::array<double, 3>> nodal_flux;
    std::map<ElementNodeKey, std::array<double, 3>> elnodal_gradient;
    std::map<ElementNodeKey, std::array<double, 3>> elnodal_flux;
};

}  // namespace quellarion
