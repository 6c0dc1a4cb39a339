/*
 * Pins which element type names the classification predicates accept and which they refuse. A
 * table pairs predicate functions with their exact member names, and the first test asks each
 * predicate about the union of those names plus some near misses, so a missing name and a wrongly
 * accepted one both fail. The second test builds small models to check the model-wide solid query,
 * whose list is shorter than that of is_solid.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/element_predicates.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

struct Family {
    const char* name;
    // Since C++17 noexcept is part of the pointer's type, so a predicate that loses it no longer
    // fits in the table.
    bool (*predicate)(const std::string&) noexcept;
    std::set<std::string> members;
};

// Order matters: the size checks below take the first entry as is_solid and the last as
// is_structural_skip_solid.
const std::vector<Family>& families() {
    static const std::vector<Family> f = {
        {"is_solid", is_solid,
         {"C3D4", "C3D6", "C3D8", "C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "C3D10", "C3D10M", "C3D15",
          "C3D20", "C3D20R", "DC3D4", "DC3D6", "DC3D8", "DC3D10", "DC3D15", "DC3D20", "CPS6",
          "CPS6M", "CPS8", "CPS8R"}},
        {"is_thermal_solid", is_thermal_solid,
         {"DC3D4", "DC3D6", "DC3D8", "DC3D10", "DC3D15", "DC3D20"}},
        {"is_tet4", is_tet4, {"C3D4", "DC3D4"}},
        {"is_tet10", is_tet10, {"C3D10", "C3D10M", "DC3D10"}},
        {"is_wedge6", is_wedge6, {"C3D6", "DC3D6"}},
        {"is_wedge15", is_wedge15, {"C3D15", "DC3D15"}},
        {"is_c3d8r", is_c3d8r, {"C3D8R", "C3D8RH"}},
        {"is_hex20", is_hex20, {"C3D20", "C3D20R", "DC3D20"}},
        {"is_plane2d", is_plane2d,
         {"CPE3", "CPE4", "CPE4I", "CPE4R", "CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M",
          "CPS8", "CPS8R", "CAX3", "CAX4", "CAX4R"}},
        {"is_plane_strain", is_plane_strain, {"CPE3", "CPE4", "CPE4I", "CPE4R"}},
        {"is_plane_stress", is_plane_stress,
         {"CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R"}},
        {"is_cpe4", is_cpe4, {"CPE4", "CPE4I"}},
        {"is_cps6", is_cps6, {"CPS6", "CPS6M"}},
        {"is_cps8", is_cps8, {"CPS8", "CPS8R"}},
        {"is_shell", is_shell,
         {"S3", "S3R", "S4", "S4R", "S8R", "S8R5", "S9R5", "STRI65", "SAX1", "SAX2", "SAXA12",
          "SAXA22"}},
        {"is_beam", is_beam, {"B21", "B23", "B31", "B32", "B33", "B31OS", "B32OS"}},
        {"is_structural_skip_solid", is_structural_skip_solid,
         {"S3", "S3R", "S4", "S4R", "S8R", "S8R5", "S9R5", "STRI65", "SAX1", "SAX2", "SAXA12",
          "SAXA22", "B21", "B23", "B31", "B32", "B33", "B31OS", "B32OS", "M3D3", "M3D4", "T2D2",
          "T3D2", "MASS", "ROTARYI", "SPRING1", "SPRING2", "SPRINGA", "CONN3D2", "DCOUP3D"}},
    };
    return f;
}

TEST(ElementPredicates, EveryFamilyHoldsExactlyItsListedTypes) {
    // Near misses: lower case, a space at either end, an extra letter, a bare prefix and names in
    // no member list. A predicate that trims, folds case or matches by prefix fails on one of
    // them.
    std::set<std::string> probes = {"c3d8r", "C3D8 ", " C3D8", "C3D8H", "B22", "", "C3D8RX",
                                    "S4R5", "CPE", "R3D4", "CPE4H", "DC2D4", "cps8"};
    for (const Family& f : families()) probes.insert(f.members.begin(), f.members.end());
    for (const Family& f : families()) {
        for (const std::string& t : probes) {
            // A name listed for one family is asked of the others too: CPE4R must satisfy
            // is_plane_strain yet fail is_cpe4.
            EXPECT_EQ(f.predicate(t), f.members.count(t) == 1) << f.name << "(\"" << t << "\")";
        }
    }
    // If a name left both a list and its predicate, the loop above could still pass; the fixed
    // sizes catch that for these two lists.
    EXPECT_EQ(families()[0].members.size(), 22u);
    EXPECT_EQ(families().back().members.size(), 30u);
}

TEST(ElementPredicates, ModelHas3dSolidsUsesTheNarrowList) {
    auto model_of = [](const std::vector<std::string>& types) {
        Model m;
        std::int32_t id = 1;
        for (const auto& t : types) m.elements[id++].type = t;
        return m;
    };
    EXPECT_FALSE(model_has_3d_solids(Model{}));
    // DC3D8, C3D20, C3D10 and CPS8 satisfy is_solid and still do not count here, so is_solid
    // cannot replace this query.
    EXPECT_FALSE(model_has_3d_solids(model_of({"DC3D8", "C3D20", "C3D10", "CPS8", "S4R"})));
    EXPECT_TRUE(model_has_3d_solids(model_of({"S4R", "DC3D6"})));
    for (const char* t : {"C3D4", "C3D6", "C3D8", "C3D8R", "C3D8I", "C3D8RH", "C3D8IH", "DC3D4"}) {
        EXPECT_TRUE(model_has_3d_solids(model_of({t}))) << t;
    }
}

}  // namespace
}  // namespace quellarion
