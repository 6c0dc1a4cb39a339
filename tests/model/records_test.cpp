/*
 * Checks the plain records that hold a model, its steps, constraints, materials, results and
 * solver state: what a fresh record contains, and what copying or moving does to both sides. A
 * typical copy test fills a record, copies it, edits the copy through its nested containers and
 * then reads the source again. The small-sliding anchor cache of a contact pair departs from this,
 * because copies share it through a pointer, and it has a test of its own. populated_model
 * supplies the filled Model for the copy, assignment and move tests.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "model/model.hpp"

namespace quellarion {
namespace {

// Checked at compile time: a member whose move assignment may throw stops the build here.
// Replacing a whole model by a move can therefore not fail halfway and leave it partly assigned.
static_assert(std::is_nothrow_move_assignable_v<Model>);
// When a std::vector grows, it copies its elements instead of moving them if the type is copyable
// and its move constructor may throw. This check keeps a growing list of frames from duplicating
// every result map.
static_assert(std::is_nothrow_move_constructible_v<FieldResult>);

TEST(ModelRecord, DefaultsThatAreNotZero) {
    const Model m;
    EXPECT_EQ(m.procedure, "STATIC");
    // The single end time, the period, the initial increment and the maximum increment all default
    // to 1.0 and agree with each other. Changing just one of these defaults would make them
    // disagree.
    EXPECT_EQ(m.increment_end_times, std::vector<double>{1.0});
    EXPECT_EQ(m.max_increments, 100);
    EXPECT_DOUBLE_EQ(m.time_period, 1.0);
    EXPECT_DOUBLE_EQ(m.initial_increment, 1.0);
    EXPECT_DOUBLE_EQ(m.min_increment, 1e-5);
    EXPECT_DOUBLE_EQ(m.max_increment, 1.0);
    EXPECT_TRUE(m.temperatures_unchanged);
    EXPECT_FALSE(m.nlgeom);
    EXPECT_FALSE(m.rotations_needed);
    EXPECT_FALSE(m.general_contact.enabled);
    // The empty braces stand for six zeros. A std::array member left without an initialiser could
    // hold indeterminate numbers instead.
    EXPECT_EQ(m.transformed_box, (std::array<double, 6>{}));
    EXPECT_TRUE(m.nodes.empty());
    EXPECT_TRUE(m.steps.empty());
    EXPECT_TRUE(m.warnings.empty());
}

// Builds a small model whose ids fit together: element 7 joins nodes 1 and 2, the set ALL lists
// the same two nodes, and the surface TOP refers to element 7. Each call builds the same contents
// afresh, which the move test uses to refill a moved-from model.
Model populated_model() {
    Model m;
    m.deck_path = "a.inp";
    m.nodes[1] = {0.0, 0.0, 0.0};
    m.nodes[2] = {1.0, 0.0, 0.0};
    Element e;
    e.type = "T3D2";
    e.nodes = {1, 2};
    m.elements[7] = e;
    m.nsets["ALL"] = {1, 2};
    Material mat;
    mat.name = "STEEL";
    // The second number of a row is its value: CopyIsDeep reads row 0 back as 210e3.
    mat.youngs_modulus_table = {{20.0, 210e3}, {400.0, 180e3}};
    mat.plastic_points = {{250.0, 0.0, 20.0}};
    m.materials["STEEL"] = mat;
    StepDef step;
    step.name = "Step-1";
    // This fills the step's own map. The model's map of the same name stays empty, and
    // CopyAssignmentRestoresSavedModel depends on that.
    step.boundary_values[{1, 1}] = 0.5;
    step.interferences.push_back(ContactInterferenceDef{});
    m.steps.push_back(step);
    SurfaceDef s;
    s.name = "TOP";
    s.faces = {{7, 1}};
    // One sign for the one face; the two lists are filled to equal length.
    s.face_signs = {1};
    m.surfaces["TOP"] = s;
    m.contact_pairs.push_back(ContactPairDef{});
    m.warnings.push_back(InputWarning{"*STEP", "a.inp", 3, "note"});
    m.element_values[7] = {1.0, 0.0};
    return m;
}

// The edits overwrite, grow and clear containers at several depths, such as a list inside a map
// value or a map inside a step. Storage shared between the two models would show up as a changed
// value or size in the source.
TEST(ModelRecord, CopyIsDeep) {
    const Model source = populated_model();
    Model copy = source;
    copy.deck_path = "b.inp";
    copy.nodes[1][0] = 99.0;
    copy.elements[7].nodes.push_back(3);
    copy.nsets["ALL"].clear();
    copy.materials["STEEL"].youngs_modulus_table[0].value = 1.0;
    copy.materials["STEEL"].plastic_points.clear();
    copy.steps[0].boundary_values[{1, 1}] = -1.0;
    copy.steps[0].interferences.clear();
    copy.surfaces["TOP"].faces.clear();
    copy.warnings[0].message = "changed";
    copy.element_values[7][0] = 5.0;

    // The source is const, so its maps are read with at(). A missing key then throws, where
    // operator[] would have inserted a default entry.
    EXPECT_EQ(source.deck_path, "a.inp");
    EXPECT_DOUBLE_EQ(source.nodes.at(1)[0], 0.0);
    EXPECT_EQ(source.elements.at(7).nodes, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(source.nsets.at("ALL").size(), 2u);
    EXPECT_DOUBLE_EQ(source.materials.at("STEEL").youngs_modulus_table[0].value, 210e3);
    EXPECT_EQ(source.materials.at("STEEL").plastic_points.size(), 1u);
    EXPECT_DOUBLE_EQ(source.steps[0].boundary_values.at({1, 1}), 0.5);
    EXPECT_EQ(source.steps[0].interferences.size(), 1u);
    EXPECT_EQ(source.surfaces.at("TOP").faces.size(), 1u);
    EXPECT_EQ(source.warnings[0].message, "note");
    EXPECT_DOUBLE_EQ(source.element_values.at(7)[0], 1.0);
}

// Follows a save, change and restore cycle. Assignment has to replace the contents and not merge
// them: the entry {2, 3} added to the working model must be gone afterwards, and the period must
// return from 0.25 to 1.0.
TEST(ModelRecord, CopyAssignmentRestoresSavedModel) {
    const Model saved = populated_model();
    Model working = saved;
    working.boundary_values[{2, 3}] = 4.0;
    working.time_period = 0.25;
    working = saved;
    EXPECT_TRUE(working.boundary_values.empty());
    EXPECT_DOUBLE_EQ(working.time_period, 1.0);
    EXPECT_EQ(working.elements.at(7).type, "T3D2");
}

TEST(ModelRecord, MoveLeavesTargetWithContentsAndSourceUsable) {
    Model source = populated_model();
    Model target;
    // The standard containers left in the source are now valid but hold unspecified contents, so
    // nothing is read from it before it is assigned again.
    target = std::move(source);
    EXPECT_EQ(target.deck_path, "a.inp");
    EXPECT_EQ(target.elements.at(7).nodes.size(), 2u);
    EXPECT_EQ(target.steps.at(0).name, "Step-1");
    // A moved-from model may be reused.
    source = populated_model();
    EXPECT_EQ(source.nodes.size(), 2u);
}

TEST(MeshRecords, Defaults) {
    const Element e;
    EXPECT_EQ(e.type, "C3D8");
    EXPECT_TRUE(e.nodes.empty());
    EXPECT_DOUBLE_EQ(e.hourglass_scale, 1.0);
    EXPECT_FALSE(e.hourglass_enhanced);
    EXPECT_FALSE(e.hourglass_given);
    EXPECT_FALSE(e.hybrid);
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.end_releases, (std::array<std::int32_t, 2>{0, 0}));

    const OrientDef od;
    EXPECT_EQ(od.a, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(od.b, (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(od.c, (std::array<double, 3>{0, 0, 1}));
    EXPECT_FALSE(od.relative);

    const OrientationDef o;
    EXPECT_EQ(o.definition, "COORDINATES");
    EXPECT_EQ(o.system, "RECTANGULAR");
    // The nine numbers form the identity matrix. It reads the same by rows and by columns, so this
    // check does not settle the storage order.
    EXPECT_EQ(o.axes, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(o.rotation_axis, 1);

    const TransformDef t;
    EXPECT_EQ(t.type, "R");
    EXPECT_EQ(t.a, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(t.b, (std::array<double, 3>{0, 1, 0}));

    const BeamProfileGeom b;
    // Positions 7 and 8 count from zero, so they are the eighth and ninth values. A plain zero
    // fill of the array would lose both.
    EXPECT_DOUBLE_EQ(b.section_values[7], 0.85);
    EXPECT_DOUBLE_EQ(b.section_values[8], 0.85);
    EXPECT_DOUBLE_EQ(b.section_values[0], 0.0);

    EXPECT_TRUE(NonstructMass{}.total_mass);
}

TEST(MeshRecords, SurfaceAndProfileCopiesOwnTheirLists) {
    SurfaceDef s;
    s.faces = {{1, 2}, {3, 4}};
    s.face_signs = {1, -1};
    s.nodes = {5};
    SurfaceDef sc = s;
    sc.faces[0].second = 6;
    // The copy now has two faces but one sign. That is harmless here, since only the source is
    // examined afterwards.
    sc.face_signs.pop_back();
    sc.nodes.clear();
    EXPECT_EQ(s.faces[0].second, 2);
    EXPECT_EQ(s.face_signs.size(), 2u);
    EXPECT_EQ(s.nodes.size(), 1u);

    BeamProfileGeom p;
    p.shape = "PIPE";
    // The third number is the area, read back below as 0.1.
    p.fibers = {{1.0, 0.0, 0.1}};
    p.output_points = {{0.0, 1.0, -1.0, 0.0}};
    BeamProfileGeom pc = p;
    pc.fibers[0].area = 9.0;
    pc.output_points.clear();
    EXPECT_DOUBLE_EQ(p.fibers[0].area, 0.1);
    EXPECT_EQ(p.output_points.size(), 1u);
}

// The time and increment defaults repeat those of Model in DefaultsThatAreNotZero: 1.0, 1.0, 1e-5,
// 1.0 and 100. The two records carry separate copies of these numbers, so a changed default has to
// be changed in both.
TEST(StepRecords, DefaultsAtStep) {
    const StepDef s;
    EXPECT_EQ(s.procedure, "STATIC");
    // This -1 and the one of inertia_relief differ from a zero-filled member, so a comparison with
    // zero does not recognise an untouched step.
    EXPECT_DOUBLE_EQ(s.cetol, -1.0);
    EXPECT_DOUBLE_EQ(s.time_period, 1.0);
    EXPECT_DOUBLE_EQ(s.initial_increment, 1.0);
    EXPECT_DOUBLE_EQ(s.min_increment, 1e-5);
    EXPECT_DOUBLE_EQ(s.max_increment, 1.0);
    EXPECT_EQ(s.max_increments, 100);
    EXPECT_DOUBLE_EQ(s.stabilize_factor, 0.0002);
    EXPECT_DOUBLE_EQ(s.allsdtol, 0.05);
    EXPECT_EQ(s.increment_end_times, std::vector<double>{1.0});
    EXPECT_EQ(s.inertia_relief, -1);
    EXPECT_FALSE(s.nlgeom);
    EXPECT_FALSE(s.direct);

    EXPECT_EQ(BoundaryDef{}.type, "DISPLACEMENT");
    EXPECT_FALSE(BoundaryDef{}.fixed);
    const AmplitudeDef a;
    EXPECT_EQ(a.time, "STEP");
    EXPECT_EQ(a.definition, "TABULAR");
}

TEST(StepRecords, CopyAndMoveOfStep) {
    StepDef s;
    s.cloads[{1, 2}] = CloadDef{5.0, "AMP"};
    s.temperatures[3] = TempDef{20.0, ""};
    // The braces fill the fields by position, and the second one is read back as friction, 0.3. A
    // field inserted ahead of it would shift the values.
    s.friction_changes["INT"] = FrictionChange{true, 0.3, 0.0, 0.0};
    StepDef c = s;
    c.cloads[{1, 2}].value = 1.0;
    c.temperatures.clear();
    c.friction_changes["INT"].friction = 0.1;
    EXPECT_DOUBLE_EQ(s.cloads.at({1, 2}).value, 5.0);
    EXPECT_EQ(s.temperatures.size(), 1u);
    EXPECT_DOUBLE_EQ(s.friction_changes.at("INT").friction, 0.3);

    StepDef moved = std::move(c);
    // The expected value is the 1.0 set on the copy, not the 5.0 still held by s, so the contents
    // must have come from c.
    EXPECT_DOUBLE_EQ(moved.cloads.at({1, 2}).value, 1.0);
}

TEST(ConstraintRecords, Defaults) {
    const TieDef t;
    EXPECT_EQ(t.name, "TIE");
    EXPECT_TRUE(t.surface_to_surface);
    EXPECT_FALSE(t.adjust);

    const CouplingDef c;
    // 63 is binary 111111: the six lowest bits are set, so an untouched coupling starts with a
    // full mask and not an empty one.
    EXPECT_EQ(c.dof_mask, 63);
    EXPECT_FALSE(c.kinematic);

    const ContactPairDef p;
    EXPECT_EQ(p.type, "NODE TO SURFACE");
    EXPECT_EQ(p.method, "PENALTY");
    EXPECT_DOUBLE_EQ(p.adjust, -1.0);
    EXPECT_DOUBLE_EQ(p.interference_factor, 1.0);
    EXPECT_EQ(p.interference_shift_direction, (std::array<double, 3>{0, 0, 1}));
    EXPECT_FALSE(p.general_contact_pair);
    // An ASSERT, because the next line dereferences the pointer and a null one would crash the
    // test program. A default-constructed pair must already come with a cache.
    ASSERT_NE(p.small_sliding_anchors, nullptr);
    EXPECT_TRUE(p.small_sliding_anchors->empty());

    const SurfaceInteractionDef si;
    EXPECT_EQ(si.pressure_overclosure, "PENALTY");
    EXPECT_DOUBLE_EQ(si.slip_tolerance, 0.005);

    const ContactControlsDef cc;
    EXPECT_EQ(cc.friction_onset, "IMMEDIATE");
    EXPECT_DOUBLE_EQ(cc.first_factor, 1.0);
    EXPECT_DOUBLE_EQ(cc.second_factor, 1.0);

    const ContactInterferenceDef ci;
    EXPECT_EQ(ci.type, "CONTACT PAIR");
    EXPECT_EQ(ci.shift_direction, (std::array<double, 3>{0, 0, 1}));

    EXPECT_EQ(FastenerProperty{}.weighting_method, "UNIFORM");

    const ConnectorElas ce;
    EXPECT_DOUBLE_EQ(ce.stiffness1, 0.0);
    EXPECT_FALSE(ce.extrapolation_linear);
    EXPECT_TRUE(ce.tables[5].empty());
}

TEST(ConstraintRecords, PairCopiesShareTheAnchorCache) {
    ContactPairDef pair;
    ContactPairDef copy = pair;
    copy.slave = "S";
    // The entry is added through the copy and counted through the original, since both point at
    // one vector. Code that needs a separate cache has to give the copy a new one.
    copy.small_sliding_anchors->push_back(SmallSlidingPoint{});
    EXPECT_EQ(pair.slave, "");
    ASSERT_EQ(pair.small_sliding_anchors->size(), 1u);

    // The model copy shares the cache as well, nothing else.
    Model m;
    m.contact_pairs.push_back(pair);
    Model mc = m;
    // One vector now serves pair, copy, m and mc, so clearing it through mc takes the size seen
    // through m from 1 to 0.
    mc.contact_pairs[0].small_sliding_anchors->clear();
    EXPECT_TRUE(m.contact_pairs[0].small_sliding_anchors->empty());
    mc.contact_pairs[0].interaction = "X";
    EXPECT_EQ(m.contact_pairs[0].interaction, "");
}

TEST(MaterialRecord, Defaults) {
    const Material m;
    EXPECT_TRUE(m.creep_total_time);
    EXPECT_EQ(m.hardening, "ISOTROPIC");
    EXPECT_EQ(m.creep_law, 0);
    EXPECT_FALSE(m.creep);
    EXPECT_FALSE(m.inelastic);
    EXPECT_FALSE(m.hyperelastic);
    EXPECT_FALSE(m.anisotropic);
    EXPECT_FALSE(m.hill);
    EXPECT_DOUBLE_EQ(m.youngs_modulus, 0.0);
    // Walking the whole array catches a misplaced default twice: if 8.314 sat at index 6, both c5
    // and c6 would fail.
    for (std::size_t i = 0; i < m.creep_constants.size(); ++i) {
        double expected = 0.0;
        if (i == 1 || i == 13 || i == 16) expected = 1.0;
        if (i == 5) expected = 8.314;
        EXPECT_DOUBLE_EQ(m.creep_constants[i], expected) << "c" << i;
    }
    EXPECT_EQ(m.anisotropic_d, (std::array<double, 36>{}));
}

TEST(MaterialRecord, CopyIsDeepAndMoveIntoMapKeepsContents) {
    Material m;
    m.name = "RUBBER";
    m.expansion_ortho_tables[1] = {{0.0, 1e-5}};
    m.hyperfoam_table = {{20.0, {1.0, 2.0, 3.0}}};
    m.creep_anand_rows.push_back(Material::CreepAnandRow{});
    Material c = m;
    c.expansion_ortho_tables[1][0].value = 2.0;
    c.hyperfoam_table[0].coeffs.push_back(4.0);
    c.creep_anand_rows.clear();
    EXPECT_DOUBLE_EQ(m.expansion_ortho_tables[1][0].value, 1e-5);
    EXPECT_EQ(m.hyperfoam_table[0].coeffs.size(), 3u);
    EXPECT_EQ(m.creep_anand_rows.size(), 1u);

    std::map<std::string, Material> materials;
    // operator[] first creates a default Material under the key, and the move assignment then
    // replaces it.
    materials["RUBBER"] = std::move(c);
    EXPECT_EQ(materials["RUBBER"].name, "RUBBER");
    // Three coefficients plus the one pushed onto c make four, so the edited copy arrived and not
    // the original.
    EXPECT_EQ(materials["RUBBER"].hyperfoam_table[0].coeffs.size(), 4u);
}

TEST(ResultRecords, CopyIsIndependentAndDefaultsEmpty) {
    FieldResult f;
    EXPECT_DOUBLE_EQ(f.time, 0.0);
    EXPECT_EQ(f.increment, 0);
    EXPECT_TRUE(f.contact_copen.empty());
    EXPECT_TRUE(f.contact_cstatus.empty());
    f.nodal_u[1] = {1.0, 2.0, 3.0};
    // The value is left at its default; what counts is that the key exists, which the size check
    // on sink relies on.
    f.elnodal_s[{4, 1}] = {};
    f.beam_sections[{3, 1, 4}] = BeamSectionResult{};
    FieldResult c = f;
    c.nodal_u.clear();
    c.beam_sections.clear();
    EXPECT_EQ(f.nodal_u.size(), 1u);
    EXPECT_EQ(f.beam_sections.size(), 1u);

    std::vector<FieldResult> frames;
    frames.push_back(std::move(c));
    {
        // Both frames die at the closing brace, sink first and then the one it was moved from.
        // Storage released by both would go wrong there.
        FieldResult moved_from = f;
        FieldResult sink = std::move(moved_from);
        EXPECT_EQ(sink.elnodal_s.size(), 1u);
    }  // moved-from frame destroyed here

    ThermalFieldResult th;
    th.temperature[1] = 20.0;
    ThermalFieldResult thc = th;
    thc.temperature[1] = 30.0;
    EXPECT_DOUBLE_EQ(th.temperature.at(1), 20.0);
}

TEST(StateRecords, PlasticStateCopyIsDeep) {
    PlasticState s;
    ElementState es;
    es.point_states.resize(8);
    es.point_states[0].visco_h = {1.0, 2.0};
    s.elements[1] = es;
    s.element_scalars[{1, 2}] = 3.0;

    // Edits reach a fixed array, a vector inside a point state and a map entry. A trial state can
    // only be dropped without effect on the state it came from if none of these is shared.
    PlasticState trial = s;
    trial.elements[1].point_states[0].stress[0] = 100.0;
    trial.elements[1].point_states[0].visco_h[0] = -1.0;
    trial.element_scalars[{1, 2}] = 0.0;
    EXPECT_DOUBLE_EQ(s.elements.at(1).point_states[0].stress[0], 0.0);
    EXPECT_DOUBLE_EQ(s.elements.at(1).point_states[0].visco_h[0], 1.0);
    EXPECT_DOUBLE_EQ(s.element_scalars.at({1, 2}), 3.0);

    const GaussPointState g;
    EXPECT_FALSE(g.has_enhanced_history);
    EXPECT_DOUBLE_EQ(g.peeq, 0.0);
    EXPECT_DOUBLE_EQ(g.anand_s, 0.0);
    EXPECT_TRUE(g.visco_h.empty());
}

TEST(StateRecords, ContactTrackingCopyOwnsItsContainers) {
    ContactTrackingState s;
    s.slip[42] = {1.0, 0.0, 0.0};
    s.no_separation_points.insert({"A", "B", 3});
    s.friction_onset_points.insert({"A", "B", 4});
    s.cohesive_damage[7] = {0.1, 0.2, 0.3};
    s.plane_friction_by_segment[{"A", "B", 1, 2, 3, 4, 5}] = 1.0;

    ContactTrackingState c = s;
    c.slip.clear();
    c.no_separation_points.clear();
    c.friction_onset_points.clear();
    // Of the three numbers stored above, damage is the second, so the source must still give 0.2.
    c.cohesive_damage[7].damage = 0.9;
    c.plane_friction_by_segment.clear();
    EXPECT_EQ(s.slip.size(), 1u);
    EXPECT_EQ(s.no_separation_points.size(), 1u);
    EXPECT_EQ(s.friction_onset_points.size(), 1u);
    EXPECT_DOUBLE_EQ(s.cohesive_damage.at(7).damage, 0.2);
    EXPECT_EQ(s.plane_friction_by_segment.size(), 1u);

    // Copying the emptied state back must remove the entry that s still holds; an assignment that
    // merged would keep it.
    s = c;
    EXPECT_TRUE(s.slip.empty());
}

}  // namespace
}  // namespace quellarion
