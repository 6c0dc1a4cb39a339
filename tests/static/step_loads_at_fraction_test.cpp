// Loads and prescribed values of a step at a load fraction, on step data
// built in code: ramps from the previous step, amplitudes on step and total
// time, released boundaries, removed loads, removed elements, body-load kinds
// and the homotopy factor.
#include <gtest/gtest.h>

#include "static/step/step_loads_at_fraction.hpp"

namespace quellarion {
namespace {

struct StepData {
    Model base;
    Model amplitudes;
    std::map<NodeDofKey, ActiveBoundary> boundaries;
    std::map<NodeDofKey, double> previous_boundaries;
    std::map<NodeDofKey, ActiveCload> cloads;
    std::map<NodeDofKey, double> previous_cloads;
    std::vector<ActiveBodyForce> bodies;
    std::vector<BodyForce> previous_bodies;
    std::vector<ActiveFacePressure> faces;
    std::vector<FacePressure> previous_faces;
    std::set<std::int32_t> elements{1, 2};

    StepData() {
        AmplitudeDef ramp;  // value = time
        ramp.table = {{0.0, 0.0}, {10.0, 10.0}};
        amplitudes.amplitudes["RAMP"] = ramp;
        // The map already holds its own copy, so this change leaves RAMP on step time. Both tables
        // return their argument, so an expected value shows directly which clock was read.
        ramp.time = "TOTAL TIME";
        amplitudes.amplitudes["TOTALRAMP"] = ramp;
    }
    StepLoadSource source(double T = 2.0, double t0 = 3.0) const {
        StepLoadSource s;
        s.period = T;
        s.start_time = t0;
        s.base = &base;
        s.amplitudes = &amplitudes;
        s.active_boundaries = &boundaries;
        s.previous_boundaries = &previous_boundaries;
        s.active_cloads = &cloads;
        s.previous_cloads = &previous_cloads;
        s.active_body_forces = &bodies;
        s.previous_body_forces = &previous_bodies;
        s.active_face_pressures = &faces;
        s.previous_face_pressures = &previous_faces;
        s.active_elements = &elements;
        return s;
    }
};

// An amplitude multiplies value, while end is the target of the plain ramp when no amplitude is
// named. A VELOCITY of 2 over the period of 2 therefore comes with end = 4.
ActiveBoundary boundary(double value, double end, const std::string& type = "DISPLACEMENT",
                        const std::string& amplitude = "") {
    ActiveBoundary b;
    b.value = value;
    b.end_value = end;
    b.type = type;
    b.amplitude = amplitude;
    return b;
}

TEST(StepLoadsAtFraction, BoundariesRampAmplitudesAndReleases) {
    StepData s;
    s.previous_boundaries[{1, 1}] = 2.0;
    s.previous_boundaries[{9, 1}] = 5.0;  // released in this step
    s.boundaries[{1, 1}] = boundary(6.0, 6.0);
    // The lower-case name has to find the RAMP entry, so amplitude names must match regardless of
    // case.
    s.boundaries[{2, 1}] = boundary(1.0, 1.0, "DISPLACEMENT", "ramp");
    s.boundaries[{3, 1}] = boundary(1.0, 1.0, "DISPLACEMENT", "TOTALRAMP");
    s.boundaries[{4, 1}] = boundary(2.0, 4.0, "VELOCITY", "RAMP");
    s.boundaries[{5, 1}] = boundary(2.0, 4.0, "VELOCITY");
    // The end value of 0 plays no part because an amplitude is named: the result is 2 x t^2 / 2 x
    // t, or 0.125 at t = 0.5.
    s.boundaries[{6, 1}] = boundary(2.0, 0.0, "ACCELERATION", "RAMP");
    Model w;
    double t = -1.0;
    for (const double x : {0.0, 0.25, 1.0}) {
        SCOPED_TRACE(x);
        update_loads_at_fraction(s.source(), w, x, t);
        EXPECT_DOUBLE_EQ(t, 2.0 * x);
        const auto& b = w.boundary_values;
        // A released boundary is gone at once, even at x = 0, unlike a removed concentrated load,
        // which fades over the step.
        EXPECT_EQ(b.count({9, 1}), 0u);
        EXPECT_DOUBLE_EQ(b.at({1, 1}), (1 - x) * 2.0 + x * 6.0);
        EXPECT_DOUBLE_EQ(b.at({2, 1}), t);             // step-time amplitude, previous value ignored
        EXPECT_DOUBLE_EQ(b.at({3, 1}), 3.0 + t);       // total-time amplitude
        EXPECT_DOUBLE_EQ(b.at({4, 1}), 2.0 * t * t);   // VELOCITY: value x t x amplitude
        EXPECT_DOUBLE_EQ(b.at({5, 1}), x * 4.0);       // without an amplitude: the ramp
        EXPECT_DOUBLE_EQ(b.at({6, 1}), 2.0 * 0.5 * t * t * t);
    }
}

TEST(StepLoadsAtFraction, RemovedLoadsRampDownAndTheBaseIsRestored) {
    StepData s;
    s.base.cload_values[{7, 7}] = 99.0;  // overwritten by every call
    s.previous_cloads[{1, 2}] = 10.0;
    s.previous_cloads[{2, 2}] = 8.0;  // removed
    s.cloads[{1, 2}] = ActiveCload{20.0, "", 20.0};
    // RAMP at the step's end time 2 gives the end value 5 x 2 = 10; at x = 0.5 it is read at t = 1
    // and gives 5.
    s.cloads[{3, 2}] = ActiveCload{5.0, "RAMP", 10.0};
    Model w;
    double t = 0.0;
    update_loads_at_fraction(s.source(), w, 0.5, t);
    EXPECT_DOUBLE_EQ(w.cload_values.at({1, 2}), 15.0);
    EXPECT_DOUBLE_EQ(w.cload_values.at({2, 2}), 4.0);
    EXPECT_DOUBLE_EQ(w.cload_values.at({3, 2}), 5.0 * 1.0);
    EXPECT_EQ(w.cload_values.count({7, 7}), 0u);
    update_loads_at_fraction(s.source(), w, 1.0, t);
    // The removed load is still an entry at the end of the step, with value 0; at() would throw if
    // it had been erased.
    EXPECT_DOUBLE_EQ(w.cload_values.at({2, 2}), 0.0);
}

BodyForce gravity(std::int32_t element, double g) {
    BodyForce b;
    b.element = element;
    b.mass_proportional = true;
    b.direction = {0.0, 0.0, -g};
    return b;
}

BodyForce centrifugal(std::int32_t element, double w2) {
    BodyForce b;
    b.element = element;
    b.mass_proportional = true;
    b.centrifugal = true;
    b.magnitude = w2;
    return b;
}

TEST(StepLoadsAtFraction, BodyLoadsRampOnlyFromTheSameKind) {
    StepData s;
    // The previous step had a centrifugal load and then gravity on element 1.
    s.previous_bodies = {centrifugal(1, 100.0), gravity(1, 4.0), gravity(2, 6.0)};
    s.bodies = {ActiveBodyForce{gravity(1, 0.0), gravity(1, 10.0)}};
    // Current loads come first, then the previous ones without a successor in their old order; the
    // indices below depend on it. The first entry blends to -(2 + 5) = -7.
    const auto out = active_body_forces_at(s.source(), 0.5, 1.0);
    ASSERT_EQ(out.size(), 3u);
    // Gravity ramps from the gravity record, never from the centrifugal one.
    EXPECT_DOUBLE_EQ(out[0].direction[2], -(0.5 * 4.0 + 0.5 * 10.0));
    EXPECT_FALSE(out[0].centrifugal);
    // The centrifugal load and element 2's gravity are not named again: they ramp down.
    EXPECT_TRUE(out[1].centrifugal);
    EXPECT_DOUBLE_EQ(out[1].magnitude, 50.0);
    EXPECT_DOUBLE_EQ(out[2].direction[2], -3.0);
    EXPECT_FALSE(same_body_kind(gravity(1, 1.0), centrifugal(1, 1.0)));
    EXPECT_FALSE(same_body_kind(centrifugal(1, 1.0), gravity(1, 1.0)));
    BodyForce component;
    component.element = 1;
    EXPECT_EQ(body_load_kind(component), BodyLoadKind::component);
    EXPECT_FALSE(same_body_kind(component, gravity(1, 1.0)));
}

TEST(StepLoadsAtFraction, RemovedElementsLoseTheirLoadsAndFacesMatchByFaceAndFlags) {
    StepData s;
    s.elements = {2};  // element 1 removed by a model change
    s.previous_bodies = {gravity(1, 4.0)};
    s.bodies = {ActiveBodyForce{gravity(1, 0.0), gravity(1, 10.0)}};
    // A load on a removed element does not ramp down like one that is merely not repeated: its old
    // and new records are both dropped.
    EXPECT_TRUE(active_body_forces_at(s.source(), 0.5, 1.0).empty());

    FacePressure p;
    p.element = 2;
    p.face = 3;
    p.magnitude = 4.0;
    FacePressure other_face = p;
    other_face.face = 4;
    FacePressure traction = p;
    traction.traction = true;
    // The traction on the same face comes first, so a match by element and face alone would take
    // it and leave p to ramp down.
    s.previous_faces = {traction, p, other_face};
    FacePressure target = p;
    target.magnitude = 8.0;
    FacePressure with_amp = p;
    with_amp.amplitude = "RAMP";
    with_amp.face = 5;
    s.faces = {ActiveFacePressure{p, target}, ActiveFacePressure{with_amp, with_amp}};
    const auto out = active_face_pressures_at(s.source(), 0.25, 0.5);
    // Two current pressures, then the two unmatched previous ones. The first is 3 + 2 = 5, the
    // second 4 x RAMP(0.5) = 2.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(out[0].magnitude, 0.75 * 4.0 + 0.25 * 8.0);
    EXPECT_DOUBLE_EQ(out[1].magnitude, 4.0 * 0.5);
    EXPECT_TRUE(out[2].traction);
    EXPECT_DOUBLE_EQ(out[2].magnitude, 3.0);
    EXPECT_EQ(out[3].face, 4);
}

TEST(StepLoadsAtFraction, HomotopyFactor) {
    struct Case {
        bool on;
        double w, x, factor;
    };
    // Past w the factor is (x - w) / (1 - w), so 0.4 and 0.7 give 0.3 / 0.6 = 0.5. It is 0 up to w
    // and for w = -1, and 1 when switched off. The last case matches 1e-13 over a width of 1e-12,
    // not over zero.
    const Case cases[] = {{false, -1.0, 0.3, 1.0}, {true, -1.0, 0.3, 0.0}, {true, 0.4, 0.7, 0.5},
                          {true, 0.4, 0.2, 0.0},   {true, 1.0, 1.0, 0.0},  {true, 1.0, 1.0 + 1e-13, 0.1}};
    for (const Case& c : cases) {
        // As a double, 1.0 + 1e-13 exceeds 1 by about 9.992e-14, so the last factor comes out near
        // 0.0999 and needs this wide tolerance.
        EXPECT_NEAR(springa_extrapolation_blend_at(c.on, c.w, c.x), c.factor, 1e-3) << c.w << " " << c.x;
    }
}

}  // namespace
}  // namespace quellarion
