/*
 * Builds small models of cube blocks and runs expand_general_contact on them, to pin down which
 * face-to-face contact pairs a general contact request turns into. Two blocks with separate node
 * ids form two bodies; the expansion writes generated surfaces and pairs into the same Model and
 * leaves one warning that sums up pairs, bodies and pruned visits. The tests match that warning
 * word for word through summary and counts, then look at the pairs and surfaces themselves.
 * Generated surface names carry the body number, the side (S or M) and the number of the opposite
 * body, so the assertions depend on the order in which blocks are added. The last test covers
 * faulty requests, which end in an InputError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/resolution/general_contact.hpp"
#include "mesh_fixtures.hpp"

namespace quellarion {
namespace {

using testing::add_block;
using Faces = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The source and line set here come back in the warning and in the refusals, which is how the
// tests see that messages point at the request's place in the deck. The interaction name stays
// empty, so a test that wants one must also define it in m.interactions.
Model exterior_model() {
    Model m;
    m.general_contact.enabled = true;
    m.general_contact.all_exterior = true;
    m.general_contact.source = "deck.inp";
    m.general_contact.line = 7;
    return m;
}

// The early return keeps an empty warning list from being indexed; the caller's comparison then
// fails as well. ASSERT macros cannot be used here because they need a function returning void.
std::string summary(const Model& m) {
    EXPECT_EQ(m.warnings.size(), 1u);
    if (m.warnings.empty()) return "";
    EXPECT_EQ(m.warnings[0].keyword, "*CONTACT");
    EXPECT_EQ(m.warnings[0].source, "deck.inp");
    EXPECT_EQ(m.warnings[0].line, 7);
    return m.warnings[0].message;
}

// The arguments are pairs, connected bodies and pruned visits, in that order. The text must equal
// the expansion's message exactly, so a change of wording there has to be made here too.
std::string counts(int n, int c, int p) {
    return "通用接触展开为 " + std::to_string(n) + " 个面-面接触对（连通体 " + std::to_string(c) +
           "，远离剪枝 " + std::to_string(p) + "）；同体自接触未建模";
}

// The block gives the expansion something it could work on, so an empty surface map shows that it
// stops before generating anything.
TEST(GeneralContact, DisabledDoesNothing) {
    Model m = exterior_model();
    m.general_contact.enabled = false;
    m.general_contact.all_exterior = false;
    add_block(m, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);
    expand_general_contact(m, false);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_TRUE(m.surfaces.empty());
}

TEST(GeneralContact, TwoBlocksPressedTogetherGiveOnePairFinerSideSecondary) {
    Model m = exterior_model();
    m.general_contact.interaction = "FRIC";
    m.interactions["FRIC"].name = "FRIC";
    add_block(m, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);        // body 0, h = 1
    add_block(m, {0, 0, 1}, 2, 2, 2, 0.5, 101, 101);    // body 1, h = 0.5, own nodes
    expand_general_contact(m, false);
    EXPECT_EQ(summary(m), counts(1, 2, 0));
    ASSERT_EQ(m.contact_pairs.size(), 1u);
    const ContactPairDef& p = m.contact_pairs[0];
    EXPECT_EQ(p.slave, "__GC_EXT_B1__S__0");
    EXPECT_EQ(p.master, "__GC_EXT_B0__M__1");
    EXPECT_EQ(p.interaction, "FRIC");
    EXPECT_EQ(p.type, "SURFACE TO SURFACE");
    EXPECT_TRUE(p.type_given);
    EXPECT_TRUE(p.adjust_given);
    EXPECT_EQ(p.adjust, 0.0);
    EXPECT_TRUE(p.general_contact_pair);
    EXPECT_EQ(p.method, "PENALTY");
    // The bottom faces of the fine block's first layer face the coarse top.
    EXPECT_EQ(m.surfaces.at(p.slave).faces, (Faces{{101, 1}, {102, 1}, {103, 1}, {104, 1}}));
    // One sign per face, in the order of faces; the two lists must stay the same length.
    EXPECT_EQ(m.surfaces.at(p.slave).face_signs, (std::vector<std::int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(m.surfaces.at(p.master).faces, (Faces{{1, 2}}));
    EXPECT_TRUE(m.surfaces.at(p.master).nodes.empty());
}

// With h = 1 on both sides element size cannot decide the roles; body 0 is expected as slave and
// body 1 as master.
TEST(GeneralContact, EqualSizesMakeTheLargerBodyMainAndTiedFacesStayOut) {
    Model m = exterior_model();
    add_block(m, {0, 0, 0}, 2, 1, 1, 1.0, 1, 1);
    add_block(m, {0, 0, 1}, 2, 1, 1, 1.0, 101, 101);
    SurfaceDef tied;
    tied.faces = {{102, 1}};
    m.surfaces["TIED"] = tied;
    // The second surface name is not defined in the model, yet the expansion must still go through
    // and leave out the tied face.
    m.ties.push_back(TieDef{"T", "TIED", "NOWHERE", 0.0, true, false});
    expand_general_contact(m, false);
    EXPECT_EQ(summary(m), counts(1, 2, 0));
    ASSERT_EQ(m.contact_pairs.size(), 1u);
    EXPECT_EQ(m.contact_pairs[0].slave, "__GC_EXT_B0__S__1");
    EXPECT_EQ(m.contact_pairs[0].master, "__GC_EXT_B1__M__0");
    // The coarse facing test also keeps some side faces of unit cubes; the
    // tied face must be absent all the same.
    auto has = [&](const char* surface, std::pair<std::int32_t, std::int32_t> face) {
        const Faces& f = m.surfaces.at(surface).faces;
        return std::find(f.begin(), f.end(), face) != f.end();
    };
    EXPECT_TRUE(has("__GC_EXT_B1__M__0", {101, 1}));
    EXPECT_FALSE(has("__GC_EXT_B1__M__0", {102, 1}));
    EXPECT_TRUE(has("__GC_EXT_B0__S__1", {1, 2}));
    EXPECT_TRUE(has("__GC_EXT_B0__S__1", {2, 2}));
}

// A lone body has nothing to pair with, because contact of a body with itself is not modelled. The
// warning still appears with 0 pairs.
TEST(GeneralContact, OneBlockHasNoPairButStillWarns) {
    Model m = exterior_model();
    add_block(m, {0, 0, 0}, 2, 2, 2, 1.0, 1, 1);
    expand_general_contact(m, false);
    EXPECT_EQ(summary(m), counts(0, 1, 0));
    EXPECT_TRUE(m.contact_pairs.empty());
}

// The gap is 10 - 1 = 9. Bodies 0 and 1 are visited once from either side and both visits are
// pruned, hence 2 pruned for a single couple of blocks.
TEST(GeneralContact, FarBlocksArePrunedOnBothVisits) {
    Model m = exterior_model();
    add_block(m, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);
    add_block(m, {0, 0, 10}, 1, 1, 1, 1.0, 101, 101);
    expand_general_contact(m, false);
    EXPECT_EQ(summary(m), counts(0, 2, 2));
}

TEST(GeneralContact, NearButNotFacingIsCountedAndPruned) {
    Model m = exterior_model();
    add_block(m, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);
    add_block(m, {0, 0, 2.5}, 1, 1, 1, 1.0, 101, 101);  // gap 1.5 > tol 1, < margin 2.1
    expand_general_contact(m, false);
    // The first number counts a couple that passed the distance margin, not a stored pair: it is 1
    // here while contact_pairs stays empty.
    EXPECT_EQ(summary(m), counts(1, 2, 1));
    EXPECT_TRUE(m.contact_pairs.empty());
}

TEST(GeneralContact, SingleSurfaceInclusionPairsTheBodiesItTouches) {
    Model m = exterior_model();
    m.general_contact.all_exterior = false;
    add_block(m, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);
    add_block(m, {0, 0, 1}, 1, 1, 1, 1.0, 101, 101);
    SurfaceDef s;
    // Face {1, 1} is the bottom of the lower block, a full block height from the contact plane. It
    // is included by the request but must be missing from the generated slave surface.
    s.faces = {{1, 2}, {1, 1}, {101, 1}};
    m.surfaces["BOTH"] = s;
    m.general_contact.inclusions = {{"BOTH", ""}};
    expand_general_contact(m, false);
    EXPECT_EQ(summary(m), counts(1, 2, 0));
    ASSERT_EQ(m.contact_pairs.size(), 1u);
    EXPECT_EQ(m.contact_pairs[0].slave, "__GC_BOTH_B0__S__1");
    EXPECT_EQ(m.surfaces.at("__GC_BOTH_B0__S__1").faces, (Faces{{1, 2}}));
}

// An exception of another type passes through and fails the test. When nothing is thrown, a
// default diagnostic is returned so that the caller's checks still run.
InputDiagnostic refusal(Model& m) {
    try {
        expand_general_contact(m, false);
    } catch (const InputError& e) {
        return e.diagnostic;
    }
    ADD_FAILURE() << "no refusal";
    return {};
}

// One model goes through three faults in turn, each removed or replaced before the next. This
// works because a refused expansion adds no warning and no pair, which the last two lines confirm.
TEST(GeneralContact, Refusals) {
    Model m = exterior_model();
    add_block(m, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);
    m.general_contact.all_exterior = false;
    InputDiagnostic d = refusal(m);
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(d.keyword, "*CONTACT INCLUSIONS");
    EXPECT_EQ(d.parameter, "");
    EXPECT_EQ(d.source, "deck.inp");
    EXPECT_EQ(d.line, 7);
    EXPECT_EQ(d.detail, "*CONTACT 通用接触须给出 *CONTACT INCLUSIONS");

    m.general_contact.all_exterior = true;
    m.general_contact.interaction = "NONE";
    d = refusal(m);
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.keyword, "*CONTACT PROPERTY ASSIGNMENT");
    EXPECT_EQ(d.parameter, "INTERACTION");
    EXPECT_EQ(d.detail, "未定义的 *SURFACE INTERACTION NONE");

    // The undefined interaction is cleared first, or the model would hold two faults at once.
    // all_exterior is still true here, so a named inclusion is checked even when the whole
    // exterior is requested.
    m.general_contact.interaction.clear();
    SurfaceDef nodal;
    nodal.nodes = {1, 2};
    m.surfaces["NODAL"] = nodal;
    m.general_contact.inclusions = {{"NODAL", ""}};
    d = refusal(m);
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.keyword, "*CONTACT INCLUSIONS");
    EXPECT_EQ(d.parameter, "NODAL");
    EXPECT_EQ(d.detail, "*CONTACT INCLUSIONS 引用未定义或非单元型表面 NODAL");
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_TRUE(m.contact_pairs.empty());
}

}  // namespace
}  // namespace quellarion
