// The incompatible-mode body load switches through the built program: a
// leaning C3D8I column under its own weight; with the switch set in the
// environment the run lists it in its .log and the weight is spread by the
// incompatible-mode load, which moves the column otherwise than the
// hexahedron rule, and its eight-point rule otherwise again.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

class BodyLoadSwitches : public qlr_test::ProgramTest {};

using Field = std::map<int, std::array<double, 3>>;

double largest_difference(const Field& a, const Field& b) {
    double d = 0.0;
    for (const auto& [id, v] : a)
        for (std::size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(v[k] - b.at(id)[k]));
    return d;
}

TEST_F(BodyLoadSwitches, IncompatibleModeBodyLoadIsReadFromTheEnvironmentOnce) {
    const fs::path deck = fs::path(QLR_TEST_DECKS) / "loads" / "gravity_column_c3d8i.inp";
    struct Run {
        const char* out;
        std::vector<std::string> env;
    };
    std::map<std::string, Field> u;
    std::map<std::string, std::string> logs;
    for (const Run& r : {Run{"plain", {}}, Run{"eas", {"QLR_C3D8I_BODY_EAS_LEGACY=1"}},
                         Run{"eas8", {"QLR_C3D8I_BODY_EAS_LEGACY=", "QLR_C3D8I_BODY_8PT="}}}) {
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", r.out}, r.env);
        ASSERT_EQ(run.code, 0) << r.out << run.out << run.err;
        u[r.out] = qlr_test::read_u_csv((dir / r.out / "gravity_column_c3d8i_U.csv").string());
        logs[r.out] = qlr_test::slurp(dir / r.out / "gravity_column_c3d8i.log");
        ASSERT_EQ(u[r.out].size(), 20u) << r.out;
    }
    EXPECT_EQ(logs["plain"].find("developer_switches"), std::string::npos);
    EXPECT_NE(logs["eas"].find("developer_switches set=1\n  QLR_C3D8I_BODY_EAS_LEGACY=1\n"), std::string::npos)
        << logs["eas"];
    EXPECT_NE(logs["eas8"].find("developer_switches set=2\n  QLR_C3D8I_BODY_8PT=\n  QLR_C3D8I_BODY_EAS_LEGACY=\n"),
              std::string::npos)
        << logs["eas8"];
    EXPECT_GT(largest_difference(u["eas"], u["plain"]), 1e-3);
    EXPECT_GT(largest_difference(u["eas8"], u["eas"]), 1e-3);
}

}  // namespace
}  // namespace quellarion
