#pragma once
// The developer switches of the multigrid backend (QLR_AMGCL_*), read once at
// the run's start (driver/developer_switches); a default record is "no switch
// set". The solver reads the solve's switches, the static run's backend the
// assembly and nullspace choices.
#include <cstdint>

#include "base/env_switches.hpp"

namespace quellarion {

struct MultigridSwitches {
    // QLR_AMGCL_BLOCK_SIZE, word "3" or "6"; refused at the solve otherwise.
    WordSwitch block_size{"3", ""};
    // QLR_AMGCL_SCALING, word "none" or "diagonal"; refused at the solve otherwise.
    WordSwitch scaling{"none", ""};
    // QLR_AMGCL_TOL, leading positive number.
    double tolerance = 1e-8;
    // QLR_AMGCL_MAXITER, leading positive whole number; 0 when not given, the
    // solve then takes its size-based cap.
    std::int64_t max_iterations = 0;
    // QLR_AMGCL_VERBOSE, set at all.
    bool verbose = false;
    // QLR_AMGCL_RELAXATION, exactly "damped_jacobi" (any other value: the default smoother).
    bool damped_jacobi = false;
    // QLR_AMGCL_ASSEMBLY, word "auto", "csr" or "triplet"; refused at the backend otherwise.
    WordSwitch assembly{"triplet", ""};
    // QLR_AMGCL_NULLSPACE, word "none", "scalar" or "rigid"; refused at the backend otherwise.
    WordSwitch nullspace{"none", ""};
};

}  // namespace quellarion
