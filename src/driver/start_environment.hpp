#pragma once
// Settings that are read once, when the process loads: the program starts
// itself again with them unless the user chose.
// - OMP_WAIT_POLICY=passive: spinning idle OpenMP threads slow the BLAS
//   threads of the factorisation badly.
// - glibc.malloc.hugetlb=1 (GLIBC_TUNABLES): the heap on transparent huge
//   pages where the system leaves them to the program, so that the model's
//   maps and the large arrays are faulted in and released at exit in 2 MB
//   pages instead of 4 KB ones. A set-user-id start ignores the C library's
//   tunables, so none is added then.
// Runs before the C library has taken over the environment and before any
// shared library's constructor: plain C only, no stdio.

namespace quellarion {

// The environment for the second start, or nullptr when envp already has
// both settings (or the memory for it is not there). The array and the
// strings this function adds are allocated with malloc and live until exec.
char** start_environment(char** envp, bool secure);

}  // namespace quellarion
