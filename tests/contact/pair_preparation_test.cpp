/*
 * Checks which formulation a contact pair is given and what is prepared once for all pairs of a
 * model. Each test starts from the same builder, which stacks one slave element on one master
 * element, then changes a few fields of the pair, its interaction or the model before preparing
 * it. The expected routes stand in a table; the other tests cover a pair whose interaction is not
 * found and the model-wide scales.
 */
#include <gtest/gtest.h>

#include "contact/contact_fixtures.hpp"
#include "contact/geometry/facet_lengths.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using contact_test::el;

// A slave element above a master element, touching along y = 1 (plane) or
// z = 1 (solid), with the pair "SLAVE"/"MASTER" on a plain HARD interaction.
Model pair_of(const std::string& slave_type, const std::string& master_type) {
    Model m;
    // Any master type but C3D8 and R2D2 falls through to a four-node plane element, 2 wide and 1
    // high, so another shape would need a branch of its own.
    if (master_type == "C3D8") {
        m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}},
                   {5, {0, 0, 1}}, {6, {1, 0, 1}}, {7, {1, 1, 1}}, {8, {0, 1, 1}}};
        m.elements[1] = el("C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
        m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 2}}, {}, {}};
    } else if (master_type == "R2D2") {
        m.nodes = {{1, {-1, 1, 0}}, {2, {3, 1, 0}}};
        m.elements[1] = el("R2D2", {1, 2});
        m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 1}}, {}, {}};
    } else {
        m.nodes = {{1, {0, 0, 0}}, {2, {2, 0, 0}}, {3, {2, 1, 0}}, {4, {0, 1, 0}}};
        m.elements[1] = el(master_type, {1, 2, 3, 4});
        m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 3}}, {}, {}};
    }
    if (slave_type == "C3D8") {
        // Slave ids start at 11, clear of the master's. insert keeps an existing key, so a clash
        // would silently leave the old node in place. On a C3D8 master, nodes 11 to 14 share the
        // positions of 5 to 8 but not their ids, so the bricks are not joined.
        m.nodes.insert({{11, {0, 0, 1}}, {12, {1, 0, 1}}, {13, {1, 1, 1}}, {14, {0, 1, 1}},
                        {15, {0, 0, 2}}, {16, {1, 0, 2}}, {17, {1, 1, 2}}, {18, {0, 1, 2}}});
        m.elements[2] = el("C3D8", {11, 12, 13, 14, 15, 16, 17, 18});
    } else if (slave_type == "CPS6") {
        // Corners 11, 12, 13; the mid-side node 14 keeps the edge 11-12 straight.
        m.nodes.insert({{11, {0, 1, 0}}, {12, {2, 1, 0}}, {13, {1, 2, 0}},
                        {14, {1, 1, 0}}, {15, {1.5, 1.5, 0}}, {16, {0.5, 1.5, 0}}});
        m.elements[2] = el("CPS6", {11, 12, 13, 14, 15, 16});
    } else {
        m.nodes.insert({{11, {0.5, 1, 0}}, {12, {1.5, 1, 0}}, {13, {1.5, 2, 0}}, {14, {0.5, 2, 0}}});
        m.elements[2] = el(slave_type, {11, 12, 13, 14});
    }
    // Element 2, face 1 serves for each slave shape, since nodes 11 and 12 are placed to begin the
    // side that touches the master.
    m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {{2, 1}}, {}, {}};
    SurfaceInteractionDef hard;
    hard.name = "HARD";
    hard.pressure_overclosure = "HARD";
    m.interactions["HARD"] = hard;
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.interaction = "HARD";
    m.contact_pairs.push_back(pair);
    return m;
}

// The route of a pair: the two exact HARD classes by their own predicates,
// then SMALL SLIDING, then the type's containment rule; the type's rule is
// kept beside the route for the anchors, and cohesion and the two friction
// thresholds come from the interaction.
TEST(PairPreparation, FormulationPerPairTypeAndElements) {
    using F = ContactFormulation;
    // The fields up to cohesive set up the pair, and those from formulation on hold the expected
    // result. faces is the surface-to-surface type, checked apart from the route.
    struct Case {
        const char* what;
        const char* slave;
        const char* master;
        const char* type;
        bool small_sliding;
        bool nlgeom;
        double friction;
        bool cohesive;
        F formulation;
        bool faces;
        bool friction_given;
        bool friction_acts;
    };
    const char* const n2s = "NODE TO SURFACE";
    const char* const s2s = "SURFACE TO SURFACE";
    // CPE4 on CPE4 takes the exact rows, but NLGEOM, the surface-to-surface type, friction or
    // small sliding each moves it off them. CPS6 on R2D2 goes the other way: it needs small
    // sliding for the exact rows and keeps them under either type. A friction of 1e-17 is given
    // but does not act, and still costs the pair the exact route.
    const Case cases[] = {
        {"CPE4 on CPE4, HARD", "CPE4", "CPE4", n2s, false, false, 0.0, false, F::exact_hard_rows, false, false, false},
        {"CPE4 on CPE4 under NLGEOM", "CPE4", "CPE4", n2s, false, true, 0.0, false, F::node_to_surface, false, false,
         false},
        {"CPE4 on CPE4, surface to surface", "CPE4", "CPE4", s2s, false, false, 0.0, false, F::surface_to_surface,
         true, false, false},
        {"CPE4 on CPE4, with friction", "CPE4", "CPE4", n2s, false, false, 0.2, false, F::node_to_surface, false,
         true, true},
        {"CPE4 on CPE4, a friction coefficient too small to act", "CPE4", "CPE4", n2s, false, false, 1e-17, false,
         F::node_to_surface, false, true, false},
        {"CPE4 on CPE4, small sliding", "CPE4", "CPE4", n2s, true, false, 0.0, false, F::small_sliding, false, false,
         false},
        {"CPS4 on CPE4", "CPS4", "CPE4", n2s, false, false, 0.0, false, F::node_to_surface, false, false, false},
        {"CPS6 on R2D2, small sliding", "CPS6", "R2D2", n2s, true, false, 0.0, false, F::exact_hard_rows, false,
         false, false},
        {"CPS6 on R2D2, small sliding, surface to surface", "CPS6", "R2D2", s2s, true, false, 0.0, false,
         F::exact_hard_rows, true, false, false},
        {"CPS6 on R2D2, finite sliding", "CPS6", "R2D2", n2s, false, false, 0.0, false, F::node_to_surface, false,
         false, false},
        {"CPS6 on R2D2, small sliding under NLGEOM", "CPS6", "R2D2", n2s, true, true, 0.0, false, F::small_sliding,
         false, false, false},
        {"C3D8 on C3D8", "C3D8", "C3D8", n2s, false, false, 0.0, false, F::node_to_surface, false, false, false},
        {"C3D8 on C3D8, surface to surface", "C3D8", "C3D8", s2s, false, false, 0.0, false, F::surface_to_surface,
         true, false, false},
        {"C3D8 on C3D8, small sliding, surface to surface", "C3D8", "C3D8", s2s, true, false, 0.3, false,
         F::small_sliding, true, true, true},
        {"C3D8 on C3D8, cohesive, small sliding", "C3D8", "C3D8", n2s, true, false, 0.0, true, F::small_sliding,
         false, false, false},
    };
    for (const Case& c : cases) {
        Model m = pair_of(c.slave, c.master);
        m.nlgeom = c.nlgeom;
        // pair and in refer into the model, so the edits below reach both calls that are given the
        // model and the pair.
        ContactPairDef& pair = m.contact_pairs[0];
        pair.type = c.type;
        pair.small_sliding = c.small_sliding;
        SurfaceInteractionDef& in = m.interactions["HARD"];
        in.friction = c.friction;
        in.cohesive_given = c.cohesive;
        const PreparedContactPair p = prepare_contact_pair(m, pair);
        EXPECT_EQ(p.formulation, c.formulation) << c.what;
        EXPECT_EQ(contact_formulation(m, pair), c.formulation) << c.what;
        EXPECT_EQ(p.surface_to_surface_type, c.faces) << c.what;
        EXPECT_EQ(p.cohesive, c.cohesive) << c.what;
        EXPECT_EQ(p.friction.given, c.friction_given) << c.what;
        EXPECT_EQ(p.friction.acts, c.friction_acts) << c.what;
    }
}

// A pair naming an interaction the model lacks has no cohesion and no friction.
TEST(PairPreparation, MissingInteractionGivesNoFriction) {
    Model m = pair_of("C3D8", "C3D8");
    // The friction of 0.5 sits on the interaction the pair no longer names, so falling back to it
    // would show up as friction given.
    m.interactions["HARD"].friction = 0.5;
    m.contact_pairs[0].interaction = "OTHER";
    const PreparedContactPair p = prepare_contact_pair(m, m.contact_pairs[0]);
    EXPECT_FALSE(p.cohesive);
    EXPECT_FALSE(p.friction.given);
    EXPECT_FALSE(p.friction.acts);
}

// The model-wide scales are those of the model queries, the search radius
// the largest of 0.5 L, 8 L and 0.2; a model without pairs prepares none.
TEST(PairPreparation, ScalesMeasuredOnceForEveryPair) {
    Model m = pair_of("C3D8", "C3D8");
    m.materials["STEEL"].youngs_modulus = 2e5;
    // Listing the same pair twice must yield two prepared entries; equal pairs are not merged.
    m.contact_pairs.push_back(m.contact_pairs[0]);
    const PreparedContact prepared = prepare_contact(m);
    EXPECT_EQ(prepared.pairs.size(), 2u);
    EXPECT_DOUBLE_EQ(prepared.typical_modulus, 2e5);
    EXPECT_DOUBLE_EQ(prepared.typical_length, 1.0);
    // The bricks' edges measure 1, so L = 1 and the candidates are 0.5, 8 and 0.2, of which 8 is
    // the largest.
    EXPECT_DOUBLE_EQ(prepared.search_radius, 8.0);
    EXPECT_EQ(prepared.interior_faces, build_interior_solid_faces(m));

    Model none = m;
    none.contact_pairs.clear();
    const PreparedContact empty = prepare_contact(none);
    EXPECT_TRUE(empty.pairs.empty());
}

}  // namespace
}  // namespace quellarion
