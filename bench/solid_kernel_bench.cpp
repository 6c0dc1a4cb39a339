// Cost of one evaluation (force, tangent and state) of the nonlinear solid
// entry per element and path, over about 10,000 distorted elements each.
// Usage: solid_kernel_bench [elements per path, default 10000]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/nlsolid_support.hpp"

namespace {

using namespace quellarion;
using namespace quellarion::nlsolid_test;
using Clock = std::chrono::steady_clock;

struct Path {
    const char* name;
    const char* type;
    bool nlgeom;
    bool plastic;
    bool modes = false;    // elastic C3D8I on the 13-mode kernel, not the F-bar path
    bool history = false;  // timed in the second increment, from a committed state
};

void run(const Path& p, int count) {
    Call call(p.type, p.plastic ? plastic_material() : elastic_material(), p.nlgeom);
    // A finite-strain elastic C3D8I goes through the 13-mode kernel unless the
    // material expands, which keeps it on the F-bar path.
    if (!p.plastic && std::string(p.type) == "C3D8I" && !p.modes) call.material.expansion_coefficient = 1e-5;
    const NodeCoords base = call.coords;
    double checksum = 0.0, seconds = 0.0;
    for (int e = 0; e < count; ++e) {
        for (std::size_t a = 0; a < base.size(); ++a) {
            for (int k = 0; k < 3; ++k) call.coords[a][k] = base[a][k] + 0.02 * std::sin(0.37 * e + a + k);
            call.u[3 * a] = 0.004 * base[a][0] + 1e-4 * std::cos(0.11 * e + a);
            call.u[3 * a + 1] = -0.0012 * base[a][1];
            call.u[3 * a + 2] = -0.0012 * base[a][2];
        }
        if (p.history) {
            call.u_prev.assign(call.u.size(), 0.0);
            call.old_state = ElementState{};
            const ElementState first = call.run(false).state;
            call.u_prev = call.u;
            call.old_state = first;
            for (std::size_t a = 0; a < base.size(); ++a) call.u[3 * a + 2] += 0.01 * base[a][0];
        }
        const auto t0 = Clock::now();
        const Result r = call.run(true);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        checksum += r.f[0];
    }
    std::printf("%-26s %8d elements %10.2f us/element (checksum %.6e)\n", p.name, count,
                1e6 * seconds / count, checksum);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const Path paths[] = {
        {"C3D8 elastic NLGEOM", "C3D8", true, false},
        {"C3D8 plastic", "C3D8", false, true},
        {"C3D8 plastic NLGEOM", "C3D8", true, true},
        {"C3D8I NLGEOM (F-bar)", "C3D8I", true, false},
        {"C3D8I NLGEOM (13 modes)", "C3D8I", true, false, true},
        {"C3D8I NLGEOM (13, 2nd inc)", "C3D8I", true, false, true, true},
        {"C3D8I EAS plastic", "C3D8I", false, true},
        {"C3D8R plastic", "C3D8R", false, true},
        {"C3D8R plastic NLGEOM", "C3D8R", true, true},
        {"C3D4 plastic NLGEOM", "C3D4", true, true},
        {"C3D10 plastic NLGEOM", "C3D10", true, true},
        {"CPS4 plastic", "CPS4", false, true},
    };
    for (const Path& p : paths) run(p, count);
    return 0;
}
