#pragma once
// The element types whose kernels exist. The reader refuses any other type at
// its *ELEMENT line, so that a check run tells the truth about a deck; each
// kernel that lands adds its type here.
#include <string>

namespace quellarion {

// Stored type (after the hybrid aliases) with stiffness, thermal force and
// nodal strain and stress recovery in a linear static run.
bool stress_kernel_built(const std::string& type);
// Stored type with a conduction kernel in a steady heat run.
bool conduction_kernel_built(const std::string& type);

}  // namespace quellarion
