/*
 * Defines the console preparation call, whose body does nothing.
 */
#include "driver/console_utf8.hpp"

namespace quellarion {

void init_console_utf8() {}

}  // namespace quellarion
