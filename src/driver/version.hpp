/*
 * Exposes the QLR_VERSION macro, which must be defined beforehand, as a typed constant.
 */
#pragma once

namespace quellarion {

inline constexpr const char* kVersion = QLR_VERSION;

}  // namespace quellarion
