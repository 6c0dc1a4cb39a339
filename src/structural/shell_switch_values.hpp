#pragma once
// Numeric developer switches of the shell room read the C way: unset gives the
// default, a value that is not a number gives 0.
#include <optional>

#include "base/env_switches.hpp"

namespace quellarion {

inline double shell_switch_number(const char* name, double fallback) {
    if (!env_value(name)) return fallback;
    return env_real_prefix(name).value_or(0.0);
}

}  // namespace quellarion
