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

// ---- elements/, materials/, model/ ----------------------------------------
const Field c3d10m_corner = [](const DeveloperSwitches& d) { return shown(d.elements.c3d10m.corner_weight); };
const Field c3d10m_c0 = [](const DeveloperSwitches& d) { return shown(d.elements.c3d10m.c0); };
const Field c3d10m_rec = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.rec_mode); };
const Field c3d10m_pt = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.one_point); };
const Field c3d10m_mb = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.mb_centre); };
const Field c3d10m_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d10m.hg_volume); };
const Field r_finite = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.finite); };
const Field r_gamma_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.gamma_hg); };
const Field r_mixed_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.mixed_hg); };
const Field r_hg_dep = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.hg_dep); };
const Field r_blend = [](const DeveloperSwitches& d) {
    const C3D8RPlasticSwitches& r = d.elements.c3d8r_plastic;
    return std::to_string(r.hg_dep_blend_set) + "/" + shown(r.hg_dep_blend) + "/" + shown(r.mixed_blend);
};
const Field r_analytic = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.mixed_analytic); };
const Field r_updated = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.updated_hg); };
const Field r_gamma_force = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8r_plastic.gamma_force); };
const Field i_corner = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8i_corner_recovery); };
const Field i_trace = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8i_eas_trace); };
const Field i_bbar = [](const DeveloperSwitches& d) { return std::to_string(d.elements.c3d8i_plastic_bbar); };
const Field full_eas = [](const DeveloperSwitches& d) { return std::to_string(d.elements.foam_full_eas); };
const Field h_dev = [](const DeveloperSwitches& d) { return std::to_string(d.elements.hybrid_deviatoric_mode); };
const Field h_out = [](const DeveloperSwitches& d) { return std::to_string(d.elements.hybrid_output_bits); };
const Field foam_hg = [](const DeveloperSwitches& d) { return std::to_string(d.elements.foam_hourglass_mode); };
const Field trace_eid = [](const DeveloperSwitches& d) {
    const auto& id = d.elements.plane_tangent_trace_element;
    return id ? std::to_string(*id) : std::string("none");
};
const Field hf_trace = [](const DeveloperSwitches& d) { return std::to_string(d.materials.hyperfoam_fit_trace); };
const Field lookup = [](const DeveloperSwitches& d) { return shown(d.model.element_lookup); };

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
        {"QLR_HF_DEBUG", nullptr, hf_trace, "0"},
        {"QLR_HF_DEBUG", "0", hf_trace, "1"},
        {"QLR_ELEMENT_LOOKUP", nullptr, lookup, "index"},
        {"QLR_ELEMENT_LOOKUP", "", lookup, "index"},
        {"QLR_ELEMENT_LOOKUP", "scan", lookup, "scan"},
        {"QLR_ELEMENT_LOOKUP", "Scan", lookup, "refused:QLR_ELEMENT_LOOKUP只能为index或scan"},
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
