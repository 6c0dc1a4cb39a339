#include "driver/developer_switches.hpp"

#include <utility>

namespace quellarion {

namespace {

// One reader per room below; each reads its room's switches and nothing else,
// so that each room's section can change on its own.

// ---- model/ ---------------------------------------------------------------
ModelSwitches read_model_switches(const SwitchLookup&) {
    ModelSwitches s;
    return s;
}

// ---- materials/ -----------------------------------------------------------
MaterialSwitches read_material_switches(const SwitchLookup&) {
    MaterialSwitches s;
    return s;
}

// ---- elements/ ------------------------------------------------------------
ElementSwitches read_element_switches(const SwitchLookup&) {
    ElementSwitches s;
    return s;
}

// ---- structural/ ----------------------------------------------------------
StructuralSwitches read_structural_switches(const SwitchLookup&) {
    StructuralSwitches s;
    return s;
}

// ---- assembly/ ------------------------------------------------------------
AssemblySwitches read_assembly_switches(const SwitchLookup&) {
    AssemblySwitches s;
    return s;
}

// ---- solvers/: multigrid --------------------------------------------------
MultigridSwitches read_multigrid_switches(const SwitchLookup& get) {
    MultigridSwitches s;
    s.block_size = switch_word(get("QLR_AMGCL_BLOCK_SIZE"), {"3", "6"}, "3", "QLR_AMGCL_BLOCK_SIZE只能为3或6");
    s.scaling = switch_word(get("QLR_AMGCL_SCALING"), {"none", "diagonal"}, "none",
                            "QLR_AMGCL_SCALING只能为none或diagonal");
    s.tolerance = switch_leading_positive_number(get("QLR_AMGCL_TOL"), 1e-8);
    s.max_iterations = switch_leading_positive_integer(get("QLR_AMGCL_MAXITER"), 0);
    s.verbose = switch_flag_set(get("QLR_AMGCL_VERBOSE"));
    s.damped_jacobi = get("QLR_AMGCL_RELAXATION").value_or("") == "damped_jacobi";
    s.assembly = switch_word(get("QLR_AMGCL_ASSEMBLY"), {"auto", "csr", "triplet"}, "triplet",
                             "QLR_AMGCL_ASSEMBLY只能为auto、csr或triplet");
    s.nullspace = switch_word(get("QLR_AMGCL_NULLSPACE"), {"none", "scalar", "rigid"}, "none",
                              "QLR_AMGCL_NULLSPACE只能为none、scalar或rigid");
    return s;
}

// ---- static/: increment control -------------------------------------------
IncrementSwitches read_increment_switches(const SwitchLookup& get) {
    IncrementSwitches s;
    s.du_box_fraction = switch_leading_positive_number(get("QLR_NLGEOM_DU_BOX_FRAC"), 0.4);
    s.plastic_spring_dt_target =
        switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_PLASTIC_DT_SUB"), 0.0012);
    s.table_event_dt = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_TABLE_EVENT_DT"), 5e-5);
    s.table_cross_dt = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_TABLE_CROSS_DT"), 2e-5);
    s.extrap_arclength_ds = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS"), 0.04);
    s.extrap_arclength_weight = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_W"), 2.0);
    s.plastic_spring_substep = switch_flag_begins_with_1(get("QUELLARION_PLASTIC_SPRING_SUBSTEP"));
    const SwitchValue dt_max = get("QLR_STATIC_DT_MAX");
    s.static_dt_max_set = switch_flag_set(dt_max);
    s.static_dt_max = switch_positive_number(dt_max, 0.0);
    s.dt_cap_full_increments = switch_flag_set(get("QLR_DTCAP_FULL_INC"));
    return s;
}

}  // namespace

DeveloperSwitches read_developer_switches(const SwitchLookup& lookup) {
    DeveloperSwitches d;
    // Every lookup passes here, so what was set is recorded once, by name.
    const SwitchLookup get = [&lookup, &d](const char* name) {
        SwitchValue v = lookup(name);
        if (v) d.set[name] = *v;
        return v;
    };
    d.model = read_model_switches(get);
    d.materials = read_material_switches(get);
    d.elements = read_element_switches(get);
    d.structural = read_structural_switches(get);
    d.assembly = read_assembly_switches(get);
    d.multigrid = read_multigrid_switches(get);
    d.increments = read_increment_switches(get);
    return d;
}

DeveloperSwitches read_process_developer_switches() {
    return read_developer_switches(process_environment_lookup());
}

std::vector<std::string> developer_switch_log_lines(const DeveloperSwitches& switches) {
    std::vector<std::string> lines;
    if (switches.set.empty()) return lines;
    lines.push_back("developer_switches set=" + std::to_string(switches.set.size()));
    for (const auto& [name, value] : switches.set) lines.push_back("  " + name + "=" + value);
    return lines;
}

KernelContext kernel_context_of(const DeveloperSwitches& switches) {
    KernelContext ctx;
    ctx.model = &switches.model;
    ctx.materials = &switches.materials;
    ctx.elements = &switches.elements;
    ctx.structural = &switches.structural;
    ctx.assembly = &switches.assembly;
    return ctx;
}

}  // namespace quellarion
