// The analytic tangents of the finite-strain hexahedra against the difference
// quotient of their own force, over the material states that change it:
// elastic, plastic loading from a fresh and from a yielded state, elastic
// unloading of a yielded state, kinematic hardening, a distorted element, a
// thermal strain and a turned stress history.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures/nlsolid_support.hpp"

namespace quellarion {
namespace {

using namespace nlsolid_test;

enum class History { none, yielded_then_load, yielded_then_unload, yielded_then_turn, yielded_then_hold };

struct TangentCase {
    const char* name;
    const char* type;
    Material material;
    History history;
    double stretch;    // axial strain of the increment (of the history's end)
    bool distorted;
    double dT;         // uniform temperature rise over the increment
};

Material kinematic_material() {
    Material m = plastic_material();
    m.hardening = "KINEMATIC";
    return m;
}

Material expanding_plastic() {
    Material m = plastic_material();
    m.expansion_coefficient = 1.2e-5;
    return m;
}

double largest_peeq(const ElementState& s) {
    double p = 0.0;
    for (const GaussPointState& g : s.point_states) p = std::max(p, g.peeq);
    return p;
}

TEST(FiniteStrainTangent, AnalyticTangentEqualsTheDifferenceQuotient) {
    const TangentCase cases[] = {
        {"C3D8 elastic", "C3D8", elastic_material(), History::none, 0.02, false, 0.0},
        {"C3D8 plastic loading", "C3D8", plastic_material(), History::none, 0.006, false, 0.0},
        {"C3D8 loading a yielded state", "C3D8", plastic_material(), History::yielded_then_load, 0.008, false, 0.0},
        {"C3D8 unloading a yielded state", "C3D8", plastic_material(), History::yielded_then_unload, 0.008, false, 0.0},
        {"C3D8 kinematic hardening", "C3D8", kinematic_material(), History::yielded_then_load, 0.008, false, 0.0},
        {"C3D8 distorted element", "C3D8", plastic_material(), History::none, 0.006, true, 0.0},
        {"C3D8 thermal strain", "C3D8", expanding_plastic(), History::none, 0.006, false, 60.0},
        {"C3D8 turned stress history", "C3D8", plastic_material(), History::yielded_then_turn, 0.008, false, 0.0},
        {"C3D8 first iterate on the yield surface", "C3D8", plastic_material(), History::yielded_then_hold, 0.008, false, 0.0},
        {"C3D8I plastic loading", "C3D8I", plastic_material(), History::none, 0.006, false, 0.0},
        {"C3D8IH unloading a yielded state", "C3D8IH", plastic_material(), History::yielded_then_unload, 0.008, false, 0.0},
        {"C3D8I kinematic hardening, distorted", "C3D8I", kinematic_material(), History::yielded_then_load, 0.008, true, 0.0},
    };
    double largest = 0.0;
    for (const TangentCase& c : cases) {
        Call call(c.type, c.material, true);
        if (c.distorted) {
            call.coords[6] = {1.4, 1.3, 1.2};
            call.coords[3] = {-0.2, 0.8, 0.15};
        }
        const std::size_t n = call.coords.size();
        if (c.dT != 0.0) {
            call.T.assign(n, 20.0 + c.dT);
            call.dT.assign(n, c.dT);
            call.dT_total.assign(n, c.dT);
        }
        if (c.history != History::none) {
            // The increment starts from a yielded state at the history's end.
            Call first = call;
            first.T = first.dT = first.dT_total = {};
            first.u = deformation(call.coords, c.stretch);
            const Result r = first.run(false);
            ASSERT_GT(largest_peeq(r.state), 0.0) << c.name;
            call.old_state = r.state;
            call.u_prev = first.u;
            if (c.history == History::yielded_then_load) call.u = deformation(call.coords, 1.3 * c.stretch);
            if (c.history == History::yielded_then_unload) call.u = deformation(call.coords, 0.8 * c.stretch);
            if (c.history == History::yielded_then_turn) call.u = turned(call.coords, first.u);
            if (c.history == History::yielded_then_hold) call.u = first.u;
        } else {
            call.u = deformation(call.coords, c.stretch);
        }
        const Result r = call.run();
        const double peeq_new = largest_peeq(r.state);
        const double peeq_old = largest_peeq(call.old_state);
        if (c.history == History::yielded_then_unload || c.history == History::yielded_then_turn ||
            c.history == History::yielded_then_hold) {
            EXPECT_EQ(peeq_new, peeq_old) << c.name << ": the increment must stay elastic";
        } else if (c.material.inelastic) {
            EXPECT_GT(peeq_new, peeq_old) << c.name << ": the increment must yield";
        }

        const Mat6 D = isotropic_elasticity_matrix(c.material.youngs_modulus, c.material.poisson_ratio);
        ElementState state;
        std::vector<double> f, K;
        solid_element_difference_tangent(KernelContext{}, call.type, call.coords, D, call.material, call.u_prev,
                                         call.u, call.old_state, state, f, K, call.T, call.dT, true,
                                         call.dT_total, false, 1.0, nullptr, 1, false);
        ASSERT_EQ(f, r.f) << c.name << ": one force for both";
        ASSERT_EQ(K.size(), r.K.size()) << c.name;
        double diff = 0.0;
        for (std::size_t i = 0; i < K.size(); ++i) diff = std::max(diff, std::abs(K[i] - r.K[i]));
        const double rel = diff / max_abs(K);
        // On the yield surface the element's quotient is the mean of the
        // loading and unloading responses (each point's is the same mean):
        // equal to first order in the step, not to its rounding.
        const bool on_surface = c.history == History::yielded_then_turn || c.history == History::yielded_then_hold;
        if (!on_surface) largest = std::max(largest, rel);
        EXPECT_LT(rel, on_surface ? 1e-4 : 1e-6) << c.name;
    }
    std::printf("largest relative tangent difference: %.3g\n", largest);
}

Material hill_plastic() {
    Material m = plastic_material();
    m.hill = true;
    m.hill_rows = {{{1.1, 0.9, 1.0, 0.95, 1.05, 1.2}, 0}};
    return m;
}

// The small-strain B-bar hexahedron (C3D8, and C3D8I with its B-bar switch)
// against the difference quotient of its own force, over the same states; the
// first iterate of an increment after a yielded one sits on the yield surface.
TEST(SmallStrainTangent, AnalyticTangentEqualsTheDifferenceQuotient) {
    struct Case {
        const char* name;
        const char* type;
        Material material;
        History history;
        double stretch;
        bool distorted;
        double dT;
    };
    const Case cases[] = {
        {"elastic", "C3D8", elastic_material(), History::none, 0.02, false, 0.0},
        {"plastic loading", "C3D8", plastic_material(), History::none, 0.006, false, 0.0},
        {"loading a yielded state", "C3D8", plastic_material(), History::yielded_then_load, 0.008, false, 0.0},
        {"unloading a yielded state", "C3D8", plastic_material(), History::yielded_then_unload, 0.008, false, 0.0},
        {"first iterate on the yield surface", "C3D8", plastic_material(), History::yielded_then_hold, 0.008, false, 0.0},
        {"kinematic hardening", "C3D8", kinematic_material(), History::yielded_then_load, 0.008, false, 0.0},
        {"kinematic, on the yield surface", "C3D8", kinematic_material(), History::yielded_then_hold, 0.008, false, 0.0},
        {"Hill, on the yield surface", "C3D8", hill_plastic(), History::yielded_then_hold, 0.008, false, 0.0},
        {"distorted element", "C3D8", plastic_material(), History::yielded_then_load, 0.006, true, 0.0},
        {"distorted, on the yield surface", "C3D8", plastic_material(), History::yielded_then_hold, 0.006, true, 0.0},
        {"thermal strain", "C3D8", expanding_plastic(), History::none, 0.006, false, 60.0},
        {"C3D8I B-bar, on the yield surface", "C3D8I", plastic_material(), History::yielded_then_hold, 0.008, false, 0.0},
    };
    double largest = 0.0, largest_on_surface = 0.0;
    for (const Case& c : cases) {
        Call call(c.type, c.material, false);
        call.switches.c3d8i_plastic_bbar = true;  // C3D8 does not read it
        if (c.distorted) {
            call.coords[6] = {1.4, 1.3, 1.2};
            call.coords[3] = {-0.2, 0.8, 0.15};
        }
        const std::size_t n = call.coords.size();
        if (c.dT != 0.0) {
            call.T.assign(n, 20.0 + c.dT);
            call.dT.assign(n, c.dT);
            call.dT_total.assign(n, c.dT);
        }
        if (c.history != History::none) {
            Call first = call;
            first.T = first.dT = first.dT_total = {};
            first.u = deformation(call.coords, c.stretch);
            const Result r = first.run(false);
            ASSERT_GT(largest_peeq(r.state), 0.0) << c.name;
            call.old_state = r.state;
            call.u_prev = first.u;
            const double scale = c.history == History::yielded_then_load ? 1.3
                                 : c.history == History::yielded_then_unload ? 0.8 : 1.0;
            call.u = deformation(call.coords, scale * c.stretch);
        } else {
            call.u = deformation(call.coords, c.stretch);
        }
        const Result r = call.run();
        const double peeq_new = largest_peeq(r.state), peeq_old = largest_peeq(call.old_state);
        const bool on_surface = c.history == History::yielded_then_hold;
        if (c.history == History::yielded_then_unload) {
            EXPECT_EQ(peeq_new, peeq_old) << c.name << ": the increment must stay elastic";
        } else if (on_surface) {
            // The iterated Hill return lands on its surface to its tolerance only.
            EXPECT_NEAR(peeq_new, peeq_old, 1e-8 * peeq_old) << c.name << ": the point must stay put";
        } else if (c.material.inelastic) {
            EXPECT_GT(peeq_new, peeq_old) << c.name << ": the increment must yield";
        }

        KernelContext ctx;
        ctx.elements = &call.switches;
        const Mat6 D = isotropic_elasticity_matrix(c.material.youngs_modulus, c.material.poisson_ratio);
        ElementState state;
        std::vector<double> f, K;
        solid_element_difference_tangent(ctx, call.type, call.coords, D, call.material, call.u_prev, call.u,
                                         call.old_state, state, f, K, call.T, call.dT, false, call.dT_total,
                                         false, 1.0, nullptr, 1, false);
        ASSERT_EQ(f, r.f) << c.name << ": one force for both";
        ASSERT_EQ(K.size(), r.K.size()) << c.name;
        double diff = 0.0;
        for (std::size_t i = 0; i < K.size(); ++i) diff = std::max(diff, std::abs(K[i] - r.K[i]));
        const double rel = diff / max_abs(K);
        // On the surface both are the mean of loading and unloading, equal to
        // first order in the step (the elastic side alone is some 15 % off).
        double& seen = on_surface ? largest_on_surface : largest;
        seen = std::max(seen, rel);
        EXPECT_LT(rel, on_surface ? 1e-4 : 1e-6) << c.name;
    }
    std::printf("largest relative tangent difference: %.3g (on the yield surface %.3g)\n", largest,
                largest_on_surface);
}

// On a step's first increment the step's loads have just changed, and a point
// on its yield surface may as well unload: the return keeps its own tangent
// there, which is not the mean of the two sides.
TEST(SmallStrainTangent, FirstIncrementOfAStepKeepsTheReturnsOwnTangentOnTheYieldSurface) {
    Call call("C3D8", plastic_material(), false);
    Call first = call;
    first.u = deformation(call.coords, 0.008);
    const Result yielded = first.run(false);
    ASSERT_GT(largest_peeq(yielded.state), 0.0);
    call.old_state = yielded.state;
    call.u_prev = first.u;
    call.u = first.u;
    const Result later = call.run();
    call.step.first_increment = true;
    const Result opening = call.run();
    ASSERT_EQ(opening.f, later.f) << "the force does not depend on the increment";
    double diff = 0.0;
    for (std::size_t i = 0; i < later.K.size(); ++i) diff = std::max(diff, std::abs(later.K[i] - opening.K[i]));
    // The elastic side alone is some 15 % off the mean.
    EXPECT_GT(diff / max_abs(later.K), 1e-2);
}

}  // namespace
}  // namespace quellarion
