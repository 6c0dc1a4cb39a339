/*
 * Checks how environment variables become the DeveloperSwitches record and how that record reaches
 * the kernels and the run's log. Table rows name a variable, its text, a small function that turns
 * one member of the record into text, and the text expected. For a row, read_from builds a fresh
 * record from a map instead of the real environment, so rows cannot influence one another. The
 * record also lists what was set, which the tests use to prove that a switch was read or left
 * unread. The last tests go through the process environment and whole program runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/developer_switches.hpp"
#include "driver/program_run.hpp"

namespace fs = std::filesystem;

namespace quellarion {
namespace {

// Reads a full record from a map that plays the environment. A name absent from the map is an
// unset variable, while a name mapped to an empty string is a set one, and many rules treat the
// two differently: an empty QLR_AMGCL_VERBOSE turns its flag on, and an absent one leaves it off.
DeveloperSwitches read_from(const std::map<std::string, std::string>& env) {
    // The return type is written out because the two returns have different types, nullopt and a
    // string, from which the compiler could not deduce one. The map is held by reference and is
    // often a temporary of the caller, so the finished record must not depend on it.
    return read_developer_switches([&env](const char* name) -> SwitchValue {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// Writes a number with the stream's default of six significant digits, so the expected texts in
// the tables must have that form: 1e-6 appears as 1e-06, 10000 as 10000, and minus one fifteenth
// as -0.0666667. Numbers that differ only beyond the sixth digit look the same here.
std::string shown(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

// A word switch as the table shows it: the word, or "refused:<message>".
std::string shown(const WordSwitch& w) {
    // A bad word does not fail while the record is read; asking for the value is what throws. That
    // is why a table row can read a record holding a refused word and still show the result. Only
    // invalid_argument is caught, so another kind of exception would fail the test.
    try {
        return w.value();
    } catch (const std::invalid_argument& e) {
        // Keeps the full message, so a row also pins down the variable's name and the list of
        // allowed words that the user gets to see.
        return std::string("refused:") + e.what();
    }
}

using Field = std::function<std::string(const DeveloperSwitches&)>;

// One case of a table: the variable to set, its text, the member to look at and the text that
// member must give. An unset variable and an empty one are different cases, which is why the value
// is a pointer that may be null instead of a string.
struct Row {
    const char* name;
    const char* value;  // nullptr: unset
    // Reads one member, or a few that belong together, out of a finished record. Members of
    // different types can share one table because the result is text.
    Field field;
    std::string expected;
};

// Takes the words 3 and 6 only. Unset and empty both give 3, but a leading blank is not trimmed,
// so the text with a blank before the 3 is refused when the value is asked for.
const Field block_size = [](const DeveloperSwitches& d) { return shown(d.multigrid.block_size); };
// Upper and lower case matter for word switches: diagonal is taken, Diagonal is refused with the
// list of allowed words.
const Field scaling = [](const DeveloperSwitches& d) { return shown(d.multigrid.scaling); };
// A positive number at the start is enough: 1e-6abc gives 1e-06. Zero or a text without a number
// falls back to 1e-08 without a complaint, so a mistyped value shows up only through the log's
// list of set switches.
const Field tolerance = [](const DeveloperSwitches& d) { return shown(d.multigrid.tolerance); };
// Follows the same leading number rule in whole numbers: 50x gives 50. The default is 0, so -5 and
// an unset variable give the same result.
const Field max_iterations = [](const DeveloperSwitches& d) { return std::to_string(d.multigrid.max_iterations); };
// Being set is what counts, not the text: 0 turns this on just as an empty value does. The
// variable has to be removed to turn it off. Flags print as 0 or 1 because to_string takes a bool
// as an int.
const Field mg_verbose = [](const DeveloperSwitches& d) { return std::to_string(d.multigrid.verbose); };
// On for the one exact word damped_jacobi. Unlike the word switches, another word such as jacobi
// is not refused; it leaves the flag off.
const Field damped_jacobi = [](const DeveloperSwitches& d) { return std::to_string(d.multigrid.damped_jacobi); };
// The words are lower case, so CSR is refused although csr is on the list. Unset gives triplet,
// not auto.
const Field mg_assembly = [](const DeveloperSwitches& d) { return shown(d.multigrid.assembly); };
const Field nullspace = [](const DeveloperSwitches& d) { return shown(d.multigrid.nullspace); };
const Field du_box = [](const DeveloperSwitches& d) { return shown(d.increments.du_box_fraction); };
const Field dt_sub = [](const DeveloperSwitches& d) { return shown(d.increments.plastic_spring_dt_target); };
const Field event_dt = [](const DeveloperSwitches& d) { return shown(d.increments.table_event_dt); };
// A negative number is turned away like a missing one: -1 leaves the default of 2e-05.
const Field cross_dt = [](const DeveloperSwitches& d) { return shown(d.increments.table_cross_dt); };
// This is the increment control's copy. The same variable also fills the ds of the augmented
// record under springs, which the spring table checks separately, so a change to its rule or
// default touches both records.
const Field arc_ds = [](const DeveloperSwitches& d) { return shown(d.increments.extrap_arclength_ds); };
// The number must lie strictly between 0 and 1. Both ends, a negative number, a word and nan give
// the default 0.23, while 0.3x is read as 0.3. The rows leave the master switch unset, which shows
// that this value does not wait for it.
const Field lam_on = [](const DeveloperSwitches& d) { return shown(d.springs.joint.lam_on); };
// Read from one variable for two records, like the step length above: this one for the increments,
// the other for the augmented spring method.
const Field arc_w = [](const DeveloperSwitches& d) { return shown(d.increments.extrap_arclength_weight); };
// Looks at the first character alone. 1abc turns it on; a blank before the 1 or an empty text
// leaves it off, so blanks are not skipped.
const Field substep = [](const DeveloperSwitches& d) { return std::to_string(d.increments.plastic_spring_substep); };
// Shows the flag and the number together, because the number by itself could not tell an unset
// variable from a refused text. Unset gives 0/0, while 0.5s gives 1/0: the variable was set, but
// the whole text must be a number here, so the trailing letter spoils it.
const Field dt_max = [](const DeveloperSwitches& d) {
    return std::to_string(d.increments.static_dt_max_set) + "/" + shown(d.increments.static_dt_max);
};
// Set at all turns it on, the empty text included. The log test further down relies on this switch
// being listed with nothing after its equals sign.
const Field full_inc = [](const DeveloperSwitches& d) { return std::to_string(d.increments.dt_cap_full_increments); };

// ---- the static run, assembly, results and the deck reader ----------------
const Field tie_debug = [](const DeveloperSwitches& d) { return std::to_string(d.assembly.tie_debug); };
// The text is handed on unsplit: 7, 8;9 comes back with its blank, comma and semicolon. Unset
// gives an empty string, so a reader of this member cannot tell unset from empty.
const Field tie_nodes = [](const DeveloperSwitches& d) { return d.assembly.tie_debug_extra_nodes; };
// A path kept as given. The rows look at the stored text alone and need no such file.
const Field tie_gold = [](const DeveloperSwitches& d) { return d.assembly.tie_gold_blocks_path; };
// Set at all: an empty value is enough. The name ends in OFF, so a 1 here means that a
// contribution is switched off.
const Field conn_off = [](const DeveloperSwitches& d) { return std::to_string(d.assembly.connector_linear_residual_off); };
const Field cplbc_off = [](const DeveloperSwitches& d) { return std::to_string(d.assembly.coupling_boundary_residual_off); };
// A third kind of flag: on for a text that is neither empty nor 0. So yes turns it on here,
// although it would leave a flag that must begin with 1 off.
const Field hg_hyper = [](const DeveloperSwitches& d) { return std::to_string(d.assembly.hyper_hourglass_stiffness); };
const Field debug_spring = [](const DeveloperSwitches& d) { return std::to_string(d.assembly.debug_spring); };
// This flag and the next three of the Newton record go by being set at all. Their rows use an
// empty text or 0 as the value that turns them on, since these are the two texts that other flag
// rules would read as off.
const Field debug_prescribed = [](const DeveloperSwitches& d) { return std::to_string(d.newton.debug_prescribed); };
const Field legacy_residual = [](const DeveloperSwitches& d) { return std::to_string(d.newton.legacy_residual_only); };
const Field strict_slaves = [](const DeveloperSwitches& d) { return std::to_string(d.newton.strict_prescribed_slaves); };
const Field strict_newton = [](const DeveloperSwitches& d) { return std::to_string(d.newton.strict_convergence); };
// Begins with 1, so 10 asks for the method and true does not. The numbers of this record are read
// on their own, as their rows never set this flag.
const Field arc_requested = [](const DeveloperSwitches& d) { return std::to_string(d.arclength.requested); };
// The leading number must be positive and finite: 0.05x gives 0.05, while inf, nan, 0 and -1 leave
// 0.02. The check for finiteness matters because inf would pass a plain test for being greater
// than zero.
const Field arc_len_ds = [](const DeveloperSwitches& d) { return shown(d.arclength.ds); };
// Has the same rule as the step itself, with 1e-06 as default. The rows set one variable at a
// time, so they say nothing about a smallest step that exceeds the largest.
const Field arc_ds_min = [](const DeveloperSwitches& d) { return shown(d.arclength.ds_min); };
// The default is 0.25. A trailing letter is ignored, so 0.1x gives 0.1, while nan and -0.5 are
// turned away.
const Field arc_ds_max = [](const DeveloperSwitches& d) { return shown(d.arclength.ds_max); };
// Zero is not a way to switch this off: it gives the default 1, as inf does. A small positive
// number has to be given instead.
const Field arc_psi = [](const DeveloperSwitches& d) { return shown(d.arclength.psi); };
const Field lam_fixed = [](const DeveloperSwitches& d) { return shown(d.arclength.lam_fixed_step); };
// A whole number from 1 up to 9999999. The next value, 10000000, is not cut to the limit but gives
// the default 40, as 0 does, and 12abc gives 12.
const Field arc_newton = [](const DeveloperSwitches& d) { return std::to_string(d.arclength.max_newton); };
// The same limits as the Newton count, with 50000 as default: 9999999 is taken and 10000000 falls
// back to 50000.
const Field arc_steps = [](const DeveloperSwitches& d) { return std::to_string(d.arclength.max_steps); };
// On by default, so it works the other way round from the plain flags: the variable is there to
// turn it off, and both 0 and an empty text do so. The braces in int{...} refuse a narrowing
// conversion, so the line stops compiling if the member becomes a floating type.
const Field arc_bordered = [](const DeveloperSwitches& d) { return std::to_string(int{d.arclength.bordered}); };
// The deck reader's own copy of the spring master switch. The spring record has its copy in
// springs.table.extrapolate, filled from the same variable; the two are checked in different
// tables, so a rule changed for one of them is noticed.
const Field input_table_extrap = [](const DeveloperSwitches& d) {
    return std::to_string(int{d.input.spring_table_extrap});
};
// The recovery flags that start here go by being set at all, and a value of 0 turns this one on.
const Field gp_extrap = [](const DeveloperSwitches& d) { return std::to_string(d.results.c3d8r_gauss_extrapolation); };
const Field s3_states = [](const DeveloperSwitches& d) { return std::to_string(d.results.s3_from_states); };
const Field s3_dkt = [](const DeveloperSwitches& d) { return std::to_string(d.results.s3_dkt_from_states); };
// A value of 0 turns it on, as with the other flags that ask only whether the variable is there.
const Field debug_ur = [](const DeveloperSwitches& d) { return std::to_string(d.results.debug_displacements); };
// Setting 0 in the hope of keeping the feature does the opposite: the flag becomes 1, because the
// text is not looked at.
const Field cyclic_off = [](const DeveloperSwitches& d) { return std::to_string(d.input.cyclic_symmetry_off); };
const Field homog_keep = [](const DeveloperSwitches& d) { return std::to_string(d.input.keep_homogeneous_shells); };
// The variable QLR_COMP_DBG feeds two records. This field looks at the deck reader's copy, and the
// table of the structural switches looks at the other one.
const Field comp_dbg = [](const DeveloperSwitches& d) { return std::to_string(d.input.debug_composites); };
const Field gc_debug = [](const DeveloperSwitches& d) { return std::to_string(d.input.debug_general_contact); };
// Here the whole text must be a positive finite number. So 100x gives the default 10000, where the
// leading number rule would have taken 100; inf, nan, 0, -5 and an empty text end there as well.
const Field hyper_ratio = [](const DeveloperSwitches& d) { return shown(d.input.hyper_penalty_ratio); };
// ---- elements/, materials/, model/ ----------------------------------------
const Field c3d10m_corner = [](const DeveloperSwitches& d) { return shown(d.elements.c3d10m.corner_weight); };
// An unset variable gives 0.0155, but a set one without a number gives 0, not the default. That
// makes a typing mistake here change the result, unlike in the switches that fall back.
const Field c3d10m_c0 = [](const DeveloperSwitches& d) { return shown(d.elements.c3d10m.c0); };
// Words become a mode number: tet10 is 1, corner 2, hexn 3, glin 5 and component 6. Unset is 5,
// the same as glin. A word that is not known, which includes GLIN in upper case, gives 0, a mode
// of its own and not the default.
const Field c3d10m_rec = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.rec_mode); };
// The text must be exactly 1. Here 10 stays off, although it would turn on a flag that only has to
// begin with 1.
const Field c3d10m_pt = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.one_point); };
// On by default and on for the exact word patent. Another word, even Patent with a capital letter,
// turns it off.
const Field c3d10m_mb = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.mb_centre); };
// On for the exact word vol; an empty text leaves it off, so being set is not enough.
const Field c3d10m_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.hg_volume); };
// Goes by being set at all. For some of the other flags of this record the table has no unset row,
// because their rows are there to show which variable reaches which member.
const Field r_finite = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.finite); };
const Field r_gamma_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.gamma_hg); };
const Field r_mixed_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.mixed_hg); };
const Field r_hg_dep = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.hg_dep); };
// Joins three members that one variable fills: whether it was set, its leading number, and the
// blend for the mixed tangent. The last takes the number within 0 and 1 only, so 1.5 gives
// 1/1.5/0.076: the raw number is kept while the blend stays at its default. A text without a
// usable number gives 1/0/0, since 0 lies within the range, and inf ends there too.
const Field r_blend = [](const DeveloperSwitches& d) {
    const C3D8RPlasticSwitches& r = d.elements.c3d8r_plastic;
    return std::to_string(r.hg_dep_blend_set) + "/" + shown(r.hg_dep_blend) + "/" + shown(r.mixed_blend);
};
const Field r_analytic = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.mixed_analytic); };
const Field r_updated = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.updated_hg); };
const Field r_gamma_force = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.gamma_force); };
// The variable's name says corner direct and the member says corner recovery; the row ties the two
// together. An empty text is enough to turn it on.
const Field i_corner = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8i_corner_recovery); };
const Field i_trace = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8i_eas_trace); };
const Field i_bbar = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8i_plastic_bbar); };
// On unless the text is empty or begins with 0, so both 1 and yes work.
const Field full_eas = [](const DeveloperSwitches& d) { return std::to_string(d.elements.foam_full_eas); };
// Unset gives 3. Once set, the number is read by the atoi rule, where a text without digits counts
// as 0: x and an empty text both give 0, and 2x gives 2. Setting the variable to nothing is
// therefore not the same as leaving it out.
const Field h_dev = [](const DeveloperSwitches& d) { return std::to_string(d.elements.hybrid_deviatoric_mode); };
// The same atoi rule, and the row with -1 shows that a negative number passes through unchecked.
const Field h_out = [](const DeveloperSwitches& d) { return std::to_string(d.elements.hybrid_output_bits); };
// The word off gives 0 just because it has no digits. Another word, even on, would give 0 by the
// same rule.
const Field foam_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.foam_hourglass_mode); };
// Goes by the first character: 1yes turns it on; 0 and an empty text do not.
const Field cps4_split = [](const DeveloperSwitches& d) { return std::to_string(d.elements.cps4_hw_split_tangent); };
// Prints three flags side by side, so one row shows both that its own variable is on and that the
// other two stayed off: the second audit alone reads 010. The third row for the last one uses
// true, which does not begin with 1 and gives 000.
const Field cps4_audit = [](const DeveloperSwitches& d) {
    const ElementSwitches& e = d.elements;
    return std::to_string(e.cps4_tangent_audit) + std::to_string(e.cps4_tangent_audit2) +
           std::to_string(e.cps4_tangent_audit3);
};
// The id is optional, and none stands for its absence, so it cannot be mistaken for an element
// numbered 0. The value is taken out only after the check. 12abc gives 12; an empty text and abc
// give none.
const Field trace_eid = [](const DeveloperSwitches& d) {
    const auto& id = d.elements.plane_tangent_trace_element;
    return id ? std::to_string(*id) : std::string("none");
};
// Together with the next field this watches one variable that fills two records, one for the
// materials and one for the deck reader. Both have rows of their own, so dropping one of the
// copies is noticed.
const Field hf_trace = [](const DeveloperSwitches& d) { return std::to_string(d.materials.hyperfoam_fit_trace); };
const Field hf_trace_input = [](const DeveloperSwitches& d) { return std::to_string(d.input.hyperfoam_fit_trace); };
// Unset and empty both mean index. Being a word switch, a wrong word such as Scan is kept while
// reading and refused once the value is asked for.
const Field lookup = [](const DeveloperSwitches& d) { return shown(d.model.element_lookup); };
// Needs a text that begins with 1, so yes leaves it off while 1x turns it on.
const Field foam_pk = [](const DeveloperSwitches& d) {
    return std::to_string(d.elements.foam_tet_wedge_mechanical_piola);
};
// Two variables, two digits. The first digit belongs to the older body load and the second to the
// eight point rule, so 10 and 01 show that neither variable switches the other's flag.
const Field body_eas = [](const DeveloperSwitches& d) {
    return std::to_string(d.assembly.c3d8i_body_eas_legacy) + std::to_string(d.assembly.c3d8i_body_eight_point);
};
// The contact flags go by being set at all; 0 turns this one on as well.
const Field seg_clamp = [](const DeveloperSwitches& d) { return std::to_string(d.contact.clamp_segments); };
const Field force_slip = [](const DeveloperSwitches& d) { return std::to_string(d.contact.plane_friction_force_slip); };

// Every switch the reader knows, with its rule seen through its field: the
// default when unset, a value taken, and the values its rule turns away.
TEST(DeveloperSwitches, EachSwitchReadsByItsRule) {
    // The rows are grouped by rule, and a group pairs the default with texts that tell its rule
    // from a similar one. The text 0 separates being set at all from not beginning with 0, 10
    // separates an exact 1 from beginning with 1, and a trailing letter separates a leading number
    // from a whole one. A new switch needs a row for its unset default and one for a value at the
    // edge of its rule. Expected texts follow the six digit form of the helper shown.
    const Row rows[] = {
        // word lists, refused where the switch is used
        {"QLR_AMGCL_BLOCK_SIZE", nullptr, block_size, "3"},
        {"QLR_AMGCL_BLOCK_SIZE", "", block_size, "3"},
        {"QLR_AMGCL_BLOCK_SIZE", "6", block_size, "6"},
        {"QLR_AMGCL_BLOCK_SIZE", " 3", block_size, "refused:QLR_AMGCL_BLOCK_SIZE只能为3或6"},
        {"QLR_AMGCL_SCALING", nullptr, scaling, "none"},
        {"QLR_AMGCL_SCALING", "diagonal", scaling, "diagonal"},
        {"QLR_AMGCL_SCALING", "Diagonal", scaling, "refused:QLR_AMGCL_SCALING只能为none或diagonal"},
        {"QLR_AMGCL_ASSEMBLY", nullptr, mg_assembly, "triplet"},
        {"QLR_AMGCL_ASSEMBLY", "auto", mg_assembly, "auto"},
        {"QLR_AMGCL_ASSEMBLY", "CSR", mg_assembly, "refused:QLR_AMGCL_ASSEMBLY只能为auto、csr或triplet"},
        {"QLR_AMGCL_NULLSPACE", nullptr, nullspace, "none"},
        {"QLR_AMGCL_NULLSPACE", "rigid", nullspace, "rigid"},
        {"QLR_AMGCL_NULLSPACE", "x", nullspace, "refused:QLR_AMGCL_NULLSPACE只能为none、scalar或rigid"},
        // leading positive numbers: trailing text ignored, <= 0 and no number give the default
        {"QLR_AMGCL_TOL", nullptr, tolerance, "1e-08"},
        {"QLR_AMGCL_TOL", "1e-6abc", tolerance, "1e-06"},
        {"QLR_AMGCL_TOL", "0", tolerance, "1e-08"},
        {"QLR_AMGCL_TOL", "abc", tolerance, "1e-08"},
        {"QLR_AMGCL_MAXITER", nullptr, max_iterations, "0"},
        {"QLR_AMGCL_MAXITER", "50x", max_iterations, "50"},
        {"QLR_AMGCL_MAXITER", "-5", max_iterations, "0"},
        {"QLR_NLGEOM_DU_BOX_FRAC", nullptr, du_box, "0.4"},
        {"QLR_NLGEOM_DU_BOX_FRAC", "0.25", du_box, "0.25"},
        {"QUELLARION_SPRING_EXTRAP_PLASTIC_DT_SUB", nullptr, dt_sub, "0.0012"},
        {"QUELLARION_SPRING_EXTRAP_PLASTIC_DT_SUB", "0.01", dt_sub, "0.01"},
        {"QUELLARION_SPRING_EXTRAP_TABLE_EVENT_DT", nullptr, event_dt, "5e-05"},
        {"QUELLARION_SPRING_EXTRAP_TABLE_EVENT_DT", "1e-4", event_dt, "0.0001"},
        {"QUELLARION_SPRING_EXTRAP_TABLE_CROSS_DT", nullptr, cross_dt, "2e-05"},
        {"QUELLARION_SPRING_EXTRAP_TABLE_CROSS_DT", "-1", cross_dt, "2e-05"},
        // the activation fraction: a leading number strictly between 0 and 1, with or without the master
        {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", nullptr, lam_on, "0.23"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", "0.3x", lam_on, "0.3"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", "1", lam_on, "0.23"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", "0", lam_on, "0.23"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", "-0.2", lam_on, "0.23"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", "early", lam_on, "0.23"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", "nan", lam_on, "0.23"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", nullptr, arc_ds, "0.04"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", "0.1", arc_ds, "0.1"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", nullptr, arc_w, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "3", arc_w, "3"},
        // the whole value a positive number, with its own "set at all" flag
        {"QLR_STATIC_DT_MAX", nullptr, dt_max, "0/0"},
        {"QLR_STATIC_DT_MAX", "0.5", dt_max, "1/0.5"},
        {"QLR_STATIC_DT_MAX", "0.5s", dt_max, "1/0"},
        {"QLR_STATIC_DT_MAX", "", dt_max, "1/0"},
        // flags: set at all / begins with 1 / one exact word
        {"QLR_AMGCL_VERBOSE", nullptr, mg_verbose, "0"},
        {"QLR_AMGCL_VERBOSE", "", mg_verbose, "1"},
        {"QLR_AMGCL_VERBOSE", "0", mg_verbose, "1"},
        {"QLR_DTCAP_FULL_INC", nullptr, full_inc, "0"},
        {"QLR_DTCAP_FULL_INC", "", full_inc, "1"},
        {"QUELLARION_PLASTIC_SPRING_SUBSTEP", nullptr, substep, "0"},
        {"QUELLARION_PLASTIC_SPRING_SUBSTEP", "1abc", substep, "1"},
        {"QUELLARION_PLASTIC_SPRING_SUBSTEP", " 1", substep, "0"},
        {"QUELLARION_PLASTIC_SPRING_SUBSTEP", "", substep, "0"},
        {"QLR_AMGCL_RELAXATION", nullptr, damped_jacobi, "0"},
        {"QLR_AMGCL_RELAXATION", "damped_jacobi", damped_jacobi, "1"},
        {"QLR_AMGCL_RELAXATION", "jacobi", damped_jacobi, "0"},
        // assembly: flags set at all, begins with 1, not empty and not 0; texts as given
        {"QLR_TIE_DEBUG", nullptr, tie_debug, "0"},
        {"QLR_TIE_DEBUG", "1x", tie_debug, "1"},
        {"QLR_TIE_DEBUG", "", tie_debug, "0"},
        {"QLR_TIE_DEBUG", "01", tie_debug, "0"},
        {"QLR_TIE_DEBUG_NODES", nullptr, tie_nodes, ""},
        {"QLR_TIE_DEBUG_NODES", "7, 8;9", tie_nodes, "7, 8;9"},
        {"QLR_TIE_GOLD_J", nullptr, tie_gold, ""},
        {"QLR_TIE_GOLD_J", "gold.txt", tie_gold, "gold.txt"},
        {"QLR_CONN_NL_RESID_OFF", nullptr, conn_off, "0"},
        {"QLR_CONN_NL_RESID_OFF", "", conn_off, "1"},
        {"QLR_CPLBC_RESID_OFF", nullptr, cplbc_off, "0"},
        {"QLR_CPLBC_RESID_OFF", "0", cplbc_off, "1"},
        {"QLR_HG_HYPER_DEFAULT_STIFFNESS", nullptr, hg_hyper, "0"},
        {"QLR_HG_HYPER_DEFAULT_STIFFNESS", "yes", hg_hyper, "1"},
        {"QLR_HG_HYPER_DEFAULT_STIFFNESS", "0", hg_hyper, "0"},
        {"QLR_HG_HYPER_DEFAULT_STIFFNESS", "", hg_hyper, "0"},
        {"QLR_DEBUG_SPRING", nullptr, debug_spring, "0"},
        {"QLR_DEBUG_SPRING", "", debug_spring, "1"},
        // Newton iterations: flags set at all
        {"QLR_DEBUG_PRESCRIBED", nullptr, debug_prescribed, "0"},
        {"QLR_DEBUG_PRESCRIBED", "", debug_prescribed, "1"},
        {"QLR_LEGACY_RESIDUAL_ONLY", nullptr, legacy_residual, "0"},
        {"QLR_LEGACY_RESIDUAL_ONLY", "0", legacy_residual, "1"},
        {"QLR_STRICT_PRESCRIBED_SLAVES", nullptr, strict_slaves, "0"},
        {"QLR_STRICT_PRESCRIBED_SLAVES", "", strict_slaves, "1"},
        {"QLR_DIAGNOSTIC_STRICT_NEWTON", nullptr, strict_newton, "0"},
        {"QLR_DIAGNOSTIC_STRICT_NEWTON", "0", strict_newton, "1"},
        // path-following continuation
        {"QUELLARION_NLGEOM_ARCLENGTH", nullptr, arc_requested, "0"},
        {"QUELLARION_NLGEOM_ARCLENGTH", "10", arc_requested, "1"},
        {"QUELLARION_NLGEOM_ARCLENGTH", "true", arc_requested, "0"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS", nullptr, arc_len_ds, "0.02"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS", "0.05x", arc_len_ds, "0.05"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS", "inf", arc_len_ds, "0.02"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS", "nan", arc_len_ds, "0.02"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS", "-1", arc_len_ds, "0.02"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MIN", nullptr, arc_ds_min, "1e-06"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MIN", "1e-4", arc_ds_min, "0.0001"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MAX", nullptr, arc_ds_max, "0.25"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MAX", "0.5", arc_ds_max, "0.5"},
        {"QUELLARION_NLGEOM_ARCLENGTH_PSI", nullptr, arc_psi, "1"},
        {"QUELLARION_NLGEOM_ARCLENGTH_PSI", "0", arc_psi, "1"},
        {"QUELLARION_NLGEOM_ARCLENGTH_PSI", "2", arc_psi, "2"},
        {"QUELLARION_NLGEOM_LAM_FIXED_STEP", nullptr, lam_fixed, "0"},
        {"QUELLARION_NLGEOM_LAM_FIXED_STEP", "1", lam_fixed, "1e-05"},
        {"QUELLARION_NLGEOM_LAM_FIXED_STEP", "1.0", lam_fixed, "1"},
        {"QUELLARION_NLGEOM_LAM_FIXED_STEP", "0.1x", lam_fixed, "0.1"},
        {"QUELLARION_NLGEOM_LAM_FIXED_STEP", "-0.1", lam_fixed, "0"},
        {"QUELLARION_NLGEOM_LAM_FIXED_STEP", "abc", lam_fixed, "0"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON", nullptr, arc_newton, "40"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON", "0", arc_newton, "40"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON", "10000000", arc_newton, "40"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON", "9999999", arc_newton, "9999999"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON", "12abc", arc_newton, "12"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS", nullptr, arc_steps, "50000"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS", "100", arc_steps, "100"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS", "0", arc_steps, "50000"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS", "10000000", arc_steps, "50000"},
        {"QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS", "9999999", arc_steps, "9999999"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS", "0", arc_len_ds, "0.02"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MIN", "inf", arc_ds_min, "1e-06"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MIN", "0", arc_ds_min, "1e-06"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MAX", "nan", arc_ds_max, "0.25"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MAX", "-0.5", arc_ds_max, "0.25"},
        {"QUELLARION_NLGEOM_ARCLENGTH_DS_MAX", "0.1x", arc_ds_max, "0.1"},
        {"QUELLARION_NLGEOM_ARCLENGTH_PSI", "inf", arc_psi, "1"},
        {"QUELLARION_NLGEOM_ARCLENGTH_PSI", "0.5abc", arc_psi, "0.5"},
        // the bordered corrector unless the value says otherwise
        {"QUELLARION_NLGEOM_ARCLENGTH_BORDERED", nullptr, arc_bordered, "1"},
        {"QUELLARION_NLGEOM_ARCLENGTH_BORDERED", "1", arc_bordered, "1"},
        {"QUELLARION_NLGEOM_ARCLENGTH_BORDERED", "0", arc_bordered, "0"},
        {"QUELLARION_NLGEOM_ARCLENGTH_BORDERED", "", arc_bordered, "0"},
        // the reader's copies of the spring-continuation switches
        {"QUELLARION_SPRINGA_TABLE_EXTRAP", nullptr, input_table_extrap, "0"},
        {"QUELLARION_SPRINGA_TABLE_EXTRAP", "1", input_table_extrap, "1"},
        // recovery: flags set at all
        {"QLR_C3D8R_GP_EXTRAP", nullptr, gp_extrap, "0"},
        {"QLR_C3D8R_GP_EXTRAP", "0", gp_extrap, "1"},
        {"QLR_S3_GPS_REC", nullptr, s3_states, "0"},
        {"QLR_S3_GPS_REC", "", s3_states, "1"},
        {"QLR_S3_DKT_GPS", nullptr, s3_dkt, "0"},
        {"QLR_S3_DKT_GPS", "", s3_dkt, "1"},
        {"QLR_DEBUG_UR", nullptr, debug_ur, "0"},
        {"QLR_DEBUG_UR", "0", debug_ur, "1"},
        // the deck reader: flags set at all, a whole positive number
        {"QLR_CYCLIC_OFF", nullptr, cyclic_off, "0"},
        {"QLR_CYCLIC_OFF", "0", cyclic_off, "1"},
        {"QLR_HOMOG_ANISO_ISO", nullptr, homog_keep, "0"},
        {"QLR_HOMOG_ANISO_ISO", "", homog_keep, "1"},
        {"QLR_COMP_DBG", nullptr, comp_dbg, "0"},
        {"QLR_COMP_DBG", "1", comp_dbg, "1"},
        {"QUELLARION_GC_DEBUG", nullptr, gc_debug, "0"},
        {"QUELLARION_GC_DEBUG", "", gc_debug, "1"},
        {"QLR_HYPER_PENALTY_RATIO", nullptr, hyper_ratio, "10000"},
        {"QLR_HYPER_PENALTY_RATIO", "100", hyper_ratio, "100"},
        {"QLR_HYPER_PENALTY_RATIO", "0", hyper_ratio, "10000"},
        {"QLR_HYPER_PENALTY_RATIO", "-5", hyper_ratio, "10000"},
        {"QLR_HYPER_PENALTY_RATIO", "100x", hyper_ratio, "10000"},
        {"QLR_HYPER_PENALTY_RATIO", "inf", hyper_ratio, "10000"},
        {"QLR_HYPER_PENALTY_RATIO", "nan", hyper_ratio, "10000"},
        {"QLR_HYPER_PENALTY_RATIO", "", hyper_ratio, "10000"},
        // the modified tetrahedron: a set switch that names no variant picks the other one
        {"QV_C3D10M_ATRI", nullptr, c3d10m_corner, "-0.0666667"},
        {"QV_C3D10M_ATRI", "m16", c3d10m_corner, "-0.0625"},
        {"QV_C3D10M_ATRI", "m15", c3d10m_corner, "-0.0666667"},
        {"QV_C3D10M_C0", nullptr, c3d10m_c0, "0.0155"},
        {"QV_C3D10M_C0", "0.02x", c3d10m_c0, "0.02"},
        {"QV_C3D10M_C0", "x", c3d10m_c0, "0"},
        {"QV_C3D10M_REC", nullptr, c3d10m_rec, "5"},
        {"QV_C3D10M_REC", "tet10", c3d10m_rec, "1"},
        {"QV_C3D10M_REC", "corner", c3d10m_rec, "2"},
        {"QV_C3D10M_REC", "hexn", c3d10m_rec, "3"},
        {"QV_C3D10M_REC", "glin", c3d10m_rec, "5"},
        {"QV_C3D10M_REC", "component", c3d10m_rec, "6"},
        {"QV_C3D10M_REC", "GLIN", c3d10m_rec, "0"},
        {"QV_C3D10M_PT", nullptr, c3d10m_pt, "0"},
        {"QV_C3D10M_PT", "1", c3d10m_pt, "1"},
        {"QV_C3D10M_PT", "10", c3d10m_pt, "0"},
        {"QV_C3D10M_MB", nullptr, c3d10m_mb, "1"},
        {"QV_C3D10M_MB", "patent", c3d10m_mb, "1"},
        {"QV_C3D10M_MB", "Patent", c3d10m_mb, "0"},
        {"QV_C3D10M_HG", nullptr, c3d10m_hg, "0"},
        {"QV_C3D10M_HG", "vol", c3d10m_hg, "1"},
        {"QV_C3D10M_HG", "", c3d10m_hg, "0"},
        // the plastic one-point hexahedron: set at all
        {"QLR_C3D8R_PLASTIC_FINITE", nullptr, r_finite, "0"},
        {"QLR_C3D8R_PLASTIC_FINITE", "", r_finite, "1"},
        {"QLR_C3D8R_PLASTIC_GAMMA_HG", "0", r_gamma_hg, "1"},
        {"QLR_C3D8R_PLASTIC_MIXED_HG", "", r_mixed_hg, "1"},
        {"QLR_C3D8R_PLASTIC_HG_DEP", nullptr, r_hg_dep, "0"},
        {"QLR_C3D8R_PLASTIC_HG_DEP", "0", r_hg_dep, "1"},
        {"QLR_C3D8R_PLASTIC_HG_ANALYTIC", "", r_analytic, "1"},
        {"QLR_C3D8R_PLASTIC_UPDATED_HG", "", r_updated, "1"},
        {"QLR_C3D8R_PLASTIC_GAMMA_FORCE", "", r_gamma_force, "1"},
        // the blend: its leading number; the mixed tangent takes it within [0, 1] only
        {"QLR_C3D8R_PLASTIC_HG_DEP_BLEND", nullptr, r_blend, "0/0/0.076"},
        {"QLR_C3D8R_PLASTIC_HG_DEP_BLEND", "0.3x", r_blend, "1/0.3/0.3"},
        {"QLR_C3D8R_PLASTIC_HG_DEP_BLEND", "1.5", r_blend, "1/1.5/0.076"},
        {"QLR_C3D8R_PLASTIC_HG_DEP_BLEND", "abc", r_blend, "1/0/0"},
        {"QLR_C3D8R_PLASTIC_HG_DEP_BLEND", "inf", r_blend, "1/0/0"},
        // the incompatible-mode hexahedron: set at all
        {"QLR_C3D8I_CORNER_DIRECT", nullptr, i_corner, "0"},
        {"QLR_C3D8I_CORNER_DIRECT", "", i_corner, "1"},
        {"QLR_C3D8I_EAS_DEBUG", "0", i_trace, "1"},
        {"QLR_C3D8I_PLASTIC_BBAR", "", i_bbar, "1"},
        // not empty and not beginning with 0
        {"QLR_C3D8R_ENH_FOAM_FULL_EAS", nullptr, full_eas, "0"},
        {"QLR_C3D8R_ENH_FOAM_FULL_EAS", "1", full_eas, "1"},
        {"QLR_C3D8R_ENH_FOAM_FULL_EAS", "yes", full_eas, "1"},
        {"QLR_C3D8R_ENH_FOAM_FULL_EAS", "0", full_eas, "0"},
        {"QLR_C3D8R_ENH_FOAM_FULL_EAS", "", full_eas, "0"},
        // integers by the atoi rule when set
        {"QLR_C3D8H_DEV", nullptr, h_dev, "3"},
        {"QLR_C3D8H_DEV", "2x", h_dev, "2"},
        {"QLR_C3D8H_DEV", "x", h_dev, "0"},
        {"QLR_C3D8H_DEV", "", h_dev, "0"},
        {"QLR_C3D8H_OUT", nullptr, h_out, "3"},
        {"QLR_C3D8H_OUT", "-1", h_out, "-1"},
        {"QLR_FOAM_HG_MODE", nullptr, foam_hg, "1"},
        {"QLR_FOAM_HG_MODE", "0", foam_hg, "0"},
        {"QLR_FOAM_HG_MODE", "off", foam_hg, "0"},
        // an element id: the leading whole number
        {"QUELLARION_DEBUG_D_EID", nullptr, trace_eid, "none"},
        {"QUELLARION_DEBUG_D_EID", "", trace_eid, "none"},
        {"QUELLARION_DEBUG_D_EID", "12abc", trace_eid, "12"},
        {"QUELLARION_DEBUG_D_EID", "abc", trace_eid, "none"},
        // the finite-strain plane elements: begins with "1"
        {"QUELLARION_CPS4_HW_SPLIT_TANGENT", nullptr, cps4_split, "0"},
        {"QUELLARION_CPS4_HW_SPLIT_TANGENT", "1yes", cps4_split, "1"},
        {"QUELLARION_CPS4_HW_SPLIT_TANGENT", "0", cps4_split, "0"},
        {"QUELLARION_CPS4_HW_SPLIT_TANGENT", "", cps4_split, "0"},
        {"QUELLARION_CPS4_TANGENT_AUDIT", "1", cps4_audit, "100"},
        {"QUELLARION_CPS4_TANGENT_AUDIT2", "1", cps4_audit, "010"},
        {"QUELLARION_CPS4_TANGENT_AUDIT3", "10", cps4_audit, "001"},
        {"QUELLARION_CPS4_TANGENT_AUDIT3", "true", cps4_audit, "000"},
        {"QLR_HF_DEBUG", nullptr, hf_trace, "0"},
        {"QLR_HF_DEBUG", "0", hf_trace, "1"},
        {"QLR_HF_DEBUG", nullptr, hf_trace_input, "0"},  // the reader's copy of the one value
        {"QLR_HF_DEBUG", "0", hf_trace_input, "1"},
        {"QLR_ELEMENT_LOOKUP", nullptr, lookup, "index"},
        {"QLR_ELEMENT_LOOKUP", "", lookup, "index"},
        {"QLR_ELEMENT_LOOKUP", "scan", lookup, "scan"},
        {"QLR_ELEMENT_LOOKUP", "Scan", lookup, "refused:QLR_ELEMENT_LOOKUP只能为index或scan"},
        // thermal foam tetrahedra and wedges: begins with "1"
        {"QLR_FOAM_TW_PKMECH", nullptr, foam_pk, "0"},
        {"QLR_FOAM_TW_PKMECH", "1", foam_pk, "1"},
        {"QLR_FOAM_TW_PKMECH", "1x", foam_pk, "1"},
        {"QLR_FOAM_TW_PKMECH", "", foam_pk, "0"},
        {"QLR_FOAM_TW_PKMECH", "yes", foam_pk, "0"},
        // the incompatible-mode body load and its rule: set at all
        {"QLR_C3D8I_BODY_EAS_LEGACY", nullptr, body_eas, "00"},
        {"QLR_C3D8I_BODY_EAS_LEGACY", "", body_eas, "10"},
        {"QLR_C3D8I_BODY_EAS_LEGACY", "0", body_eas, "10"},
        {"QLR_C3D8I_BODY_8PT", "", body_eas, "01"},
        // contact: set at all
        {"QLR_SEG_CLAMP", nullptr, seg_clamp, "0"},
        {"QLR_SEG_CLAMP", "", seg_clamp, "1"},
        {"QLR_SEG_CLAMP", "0", seg_clamp, "1"},
        {"QUELLARION_PLANE_FRICTION_FORCE_SLIP", nullptr, force_slip, "0"},
        {"QUELLARION_PLANE_FRICTION_FORCE_SLIP", "", force_slip, "1"},
    };
    for (const Row& r : rows) {
        // A new map for each row keeps a variable of one row from leaking into the next.
        std::map<std::string, std::string> env;
        // The test for null must come first, since building a string from a null pointer is
        // undefined. Leaving the name out of the map is what makes the variable unset.
        if (r.value) env[r.name] = r.value;
        const DeveloperSwitches d = read_from(env);
        EXPECT_EQ(r.field(d), r.expected) << r.name << "=" << (r.value ? r.value : "<unset>");
        // What was set is listed by name with its value as given; nothing else.
        if (r.value) {
            // Also holds for values that a rule turned away: abc for the tolerance is listed
            // although the default is used. A variable that fills two records still counts once.
            // The assertion ends the test on a wrong count, since the lookup by name below would
            // throw on a missing entry.
            ASSERT_EQ(d.set.size(), 1u) << r.name;
            // Compares the raw text, so blanks and trailing letters must survive in the list even
            // when the rule ignored them.
            EXPECT_EQ(d.set.at(r.name), r.value);
        } else {
            // An unset variable that gave its default must not show up in the list, or a run
            // without switches would write lines to its log.
            EXPECT_TRUE(d.set.empty()) << r.name;
        }
    }
}

// ---- structural/ and the shells -------------------------------------------
std::string shown(S4ForceRoute r) {
    // There is no default label, so a compiler that warns about switches can point at an
    // enumerator added without a word here.
    switch (r) {
        case S4ForceRoute::always: return "always";
        case S4ForceRoute::never: return "never";
        case S4ForceRoute::warped: return "warped";
    }
    // Reached only by a value outside the enumeration; no row expects the question mark, so such a
    // value fails its row.
    return "?";
}
// A scoped enumeration does not convert to a number by itself, so each one needs its own overload
// of shown. The short words are those the expected column uses; they differ from the words the
// variable takes, such as dsgeo for geomean.
std::string shown(ShellDrillingModulus m) {
    switch (m) {
        case ShellDrillingModulus::shear_mean: return "mean";
        case ShellDrillingModulus::membrane_a66: return "a66";
        case ShellDrillingModulus::shear_max: return "max";
        case ShellDrillingModulus::shear_geomean: return "geomean";
        case ShellDrillingModulus::shear_harmonic: return "harmonic";
        case ShellDrillingModulus::shear_min: return "min";
    }
    return "?";
}

// Builds a field from the path of a member, such as structural and ply_angle_sign, without a named
// constant for each. The overload of shown is chosen by the member's type, so the same macro
// serves numbers and the two enumerations. It is a macro because a member's name cannot be passed
// to a function.
#define QLR_FIELD(record, member) [](const DeveloperSwitches& d) { return shown(d.record.member); }
// The counterpart for flags, which appear as 0 or 1. Both macros are undefined after the test that
// uses them, so their names do not reach the rest of the code.
#define QLR_FLAG(record, member) [](const DeveloperSwitches& d) { return std::to_string(d.record.member); }

TEST(DeveloperSwitches, StructuralAndShellSwitchesReadByTheirRules) {
    // Joins the flag and the number, as for the largest static step: an empty text gives 1/0,
    // which differs from the 0/0 of an unset variable although the number is the same.
    const Field ks = [](const DeveloperSwitches& d) {
        return std::to_string(d.structural.fixed_shear_factor_set) + "/" + shown(d.structural.fixed_shear_factor);
    };
    // The mode is a whole number, but the text is read as a number with decimals and cut: 2.7
    // gives 2.
    const Field drill_mode = [](const DeveloperSwitches& d) { return std::to_string(d.shells.composite_drilling_mode); };
    // The number rule differs from the one in the first table: a set variable without a leading
    // number gives 0 instead of the default. So abc for the ply angle sign gives 0, where unset
    // gives 1, and -1 is taken because negative numbers are allowed. The two words with exact
    // choices fall back without a refusal: Off gives always, as if unset, and DSMIN gives mean.
    const Row rows[] = {
        // numbers, the shells' rule: unset the default, no leading number 0
        {"QLR_COMP_ANGLE_SIGN", nullptr, QLR_FIELD(structural, ply_angle_sign), "1"},
        {"QLR_COMP_ANGLE_SIGN", "-1", QLR_FIELD(structural, ply_angle_sign), "-1"},
        {"QLR_COMP_ANGLE_SIGN", "abc", QLR_FIELD(structural, ply_angle_sign), "0"},
        {"QLR_COMP_BASE_DEG", nullptr, QLR_FIELD(structural, ply_angle_offset_degrees), "0"},
        {"QLR_COMP_BASE_DEG", "45deg", QLR_FIELD(structural, ply_angle_offset_degrees), "45"},
        {"QLR_S4_WARP_TOL", nullptr, QLR_FIELD(structural, s4_warp_tolerance), "0.0001"},
        {"QLR_S4_WARP_TOL", "1e-3", QLR_FIELD(structural, s4_warp_tolerance), "0.001"},
        {"QLR_S4_WARP_TOL", "", QLR_FIELD(structural, s4_warp_tolerance), "0"},
        {"QLR_S3_DRILLMUL", nullptr, QLR_FIELD(shells, s3_drilling_multiplier), "1"},
        {"QLR_S3_DRILLMUL", "2", QLR_FIELD(shells, s3_drilling_multiplier), "2"},
        {"QLR_S3_DRILLMUL", "x", QLR_FIELD(shells, s3_drilling_multiplier), "0"},
        {"QLR_COMP_DRILLMODE", nullptr, drill_mode, "0"},
        {"QLR_COMP_DRILLMODE", "2.7", drill_mode, "2"},
        {"QLR_COMP_DRILLMUL", nullptr, QLR_FIELD(shells, composite_drilling_multiplier), "1"},
        {"QLR_COMP_DRILLMUL", "0.5", QLR_FIELD(shells, composite_drilling_multiplier), "0.5"},
        {"QLR_S8R_NODAL_DRILL", nullptr, QLR_FIELD(shells, s8r_nodal_drilling), "0"},
        {"QLR_S8R_NODAL_DRILL", "0.1", QLR_FIELD(shells, s8r_nodal_drilling), "0.1"},
        {"QLR_S4_BFLYMUL", nullptr, QLR_FIELD(shells, butterfly_multiplier), "1"},
        {"QLR_S4_BFLYMUL", "-4", QLR_FIELD(shells, butterfly_multiplier), "-4"},
        {"QLR_STRUCT_DSMUL", nullptr, QLR_FIELD(shells, composite_shear_multiplier), "1"},
        {"QLR_STRUCT_DSMUL", "3", QLR_FIELD(shells, composite_shear_multiplier), "3"},
        {"QLR_STRUCT_DRILLMUL", nullptr, QLR_FIELD(shells, drilling_modulus_multiplier), "1"},
        {"QLR_STRUCT_DRILLMUL", "", QLR_FIELD(shells, drilling_modulus_multiplier), "0"},
        // set at all, then its number
        {"QLR_COMP_KS", nullptr, ks, "0/0"},
        {"QLR_COMP_KS", "0.8", ks, "1/0.8"},
        {"QLR_COMP_KS", "", ks, "1/0"},
        // words
        {"QLR_S4_ROUTE", nullptr, QLR_FIELD(structural, s4_force_route), "always"},
        {"QLR_S4_ROUTE", "off", QLR_FIELD(structural, s4_force_route), "never"},
        {"QLR_S4_ROUTE", "warp", QLR_FIELD(structural, s4_force_route), "warped"},
        {"QLR_S4_ROUTE", "Off", QLR_FIELD(structural, s4_force_route), "always"},
        {"QLR_STRUCT_DRILLG", nullptr, QLR_FIELD(shells, composite_drilling_modulus), "mean"},
        {"QLR_STRUCT_DRILLG", "a66", QLR_FIELD(shells, composite_drilling_modulus), "a66"},
        {"QLR_STRUCT_DRILLG", "dsmax", QLR_FIELD(shells, composite_drilling_modulus), "max"},
        {"QLR_STRUCT_DRILLG", "dsgeo", QLR_FIELD(shells, composite_drilling_modulus), "geomean"},
        {"QLR_STRUCT_DRILLG", "dshar", QLR_FIELD(shells, composite_drilling_modulus), "harmonic"},
        {"QLR_STRUCT_DRILLG", "dsmin", QLR_FIELD(shells, composite_drilling_modulus), "min"},
        {"QLR_STRUCT_DRILLG", "DSMIN", QLR_FIELD(shells, composite_drilling_modulus), "mean"},
        // one exact word as a flag
        {"QLR_DIAGNOSTIC_RECT_NORMAL", nullptr, QLR_FLAG(structural, rect_beam_corner_stress), "0"},
        {"QLR_DIAGNOSTIC_RECT_NORMAL", "1", QLR_FLAG(structural, rect_beam_corner_stress), "1"},
        {"QLR_DIAGNOSTIC_RECT_NORMAL", "10", QLR_FLAG(structural, rect_beam_corner_stress), "0"},
        {"QLR_S4_BFLY", nullptr, QLR_FLAG(shells, directional_butterfly), "0"},
        {"QLR_S4_BFLY", "dir", QLR_FLAG(shells, directional_butterfly), "1"},
        {"QLR_S4_BFLY", "", QLR_FLAG(shells, directional_butterfly), "0"},
        // set at all: even empty or "0" turns it on
        {"QLR_COMP_ORI_AXIS1", nullptr, QLR_FLAG(structural, orientation_first_axis), "0"},
        {"QLR_COMP_ORI_AXIS1", "", QLR_FLAG(structural, orientation_first_axis), "1"},
        {"QLR_COMP_ZFLIP", "0", QLR_FLAG(structural, flip_coupling_sign), "1"},
        {"QLR_COMP_DBG", nullptr, QLR_FLAG(structural, composite_debug), "0"},
        {"QLR_COMP_DBG", "", QLR_FLAG(structural, composite_debug), "1"},
        {"QLR_COMP_S4_NOSTRUCT", "0", QLR_FLAG(structural, composite_s4_without_laminate), "1"},
        {"QLR_S3_MITC3_OFF", "", QLR_FLAG(shells, s3_without_mitc3), "1"},
        {"QLR_S3_SLENDER", "0", QLR_FLAG(shells, s3_slender), "1"},
        {"QLR_COMP_LAMNU", nullptr, QLR_FLAG(shells, laminate_poisson_ratio), "0"},
        {"QLR_COMP_LAMNU", "", QLR_FLAG(shells, laminate_poisson_ratio), "1"},
        {"QLR_COMP_FLAT_EAS", "0", QLR_FLAG(shells, composite_flat_enhanced), "1"},
        {"QLR_COMP_CURV_EAS", "", QLR_FLAG(shells, composite_warped_keeps_flat), "1"},
        {"QLR_STRUCT_ISODRILL", "", QLR_FLAG(shells, isotropic_drilling_modulus), "1"},
        {"QLR_COMP_REC_EAS", "0", QLR_FLAG(shells, composite_enhanced_membrane), "1"},
        {"QLR_COMP_GEOM_ORTHO", "", QLR_FLAG(shells, orthotropic_geometric_membrane), "1"},
        {"QLR_COMP_GEOM_REC_ISO", "", QLR_FLAG(shells, isotropic_geometric_membrane_strain), "1"},
        {"QLR_S4_NODAL_NORMAL_ALL", "", QLR_FLAG(shells, averaged_normals_everywhere), "1"},
        {"QLR_S4_NODAL_NORMAL_OFF", "0", QLR_FLAG(shells, composite_without_averaged_normals), "1"},
        {"QLR_STRUCT_ISOSHEAR", "", QLR_FLAG(shells, composite_isotropic_shear), "1"},
        {"QLR_S3_DKT", "", QLR_FLAG(shells, s3_kirchhoff_recovery), "1"},
        {"QLR_SHELL_E33", nullptr, QLR_FLAG(shells, thickness_strain), "0"},
        {"QLR_SHELL_E33", "0", QLR_FLAG(shells, thickness_strain), "1"},
    };
    for (const Row& r : rows) {
        std::map<std::string, std::string> env;
        // As in the first table, a null value leaves the variable out of the map altogether.
        if (r.value) env[r.name] = r.value;
        const DeveloperSwitches d = read_from(env);
        EXPECT_EQ(r.field(d), r.expected) << r.name << "=" << (r.value ? r.value : "<unset>");
        // Checks the number of listed switches only; that the list holds the right name and raw
        // text is checked by the first table's loop.
        EXPECT_EQ(d.set.size(), r.value ? 1u : 0u) << r.name;
    }
    const DeveloperSwitches d = read_from({});
    // Compares addresses, not contents: the context must point into this very record. The
    // temporary context may go at the end of the line, because the pointer it held leads into d,
    // which lives on.
    EXPECT_EQ(kernel_context_of(d).shells, &d.shells);
    // A context made without a record points at a shared one with no switch set, so kernels can
    // follow the pointer without testing it for null.
    EXPECT_EQ(KernelContext{}.shells, &kNoShellSwitches);
}

#undef QLR_FIELD
#undef QLR_FLAG

// A switch set in the real environment reaches the structural kernels: the
// composite diagnostic names each shell set on stderr, and only when set.
TEST(DeveloperSwitches, ProgramHandsTheStructuralSwitchesToTheKernels) {
    // Both runs work in one scratch folder but write to different result folders, so the log of
    // the second cannot be mistaken for that of the first.
    const qlr_test::ScratchDir dir("qlr_switch_structural_");
    // The copied name decides the name of the log: strip.inp gives strip.log, which is read below.
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "shells" / "strip_s4.inp", dir / "strip.inp");
    const qlr_test::ProgramRun plain = qlr_test::run_program(dir.path(), {"-inp", "strip.inp", "-out", "A"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    // The run without the switch comes first as a yardstick. If the diagnostic were printed
    // anyway, finding it in the second run would prove nothing.
    EXPECT_EQ(plain.err.find("SHELLES"), std::string::npos) << plain.err;
    const qlr_test::ProgramRun set =
        qlr_test::run_program(dir.path(), {"-inp", "strip.inp", "-out", "B"}, {"QLR_COMP_DBG=1"});
    // Ends the test on a failed run and shows its error text, before that text is searched for the
    // diagnostic.
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_NE(set.err.find("SHELLES es="), std::string::npos) << set.err;
    // The searched text has the two leading blanks and the line break, so the value must be
    // exactly 1 with nothing behind it.
    EXPECT_NE(qlr_test::slurp(dir / "B/strip.log").find("  QLR_COMP_DBG=1\n"), std::string::npos);
}

TEST(DeveloperSwitches, AnUnknownNameIsNeitherReadNorListed) {
    // The reader asks for the names it knows and never walks through the environment, so a name it
    // does not know stays unseen. A misspelled switch therefore has no effect and gives no
    // warning; its absence from the log is the sign to look for.
    const DeveloperSwitches d = read_from({{"QLR_NO_SUCH_SWITCH", "1"}});
    EXPECT_TRUE(d.set.empty());
    // No heading with a count of 0 either: with nothing set there is not a single line, which
    // keeps the log of an ordinary run unchanged.
    EXPECT_TRUE(developer_switch_log_lines(d).empty());
}

TEST(DeveloperSwitches, LogLinesListTheSetSwitchesByName) {
    // The names are given in reverse order and one has an empty value, to show that the output is
    // sorted by name and that an empty value is still counted and listed.
    const DeveloperSwitches d = read_from({{"QLR_STATIC_DT_MAX", "0.5"}, {"QLR_AMGCL_TOL", ""}});
    // The first line gives the count, and a line for each switch follows with two blanks before
    // the name. The program tests further down search the log for the same layout, so a change of
    // format has to be made in those places too.
    const std::vector<std::string> expected = {"developer_switches set=2", "  QLR_AMGCL_TOL=",
                                               "  QLR_STATIC_DT_MAX=0.5"};
    EXPECT_EQ(developer_switch_log_lines(d), expected);
}

// The kernels' context of a run points at that run's records; a context made
// without a run points at records with no switch set.
TEST(DeveloperSwitches, KernelContextPointsIntoTheRecord) {
    const DeveloperSwitches d = read_from({});
    // The context holds pointers into d and owns nothing, so d must stay where it is for as long
    // as the context is used. Handing a temporary record over and keeping the context would leave
    // the pointers hanging.
    const KernelContext ctx = kernel_context_of(d);
    // Addresses are compared because a copy would hold equal values and pass a comparison of
    // contents.
    EXPECT_EQ(ctx.elements, &d.elements);
    EXPECT_EQ(ctx.structural, &d.structural);
    EXPECT_EQ(ctx.materials, &d.materials);
    EXPECT_EQ(ctx.assembly, &d.assembly);
    EXPECT_EQ(ctx.model, &d.model);
    EXPECT_EQ(ctx.results, &d.results);
    // Built without a run, as a test of a single kernel might do: the pointers lead to constant
    // records in which no switch is set.
    const KernelContext none;
    EXPECT_EQ(none.elements, &kNoElementSwitches);
    EXPECT_EQ(none.structural, &kNoStructuralSwitches);
}

// ---- the spring continuation ----------------------------------------------
using S = SpringContinuationSwitches;

// Turns one member of the spring record into text. The first parameter points to a part of
// SpringContinuationSwitches, the second to a member of that part, so a pair that does not belong
// together fails to compile. Each use gives a plain function, which a Field can hold. Flags, whole
// numbers and numbers with decimals all pass through one stream: flags come out as 0 or 1 and
// decimals with six digits.
template <auto sub, auto field>
std::string spring(const DeveloperSwitches& d) {
    std::ostringstream s;
    s << (d.springs.*sub).*field;
    return s.str();
}

// The outermost gate of the spring flags. In the table it stands both as a switch under test, with
// no gate of its own, and as the first gate of the flags below it. The value only has to begin
// with 1.
constexpr const char* kMaster = "QUELLARION_SPRINGA_TABLE_EXTRAP";
// The second gate, itself read only when the master is on. The flags of the path record need both.
constexpr const char* kPath = "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA";
// The third gate, below the other two. The burst and wall flags hang under it, some of them with
// further gates in between.
constexpr const char* kLamMicro = "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO";

// A table row as above, with the gates that must be open for the switch to be read. Keeping the
// gates in the row lets one loop test a switch twice, with its gates open and with the innermost
// one closed.
struct SpringRow {
    const char* name;
    const char* value;               // nullptr: unset
    // The order matters: the loop closes a gate by leaving out the last name, and the names before
    // it must still form a chain that opens from the outside in.
    std::vector<const char*> gates;  // set to "1" with it, outermost first
    Field field;
    std::string expected;
};

// Builds the environment of a row with its first open_gates gates set to 1 and reads it. The count
// must not exceed the number of gates in the row. Passing the full number opens the whole chain;
// passing one less closes the innermost gate while the switch itself stays set.
DeveloperSwitches read_spring_row(const SpringRow& r, std::size_t open_gates) {
    std::map<std::string, std::string> env;
    for (std::size_t g = 0; g < open_gates; ++g) env[r.gates[g]] = "1";
    // The switch is set even when its gate is closed, which is what shows that the reader ignores
    // it there.
    if (r.value) env[r.name] = r.value;
    return read_from(env);
}

// Every field of the spring continuation: its default, a value taken, and
// the values its rule turns away. A flag is read only under its open gates:
// with the innermost gate closed it is off and not even looked up.
TEST(DeveloperSwitches, EachSpringContinuationSwitchReadsByItsRule) {
    // A flag has a row for its default and one for the value 1. The tuning values have no gates
    // and are read without the master. Out of range usually means the default: 201 for the edge
    // micro iterations gives 64, while 200 is taken. Two values are clamped at the top: 100
    // subdivisions become 64, and a burst fraction of 3 becomes 1. Whole numbers are cut before
    // use, so 2.9 handoff subdivisions give 2, and 3.9 for the merge limit gives the default 48
    // because 3 is too small.
    const SpringRow rows[] = {
        // begins with "1"
        {kMaster, "10", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "1"},
        {kMaster, "1abc", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "1"},
        {kMaster, "01", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "0"},
        {kMaster, " 1", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "0"},
        {kMaster, "true", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "0"},
        {kMaster, "", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "0"},
        {"QUELLARION_CS01456_HW_SPRING_PAIR", nullptr, {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "0"},
        {"QUELLARION_CS01456_HW_SPRING_PAIR", "1", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "1"},
        {kMaster, nullptr, {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "0"},
        {kMaster, "1", {}, spring<&S::table, &SpringTableSwitches::extrapolate>, "1"},
        // flags, each under its gates
        {"QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG", nullptr, {kMaster}, spring<&S::table, &SpringTableSwitches::cap_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG", "1", {kMaster}, spring<&S::table, &SpringTableSwitches::cap_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT", nullptr, {kMaster}, spring<&S::table, &SpringTableSwitches::end_event>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT", "1", {kMaster}, spring<&S::table, &SpringTableSwitches::end_event>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH", nullptr, {kMaster}, spring<&S::table, &SpringTableSwitches::arclength_cutback>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH", "1", {kMaster}, spring<&S::table, &SpringTableSwitches::arclength_cutback>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY", nullptr, {kMaster}, spring<&S::table, &SpringTableSwitches::force_homotopy>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY", "1", {kMaster}, spring<&S::table, &SpringTableSwitches::force_homotopy>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR", nullptr, {kMaster}, spring<&S::table, &SpringTableSwitches::cap_predictor>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR", "1", {kMaster}, spring<&S::table, &SpringTableSwitches::cap_predictor>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON", nullptr, {kMaster}, spring<&S::eta, &EtaSubstepSwitches::on>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON", "1", {kMaster}, spring<&S::eta, &EtaSubstepSwitches::on>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG", nullptr, {kMaster}, spring<&S::augmented, &AugmentedArcLengthSwitches::on>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG", "1", {kMaster}, spring<&S::augmented, &AugmentedArcLengthSwitches::on>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::riks_branch>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::riks_branch>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::hw_continuation>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::hw_continuation>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_HW", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::riks_hw>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_HW", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::riks_hw>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::plastic_iv_cont>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::plastic_iv_cont>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::aug_riks>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::aug_riks>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::plastic_path_global>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::plastic_path_global>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::plastic_work_arc>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::plastic_work_arc>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE", nullptr, {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::riks_plastic_state>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE", "1", {kMaster}, spring<&S::joint, &JointSpringPlasticSwitches::riks_plastic_state>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC", nullptr, {kMaster}, spring<&S::augmented, &AugmentedArcLengthSwitches::plastic_work_arc>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC", "1", {kMaster}, spring<&S::augmented, &AugmentedArcLengthSwitches::plastic_work_arc>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA", nullptr, {kMaster}, spring<&S::path, &PathGammaSwitches::on>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA", "1", {kMaster}, spring<&S::path, &PathGammaSwitches::on>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ALG_TANGENT", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::alg_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ALG_TANGENT", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::alg_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::arc_3d>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::arc_3d>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MAT_TANGENT", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::mat_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MAT_TANGENT", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::mat_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CPS4_TANGENT", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::cps4_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CPS4_TANGENT", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::cps4_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RIKS_CONT", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::riks_cont>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RIKS_CONT", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::riks_cont>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::bifur_branch>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::bifur_branch>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_HISTORY", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::cap_history>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_HISTORY", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::cap_history>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_BRANCH", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::mid_basin_branch>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_BRANCH", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::mid_basin_branch>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RM_CONSISTENT", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::rm_consistent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RM_CONSISTENT", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::rm_consistent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_INDEP_CONT", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::indep_cont>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_INDEP_CONT", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::indep_cont>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_SEED", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::mid_basin_seed>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_SEED", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::mid_basin_seed>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LOAD_HOMOTOPY", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::load_homotopy>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LOAD_HOMOTOPY", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::load_homotopy>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_retry>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_retry>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::staged_homotopy>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::staged_homotopy>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_SUBSTEP", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_substep>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_SUBSTEP", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_substep>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LAM_FIXED_WALL", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::lam_fixed_wall>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LAM_FIXED_WALL", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::lam_fixed_wall>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::cap_transition>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::cap_transition>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::stage_then_lam>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::stage_then_lam>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_GAMMA_INDEP", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_gamma_indep>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_GAMMA_INDEP", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_gamma_indep>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_CAP_SCAN", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_cap_scan>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_CAP_SCAN", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_cap_scan>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_U_PREDICT", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_u_predict>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_U_PREDICT", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::wall_u_predict>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_POST_UNFREEZE_GAMMA_SYNC", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::post_unfreeze_gamma_sync>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_POST_UNFREEZE_GAMMA_SYNC", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::post_unfreeze_gamma_sync>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ARC_HIGH_GAMMA", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::arc_high_gamma>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ARC_HIGH_GAMMA", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::arc_high_gamma>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO", nullptr, {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO", "1", {kMaster, kPath}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST", nullptr, {kMaster, kPath, kLamMicro}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_burst>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST", "1", {kMaster, kPath, kLamMicro}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_burst>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", nullptr, {kMaster, kPath, kLamMicro}, spring<&S::path, &PathGammaSwitches::wall_eps_gamma>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "1", {kMaster, kPath, kLamMicro}, spring<&S::path, &PathGammaSwitches::wall_eps_gamma>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EDGE_MICRO", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path, &PathGammaSwitches::wall_edge_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EDGE_MICRO", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path, &PathGammaSwitches::wall_edge_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path, &PathGammaSwitches::wall_burst_branch_align>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path, &PathGammaSwitches::wall_burst_branch_align>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN"}, spring<&S::path, &PathGammaSwitches::wall_burst_outside>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN"}, spring<&S::path, &PathGammaSwitches::wall_burst_outside>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BASIN_SCORE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path, &PathGammaSwitches::wall_burst_basin_score>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BASIN_SCORE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path, &PathGammaSwitches::wall_burst_basin_score>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path, &PathGammaSwitches::wall_burst_balance_substep>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path, &PathGammaSwitches::wall_burst_balance_substep>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_SAME_LAM_DECOUPLE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP"}, spring<&S::path, &PathGammaSwitches::wall_burst_same_lam_decouple>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_SAME_LAM_DECOUPLE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP"}, spring<&S::path, &PathGammaSwitches::wall_burst_same_lam_decouple>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_balance>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_balance>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_high_equil>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_high_equil>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_preok_skip_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_preok_skip_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_lam_target_closure>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_lam_target_closure>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_eps_handoff>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_eps_handoff>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_eps_handoff_graduate>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF"}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_eps_handoff_graduate>, "1"},
        // tuning values: the leading number within the accepted range, some clamped
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", nullptr, {}, spring<&S::eta, &EtaSubstepSwitches::subdivisions>, "8"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "100", {}, spring<&S::eta, &EtaSubstepSwitches::subdivisions>, "64"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "0", {}, spring<&S::eta, &EtaSubstepSwitches::subdivisions>, "8"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "-3", {}, spring<&S::eta, &EtaSubstepSwitches::subdivisions>, "8"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "5x", {}, spring<&S::eta, &EtaSubstepSwitches::subdivisions>, "5"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "x5", {}, spring<&S::eta, &EtaSubstepSwitches::subdivisions>, "8"},
        // the increment control's values, read once for both records
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", nullptr, {}, spring<&S::augmented, &AugmentedArcLengthSwitches::weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "3.5e0abc", {}, spring<&S::augmented, &AugmentedArcLengthSwitches::weight>, "3.5"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "nan", {}, spring<&S::augmented, &AugmentedArcLengthSwitches::weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "inf", {}, spring<&S::augmented, &AugmentedArcLengthSwitches::weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "-1", {}, spring<&S::augmented, &AugmentedArcLengthSwitches::weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", nullptr, {}, spring<&S::augmented, &AugmentedArcLengthSwitches::ds>, "0.04"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", "0.1", {}, spring<&S::augmented, &AugmentedArcLengthSwitches::ds>, "0.1"},
        {"QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", nullptr, {}, spring<&S::path, &PathGammaSwitches::weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", "0.5", {}, spring<&S::path, &PathGammaSwitches::weight>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", "0", {}, spring<&S::path, &PathGammaSwitches::weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", nullptr, {}, spring<&S::path, &PathGammaSwitches::arc_u_weight>, "1"},
        {"QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", "3", {}, spring<&S::path, &PathGammaSwitches::arc_u_weight>, "3"},
        {"QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", "-1", {}, spring<&S::path, &PathGammaSwitches::arc_u_weight>, "1"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", nullptr, {}, spring<&S::joint, &JointSpringPlasticSwitches::u_pred_max>, "0.02"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", "0.05", {}, spring<&S::joint, &JointSpringPlasticSwitches::u_pred_max>, "0.05"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", "0", {}, spring<&S::joint, &JointSpringPlasticSwitches::u_pred_max>, "0.02"},
        {"QUELLARION_SPRING_EXTRAP_STAGED_U_STEP_MAX", nullptr, {}, spring<&S::path, &PathGammaSwitches::staged_u_step_max>, "0.012"},
        {"QUELLARION_SPRING_EXTRAP_STAGED_U_STEP_MAX", "0.03", {}, spring<&S::path, &PathGammaSwitches::staged_u_step_max>, "0.03"},
        {"QUELLARION_SPRING_EXTRAP_STAGED_U_STEP_MAX", "-0.1", {}, spring<&S::path, &PathGammaSwitches::staged_u_step_max>, "0.012"},
        {"QUELLARION_SPRING_EXTRAP_STAGED_U_STEP_MAX", "nan", {}, spring<&S::path, &PathGammaSwitches::staged_u_step_max>, "0.012"},
        {"QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", nullptr, {}, spring<&S::path, &PathGammaSwitches::stage_unfreeze>, "0.92"},
        {"QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", "1", {}, spring<&S::path, &PathGammaSwitches::stage_unfreeze>, "1"},
        {"QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", "0.05", {}, spring<&S::path, &PathGammaSwitches::stage_unfreeze>, "0.92"},
        {"QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", nullptr, {}, spring<&S::path, &PathGammaSwitches::gamma_unfreeze>, "0.38"},
        {"QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", "0.5", {}, spring<&S::path, &PathGammaSwitches::gamma_unfreeze>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", "1.01", {}, spring<&S::path, &PathGammaSwitches::gamma_unfreeze>, "0.38"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", nullptr, {}, spring<&S::path, &PathGammaSwitches::arc_high_gamma_at>, "0.18"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", "0.3", {}, spring<&S::path, &PathGammaSwitches::arc_high_gamma_at>, "0.3"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", "0.95", {}, spring<&S::path, &PathGammaSwitches::arc_high_gamma_at>, "0.18"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", nullptr, {}, spring<&S::path, &PathGammaSwitches::arc_high_ds_scale>, "0.22"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", "1", {}, spring<&S::path, &PathGammaSwitches::arc_high_ds_scale>, "1"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", "0.02", {}, spring<&S::path, &PathGammaSwitches::arc_high_ds_scale>, "0.22"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", nullptr, {}, spring<&S::path, &PathGammaSwitches::high_gamma_micro>, "0.4"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", "0.6", {}, spring<&S::path, &PathGammaSwitches::high_gamma_micro>, "0.6"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", "0.05", {}, spring<&S::path, &PathGammaSwitches::high_gamma_micro>, "0.4"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", nullptr, {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_step>, "2.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", "1e-4", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_step>, "0.0001"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", "0.01", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_step>, "2.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", nullptr, {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_step_stage1>, "0.0008"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", "0.01", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_step_stage1>, "0.01"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", "0.05", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_step_stage1>, "0.0008"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", nullptr, {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_burst_frac>, "1"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "3", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_burst_frac>, "1"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "0.5", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_burst_frac>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "0.01", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_burst_frac>, "1"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", nullptr, {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_merge_max>, "48"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "4", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_merge_max>, "4"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "256", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_merge_max>, "256"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "3.9", {}, spring<&S::path, &PathGammaSwitches::high_gamma_lam_merge_max>, "48"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_eps_gamma_target>, "0.406"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", "0.5", {}, spring<&S::path, &PathGammaSwitches::wall_eps_gamma_target>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", "0.95", {}, spring<&S::path, &PathGammaSwitches::wall_eps_gamma_target>, "0.406"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_eps_lam_lo>, "0.23022"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", "0.3", {}, spring<&S::path, &PathGammaSwitches::wall_eps_lam_lo>, "0.3"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", "0.99", {}, spring<&S::path, &PathGammaSwitches::wall_eps_lam_lo>, "0.23022"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_eps_lam_hi>, "0.23042"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", "0.3", {}, spring<&S::path, &PathGammaSwitches::wall_eps_lam_hi>, "0.3"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", "0.01", {}, spring<&S::path, &PathGammaSwitches::wall_eps_lam_hi>, "0.23042"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_high_lam_lo>, "0.2307"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", "0.5", {}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_high_lam_lo>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", "1", {}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_high_lam_lo>, "0.2307"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_lam_hi>, "0.23125"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", "0.5", {}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_lam_hi>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", "0", {}, spring<&S::path, &PathGammaSwitches::wall_burst_carry_lam_hi>, "0.23125"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_lam_hi>, "0.235"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", "0.5", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_lam_hi>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", "x", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_lam_hi>, "0.235"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_lam_hi>, "0.236"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", "0.5", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_lam_hi>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", "0.995", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_lam_hi>, "0.236"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_lam_step>, "1.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", "0.001", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_lam_step>, "0.001"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", "1e-7", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_lam_step>, "1.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_beta_floor>, "0.12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", "0.5", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_beta_floor>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", "1", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_graduate_beta_floor>, "0.12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_lam_step>, "2e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", "0.005", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_lam_step>, "0.005"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", "0.01", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_lam_step>, "2e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", "64", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_subdivisions>, "64"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", "2.9", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_subdivisions>, "2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", "1", {}, spring<&S::path, &PathGammaSwitches::wall_burst_eps_handoff_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_lam_restore_tol>, "3e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", "0.001", {}, spring<&S::path, &PathGammaSwitches::wall_burst_lam_restore_tol>, "0.001"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", "1e-8", {}, spring<&S::path, &PathGammaSwitches::wall_burst_lam_restore_tol>, "3e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_burst_balance_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", "2", {}, spring<&S::path, &PathGammaSwitches::wall_burst_balance_subdivisions>, "2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", "65", {}, spring<&S::path, &PathGammaSwitches::wall_burst_balance_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_edge_rf_factor>, "0.35"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", "1", {}, spring<&S::path, &PathGammaSwitches::wall_edge_rf_factor>, "1"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", "0.05", {}, spring<&S::path, &PathGammaSwitches::wall_edge_rf_factor>, "0.35"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_edge_micro_iterations>, "64"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "200", {}, spring<&S::path, &PathGammaSwitches::wall_edge_micro_iterations>, "200"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "20", {}, spring<&S::path, &PathGammaSwitches::wall_edge_micro_iterations>, "20"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "201", {}, spring<&S::path, &PathGammaSwitches::wall_edge_micro_iterations>, "64"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_edge_scan_iterations>, "28"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", "8", {}, spring<&S::path, &PathGammaSwitches::wall_edge_scan_iterations>, "8"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", "81", {}, spring<&S::path, &PathGammaSwitches::wall_edge_scan_iterations>, "28"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_micro_dg>, "0.012"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", "0.2", {}, spring<&S::path, &PathGammaSwitches::wall_micro_dg>, "0.2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", "1e-6", {}, spring<&S::path, &PathGammaSwitches::wall_micro_dg>, "0.012"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", nullptr, {}, spring<&S::path, &PathGammaSwitches::wall_micro_stage>, "0.014"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", "0.2", {}, spring<&S::path, &PathGammaSwitches::wall_micro_stage>, "0.2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", "0.21", {}, spring<&S::path, &PathGammaSwitches::wall_micro_stage>, "0.014"},
        {"QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", nullptr, {}, spring<&S::path, &PathGammaSwitches::handoff_equil_rf_rel>, "0.008"},
        {"QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", "0.1", {}, spring<&S::path, &PathGammaSwitches::handoff_equil_rf_rel>, "0.1"},
        {"QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", "0.2", {}, spring<&S::path, &PathGammaSwitches::handoff_equil_rf_rel>, "0.008"},
        // the nonlinear static solution, no gate
        {"QUELLARION_NLGEOM_J_DIAG", nullptr, {}, spring<&S::nonlinear, &NonlinearSolutionSwitches::name_element_in_kernel_errors>, "0"},
        {"QUELLARION_NLGEOM_J_DIAG", "1", {}, spring<&S::nonlinear, &NonlinearSolutionSwitches::name_element_in_kernel_errors>, "1"},
        {"QUELLARION_CS01456_DIAG_J", "1", {}, spring<&S::nonlinear, &NonlinearSolutionSwitches::name_element_in_kernel_errors>, "1"},
        {"QUELLARION_CS01456_DIAG_J", "0", {}, spring<&S::nonlinear, &NonlinearSolutionSwitches::name_element_in_kernel_errors>, "0"},
        {"QUELLARION_NLGEOM_NEWTON_J_BACKTRACK", nullptr, {}, spring<&S::nonlinear, &NonlinearSolutionSwitches::configuration_backtrack>, "0"},
        {"QUELLARION_NLGEOM_NEWTON_J_BACKTRACK", "1", {}, spring<&S::nonlinear, &NonlinearSolutionSwitches::configuration_backtrack>, "1"},
    };
    for (const SpringRow& r : rows) {
        // Names the row in each failure message; without it a failure in this long table could not
        // be traced to its variable.
        const std::string what = std::string(r.name) + "=" + (r.value ? r.value : "<unset>");
        // With the whole chain open. The deepest row has eleven gates, so its list of set switches
        // must hold twelve names: the gates and the switch itself.
        const DeveloperSwitches d = read_spring_row(r, r.gates.size());
        EXPECT_EQ(r.field(d), r.expected) << what;
        // The gates and the switch itself are listed, nothing else.
        EXPECT_EQ(d.set.size(), r.gates.size() + (r.value ? 1 : 0)) << what;
        // The total above could be right with a wrong name in the list, so the switch is also
        // looked up by its own name.
        EXPECT_EQ(d.set.count(r.name), r.value ? 1u : 0u) << what;
        // Rows without gates have nothing to close, and an unset switch would be off anyway. The
        // check also protects the next call: one less than an empty vector's size would wrap round
        // to a huge count.
        if (r.gates.empty() || !r.value) continue;
        // Leaves out just the innermost gate, with the outer ones still open. That is the
        // strictest case, since the reader gets as far as that gate before it has to stop.
        const DeveloperSwitches closed = read_spring_row(r, r.gates.size() - 1);
        // All rows that reach this line are flags, so off is always written as 0.
        EXPECT_EQ(r.field(closed), "0") << what << " under a closed gate";
        // Being off is not enough; the name must be missing from the list too. That proves the
        // variable was not even asked for, so the log never shows a switch that had no effect
        // because of its gate.
        EXPECT_EQ(closed.set.count(r.name), 0u) << what << " under a closed gate";
    }
}

TEST(DeveloperSwitches, TheFirstOfTwoNamesThatIsOnLeavesTheSecondUnread) {
    // Both names turn on the same member. The first is asked for and is on, so the 0 under the
    // second name is never seen and cannot turn the member off again.
    const DeveloperSwitches pair = read_from({{"QUELLARION_CS01456_HW_SPRING_PAIR", "1"}, {kMaster, "0"}});
    EXPECT_TRUE(pair.springs.table.extrapolate);
    // The list holds names that were looked up and found, so a count of 0 for a variable that is
    // set proves that the reader stopped at the first name.
    EXPECT_EQ(pair.set.count(kMaster), 0u);
    // The same rule for the second pair. In the table above the second name works when it stands
    // alone, so it is passed over here only because the first one is on.
    const DeveloperSwitches diag = read_from({{"QUELLARION_NLGEOM_J_DIAG", "1"}, {"QUELLARION_CS01456_DIAG_J", "0"}});
    EXPECT_TRUE(diag.springs.nonlinear.name_element_in_kernel_errors);
    EXPECT_EQ(diag.set.count("QUELLARION_CS01456_DIAG_J"), 0u);
    // riks-hw from its two parts, without its own name.
    const DeveloperSwitches parts = read_from({{kMaster, "1"},
                                               {"QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH", "1"},
                                               {"QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION", "1"}});
    // The member is on although its own variable is unset: the branch and the continuation
    // together imply it. The master is needed as well, since both parts are read under it.
    EXPECT_TRUE(parts.springs.joint.riks_hw);
}

TEST(DeveloperSwitches, KernelContextCarriesTheSpringSwitches) {
    const DeveloperSwitches d = read_from({{kMaster, "1"}});
    // The context is taken from the named record d and not from a temporary, because the pointers
    // checked below lead into it.
    const KernelContext ctx = kernel_context_of(d);
    EXPECT_EQ(ctx.springs, &d.springs);
    EXPECT_TRUE(ctx.springs->table.extrapolate);
    // Switches are fixed settings, but the continuation also has a state that changes during a
    // run. The context leaves that pointer null, and whoever runs the analysis must set it before
    // a kernel may follow it.
    EXPECT_EQ(ctx.spring_continuation, nullptr) << "the run hands its own state over";
    const KernelContext none;
    EXPECT_EQ(none.springs, &kNoSpringContinuationSwitches);
    // Following the pointer is allowed without a run as well, because it leads to a constant
    // record in which the master is off.
    EXPECT_FALSE(none.springs->table.extrapolate);
}

// The process's switches come from the real environment (in a child, so that
// the variables stay there).
TEST(DeveloperSwitches, SpringSwitchesOfTheProcessEnvironment) {
    // In this style the child starts the test program anew instead of going on from a fork, which
    // is the sound choice when the parent may already have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variables are set in the child and vanish with it, so later tests see the environment
    // unchanged. The exit code carries the result: 0 when all checks hold. One variable must give
    // 0.5 in two records, and 100 lies within the range of the iteration count. The list must hold
    // exactly four names, so the test expects that no other developer switch is set where it is
    // started.
    EXPECT_EXIT(
        {
            setenv(kMaster, "1", 1);
            setenv(kPath, "1", 1);
            setenv("QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "100", 1);
            setenv("QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", "0.5", 1);
            const DeveloperSwitches d = read_process_developer_switches();
            const bool ok = d.springs.table.extrapolate && d.springs.path.on &&
                            d.springs.path.wall_edge_micro_iterations == 100 && d.springs.augmented.ds == 0.5 &&
                            d.increments.extrap_arclength_ds == 0.5 && d.set.size() == 4;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The program reads the real environment: a switch set there is listed in the
// run's .log, and a run with none set writes no such line.
TEST(DeveloperSwitches, ProgramListsTheSetSwitchesInItsLog) {
    // The folder gets its own prefix and holds the deck and both result folders, so the two runs
    // share the input and nothing else.
    const qlr_test::ScratchDir dir("qlr_switch_log_");
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "static" / "bar_axial.inp", dir / "bar.inp");
    // The run without switches is the yardstick: its log must not mention them at all, not even
    // with a count of 0. This expects that the environment of the test has none set.
    const qlr_test::ProgramRun plain = qlr_test::run_program(dir.path(), {"-inp", "bar.inp", "-out", "A"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(qlr_test::slurp(dir / "A/bar.log").find("developer_switches"), std::string::npos);

    // One switch has a value and the other is set to nothing. The second must still be counted and
    // listed with an empty text after the equals sign, because being set is what turns it on.
    const qlr_test::ProgramRun set = qlr_test::run_program(
        dir.path(), {"-inp", "bar.inp", "-out", "B"}, {"QLR_AMGCL_TOL=1e-9", "QLR_DTCAP_FULL_INC="});
    ASSERT_EQ(set.code, 0) << set.err;
    const std::string log = qlr_test::slurp(dir / "B/bar.log");
    // The three lines are searched as one text, so they must follow each other directly, sorted by
    // name. The value 1e-9 appears as it was typed, not as the number that was read from it.
    EXPECT_NE(log.find("developer_switches set=2\n  QLR_AMGCL_TOL=1e-9\n  QLR_DTCAP_FULL_INC=\n"), std::string::npos)
        << log;
    // Looks at the console output of the same run, where the lines must be missing.
    EXPECT_EQ(set.out.find("developer_switches"), std::string::npos) << "the .log only, not the console";
}

// A spring switch in the real environment of a run: listed in the .log once
// its gate is open; below a closed gate it is not even read.
TEST(DeveloperSwitches, ProgramReadsSpringSwitchesUnderTheirGates) {
    const qlr_test::ScratchDir dir("qlr_spring_switch_log_");
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "static" / "bar_axial.inp", dir / "bar.inp");
    // Sets the path switch without the master. The variable is there, but its gate is closed, so
    // the reader never asks for it.
    const qlr_test::ProgramRun closed = qlr_test::run_program(
        dir.path(), {"-inp", "bar.inp", "-out", "A"}, {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA=1"});
    ASSERT_EQ(closed.code, 0) << closed.err;
    // The whole block must be missing, heading included, because the list of set switches is
    // empty. Someone who wonders why a spring switch does nothing can see from this that its gate
    // was not open.
    EXPECT_EQ(qlr_test::slurp(dir / "A/bar.log").find("developer_switches"), std::string::npos);

    // The same switch with the master beside it. The order in which the two are given does not
    // matter.
    const qlr_test::ProgramRun open = qlr_test::run_program(
        dir.path(), {"-inp", "bar.inp", "-out", "B"},
        {"QUELLARION_SPRINGA_TABLE_EXTRAP=1", "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA=1"});
    ASSERT_EQ(open.code, 0) << open.err;
    const std::string log = qlr_test::slurp(dir / "B/bar.log");
    // Two names are listed now. They stand sorted by name and not by gate, so the path switch
    // comes before the master that opened it.
    EXPECT_NE(log.find("developer_switches set=2\n  QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA=1\n"
                       "  QUELLARION_SPRINGA_TABLE_EXTRAP=1\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace quellarion
