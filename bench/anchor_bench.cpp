// Times one small-sliding anchor build of a surface-to-surface pair: the
// bottom of a block of n x n C3D8 (about 10^4 slave faces for n = 100) resting
// on the top of a block of (n - 3) x (n - 3), so no slave node meets a master
// node. Reports the whole build, the share of the master face preparation, and
// the same search run from every slave node alone.
// Usage: anchor_bench [elements per edge of the slave face, default 100]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "contact/geometry/anchor_master_faces.hpp"
#include "contact/geometry/facet_lengths.hpp"
#include "contact/integration/small_sliding_anchors.hpp"
#include "model/model.hpp"
#include "stacked_blocks.hpp"
#include "model/model_queries.hpp"

namespace {

using namespace quellarion;

Model resting_blocks(int n) {
    Model m = stacked_c3d8_blocks(n - 3, n);
    for (auto& [name, surface] : m.surfaces) surface.face_signs.assign(surface.faces.size(), 1);
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.type = "SURFACE TO SURFACE";
    pair.small_sliding = true;
    m.contact_pairs.push_back(pair);
    return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    const Model m = resting_blocks(n);
    const ContactPairDef& pair = m.contact_pairs.front();
    std::vector<SmallSlidingPoint> anchors;
    auto t0 = std::chrono::steady_clock::now();
    build_small_sliding_anchors(m, pair, anchors);
    const double build = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    const std::set<SolidFaceKey> interior = build_interior_solid_faces(m);
    const double interior_time = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    const AnchorMasterFaces faces = build_anchor_master_faces(m, m.surfaces.at("MASTER"), false, interior);
    const double prepare = seconds_since(t0);

    const std::vector<std::int32_t> nodes = surface_nodes(m, m.surfaces.at("SLAVE"));
    t0 = std::chrono::steady_clock::now();
    std::size_t found = 0;
    std::int32_t face = -1;
    double gap = 0.0;
    std::array<double, 3> normal{};
    std::vector<double> w;
    for (const std::int32_t id : nodes)
        found += find_anchor_master_face(faces, m.nodes.at(id), face, gap, normal, w, std::array<double, 3>{0, 0, -1});
    const double search = seconds_since(t0);

    double area = 0.0;
    for (const SmallSlidingPoint& a : anchors) area += a.area;
    std::printf("slave faces %zu, master faces %zu, anchors %zu, anchored area %.12f\n",
                m.surfaces.at("SLAVE").faces.size(), faces.master.faces.size(), anchors.size(), area);
    std::printf("anchor build          %.4f s\n", build);
    std::printf("  interior faces      %.4f s (%.1f %%)\n", interior_time, 100.0 * interior_time / build);
    std::printf("  master faces        %.4f s (%.1f %%)\n", prepare, 100.0 * prepare / build);
    std::printf("one search per slave node: %zu points, %zu found, %.4f s (%.2f us per point)\n", nodes.size(),
                found, search, 1e6 * search / static_cast<double>(nodes.size()));
    return 0;
}
