#pragma once
// The one place that prepares the console for the solver's UTF-8 messages.

namespace quellarion {

// Called first thing in main. Linux terminals take UTF-8 bytes as they are,
// so there is nothing to switch; the call exists so callers stay portable.
void init_console_utf8();

}  // namespace quellarion
