#include "driver/developer_switches.hpp"

#include <cstdlib>
#include <optional>
#include <string>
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
StructuralSwitches read_structural_switches(const SwitchLookup& get) {
    StructuralSwitches s;
    s.ply_angle_sign = switch_leading_number_or_zero(get("QLR_COMP_ANGLE_SIGN"), 1.0);
    s.ply_angle_offset_degrees = switch_leading_number_or_zero(get("QLR_COMP_BASE_DEG"), 0.0);
    s.orientation_first_axis = switch_flag_set(get("QLR_COMP_ORI_AXIS1"));
    s.flip_coupling_sign = switch_flag_set(get("QLR_COMP_ZFLIP"));
    const SwitchValue ks = get("QLR_COMP_KS");
    s.fixed_shear_factor_set = switch_flag_set(ks);
    s.fixed_shear_factor = switch_leading_number_or_zero(ks, 0.0);
    s.composite_debug = switch_flag_set(get("QLR_COMP_DBG"));
    s.composite_s4_without_laminate = switch_flag_set(get("QLR_COMP_S4_NOSTRUCT"));
    const std::string route = get("QLR_S4_ROUTE").value_or("");
    s.s4_force_route = route == "off" ? S4ForceRoute::never
                       : route == "warp" ? S4ForceRoute::warped
                                         : S4ForceRoute::always;
    s.s4_warp_tolerance = switch_leading_number_or_zero(get("QLR_S4_WARP_TOL"), 1e-4);
    s.rect_beam_corner_stress = get("QLR_DIAGNOSTIC_RECT_NORMAL").value_or("") == "1";
    return s;
}

// ---- structural/: shells --------------------------------------------------
ShellDrillingModulus shell_drilling_modulus(const SwitchValue& v) {
    const std::string word = v.value_or("");
    if (word == "a66") return ShellDrillingModulus::membrane_a66;
    if (word == "dsmax") return ShellDrillingModulus::shear_max;
    if (word == "dsgeo") return ShellDrillingModulus::shear_geomean;
    if (word == "dshar") return ShellDrillingModulus::shear_harmonic;
    if (word == "dsmin") return ShellDrillingModulus::shear_min;
    return ShellDrillingModulus::shear_mean;
}

ShellSwitches read_shell_switches(const SwitchLookup& get) {
    ShellSwitches s;
    s.s3_drilling_multiplier = switch_leading_number_or_zero(get("QLR_S3_DRILLMUL"), 1.0);
    s.s3_without_mitc3 = switch_flag_set(get("QLR_S3_MITC3_OFF"));
    s.s3_slender = switch_flag_set(get("QLR_S3_SLENDER"));
    s.composite_drilling_mode = static_cast<int>(switch_leading_number_or_zero(get("QLR_COMP_DRILLMODE"), 0.0));
    s.composite_drilling_multiplier = switch_leading_number_or_zero(get("QLR_COMP_DRILLMUL"), 1.0);
    s.laminate_poisson_ratio = switch_flag_set(get("QLR_COMP_LAMNU"));
    s.composite_flat_enhanced = switch_flag_set(get("QLR_COMP_FLAT_EAS"));
    s.composite_warped_keeps_flat = switch_flag_set(get("QLR_COMP_CURV_EAS"));
    s.s8r_nodal_drilling = switch_leading_number_or_zero(get("QLR_S8R_NODAL_DRILL"), 0.0);
    s.directional_butterfly = get("QLR_S4_BFLY").value_or("") == "dir";
    s.butterfly_multiplier = switch_leading_number_or_zero(get("QLR_S4_BFLYMUL"), 1.0);
    s.composite_shear_multiplier = switch_leading_number_or_zero(get("QLR_STRUCT_DSMUL"), 1.0);
    s.composite_drilling_modulus = shell_drilling_modulus(get("QLR_STRUCT_DRILLG"));
    s.isotropic_drilling_modulus = switch_flag_set(get("QLR_STRUCT_ISODRILL"));
    s.drilling_modulus_multiplier = switch_leading_number_or_zero(get("QLR_STRUCT_DRILLMUL"), 1.0);
    s.composite_enhanced_membrane = switch_flag_set(get("QLR_COMP_REC_EAS"));
    s.orthotropic_geometric_membrane = switch_flag_set(get("QLR_COMP_GEOM_ORTHO"));
    s.isotropic_geometric_membrane_strain = switch_flag_set(get("QLR_COMP_GEOM_REC_ISO"));
    s.averaged_normals_everywhere = switch_flag_set(get("QLR_S4_NODAL_NORMAL_ALL"));
    s.composite_without_averaged_normals = switch_flag_set(get("QLR_S4_NODAL_NORMAL_OFF"));
    s.composite_isotropic_shear = switch_flag_set(get("QLR_STRUCT_ISOSHEAR"));
    s.s3_kirchhoff_recovery = switch_flag_set(get("QLR_S3_DKT"));
    s.thickness_strain = switch_flag_set(get("QLR_SHELL_E33"));
    return s;
}

// ---- assembly/ ------------------------------------------------------------
AssemblySwitches read_assembly_switches(const SwitchLookup& get) {
    AssemblySwitches s;
    s.tie_debug = switch_flag_begins_with_1(get("QLR_TIE_DEBUG"));
    s.tie_debug_extra_nodes = get("QLR_TIE_DEBUG_NODES").value_or("");
    s.tie_gold_blocks_path = get("QLR_TIE_GOLD_J").value_or("");
    s.connector_linear_residual_off = switch_flag_set(get("QLR_CONN_NL_RESID_OFF"));
    s.coupling_boundary_residual_off = switch_flag_set(get("QLR_CPLBC_RESID_OFF"));
    s.hyper_hourglass_stiffness = switch_flag_nonzero(get("QLR_HG_HYPER_DEFAULT_STIFFNESS"));
    s.debug_spring = switch_flag_set(get("QLR_DEBUG_SPRING"));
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

// ---- static/: Newton iterations -------------------------------------------
NewtonSwitches read_newton_switches(const SwitchLookup& get) {
    NewtonSwitches s;
    s.debug_prescribed = switch_flag_set(get("QLR_DEBUG_PRESCRIBED"));
    s.legacy_residual_only = switch_flag_set(get("QLR_LEGACY_RESIDUAL_ONLY"));
    s.strict_prescribed_slaves = switch_flag_set(get("QLR_STRICT_PRESCRIBED_SLAVES"));
    s.strict_convergence = switch_flag_set(get("QLR_DIAGNOSTIC_STRICT_NEWTON"));
    return s;
}

// ---- static/: path-following continuation ---------------------------------
int leading_count_or(const SwitchValue& v, int fallback) {
    const std::optional<long> n = switch_whole_prefix(v);
    return n && *n >= 1 && *n <= 9999999 ? static_cast<int>(*n) : fallback;
}

double lam_fixed_step(const SwitchValue& v) {
    // "1" alone would be a single increment of the whole load; it means the
    // finest scan instead.
    if (v && *v == "1") return 1e-5;
    const std::optional<double> x = switch_real_prefix(v);
    return x && *x > 0.0 ? *x : 0.0;
}

ArcLengthSwitches read_arclength_switches(const SwitchLookup& get) {
    ArcLengthSwitches s;
    s.requested = switch_flag_begins_with_1(get("QUELLARION_NLGEOM_ARCLENGTH"));
    s.ds = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_DS"), 0.02);
    s.ds_min = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_DS_MIN"), 1e-6);
    s.ds_max = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_DS_MAX"), 0.25);
    s.psi = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_PSI"), 1.0);
    s.lam_fixed_step = lam_fixed_step(get("QUELLARION_NLGEOM_LAM_FIXED_STEP"));
    s.max_newton = leading_count_or(get("QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON"), 40);
    s.max_steps = leading_count_or(get("QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS"), 50000);
    return s;
}

// ---- results/: frame recovery ---------------------------------------------
ResultsSwitches read_results_switches(const SwitchLookup& get) {
    ResultsSwitches s;
    s.c3d8r_gauss_extrapolation = switch_flag_set(get("QLR_C3D8R_GP_EXTRAP"));
    s.s3_from_states = switch_flag_set(get("QLR_S3_GPS_REC"));
    s.s3_dkt_from_states = switch_flag_set(get("QLR_S3_DKT_GPS"));
    s.debug_displacements = switch_flag_set(get("QLR_DEBUG_UR"));
    return s;
}

// ---- input/: the deck reader ----------------------------------------------
// QLR_COMP_DBG is the structural room's; the reader shares its one value.
InputSwitches read_input_switches(const SwitchLookup& get, const StructuralSwitches& structural) {
    InputSwitches s;
    s.cyclic_symmetry_off = switch_flag_set(get("QLR_CYCLIC_OFF"));
    s.keep_homogeneous_shells = switch_flag_set(get("QLR_HOMOG_ANISO_ISO"));
    s.debug_composites = structural.composite_debug;
    s.debug_general_contact = switch_flag_set(get("QUELLARION_GC_DEBUG"));
    s.hyper_penalty_ratio = switch_positive_number(get("QLR_HYPER_PENALTY_RATIO"), 10000.0);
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
    d.shells = read_shell_switches(get);
    d.multigrid = read_multigrid_switches(get);
    d.increments = read_increment_switches(get);
    d.newton = read_newton_switches(get);
    d.arclength = read_arclength_switches(get);
    d.results = read_results_switches(get);
    d.input = read_input_switches(get, d.structural);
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
    ctx.shells = &switches.shells;
    ctx.results = &switches.results;
    return ctx;
}

}  // namespace quellarion
