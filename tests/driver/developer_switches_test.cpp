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

// ---- the spring continuation ----------------------------------------------
using S = SpringContinuationSwitches;

template <auto field>
std::string spring(const DeveloperSwitches& d) {
    std::ostringstream s;
    s << d.springs.*field;
    return s.str();
}

constexpr const char* kMaster = "QUELLARION_SPRINGA_TABLE_EXTRAP";
constexpr const char* kPath = "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA";
constexpr const char* kLamMicro = "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO";

struct SpringRow {
    const char* name;
    const char* value;               // nullptr: unset
    std::vector<const char*> gates;  // set to "1" with it, outermost first
    Field field;
    std::string expected;
};

DeveloperSwitches read_spring_row(const SpringRow& r, std::size_t open_gates) {
    std::map<std::string, std::string> env;
    for (std::size_t g = 0; g < open_gates; ++g) env[r.gates[g]] = "1";
    if (r.value) env[r.name] = r.value;
    return read_from(env);
}

// Every field of the spring continuation: its default, a value taken, and
// the values its rule turns away. A flag is read only under its open gates:
// with the innermost gate closed it is off and not even looked up.
TEST(DeveloperSwitches, EachSpringContinuationSwitchReadsByItsRule) {
    const SpringRow rows[] = {
        // begins with "1"
        {kMaster, "10", {}, spring<&S::table_extrap>, "1"},
        {kMaster, "1abc", {}, spring<&S::table_extrap>, "1"},
        {kMaster, "01", {}, spring<&S::table_extrap>, "0"},
        {kMaster, " 1", {}, spring<&S::table_extrap>, "0"},
        {kMaster, "true", {}, spring<&S::table_extrap>, "0"},
        {kMaster, "", {}, spring<&S::table_extrap>, "0"},
        {"QUELLARION_CS01456_HW_SPRING_PAIR", nullptr, {}, spring<&S::table_extrap>, "0"},
        {"QUELLARION_CS01456_HW_SPRING_PAIR", "1", {}, spring<&S::table_extrap>, "1"},
        {kMaster, nullptr, {}, spring<&S::table_extrap>, "0"},
        {kMaster, "1", {}, spring<&S::table_extrap>, "1"},
        // flags, each under its gates
        {"QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG", nullptr, {kMaster}, spring<&S::cap_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG", "1", {kMaster}, spring<&S::cap_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT", nullptr, {kMaster}, spring<&S::table_event>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_TABLE_EVENT", "1", {kMaster}, spring<&S::table_event>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH", nullptr, {kMaster}, spring<&S::arclength>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH", "1", {kMaster}, spring<&S::arclength>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY", nullptr, {kMaster}, spring<&S::force_homotopy>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY", "1", {kMaster}, spring<&S::force_homotopy>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR", nullptr, {kMaster}, spring<&S::cap_predictor>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_CAP_PREDICTOR", "1", {kMaster}, spring<&S::cap_predictor>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON", nullptr, {kMaster}, spring<&S::arclength_newton>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON", "1", {kMaster}, spring<&S::arclength_newton>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG", nullptr, {kMaster}, spring<&S::arclength_augmented>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG", "1", {kMaster}, spring<&S::arclength_augmented>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH", nullptr, {kMaster}, spring<&S::riks_branch>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH", "1", {kMaster}, spring<&S::riks_branch>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION", nullptr, {kMaster}, spring<&S::hw_continuation>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION", "1", {kMaster}, spring<&S::hw_continuation>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_HW", nullptr, {kMaster}, spring<&S::riks_hw>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_HW", "1", {kMaster}, spring<&S::riks_hw>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT", nullptr, {kMaster}, spring<&S::plastic_iv_cont>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_IV_CONT", "1", {kMaster}, spring<&S::plastic_iv_cont>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS", nullptr, {kMaster}, spring<&S::joint_aug_riks>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS", "1", {kMaster}, spring<&S::joint_aug_riks>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL", nullptr, {kMaster}, spring<&S::plastic_path_global>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_PATH_GLOBAL", "1", {kMaster}, spring<&S::plastic_path_global>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC", nullptr, {kMaster}, spring<&S::plastic_work_arc>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PLASTIC_WORK_ARC", "1", {kMaster}, spring<&S::plastic_work_arc>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE", nullptr, {kMaster}, spring<&S::riks_plastic_state>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_PLASTIC_STATE", "1", {kMaster}, spring<&S::riks_plastic_state>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC", nullptr, {kMaster}, spring<&S::aug_plastic_work_arc>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_AUG_PLASTIC_WORK_ARC", "1", {kMaster}, spring<&S::aug_plastic_work_arc>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA", nullptr, {kMaster}, spring<&S::path_gamma>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA", "1", {kMaster}, spring<&S::path_gamma>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ALG_TANGENT", nullptr, {kMaster, kPath}, spring<&S::path_gamma_alg_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ALG_TANGENT", "1", {kMaster, kPath}, spring<&S::path_gamma_alg_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D", nullptr, {kMaster, kPath}, spring<&S::path_arc_3d>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_ARC_3D", "1", {kMaster, kPath}, spring<&S::path_arc_3d>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MAT_TANGENT", nullptr, {kMaster, kPath}, spring<&S::path_gamma_mat_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MAT_TANGENT", "1", {kMaster, kPath}, spring<&S::path_gamma_mat_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CPS4_TANGENT", nullptr, {kMaster, kPath}, spring<&S::path_gamma_cps4_tangent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CPS4_TANGENT", "1", {kMaster, kPath}, spring<&S::path_gamma_cps4_tangent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RIKS_CONT", nullptr, {kMaster, kPath}, spring<&S::path_gamma_riks_cont>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RIKS_CONT", "1", {kMaster, kPath}, spring<&S::path_gamma_riks_cont>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH", nullptr, {kMaster, kPath}, spring<&S::path_gamma_bifur_branch>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH", "1", {kMaster, kPath}, spring<&S::path_gamma_bifur_branch>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_HISTORY", nullptr, {kMaster, kPath}, spring<&S::path_gamma_cap_history>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_HISTORY", "1", {kMaster, kPath}, spring<&S::path_gamma_cap_history>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_BRANCH", nullptr, {kMaster, kPath}, spring<&S::path_gamma_mid_basin_branch>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_BRANCH", "1", {kMaster, kPath}, spring<&S::path_gamma_mid_basin_branch>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RM_CONSISTENT", nullptr, {kMaster, kPath}, spring<&S::path_gamma_rm_consistent>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_RM_CONSISTENT", "1", {kMaster, kPath}, spring<&S::path_gamma_rm_consistent>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_INDEP_CONT", nullptr, {kMaster, kPath}, spring<&S::path_gamma_indep_cont>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_INDEP_CONT", "1", {kMaster, kPath}, spring<&S::path_gamma_indep_cont>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_SEED", nullptr, {kMaster, kPath}, spring<&S::path_gamma_mid_basin_seed>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_MID_BASIN_SEED", "1", {kMaster, kPath}, spring<&S::path_gamma_mid_basin_seed>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LOAD_HOMOTOPY", nullptr, {kMaster, kPath}, spring<&S::path_gamma_load_homotopy>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LOAD_HOMOTOPY", "1", {kMaster, kPath}, spring<&S::path_gamma_load_homotopy>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY", nullptr, {kMaster, kPath}, spring<&S::path_gamma_wall_retry>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY", "1", {kMaster, kPath}, spring<&S::path_gamma_wall_retry>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY", nullptr, {kMaster, kPath}, spring<&S::path_gamma_staged_homotopy>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY", "1", {kMaster, kPath}, spring<&S::path_gamma_staged_homotopy>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_SUBSTEP", nullptr, {kMaster, kPath}, spring<&S::path_gamma_wall_substep>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_SUBSTEP", "1", {kMaster, kPath}, spring<&S::path_gamma_wall_substep>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LAM_FIXED_WALL", nullptr, {kMaster, kPath}, spring<&S::path_gamma_lam_fixed_wall>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_LAM_FIXED_WALL", "1", {kMaster, kPath}, spring<&S::path_gamma_lam_fixed_wall>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION", nullptr, {kMaster, kPath}, spring<&S::path_gamma_cap_transition>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION", "1", {kMaster, kPath}, spring<&S::path_gamma_cap_transition>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO", nullptr, {kMaster, kPath}, spring<&S::path_gamma_wall_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO", "1", {kMaster, kPath}, spring<&S::path_gamma_wall_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM", nullptr, {kMaster, kPath}, spring<&S::path_gamma_stage_then_lam>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM", "1", {kMaster, kPath}, spring<&S::path_gamma_stage_then_lam>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_GAMMA_INDEP", nullptr, {kMaster, kPath}, spring<&S::path_gamma_wall_gamma_indep>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_GAMMA_INDEP", "1", {kMaster, kPath}, spring<&S::path_gamma_wall_gamma_indep>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_CAP_SCAN", nullptr, {kMaster, kPath}, spring<&S::path_gamma_wall_cap_scan>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_CAP_SCAN", "1", {kMaster, kPath}, spring<&S::path_gamma_wall_cap_scan>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_U_PREDICT", nullptr, {kMaster, kPath}, spring<&S::path_gamma_wall_u_predict>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_U_PREDICT", "1", {kMaster, kPath}, spring<&S::path_gamma_wall_u_predict>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_POST_UNFREEZE_GAMMA_SYNC", nullptr, {kMaster, kPath}, spring<&S::path_gamma_post_unfreeze_gamma_sync>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_POST_UNFREEZE_GAMMA_SYNC", "1", {kMaster, kPath}, spring<&S::path_gamma_post_unfreeze_gamma_sync>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ARC_HIGH_GAMMA", nullptr, {kMaster, kPath}, spring<&S::path_gamma_arc_high_gamma>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_ARC_HIGH_GAMMA", "1", {kMaster, kPath}, spring<&S::path_gamma_arc_high_gamma>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO", nullptr, {kMaster, kPath}, spring<&S::path_gamma_high_gamma_lam_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO", "1", {kMaster, kPath}, spring<&S::path_gamma_high_gamma_lam_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST", nullptr, {kMaster, kPath, kLamMicro}, spring<&S::path_gamma_high_gamma_lam_burst>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST", "1", {kMaster, kPath, kLamMicro}, spring<&S::path_gamma_high_gamma_lam_burst>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", nullptr, {kMaster, kPath, kLamMicro}, spring<&S::path_gamma_wall_eps_gamma>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "1", {kMaster, kPath, kLamMicro}, spring<&S::path_gamma_wall_eps_gamma>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EDGE_MICRO", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path_gamma_wall_edge_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EDGE_MICRO", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path_gamma_wall_edge_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path_gamma_wall_burst_branch_align>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA"}, spring<&S::path_gamma_wall_burst_branch_align>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN"}, spring<&S::path_gamma_wall_burst_outside>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN"}, spring<&S::path_gamma_wall_burst_outside>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BASIN_SCORE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path_gamma_wall_burst_basin_score>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BASIN_SCORE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path_gamma_wall_burst_basin_score>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path_gamma_wall_burst_balance_substep>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path_gamma_wall_burst_balance_substep>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_SAME_LAM_DECOUPLE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP"}, spring<&S::path_gamma_wall_burst_same_lam_decouple>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_SAME_LAM_DECOUPLE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BALANCE_SUBSTEP"}, spring<&S::path_gamma_wall_burst_same_lam_decouple>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path_gamma_wall_burst_carry_balance>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE"}, spring<&S::path_gamma_wall_burst_carry_balance>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE"}, spring<&S::path_gamma_wall_burst_carry_high_equil>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE"}, spring<&S::path_gamma_wall_burst_carry_high_equil>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL"}, spring<&S::path_gamma_wall_burst_carry_preok_skip_micro>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL"}, spring<&S::path_gamma_wall_burst_carry_preok_skip_micro>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO"}, spring<&S::path_gamma_wall_burst_carry_lam_target_closure>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO"}, spring<&S::path_gamma_wall_burst_carry_lam_target_closure>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE"}, spring<&S::path_gamma_wall_burst_carry_eps_handoff>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE"}, spring<&S::path_gamma_wall_burst_carry_eps_handoff>, "1"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE", nullptr, {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF"}, spring<&S::path_gamma_wall_burst_carry_eps_handoff_graduate>, "0"},
        {"QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF_GRADUATE", "1", {kMaster, kPath, kLamMicro, "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_EPS_GAMMA", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_BRANCH_ALIGN", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_OUTSIDE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_BALANCE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_HIGH_EQUIL", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_PREOK_SKIP_MICRO", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_LAM_TARGET_CLOSURE", "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_BURST_CARRY_EPS_HANDOFF"}, spring<&S::path_gamma_wall_burst_carry_eps_handoff_graduate>, "1"},
        // tuning values: the leading number within the accepted range, some clamped
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", nullptr, {}, spring<&S::arclength_eta_subdivisions>, "8"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "100", {}, spring<&S::arclength_eta_subdivisions>, "64"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "0", {}, spring<&S::arclength_eta_subdivisions>, "8"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "-3", {}, spring<&S::arclength_eta_subdivisions>, "8"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "5x", {}, spring<&S::arclength_eta_subdivisions>, "5"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "x5", {}, spring<&S::arclength_eta_subdivisions>, "8"},
        // the increment control's values, read once for both records
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", nullptr, {}, spring<&S::arclength_weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "3.5e0abc", {}, spring<&S::arclength_weight>, "3.5"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "nan", {}, spring<&S::arclength_weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "inf", {}, spring<&S::arclength_weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "-1", {}, spring<&S::arclength_weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", nullptr, {}, spring<&S::arclength_ds>, "0.04"},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", "0.1", {}, spring<&S::arclength_ds>, "0.1"},
        {"QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", nullptr, {}, spring<&S::path_gamma_weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", "0.5", {}, spring<&S::path_gamma_weight>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_PATH_GAMMA_W", "0", {}, spring<&S::path_gamma_weight>, "2"},
        {"QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", nullptr, {}, spring<&S::path_arc_u_weight>, "1"},
        {"QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", "3", {}, spring<&S::path_arc_u_weight>, "3"},
        {"QUELLARION_SPRING_EXTRAP_PATH_ARC_U_W", "-1", {}, spring<&S::path_arc_u_weight>, "1"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", nullptr, {}, spring<&S::riks_u_pred_max>, "0.02"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", "0.05", {}, spring<&S::riks_u_pred_max>, "0.05"},
        {"QUELLARION_SPRING_EXTRAP_RIKS_U_PRED_MAX", "0", {}, spring<&S::riks_u_pred_max>, "0.02"},
        {"QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", nullptr, {}, spring<&S::stage_unfreeze>, "0.92"},
        {"QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", "1", {}, spring<&S::stage_unfreeze>, "1"},
        {"QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE", "0.05", {}, spring<&S::stage_unfreeze>, "0.92"},
        {"QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", nullptr, {}, spring<&S::gamma_unfreeze>, "0.38"},
        {"QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", "0.5", {}, spring<&S::gamma_unfreeze>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_GAMMA_UNFREEZE", "1.01", {}, spring<&S::gamma_unfreeze>, "0.38"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", nullptr, {}, spring<&S::arc_high_gamma>, "0.18"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", "0.3", {}, spring<&S::arc_high_gamma>, "0.3"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_GAMMA", "0.95", {}, spring<&S::arc_high_gamma>, "0.18"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", nullptr, {}, spring<&S::arc_high_ds_scale>, "0.22"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", "1", {}, spring<&S::arc_high_ds_scale>, "1"},
        {"QUELLARION_SPRING_EXTRAP_ARC_HIGH_DS_SCALE", "0.02", {}, spring<&S::arc_high_ds_scale>, "0.22"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", nullptr, {}, spring<&S::high_gamma_micro>, "0.4"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", "0.6", {}, spring<&S::high_gamma_micro>, "0.6"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO", "0.05", {}, spring<&S::high_gamma_micro>, "0.4"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", nullptr, {}, spring<&S::high_gamma_lam_step>, "2.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", "1e-4", {}, spring<&S::high_gamma_lam_step>, "0.0001"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP", "0.01", {}, spring<&S::high_gamma_lam_step>, "2.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", nullptr, {}, spring<&S::high_gamma_lam_step_stage1>, "0.0008"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", "0.01", {}, spring<&S::high_gamma_lam_step_stage1>, "0.01"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP_STAGE1", "0.05", {}, spring<&S::high_gamma_lam_step_stage1>, "0.0008"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", nullptr, {}, spring<&S::high_gamma_lam_burst_frac>, "1"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "3", {}, spring<&S::high_gamma_lam_burst_frac>, "1"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "0.5", {}, spring<&S::high_gamma_lam_burst_frac>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "0.01", {}, spring<&S::high_gamma_lam_burst_frac>, "1"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", nullptr, {}, spring<&S::high_gamma_lam_merge_max>, "48"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "4", {}, spring<&S::high_gamma_lam_merge_max>, "4"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "256", {}, spring<&S::high_gamma_lam_merge_max>, "256"},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "3.9", {}, spring<&S::high_gamma_lam_merge_max>, "48"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", nullptr, {}, spring<&S::wall_eps_gamma_target>, "0.406"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", "0.5", {}, spring<&S::wall_eps_gamma_target>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_GAMMA", "0.95", {}, spring<&S::wall_eps_gamma_target>, "0.406"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", nullptr, {}, spring<&S::wall_eps_lam_lo>, "0.23022"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", "0.3", {}, spring<&S::wall_eps_lam_lo>, "0.3"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", "0.99", {}, spring<&S::wall_eps_lam_lo>, "0.23022"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", nullptr, {}, spring<&S::wall_eps_lam_hi>, "0.23042"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", "0.3", {}, spring<&S::wall_eps_lam_hi>, "0.3"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_HI", "0.01", {}, spring<&S::wall_eps_lam_hi>, "0.23042"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", nullptr, {}, spring<&S::wall_burst_carry_high_lam_lo>, "0.2307"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", "0.5", {}, spring<&S::wall_burst_carry_high_lam_lo>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_HIGH_LAM_LO", "1", {}, spring<&S::wall_burst_carry_high_lam_lo>, "0.2307"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", nullptr, {}, spring<&S::wall_burst_carry_lam_hi>, "0.23125"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", "0.5", {}, spring<&S::wall_burst_carry_lam_hi>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_CARRY_LAM_HI", "0", {}, spring<&S::wall_burst_carry_lam_hi>, "0.23125"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", nullptr, {}, spring<&S::wall_burst_eps_handoff_lam_hi>, "0.235"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", "0.5", {}, spring<&S::wall_burst_eps_handoff_lam_hi>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_HI", "x", {}, spring<&S::wall_burst_eps_handoff_lam_hi>, "0.235"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", nullptr, {}, spring<&S::wall_burst_eps_handoff_graduate_lam_hi>, "0.236"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", "0.5", {}, spring<&S::wall_burst_eps_handoff_graduate_lam_hi>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_HI", "0.995", {}, spring<&S::wall_burst_eps_handoff_graduate_lam_hi>, "0.236"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", nullptr, {}, spring<&S::wall_burst_eps_handoff_graduate_lam_step>, "1.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", "0.001", {}, spring<&S::wall_burst_eps_handoff_graduate_lam_step>, "0.001"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_LAM_STEP", "1e-7", {}, spring<&S::wall_burst_eps_handoff_graduate_lam_step>, "1.5e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", nullptr, {}, spring<&S::wall_burst_eps_handoff_graduate_beta_floor>, "0.12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", "0.5", {}, spring<&S::wall_burst_eps_handoff_graduate_beta_floor>, "0.5"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_GRADUATE_BETA_FLOOR", "1", {}, spring<&S::wall_burst_eps_handoff_graduate_beta_floor>, "0.12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", nullptr, {}, spring<&S::wall_burst_eps_handoff_lam_step>, "2e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", "0.005", {}, spring<&S::wall_burst_eps_handoff_lam_step>, "0.005"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_LAM_STEP", "0.01", {}, spring<&S::wall_burst_eps_handoff_lam_step>, "2e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", nullptr, {}, spring<&S::wall_burst_eps_handoff_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", "64", {}, spring<&S::wall_burst_eps_handoff_subdivisions>, "64"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", "2.9", {}, spring<&S::wall_burst_eps_handoff_subdivisions>, "2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_EPS_HANDOFF_SUBDIV", "1", {}, spring<&S::wall_burst_eps_handoff_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", nullptr, {}, spring<&S::wall_burst_lam_restore_tol>, "3e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", "0.001", {}, spring<&S::wall_burst_lam_restore_tol>, "0.001"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_LAM_RESTORE_TOL", "1e-8", {}, spring<&S::wall_burst_lam_restore_tol>, "3e-05"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", nullptr, {}, spring<&S::wall_burst_balance_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", "2", {}, spring<&S::wall_burst_balance_subdivisions>, "2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_BURST_BAL_SUBDIV", "65", {}, spring<&S::wall_burst_balance_subdivisions>, "12"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", nullptr, {}, spring<&S::wall_edge_rf_factor>, "0.35"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", "1", {}, spring<&S::wall_edge_rf_factor>, "1"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_RF_FACTOR", "0.05", {}, spring<&S::wall_edge_rf_factor>, "0.35"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", nullptr, {}, spring<&S::wall_edge_micro_iterations>, "64"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "200", {}, spring<&S::wall_edge_micro_iterations>, "200"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "20", {}, spring<&S::wall_edge_micro_iterations>, "20"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "201", {}, spring<&S::wall_edge_micro_iterations>, "64"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", nullptr, {}, spring<&S::wall_edge_scan_iterations>, "28"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", "8", {}, spring<&S::wall_edge_scan_iterations>, "8"},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_SCAN_IT", "81", {}, spring<&S::wall_edge_scan_iterations>, "28"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", nullptr, {}, spring<&S::wall_micro_dg>, "0.012"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", "0.2", {}, spring<&S::wall_micro_dg>, "0.2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_DG", "1e-6", {}, spring<&S::wall_micro_dg>, "0.012"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", nullptr, {}, spring<&S::wall_micro_stage>, "0.014"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", "0.2", {}, spring<&S::wall_micro_stage>, "0.2"},
        {"QUELLARION_SPRING_EXTRAP_WALL_MICRO_STAGE", "0.21", {}, spring<&S::wall_micro_stage>, "0.014"},
        {"QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", nullptr, {}, spring<&S::handoff_equil_rf_rel>, "0.008"},
        {"QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", "0.1", {}, spring<&S::handoff_equil_rf_rel>, "0.1"},
        {"QUELLARION_SPRING_EXTRAP_HANDOFF_EQUIL_RF_REL", "0.2", {}, spring<&S::handoff_equil_rf_rel>, "0.008"},
        // the nonlinear static solution, no gate
        {"QUELLARION_NLGEOM_J_DIAG", nullptr, {}, spring<&S::name_element_in_kernel_errors>, "0"},
        {"QUELLARION_NLGEOM_J_DIAG", "1", {}, spring<&S::name_element_in_kernel_errors>, "1"},
        {"QUELLARION_CS01456_DIAG_J", "1", {}, spring<&S::name_element_in_kernel_errors>, "1"},
        {"QUELLARION_CS01456_DIAG_J", "0", {}, spring<&S::name_element_in_kernel_errors>, "0"},
        {"QUELLARION_NLGEOM_NEWTON_J_BACKTRACK", nullptr, {}, spring<&S::newton_configuration_backtrack>, "0"},
        {"QUELLARION_NLGEOM_NEWTON_J_BACKTRACK", "1", {}, spring<&S::newton_configuration_backtrack>, "1"},
    };
    for (const SpringRow& r : rows) {
        const std::string what = std::string(r.name) + "=" + (r.value ? r.value : "<unset>");
        const DeveloperSwitches d = read_spring_row(r, r.gates.size());
        EXPECT_EQ(r.field(d), r.expected) << what;
        // The gates and the switch itself are listed, nothing else.
        EXPECT_EQ(d.set.size(), r.gates.size() + (r.value ? 1 : 0)) << what;
        EXPECT_EQ(d.set.count(r.name), r.value ? 1u : 0u) << what;
        if (r.gates.empty() || !r.value) continue;
        const DeveloperSwitches closed = read_spring_row(r, r.gates.size() - 1);
        EXPECT_EQ(r.field(closed), "0") << what << " under a closed gate";
        EXPECT_EQ(closed.set.count(r.name), 0u) << what << " under a closed gate";
    }
}

TEST(DeveloperSwitches, TheFirstOfTwoNamesThatIsOnLeavesTheSecondUnread) {
    const DeveloperSwitches pair = read_from({{"QUELLARION_CS01456_HW_SPRING_PAIR", "1"}, {kMaster, "0"}});
    EXPECT_TRUE(pair.springs.table_extrap);
    EXPECT_EQ(pair.set.count(kMaster), 0u);
    const DeveloperSwitches diag = read_from({{"QUELLARION_NLGEOM_J_DIAG", "1"}, {"QUELLARION_CS01456_DIAG_J", "0"}});
    EXPECT_TRUE(diag.springs.name_element_in_kernel_errors);
    EXPECT_EQ(diag.set.count("QUELLARION_CS01456_DIAG_J"), 0u);
    // riks-hw from its two parts, without its own name.
    const DeveloperSwitches parts = read_from({{kMaster, "1"},
                                               {"QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH", "1"},
                                               {"QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION", "1"}});
    EXPECT_TRUE(parts.springs.riks_hw);
}

TEST(DeveloperSwitches, KernelContextCarriesTheSpringSwitches) {
    const DeveloperSwitches d = read_from({{kMaster, "1"}});
    const KernelContext ctx = kernel_context_of(d);
    EXPECT_EQ(ctx.springs, &d.springs);
    EXPECT_TRUE(ctx.springs->table_extrap);
    EXPECT_EQ(ctx.spring_continuation, nullptr) << "the run hands its own state over";
    const KernelContext none;
    EXPECT_EQ(none.springs, &kNoSpringContinuationSwitches);
    EXPECT_FALSE(none.springs->table_extrap);
}

// The process's switches come from the real environment (in a child, so that
// the variables stay there).
TEST(DeveloperSwitches, SpringSwitchesOfTheProcessEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv(kMaster, "1", 1);
            setenv(kPath, "1", 1);
            setenv("QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "100", 1);
            setenv("QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS", "0.5", 1);
            const DeveloperSwitches d = read_process_developer_switches();
            const bool ok = d.springs.table_extrap && d.springs.path_gamma &&
                            d.springs.wall_edge_micro_iterations == 100 && d.springs.arclength_ds == 0.5 &&
                            d.increments.extrap_arclength_ds == 0.5 && d.set.size() == 4;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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

// A spring switch in the real environment of a run: listed in the .log once
// its gate is open; below a closed gate it is not even read.
TEST(DeveloperSwitches, ProgramReadsSpringSwitchesUnderTheirGates) {
    const qlr_test::ScratchDir dir("qlr_spring_switch_log_");
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "static" / "bar_axial.inp", dir / "bar.inp");
    const qlr_test::ProgramRun closed = qlr_test::run_program(
        dir.path(), {"-inp", "bar.inp", "-out", "A"}, {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA=1"});
    ASSERT_EQ(closed.code, 0) << closed.err;
    EXPECT_EQ(qlr_test::slurp(dir / "A/bar.log").find("developer_switches"), std::string::npos);

    const qlr_test::ProgramRun open = qlr_test::run_program(
        dir.path(), {"-inp", "bar.inp", "-out", "B"},
        {"QUELLARION_SPRINGA_TABLE_EXTRAP=1", "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA=1"});
    ASSERT_EQ(open.code, 0) << open.err;
    const std::string log = qlr_test::slurp(dir / "B/bar.log");
    EXPECT_NE(log.find("developer_switches set=2\n  QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA=1\n"
                       "  QUELLARION_SPRINGA_TABLE_EXTRAP=1\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace quellarion
