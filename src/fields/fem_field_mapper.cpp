/*
 * Interpolates a scalar nodal field of a source mesh onto arbitrary target points. The constructor
 * validates the mesh, boxes the elements with room for curvature and tolerance, sorts them along a
 * Morton curve and builds a binary box tree. map_scalar walks that tree for the targets in
 * parallel and tries the elements whose boxes hold the point. A containing element beats one that
 * is merely within tolerance, and ties go to the lower element id. The mesh and tree are not
 * changed after construction, so threads share them without locks, while counters and scratch
 * buffers belong to one thread.
 */
#include "fields/fem_field_mapper.hpp"

#include <omp.h>

#include <algorithm>
#include <exception>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "fields/point_location.hpp"
#include "base/text.hpp"

namespace quellarion {

using Vec3 = std::array<double, 3>;

namespace {

// nodes holds positions in Impl::node_coords, not node ids, and only the first node_count entries
// mean anything. The box starts as the element's extent and is later widened by the tolerance.
struct ElementData {
    std::int32_t id = 0;
    std::string type;
    std::uint8_t node_count = 0;
    std::array<std::uint32_t, 20> nodes{};
    Vec3 box_min{};
    Vec3 box_max{};
};

// Children and elements are referred to by index, so the tree can be copied.
struct BvhNode {
    Vec3 box_min{};
    Vec3 box_max{};
    // left and right count only in inner nodes, element only in leaves. Since 0 is a valid index
    // for all three, is_leaf must be tested first.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t element = 0;
    std::uint32_t is_leaf = 0;
};

}  // namespace

// The search structure, filled once by the constructor and read through a const reference in
// map_scalar.
struct FemFieldMapper::Impl {
    using ElementData = quellarion::ElementData;
    using BvhNode = quellarion::BvhNode;

    // Entry i of node_ids and of node_coords describes the same node, in ascending id order
    // because both are filled from a map.
    std::vector<std::int32_t> node_ids;
    std::vector<Vec3> node_coords;
    std::vector<ElementData> elements;
    std::vector<BvhNode> bvh;
    std::uint32_t root = 0;
    // An absolute distance in the units of the coordinates, already resolved from the relative and
    // absolute options.
    double tolerance = 0.0;
    // Computed from element counts, so spare capacity and heap storage of the type strings are not
    // in it.
    std::size_t memory_bytes = 0;
};

namespace {

// Sort key of one element: the code places it in space, and the id and index settle equal codes.
struct MortonItem {
    std::uint64_t code = 0;
    std::int32_t element_id = 0;
    std::uint32_t element_index = 0;
};

// (corner, corner, mid-edge node) of the quadratic families.
constexpr int kTet10Edges[6][3] = {{0, 1, 4}, {1, 2, 5}, {2, 0, 6}, {0, 3, 7}, {1, 3, 8}, {2, 3, 9}};
// The order has to follow the node numbering: {5, 3, 11} says that node 11 lies between top
// corners 5 and 3.
constexpr int kWedge15Edges[9][3] = {{0, 1, 6},  {1, 2, 7},  {2, 0, 8},  {3, 4, 9}, {4, 5, 10},
                                     {5, 3, 11}, {0, 3, 12}, {1, 4, 13}, {2, 5, 14}};
constexpr int kHex20Edges[12][3] = {{0, 1, 8},  {1, 2, 9},  {2, 3, 10}, {3, 0, 11},
                                    {4, 5, 12}, {5, 6, 13}, {6, 7, 14}, {7, 4, 15},
                                    {0, 4, 16}, {1, 5, 17}, {2, 6, 18}, {3, 7, 19}};

// A curved quadratic element can bulge beyond the box of its nodes; widening the
// corner box by every mid-node deviation keeps such points inside the box.
void quadratic_box(const std::vector<Vec3>& coords, ElementData& e) {
    // A substring match also catches variants such as DC3D10, C3D10M and C3D20R. The node count
    // must agree as well, since the tables index fixed node positions.
    const std::string t = ascii_upper(e.type);
    const int (*edges)[3] = nullptr;
    int n_edges = 0, corners = 0;
    if (t.find("C3D10") != std::string::npos && e.node_count == 10) {
        edges = kTet10Edges, n_edges = 6, corners = 4;
    } else if (t.find("C3D15") != std::string::npos && e.node_count == 15) {
        edges = kWedge15Edges, n_edges = 9, corners = 6;
    } else if (t.find("C3D20") != std::string::npos && e.node_count == 20) {
        edges = kHex20Edges, n_edges = 12, corners = 8;
    } else {
        // Other types keep the plain box of all their nodes that the constructor has set.
        return;
    }
    // Starts again from the corners alone, as the mid-nodes enter through their deviations below.
    e.box_min = e.box_max = coords[e.nodes[0]];
    for (int a = 1; a < corners; ++a)
        for (int c = 0; c < 3; ++c) {
            const double v = coords[e.nodes[a]][c];
            e.box_min[c] = std::min(e.box_min[c], v);
            e.box_max[c] = std::max(e.box_max[c], v);
        }
    for (int k = 0; k < n_edges; ++k) {
        const Vec3& xa = coords[e.nodes[edges[k][0]]];
        const Vec3& xb = coords[e.nodes[edges[k][1]]];
        const Vec3& xm = coords[e.nodes[edges[k][2]]];
        for (int c = 0; c < 3; ++c) {
            // Inside the element a mid-node's shape value lies between 0 and 1, so it can shift a
            // point by at most its distance from the straight edge's middle. With corners at 0 and
            // 2 and the mid-node at 1.3, this edge widens the box by 0.3 on both sides. The
            // widenings of all edges add up.
            const double dev = std::abs(xm[c] - 0.5 * (xa[c] + xb[c]));
            e.box_min[c] -= dev;
            e.box_max[c] += dev;
        }
    }
}

// The largest distance between two nodes, so a unit cube gives sqrt(3) and a single-node element
// 0.
double element_size(const std::vector<Vec3>& coords, const ElementData& e) {
    double best = 0.0;
    for (int i = 0; i < e.node_count; ++i)
        for (int j = i + 1; j < e.node_count; ++j) {
            const Vec3& a = coords[e.nodes[i]];
            const Vec3& b = coords[e.nodes[j]];
            const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
            best = std::max(best, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
    return best;
}

// Moves bit i to position 3i, leaving two gaps for the other axes: binary 11 becomes 1001. Higher
// bits than the lowest 21 are dropped, and 3 * 21 = 63 fits the 64-bit result.
std::uint64_t spread_bits(std::uint64_t v) {
    std::uint64_t out = 0;
    for (int i = 0; i < 21; ++i) out |= ((v >> i) & 1u) << (3 * i);
    return out;
}

// Builds the subtree over items [begin, end) and returns its index. The range must not be empty,
// because an empty one would never reach the leaf case.
std::uint32_t build_bvh_node(std::vector<BvhNode>& bvh, const std::vector<ElementData>& elements,
                             const std::vector<MortonItem>& items, std::size_t begin,
                             std::size_t end) {
    const auto index = static_cast<std::uint32_t>(bvh.size());
    // The slot is taken before the children are built, so a parent precedes its descendants and
    // the whole tree's root is index 0.
    bvh.push_back(BvhNode{});
    if (end - begin == 1) {
        const ElementData& e = elements[items[begin].element_index];
        BvhNode& node = bvh[index];
        node.is_leaf = 1;
        node.element = items[begin].element_index;
        node.box_min = e.box_min;
        node.box_max = e.box_max;
        return index;
    }
    // Splitting by count rather than position keeps the depth near log2(n) even when many codes
    // are equal. Five items split into 2 and 3.
    const std::size_t mid = begin + (end - begin) / 2;
    const std::uint32_t left = build_bvh_node(bvh, elements, items, begin, mid);
    const std::uint32_t right = build_bvh_node(bvh, elements, items, mid, end);
    // The reference is taken after both recursive calls, since their push_back could move the
    // vector's storage.
    BvhNode& node = bvh[index];
    node.left = left;
    node.right = right;
    for (int c = 0; c < 3; ++c) {
        node.box_min[c] = std::min(bvh[left].box_min[c], bvh[right].box_min[c]);
        node.box_max[c] = std::max(bvh[left].box_max[c], bvh[right].box_max[c]);
    }
    return index;
}

// The bounds are inclusive, so a point on a shared face enters both boxes. A NaN coordinate fails
// the comparisons and the target ends as a miss.
bool in_box(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    return p[0] >= lo[0] && p[0] <= hi[0] && p[1] >= lo[1] && p[1] <= hi[1] && p[2] >= lo[2] &&
           p[2] <= hi[2];
}

// One record per thread, each on its own cache line.
struct alignas(64) Counters {
    std::uint64_t candidate_elements = 0;
    // A candidate costs one call when it contains the point and two otherwise.
    std::uint64_t location_calls = 0;
    std::uint64_t found_inside = 0;
    std::uint64_t found_within_tolerance = 0;
    std::uint64_t misses = 0;
    std::uint64_t max_candidates_per_target = 0;
};

}  // namespace

// The order of steps matters: the tolerance needs the size of the elements, the boxes must be
// widened before the global extent and the codes are taken, and the tree copies the finished
// boxes.
FemFieldMapper::FemFieldMapper(const std::map<std::int32_t, Vec3>& source_nodes,
                               const std::map<std::int32_t, Element>& source_elements,
                               const TempMapOptions& options) {
    auto im = std::make_shared<Impl>();
    // Node positions are stored as 32-bit indices.
    if (static_cast<std::uint64_t>(source_nodes.size()) >
        std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("[FEM_NODE_INDEX_OVERFLOW] 源节点数超过 uint32_t 上限");

    std::unordered_map<std::int32_t, std::uint32_t> index_of;
    index_of.reserve(source_nodes.size());
    im->node_ids.reserve(source_nodes.size());
    im->node_coords.reserve(source_nodes.size());
    for (const auto& [id, x] : source_nodes) {
        // A NaN or infinite coordinate would spoil the boxes and the mean size for the whole mesh.
        if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
            throw std::runtime_error("[FEM_NONFINITE_COORDINATE] 源节点坐标不是有限数: " +
                                     std::to_string(id));
        // The current length is the position this node is about to take, so this must come before
        // the push_back.
        index_of.emplace(id, static_cast<std::uint32_t>(im->node_ids.size()));
        im->node_ids.push_back(id);
        im->node_coords.push_back(x);
    }

    im->elements.reserve(source_elements.size());
    for (const auto& [eid, el] : source_elements) {
        // The upper limit is the capacity of ElementData::nodes. Empty elements are refused
        // because nodes[0] seeds the box below.
        if (el.nodes.empty() || el.nodes.size() > 20)
            throw std::runtime_error("[FEM_ELEMENT_NODE_COUNT] 源单元节点数不支持: " +
                                     std::to_string(eid));
        Impl::ElementData e;
        e.id = eid;
        e.type = el.type;
        e.node_count = static_cast<std::uint8_t>(el.nodes.size());
        for (std::size_t k = 0; k < el.nodes.size(); ++k) {
            const auto it = index_of.find(el.nodes[k]);
            if (it == index_of.end())
                throw std::runtime_error("[FEM_SOURCE_NODE_MISSING] 单元 " + std::to_string(eid) +
                                         " 引用了不存在的源节点 " +
                                         std::to_string(el.nodes[k]));
            e.nodes[k] = it->second;
        }
        e.box_min = e.box_max = im->node_coords[e.nodes[0]];
        for (int k = 1; k < e.node_count; ++k)
            for (int c = 0; c < 3; ++c) {
                const double v = im->node_coords[e.nodes[k]][c];
                e.box_min[c] = std::min(e.box_min[c], v);
                e.box_max[c] = std::max(e.box_max[c], v);
            }
        quadratic_box(im->node_coords, e);
        im->elements.push_back(std::move(e));
    }

    const std::size_t n = im->elements.size();
    double size_sum = 0.0;
    for (const auto& e : im->elements) size_sum += element_size(im->node_coords, e);
    const double mean_size = n > 0 ? size_sum / static_cast<double>(n) : 0.0;
    // With elements of zero size the scale is 0, which leaves the absolute tolerance as the sole
    // source of a nonzero value.
    const double scale = n == 0 ? 1.0 : (mean_size > 0 ? mean_size : 0.0);
    double t = std::max(0.0, options.exterior_tol) * scale;
    const double abs_tol = options.absolute_exterior_tol;
    // The absolute value acts as a cap, or as the tolerance itself when the relative part is zero.
    // With a mean size of 2 and exterior_tol 0.05, t is 0.1; an absolute 0.03 lowers it to 0.03,
    // and 0.5 leaves it at 0.1.
    if (abs_tol > 0 && (t <= 0 || abs_tol < t)) t = abs_tol;
    im->tolerance = t;

    Vec3 gmin{}, gmax{};
    for (std::size_t i = 0; i < n; ++i) {
        Impl::ElementData& e = im->elements[i];
        for (int c = 0; c < 3; ++c) {
            // The tree discards a point outside a box before the element is tried, so the box has
            // to include the tolerance band or near misses would never be tested.
            e.box_min[c] -= t;
            e.box_max[c] += t;
            // The first box seeds the extent; starting from the zero vectors would pull the origin
            // into it.
            gmin[c] = i == 0 ? e.box_min[c] : std::min(gmin[c], e.box_min[c]);
            gmax[c] = i == 0 ? e.box_max[c] : std::max(gmax[c], e.box_max[c]);
        }
    }

    std::vector<MortonItem> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Impl::ElementData& e = im->elements[i];
        std::uint64_t code = 0;
        for (int c = 0; c < 3; ++c) {
            // An axis without extent contributes 0 to the code, which also avoids the division by
            // zero.
            const double extent = gmax[c] - gmin[c];
            std::uint64_t q = 0;
            if (extent > 0 && std::isfinite(extent)) {
                const double centre = 0.5 * (e.box_min[c] + e.box_max[c]);
                const double u = (centre - gmin[c]) / extent;
                if (u >= 1.0)
                    q = 2097151u;
                else if (u > 0.0)
                    q = static_cast<std::uint64_t>(std::round(u * 2097151.0));
            }
            // Interleaves the axes, x in the lowest bit of every triple: q = (1, 0, 1) gives 1 + 4
            // = 5. Elements close in space thus tend to be close in the sorted order.
            code |= spread_bits(q) << c;
        }
        items[i] = MortonItem{code, e.id, static_cast<std::uint32_t>(i)};
    }
    // std::sort does not keep equal items in order, so the tie-breaks are needed for the same mesh
    // to give the same tree.
    std::sort(items.begin(), items.end(), [](const MortonItem& a, const MortonItem& b) {
        if (a.code != b.code) return a.code < b.code;
        if (a.element_id != b.element_id) return a.element_id < b.element_id;
        return a.element_index < b.element_index;
    });

    if (n > 0) {
        // A binary tree with n leaves has 2n - 1 nodes, so one allocation is enough. With n = 0
        // the unsigned expression would wrap, hence the guard.
        im->bvh.reserve(2 * n - 1);
        im->root = build_bvh_node(im->bvh, im->elements, items, 0, n);
    }
    im->memory_bytes = im->bvh.size() * sizeof(Impl::BvhNode) +
                       im->node_coords.size() * sizeof(Vec3) +
                       im->node_ids.size() * sizeof(std::int32_t) +
                       im->elements.size() * sizeof(Impl::ElementData);
    impl_ = std::move(im);
}

// Replaces both outputs with parallel arrays in ascending target id. A target that no element
// accepts gets 0.0 and counts as a miss. If an exception leaves here, the ids are filled but the
// values may be partial.
FemMapStats FemFieldMapper::map_scalar(const std::map<std::int32_t, Vec3>& targets,
                                       const std::map<std::int32_t, double>& source_values,
                                       std::vector<std::int32_t>& ids_out,
                                       std::vector<double>& values_out) const {
    const auto start = std::chrono::steady_clock::now();
    const Impl& im = *impl_;

    // Rearranges the values to match node_coords, so the hot loop needs no map lookups. A source
    // node without a value counts as 0.
    std::vector<double> node_values(im.node_ids.size(), 0.0);
    for (std::size_t i = 0; i < im.node_ids.size(); ++i) {
        const auto it = source_values.find(im.node_ids[i]);
        if (it != source_values.end()) node_values[i] = it->second;
    }
    ids_out.clear();
    values_out.clear();
    std::vector<Vec3> points;
    ids_out.reserve(targets.size());
    points.reserve(targets.size());
    for (const auto& [id, x] : targets) {
        ids_out.push_back(id);
        points.push_back(x);
    }
    values_out.assign(points.size(), 0.0);

    FemMapStats stats;
    stats.source_nodes = im.node_ids.size();
    stats.source_elements = im.elements.size();
    stats.target_nodes = points.size();
    // 36 bytes per target are its 4-byte id, 8-byte value and 24-byte point; the 8 per source node
    // is its entry in node_values.
    stats.memory_bytes =
        8 * stats.source_nodes + 36 * stats.target_nodes + static_cast<std::uint64_t>(im.memory_bytes);
    stats.threads = std::max(1, omp_get_max_threads());
    std::vector<Counters> per_thread(static_cast<std::size_t>(stats.threads));

    const auto count = static_cast<std::int64_t>(points.size());
    const double tol = im.tolerance;
    const bool has_tree = !im.bvh.empty();
    constexpr double kRel = 1.0 / 140737488355328.0;  // 2^-47

    // No exception may leave the parallel region: each is caught where it
    // arises and the one of the lowest point index is rethrown afterwards, so
    // the error is the same with any thread count. A failure outside the
    // point loop ranks before every point.
    std::exception_ptr error;
    // count ranks after every point, so nothing is skipped until a failure is recorded.
    std::int64_t error_index = count;
    // Must be called from inside a catch block, where std::current_exception still refers to the
    // failure. The critical section keeps the exception and its index together, and the atomic
    // write pairs with the read in below_error, which takes no lock.
    auto record_error = [&](std::int64_t index) {
#pragma omp critical(qlr_fem_map_error)
        {
            if (!error || index < error_index) {
                error = std::current_exception();
#pragma omp atomic write
                error_index = index;
            }
        }
    };
    auto below_error = [&](std::int64_t index) {
        std::int64_t first;
#pragma omp atomic read
        // A stale value merely lets a point be computed needlessly; record_error compares again
        // under the lock.
        first = error_index;
        return index < first;
    };

#pragma omp parallel
    {
        Counters& ctr = per_thread[static_cast<std::size_t>(omp_get_thread_num())];
        // Scratch buffers reused from point to point, so they rarely allocate once warmed up.
        std::vector<Vec3> xs;
        std::vector<double> vs;
        std::vector<std::uint32_t> stack;
        try {
            xs.reserve(20);
            vs.reserve(20);
            stack.reserve(128);
        } catch (...) {
            // Index -1 is below all points, so the loop then skips its remaining work. The thread
            // still has to enter the loop, as OpenMP requires of the whole team.
            record_error(-1);
        }

#pragma omp for schedule(static)
        for (std::int64_t ti = 0; ti < count; ++ti) {
            // A point past a recorded failure cannot change which error wins.
            if (!below_error(ti)) continue;
            try {
                const Vec3& p = points[static_cast<std::size_t>(ti)];
                if (!has_tree) {
                    values_out[static_cast<std::size_t>(ti)] = 0.0;
                    ++ctr.misses;
                    continue;
                }
                bool inside_hit = false, tol_hit = false;
                std::int32_t hit_id = 0;
                double hit_value = 0.0, hit_dist = 0.0;
                std::uint64_t candidates = 0;

                stack.clear();
                // An explicit stack replaces recursion; the right child is pushed last and so
                // visited first.
                stack.push_back(im.root);
                while (!stack.empty()) {
                    const Impl::BvhNode& node = im.bvh[stack.back()];
                    stack.pop_back();
                    if (!in_box(p, node.box_min, node.box_max)) continue;
                    if (!node.is_leaf) {
                        stack.push_back(node.left);
                        stack.push_back(node.right);
                        continue;
                    }
                    const Impl::ElementData& e = im.elements[node.element];
                    ++ctr.candidate_elements;
                    ++candidates;
                    xs.resize(e.node_count);
                    vs.resize(e.node_count);
                    for (int k = 0; k < e.node_count; ++k) {
                        xs[k] = im.node_coords[e.nodes[k]];
                        vs[k] = node_values[e.nodes[k]];
                    }

                    double v = 0.0;
                    ++ctr.location_calls;
                    // The first try has zero tolerance and accepts the element only as containing
                    // the point. The second, further down, allows tol and also returns the
                    // distance.
                    if (solid_interpolate_scalar(e.type, xs, vs, p, 0.0, v, 0.0)) {
                        // Points on a shared face lie in several elements. If 12 and 7 both
                        // contain the point, 7 wins whichever is met first, so the walk goes on
                        // after a hit.
                        if (!inside_hit || e.id < hit_id) {
                            inside_hit = true;
                            tol_hit = false;
                            hit_id = e.id;
                            hit_value = v;
                        }
                        continue;
                    }
                    double d = 0.0;
                    ++ctr.location_calls;
                    if (!solid_interpolate_scalar(e.type, xs, vs, p, 0.0, v, tol, &d)) continue;
                    // A distance that is negative or not finite cannot be ranked against the
                    // others.
                    if (!std::isfinite(d) || d < 0) continue;
                    // A hit within tolerance never displaces a containing element.
                    if (inside_hit) continue;
                    bool take = false;
                    if (!tol_hit || !std::isfinite(hit_dist)) {
                        take = true;
                    } else {
                        // Distances within a relative 2^-47 count as equal, so rounding does not
                        // decide between neighbours. Near 0.1 the band is about 7e-16.
                        const double L = std::max(std::abs(hit_dist), std::abs(d));
                        // With both distances zero the relative band is empty, so the id decides
                        // directly.
                        if (L == 0)
                            take = e.id < hit_id;
                        else if (d < hit_dist - L * kRel)
                            take = true;
                        else if (std::abs(d - hit_dist) <= L * kRel)
                            take = e.id < hit_id;
                    }
                    if (take) {
                        tol_hit = true;
                        hit_id = e.id;
                        hit_value = v;
                        hit_dist = d;
                    }
                }

                ctr.max_candidates_per_target = std::max(ctr.max_candidates_per_target, candidates);
                // A target handled without an exception adds to just one of the three result
                // counters, so on success they sum to the number of targets.
                if (inside_hit) {
                    values_out[static_cast<std::size_t>(ti)] = hit_value;
                    ++ctr.found_inside;
                } else if (tol_hit) {
                    values_out[static_cast<std::size_t>(ti)] = hit_value;
                    ++ctr.found_within_tolerance;
                } else {
                    values_out[static_cast<std::size_t>(ti)] = 0.0;
                    ++ctr.misses;
                }
            } catch (...) {
                record_error(ti);
            }
        }
    }
    // Rethrown once the threads have joined, so the caller sees an ordinary exception.
    if (error) std::rethrow_exception(error);

    // The counters add up across threads, except the largest candidate count, which is a maximum.
    for (const Counters& c : per_thread) {
        stats.candidate_elements += c.candidate_elements;
        stats.location_calls += c.location_calls;
        stats.found_inside += c.found_inside;
        stats.found_within_tolerance += c.found_within_tolerance;
        stats.misses += c.misses;
        stats.max_candidates_per_target =
            std::max(stats.max_candidates_per_target, c.max_candidates_per_target);
    }
    stats.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return stats;
}

}  // namespace quellarion
