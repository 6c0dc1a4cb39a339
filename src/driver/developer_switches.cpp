#include "driver/developer_switches.hpp"

#include <cstdlib>
#include <utility>

namespace quellarion {

namespace {

// One reader per room below; each reads its room's switches and nothing else,
// so that each room's section can change on its own.

// ---- model/ ---------------------------------------------------------------
ModelSwitches read_model_switches(const SwitchLookup& get) {
    ModelSwitches s;
    s.element_lookup = switch_word(get("QLR_ELEMENT_LOOKUP"), {"index", "scan"}, "index",
                                   "QLR_ELEMENT_LOOKUP只能为index或scan");
    return s;
}

// ---- materials/ -----------------------------------------------------------
MaterialSwitches read_material_switches(const SwitchLookup& get) {
    MaterialSwitches s;
    s.hyperfoam_fit_trace = switch_flag_set(get("QLR_HF_DEBUG"));
    return s;
}

// ---- elements/ ------------------------------------------------------------
// An integer by the atoi rule when set (no leading number reads as 0), else the default.
int atoi_switch(const SwitchValue& v, int fallback) {
    if (!v) return fallback;
    return static_cast<int>(switch_whole_prefix(v).value_or(0));
}

C3D10MSettings read_c3d10m_switches(const SwitchLookup& get) {
    C3D10MSettings s;
    if (const SwitchValue v = get("QV_C3D10M_ATRI")) s.corner_weight = *v == "m16" ? -0.0625 : -0.06666666666666667;
    if (const SwitchValue v = get("QV_C3D10M_C0")) s.c0 = std::atof(v->c_str());
    if (const SwitchValue v = get("QV_C3D10M_REC")) {
        const std::string& m = *v;
        s.rec_mode = m == "tet10"       ? 1
                     : m == "corner"    ? 2
                     : m == "hexn"      ? 3
                     : m == "glin"      ? 5
                     : m == "component" ? 6
                                        : 0;
    }
    if (const SwitchValue v = get("QV_C3D10M_PT")) s.one_point = *v == "1";
    if (const SwitchValue v = get("QV_C3D10M_MB")) s.mb_centre = *v == "patent";
    if (const SwitchValue v = get("QV_C3D10M_HG")) s.hg_volume = *v == "vol";
    return s;
}

C3D8RPlasticSwitches read_c3d8r_plastic_switches(const SwitchLookup& get) {
    C3D8RPlasticSwitches s;
    s.finite = switch_flag_set(get("QLR_C3D8R_PLASTIC_FINITE"));
    s.gamma_hg = switch_flag_set(get("QLR_C3D8R_PLASTIC_GAMMA_HG"));
    s.mixed_hg = switch_flag_set(get("QLR_C3D8R_PLASTIC_MIXED_HG"));
    s.hg_dep = switch_flag_set(get("QLR_C3D8R_PLASTIC_HG_DEP"));
    const SwitchValue blend = get("QLR_C3D8R_PLASTIC_HG_DEP_BLEND");
    s.hg_dep_blend_set = switch_flag_set(blend);
    s.hg_dep_blend = switch_real_prefix(blend).value_or(0.0);
    if (s.hg_dep_blend_set && s.hg_dep_blend >= 0.0 && s.hg_dep_blend <= 1.0) s.mixed_blend = s.hg_dep_blend;
    s.mixed_analytic = switch_flag_set(get("QLR_C3D8R_PLASTIC_HG_ANALYTIC"));
    s.updated_hg = switch_flag_set(get("QLR_C3D8R_PLASTIC_UPDATED_HG"));
    s.gamma_force = switch_flag_set(get("QLR_C3D8R_PLASTIC_GAMMA_FORCE"));
    return s;
}

ElementSwitches read_element_switches(const SwitchLookup& get) {
    ElementSwitches s;
    s.c3d10m = read_c3d10m_switches(get);
    s.c3d8r_plastic = read_c3d8r_plastic_switches(get);
    s.c3d8i_corner_recovery = switch_flag_set(get("QLR_C3D8I_CORNER_DIRECT"));
    s.c3d8i_eas_trace = switch_flag_set(get("QLR_C3D8I_EAS_DEBUG"));
    s.c3d8i_plastic_bbar = switch_flag_set(get("QLR_C3D8I_PLASTIC_BBAR"));
    s.foam_full_eas = switch_flag_nonzero(get("QLR_C3D8R_ENH_FOAM_FULL_EAS"));
    s.hybrid_deviatoric_mode = atoi_switch(get("QLR_C3D8H_DEV"), 3);
    s.hybrid_output_bits = atoi_switch(get("QLR_C3D8H_OUT"), 3);
    s.foam_hourglass_mode = atoi_switch(get("QLR_FOAM_HG_MODE"), 1);
    s.plane_tangent_trace_element = switch_whole_prefix(get("QUELLARION_DEBUG_D_EID"));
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
