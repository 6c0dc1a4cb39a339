// The difference tangents evaluate an element 49 times per call: what a call
// allocates must not grow with those evaluations (set-up only, fewer than one
// allocation per perturbed evaluation). Counted on this thread by replacing
// the global allocation functions of this test program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "elements/shapes/hex8.hpp"
#include "elements/hyper/hyper_solids.hpp"
#include "fixtures/nlsolid_support.hpp"

namespace {

// Both are thread_local, so allocations made on other threads during a measured call are left out
// and the counter needs no atomic.
thread_local bool g_counting = false;
thread_local long g_allocations = 0;

// Stands in for the standard allocation function and has to keep its contract: a zero-byte request
// still yields a real pointer, hence malloc(1), and failure throws instead of returning null. Each
// request counts once, whatever its size.
void* counted(std::size_t n) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
// Memory now comes from malloc, so the delete forms have to be replaced together with the new
// forms; the default ones need not end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quellarion {
namespace {

using namespace nlsolid_test;

// The 49 evaluations less the unperturbed one. A kernel that allocated once in each perturbed
// evaluation would reach 48 and fail the strict comparison.
constexpr long kPerturbedEvaluations = 48;

// Returns the allocations of the second of two identical runs. The callable must therefore be
// repeatable, and outputs it captures by reference enter the counted run with the storage they
// gained in the first.
template <class F>
long allocations_of(F&& call) {
    call();  // warm: per-thread scratch and one-time tables
    g_allocations = 0;
    g_counting = true;
    call();
    g_counting = false;
    return g_allocations;
}

TEST(KernelAllocations, DifferenceTangentsAllocateOnlyForTheirSetUp) {
    struct Case {
        const char* type;
        bool plastic;
    };
    const Case cases[] = {
        {"C3D8", false},   // F-bar hexahedron differenced by the driver
        {"C3D8", true},    // the same with a return mapping per point
        {"C3D8I", false},  // 13-mode kernel differenced
        {"C3D8I", true},   // F-bar hexahedron, plastic
    };
    for (const Case& c : cases) {
        Call call(c.type, c.plastic ? plastic_material() : elastic_material(), true);
        for (std::size_t a = 0; a < call.coords.size(); ++a) {
            // A stretch along x plus a quadratic lift in z, so the deformation gradient varies
            // over the element: du_z/dx is 0.04 x.
            call.u[3 * a] = 0.004 * call.coords[a][0];
            call.u[3 * a + 2] = 0.02 * call.coords[a][0] * call.coords[a][0];
        }
        Result r;
        const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
        const long n = allocations_of([&] {
            solid_element_internal_force_and_tangent(KernelContext{}, call.type, call.coords, D, call.material,
                                                     call.u_prev, call.u, call.old_state, r.state,
                                                     r.f, &r.K, call.T, call.dT, true, call.dT_total,
                                                     false, 1.0, nullptr, nullptr, 1, false);
        });
        EXPECT_LT(n, kPerturbedEvaluations) << c.type << (c.plastic ? " plastic" : " elastic");
        // 24 displacement components squared. It shows that a full tangent was sized, so a low
        // count cannot come from a call that did nothing.
        ASSERT_EQ(r.K.size(), 576u);
    }
}

// The finite-strain plane quadrilateral differences each point's force 24
// times: 100 point evaluations per element, none of which may allocate.
TEST(KernelAllocations, PlaneFiniteStrainPointForcesDoNotAllocate) {
    struct Case {
        const char* type;
        bool plastic;
        bool split;
    };
    const Case cases[] = {{"CPS4", false, false}, {"CPS4", true, false}, {"CPE4", true, false},
                          {"CPS4", true, true}};
    for (const Case& c : cases) {
        Call call(c.type, c.plastic ? plastic_material() : elastic_material(), true);
        // The switch reaches the kernel through ctx.elements below, which points into call, so
        // call has to outlive ctx.
        call.switches.cps4_hw_split_tangent = c.split;
        for (std::size_t a = 0; a < call.coords.size(); ++a) {
            // A uniform in-plane gradient: 0.004 stretch and 0.001 shear in u_x, and a shortening
            // of 0.001 along y.
            call.u[3 * a] = 0.004 * call.coords[a][0] + 0.001 * call.coords[a][1];
            call.u[3 * a + 1] = -0.001 * call.coords[a][1];
        }
        Result r;
        const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
        KernelContext ctx;
        ctx.elements = &call.switches;
        const long n = allocations_of([&] {
            solid_element_internal_force_and_tangent(ctx, call.type, call.coords, D, call.material, call.u_prev,
                                                     call.u, call.old_state, r.state, r.f, &r.K, call.T, call.dT,
                                                     true, call.dT_total, false, 1.0, nullptr, nullptr, 1, false);
        });
        // A fixed bound: three allocations per element still pass, but one for each of the 100
        // point evaluations would not.
        EXPECT_LT(n, 4) << c.type << (c.plastic ? " plastic" : " elastic") << (c.split ? " split" : "");
        ASSERT_EQ(r.K.size(), 144u);
    }
}

TEST(KernelAllocations, HyperDifferenceTangentsAllocateOnlyForTheirSetUp) {
    Material foam;
    foam.hyperfoam = true;
    foam.hyperfoam_order = 2;
    // Three coefficients per order: two orders fill six entries here, and the single order of
    // mooney below fills three.
    foam.hyperfoam_coefficients = {2.0, 4.0, 0.5, -2.0, 0.2, 0.1};
    foam.youngs_modulus = 6.0;
    foam.poisson_ratio = 0.2;
    Material mooney;
    mooney.hyperelastic = mooney.hyperfoam = true;
    // The three poly arrays run in parallel: entry 0 is 0.5 with indices (1, 0), entry 1 is 0.1
    // with (0, 1).
    mooney.poly_c = {0.5, 0.1};
    mooney.poly_i = {1, 0};
    mooney.poly_j = {0, 1};
    mooney.hyper_d = {0.1};
    mooney.hyperfoam_order = 1;
    mooney.hyperfoam_coefficients = {1.2, 2.0, 0.45};
    const struct {
        HyperSolidRoute route;
        const char* type;
        const Material* material;
    } cases[] = {
        {HyperSolidRoute::c3d8_foam, "C3D8", &foam},
        {HyperSolidRoute::c3d8_foam, "C3D8", &mooney},
        {HyperSolidRoute::incompatible_foam, "C3D8I", &foam},
        {HyperSolidRoute::c3d8r_foam, "C3D8R", &foam},
    };
    NodeCoords X(8);
    // Corners of a unit cube from the natural coordinates of -1 and 1, each coordinate then
    // shifted by at most 0.02 so that the brick is not regular.
    for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k) X[a][k] = 0.5 * (1.0 + NODE_XI[a][k]) + 0.02 * std::sin(3.1 * a + k);
    std::vector<double> u(24);
    for (int i = 0; i < 24; ++i) u[i] = 0.01 * std::sin(1.9 * i);
    const std::vector<double> u0(24, 0.0), none;
    const ElementState old;
    for (const auto& c : cases) {
        // Declared outside the measured callable, so the warm run can size f and K before the
        // counted one.
        std::vector<double> f, K;
        ElementState state;
        const long n = allocations_of([&] {
            hyper_solid_internal_force_and_tangent(KernelContext{}, c.route, c.type, X, Mat6{}, *c.material, u0, u,
                                                   old, state, f, &K, none, none, true, none,
                                                   false, 1.0, nullptr, 1, false);
        });
        EXPECT_LT(n, kPerturbedEvaluations) << c.type;
        ASSERT_EQ(K.size(), 576u);
    }
}

}  // namespace
}  // namespace quellarion
