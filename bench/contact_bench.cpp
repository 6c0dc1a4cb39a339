// Times one node-to-surface penalty contact assembly of two stacked C3D8
// blocks (the upper block's bottom face pressed into the lower block's top
// face), without and with friction, the share of the master face search over
// the bucket grid and the time of the same search scanning every face.
// Usage: contact_bench [elements per edge of the contact faces, default 100 (about 10^4 slave nodes)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "contact/geometry/master_search.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "contact/geometry/surface_preparation.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "stacked_blocks.hpp"
#include "model/model_queries.hpp"

namespace {

using namespace quellarion;

// A unit square block of n x n x 1 elements under one of n+1 x n+1 x 1, so the
// contact meshes do not match.
Model stacked_blocks(int n) {
    Model m = stacked_c3d8_blocks(n, n + 1);
    SurfaceInteractionDef in;
    in.pressure_overclosure = "HARD";
    in.penalty_stiffness = 1e6;
    m.interactions["INT"] = in;
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.interaction = "INT";
    m.contact_pairs.push_back(pair);
    return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    for (const double mu : {0.0, 0.3}) {
        Model m = stacked_blocks(n);
        m.interactions["INT"].friction = mu;
        const DofMap map = build_dof_map(m);
        std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
        // The upper block sunk by 1e-3 into the lower one.
        for (const auto& [id, x] : m.nodes)
            if (x[2] > 0.5) u[static_cast<std::size_t>(map.node_index.at(id) * map.dofs_per_node + 2)] = -1e-3;
        ContactTrackingState committed, next;
        committed.displacement.assign(u.size(), 0.0);
        std::vector<ActiveContactPoint> points;
        std::vector<double> residual(u.size(), 0.0);
        TripletList trips;
        const PenaltyContactCall call{m, map, u, ContactStepTime{}, 50.0, 1.0, ContactSwitches{}};
        const auto t0 = std::chrono::steady_clock::now();
        const PenaltyContactSummary s = assemble_penalty_contact_tracked(call, points, residual, trips, committed, next);
        const double total = seconds_since(t0);

        // The search alone, over the same slave nodes and prepared master faces.
        const CurrentPositions position{m, map, u};
        const MasterSurfaceData master = prepare_master_surface(m, m.surfaces.at("MASTER"), position, {});
        const double length = typical_length(m);
        const double radius = std::max(std::max(0.5 * length, 8.0 * length), 0.2);  // as the assembly's
        const MasterFaceGrid grid = build_master_face_grid(master, radius);
        MasterSearch search{master, radius, length, false, false, &grid};
        const auto time_search = [&](const MasterSearch& s, int& found) {
            const auto t1 = std::chrono::steady_clock::now();
            std::int32_t face = -1;
            double gap = 0.0;
            std::array<double, 3> normal{};
            std::vector<double> w;
            found = 0;
            for (const ActiveContactPoint& p : points)
                found += find_contact_master_face(s, position(p.slave_node), face, gap, normal, w) ? 1 : 0;
            return seconds_since(t1);
        };
        int found = 0, found_scan = 0;
        const double search_seconds = time_search(search, found);
        search.grid = nullptr;
        const double scan_seconds = time_search(search, found_scan);
        std::printf("mu=%.1f slave_points=%d found=%d assembly=%.3f s search=%.3f s (%.0f %%) full_scan=%.3f s "
                    "(found %d) triplets=%zu\n",
                    mu, s.active_points, found, total, search_seconds, 100.0 * search_seconds / total, scan_seconds,
                    found_scan, trips.size());
    }
    return 0;
}
