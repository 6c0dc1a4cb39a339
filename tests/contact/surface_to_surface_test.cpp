/*
 * Checks contact pressure, areas and forces between non-matching surfaces on small meshes whose
 * answers can be worked out by hand. Helpers build a model with one contact pair; a test then runs
 * the whole penalty assembly, or calls a single stage such as sub-cell building, grouping into
 * points, the mixed-state count or the triangle weights. Models are built first, then the
 * degree-of-freedom map, then a displacement vector of matching size, and last the evaluation that
 * writes residual, triplets and points. Thread-count tests compare results exactly, while the
 * mechanical ones use tolerances.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "contact/integration/contact_pair_adjust.hpp"
#include "contact/geometry/facet_lengths.hpp"
#include "contact/geometry/master_search.hpp"
#include "contact/output/nodal_output.hpp"
#include "contact/laws/pair_settings.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "contact/integration/small_sliding_anchors.hpp"
#include "contact/integration/surface_to_surface.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/result_records.hpp"
#include "contact/contact_fixtures.hpp"

namespace quellarion {
namespace {

using contact_test::el;
using V3 = std::array<double, 3>;

// One layer of n x n C3D8 elements over [0, 1]^2 between z0 and z1; node ids
// from first_node, element ids from first_element. Returns the element ids.
std::vector<std::int32_t> add_layer(Model& m, int n, double z0, double z1, int first_node, int first_element) {
    // Numbers nodes with i running fastest, then j, then the layer k. With n = 2 and first_node =
    // 1001 the bottom grid is 1001 to 1009 and the top grid 1010 to 1018; tests compute node ids
    // from this same formula, so a change here must be carried into them.
    const auto id = [&](int i, int j, int k) { return first_node + k * (n + 1) * (n + 1) + j * (n + 1) + i; };
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                m.nodes[id(i, j, k)] = {static_cast<double>(i) / n, static_cast<double>(j) / n, k == 0 ? z0 : z1};
    std::vector<std::int32_t> ids;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int e = first_element + j * n + i;
            // The four bottom nodes go counter-clockwise, then the four above them in the same
            // order. That makes face 1 the bottom and face 2 the top of the C3D8, which the
            // surfaces of stacked_blocks count on.
            m.elements[e] = el("C3D8", {id(i, j, 0), id(i + 1, j, 0), id(i + 1, j + 1, 0), id(i, j + 1, 0),
                                        id(i, j, 1), id(i + 1, j, 1), id(i + 1, j + 1, 1), id(i, j + 1, 1)});
            ids.push_back(e);
        }
    return ids;
}

// Both model builders give this stiffness to their interaction, and the expected pressures are
// this value times the overclosure: 1000 * 1e-4 = 0.1 in the patch test, 1000 * 0.001 = 1 in the
// merging test.
constexpr double kStiffness = 1000.0;

// A lower block (master, its top faces) and an upper block of another mesh
// (slave, its bottom faces) meeting at z = 1; a surface-to-surface pair.
Model stacked_blocks(int master_n, int slave_n, double mu = 0.0) {
    Model m;
    SurfaceDef master{"MASTER", {}, {}, {}};
    // Face 2 is the top at z = 1. The blocks share no nodes at the interface: each layer makes its
    // own grid there, so load passes between them by contact alone.
    for (const std::int32_t e : add_layer(m, master_n, 0.0, 1.0, 1, 1)) master.faces.push_back({e, 2});
    SurfaceDef slave{"SLAVE", {}, {}, {}};
    // Slave ids begin at 1001 for nodes and elements alike; press picks the nodes it moves by that
    // number.
    for (const std::int32_t e : add_layer(m, slave_n, 1.0, 2.0, 1001, 1001)) slave.faces.push_back({e, 1});
    m.surfaces["MASTER"] = master;
    m.surfaces["SLAVE"] = slave;
    SurfaceInteractionDef in;
    in.name = "INT";
    in.pressure_overclosure = "HARD";
    in.penalty_stiffness = kStiffness;
    in.friction = mu;
    m.interactions["INT"] = in;
    // The pair finds its surfaces and interaction by name, so these strings must equal the keys
    // used in m.surfaces and m.interactions.
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.interaction = "INT";
    pair.type = "SURFACE TO SURFACE";
    m.contact_pairs.push_back(pair);
    return m;
}

// What one assembly leaves behind. The map is kept with the residual because z_force needs it to
// turn a node id into a position in the vector.
struct Evaluation {
    DofMap map;
    std::vector<double> residual;
    std::vector<ActiveContactPoint> points;
    PenaltyContactSummary summary;
    FieldResult frame;
};

// The slave block pushed down by depth (every node of id >= 1001).
Evaluation press(const Model& m, double depth, bool quadrature) {
    Evaluation e;
    e.map = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(e.map.ndof), 0.0);
    // Offset 2 within a node's block is its z displacement. Models whose node ids all lie below
    // 1001 are not moved at all, so their overclosure has to come from the coordinates.
    for (const auto& [id, x] : m.nodes)
        if (id >= 1001) u[static_cast<std::size_t>(e.map.node_index.at(id) * e.map.dofs_per_node + 2)] = -depth;
    e.residual.assign(u.size(), 0.0);
    TripletList trips;
    // Both tracking states start empty, so no contact history from an earlier evaluation enters
    // the result.
    ContactTrackingState committed, next;
    ContactSwitches switches;
    switches.quadrature_sub_cells = quadrature;
    const PenaltyContactCall call{m, e.map, u, ContactStepTime{}, 50.0, 1.0, switches};
    e.summary = assemble_penalty_contact_tracked(call, e.points, e.residual, trips, committed, next);
    // Nodal pressure and area are derived from the points, so this has to follow the assembly that
    // fills them.
    compute_contact_nodal_fields(m, e.points, e.frame);
    return e;
}

// The sign follows the push on the node: positive on the slave, which is pressed upwards, and
// negative on the master beneath it.
double z_force(const Evaluation& e, std::int32_t node) {
    return e.residual[static_cast<std::size_t>(e.map.node_index.at(node) * e.map.dofs_per_node + 2)];
}

// Integral of a bilinear nodal shape function over a grid of n x n unit-square cells.
double shape_integral(int n, int i, int j) {
    const double cell = 1.0 / (n * n);
    // Counts the cells touching the node: 1 at a corner, 2 on an edge, 4 inside. Each gives a
    // quarter of its area. For n = 2 a corner gets 1/16, an edge node 2/16 and the centre 4/16,
    // and the nine values add up to the unit area.
    const int edges = (i == 0 || i == n ? 1 : 2) * (j == 0 || j == n ? 1 : 2);
    return edges * cell / 4.0;
}

// A uniform overclosure of non-matching meshes is a uniform pressure: every
// slave node carries it, its area is its dual area, its nodal force the
// consistent one, and the master takes the same total back.
TEST(SurfaceToSurfacePatch, UniformOverclosureGivesUniformPressureOnNonMatchingMeshes) {
    struct Case {
        int master_n;
        int slave_n;
        bool quadrature;
        double tolerance;  // relative, on the pressure and the consistent slave forces
    };
    // Each mesh pair is run both clipped and by quadrature, with the slave coarser than the master
    // in some cases and finer in others, since neither grid should affect a uniform pressure.
    const Case cases[] = {{3, 2, false, 1e-9}, {2, 3, false, 1e-9}, {3, 4, false, 1e-9},
                          {3, 2, true, 1e-9},  {2, 3, true, 1e-9},  {3, 4, true, 1e-9}};
    const double depth = 1e-4;
    // The contact area is 1, so this number serves both as the pressure and as the total force:
    // 1000 * 1e-4 = 0.1.
    const double p = kStiffness * depth;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.master_n) + " on " + std::to_string(c.slave_n) +
                     (c.quadrature ? " by quadrature" : " clipped"));
        const Model m = stacked_blocks(c.master_n, c.slave_n);
        const Evaluation e = press(m, depth, c.quadrature);
        const int n = c.slave_n;
        EXPECT_NEAR(e.summary.total_normal_force, p, c.tolerance * p);
        double slave_total = 0.0, master_total = 0.0;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                // The slave's contact nodes are the bottom grid of its layer, the first (n + 1)^2
                // ids from 1001.
                const int node = 1001 + j * (n + 1) + i;
                EXPECT_NEAR(e.frame.contact_cpres.at(node), p, c.tolerance * p) << node;
                EXPECT_NEAR(e.frame.contact_carea.at(node), shape_integral(n, i, j), 1e-12) << node;
                EXPECT_NEAR(z_force(e, node), p * shape_integral(n, i, j), c.tolerance * p) << node;
                slave_total += z_force(e, node);
            }
        // Sums over the whole master block, not just its top grid, so that a force landing on a
        // wrong master node still enters the balance.
        for (const auto& [id, x] : m.nodes)
            if (id < 1001) master_total += z_force(e, id);
        // Totals are held to a tighter tolerance than the nodal values: however the pressure is
        // spread over the nodes, slave and master sums must balance almost to rounding.
        EXPECT_NEAR(slave_total, p, 1e-12 * p);
        EXPECT_NEAR(master_total, -p, 1e-12 * p);
        // The clipped integration also hands the master its consistent forces.
        if (!c.quadrature) {
            const int k = c.master_n;
            for (int j = 0; j <= k; ++j)
                for (int i = 0; i <= k; ++i) {
                    // The master's top grid comes after its (k + 1)^2 bottom nodes: for k = 3 the
                    // ids run from 17 to 32. With quadrature only the total on the master is
                    // checked, as points sampled across master edges need not split the force
                    // exactly among its nodes.
                    const int node = 1 + (k + 1) * (k + 1) + j * (k + 1) + i;
                    EXPECT_NEAR(z_force(e, node), -p * shape_integral(k, i, j), 1e-9 * p) << node;
                }
        }
        for (const ActiveContactPoint& point : e.points) {
            // A negative gap means overclosure, and the normal points up, out of the master and
            // into the slave.
            EXPECT_NEAR(point.gap, -depth, 1e-12);
            EXPECT_NEAR(point.normal[2], 1.0, 1e-12);
        }
    }
}

// Non-matching blocks sunk 0.004 into each other: ADJUST=0 moves the nine
// slave nodes together so that every anchor built afterwards, from the moved
// mesh, starts closed at zero gap.
TEST(SurfaceToSurfaceAdjust, AnchorsRebuiltAfterTheMoveStartAtZeroGap) {
    Model m = stacked_blocks(3, 2);
    // The exact comparison with 1.0 works because add_layer stores the given z unchanged. Only the
    // slave's bottom grid is lowered, which for slave_n = 2 is 3 x 3 = 9 nodes.
    for (auto& [id, x] : m.nodes)
        if (id >= 1001 && x[2] == 1.0) x[2] = 0.996;
    // A reference into the model, so the settings made here are what the adjustment reads, and the
    // anchor list it empties is the one inspected below.
    ContactPairDef& pair = m.contact_pairs[0];
    pair.adjust_given = true;
    pair.adjust = 0.0;
    std::vector<SmallSlidingPoint> before;
    build_small_sliding_anchors_geometric(m, pair, before);
    ASSERT_FALSE(before.empty());
    for (const SmallSlidingPoint& a : before) EXPECT_NEAR(a.initial_gap, -0.004, 1e-12);
    // Plants an anchor measured on the mesh before the move. The list must come back empty, since
    // an anchor kept from the old coordinates would still carry the -0.004 gap.
    pair.small_sliding_anchors->push_back(before.front());
    std::ostringstream log;
    // The anchor builder is handed in as a callback, and the return value is the number of slave
    // nodes moved. The log line is compared in full, so a change of its wording or spacing fails
    // the test.
    EXPECT_EQ(apply_contact_pair_adjust(m, &log,
                                        [](const Model& mm, const ContactPairDef& p, std::vector<SmallSlidingPoint>& a) {
                                            build_small_sliding_anchors_geometric(mm, p, a);
                                        }), 9);
    EXPECT_EQ(log.str(), "  Contact pair SLAVE/MASTER ADJUST=0 adjusted 9 slave nodes\n");
    EXPECT_TRUE(pair.small_sliding_anchors->empty());
    // The move is made in the model's coordinates, not as a displacement: z goes from 0.996 back
    // to 1.0, and the anchors built next start from there.
    for (int node = 1001; node <= 1009; ++node) EXPECT_NEAR(m.nodes.at(node)[2], 1.0, 1e-12) << node;
    std::vector<SmallSlidingPoint> after;
    build_small_sliding_anchors_geometric(m, pair, after);
    ASSERT_EQ(after.size(), before.size());
    for (const SmallSlidingPoint& a : after) EXPECT_NEAR(a.initial_gap, 0.0, 1e-12);
}

// Where the evaluation of a model's first pair writes, and the evaluation.
struct PairOutputs {
    std::vector<double> residual;
    TripletList triplets;
    std::vector<ActiveContactPoint> points;
    PenaltyContactSummary summary;

    PairEvaluation evaluation(const Model& model, const DofMap& map, const std::vector<double>& u,
                              const PreparedContactPair& prepared, const PairContactSettings& settings,
                              double typical_length = 1.0) {
        // Only the residual is reset. Triplets, points and summary keep what an earlier evaluation
        // left, so a test wanting a clean count takes a new PairOutputs.
        residual.assign(u.size(), 0.0);
        return PairEvaluation{.model = model,
                              .dof_map = map,
                              .u = u,
                              .residual = residual,
                              .triplets = triplets,
                              .points = points,
                              .summary = summary,
                              .pair = model.contact_pairs[0],
                              .prepared = prepared,
                              .settings = settings,
                              .typical_length = typical_length};
    }
};

// Sub-cells built directly for one slave face, with the pair's settings.
struct SubCellRun {
    Model model;
    DofMap map;
    std::vector<double> u;
    PairOutputs outputs;
    std::vector<FsDualSubCell> cells;

    explicit SubCellRun(Model m, bool clip = true) : model(std::move(m)) {
        map = build_dof_map(model);
        // With zero displacements, all gaps come from the coordinates in the model.
        u.assign(static_cast<std::size_t>(map.ndof), 0.0);
        const ContactPairDef& pair = model.contact_pairs[0];
        const SurfaceDef& slave = model.surfaces.at(pair.slave);
        const double L = typical_length(model);
        const double radius = std::max(8.0 * L, 0.2);
        const PreparedContactPair prepared = prepare_contact_pair(model, pair);
        const PairContactSettings settings = resolve_pair_contact_settings(
            model, pair, prepared, slave, model.surfaces.at(pair.master), typical_modulus(model), L, 50.0, 1.0,
            ContactStepTime{}, nullptr);
        const CurrentPositions position{model, map, u};
        const std::set<SolidFaceKey> interior = build_interior_solid_faces(model);
        const MasterSurfaceData master = prepare_master_surface(model, model.surfaces.at(pair.master), position, interior);
        PairEvaluation pe = outputs.evaluation(model, map, u, prepared, settings, L);
        const MasterSearch search{master, radius, L, false, false, nullptr};
        // The clip flag selects how a face is integrated: true tries clipping against the master
        // faces, false goes to quadrature.
        const SurfaceToSurfaceGeometry g{position, interior, L, radius, clip};
        cells = build_dual_sub_cells(pe, slave, search, g);
    }
};

// One slave C3D8 (face S1 at z = 1, unit square) over master faces given as
// R3D4 facets at z = 1 - gap.
Model slave_over_facets(const std::vector<std::vector<V3>>& facets) {
    Model m;
    // Nodes 1 to 4 are the slave's bottom, the contact face, whose outward normal points down;
    // nodes 5 to 8 are its top. Facet nodes and elements start at 100, clear of these.
    m.nodes = {{1, {0, 0, 1}}, {2, {1, 0, 1}}, {3, {1, 1, 1}}, {4, {0, 1, 1}},
               {5, {0, 0, 2}}, {6, {1, 0, 2}}, {7, {1, 1, 2}}, {8, {0, 1, 2}}};
    m.elements[1] = el("C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
    SurfaceDef master{"MASTER", {}, {}, {}};
    int node = 100;
    // Each facet gets nodes of its own, even where corners coincide, so neighbouring facets are
    // not connected. With an empty list the master surface has no faces; some tests call it that
    // way just to borrow the interaction and the pair.
    for (std::size_t f = 0; f < facets.size(); ++f) {
        std::vector<std::int32_t> ids;
        for (const V3& x : facets[f]) {
            m.nodes[node] = x;
            ids.push_back(node++);
        }
        const auto e = static_cast<std::int32_t>(100 + f);
        // Three points make a triangle; any other count is declared as a quadrilateral, so a facet
        // must have three or four points.
        m.elements[e] = el(facets[f].size() == 3 ? "R3D3" : "R3D4", ids);
        master.faces.push_back({e, 1});
    }
    m.surfaces["MASTER"] = master;
    m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {{1, 1}}, {}, {}};
    SurfaceInteractionDef in;
    in.name = "INT";
    in.pressure_overclosure = "HARD";
    in.penalty_stiffness = kStiffness;
    m.interactions["INT"] = in;
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.interaction = "INT";
    pair.type = "SURFACE TO SURFACE";
    m.contact_pairs.push_back(pair);
    return m;
}

// Master facets face up (+z) when listed counter-clockwise seen from above.
std::vector<V3> facet(double x0, double y0, double x1, double y1, double z) {
    return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
}

double total_area(const std::vector<FsDualSubCell>& cells) {
    double a = 0.0;
    for (const FsDualSubCell& c : cells) a += c.area;
    return a;
}

// A surface of many faces is built by the team, a piece of faces a thread:
// the same sub-cells in the same order as one thread builds them.
TEST(DualSubCells, TeamBuildsTheSubCellsOfOneThread) {
    const Model blocks = stacked_blocks(22, 23);
    // 23 x 23 = 529 slave faces meet this bound. It guards against someone shrinking the mesh
    // until the test no longer stands for a large surface.
    ASSERT_GE(blocks.surfaces.at("SLAVE").faces.size(), 512u);
    // The thread limit is global to the process, so it is put back before the first assertion can
    // leave the test; otherwise later tests would run with four threads.
    const int previous = omp_get_max_threads();
    omp_set_num_threads(1);
    const SubCellRun alone(blocks);
    omp_set_num_threads(4);
    const SubCellRun team(blocks);
    omp_set_num_threads(previous);
    ASSERT_EQ(alone.cells.size(), team.cells.size());
    // Non-matching meshes: many a cell takes its points from several master faces.
    std::size_t spanning = 0;
    // A quadrilateral master face has four nodes, so more than four weights mean the cell gathered
    // from at least two faces.
    for (const FsDualSubCell& c : alone.cells) spanning += c.master_node_weight.size() > 4 ? 1 : 0;
    ASSERT_GT(spanning, alone.cells.size() / 2);
    for (std::size_t k = 0; k < alone.cells.size(); ++k) {
        const FsDualSubCell& a = alone.cells[k];
        // Cells are compared by index and without tolerance. A piece joined in another order, or a
        // sum added up in another order, would show up here.
        const FsDualSubCell& b = team.cells[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(a.slave_node, b.slave_node);
        EXPECT_EQ(a.slave_face_nodes, b.slave_face_nodes);
        EXPECT_EQ(a.slave_weights, b.slave_weights);
        EXPECT_EQ(std::tie(a.master_element, a.master_face_no, a.slave_element, a.slave_face_no),
                  std::tie(b.master_element, b.master_face_no, b.slave_element, b.slave_face_no));
        EXPECT_EQ(a.master_node_weight, b.master_node_weight);
        EXPECT_EQ(a.slave_direction, b.slave_direction);
        EXPECT_EQ(a.master_direction, b.master_direction);
        EXPECT_EQ(a.normal, b.normal);
        EXPECT_EQ(std::tie(a.mean_gap, a.min_gap, a.max_gap, a.area, a.cell_key),
                  std::tie(b.mean_gap, b.min_gap, b.max_gap, b.area, b.cell_key));
        EXPECT_EQ(a.shell_offset, b.shell_offset);
    }
}

// The points' tangent blocks are folded by the team: each position once, its
// sum the bits of one thread's fold, and the same forces.
TEST(DualSubCells, TeamFoldsTheTangentOfOneThread) {
    const Model blocks = stacked_blocks(22, 23);
    const DofMap map = build_dof_map(blocks);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (const auto& [id, x] : blocks.nodes) {
        const std::size_t at = static_cast<std::size_t>(map.node_index.at(id) * map.dofs_per_node);
        // The push grows from 0.01 at the origin to 0.012 at x = y = 1, so the pressure varies and
        // the tangent blocks differ from cell to cell.
        if (id >= 1001) u[at + 2] = -0.01 - 0.002 * x[0] * x[1];
        // The master warped a little: its normals, and the directions, off the axis.
        if (id < 1001) u[at + 2] = 1e-3 * std::sin(7.0 * x[0]) * std::cos(5.0 * x[1]) * x[2];
    }
    // One assembly's result. The map is keyed by row and column, which makes the comparison
    // independent of the order in which the triplets were emitted.
    struct Run {
        std::vector<double> residual;
        std::map<std::pair<int, int>, std::uint64_t> bits;
        std::size_t entries = 0;
    };
    const auto run = [&](int threads) {
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        Run r;
        r.residual.assign(u.size(), 0.0);
        TripletList trips;
        std::vector<ActiveContactPoint> points;
        ContactTrackingState committed, next;
        const PenaltyContactCall call{blocks, map, u, ContactStepTime{}, 50.0, 1.0, ContactSwitches{}};
        assemble_penalty_contact_tracked(call, points, r.residual, trips, committed, next);
        omp_set_num_threads(previous);
        r.entries = trips.size();
        // Copying the bytes into an integer compares the exact bit pattern, which tells 0.0 from
        // -0.0 where a comparison of doubles would not. The emplace fails on a repeated row and
        // column, so it also proves each position appears once. EXPECT is used because gtest's
        // ASSERT macros need a function returning void.
        for (const Triplet& t : trips) {
            std::uint64_t b;
            std::memcpy(&b, &t.value, sizeof b);
            EXPECT_TRUE(r.bits.emplace(std::make_pair(t.row, t.col), b).second);
        }
        return r;
    };
    const Run alone = run(1);
    ASSERT_GT(alone.entries, 65536u) << alone.entries;  // enough for the team's fold
    for (int threads : {2, 4}) {
        SCOPED_TRACE(threads);
        const Run team = run(threads);
        EXPECT_EQ(team.bits, alone.bits);
        EXPECT_EQ(team.residual, alone.residual);
    }
}

TEST(DualSubCells, FlatFaceOnOneMasterFaceIsClippedIntoItsQuadrants) {
    // The facet lies at 1.001 and the slave face at 1, hence the gap of -0.001. It reaches past
    // the face on all sides, so each quadrant is covered whole and has area 0.25.
    const SubCellRun run(slave_over_facets({facet(-1, -1, 2, 2, 1.001)}));
    ASSERT_EQ(run.cells.size(), 4u);
    std::set<std::int32_t> owners;
    for (const FsDualSubCell& c : run.cells) {
        owners.insert(c.slave_node);
        EXPECT_NEAR(c.area, 0.25, 1e-14);
        EXPECT_NEAR(c.mean_gap, -0.001, 1e-14);
        EXPECT_NEAR(c.min_gap, -0.001, 1e-14);
        EXPECT_NEAR(c.max_gap, -0.001, 1e-14);
        EXPECT_NEAR(c.normal[2], 1.0, 1e-14);
        // The mean slave weights of a corner quadrant: 9/16 at its own corner.
        double own = 0.0, sum = 0.0;
        for (std::size_t k = 0; k < c.slave_weights.size(); ++k) {
            sum += c.slave_weights[k];
            if (c.slave_face_nodes[k] == c.slave_node) own = c.slave_weights[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
        // The corner's shape function (1 - x)(1 - y) averaged over [0, 0.5] x [0, 0.5] is 0.75 *
        // 0.75 = 9/16.
        EXPECT_NEAR(own, 9.0 / 16.0, 1e-12);
        // Keys run on from the first in the order of the cells; the pointer difference gives the
        // cell's index.
        EXPECT_EQ(c.cell_key, 17 + (&c - run.cells.data()));
    }
    EXPECT_EQ(owners, (std::set<std::int32_t>{1, 2, 3, 4}));
    EXPECT_NEAR(total_area(run.cells), 1.0, 1e-14);
}

TEST(DualSubCells, CoverageByFacetsAddsUpToTheFaceArea) {
    struct Case {
        const char* what;
        std::vector<std::vector<V3>> facets;
        double area;
        bool clip;
    };
    // The facets split at 0.5, which is also where the face splits into quadrants, so each
    // quadrant lies over a single facet. The triangles differ: their diagonal cuts through the
    // quadrants at (0, 0) and (1, 1), whose pieces from both sides must add up.
    const Case cases[] = {
        {"four facets meeting under the centre",
         {facet(-1, -1, 0.5, 0.5, 1), facet(0.5, -1, 2, 0.5, 1), facet(0.5, 0.5, 2, 2, 1), facet(-1, 0.5, 0.5, 2, 1)},
         1.0, true},
        {"a coincident second facet adds nothing", {facet(-1, -1, 2, 2, 1), facet(-1, -1, 2, 2, 1)}, 1.0, true},
        {"half of the face over a facet", {facet(-1, -1, 0.5, 2, 1)}, 0.5, true},
        {"two triangles sharing a diagonal", {{{-1, -1, 1}, {2, -1, 1}, {2, 2, 1}}, {{-1, -1, 1}, {2, 2, 1}, {-1, 2, 1}}},
         1.0, true},
        {"quadrature over four facets", {facet(-1, -1, 0.5, 0.5, 1), facet(0.5, -1, 2, 0.5, 1),
                                         facet(0.5, 0.5, 2, 2, 1), facet(-1, 0.5, 0.5, 2, 1)},
         1.0, false},
    };
    for (const Case& c : cases) {
        const SubCellRun run(slave_over_facets(c.facets), c.clip);
        EXPECT_NEAR(total_area(run.cells), c.area, 1e-12) << c.what;
    }
}

// A tilted master face is not trusted to clipping: the cell is integrated by
// quadrature, which finds it, where clipping would have found nothing.
TEST(DualSubCells, TiltedMasterFaceSendsTheCellToQuadrature) {
    // nm . ns = -0.9 with ns = (0, 0, -1): the facet's normal leans in x-z.
    const double c = 0.9, s = std::sqrt(1.0 - c * c);
    const double slope = s / c;  // rise in z per unit x of the plane z = z0 - slope x
    // Places the plane 0.001 below the slave at the face's centre. With slope about 0.484, z0 is
    // about 1.241, so the facet stands above the slave near x = 0 and well below it near x = 1.
    const double z0 = 1.0 - 0.001 + slope * 0.5;
    const auto z = [&](double x) { return z0 - slope * x; };
    const std::vector<V3> tilted{{-1, -1, z(-1)}, {2, -1, z(2)}, {2, 2, z(2)}, {-1, 2, z(-1)}};
    const SubCellRun run(slave_over_facets({tilted}));
    ASSERT_EQ(run.cells.size(), 4u);
    // The area is still 1 because it is measured on the slave face and not along the slanted
    // master.
    EXPECT_NEAR(total_area(run.cells), 1.0, 1e-12);
    for (const FsDualSubCell& cell : run.cells) {
        EXPECT_NEAR(cell.normal[2], c, 1e-12);
        EXPECT_LT(cell.min_gap, cell.max_gap);  // the points lie at different gaps
    }
}

// Two slave faces meeting at a row of nodes: each shared node gets one merged
// point of both its sub-cells, with their areas and the consistent forces.
TEST(DualSubCells, SubCellsOfTwoFacesMergeAtTheirSharedNodes) {
    Model m;
    // The elements share nodes 2 and 5 on the contact side, so each of these owns one quadrant
    // from either face.
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {2, 0, 0}}, {4, {0, 1, 0}}, {5, {1, 1, 0}}, {6, {2, 1, 0}},
               {7, {0, 0, 1}}, {8, {1, 0, 1}}, {9, {2, 0, 1}}, {10, {0, 1, 1}}, {11, {1, 1, 1}}, {12, {2, 1, 1}}};
    m.elements[1] = el("C3D8", {1, 2, 5, 4, 7, 8, 11, 10});
    m.elements[2] = el("C3D8", {2, 3, 6, 5, 8, 9, 12, 11});
    // A rigid facet facing up, 0.001 above the slave's bottom.
    m.nodes[100] = {-1, -1, 0.001};
    m.nodes[101] = {3, -1, 0.001};
    m.nodes[102] = {3, 2, 0.001};
    m.nodes[103] = {-1, 2, 0.001};
    m.elements[100] = el("R3D4", {100, 101, 102, 103});
    m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{100, 1}}, {}, {}};
    m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {{1, 1}, {2, 1}}, {}, {}};
    // Borrowed for its interaction and pair, which name the surfaces MASTER and SLAVE defined
    // above.
    Model base = slave_over_facets({});
    m.interactions = base.interactions;
    m.contact_pairs = base.contact_pairs;
    // All ids lie below 1001, so press moves nothing and the 0.001 overclosure comes from the
    // facet's height.
    const Evaluation e = press(m, 0.0, false);
    std::map<std::int32_t, int> per_node;
    std::map<std::int32_t, double> area;
    for (const ActiveContactPoint& p : e.points) {
        ++per_node[p.slave_node];
        area[p.slave_node] += p.area;
        EXPECT_NEAR(p.pressure, kStiffness * 0.001, 1e-9);
    }
    // Eight sub-cells, four per face, must end up as six points, one for each bottom node.
    EXPECT_EQ(per_node, (std::map<std::int32_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}));
    const double p = kStiffness * 0.001;
    for (const auto& [node, shared] : std::map<int, bool>{{1, false}, {2, true}, {3, false}, {5, true}}) {
        // A quadrant of a unit face is 0.25, and two merged ones are 0.5. At pressure 1 the nodal
        // force has the same number as the area.
        EXPECT_NEAR(area[node], shared ? 0.5 : 0.25, 1e-12) << node;
        EXPECT_NEAR(z_force(e, node), p * (shared ? 0.5 : 0.25), 1e-12) << node;
    }
}

// The grouping rules at one node: normals within about 93 degrees and equal
// shell offsets on one side merge; an opposed normal or an offset to the other
// side makes a point of its own.
TEST(DualSubCells, SubCellsOfANodeGroupByNormalAndOffset) {
    const Model base = slave_over_facets({facet(-1, -1, 2, 2, 1.0)});
    struct Cell {
        V3 normal;
        double area;
        V3 offset;
    };
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::vector<double> point_areas;  // in evaluation order
    };
    const V3 up{0, 0, 1}, down{0, 0, -1}, side{1, 0, 0}, zero{0, 0, 0};
    // A cosine of -0.04 is an angle of about 92.3 degrees, just inside the limit near 92.9 degrees
    // that -0.05 stands for. The x component below makes the vector a unit normal.
    const double leaning = -0.04;  // normal . seed normal just above -0.05
    const V3 lean{std::sqrt(1.0 - leaning * leaning), 0.0, leaning};
    // The expected order is not the input order: up 1.0, down 2.0, up 0.5 gives first the 2.0 of
    // the downward cell, then 1.0 + 0.5 = 1.5 for the two upward ones. Reordering the groups would
    // change these lists.
    const Case cases[] = {
        {"one cell", {{up, 1.0, zero}}, {1.0}},
        {"same side merges", {{up, 1.0, zero}, {up, 2.0, zero}}, {3.0}},
        {"a perpendicular normal merges", {{up, 1.0, zero}, {side, 2.0, zero}}, {3.0}},
        {"just beyond perpendicular merges", {{up, 2.0, zero}, {lean, 1.0, zero}}, {3.0}},
        {"opposed normals stay apart", {{up, 1.0, zero}, {down, 2.0, zero}, {up, 0.5, zero}}, {2.0, 1.5}},
        {"offsets to two sides stay apart", {{up, 1.0, {0, 0, 0.1}}, {up, 1.0, {0, 0, -0.1}}}, {1.0, 1.0}},
        {"offset lengths that differ stay apart", {{up, 1.0, {0, 0, 0.1}}, {up, 2.0, {0, 0, 0.2}}}, {2.0, 1.0}},
    };
    for (const Case& c : cases) {
        std::vector<FsDualSubCell> cells;
        // The cells are written by hand and agree in node, faces, gap and key, so that just the
        // normal, the area and the shell offset can decide the grouping.
        for (const Cell& k : c.cells) {
            FsDualSubCell cell;
            cell.slave_node = 1;
            cell.slave_face_nodes = {1, 2, 3, 4};
            cell.slave_weights = {1.0, 0.0, 0.0, 0.0};
            cell.master_element = 100;
            cell.master_face_no = 1;
            cell.slave_element = 1;
            cell.slave_face_no = 1;
            cell.master_node_weight = {{100, k.area}};
            cell.normal = k.normal;
            cell.mean_gap = cell.min_gap = cell.max_gap = -0.001;
            cell.area = k.area;
            cell.shell_offset = k.offset;
            cell.cell_key = 17;
            cells.push_back(cell);
        }
        const DofMap map = build_dof_map(base);
        const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
        const ContactPairDef& pair = base.contact_pairs[0];
        const PreparedContactPair prepared = prepare_contact_pair(base, pair);
        const PairContactSettings settings = resolve_pair_contact_settings(
            base, pair, prepared, base.surfaces.at("SLAVE"), base.surfaces.at("MASTER"), typical_modulus(base),
            typical_length(base), 50.0, 1.0, ContactStepTime{}, nullptr);
        // New for each case, because points from the previous one would otherwise stay in the list
        // and spoil the count.
        PairOutputs outputs;
        PairEvaluation pe = outputs.evaluation(base, map, u, prepared, settings, typical_length(base));
        evaluate_dual_sub_cells(pe, cells, 1.0);
        const std::vector<ActiveContactPoint>& points = outputs.points;
        ASSERT_EQ(points.size(), c.point_areas.size()) << c.what;
        for (std::size_t k = 0; k < points.size(); ++k) {
            EXPECT_NEAR(points[k].area, c.point_areas[k], 1e-14) << c.what;
            EXPECT_EQ(points[k].slave_node, 1) << c.what;
        }
    }
}

// A pair partly in contact counts for the run's partial-separation handling:
// exponential pairs of a nonlinear model by their untouched, open and held
// points, other pairs with friction by their mixed states; a given stiffness
// keeps any pair out of the count.
TEST(SurfaceToSurfaceMixedState, CountedPerPairKind) {
    struct Case {
        const char* what;
        bool exponential;
        bool nlgeom;
        bool plastic;
        double mu;
        int in_contact, not_in_contact, penetrating, open, hold;
        std::size_t nodal;
        bool stiffness_given;
        bool penalty_given;
        bool counts;
    };
    // Examples for the exponential rows: with 1 point in contact out of 4 nodes, three are
    // untouched and the pair counts; with 4 of 4 it does not, unless one is held; with 0 in
    // contact it never does. Friction rows count for 1 in and 1 out, or 1 penetrating and 1 open,
    // but not for 2 penetrating.
    const Case cases[] = {
        {"friction, touching and not", false, false, false, 0.2, 1, 1, 0, 0, 0, 4, false, false, true},
        {"frictionless", false, false, false, 0.0, 1, 1, 1, 1, 0, 4, false, false, false},
        {"friction, penetrating and open", false, false, false, 0.2, 2, 0, 1, 1, 0, 4, false, false, true},
        {"friction, all penetrating", false, false, false, 0.2, 2, 0, 2, 0, 0, 4, false, false, false},
        {"stiffness given", false, false, false, 0.2, 1, 1, 0, 0, 0, 4, true, false, false},
        {"penalty parameter given", false, false, false, 0.2, 1, 1, 0, 0, 0, 4, false, true, false},
        {"exponential, linear model", true, false, false, 0.0, 1, 1, 0, 0, 0, 4, false, false, false},
        {"exponential, nlgeom, untouched nodes", true, true, false, 0.0, 1, 0, 0, 0, 0, 4, false, false, true},
        {"exponential, plastic, a point out of contact", true, false, true, 0.0, 3, 1, 0, 0, 0, 4, false, false,
         true},
        {"exponential, nlgeom, none in contact", true, true, false, 0.0, 0, 4, 0, 0, 0, 4, false, false, false},
        {"exponential, nlgeom, all in contact", true, true, false, 0.0, 4, 0, 0, 0, 0, 4, false, false, false},
        {"exponential, nlgeom, one held", true, true, false, 0.0, 4, 0, 0, 0, 1, 4, false, false, true},
    };
    for (const Case& c : cases) {
        Model m = slave_over_facets({facet(-1, -1, 2, 2, 1.0)});
        m.nlgeom = c.nlgeom;
        // No element refers to this material. Its presence in the model with the inelastic flag is
        // enough to make the exponential plastic case nonlinear without nlgeom.
        Material steel;
        steel.inelastic = c.plastic;
        m.materials["STEEL"] = steel;
        const DofMap map = build_dof_map(m);
        const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
        // Filled by hand instead of being resolved from the pair, so each case controls exactly
        // the flags it names.
        PairContactSettings settings;
        settings.friction_coefficient = c.mu;
        settings.law_settings.exponential = c.exponential;
        settings.law_settings.stiffness_given = c.stiffness_given;
        settings.law_settings.penalty_parameter_given = c.penalty_given;
        const PreparedContactPair prepared = prepare_contact_pair(m, m.contact_pairs[0]);
        PairOutputs outputs;
        PairEvaluation pe = outputs.evaluation(m, map, u, prepared, settings);
        // The counters an evaluation would gather are set directly; no contact is computed here.
        pe.in_contact = c.in_contact;
        pe.not_in_contact = c.not_in_contact;
        pe.penetrating = c.penetrating;
        pe.open = c.open;
        pe.hold_count = c.hold;
        EXPECT_EQ(surface_pair_in_mixed_state(pe, c.nodal), c.counts) << c.what;
    }
}

// A plane slave segment is integrated by Gauss points on the stretch that the
// master segments cover when that stretch holds both ends or neither, else at
// its two end nodes; a master without segments leaves the whole segment to
// the Gauss points.
TEST(SurfaceToSurfaceSegments, CoverageChoosesGaussPointsOrEndNodes) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> masters;  // rigid segments along y = 0.001
        bool facet;                                      // a rigid facet instead
        std::vector<double> s;                           // the points' positions along the slave
        double area;
    };
    // The outer abscissa of the three-point Gauss rule on [-1, 1], the square root of 0.6. Mapped
    // to [0.2, 0.8] the points are about 0.2676, 0.5 and 0.7324.
    const double a = 0.7745966692414834;
    const auto gauss = [&](double lo, double hi) {
        return std::vector<double>{lo + (hi - lo) * (1 - a) / 2, (lo + hi) / 2, lo + (hi - lo) * (1 + a) / 2};
    };
    // The stretch [0, 0.6] holds one end of the slave, so the end nodes are used: the node at 0
    // lies over the master and gives a point with half the length, 0.5, while the node at 1 finds
    // nothing. With the master at [2, 3] both end nodes find nothing and no point is made.
    const Case cases[] = {
        {"covered over [0.2, 0.8]", {{0.2, 0.8}}, false, gauss(0.2, 0.8), 0.6},
        {"covered by two pieces over [0.2, 0.8]", {{0.2, 0.5}, {0.5, 0.8}}, false, gauss(0.2, 0.8), 0.6},
        {"covered over [0, 0.6]: the end nodes, one over the master", {{-0.5, 0.6}}, false, {0.0}, 0.5},
        {"covered wholly", {{-0.5, 1.5}}, false, gauss(0.0, 1.0), 1.0},
        {"not covered: the end nodes, none over a master", {{2.0, 3.0}}, false, {}, 0.0},
        {"a master without segments", {}, true, gauss(0.0, 1.0), 1.0},
    };
    for (const Case& c : cases) {
        Model m;
        m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}}};
        m.elements[1] = el("CPE4", {1, 2, 3, 4});
        SurfaceDef master{"MASTER", {}, {}, {}};
        int node = 100;
        for (std::size_t k = 0; k < c.masters.size(); ++k) {
            // The segments lie 0.001 above the slave edge y = 0, inside the element, which gives
            // the gap of -0.001.
            m.nodes[node] = {c.masters[k].first, 0.001, 0};
            m.nodes[node + 1] = {c.masters[k].second, 0.001, 0};
            const auto e = static_cast<std::int32_t>(100 + k);
            m.elements[e] = el("R2D2", {node, node + 1});
            master.faces.push_back({e, 1});
            node += 2;
        }
        if (c.facet) {
            // Listed in this order the facet's normal points along +y, towards the slave body. It
            // is wide enough in x to lie under the whole slave segment.
            m.nodes[200] = {-1, 0.001, -1};
            m.nodes[201] = {-1, 0.001, 1};
            m.nodes[202] = {2, 0.001, 1};
            m.nodes[203] = {2, 0.001, -1};
            m.elements[200] = el("R3D4", {200, 201, 202, 203});
            master.faces.push_back({200, 1});
        }
        m.surfaces["MASTER"] = master;
        m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {{1, 1}}, {}, {}};
        const Model base = slave_over_facets({});
        m.interactions = base.interactions;
        m.contact_pairs = base.contact_pairs;
        const Evaluation e = press(m, 0.0, false);
        // Fatal on purpose: the loop below indexes c.s by point, so the counts must agree first.
        ASSERT_EQ(e.points.size(), c.s.size()) << c.what;
        double area = 0.0;
        for (std::size_t k = 0; k < e.points.size(); ++k) {
            const ActiveContactPoint& p = e.points[k];
            ASSERT_EQ(p.nodes, (std::vector<std::int32_t>{1, 2})) << c.what;
            // On the segment from x = 0 to x = 1 the second node's linear weight equals the
            // position, so it can be compared with s directly. The points are expected in
            // ascending order.
            EXPECT_NEAR(p.weights[1], c.s[k], 1e-12) << c.what;
            EXPECT_NEAR(p.gap, -0.001, 1e-12) << c.what;
            area += p.area;
        }
        EXPECT_NEAR(area, c.area, 1e-12) << c.what;
    }
}

TEST(DualSubCells, TriangleWeightsAreBarycentricInThePlane) {
    const V3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        V3 x;
        std::array<double, 3> w;
    };
    // The last case lies outside the triangle: x = 2 * w1 = -1 gives w1 = -0.5 and w0 = 1.5.
    // Weights are not clamped, they still sum to 1, and a negative one shows the point is outside.
    const Case cases[] = {{{0, 0, 0}, {1, 0, 0}},
                          {{2, 0, 5}, {0, 1, 0}},  // off the plane: its foot counts
                          {{2.0 / 3, 2.0 / 3, -1}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
                          {{-1, 0, 0}, {1.5, -0.5, 0}}};
    for (const Case& k : cases) {
        const std::array<double, 3> w = triangle_weights(a, b, c, k.x);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.w[i], 1e-14);
    }
    // Three corners on one line span no area to divide by, so the result falls back to the full
    // weight on the first corner; it is compared exactly.
    const std::array<double, 3> degenerate = triangle_weights(a, b, {4, 0, 0}, {1, 1, 0});
    EXPECT_EQ(degenerate, (std::array<double, 3>{1.0, 0.0, 0.0}));
}

}  // namespace
}  // namespace quellarion
