#pragma once
// The connection types of a connector section and what each does to the six
// relative-motion components (1-3 translations, 4-6 rotations about local axes).
#include <array>
#include <string>

namespace quellarion {

enum class ConnectorKind : unsigned char { unchanged = 0, available = 1, constrained = 2 };

// Kinds a type sets, component by component; null for a type no kernel knows.
const std::array<ConnectorKind, 6>* connection_type_kinds(const std::string& upper_type);

}  // namespace quellarion
