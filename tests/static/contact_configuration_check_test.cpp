// Contact pairs outside the validated configurations, on models built in
// code: one table of pairs and whether each is refused, with its parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "model/model.hpp"
#include "static/run/contact_configuration_check.hpp"

namespace quellarion {
namespace {

// One row describes a slave element, a master element and the pair between them. The last field is
// both the switch between the two outcomes and the expected parameter text.
struct Case {
    const char* name;
    const char* slave_type;
    const char* master_type;
    const char* pair_type;
    // False stands for finite sliding, which the shell refusals name in their text.
    bool small_sliding;
    const char* law;  // empty: the pair names no existing interaction
    double friction;
    bool cohesive;
    // Goes to the one material that both elements share.
    double poisson;
    const char* refused;  // parameter of the refusal, empty when accepted
};

// Many rows differ from an accepted one in a single property, which pins the refusal on that
// property. The first row passes; node to surface, friction 0.1 or cohesive behaviour each turn it
// into a refusal. Likewise CPE4 on CPE4 with a LINEAR law is refused at Poisson's ratio 0.3, but
// passes at 0 or against a rigid master.
const Case kCases[] = {
    {"S4R on rigid, plain s2s", "S4R", "R3D4", "SURFACE TO SURFACE", false, "HARD", 0.0, false, 0.3, ""},
    {"S4R on rigid, node to surface", "S4R", "R3D4", "NODE TO SURFACE", false, "HARD", 0.0, false, 0.3,
     "ELEMENT TYPE"},
    {"S4R on rigid, friction", "S4R", "R3D4", "SURFACE TO SURFACE", false, "HARD", 0.1, false, 0.3, "ELEMENT TYPE"},
    {"S4R on rigid, cohesive", "S4R", "R3D4", "SURFACE TO SURFACE", false, "HARD", 0.0, true, 0.3, "ELEMENT TYPE"},
    {"S4R on deformable master", "S4R", "C3D8", "SURFACE TO SURFACE", false, "HARD", 0.0, false, 0.3,
     "ELEMENT TYPE"},
    {"S4 on rigid without interaction", "S4", "R3D4", "SURFACE TO SURFACE", false, "", 0.0, false, 0.3, ""},
    {"S3 slave on rigid", "S3", "R3D4", "SURFACE TO SURFACE", false, "HARD", 0.0, false, 0.3, "ELEMENT TYPE"},
    {"S4R master", "C3D8", "S4R", "SURFACE TO SURFACE", false, "HARD", 0.0, false, 0.3, "ELEMENT TYPE"},
    {"shells small sliding", "S3", "S4R", "NODE TO SURFACE", true, "HARD", 0.0, false, 0.0, ""},
    {"CPE4 linear nu 0.3", "CPE4", "CPE4", "SURFACE TO SURFACE", true, "LINEAR", 0.0, false, 0.3,
     "PRESSURE-OVERCLOSURE=LINEAR"},
    {"CPE4 linear nu 0", "CPE4", "CPE4", "SURFACE TO SURFACE", true, "LINEAR", 0.0, false, 0.0, ""},
    {"CPE4 linear on rigid", "CPE4", "R3D4", "SURFACE TO SURFACE", true, "LINEAR", 0.0, false, 0.3, ""},
    {"C3D8 linear s2s", "C3D8", "C3D8", "SURFACE TO SURFACE", true, "LINEAR", 0.0, false, 0.3, ""},
    {"C3D8 linear node to surface", "C3D8", "C3D8", "NODE TO SURFACE", true, "LINEAR", 0.0, false, 0.3,
     "PRESSURE-OVERCLOSURE=LINEAR"},
    {"C3D8 linear cohesive", "C3D8", "C3D8", "SURFACE TO SURFACE", true, "LINEAR", 0.0, true, 0.3,
     "PRESSURE-OVERCLOSURE=LINEAR"},
    {"CPS8 linear s2s", "CPS8", "CPS8", "SURFACE TO SURFACE", true, "LINEAR", 0.0, false, 0.3, ""},
};

// Builds the smallest model the check needs. All eight nodes lie at the origin in every case, so
// geometry cannot tell the rows apart.
Model pair_model(const Case& c) {
    Model m;
    m.deck_path = "deck.inp";
    for (std::int32_t n = 1; n <= 8; ++n) m.nodes[n] = {0.0, 0.0, 0.0};
    Element slave, master;
    slave.type = c.slave_type;
    // Every type gets four nodes, even C3D8 and CPS8, so these models suit a check of types and
    // settings, not one that reads full connectivity. Slave and master share no node.
    slave.nodes = {1, 2, 3, 4};
    master.type = c.master_type;
    master.nodes = {5, 6, 7, 8};
    m.elements[1] = slave;
    m.elements[2] = master;
    // The set covers both elements, so a rigid master also has STEEL assigned. The row with CPE4
    // on R3D4 passes at Poisson's ratio 0.3 all the same.
    m.elsets["ALL"] = {1, 2};
    m.section_materials["ALL"] = "STEEL";
    m.materials["STEEL"].youngs_modulus = 1000.0;
    m.materials["STEEL"].poisson_ratio = c.poisson;
    m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {{1, 1}}, {1}, {}};
    m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{2, 1}}, {1}, {}};
    ContactPairDef p;
    p.slave = "SLAVE";
    p.master = "MASTER";
    p.type = c.pair_type;
    p.small_sliding = c.small_sliding;
    // With an empty law the pair names no interaction and none is created. The friction and
    // cohesive fields of such a row have no effect.
    if (c.law[0]) {
        p.interaction = "INT";
        SurfaceInteractionDef& i = m.interactions["INT"];
        i.name = "INT";
        i.pressure_overclosure = c.law;
        i.friction = c.friction;
        i.cohesive_given = c.cohesive;
    }
    m.contact_pairs.push_back(p);
    return m;
}

TEST(UnbenchmarkedContact, RefusalTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Model m = pair_model(c);
        // Accepted rows end here; what follows expects an exception.
        if (!c.refused[0]) {
            EXPECT_NO_THROW(reject_unvalidated_contact(m));
            continue;
        }
        try {
            reject_unvalidated_contact(m);
            // Reached only when the check returns normally. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, InputErrorCode::UNSUPPORTED_PARAMETER);
            EXPECT_EQ(e.diagnostic.keyword, "*CONTACT PAIR");
            EXPECT_EQ(e.diagnostic.parameter, c.refused);
            EXPECT_EQ(e.diagnostic.source, "deck.inp");
            // The refusal text depends on the parameter: element type refusals name the offending
            // shell and its surface, while the LINEAR ones share a fixed sentence.
            if (std::string(c.refused) == "ELEMENT TYPE") {
                // The row is recognised by its name, so renaming it would make the test expect
                // C3D8 on SLAVE instead of S4R on MASTER. In the other element type rows the shell
                // at fault is the slave, including S4R on a deformable master.
                const bool on_master = std::string(c.name) == "S4R master";
                const std::string detail = std::string("壳单元 ") + (on_master ? c.master_type : c.slave_type) +
                                           " 的有限滑移接触面（面 " + (on_master ? "MASTER" : "SLAVE") + "）尚未对标";
                EXPECT_EQ(e.diagnostic.detail, detail);
            } else {
                // Three rows end here: CPE4 at 0.3, and C3D8 with node to surface or with cohesive
                // behaviour. The C3D8 rows show that a solid pair passes with a LINEAR law only as
                // plain surface to surface.
                EXPECT_EQ(e.diagnostic.detail, "非三维实体面-面的两可变形体 LINEAR 压力-过盈接触且 ν>0 尚未对标");
            }
        }
    }
}

}  // namespace
}  // namespace quellarion
