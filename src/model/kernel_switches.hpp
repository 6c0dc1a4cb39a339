#pragma once
// The developer switches the kernels below the assembly read, one record per
// room. driver/developer_switches fills them once at the run's start and the
// run hands them down in KernelContext; a default record is "no switch set",
// which is what an empty environment gives.
//
// Adding a switch: a field here in its room's section (named for what it
// does, the switch name and rule in its comment, the default in place), one
// line in that room's reader in driver/developer_switches.cpp, and the kernel
// reads ctx.<room>-><field>.
#include <cstdint>
#include <string>

namespace quellarion {

// ---- model/ ---------------------------------------------------------------
struct ModelSwitches {
};

// ---- materials/ -----------------------------------------------------------
struct MaterialSwitches {
};

// ---- elements/ ------------------------------------------------------------
struct ElementSwitches {
};

// ---- structural/ ----------------------------------------------------------
struct StructuralSwitches {
};

// ---- assembly/ ------------------------------------------------------------
struct AssemblySwitches {
};

// The records of a context built without a run: no switch set.
inline const ModelSwitches kNoModelSwitches{};
inline const MaterialSwitches kNoMaterialSwitches{};
inline const ElementSwitches kNoElementSwitches{};
inline const StructuralSwitches kNoStructuralSwitches{};
inline const AssemblySwitches kNoAssemblySwitches{};

}  // namespace quellarion
