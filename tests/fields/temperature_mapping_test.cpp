/*
 * Checks how nodal temperatures from one mesh or point cloud are carried to other nodes, and how
 * the result enters a model. map_temperature_field works by node id, element interpolation,
 * nearest point or inverse distance weighting, or chooses by what the source offers.
 * apply_ntfield_to_model runs that mapping, stores the temperatures in the model, reports misses
 * on stderr and can set the initial temperatures to zero. nodal_delta_temperature then turns
 * stored temperatures into a change at a fraction of the step. Several tests share SourceMesh,
 * whose linear field has a known value at any point.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "fields/step_temperatures.hpp"
#include "fields/temperature.hpp"
#include "model/model.hpp"

using namespace quellarion;

namespace {

// An eight-node brick reproduces a linear field exactly, so this is also the expected result of
// the element interpolation.
double linear_field(const std::array<double, 3>& x) { return 10.0 + 2.0 * x[0] + 3.0 * x[1] - 1.5 * x[2]; }

// Two unit hexahedra side by side along x (ids 1-12), temperatures linear in x, y, z.
struct SourceMesh {
    NodeCoordMap coords;
    std::map<std::int32_t, Element> elements;
    NodeScalarMap temps;
    SourceMesh() {
        int id = 1;
        // x runs fastest, then y, then z, so the id is 1 + i + 3j + 6k: (1, 1, 1) is node 11 and
        // (2, 1, 1) is node 12. Tests below rely on these numbers.
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 3; ++i) coords[id++] = {double(i), double(j), double(k)};
        // Repeats the numbering of the loops above as a formula; the two must change together.
        auto n = [](int i, int j, int k) { return 1 + i + 3 * j + 6 * k; };
        for (int e = 0; e < 2; ++e) {
            Element el;
            el.type = "C3D8";
            // Round the bottom face, then round the top face in the same order. Element 1 is 1 2 5
            // 4 7 8 11 10 and element 2 is 2 3 6 5 8 9 12 11, so they share nodes 2, 5, 8 and 11.
            el.nodes = {n(e, 0, 0), n(e + 1, 0, 0), n(e + 1, 1, 0), n(e, 1, 0),
                        n(e, 0, 1), n(e + 1, 0, 1), n(e + 1, 1, 1), n(e, 1, 1)};
            elements[e + 1] = el;
        }
        for (const auto& [i, x] : coords) temps[i] = linear_field(x);
    }
};

// The remaining options keep their defaults; a test that needs another idw_k or idw_power changes
// the returned copy.
TempMapOptions mode_options(TempMapMode m) {
    TempMapOptions o;
    o.mode = m;
    return o;
}

// Catches just std::runtime_error, so another exception type escapes and fails the test. The fixed
// text returned when nothing is thrown makes a missing refusal show up in the comparison.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(TempMapMode, SpellingsAndNames) {
    // Case is ignored, a hyphen is accepted, and a mode can have more than one name.
    EXPECT_EQ(parse_temp_map_mode("NoDe-Id"), TempMapMode::NodeId);
    EXPECT_EQ(parse_temp_map_mode("INTERPOLATE"), TempMapMode::Fem);
    EXPECT_EQ(parse_temp_map_mode("Nn"), TempMapMode::Nearest);
    EXPECT_EQ(message_of([] { parse_temp_map_mode(""); }), "未知 --temp-map: （auto|nodeid|fem|nearest|idw）");
    // The text is not trimmed: the blank after IDW makes it unknown, and the message repeats it as
    // typed.
    EXPECT_EQ(message_of([] { parse_temp_map_mode("IDW "); }),
              "未知 --temp-map: IDW （auto|nodeid|fem|nearest|idw）");
    EXPECT_STREQ(temp_map_mode_name(TempMapMode::Idw), "idw");
    EXPECT_STREQ(temp_map_mode_name(TempMapMode::NodeId), "nodeid");
    // The name lookup has a fallback: 7 and -1 give auto instead of failing, while the mapping
    // refuses the number 9, as the Refusals test shows.
    for (int v : {0, 7, -1}) EXPECT_STREQ(temp_map_mode_name(static_cast<TempMapMode>(v)), "auto") << v;
}

TEST(TemperatureMapping, FemReproducesLinearFieldExactly) {
    const SourceMesh s;
    NodeCoordMap targets;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(0.0, 2.0), u1(0.0, 1.0);
    // Every point lies within the two bricks, so no miss is acceptable. Ids 101 to 160 share
    // nothing with the source ids 1 to 12, so a match by id could not pass for interpolation.
    for (int i = 1; i <= 60; ++i) targets[100 + i] = {ux(rng), u1(rng), u1(rng)};
    targets[500] = {1.0, 0.5, 0.5};  // on the shared face
    FemMapStats st;
    const auto m = map_temperature_field(targets, s.coords, s.elements, s.temps, mode_options(TempMapMode::Fem), &st);
    ASSERT_EQ(m.size(), targets.size());
    for (const auto& [id, x] : targets) EXPECT_NEAR(m.at(id), linear_field(x), 1e-10) << id;
    EXPECT_EQ(st.target_nodes, targets.size());
    EXPECT_EQ(st.misses, 0u);
    EXPECT_EQ(st.source_elements, 2u);
    // Auto chooses the element interpolation when the source has elements.
    EXPECT_EQ(map_temperature_field(targets, s.coords, s.elements, s.temps, mode_options(TempMapMode::Auto)), m);
}

TEST(TemperatureMapping, ModesOnASmallSource) {
    const SourceMesh s;
    // Node id: same-id values, zeros (and a miss count) for ids the source lacks.
    NodeCoordMap targets{{1, {9, 9, 9}}, {12, {0, 0, 0}}, {40, {0, 0, 0}}};
    const auto byid = map_temperature_field(targets, s.coords, s.elements, s.temps, mode_options(TempMapMode::NodeId));
    EXPECT_EQ(byid, (NodeScalarMap{{1, s.temps.at(1)}, {12, s.temps.at(12)}, {40, 0.0}}));
    EXPECT_EQ(node_id_mapping_misses(targets, s.temps), 1u);

    // Nearest: far targets take the nearest source point; a tie goes to the lower id.
    NodeCoordMap near{{1, {-5.0, -5.0, -5.0}}, {2, {2.2, 1.1, 0.9}}, {3, {0.5, 0.0, 0.0}}};
    // Node 2 at (2.2, 1.1, 0.9) is closest to the corner (2, 1, 1), source node 12. No elements
    // are passed, since this mode needs points alone.
    const auto nn = map_temperature_field(near, s.coords, {}, s.temps, mode_options(TempMapMode::Nearest));
    EXPECT_EQ(nn.at(1), s.temps.at(1));
    EXPECT_EQ(nn.at(2), s.temps.at(12));
    EXPECT_EQ(nn.at(3), s.temps.at(1));  // halfway between nodes 1 and 2

    // Idw: an exact hit returns its value; k <= 0 is one neighbour; p <= 0 is 2.
    TempMapOptions o = mode_options(TempMapMode::Idw);
    NodeCoordMap on{{7, {1.0, 1.0, 1.0}}};
    // The target lies on source node 11. At distance 0 the weight 1 / d^p would be infinite, so a
    // hit has to be dealt with before weighting.
    EXPECT_EQ(map_temperature_field(on, s.coords, {}, s.temps, o).at(7), s.temps.at(11));
    o.idw_k = 0;
    const auto one = map_temperature_field(near, s.coords, {}, s.temps, o);
    // With one neighbour the weight cancels, w * t / w = t, but only up to rounding, hence a
    // tolerance.
    for (const auto& [id, t] : nn) EXPECT_NEAR(one.at(id), t, 1e-12) << id;
    // Asking for more neighbours than the 12 source points means that all of them take part, so
    // the sum below runs over the whole source.
    o.idw_k = 100;
    o.idw_power = -3.0;
    const std::array<double, 3> q{0.3, 0.4, 0.2};
    double sw = 0.0, swt = 0.0;
    for (const auto& [id, x] : s.coords) {
        const double d2 = (x[0] - q[0]) * (x[0] - q[0]) + (x[1] - q[1]) * (x[1] - q[1]) + (x[2] - q[2]) * (x[2] - q[2]);
        // The power -3 counts as 2, so the weight 1 / d^2 is simply 1 / d2. q is not a source
        // node, so d2 is not 0.
        sw += 1.0 / d2;
        swt += s.temps.at(id) / d2;
    }
    EXPECT_NEAR(map_temperature_field({{1, q}}, s.coords, {}, s.temps, o).at(1), swt / sw, 1e-12);

    // Auto without elements is nearest; without coordinates, node id.
    EXPECT_EQ(map_temperature_field(near, s.coords, {}, s.temps, mode_options(TempMapMode::Auto)), nn);
    EXPECT_EQ(map_temperature_field(targets, {}, {}, s.temps, mode_options(TempMapMode::Auto)), byid);

    // A source point without a temperature takes part with 0.
    NodeScalarMap partial = s.temps;
    // The target below is nearest to node 1, so the result is 0; the search does not move on to a
    // neighbour that has a temperature.
    partial.erase(1);
    EXPECT_EQ(map_temperature_field({{1, {-1, -1, -1}}}, s.coords, {}, partial, mode_options(TempMapMode::Nearest)).at(1),
              0.0);

    // Statistics of a non-element mode stay zero.
    FemMapStats st;
    // Left-over counts go in to show that the call resets the structure even when the mode has no
    // statistics of its own.
    st.misses = 5;
    st.threads = 3;
    map_temperature_field(near, s.coords, {}, s.temps, mode_options(TempMapMode::Idw), &st);
    EXPECT_EQ(st.misses, 0u);
    EXPECT_EQ(st.threads, 0);
}

TEST(TemperatureMapping, Refusals) {
    const SourceMesh s;
    const NodeCoordMap t{{1, {0, 0, 0}}};
    EXPECT_EQ(message_of([&] { map_temperature_field(t, s.coords, {}, s.temps, mode_options(TempMapMode::Fem)); }),
              "fem 插值需要源单元连接；点云请用 --temp-map nearest 或 idw");
    // Without coordinates the geometric modes fail when asked for by name, whereas Auto falls back
    // to node ids for such a source.
    EXPECT_EQ(message_of([&] { map_temperature_field(t, {}, {}, s.temps, mode_options(TempMapMode::Nearest)); }),
              "nearest 需要源点坐标+温度");
    EXPECT_EQ(message_of([&] { map_temperature_field(t, {}, {}, s.temps, mode_options(TempMapMode::Idw)); }),
              "idw 需要源点坐标+温度");
    EXPECT_EQ(message_of([&] {
                  map_temperature_field(t, s.coords, {}, s.temps, mode_options(static_cast<TempMapMode>(9)));
              }),
              "未实现的温度映射");
}

TEST(TemperatureMapping, GridSearchMatchesBruteForce) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const bool flat : {false, true}) {
        NodeCoordMap src;
        NodeScalarMap temps;
        for (int i = 1; i <= 400; ++i) {
            // A long thin box, and in the flat case one with no extent in z at all, where a cell
            // size taken from the extent would be 0.
            src[i] = {u(rng) * 10.0, u(rng), flat ? 0.25 : u(rng) * 0.1};
            // The temperature is the id, so the mapped value tells which source point was chosen.
            temps[i] = i;
        }
        NodeCoordMap targets;
        // Targets spread wider than the source on all three axes, and 999 lies far beyond, so the
        // search has to work from outside the box too.
        for (int i = 1; i <= 200; ++i) targets[i] = {u(rng) * 14.0, u(rng) * 2.0, u(rng)};
        targets[999] = {1e6, -1e6, 1e6};
        const auto got = map_temperature_field(targets, src, {}, temps, mode_options(TempMapMode::Nearest));
        for (const auto& [id, q] : targets) {
            double best = 1e300;
            int bi = -1;
            for (const auto& [sid, x] : src) {
                const double d2 = (x[0] - q[0]) * (x[0] - q[0]) + (x[1] - q[1]) * (x[1] - q[1]) + (x[2] - q[2]) * (x[2] - q[2]);
                // Strictly less, with ids in rising order, leaves a tie with the lower id, the
                // same rule the mapping follows.
                if (d2 < best) best = d2, bi = sid;
            }
            EXPECT_EQ(got.at(id), double(bi)) << "flat=" << flat << " target " << id;
        }
    }
}

TEST(TemperatureMapping, SameFieldWithOneAndAllThreads) {
    const SourceMesh s;
    NodeCoordMap targets;
    std::mt19937 rng(11);
    // x ranges over -0.2 to 2.2 and, after halving, y and z over -0.1 to 1.1, so the points can
    // fall inside, close to the surface or outside.
    std::uniform_real_distribution<double> u(-0.2, 2.2);
    for (int i = 1; i <= 300; ++i) targets[i] = {u(rng), u(rng) * 0.5, u(rng) * 0.5};
    // The setting made by omp_set_num_threads outlasts this test, so the former count is kept and
    // put back after each pair of runs.
    const int all = omp_get_max_threads();
    for (TempMapMode m : {TempMapMode::Fem, TempMapMode::Nearest, TempMapMode::Idw}) {
        omp_set_num_threads(1);
        FemMapStats a, b;
        const auto one = map_temperature_field(targets, s.coords, s.elements, s.temps, mode_options(m), &a);
        // Asks for at least four threads, so a machine with a single core does not compare one
        // thread with itself.
        omp_set_num_threads(std::max(all, 4));
        const auto many = map_temperature_field(targets, s.coords, s.elements, s.temps, mode_options(m), &b);
        omp_set_num_threads(all);
        // Exact equality: a value must not depend on how the targets were shared out among the
        // threads.
        EXPECT_EQ(one, many) << temp_map_mode_name(m);
        EXPECT_EQ(a.misses, b.misses);
        EXPECT_EQ(a.found_inside, b.found_inside);
        EXPECT_EQ(a.found_within_tolerance, b.found_within_tolerance);
        EXPECT_EQ(a.location_calls, b.location_calls);
    }
}

TEST(StepTemperatures, ApplyFieldReportsMissesAndZeroesInitial) {
    const SourceMesh s;
    TemperatureFieldFile f;
    f.node_coords = s.coords;
    f.elements = s.elements;
    f.nodal_temps = s.temps;
    Model m;
    for (int i = 1; i <= 10; ++i) m.nodes[i] = {0.2 * i - 0.1, 0.5, 0.5};  // x 0.1 .. 1.9
    // Nodes 11 to 13 lie well outside the source, past its end, before its start and above it;
    // they are the 3 in 3/13.
    m.nodes[11] = {5.0, 0.5, 0.5};
    m.nodes[12] = {-3.0, 0.5, 0.5};
    m.nodes[13] = {1.0, 0.5, 9.0};
    // Just node 1 starts with an initial temperature; afterwards all 13 nodes must have one, equal
    // to 0.
    m.initial_temperatures[1] = 25.0;
    m.temperatures[77] = 4.0;  // not a model node: left alone
    testing::internal::CaptureStderr();
    apply_ntfield_to_model(m, f, mode_options(TempMapMode::Fem), true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TEMP_MAP_MISSES] FEM 温度映射有 3/13 个目标节点未找到源父单元，已按兼容规则写为 0；请检查网格范围、零件域和 "
              "exterior tolerance。\n");
    for (int i = 1; i <= 10; ++i) EXPECT_NEAR(m.temperatures.at(i), linear_field(m.nodes.at(i)), 1e-10);
    EXPECT_EQ(m.temperatures.at(11), 0.0);
    EXPECT_EQ(m.temperatures.at(77), 4.0);
    for (const auto& [id, x] : m.nodes) EXPECT_EQ(m.initial_temperatures.at(id), 0.0);

    // No misses, no line; --keep-initial keeps the deck's initial temperatures.
    Model k;
    k.nodes[1] = {0.5, 0.5, 0.5};
    k.initial_temperatures[1] = 25.0;
    testing::internal::CaptureStderr();
    // In this overload the first flag chooses element interpolation over node ids, and the second
    // asks for zeroed initial temperatures.
    apply_ntfield_to_model(k, f, true, false, 0.05);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(k.initial_temperatures.at(1), 25.0);
    EXPECT_NEAR(k.temperatures.at(1), linear_field(k.nodes.at(1)), 1e-12);

    // Node id mapping counts its misses as well; nearest never writes the line.
    Model n;
    n.nodes[1] = {0, 0, 0};
    // The source ids end at 12, so node 50 has no partner and makes the 1 in 1/2.
    n.nodes[50] = {0, 0, 0};
    testing::internal::CaptureStderr();
    apply_ntfield_to_model(n, f, false, true, 0.05);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TEMP_MAP_MISSES] 节点号温度映射有 1/2 个目标节点在温度源中没有同号节点，已写为 0；请检查温度源的节点编号。\n");
    EXPECT_EQ(n.temperatures.at(1), s.temps.at(1));
    EXPECT_EQ(n.temperatures.at(50), 0.0);
    testing::internal::CaptureStderr();
    apply_ntfield_to_model(n, f, mode_options(TempMapMode::Nearest), true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Node 50 lies on source node 1, so the 0 from the run before is replaced by a mapped value.
    EXPECT_EQ(n.temperatures.at(50), s.temps.at(1));
}

TEST(StepTemperatures, CloudIsNotMatchedByIdAndErrorsLeaveModel) {
    TemperatureFieldFile cloud;
    cloud.synthetic_ids = true;
    cloud.node_coords = {{1, {0, 0, 0}}, {2, {1, 0, 0}}};
    cloud.nodal_temps = {{1, 10.0}, {2, 20.0}};
    Model m;
    // Ids 1 and 2 exist on both sides but at opposite ends: node 1 at x = 0.9 is next to cloud
    // point 2. Matching by id would give it 10, while its nearest point has 20.
    m.nodes = {{1, {0.9, 0, 0}}, {2, {0.1, 0, 0}}};
    EXPECT_THROW(apply_ntfield_to_model(m, cloud, mode_options(TempMapMode::NodeId), true), std::runtime_error);
    EXPECT_THROW(apply_ntfield_to_model(m, cloud, mode_options(TempMapMode::Fem), true), std::runtime_error);
    // Both maps are still empty although zeroing was requested, so a refusal has to come before
    // the first write to the model.
    EXPECT_TRUE(m.temperatures.empty());
    EXPECT_TRUE(m.initial_temperatures.empty());
    // The cloud has coordinates but no elements, so Auto takes the nearest point.
    apply_ntfield_to_model(m, cloud, mode_options(TempMapMode::Auto), true);
    EXPECT_EQ(m.temperatures, (std::map<std::int32_t, double>{{1, 20.0}, {2, 10.0}}));
}

TEST(StepTemperatures, DeltaTemperatureAndLoadFactor) {
    Model m;
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {2, 0, 0}}};
    m.temperatures[1] = 80.0;
    m.initial_temperatures[2] = 20.0;
    m.previous_temperatures[2] = 50.0;
    m.temperatures[2] = 80.0;
    m.initial_temperatures[3] = 5.0;
    m.temperatures[9] = 1.0;  // not a node
    struct Case {
        double x;
        double d1, d2;
    };
    // The change is previous + x * (current - previous) - initial. Node 2 at x = 0.5 gives 50 +
    // 0.5 * 30 - 20 = 45. Node 1 has neither an initial nor a previous value and starts from 0, so
    // it gives 0.5 * 80 = 40. Node 3 has just an initial temperature and stays at it, so its
    // change is 0 and not -5.
    for (const Case& c : {Case{0.0, 0.0, 30.0}, Case{0.5, 40.0, 45.0}, Case{1.0, 80.0, 60.0}}) {
        const auto d = nodal_delta_temperature(m, c.x);
        // One entry per model node: node 9 has a temperature but no coordinates and is left out.
        ASSERT_EQ(d.size(), 3u);
        EXPECT_DOUBLE_EQ(d.at(1), c.d1) << c.x;
        EXPECT_DOUBLE_EQ(d.at(2), c.d2) << c.x;
        EXPECT_DOUBLE_EQ(d.at(3), 0.0) << c.x;
    }
    // A step of zero length counts as fully loaded, which also avoids 3 / 0. Otherwise the factor
    // is the first argument over the second, 3 / 4 = 0.75.
    EXPECT_EQ(load_factor(3.0, 0.0), 1.0);
    EXPECT_EQ(load_factor(3.0, 4.0), 0.75);
}
