#pragma once
// Running the built program: the shared helpers (run_program, RunningProgram,
// slurp) live in support/test_support.hpp.
#include "support/test_support.hpp"
