// The routing of the nonlinear solid entry: every row of the decision, with
// the refusal texts, as a table.
#include <gtest/gtest.h>

#include <string>

#include "elements/nonlinear/solid_routing.hpp"
#include "model/material.hpp"

namespace quellarion {
namespace {

// The material helpers set only the flags that a row needs; the others keep the defaults of
// SolidMaterialClass.
SolidMaterialClass foam() {
    SolidMaterialClass m;
    m.hyperfoam_type = true;
    return m;
}
SolidMaterialClass hyper_equivalent() {  // *HYPERELASTIC with its foam-equivalent set
    SolidMaterialClass m = foam();
    m.hyperelastic = true;
    return m;
}
// Plastic without rate dependence, the combination for which the C3D8R switches of row 18 take
// effect.
SolidMaterialClass plastic() {
    SolidMaterialClass m;
    m.plastic = true;
    return m;
}
// The flag is set by hand here; the second test checks when classify_solid_material sets it from a
// material record.
SolidMaterialClass elastic() {
    SolidMaterialClass m;
    m.plain_isotropic_elastic = true;
    return m;
}
SolidMaterialClass creep() {
    SolidMaterialClass m;
    m.plastic = true;  // the never-reached hardening point of a creep material
    m.rate_dependent = true;
    return m;
}
// Rate dependent but not plastic, which separates rows that ask for either property from rows that
// ask for plasticity alone.
SolidMaterialClass viscoelastic() {
    SolidMaterialClass m;
    m.rate_dependent = true;
    return m;
}

// One expected decision. path is compared for each case, hyper only when path is SolidPath::hyper,
// and a null error means that the route must carry no refusal text.
struct Case {
    const char* name;
    const char* type;
    SolidMaterialClass material;
    SolidRouteInputs in;
    SolidPath path;
    HyperSolidRoute hyper;
    const char* error;
};

// Large-deformation input. Temperatures count as complete unless a row says otherwise, so that
// only the thermal foam rows meet that refusal.
SolidRouteInputs nl(bool enhanced = false, bool complete = true) {
    SolidRouteInputs in;
    in.nlgeom = true;
    in.enhanced = enhanced;
    in.temperatures_complete = complete;
    return in;
}
// Small strain with every switch at its default.
SolidRouteInputs small() { return SolidRouteInputs{}; }

// The expected refusal texts are compared in full, so a change of wording in the router has to be
// made here too.
constexpr const char* kFoam = "泡沫本刀仅支持 C3D8、C3D8R 与 C3D8I 大变形";
constexpr const char* kThermalFoam = "热泡沫需要完整节点温度与温度差";
// Fills the hyper column in rows where it is not compared; the value itself carries no meaning
// there.
constexpr HyperSolidRoute kAny = HyperSolidRoute::c3d8_foam;

// The number that opens each name is the row of the decision being tested. Several inputs meet the
// conditions of more than one row, so the table fixes the order of the rows as well as their
// results.
TEST(SolidRouting, EveryRowOfTheTable) {
    SolidMaterialClass thermal_foam = foam();
    thermal_foam.thermal_expansion = true;
    SolidMaterialClass marlow = hyper_equivalent();
    marlow.marlow = true;
    // Hyperelastic without hyperfoam_type. On C3D8 it must go to hex8_finite without the
    // difference driver, while on C3D6 it still takes the hyper path.
    SolidMaterialClass hyper_only;
    hyper_only.hyperelastic = true;
    // The guard is the only difference between rows 10 and 11 for a plastic C3D8: without it the
    // route is the difference driver, with it the finite kernel that works inside the driver.
    SolidRouteInputs guarded = nl();
    guarded.k28_guard = true;
    // Foam on an enhanced C3D8R needs this switch to reach the incompatible route; with enhanced
    // alone it stays on c3d8r_foam.
    SolidRouteInputs full_eas = nl(true);
    full_eas.foam_full_eas = true;
    // Sends a plastic C3D8I to hex8_small, but must leave a viscoelastic one on the inelastic
    // kernel.
    SolidRouteInputs bbar = small();
    bbar.c3d8i_plastic_bbar = true;
    // With all three switches on, the result shows which one is asked first: the finite kernel has
    // to win.
    SolidRouteInputs all_c3d8r = small();  // every plastic C3D8R switch on
    all_c3d8r.c3d8r_plastic_finite = true;
    all_c3d8r.c3d8r_plastic_gamma_hg = true;
    all_c3d8r.c3d8r_plastic_mixed_hg = true;
    // Takes the finite switch away, so that the order of the remaining two becomes visible: gamma
    // before mixed.
    SolidRouteInputs gamma_mixed = all_c3d8r;
    gamma_mixed.c3d8r_plastic_finite = false;
    // The finite switch must also hold when enhanced hourglass control is asked for.
    SolidRouteInputs enhanced_c3d8r = all_c3d8r;
    enhanced_c3d8r.enhanced = true;
    // Here the two hourglass switches must be ignored because enhanced is set, and the route falls
    // back to c3d8r_small.
    SolidRouteInputs enhanced_hg = gamma_mixed;
    enhanced_hg.enhanced = true;
    // Mixed alone, to show that its route can be reached once nothing ranks before it.
    SolidRouteInputs mixed_only = small();
    mixed_only.c3d8r_plastic_mixed_hg = true;

    // Rows that differ in one input stand close together, so a failure points to the condition
    // that broke. For example, C3D8I with plasticity goes to the enhanced-strain kernel, while the
    // same element with plain elasticity goes to c3d8i_linear.
    const Case cases[] = {
        {"1 foam without NLGEOM", "C3D8", foam(), small(), SolidPath::refused, kAny, kFoam},
        {"1 foam on a plane type", "CPE4", foam(), small(), SolidPath::refused, kAny, kFoam},
        {"2 thermal foam, incomplete temperatures", "C3D8R", thermal_foam, nl(false, false),
         SolidPath::refused, kAny, kThermalFoam},
        {"2 does not apply to tetrahedra", "C3D4", thermal_foam, nl(false, false), SolidPath::hyper,
         HyperSolidRoute::tet_wedge_foam, nullptr},
        {"3 C3D8 foam", "C3D8", thermal_foam, nl(), SolidPath::hyper, HyperSolidRoute::c3d8_foam, nullptr},
        {"4 Marlow C3D8RH enhanced", "C3D8RH", marlow, nl(true), SolidPath::hyper,
         HyperSolidRoute::marlow_c3d8rh_up, nullptr},
        {"4 Marlow needs enhanced", "C3D8RH", marlow, nl(false), SolidPath::hyper,
         HyperSolidRoute::c3d8r_foam, nullptr},
        {"5 enhanced hyperelastic C3D8R", "C3D8R", hyper_equivalent(), nl(true), SolidPath::hyper,
         HyperSolidRoute::incompatible_foam, nullptr},
        {"5 enhanced foam with the full-EAS switch", "C3D8R", foam(), full_eas, SolidPath::hyper,
         HyperSolidRoute::incompatible_foam, nullptr},
        {"6 enhanced foam without the switch", "C3D8R", foam(), nl(true), SolidPath::hyper,
         HyperSolidRoute::c3d8r_foam, nullptr},
        {"6 reduced foam", "C3D8RH", foam(), nl(), SolidPath::hyper, HyperSolidRoute::c3d8r_foam, nullptr},
        {"7 incompatible foam", "C3D8IH", foam(), nl(), SolidPath::hyper,
         HyperSolidRoute::incompatible_foam, nullptr},
        {"8 foam tetrahedron", "C3D10", foam(), nl(), SolidPath::hyper, HyperSolidRoute::tet_wedge_foam,
         nullptr},
        {"8 foam wedge", "DC3D6", foam(), nl(), SolidPath::hyper, HyperSolidRoute::tet_wedge_foam, nullptr},
        {"9 foam on C3D10M", "C3D10M", foam(), nl(), SolidPath::refused, kAny, kFoam},
        {"9 foam on C3D20", "C3D20", foam(), nl(), SolidPath::refused, kAny, kFoam},
        {"10 C3D8 NLGEOM", "C3D8", plastic(), nl(), SolidPath::c3d8_difference_driver, kAny, nullptr},
        {"11 C3D8 NLGEOM inside the driver", "C3D8", plastic(), guarded, SolidPath::hex8_finite, kAny,
         nullptr},
        {"11 hyperelastic without the set: no driver", "C3D8", hyper_only, nl(), SolidPath::hex8_finite,
         kAny, nullptr},
        {"12 C3D8 small strain", "C3D8", elastic(), small(), SolidPath::hex8_small, kAny, nullptr},
        {"13 C3D8I NLGEOM plain elastic", "C3D8I", elastic(), nl(), SolidPath::hyper,
         HyperSolidRoute::incompatible_elastic, nullptr},
        {"14 C3D8IH NLGEOM plastic", "C3D8IH", plastic(), nl(), SolidPath::hex8_finite, kAny, nullptr},
        {"15 C3D8I plastic", "C3D8I", plastic(), small(), SolidPath::c3d8i_eas_inelastic, kAny, nullptr},
        {"15 C3D8I plastic with the B-bar switch", "C3D8I", plastic(), bbar, SolidPath::hex8_small, kAny,
         nullptr},
        {"15 C3D8I creep", "C3D8I", creep(), small(), SolidPath::c3d8i_eas_inelastic, kAny, nullptr},
        {"15 C3D8I viscoelastic is never linear", "C3D8IH", viscoelastic(), bbar,
         SolidPath::c3d8i_eas_inelastic, kAny, nullptr},
        {"16 C3D8I elastic", "C3D8I", elastic(), small(), SolidPath::c3d8i_linear, kAny, nullptr},
        {"17 C3D8R NLGEOM", "C3D8R", plastic(), nl(), SolidPath::c3d8r_finite, kAny, nullptr},
        {"18 C3D8RH small strain", "C3D8RH", plastic(), small(), SolidPath::c3d8r_small, kAny, nullptr},
        {"17 C3D8R NLGEOM elastic", "C3D8R", elastic(), nl(), SolidPath::c3d8r_finite, kAny, nullptr},
        {"18 finite switch first", "C3D8R", plastic(), all_c3d8r, SolidPath::c3d8r_finite, kAny, nullptr},
        {"18 finite switch also when enhanced", "C3D8RH", plastic(), enhanced_c3d8r,
         SolidPath::c3d8r_finite, kAny, nullptr},
        {"18 gamma before mixed", "C3D8R", plastic(), gamma_mixed, SolidPath::c3d8r_gamma_hg, kAny,
         nullptr},
        {"18 mixed", "C3D8RH", plastic(), mixed_only, SolidPath::c3d8r_mixed_hg, kAny, nullptr},
        {"18 hourglass switches need stiffness control", "C3D8R", plastic(), enhanced_hg,
         SolidPath::c3d8r_small, kAny, nullptr},
        {"18 switches only for plasticity", "C3D8R", viscoelastic(), all_c3d8r, SolidPath::c3d8r_small,
         kAny, nullptr},
        {"18 switches only for plasticity, elastic", "C3D8R", elastic(), all_c3d8r,
         SolidPath::c3d8r_small, kAny, nullptr},
        {"19 C3D4", "C3D4", plastic(), nl(), SolidPath::tet4, kAny, nullptr},
        {"19 DC3D4", "DC3D4", elastic(), small(), SolidPath::tet4, kAny, nullptr},
        {"8 hyperelastic without the set on C3D6", "C3D6", hyper_only, nl(), SolidPath::hyper,
         HyperSolidRoute::tet_wedge_foam, nullptr},
        {"20 C3D6", "C3D6", plastic(), small(), SolidPath::wedge6, kAny, nullptr},
        {"21 C3D10M", "C3D10M", plastic(), nl(), SolidPath::tet10, kAny, nullptr},
        {"21 DC3D10", "DC3D10", elastic(), small(), SolidPath::tet10, kAny, nullptr},
        {"22 CPS4 NLGEOM", "CPS4", plastic(), nl(), SolidPath::plane_finite, kAny, nullptr},
        {"22 CPE4I NLGEOM", "CPE4I", elastic(), nl(), SolidPath::plane_finite, kAny, nullptr},
        {"23 CPE4R NLGEOM", "CPE4R", elastic(), nl(), SolidPath::plane, kAny, nullptr},
        {"23 CPS8 small", "CPS8", plastic(), small(), SolidPath::plane, kAny, nullptr},
        {"24 C3D20", "C3D20", plastic(), small(), SolidPath::linear_fallback, kAny, nullptr},
        {"24 CAX4R", "CAX4R", elastic(), nl(), SolidPath::linear_fallback, kAny, nullptr},
        {"24 CPS4I", "CPS4I", elastic(), small(), SolidPath::linear_fallback, kAny, nullptr},
    };
    // Failures are reported by row name and, apart from a missing error text, do not stop the
    // loop, so one run shows most wrong rows.
    for (const Case& c : cases) {
        const SolidRoute r = route_solid_element(c.type, c.material, c.in);
        // The enums are compared as integers so that a failure prints readable values.
        EXPECT_EQ(static_cast<int>(r.path), static_cast<int>(c.path)) << c.name;
        // On other paths hyper_route has no expected value; the table holds only kAny there.
        if (c.path == SolidPath::hyper) {
            EXPECT_EQ(static_cast<int>(r.hyper_route), static_cast<int>(c.hyper)) << c.name;
        }
        if (c.error != nullptr) {
            // The assertion leaves the test on a null pointer, before a std::string would be built
            // from it.
            ASSERT_NE(r.error, nullptr) << c.name;
            // Building a std::string makes this a comparison of texts; two char pointers would be
            // compared by address.
            EXPECT_EQ(std::string(r.error), c.error) << c.name;
        } else {
            EXPECT_EQ(r.error, nullptr) << c.name;
        }
    }
}

// Changes one material record step by step and classifies it again after each change. Earlier
// changes are undone where needed, so that each check has a single cause.
TEST(SolidRouting, MaterialClassFromTheMaterialRecord) {
    Material m;
    m.youngs_modulus = 1000.0;
    m.poisson_ratio = 0.3;
    EXPECT_TRUE(classify_solid_material(m).plain_isotropic_elastic);
    // Any thermal expansion takes the material out of the plain elastic class, although its
    // elastic constants are unchanged.
    m.expansion_coefficient = 1e-5;
    SolidMaterialClass c = classify_solid_material(m);
    EXPECT_FALSE(c.plain_isotropic_elastic);
    EXPECT_TRUE(c.thermal_expansion);
    // Back to zero, so that the table alone decides the next check.
    m.expansion_coefficient = 0.0;
    // Both entries have zero expansion, yet the result must be thermal: the presence of a table
    // counts, not its values.
    m.expansion_table = {{0.0, 0.0}, {100.0, 0.0}};
    EXPECT_TRUE(classify_solid_material(m).thermal_expansion);
    m.expansion_table.clear();
    m.inelastic = true;  // *PLASTIC without a hardening table is not plastic
    EXPECT_FALSE(classify_solid_material(m).plastic);
    // inelastic is still set from the step before; together with one hardening point the material
    // becomes plastic.
    m.plastic_points.push_back(PlasticPoint{250.0, 0.0, 0.0});
    c = classify_solid_material(m);
    EXPECT_TRUE(c.plastic);
    EXPECT_FALSE(c.plain_isotropic_elastic);
    // Nearly incompressible. Plasticity and expansion are cleared before the check, so the Poisson
    // ratio is the only reason left for refusing the plain elastic class.
    m.poisson_ratio = 0.499;
    m.inelastic = false;
    m.plastic_points.clear();
    EXPECT_FALSE(classify_solid_material(m).plain_isotropic_elastic);
    // Restored, so the creep check does not depend on the ratio.
    m.poisson_ratio = 0.3;
    // Creep alone makes the class rate dependent; no hardening point is needed for that.
    m.creep = true;
    EXPECT_TRUE(classify_solid_material(m).rate_dependent);
}

}  // namespace
}  // namespace quellarion
