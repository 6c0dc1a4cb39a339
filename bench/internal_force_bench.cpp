// Times one internal-force-and-tangent assembly of a generated elastic C3D8
// block (about 0.1 M DOF by default) beside the parallel linear stiffness
// assembly and the direct factorisation of the same tangent, then the cost per
// call of the integration-point update for an elastic, an isotropic plastic, a
// kinematic and a creeping point.
// Usage: internal_force_bench [elements per edge, default 32]
//        [factorisation threads, default 2; 0 skips the factorisation]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fixtures/block_model.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "materials/creep.hpp"
#include "materials/material_eval.hpp"
#include "materials/return_mapping.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "solvers/sparse_solve.hpp"

namespace {

using namespace quellarion;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void block_assembly(int n, int factor_threads) {
    const Model model = test::make_block(n, n, n, n, n, n, 210000.0, 0.3);
    const DofMap map = build_dof_map(model);
    const AffineConstraints none;
    std::vector<double> u(static_cast<std::size_t>(map.ndof));
    // A smooth field of amplitude 1e-4, not zero, so the elements see real strains while u0 stays
    // at zero.
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = 1e-4 * std::sin(0.001 * static_cast<double>(i));
    const std::vector<double> u0(u.size(), 0.0);
    PlasticState committed, trial;
    std::vector<double> f;
    TripletList K;

    auto t0 = Clock::now();
    assemble_internal_force_and_tangent_trips(KernelContext{}, model, map, none, u0, u, committed, trial, f, K, 1.0,
                                              1.0, true, false);
    const double newton = since(t0);
    // Read before the next call, which receives the same list with the tangent switched off.
    const std::size_t triplets = K.size();
    t0 = Clock::now();
    assemble_internal_force_and_tangent_trips(KernelContext{}, model, map, none, u0, u, committed, trial, f, K, 1.0,
                                              1.0, false, false);
    const double force_only = since(t0);
    std::printf("internal_force elements=%zu ndof=%d triplets=%zu with_tangent_seconds=%.3f "
                "force_only_seconds=%.3f\n",
                model.elements.size(), map.ndof, triplets, newton, force_only);

    // Each pass starts from an empty list. The thread count set last, all processors, stays in
    // force for the assembly further down, whereas the assemblies above ran with the default
    // count.
    for (int threads : {1, omp_get_num_procs()}) {
        omp_set_num_threads(threads);
        TripletList linear;
        t0 = Clock::now();
        assemble_sparse_trips(KernelContext{}, model, map, none, linear);
        std::printf("linear_stiffness threads=%d seconds=%.3f\n", threads, since(t0));
    }

    // Returns before the tangent is assembled again, so a run without factorisation doesn't pay
    // for it.
    if (factor_threads == 0) return;
    // The tangent as a Newton iteration would factor it, bottom face held.
    assemble_internal_force_and_tangent_trips(KernelContext{}, model, map, none, u0, u, committed, trial, f, K, 1.0,
                                              1.0, true, false);
    std::vector<int> held;
    for (const auto& [id, xyz] : model.nodes) {
        // The exact comparison relies on the generated bottom nodes lying at exactly z = 0.
        // Holding them removes the rigid body motions, which would leave the tangent singular. For
        // n = 32 that is 33 x 33 nodes, 3267 equations.
        if (xyz[2] != 0.0) continue;
        // Assumes three equations per node, as these solids have: node index 4 gives 12, 13 and
        // 14.
        for (int c = 0; c < 3; ++c) held.push_back(3 * map.node_index.at(id) + c);
    }
    // The nodes are visited in the model's order, which need not follow node_index, so the
    // equation numbers are sorted before they are handed over.
    std::sort(held.begin(), held.end());
    SparseFactor factor;
    factor.set_threads(factor_threads);
    t0 = Clock::now();
    // The triplets are moved into the call, so K must not be read afterwards.
    factor.factor(map.ndof, std::move(K), held, false);
    std::printf("factorisation threads=%d seconds=%.3f\n", factor_threads, since(t0));
}

// Yield stress rises from 200 to 1200 over a plastic strain of 1, a slope of 1000. The isotropic
// and kinematic cases share this curve, so their timings differ by the hardening rule alone.
Material bilinear(const char* hardening) {
    Material m;
    m.youngs_modulus = 200000.0;
    m.poisson_ratio = 0.3;
    m.inelastic = true;
    m.hardening = hardening;
    m.plastic_points = {{200.0, 0.0, 0.0}, {1200.0, 1.0, 0.0}};
    return m;
}

// Nanoseconds per call, each call a fresh update from the same yielding state.
void point_cost(const char* name, const Material& m, const GaussPointState& old, const Vec6& de,
                const KernelContext& ctx = KernelContext{}) {
    // Built once outside the timed loop, so its cost is not part of the figure per call.
    const Mat6 D = isotropic_elasticity_matrix(m.youngs_modulus, m.poisson_ratio);
    const int calls = 200000;
    Vec6 s{};
    Mat6 C{};
    GaussPointState next;
    double sink = 0.0;
    const auto t0 = Clock::now();
    for (int k = 0; k < calls; ++k) {
        Vec6 d = de;
        // The factor cycles through eight values from 1 to 1 + 7e-9, so successive calls differ in
        // input while the material response stays practically the same.
        d[0] *= 1.0 + 1e-9 * (k & 7);
        radial_return_mapping(ctx, D, d, old, m, 20.0, s, next, C);
        // Accumulated and printed so that the optimiser can't drop the calls.
        sink += s[0] + C[0];
    }
    // Seconds to nanoseconds per call: 0.1 s over 200000 calls is 500 ns.
    const double ns = since(t0) * 1e9 / calls;
    std::printf("radial_return_mapping %s ns_per_call=%.0f (check %.3g)\n", name, ns, sink);
}

void point_costs() {
    // With the bilinear curve, yield at peeq 1e-4 is 200 + 1000 x 1e-4 = 200.1, so a uniaxial
    // stress of 210 already lies above it.
    GaussPointState old;
    old.stress = {210.0, 0, 0, 0, 0, 0};
    old.strain = {1.2e-3, -0.3e-3, -0.3e-3, 0, 0, 0};
    old.peeq = 1e-4;
    // The lateral strains are -0.3 times the axial one, so the elastic axial stress grows by
    // 200000 x 2e-4 = 40, to about 250, and the isotropic point must return to the yield surface.
    // The fourth component adds some shear.
    const Vec6 de{2e-4, -0.6e-4, -0.6e-4, 0.5e-4, 0, 0};

    Material elastic;
    elastic.youngs_modulus = 200000.0;
    elastic.poisson_ratio = 0.3;
    point_cost("elastic", elastic, old, de);
    point_cost("isotropic", bilinear("ISOTROPIC"), old, de);
    point_cost("kinematic", bilinear("KINEMATIC"), old, de);

    // Starts from the elastic constants and has no plastic points, so this case times creep
    // without a yield curve.
    Material creep = elastic;
    creep.inelastic = true;
    creep.creep = true;
    creep.creep_law = 0;
    creep.creep_power_rows = {{1e-12, 3.0, 0.0, 0.0}};
    // Called after the rows are filled, and with the same 20.0 that point_cost passes to the
    // update.
    apply_creep_constants_at_temperature(creep, 20.0);
    const CreepClock clock{true, 0.1, 1.0, 1.1, 0.0};
    KernelContext ctx;
    // The context holds only the address, so clock must outlive each use of ctx; both live until
    // point_cost has returned.
    ctx.creep_clock = &clock;
    point_cost("creep_time_law", creep, old, de, ctx);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 32;
    const int factor_threads = argc > 2 ? std::atoi(argv[2]) : 2;
    // An edge count that isn't a number becomes 0 and is refused here, while 0 factorisation
    // threads is valid and skips only that part; the point costs still run.
    if (n < 1 || factor_threads < 0) {
        std::fprintf(stderr, "elements per edge must be positive, threads not negative\n");
        return 2;
    }
    block_assembly(n, factor_threads);
    point_costs();
    return 0;
}
