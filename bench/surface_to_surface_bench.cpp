// Times one surface-to-surface penalty contact assembly of two stacked C3D8
// blocks whose contact meshes do not match (n x n master faces under
// (n+1) x (n+1) slave faces, the upper block sunk by 1e-3), with the sub-cells
// clipped and with every sub-cell sent to quadrature, and the shares of the
// master face search (box filter), the clipping and the projections of the
// clipped route, timed on the same sub-cells and candidates.
// Usage: surface_to_surface_bench [master faces per edge, default 100 (about 10^4 slave faces)] [clipped]
// ("clipped": without the run of every sub-cell by quadrature, which takes minutes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contact/geometry/cell_clipping.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "contact/geometry/projections.hpp"
#include "contact/geometry/surface_preparation.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "stacked_blocks.hpp"
#include "model/model_queries.hpp"

namespace {

using namespace quellarion;
using V3 = std::array<double, 3>;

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
    pair.type = "SURFACE TO SURFACE";
    m.contact_pairs.push_back(pair);
    return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

V3 mid(const V3& a, const V3& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    const Model m = stacked_blocks(n);
    const DofMap map = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (const auto& [id, x] : m.nodes)
        if (id > 2 * (n + 1) * (n + 1)) u[static_cast<std::size_t>(map.node_index.at(id) * map.dofs_per_node + 2)] = -1e-3;
    double totals[2] = {0.0, 0.0};
    const bool clipped_only = argc > 2 && std::strcmp(argv[2], "clipped") == 0;
    for (const bool quadrature : {false, true}) {
        if (quadrature && clipped_only) break;
        ContactTrackingState committed, next;
        committed.displacement.assign(u.size(), 0.0);
        std::vector<ActiveContactPoint> points;
        std::vector<double> residual(u.size(), 0.0);
        TripletList trips;
        ContactSwitches switches;
        switches.quadrature_sub_cells = quadrature;
        const PenaltyContactCall call{m, map, u, ContactStepTime{}, 50.0, 1.0, switches};
        const auto t0 = std::chrono::steady_clock::now();
        const PenaltyContactSummary s = assemble_penalty_contact_tracked(call, points, residual, trips, committed, next);
        totals[quadrature] = seconds_since(t0);
        std::printf("%s: slave_faces=%zu points=%d force=%.6g assembly=%.3f s\n",
                    quadrature ? "quadrature" : "clipped", m.surfaces.at("SLAVE").faces.size(), s.active_points,
                    s.total_normal_force, totals[quadrature]);
    }

    // The clipped route's three kinds of work on the same sub-cells: the box
    // filter over the master faces, the clipping of the faces that pass it and
    // the projections of the overlap's triangle points.
    const CurrentPositions position{m, map, u};
    const MasterSurfaceData master = prepare_master_surface(m, m.surfaces.at("MASTER"), position, {});
    const double L = typical_length(m);
    const double R = std::max(std::max(0.5 * L, 8.0 * L), 0.2);
    std::vector<ContactPolygon> cells;
    for (const auto& [eid, face] : m.surfaces.at("SLAVE").faces) {
        const Element& e = m.elements.at(eid);
        const V3 p[4] = {position(e.nodes[0]), position(e.nodes[1]), position(e.nodes[2]), position(e.nodes[3])};
        const V3 c = mid(mid(p[0], p[2]), mid(p[1], p[3]));
        for (int i = 0; i < 4; ++i) cells.push_back({p[i], mid(p[i], p[(i + 1) % 4]), c, mid(p[(i + 3) % 4], p[i])});
    }
    const V3 ns{0.0, 0.0, -1.0};
    std::vector<std::vector<std::int32_t>> candidates(cells.size());
    auto t = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < cells.size(); ++k) {
        V3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
        for (const V3& q : cells[k])
            for (int d = 0; d < 3; ++d) {
                lo[d] = std::min(lo[d], q[d]);
                hi[d] = std::max(hi[d], q[d]);
            }
        for (std::size_t f = 0; f < master.faces.size(); ++f) {
            const MasterFaceData& face = master.faces[f];
            bool outside = false;
            for (int d = 0; d < 3 && !outside; ++d)
                outside = face.bbox_min[d] - R > hi[d] || face.bbox_max[d] + R < lo[d];
            if (!outside) candidates[k].push_back(static_cast<std::int32_t>(f));
        }
    }
    const double search = seconds_since(t);
    std::size_t candidate_count = 0;
    for (const auto& list : candidates) candidate_count += list.size();
    std::size_t clipped = 0, overlaps = 0;
    std::vector<ContactPolygon> kept;
    std::vector<std::int32_t> kept_face;
    t = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < cells.size(); ++k)
        for (const std::int32_t f : candidates[k]) {
            // As the route: the quick test first, the clipping where it fails.
            if (planar_cell_misses_face(cells[k], master.faces[f].coords, ns)) continue;
            const ContactPolygon o = clip_planar_cell_to_face(cells[k], master.faces[f].coords, ns);
            ++clipped;
            if (planar_polygon_area(o) > 1e-12 * planar_polygon_area(cells[k])) {
                ++overlaps;
                kept.push_back(o);
                kept_face.push_back(f);
            }
        }
    const double clipping = seconds_since(t);
    t = std::chrono::steady_clock::now();
    std::vector<double> w;
    V3 normal{};
    double gap = 0.0, sum = 0.0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const ContactPolygon& o = kept[k];
        for (std::size_t i = 1; i + 1 < o.size(); ++i)
            for (int r = 0; r < 3; ++r) {
                const V3& a = r == 0 ? o[0] : (r == 1 ? o[i] : o[i + 1]);
                V3 x{};
                for (int d = 0; d < 3; ++d) x[d] = 0.5 * a[d] + (o[0][d] + o[i][d] + o[i + 1][d]) / 6.0;
                if (project_node_to_face_3d(x, master.faces[static_cast<std::size_t>(kept_face[k])].coords, w, normal,
                                            gap))
                    sum += gap;
            }
    }
    const double projection = seconds_since(t);
    std::printf("clipped route on %zu sub-cells: search (box filter, %zu candidates) %.3f s = %.0f %%, "
                "clipping (quick test on every candidate, %zu clips, %zu overlaps) %.3f s = %.0f %%, projection %.3f s = %.0f %% "
                "of the clipped assembly (check %.3g)\n",
                cells.size(), candidate_count, search, 100.0 * search / totals[0], clipped, overlaps, clipping,
                100.0 * clipping / totals[0], projection, 100.0 * projection / totals[0], sum);
    return 0;
}
