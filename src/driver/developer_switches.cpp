/*
 * Reads named switches through a lookup function and sorts their values into one typed record per
 * area of the solver. read_developer_switches wraps the caller's lookup so that each name found
 * set is also recorded with its raw text, then runs the readers in an order that matters: the
 * input record borrows from the structural and material ones, and the spring record from the
 * increment one. The log lines are made from the recorded names. kernel_context_of hands out
 * pointers into the finished records, which must therefore stay alive as long as the context is
 * used.
 */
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
    // The accepted words, the default and the refusal text travel together, so a new word has to
    // be added to both the list and the message.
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
    // A set value without a number gives 0, which is a different thing from the default.
    // QLR_C3D8H_DEV set to "x" selects mode 0, while leaving it unset selects 3.
    return static_cast<int>(switch_whole_prefix(v).value_or(0));
}

C3D10MSettings read_c3d10m_switches(const SwitchLookup& get) {
    // Each field below is overwritten only when its switch is set; otherwise the default from the
    // settings type stays.
    C3D10MSettings s;
    // Any text other than "m16" selects the second weight, so setting the switch at all replaces
    // the default. The two values are -1/16 and -1/15.
    if (const SwitchValue v = get("QV_C3D10M_ATRI")) s.corner_weight = *v == "m16" ? -0.0625 : -0.06666666666666667;
    // atof gives 0 for a text without a number, so an unreadable value sets c0 to 0 and does not
    // keep the default.
    if (const SwitchValue v = get("QV_C3D10M_C0")) s.c0 = std::atof(v->c_str());
    if (const SwitchValue v = get("QV_C3D10M_REC")) {
        const std::string& m = *v;
        // An unknown word selects mode 0 without a message. No word leads to 4, so that number
        // cannot be reached through this switch.
        s.rec_mode = m == "tet10"       ? 1
                     : m == "corner"    ? 2
                     : m == "hexn"      ? 3
                     : m == "glin"      ? 5
                     : m == "component" ? 6
                                        : 0;
    }
    // For this switch and the two after it, a set value other than the expected word writes false,
    // which can differ from leaving the switch unset.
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
    // One lookup feeds three fields: whether the switch was given, the number as read, and the
    // checked blend.
    const SwitchValue blend = get("QLR_C3D8R_PLASTIC_HG_DEP_BLEND");
    s.hg_dep_blend_set = switch_flag_set(blend);
    s.hg_dep_blend = switch_real_prefix(blend).value_or(0.0);
    // The checked blend is replaced only by a value from 0 to 1, both ends included. A value of
    // 1.5 stays visible in hg_dep_blend but leaves mixed_blend at its default; NaN fails the
    // comparisons and does the same.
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
    // Three readings of a flag are used in this record: set, nonzero and beginning with 1. They
    // differ in which texts turn a flag on, so exchanging one for another changes what existing
    // settings do.
    s.foam_full_eas = switch_flag_nonzero(get("QLR_C3D8R_ENH_FOAM_FULL_EAS"));
    s.hybrid_deviatoric_mode = atoi_switch(get("QLR_C3D8H_DEV"), 3);
    s.hybrid_output_bits = atoi_switch(get("QLR_C3D8H_OUT"), 3);
    s.foam_hourglass_mode = atoi_switch(get("QLR_FOAM_HG_MODE"), 1);
    // The optional is stored as it comes, without a fallback number, so "no element chosen" cannot
    // be confused with an element number.
    s.plane_tangent_trace_element = switch_whole_prefix(get("QUELLARION_DEBUG_D_EID"));
    s.cps4_hw_split_tangent = switch_flag_begins_with_1(get("QUELLARION_CPS4_HW_SPLIT_TANGENT"));
    s.cps4_tangent_audit = switch_flag_begins_with_1(get("QUELLARION_CPS4_TANGENT_AUDIT"));
    s.cps4_tangent_audit2 = switch_flag_begins_with_1(get("QUELLARION_CPS4_TANGENT_AUDIT2"));
    s.cps4_tangent_audit3 = switch_flag_begins_with_1(get("QUELLARION_CPS4_TANGENT_AUDIT3"));
    s.foam_tet_wedge_mechanical_piola = switch_flag_begins_with_1(get("QLR_FOAM_TW_PKMECH"));
    return s;
}

// ---- structural/ ----------------------------------------------------------
StructuralSwitches read_structural_switches(const SwitchLookup& get) {
    StructuralSwitches s;
    s.ply_angle_sign = switch_leading_number_or_zero(get("QLR_COMP_ANGLE_SIGN"), 1.0);
    s.ply_angle_offset_degrees = switch_leading_number_or_zero(get("QLR_COMP_BASE_DEG"), 0.0);
    s.orientation_first_axis = switch_flag_set(get("QLR_COMP_ORI_AXIS1"));
    s.flip_coupling_sign = switch_flag_set(get("QLR_COMP_ZFLIP"));
    // Looked up once for two fields. The separate flag lets a user of the record tell a factor
    // that was given from the 0.0 used as fallback.
    const SwitchValue ks = get("QLR_COMP_KS");
    s.fixed_shear_factor_set = switch_flag_set(ks);
    s.fixed_shear_factor = switch_leading_number_or_zero(ks, 0.0);
    s.composite_debug = switch_flag_set(get("QLR_COMP_DBG"));
    s.composite_s4_without_laminate = switch_flag_set(get("QLR_COMP_S4_NOSTRUCT"));
    // Only the exact words "off" and "warp" change the route. An unset switch and a misspelt word
    // both end at always, and no message is given.
    const std::string route = get("QLR_S4_ROUTE").value_or("");
    s.s4_force_route = route == "off" ? S4ForceRoute::never
                       : route == "warp" ? S4ForceRoute::warped
                                         : S4ForceRoute::always;
    s.s4_warp_tolerance = switch_leading_number_or_zero(get("QLR_S4_WARP_TOL"), 1e-4);
    // The whole text must be "1"; "10" does not count, although it would for the flags that test
    // only the first character.
    s.rect_beam_corner_stress = get("QLR_DIAGNOSTIC_RECT_NORMAL").value_or("") == "1";
    return s;
}

// ---- structural/: shells --------------------------------------------------
ShellDrillingModulus shell_drilling_modulus(const SwitchValue& v) {
    // The comparison is exact and case-sensitive. An unset switch, an empty text and an unknown
    // word all give shear_mean, the default.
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
    // The switch is read as a real number and the cast cuts the fraction off, so 2.9 selects mode
    // 2.
    s.composite_drilling_mode = static_cast<int>(switch_leading_number_or_zero(get("QLR_COMP_DRILLMODE"), 0.0));
    s.composite_drilling_multiplier = switch_leading_number_or_zero(get("QLR_COMP_DRILLMUL"), 1.0);
    s.laminate_poisson_ratio = switch_flag_set(get("QLR_COMP_LAMNU"));
    s.composite_flat_enhanced = switch_flag_set(get("QLR_COMP_FLAT_EAS"));
    s.composite_warped_keeps_flat = switch_flag_set(get("QLR_COMP_CURV_EAS"));
    s.s8r_nodal_drilling = switch_leading_number_or_zero(get("QLR_S8R_NODAL_DRILL"), 0.0);
    // Only the exact word "dir" selects this; other words leave it off without a message.
    s.directional_butterfly = get("QLR_S4_BFLY").value_or("") == "dir";
    s.butterfly_multiplier = switch_leading_number_or_zero(get("QLR_S4_BFLYMUL"), 1.0);
    s.composite_shear_multiplier = switch_leading_number_or_zero(get("QLR_STRUCT_DSMUL"), 1.0);
    s.composite_drilling_modulus = shell_drilling_modulus(get("QLR_STRUCT_DRILLG"));
    s.isotropic_drilling_modulus = switch_flag_set(get("QLR_STRUCT_ISODRILL"));
    s.drilling_modulus_multiplier = switch_leading_number_or_zero(get("QLR_STRUCT_DRILLMUL"), 1.0);
    s.composite_enhanced_membrane = switch_flag_set(get("QLR_COMP_REC_EAS"));
    s.orthotropic_geometric_membrane = switch_flag_set(get("QLR_COMP_GEOM_ORTHO"));
    s.isotropic_geometric_membrane_strain = switch_flag_set(get("QLR_COMP_GEOM_REC_ISO"));
    // This flag and the next are read independently, and both can be on. Which one then prevails
    // is not settled here but where the record is used.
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
    // This text and the path after it are kept as given, empty when unset. Nothing is parsed or
    // opened here, so a bad entry shows only when the record is used.
    s.tie_debug_extra_nodes = get("QLR_TIE_DEBUG_NODES").value_or("");
    s.tie_gold_blocks_path = get("QLR_TIE_GOLD_J").value_or("");
    s.connector_linear_residual_off = switch_flag_set(get("QLR_CONN_NL_RESID_OFF"));
    s.coupling_boundary_residual_off = switch_flag_set(get("QLR_CPLBC_RESID_OFF"));
    s.hyper_hourglass_stiffness = switch_flag_nonzero(get("QLR_HG_HYPER_DEFAULT_STIFFNESS"));
    s.debug_spring = switch_flag_set(get("QLR_DEBUG_SPRING"));
    s.c3d8i_body_eas_legacy = switch_flag_set(get("QLR_C3D8I_BODY_EAS_LEGACY"));
    s.c3d8i_body_eight_point = switch_flag_set(get("QLR_C3D8I_BODY_8PT"));
    return s;
}

// ---- contact/ --------------------------------------------------------------
ContactSwitches read_contact_switches(const SwitchLookup& get) {
    ContactSwitches s;
    s.clamp_segments = switch_flag_set(get("QLR_SEG_CLAMP"));
    // Switch names carry one of two prefixes, QLR_ or QUELLARION_, and the lookup gets the literal
    // name, so the prefix has to be copied exactly.
    s.plane_friction_force_slip = switch_flag_set(get("QUELLARION_PLANE_FRICTION_FORCE_SLIP"));
    return s;
}

// ---- solvers/: multigrid --------------------------------------------------
MultigridSwitches read_multigrid_switches(const SwitchLookup& get) {
    MultigridSwitches s;
    // The block size is chosen from a list of words and not parsed as a number; another size needs
    // both the list and the message extended.
    s.block_size = switch_word(get("QLR_AMGCL_BLOCK_SIZE"), {"3", "6"}, "3", "QLR_AMGCL_BLOCK_SIZE只能为3或6");
    s.scaling = switch_word(get("QLR_AMGCL_SCALING"), {"none", "diagonal"}, "none",
                            "QLR_AMGCL_SCALING只能为none或diagonal");
    s.tolerance = switch_leading_positive_number(get("QLR_AMGCL_TOL"), 1e-8);
    // The fallback 0 is not itself a positive count, so it can stand for "no limit given" in the
    // record.
    s.max_iterations = switch_leading_positive_integer(get("QLR_AMGCL_MAXITER"), 0);
    s.verbose = switch_flag_set(get("QLR_AMGCL_VERBOSE"));
    // Unlike the worded choices around it, this one has no list and no refusal text: any word but
    // "damped_jacobi" simply leaves it off.
    s.damped_jacobi = get("QLR_AMGCL_RELAXATION").value_or("") == "damped_jacobi";
    // The default is "triplet" and not "auto"; the automatic choice has to be asked for by name.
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
    // This step and the weight after it are used again by the spring continuation reader, which
    // takes them from this record. Changing a default here changes it there too.
    s.extrap_arclength_ds = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS"), 0.04);
    s.extrap_arclength_weight = switch_leading_positive_number(get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_W"), 2.0);
    s.plastic_spring_substep = switch_flag_begins_with_1(get("QUELLARION_PLASTIC_SPRING_SUBSTEP"));
    // Looked up once; the flag and the number are kept apart so that the fallback 0.0 need not
    // serve as the sign of an unset switch.
    const SwitchValue dt_max = get("QLR_STATIC_DT_MAX");
    s.static_dt_max_set = switch_flag_set(dt_max);
    s.static_dt_max = switch_positive_number(dt_max, 0.0);
    s.dt_cap_full_increments = switch_flag_set(get("QLR_DTCAP_FULL_INC"));
    return s;
}

// ---- static/: Newton iterations -------------------------------------------
NewtonSwitches read_newton_switches(const SwitchLookup& get) {
    NewtonSwitches s;
    // The four flags of this record are independent of one another; none is a gate for the next,
    // as happens in the spring continuation reader.
    s.debug_prescribed = switch_flag_set(get("QLR_DEBUG_PRESCRIBED"));
    s.legacy_residual_only = switch_flag_set(get("QLR_LEGACY_RESIDUAL_ONLY"));
    s.strict_prescribed_slaves = switch_flag_set(get("QLR_STRICT_PRESCRIBED_SLAVES"));
    s.strict_convergence = switch_flag_set(get("QLR_DIAGNOSTIC_STRICT_NEWTON"));
    return s;
}

// ---- static/: path-following continuation ---------------------------------
int leading_count_or(const SwitchValue& v, int fallback) {
    const std::optional<long> n = switch_whole_prefix(v);
    // The range is tested on the long before the cast, so the int cannot overflow. For a fallback
    // of 40, the values 0, -5 and 10000000 all give 40, while 25 gives 25.
    return n && *n >= 1 && *n <= 9999999 ? static_cast<int>(*n) : fallback;
}

// Gives 0 when no fixed step is wanted: for an unset switch, a text without a number, and a value
// that is not positive. "0.001" gives 0.001 and "1" gives 1e-5. The test for "1" must come before
// the number is read, or it would be returned as 1.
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
    // The starting step and its two bounds are read separately and not compared here. The defaults
    // lie in the order 1e-6, 0.02, 0.25, and whoever sets one alone has to keep that order.
    s.ds = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_DS"), 0.02);
    s.ds_min = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_DS_MIN"), 1e-6);
    s.ds_max = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_DS_MAX"), 0.25);
    s.psi = switch_leading_positive_number(get("QUELLARION_NLGEOM_ARCLENGTH_PSI"), 1.0);
    s.lam_fixed_step = lam_fixed_step(get("QUELLARION_NLGEOM_LAM_FIXED_STEP"));
    s.max_newton = leading_count_or(get("QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON"), 40);
    s.max_steps = leading_count_or(get("QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS"), 50000);
    const SwitchValue bordered = get("QUELLARION_NLGEOM_ARCLENGTH_BORDERED");
    // On by default, in contrast to the other flags of this reader: an unset switch gives true.
    // Once set, only a value beginning with 1 keeps it on, so "0" and "yes" both turn it off.
    s.bordered = !bordered || switch_flag_begins_with_1(bordered);
    return s;
}

// ---- results/: frame recovery ---------------------------------------------
ResultsSwitches read_results_switches(const SwitchLookup& get) {
    ResultsSwitches s;
    // The kernel context points at this record, so these flags reach the kernels as well as the
    // code that holds the switches.
    s.c3d8r_gauss_extrapolation = switch_flag_set(get("QLR_C3D8R_GP_EXTRAP"));
    s.s3_from_states = switch_flag_set(get("QLR_S3_GPS_REC"));
    s.s3_dkt_from_states = switch_flag_set(get("QLR_S3_DKT_GPS"));
    s.debug_displacements = switch_flag_set(get("QLR_DEBUG_UR"));
    return s;
}

// ---- input/: the deck reader ----------------------------------------------
// QLR_COMP_DBG is the structural room's and QLR_HF_DEBUG the materials'; the
// reader shares their one value.
InputSwitches read_input_switches(const SwitchLookup& get, const StructuralSwitches& structural,
                                  const MaterialSwitches& materials) {
    // Two more fields of this record, spring_path_gamma and spring_table_extrap, are not filled
    // here. read_developer_switches copies them in after the spring reader has run.
    InputSwitches s;
    s.cyclic_symmetry_off = switch_flag_set(get("QLR_CYCLIC_OFF"));
    s.keep_homogeneous_shells = switch_flag_set(get("QLR_HOMOG_ANISO_ISO"));
    s.debug_composites = structural.composite_debug;
    s.debug_general_contact = switch_flag_set(get("QUELLARION_GC_DEBUG"));
    s.hyper_penalty_ratio = switch_positive_number(get("QLR_HYPER_PENALTY_RATIO"), 10000.0);
    s.hyperfoam_fit_trace = materials.hyperfoam_fit_trace;
    return s;
}


// ---- model/: spring continuation ------------------------------------------
// The default unless the leading number of the value is accepted; an accepted
// value may still be clamped by `adjust`.
template <typename Accept, typename Adjust>
double spring_tuned_real(const SwitchValue& v, double fallback, Accept accept, Adjust adjust) {
    // The fallback is returned as it is, past both accept and adjust, so a default may lie outside
    // the accepted range without being noticed. The test on x must come first, since accept reads
    // the value.
    const auto x = switch_real_prefix(v);
    return x && accept(*x) ? adjust(*x) : fallback;
}

template <typename Accept, typename Adjust>
int spring_tuned_whole(const SwitchValue& v, int fallback, Accept accept, Adjust adjust) {
    // accept and adjust work on the long, and the cast comes last. Together they must bound the
    // value within int, either by an upper limit in accept or by a clamp in adjust.
    const auto x = switch_whole_prefix(v);
    return x && accept(*x) ? static_cast<int>(adjust(*x)) : fallback;
}

// The arc-length step and weight are the increment control's too: their
// values come from its record, read once.
SpringContinuationSwitches read_spring_continuation_switches(const SwitchLookup& get,
                                                             const IncrementSwitches& increments) {
    SpringContinuationSwitches s;
    // Each flag of this reader counts as on only when its text begins with 1.
    const auto on = [&get](const char* name) { return switch_flag_begins_with_1(get(name)); };
    // A flag below a closed gate is not even looked up.
    const auto below = [&on](bool gate, const char* name) { return gate && on(name); };
    const auto identity = [](auto x) { return x; };

    // Main gate of the table switches, opened by either name. When the first is on, the second is
    // not looked up and so is missing from the recorded switches too.
    s.table.extrapolate = on("QUELLARION_CS01456_HW_SPRING_PAIR") || on("QUELLARION_SPRINGA_TABLE_EXTRAP");
    const bool m = s.table.extrapolate;
    // With the gate closed this flag and those below it stay false whatever the environment holds.
    // As they are not looked up, they do not appear in the log either, which explains a switch
    // that was set but is not listed.
    s.table.cap_tangent = below(m, "QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG");
    s.table.end_event = below(m, "QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT");
    s.table.arclength_cutback = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH");
    s.table.force_homotopy = below(m, "QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY");
    s.table.cap_predictor = below(m, "QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR");
    s.eta.on = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON");
    s.augmented.on = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG");
    s.joint.riks_branch = below(m, "QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH");
    s.joint.hw_continuation = below(m, "QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION");
    // On through its own switch or when the branch and continuation flags are both on. Those two
    // must already have been read, so this line has to stay below them.
    s.joint.riks_hw = below(m, "QUELLARION_SPRINGA_EXTRAP_RIKS_HW") || (s.joint.riks_branch && s.joint.hw_continuation);
    s.joint.plastic_iv_cont = below(m, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT");
    s.joint.aug_riks = below(m, "QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS");
    s.joint.plastic_path_global = below(m, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL");
    s.joint.plastic_work_arc = below(m, "QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC");
    s.joint.riks_plastic_state = below(m, "QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE");
    s.augmented.plastic_work_arc = below(m, "QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC");
    s.path.on = below(m, "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA");

    // Second gate, itself below the first: a path flag needs table extrapolation, the path switch
    // and its own switch, all three on.
    const bool p = s.path.on;
    s.path.alg_tangent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ALG_TANGENT");
    s.path.arc_3d = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D");
    s.path.mat_tangent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MAT_TANGENT");
    s.path.cps4_tangent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CPS4_TANGENT");
    s.path.riks_cont = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RIKS_CONT");
    s.path.bifur_branch = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH");
    s.path.cap_history = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_HISTORY");
    s.path.mid_basin_branch = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_BRANCH");
    s.path.rm_consistent = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RM_CONSISTENT");
    s.path.indep_cont = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_INDEP_CONT");
    s.path.mid_basin_seed = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_SEED");
    s.path.load_homotopy = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LOAD_HOMOTOPY");
    s.path.wall_retry = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY");
    s.path.staged_homotopy = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY");
    s.path.wall_substep = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_SUBSTEP");
    s.path.lam_fixed_wall = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LAM_FIXED_WALL");
    s.path.cap_transition = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION");
    s.path.wall_micro = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO");
    s.path.stage_then_lam = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM");
    s.path.wall_gamma_indep = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_GAMMA_INDEP");
    s.path.wall_cap_scan = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_CAP_SCAN");
    s.path.wall_u_predict = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_U_PREDICT");
    s.path.post_unfreeze_gamma_sync =
        below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_POST_UNFREEZE_GAMMA_SYNC");
    s.path.arc_high_gamma = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ARC_HIGH_GAMMA");
    s.path.high_gamma_lam_micro = below(p, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO");

    // From here on the gates are flags read just before, forming a tree. Each assignment must
    // follow that of its gate; moved above it, the gate would still hold its initial value and not
    // what the switch says.
    s.path.high_gamma_lam_burst =
        below(s.path.high_gamma_lam_micro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST");
    s.path.wall_eps_gamma =
        below(s.path.high_gamma_lam_micro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA");
    // This flag ends its branch, as no other switch is read below it. The burst flags hang on
    // wall_eps_gamma beside it and do not need it.
    s.path.wall_edge_micro =
        below(s.path.wall_eps_gamma, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EDGE_MICRO");
    s.path.wall_burst_branch_align =
        below(s.path.wall_eps_gamma, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN");
    s.path.wall_burst_outside =
        below(s.path.wall_burst_branch_align, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE");
    s.path.wall_burst_basin_score =
        below(s.path.wall_burst_outside, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BASIN_SCORE");
    // A sibling of the carry branch that starts further down: both depend on wall_burst_outside
    // and can be on together. Its one dependent is the decoupling flag that follows.
    s.path.wall_burst_balance_substep =
        below(s.path.wall_burst_outside, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP");
    s.path.wall_burst_same_lam_decouple = below(
        s.path.wall_burst_balance_substep, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_SAME_LAM_DECOUPLE");
    s.path.wall_burst_carry_balance =
        below(s.path.wall_burst_outside, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE");
    s.path.wall_burst_carry_high_equil = below(
        s.path.wall_burst_carry_balance, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL");
    s.path.wall_burst_carry_preok_skip_micro =
        below(s.path.wall_burst_carry_high_equil,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO");
    s.path.wall_burst_carry_lam_target_closure =
        below(s.path.wall_burst_carry_preok_skip_micro,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE");
    s.path.wall_burst_carry_eps_handoff =
        below(s.path.wall_burst_carry_lam_target_closure,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF");
    // The deepest flag of the tree. Besides its own switch it needs the two main gates and nine
    // path flags, from high_gamma_lam_micro down to wall_burst_carry_eps_handoff. One missing
    // switch in that chain turns off everything below it without a message.
    s.path.wall_burst_carry_eps_handoff_graduate =
        below(s.path.wall_burst_carry_eps_handoff,
              "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE");

    // The numbers are looked up whether or not their strategy is on, unlike the flags. A number
    // that was set is therefore logged even when nothing uses it. A value that accept refuses
    // gives the fallback; it is not moved to the nearest limit.
    const auto real = [&get, &identity](const char* name, double fallback, auto accept) {
        return spring_tuned_real(get(name), fallback, accept, identity);
    };
    const auto whole = [&get, &identity](const char* name, int fallback, auto accept) {
        return spring_tuned_whole(get(name), fallback, accept, identity);
    };
    // The upper end is clamped here and not refused: 100 becomes 64, while 0 and negative values
    // give the default 8. The clamp also keeps a large long within int.
    s.eta.subdivisions = spring_tuned_whole(
        get("QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB"), 8, [](auto x) { return x > 0; },
        [](auto x) { return x > 64 ? 64 : x; });
    // Taken from the increment record and not looked up again, so both always hold the same
    // number.
    s.augmented.weight = increments.extrap_arclength_weight;
    s.augmented.ds = increments.extrap_arclength_ds;
    s.path.weight = real("QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", 2.0, [](auto x) { return x > 0; });
    // Both ends are excluded, so a value of exactly 1 gives back the default 0.23.
    s.joint.lam_on = real("QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", 0.23, [](auto x) { return x > 0 && x < 1; });
    s.path.arc_u_weight = real("QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", 1.0, [](auto x) { return x > 0; });
    s.joint.u_pred_max = real("QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", 0.02, [](auto x) { return x > 0; });
    s.path.staged_u_step_max = real("QUELLARION_SPRING_EXTRAP_STAGED_U_STEP_MAX", 0.012, [](auto x) { return x > 0; });
    // The lower limit is excluded and the upper one included: 1 is accepted, while 0.05 falls back
    // to 0.92. Several of the fractions below follow this pattern, but others exclude both ends,
    // so each condition has to be read by itself.
    s.path.stage_unfreeze =
        real("QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", 0.92, [](auto x) { return x > 0.05 && x <= 1; });
    s.path.gamma_unfreeze =
        real("QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", 0.38, [](auto x) { return x > 0.01 && x <= 1; });
    s.path.arc_high_gamma_at =
        real("QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", 0.18, [](auto x) { return x > 0.01 && x < 0.95; });
    s.path.arc_high_ds_scale =
        real("QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", 0.22, [](auto x) { return x > 0.02 && x <= 1; });
    s.path.high_gamma_micro =
        real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", 0.4, [](auto x) { return x > 0.05 && x < 0.95; });
    s.path.high_gamma_lam_step =
        real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", 2.5e-5, [](auto x) { return x > 1e-8 && x < 0.01; });
    // Has its own, wider range than the step before it, because its default is larger: 8e-4 is 32
    // times 2.5e-5.
    s.path.high_gamma_lam_step_stage1 = real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", 8e-4,
                                        [](auto x) { return x > 1e-7 && x < 0.05; });
    // Small values are refused and large ones clamped, so both ends give 1 here: 0.01 falls back
    // to the default 1.0 and 3 is cut to 1. A value of 0.5 stays.
    s.path.high_gamma_lam_burst_frac = spring_tuned_real(
        get("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC"), 1.0, [](auto x) { return x > 0.02; },
        [](auto x) { return x > 1 ? 1 : x; });
    // Read as a real number although the limits are whole, so 10.5 also passes the test. Both 4
    // and 256 are allowed.
    s.path.high_gamma_lam_merge_max =
        real("QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", 48, [](auto x) { return x >= 4 && x <= 256; });
    // Shared by the six load limits below. It checks each value alone and not against its
    // neighbours. The defaults rise from 0.23022 through 0.23042, 0.2307, 0.23125 and 0.235 to
    // 0.236, an order that a single changed switch can break.
    const auto lam_window = [](auto x) { return x > 0.01 && x < 0.99; };
    s.path.wall_eps_gamma_target =
        real("QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", 0.406, [](auto x) { return x > 0.05 && x < 0.95; });
    s.path.wall_eps_lam_lo = real("QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", 0.23022, lam_window);
    s.path.wall_eps_lam_hi = real("QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", 0.23042, lam_window);
    s.path.wall_burst_carry_high_lam_lo =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", 0.2307, lam_window);
    s.path.wall_burst_carry_lam_hi = real("QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", 0.23125, lam_window);
    s.path.wall_burst_eps_handoff_lam_hi =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", 0.235, lam_window);
    s.path.wall_burst_eps_handoff_graduate_lam_hi =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", 0.236, lam_window);
    // The default is finer than the 2e-5 of the plain handoff step read further down, while the
    // accepted range is the same.
    s.path.wall_burst_eps_handoff_graduate_lam_step =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", 1.5e-5,
             [](auto x) { return x > 1e-7 && x < 0.01; });
    s.path.wall_burst_eps_handoff_graduate_beta_floor =
        real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", 0.12,
             [](auto x) { return x > 0 && x < 1; });
    s.path.wall_burst_eps_handoff_lam_step = real("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", 2e-5,
                                             [](auto x) { return x > 1e-7 && x < 0.01; });
    // Values outside 2 to 64 are refused, not clamped: 100 gives 12 here, whereas the eta
    // subdivisions above would give 64.
    s.path.wall_burst_eps_handoff_subdivisions = whole("QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", 12,
                                                  [](auto x) { return x >= 2 && x <= 64; });
    s.path.wall_burst_lam_restore_tol = real("QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", 3e-5,
                                        [](auto x) { return x > 1e-8 && x < 0.01; });
    s.path.wall_burst_balance_subdivisions =
        whole("QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", 12, [](auto x) { return x >= 2 && x <= 64; });
    s.path.wall_edge_rf_factor =
        real("QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", 0.35, [](auto x) { return x > 0.05 && x <= 1; });
    // The micro and scan limits have different ranges, 20 to 200 and 8 to 80. A value of 10 is
    // therefore valid for the scan but gives the default 64 here.
    s.path.wall_edge_micro_iterations =
        whole("QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", 64, [](auto x) { return x >= 20 && x <= 200; });
    s.path.wall_edge_scan_iterations =
        whole("QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", 28, [](auto x) { return x >= 8 && x <= 80; });
    s.path.wall_micro_dg =
        real("QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", 0.012, [](auto x) { return x > 1e-6 && x <= 0.2; });
    s.path.wall_micro_stage =
        real("QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", 0.014, [](auto x) { return x > 1e-6 && x <= 0.2; });
    // The upper limit 0.2 is excluded here, though it is allowed for the two micro steps above.
    s.path.handoff_equil_rf_rel =
        real("QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", 0.008, [](auto x) { return x > 1e-6 && x < 0.2; });

    // The values two strategies use, read once above and copied.
    s.augmented.force_homotopy = s.table.force_homotopy;
    // These copies must come after the reads above; placed earlier they would pass on initial
    // values in place of the switch settings.
    s.path.u_pred_max = s.joint.u_pred_max;
    s.path.lam_on = s.joint.lam_on;
    // One switch reaches three places: the increment record, the augmented step and this upper
    // bound. With nothing set, all three are 0.04.
    s.path.ds_max = s.augmented.ds;

    // Outside both gates: these flags work even when table extrapolation is off. Either name turns
    // the first one on.
    s.nonlinear.name_element_in_kernel_errors = on("QUELLARION_NLGEOM_J_DIAG") || on("QUELLARION_CS01456_DIAG_J");
    s.nonlinear.configuration_backtrack = on("QUELLARION_NLGEOM_NEWTON_J_BACKTRACK");
    return s;
}
}  // namespace

DeveloperSwitches read_developer_switches(const SwitchLookup& lookup) {
    DeveloperSwitches d;
    // Every lookup passes here, so what was set is recorded once, by name.
    const SwitchLookup get = [&lookup, &d](const char* name) {
        SwitchValue v = lookup(name);
        // Records the raw text before a reader has judged it. A value that is later refused in
        // favour of a default is still listed, so the log shows what was set and not what took
        // effect.
        if (v) d.set[name] = *v;
        return v;
    };
    // The wrapper goes to the readers, not the caller's lookup; a reader given the latter would
    // work but leave its switches out of the record.
    d.model = read_model_switches(get);
    d.materials = read_material_switches(get);
    d.elements = read_element_switches(get);
    d.structural = read_structural_switches(get);
    d.assembly = read_assembly_switches(get);
    d.shells = read_shell_switches(get);
    d.contact = read_contact_switches(get);
    d.multigrid = read_multigrid_switches(get);
    d.increments = read_increment_switches(get);
    d.newton = read_newton_switches(get);
    d.arclength = read_arclength_switches(get);
    d.results = read_results_switches(get);
    // Needs the structural and material records finished, because it copies one debugging flag
    // from each.
    d.input = read_input_switches(get, d.structural, d.materials);
    // Needs the increment record finished for the shared arc-length step and weight.
    d.springs = read_spring_continuation_switches(get, d.increments);
    // The deck reader's record is completed only now, since these two gates are known after the
    // spring reader has run.
    d.input.spring_path_gamma = d.springs.path.on;
    d.input.spring_table_extrap = d.springs.table.extrapolate;
    return d;
}

// The only function here tied to the process environment. Code that wants fixed values can pass
// its own lookup to read_developer_switches and get the same readers and defaults.
DeveloperSwitches read_process_developer_switches() {
    return read_developer_switches(process_environment_lookup());
}

std::vector<std::string> developer_switch_log_lines(const DeveloperSwitches& switches) {
    std::vector<std::string> lines;
    // Nothing set gives no lines at all, not a heading with a count of 0. With QLR_TIE_DEBUG=1
    // alone the result is "developer_switches set=1" followed by "  QLR_TIE_DEBUG=1".
    if (switches.set.empty()) return lines;
    lines.push_back("developer_switches set=" + std::to_string(switches.set.size()));
    for (const auto& [name, value] : switches.set) lines.push_back("  " + name + "=" + value);
    return lines;
}

// The context holds addresses, not copies, so switches must outlive it; a temporary passed here
// would leave the pointers dangling once the statement ends. The contact, multigrid, increment,
// Newton, arc-length and input records are not passed on through it.
KernelContext kernel_context_of(const DeveloperSwitches& switches) {
    KernelContext ctx;
    ctx.model = &switches.model;
    ctx.materials = &switches.materials;
    ctx.elements = &switches.elements;
    ctx.structural = &switches.structural;
    ctx.assembly = &switches.assembly;
    ctx.shells = &switches.shells;
    ctx.results = &switches.results;
    ctx.springs = &switches.springs;
    return ctx;
}

}  // namespace quellarion
