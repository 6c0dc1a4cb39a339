#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "driver/input_diagnostics.hpp"
#include "heat/heat_analysis.hpp"
#include "heat/heat_solver.hpp"
#include "heat/thermal_asc2.hpp"
#include "heat/thermal_field.hpp"
#include "heat_model_builder.hpp"
#include "scoped_env.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& tag) {
    const fs::path d = fs::temp_directory_path() / ("qlr_heat_run_" + std::to_string(::getpid()) + tag);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

TEST(HeatRun, FailedRunQuarantinesAndWritesFailureSummary) {
    const fs::path d = fresh_dir("fail");
    const fs::path rd = d / "Result";
    fs::create_directories(rd);
    std::ofstream(rd / "plate_U.csv") << "old\n";
    std::ofstream(rd / "plate.ntfield") << "old\n";
    HeatOptions o;
    o.input = (d / "plate.inp").string();  // does not exist
    o.result_dir = rd.string();
    o.verbosity = 0;
    fs::create_directories(d / "tmp");
    const test::ScopedEnv tmpdir("TMPDIR", (d / "tmp").string());
    try {
        run_heat_analysis(o, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "找不到输入: " + o.input);
    }
    EXPECT_FALSE(fs::exists(rd / "plate_U.csv"));
    EXPECT_TRUE(fs::exists(rd / "plate_U.csv.failed-stale"));
    EXPECT_TRUE(fs::exists(rd / "plate.ntfield.failed-stale"));
    const std::string summary = slurp(rd / "plate.summary.json");
    EXPECT_NE(summary.find("FAILED"), std::string::npos);
    EXPECT_NE(summary.find("SOLVE"), std::string::npos);
    EXPECT_NE(slurp(rd / "plate.results.json").find("FAILED"), std::string::npos);
    fs::remove_all(d);
}

TEST(HeatRun, SummaryOnResultPathIsAConflict) {
    const fs::path d = fresh_dir("conflict");
    const fs::path rd = d / "Result";
    HeatOptions o;
    o.input = (d / "plate.inp").string();
    o.result_dir = rd.string();
    o.summary_json = (rd / "plate_T.csv").string();
    o.verbosity = 0;
    fs::create_directories(d / "tmp");
    const test::ScopedEnv tmpdir("TMPDIR", (d / "tmp").string());
    try {
        run_heat_analysis(o, nullptr);
        FAIL();
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::OUTPUT_PATH_CONFLICT);
        EXPECT_EQ(e.diagnostic.detail, "输出路径冲突：角色 summary 与 default_t_csv 使用同一绝对路径 " +
                                           o.summary_json);
    }
    EXPECT_FALSE(fs::exists(rd / "plate_T.csv"));
    fs::remove_all(d);
}

TEST(HeatRun, ThermalAsc2Blocks) {
    const fs::path d = fresh_dir("asc2");
    Model m = test::bar_model(1, 1.0, 1.0);
    test::fix_section(m, 1, 0, 25.0);
    test::fix_section(m, 1, 1, 25.0);
    const auto T = solve_heat_conduction(m);
    const ThermalFieldResult r = compute_thermal_field_result(m, T, 1.0, 1);
    const std::string p = (d / "a.asc2").string();
    write_thermal_asc2(p, m, {r});
    const std::string text = slurp(p);
    EXPECT_EQ(text.rfind("Output results at nodes:\nIncrement Number: 1               Step Time: "
                         "1.00000000e+00 \nNodeId         GTxx           GTyy           GTzz           \n",
                         0),
              0u);
    EXPECT_NE(text.find("NodeId         Temp1          \n"), std::string::npos);
    EXPECT_NE(text.find("Maximum         2.50000e+01   \nNode           1              \n"
                        "Minimum         2.50000e+01   \nNode           1              \n"),
              std::string::npos);
    EXPECT_NE(text.find("ElementId      NodeId         HFxx"), std::string::npos);
    EXPECT_THROW(write_thermal_asc2("/nonexistent-dir/a.asc2", m, {r}), std::runtime_error);
    fs::remove_all(d);
}
