// The hexahedra's own point update of an isotropic von Mises material (the
// return on the state in place, its consistent tangent in closed form)
// against the general return every other material takes: the same force and
// state bit for bit, the same tangent to rounding, over points that load,
// yield, unload and sit on the yield surface, with thermal strain and with a
// back stress, in the F-bar element (each of its tangents) and in B-bar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "elements/nonlinear/inelastic_hex8.hpp"
#include "fixtures/nlsolid_support.hpp"

namespace quellarion {
namespace {

using namespace nlsolid_test;

// Says how the tested increment relates to an earlier one. With none it starts from the undeformed
// element; otherwise a first increment yields the material, and the second goes further, goes
// back, repeats the same displacement or applies turned() to it.
enum class History { none, load, unload, hold, turn };

struct Case {
    const char* name;
    Material material;
    History history;
    // Amplitude handed to deformation(). With a history it sets the first increment, and load and
    // unload scale it by 1.3 and 0.8 for the second.
    double stretch;
    bool distorted;
    double dT;             // uniform temperature rise of the increment
    double back_stress;    // set on every committed point when non-zero
};

// Works on a copy, so the same base material can be used with and without expansion in one table.
Material expanding(Material m) {
    m.expansion_coefficient = 1.2e-5;
    return m;
}

// A curve of three segments, the last one flat.
Material curved() {
    Material m = plastic_material();
    // The slope falls from 50 / 0.002 = 25000 to 20 / 0.008 = 2500 and then to zero, so a point
    // can cross a kink of the curve within one increment.
    m.plastic_points = {{250.0, 0.0, 0.0}, {300.0, 0.002, 0.0}, {320.0, 0.01, 0.0}};
    return m;
}

// Compares the stored bits, which is stricter than ==: +0 and -0 differ, while two NaNs with the
// same pattern count as equal.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    // memcmp may not be handed the null data of an empty vector.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

template <std::size_t N>
bool same_bits(const std::array<double, N>& a, const std::array<double, N>& b) {
    return std::memcmp(a.data(), b.data(), N * sizeof(double)) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares the fields listed here and no others, so a history variable added to the point state
// has to be added here as well to be covered.
bool same_state(const ElementState& a, const ElementState& b) {
    if (a.point_states.size() != b.point_states.size()) return false;
    for (std::size_t p = 0; p < a.point_states.size(); ++p) {
        const GaussPointState &x = a.point_states[p], &y = b.point_states[p];
        if (!same_bits(x.deformation_gradient, y.deformation_gradient) || !same_bits(x.strain, y.strain) ||
            !same_bits(x.plastic_strain, y.plastic_strain) || !same_bits(x.stress, y.stress) ||
            !same_bits(x.back_stress, y.back_stress) || !same_bits(x.peeq, y.peeq) ||
            !same_bits(x.ceeq, y.ceeq) || !same_bits(x.enhanced_log_stretch, y.enhanced_log_stretch) ||
            !same_bits(x.visco_h, y.visco_h))
            return false;
    }
    return true;
}

// Gives 0 for a state without points, so an element that has no history yet reads as never
// yielded.
double largest_peeq(const ElementState& s) {
    double p = 0.0;
    for (const GaussPointState& g : s.point_states) p = std::max(p, g.peeq);
    return p;
}

// K is compared only for the kernels that build a tangent. tangent_holds keeps its default except
// with the consistent tangent, the one call whose return value is stored.
struct Evaluation {
    std::vector<double> f, K;
    ElementState state;
    bool tangent_holds = true;
};

// The kernel itself on the call's arguments, with one point update or the other.
enum class Kernel { finite_consistent, finite_own_parts, finite_force, small };

// Runs one kernel on the arguments of the call. Two evaluations of the same call differ in nothing
// but the point update, so any difference in the results comes from it.
Evaluation evaluate(const Call& call, Kernel kernel, Hex8PointUpdate update) {
    const Mat6 D = isotropic_elasticity_matrix(call.material.youngs_modulus, call.material.poisson_ratio);
    KernelContext ctx;
    ctx.elements = &call.switches;
    ctx.step_state = &call.step;
    const SolidKernelArgs a{call.type, call.coords, D,    call.material, call.u_prev, call.u,  call.old_state,
                            call.T,    call.dT,     call.dT_total, kernel != Kernel::small, false, 1.0, nullptr, 1,
                            false,     ctx,         false,  nullptr,       nullptr};
    Evaluation e;
    switch (kernel) {
        case Kernel::finite_consistent:
            e.tangent_holds =
                hex8_finite_strain_force_tangent(a, e.f, e.K, e.state, Hex8FiniteTangent::consistent, update);
            break;
        case Kernel::finite_own_parts:
            hex8_finite_strain_force_tangent(a, e.f, e.K, e.state, Hex8FiniteTangent::material_and_stress, update);
            break;
        case Kernel::finite_force:
            hex8_finite_strain_force_tangent(a, e.f, e.K, e.state, Hex8FiniteTangent::none, update);
            break;
        case Kernel::small:
            hex8_small_strain_force_tangent(a, e.f, e.K, e.state, update);
            break;
    }
    return e;
}

// Runs 12 cases through 4 kernels, and each of the 48 pairs is evaluated with both updates. The
// checks on the plastic strain make sure that each case really takes the branch its name promises.
TEST(Hex8IsotropicUpdate, SameForceAndStateAsTheGeneralReturnAndItsTangentToRounding) {
    const Case cases[] = {
        {"elastic", elastic_material(), History::none, 0.02, false, 0.0, 0.0},
        {"elastic, thermal strain", expanding(elastic_material()), History::none, 0.002, false, 60.0, 0.0},
        {"plastic loading", plastic_material(), History::none, 0.006, false, 0.0, 0.0},
        {"loading a yielded state", plastic_material(), History::load, 0.008, false, 0.0, 0.0},
        {"unloading a yielded state", plastic_material(), History::unload, 0.008, false, 0.0, 0.0},
        {"on the yield surface", plastic_material(), History::hold, 0.008, false, 0.0, 0.0},
        {"turned on the yield surface", plastic_material(), History::turn, 0.008, false, 0.0, 0.0},
        {"thermal strain, yielding", expanding(plastic_material()), History::none, 0.006, false, 60.0, 0.0},
        {"thermal strain on a yielded state", expanding(plastic_material()), History::load, 0.008, false, 40.0, 0.0},
        {"three-segment curve, distorted", curved(), History::load, 0.006, true, 0.0, 0.0},
        {"back stress, loading", plastic_material(), History::load, 0.008, false, 0.0, 40.0},
        {"back stress, unloading", plastic_material(), History::unload, 0.008, true, 0.0, -30.0},
    };
    const struct {
        Kernel kernel;
        const char* name;
        const char* type;
    } kernels[] = {{Kernel::finite_consistent, "F-bar consistent", "C3D8"},
                   {Kernel::finite_own_parts, "F-bar own parts", "C3D8"},
                   {Kernel::finite_force, "F-bar force", "C3D8"},
                   {Kernel::small, "B-bar", "C3D8"}};
    for (const auto& k : kernels)
        for (const Case& c : cases) {
            const std::string name = std::string(k.name) + ", " + c.name;
            Call call(k.type, c.material, k.kernel != Kernel::small);
            if (c.distorted) {
                // Moves two corners so that the Jacobian varies from point to point, which a
                // regular cube would not show.
                call.coords[6] = {1.4, 1.3, 1.2};
                call.coords[3] = {-0.2, 0.8, 0.15};
            }
            if (c.dT != 0.0) {
                // The rise starts from 20: with dT = 60 the nodes stand at 80, and both the
                // increment and the total difference are 60.
                call.T.assign(8, 20.0 + c.dT);
                call.dT.assign(8, c.dT);
                call.dT_total.assign(8, c.dT);
            }
            if (c.history != History::none) {
                // The increment starts from a yielded state at the history's end.
                Call first = call;
                // The first increment runs without temperatures, so the whole thermal strain falls
                // into the increment under test.
                first.T = first.dT = first.dT_total = {};
                first.u = deformation(call.coords, c.stretch);
                call.old_state = first.run(false).state;
                // Without yielding here, the cases that start from a yielded state would test
                // nothing of the kind.
                ASSERT_GT(largest_peeq(call.old_state), 0.0) << name;
                if (c.back_stress != 0.0)
                    for (GaussPointState& g : call.old_state.point_states)
                        g.back_stress = {c.back_stress, -0.5 * c.back_stress, -0.5 * c.back_stress,
                                         0.2 * c.back_stress, 0.0, -0.1 * c.back_stress};
                call.u_prev = first.u;
                // A first stretch of 0.008 grows to 0.0104 under load and falls to 0.0064 under
                // unload.
                if (c.history == History::load) call.u = deformation(call.coords, 1.3 * c.stretch);
                if (c.history == History::unload) call.u = deformation(call.coords, 0.8 * c.stretch);
                if (c.history == History::hold) call.u = first.u;
                if (c.history == History::turn) call.u = turned(call.coords, first.u);
            } else {
                call.u = deformation(call.coords, c.stretch);
            }
            const Evaluation fast = evaluate(call, k.kernel, Hex8PointUpdate::fastest);
            const Evaluation general = evaluate(call, k.kernel, Hex8PointUpdate::general);
            const double peeq_old = largest_peeq(call.old_state), peeq_new = largest_peeq(fast.state);
            // Exact equality is meant: an elastic step must carry the old plastic strain over
            // untouched, even when the trial stress sits on the yield surface and rounding could
            // push it across.
            if (c.history == History::unload || c.history == History::hold || c.history == History::turn) {
                EXPECT_EQ(peeq_new, peeq_old) << name << ": the increment must stay elastic";
            } else if (c.material.inelastic) {
                EXPECT_GT(peeq_new, peeq_old) << name << ": the increment must yield";
            }
            EXPECT_TRUE(same_bits(fast.f, general.f)) << name << ": force";
            EXPECT_TRUE(same_state(fast.state, general.state)) << name << ": state";
            EXPECT_EQ(fast.tangent_holds, general.tangent_holds) << name;
            ASSERT_EQ(fast.K.size(), general.K.size()) << name;
            // This kernel is asked for the force alone. The size check above still applies, but
            // the scale test below needs a tangent with non-zero entries.
            if (k.kernel == Kernel::finite_force) continue;
            double diff = 0.0, scale = 0.0;
            // The closed form and the general return reach the tangent by different arithmetic, so
            // its entries agree only to rounding. The difference is measured against the largest
            // entry, because small entries may be mostly cancellation.
            for (std::size_t i = 0; i < fast.K.size(); ++i) {
                diff = std::max(diff, std::abs(fast.K[i] - general.K[i]));
                scale = std::max(scale, std::abs(general.K[i]));
            }
            EXPECT_GT(scale, 0.0) << name;
            EXPECT_LE(diff, 1e-12 * scale) << name << ": tangent";
        }
}

}  // namespace
}  // namespace quellarion
