#pragma once
// Every developer switch of a run, read once at its start into one typed
// record per room; nothing below the run reads the environment for them.
#include <map>
#include <string>
#include <vector>

#include "base/env_switches.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "driver/run_switches.hpp"
#include "input/input_switches.hpp"
#include "model/kernel_context.hpp"
#include "model/kernel_switches.hpp"
#include "model/shell_switches.hpp"
#include "model/spring_continuation_switches.hpp"
#include "solvers/multigrid_switches.hpp"

namespace quellarion {

struct DeveloperSwitches {
    // Kernels' rooms (handed down in KernelContext).
    ModelSwitches model;
    MaterialSwitches materials;
    ElementSwitches elements;
    StructuralSwitches structural;
    AssemblySwitches assembly;
    ShellSwitches shells;
    ResultsSwitches results;
    // Contact (handed to the penalty assembly by the Newton iterations).
    ContactSwitches contact;
    // The solvers and the static run's loops.
    MultigridSwitches multigrid;
    IncrementSwitches increments;
    NewtonSwitches newton;
    ArcLengthSwitches arclength;
    // The deck reader (handed to parse_inp).
    InputSwitches input;
    // The spring continuation: the kernels' (KernelContext::springs) and the
    // static run's loops'.
    SpringContinuationSwitches springs;

    // Every switch the reader found set, by name, with its value as given.
    std::map<std::string, std::string> set;
};

// Reads every switch through lookup (name -> value, nullopt when unset), each
// name once, each with its rule.
DeveloperSwitches read_developer_switches(const SwitchLookup& lookup);

// The switches of this process: read_developer_switches of the environment.
DeveloperSwitches read_process_developer_switches();

// The .log's record of the switches that were set, "name=value" after a
// heading line; empty when none is set, so such a run's .log is unchanged.
std::vector<std::string> developer_switch_log_lines(const DeveloperSwitches& switches);

// The kernels' view of the record; it points into switches, which must outlive it.
KernelContext kernel_context_of(const DeveloperSwitches& switches);

}  // namespace quellarion
