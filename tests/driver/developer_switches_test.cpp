#include <gtest/gtest.h>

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

DeveloperSwitches read_from(const std::map<std::string, std::string>& env) {
    return read_developer_switches([&env](const char* name) -> SwitchValue {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

std::string shown(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

// A word switch as the table shows it: the word, or "refused:<message>".
std::string shown(const WordSwitch& w) {
    try {
        return w.value();
    } catch (const std::invalid_argument& e) {
        return std::string("refused:") + e.what();
    }
}

using Field = std::function<std::string(const DeveloperSwitches&)>;

struct Row {
    const char* name;
    const char* value;  // nullptr: unset
    Field field;
    std::string expected;
};

const Field block_size = [](const DeveloperSwitches& d) { return shown(d.multigrid.block_size); };
const Field scaling = [](const DeveloperSwitches& d) { return shown(d.multigrid.scaling); };
const Field tolerance = [](const DeveloperSwitches& d) { return shown(d.multigrid.tolerance); };
const Field max_iterations = [](const DeveloperSwitches& d) { return std::to_string(d.multigrid.max_iterations); };
const Field mg_verbose = [](const DeveloperSwitches& d) { return std::to_string(d.multigrid.verbose); };
const Field damped_jacobi = [](const DeveloperSwitches& d) { return std::to_string(d.multigrid.damped_jacobi); };
const Field mg_assembly = [](const DeveloperSwitches& d) { return shown(d.multigrid.assembly); };
const Field nullspace = [](const DeveloperSwitches& d) { return shown(d.multigrid.nullspace); };
const Field du_box = [](const DeveloperSwitches& d) { return shown(d.increments.du_box_fraction); };
const Field dt_sub = [](const DeveloperSwitches& d) { return shown(d.increments.plastic_spring_dt_target); };
const Field event_dt = [](const DeveloperSwitches& d) { return shown(d.increments.table_event_dt); };
const Field cross_dt = [](const DeveloperSwitches& d) { return shown(d.increments.table_cross_dt); };
const Field arc_ds = [](const DeveloperSwitches& d) { return shown(d.increments.extrap_arclength_ds); };
const Field arc_w = [](const DeveloperSwitches& d) { return shown(d.increments.extrap_arclength_weight); };
const Field substep = [](const DeveloperSwitches& d) { return std::to_string(d.increments.plastic_spring_substep); };
const Field dt_max = [](const DeveloperSwitches& d) {
    return std::to_string(d.increments.static_dt_max_set) + "/" + shown(d.increments.static_dt_max);
};
const Field full_inc = [](const DeveloperSwitches& d) { return std::to_string(d.increments.dt_cap_full_increments); };

// Every switch the reader knows, with its rule seen through its field: the
// default when unset, a value taken, and the values its rule turns away.
TEST(DeveloperSwitches, EachSwitchReadsByItsRule) {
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
    };
    for (const Row& r : rows) {
        std::map<std::string, std::string> env;
        if (r.value) env[r.name] = r.value;
        const DeveloperSwitches d = read_from(env);
        EXPECT_EQ(r.field(d), r.expected) << r.name << "=" << (r.value ? r.value : "<unset>");
        // What was set is listed by name with its value as given; nothing else.
        if (r.value) {
            ASSERT_EQ(d.set.size(), 1u) << r.name;
            EXPECT_EQ(d.set.at(r.name), r.value);
        } else {
            EXPECT_TRUE(d.set.empty()) << r.name;
        }
    }
}

// ---- structural/ and the shells -------------------------------------------
std::string shown(S4ForceRoute r) {
    switch (r) {
        case S4ForceRoute::always: return "always";
        case S4ForceRoute::never: return "never";
        case S4ForceRoute::warped: return "warped";
    }
    return "?";
}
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

#define QLR_FIELD(record, member) [](const DeveloperSwitches& d) { return shown(d.record.member); }
#define QLR_FLAG(record, member) [](const DeveloperSwitches& d) { return std::to_string(d.record.member); }

TEST(DeveloperSwitches, StructuralAndShellSwitchesReadByTheirRules) {
    const Field ks = [](const DeveloperSwitches& d) {
        return std::to_string(d.structural.fixed_shear_factor_set) + "/" + shown(d.structural.fixed_shear_factor);
    };
    const Field drill_mode = [](const DeveloperSwitches& d) { return std::to_string(d.shells.composite_drilling_mode); };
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
        if (r.value) env[r.name] = r.value;
        const DeveloperSwitches d = read_from(env);
        EXPECT_EQ(r.field(d), r.expected) << r.name << "=" << (r.value ? r.value : "<unset>");
        EXPECT_EQ(d.set.size(), r.value ? 1u : 0u) << r.name;
    }
    const DeveloperSwitches d = read_from({});
    EXPECT_EQ(kernel_context_of(d).shells, &d.shells);
    EXPECT_EQ(KernelContext{}.shells, &kNoShellSwitches);
}

#undef QLR_FIELD
#undef QLR_FLAG

// A switch set in the real environment reaches the structural kernels: the
// composite diagnostic names each shell set on stderr, and only when set.
TEST(DeveloperSwitches, ProgramHandsTheStructuralSwitchesToTheKernels) {
    const qlr_test::ScratchDir dir("qlr_switch_structural_");
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "shells" / "strip_s4.inp", dir / "strip.inp");
    const qlr_test::ProgramRun plain = qlr_test::run_program(dir.path(), {"-inp", "strip.inp", "-out", "A"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err.find("SHELLES"), std::string::npos) << plain.err;
    const qlr_test::ProgramRun set =
        qlr_test::run_program(dir.path(), {"-inp", "strip.inp", "-out", "B"}, {"QLR_COMP_DBG=1"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_NE(set.err.find("SHELLES es="), std::string::npos) << set.err;
    EXPECT_NE(qlr_test::slurp(dir / "B/strip.log").find("  QLR_COMP_DBG=1\n"), std::string::npos);
}

TEST(DeveloperSwitches, AnUnknownNameIsNeitherReadNorListed) {
    const DeveloperSwitches d = read_from({{"QLR_NO_SUCH_SWITCH", "1"}});
    EXPECT_TRUE(d.set.empty());
    EXPECT_TRUE(developer_switch_log_lines(d).empty());
}

TEST(DeveloperSwitches, LogLinesListTheSetSwitchesByName) {
    const DeveloperSwitches d = read_from({{"QLR_STATIC_DT_MAX", "0.5"}, {"QLR_AMGCL_TOL", ""}});
    const std::vector<std::string> expected = {"developer_switches set=2", "  QLR_AMGCL_TOL=",
                                               "  QLR_STATIC_DT_MAX=0.5"};
    EXPECT_EQ(developer_switch_log_lines(d), expected);
}

// The kernels' context of a run points at that run's records; a context made
// without a run points at records with no switch set.
TEST(DeveloperSwitches, KernelContextPointsIntoTheRecord) {
    const DeveloperSwitches d = read_from({});
    const KernelContext ctx = kernel_context_of(d);
    EXPECT_EQ(ctx.elements, &d.elements);
    EXPECT_EQ(ctx.structural, &d.structural);
    EXPECT_EQ(ctx.materials, &d.materials);
    EXPECT_EQ(ctx.assembly, &d.assembly);
    EXPECT_EQ(ctx.model, &d.model);
    const KernelContext none;
    EXPECT_EQ(none.elements, &kNoElementSwitches);
    EXPECT_EQ(none.structural, &kNoStructuralSwitches);
}

// The program reads the real environment: a switch set there is listed in the
// run's .log, and a run with none set writes no such line.
TEST(DeveloperSwitches, ProgramListsTheSetSwitchesInItsLog) {
    const qlr_test::ScratchDir dir("qlr_switch_log_");
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "static" / "bar_axial.inp", dir / "bar.inp");
    const qlr_test::ProgramRun plain = qlr_test::run_program(dir.path(), {"-inp", "bar.inp", "-out", "A"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(qlr_test::slurp(dir / "A/bar.log").find("developer_switches"), std::string::npos);

    const qlr_test::ProgramRun set = qlr_test::run_program(
        dir.path(), {"-inp", "bar.inp", "-out", "B"}, {"QLR_AMGCL_TOL=1e-9", "QLR_DTCAP_FULL_INC="});
    ASSERT_EQ(set.code, 0) << set.err;
    const std::string log = qlr_test::slurp(dir / "B/bar.log");
    EXPECT_NE(log.find("developer_switches set=2\n  QLR_AMGCL_TOL=1e-9\n  QLR_DTCAP_FULL_INC=\n"), std::string::npos)
        << log;
    EXPECT_EQ(set.out.find("developer_switches"), std::string::npos) << "the .log only, not the console";
}

}  // namespace
}  // namespace quellarion
