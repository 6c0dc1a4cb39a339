/*
 * Tells which of a connector's six relative motions a connection type frees, locks or leaves
 * alone, by scanning one constant table.
 */
#include "model/connection_types.hpp"

namespace quellarion {

namespace {

constexpr ConnectorKind K = ConnectorKind::unchanged;
constexpr ConnectorKind A = ConnectorKind::available;
constexpr ConnectorKind C = ConnectorKind::constrained;

struct TypeRow {
    const char* name;
    std::array<ConnectorKind, 6> kinds;
};

// HINGE, for example, locks every component but 4, while REVOLUTE treats the rotations alike and
// leaves the translations unchanged.
constexpr TypeRow kTypes[] = {
    {"AXIAL", {A, K, K, K, K, K}},     {"CARTESIAN", {A, A, A, K, K, K}},   {"SLOT", {A, C, C, K, K, K}},
    {"JOIN", {C, C, C, K, K, K}},      {"CARDAN", {K, K, K, A, A, A}},      {"ROTATION", {K, K, K, A, A, A}},
    {"REVOLUTE", {K, K, K, A, C, C}},  {"UNIVERSAL", {K, K, K, A, C, A}},   {"HINGE", {C, C, C, A, C, C}},
    {"UJOINT", {C, C, C, A, C, A}},    {"CYLINDRICAL", {A, C, C, A, C, C}}, {"TRANSLATOR", {A, C, C, C, C, C}},
    {"BEAM", {C, C, C, C, C, C}},      {"WELD", {C, C, C, C, C, C}},        {"BUSHING", {A, A, A, A, A, A}},
};

}  // namespace

// The comparison is exact, so a lower-case name finds nothing; the pointer refers to static
// storage and must not be freed.
const std::array<ConnectorKind, 6>* connection_type_kinds(const std::string& upper_type) {
    for (const TypeRow& r : kTypes)
        if (upper_type == r.name) return &r.kinds;
    return nullptr;
}

}  // namespace quellarion
