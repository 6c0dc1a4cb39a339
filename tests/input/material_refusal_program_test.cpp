// Material decks that this build cannot solve, or whose material data are
// broken, are refused while the deck is read: a check run stops with the
// code, keyword and line of the material card, exactly as the full run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "materials";

using Refusal = qlr_test::DeckRefusal;

const std::vector<Refusal> kRefusals = {
    {"hyperfoam_without_nlgeom", "UNSUPPORTED_PARAMETER", "*HYPERFOAM", "NLGEOM", 13,
     "存在泡沫材料定义时要求 NLGEOM=YES"},
    {"hyperelastic_without_nlgeom", "UNSUPPORTED_PARAMETER", "*HYPERELASTIC", "NLGEOM", 13,
     "存在超弹性材料时要求 NLGEOM=YES"},
    {"hyperelastic_on_c3d20r", "UNSUPPORTED_PARAMETER", "*HYPERELASTIC", "ELEMENT TYPE", 26,
     "超弹性暂仅支持 C3D8/C3D8R/C3D8I/C3D4/C3D6/C3D10 及其杂交元"},
    {"hyperfoam_failed_fit", "INVALID_INPUT", "*HYPERFOAM", "", 13, "一阶剪切拟合曲线点数未验证"},
    {"plastic_linear_step", "UNSUPPORTED_KEYWORD", "*PLASTIC", "", 15,
     "材料 RUBBER 的 *PLASTIC（塑性）需要增量（非线性）求解，尚未实现，不能求解（单元 1）"},
    {"plastic_combined", "UNSUPPORTED_PARAMETER", "*PLASTIC", "HARDENING=COMBINED", 15,
     "关键参数 HARDENING=COMBINED 尚未实现"},
    {"plastic_empty", "INVALID_INPUT", "*PLASTIC", "DATA", 15, "*PLASTIC 没有硬化数据行（材料 RUBBER）"},
    // Creep and viscoelasticity on a type without a creep path: the model-level
    // element rule refuses before any material card, at the first *CREEP card
    // (a deck without one keeps no line).
    {"creep_visco_step", "UNSUPPORTED_PARAMETER", "*CREEP", "ELEMENT", 15, "蠕变材料只支持 C3D8/C3D8R/C3D8I/C3D8IH/C3D4/C3D10/CAX4/CAX4R/CPE3/CPS3，当前 CPS8R"},
    {"creep_hyperbolic_text", "UNSUPPORTED_PARAMETER", "*CREEP", "DATA", 15, "关键参数 DATA 尚未实现"},
    {"viscoelastic_static", "UNSUPPORTED_PARAMETER", "*CREEP", "ELEMENT", 0,
     "蠕变材料只支持 C3D8/C3D8R/C3D8I/C3D8IH/C3D4/C3D10/CAX4/CAX4R/CPE3/CPS3，当前 CPS8R"},
};

class MaterialRefusals : public qlr_test::ProgramTest {};

TEST_F(MaterialRefusals, EachDeckIsRefusedAtCheckWithItsCodeKeywordAndLine) {
    qlr_test::expect_decks_refused(dir, kDecks, kRefusals);
}

// Meeting every hyper requirement on C3D8, an NLGEOM deck is read: the check
// run passes (the solution waits for the finite-strain kernels).
TEST_F(MaterialRefusals, HyperDecksWithNlgeomPassTheCheck) {
    for (const char* name : {"hyperelastic_nlgeom", "hyperfoam_fitted_nlgeom"}) {
        const fs::path deck = kDecks / (std::string(name) + ".inp");
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
        EXPECT_EQ(run.code, 0) << name << "\n" << run.out << run.err;
    }
}

// Plasticity and creep of a material no element uses, and a yield potential
// without plasticity, leave the linear solution as it is.
TEST_F(MaterialRefusals, UnusedInelasticMaterialAndPotentialStillSolve) {
    const fs::path deck = kDecks / "plastic_unused.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((dir / "R" / "plastic_unused_U.csv").string());
    ASSERT_EQ(u.count(7), 1u);
    EXPECT_LT(u.at(7)[2], 0.0);
}

}  // namespace
}  // namespace quellarion
