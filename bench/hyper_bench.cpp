// Cost per element of one force-and-tangent evaluation of the hyperelastic and
// hyperfoam solid kernels (each with its difference tangent) on slightly
// distorted, deformed hexahedra.
// Usage: hyper_bench [elements per path, default 10000]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "elements/shapes/hex8.hpp"
#include "elements/hyper/hyper_solids.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace {

using namespace quellarion;
using Clock = std::chrono::steady_clock;

// Maps reference coordinates -1 and 1 to 0 and 1, giving a unit cube, then shifts each coordinate
// by at most 0.03. The shift depends only on e, a and k, so every path times the same sequence of
// shapes and a rerun reproduces them.
NodeCoords element(int e) {
    NodeCoords X(8);
    for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k)
            X[a][k] = 0.5 * (1.0 + NODE_XI[a][k]) + 0.03 * std::sin(0.7 * e + 3.1 * a + 1.3 * k);
    return X;
}

// 24 values, three components for each of eight nodes, bounded by 0.03, so displacements stay near
// 3 % of the unit edge.
std::vector<double> displacement(int e) {
    std::vector<double> u(24);
    for (int i = 0; i < 24; ++i) u[i] = 0.03 * std::sin(0.37 * e + 1.9 * i);
    return u;
}

// The caller must keep route, type, material and enhanced consistent, since nothing here checks
// them.
void path(const char* name, HyperSolidRoute route, const char* type, const Material& m,
          bool enhanced, int count) {
    std::vector<double> f, K;
    const std::vector<double> u0(24, 0.0), none;
    const ElementState old;
    double checksum = 0.0, seconds = 0.0;
    for (int e = 0; e < count; ++e) {
        const NodeCoords X = element(e);
        const std::vector<double> u = displacement(e);
        // A new state for each element, while old stays default and u0 zero, so no element starts
        // from the result of the one before.
        ElementState state;
        const auto t0 = Clock::now();
        hyper_solid_internal_force_and_tangent(KernelContext{}, route, type, X, Mat6{}, m, u0, u, old, state, f,
                                               &K, none, none, true, none, enhanced, 1.0,
                                               nullptr, e, false);
        // Only the kernel call lies between the clock readings; generating the geometry and
        // displacements is left out of the sum.
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        // Printing this sum keeps the results in use and exposes a change in the numbers between
        // runs. In a 24 x 24 tangent, entry 25 = 24 + 1 is the second diagonal term.
        checksum += f[0] + K[25];
    }
    std::printf("hyper_bench path=%s elements=%d us_per_element=%.1f checksum=%.6g\n", name,
                count, 1e6 * seconds / count, checksum);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi and is raised to 1, which also keeps the
    // division by count in path defined.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    Material mooney;
    mooney.hyperelastic = mooney.hyperfoam = true;
    // The three arrays run in parallel: 0.5 goes with the pair (1, 0) and 0.1 with (0, 1), so they
    // must keep equal lengths.
    mooney.poly_c = {0.5, 0.1};
    mooney.poly_i = {1, 0};
    mooney.poly_j = {0, 1};
    mooney.hyper_d = {0.1};
    mooney.hyperfoam_order = 1;
    mooney.hyperfoam_coefficients = {1.2, 2.0, 0.45};
    Material foam;
    foam.hyperfoam = true;
    foam.hyperfoam_order = 2;
    // Three coefficients per order, so order 2 needs six here where order 1 above has three.
    foam.hyperfoam_coefficients = {2.0, 4.0, 0.5, -2.0, 0.2, 0.1};
    foam.youngs_modulus = 6.0;
    foam.poisson_ratio = 0.2;
    // Copied once mooney is complete, so it keeps those constants and both flags; only the model
    // number and the curve are added.
    Material marlow = mooney;
    marlow.hyperelastic_model = 2;
    marlow.marlow_x = {0.0, 0.1, 0.5};
    marlow.marlow_y = {0.0, 0.3, 1.2};
    Material elastic;
    elastic.youngs_modulus = 100.0;
    elastic.poisson_ratio = 0.3;
    path("C3D8_hyperelastic", HyperSolidRoute::c3d8_foam, "C3D8", mooney, false, count);
    path("C3D8_hyperfoam", HyperSolidRoute::c3d8_foam, "C3D8", foam, false, count);
    path("C3D8I_hyperfoam", HyperSolidRoute::incompatible_foam, "C3D8I", foam, false, count);
    path("C3D8R_hyperfoam", HyperSolidRoute::c3d8r_foam, "C3D8R", foam, false, count);
    path("C3D8RH_marlow_up", HyperSolidRoute::marlow_c3d8rh_up, "C3D8RH", marlow, true, count);
    path("C3D8I_elastic", HyperSolidRoute::incompatible_elastic, "C3D8I", elastic, false, count);
    return 0;
}
