/*
 * Checks heat conduction on small bars of eight-node elements against temperatures that can be
 * worked out by hand, and checks the gradients and fluxes derived from a given temperature field.
 * The solution cases build a bar, prescribe temperatures on a cross-section, add a film or a tie
 * where needed, and compare the path chosen by node count with the sparse path forced by a flag.
 * Up to 800 nodes the solver goes dense, above that sparse, and both must give one answer. Other
 * cases call the film and tie helpers directly, or pin the error type and message that a bad model
 * raises.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/input_diagnostics.hpp"
#include "heat/films_ties.hpp"
#include "heat/heat_solver.hpp"
#include "heat/thermal_field.hpp"
#include "heat_model_builder.hpp"
#include "results/solution_validation.hpp"

using namespace quellarion;
using namespace quellarion::test;

namespace {

// The size check comes first, so a result with missing or extra nodes fails before at() could
// throw. ASSERT leaves only this helper, and the calling test goes on. With t0 = 100, t1 = 20 and
// L = 2, a node at x = 1 must read 60.
void expect_linear(const Model& m, const std::map<std::int32_t, double>& T, double t0, double t1,
                   double L) {
    ASSERT_EQ(T.size(), m.nodes.size());
    for (const auto& [nid, x] : m.nodes) EXPECT_NEAR(T.at(nid), t0 + (t1 - t0) * x[0] / L, 1e-9) << nid;
}

}  // namespace

// Without a heat source the exact profile is linear in x, and linear elements reproduce it without
// mesh error. That is why both mesh sizes can share the tight 1e-9 tolerance, and why the
// conductivity does not appear in the expected values.
TEST(HeatSolver, BarBetweenFixedTemperaturesIsLinearOnBothPaths) {
    for (int n : {5, 201}) {  // 24 nodes (dense) and 808 nodes (sparse)
        SCOPED_TRACE(n);
        Model m = bar_model(n, 2.0, 3.0);
        fix_section(m, 1, 0, 100.0);
        fix_section(m, 1, n, 20.0);
        expect_linear(m, solve_heat_conduction(m), 100.0, 20.0, 2.0);
        // The flag forces the sparse path, which matters for the 24-node bar: the call above
        // solves that one dense. At 808 nodes both calls are sparse.
        expect_linear(m, solve_heat_conduction(m, true), 100.0, 20.0, 2.0);
    }
}

TEST(HeatSolver, FilmEndGivesAnalyticEndTemperature) {
    const double k = 4.0, L = 2.0, h = 3.0, T0 = 100.0, Tinf = 20.0;
    for (int n : {4, 201}) {
        SCOPED_TRACE(n);
        Model m = bar_model(n, L, k);
        fix_section(m, 1, 0, T0);
        m.films.push_back({n, 4, {Tinf, h}});  // face S4 of the last element lies at x = L
        // Conduction through the bar equals convection at its end: k (T0 - TL) / L = h (TL -
        // Tinf). Here TL = (200 + 60) / (2 + 3) = 52, and both sides give 96 per unit area.
        const double TL = (k * T0 / L + h * Tinf) / (k / L + h);
        expect_linear(m, solve_heat_conduction(m), T0, TL, L);
        expect_linear(m, solve_heat_conduction(m, true), T0, TL, L);
    }
}

TEST(HeatSolver, FilmTotalsAndFaceTable) {
    // Film on S2 of a unit cube: local nodes 4 7 6 5, load h Tsink A / 4 each.
    const std::vector<std::array<double, 3>> x = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // With h = 2, sink temperature 10 and area 1 the total load is 20, so each of the four nodes
    // takes 5. The local node numbers count from zero.
    const heat::FaceFilmMatrix f = heat::element_face_film("DC3D8", x, 2, 2.0, 10.0);
    EXPECT_EQ(f.local_nodes, (std::vector<std::int32_t>{4, 7, 6, 5}));
    const double ref[4] = {4, 2, 1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(f.load[i], 5.0, 1e-12);
        // (j - i + 4) % 4 is the distance around the face: 0 is the node itself, 1 and 3 are its
        // edge neighbours, 2 the opposite corner. Each row of ref adds up to 9, so the whole
        // matrix sums to 4 * 9 * 2 / 36 = 2 = h A.
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(f.matrix[i * 4 + j], 2.0 / 36.0 * ref[(j - i + 4) % 4], 1e-12);
    }
    // A zero film coefficient yields an empty contribution, not a matrix of zeros.
    EXPECT_TRUE(heat::element_face_film("DC3D8", x, 2, 0.0, 10.0).local_nodes.empty());
    // Triangle: sum of matrix = h A, sum of load = h Tsink A.
    const std::vector<std::array<double, 3>> t = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    // Face 1 is the right triangle with legs of 2 in the plane z = 0, so A = 2, the matrix sums to
    // 6 and the load to 42.
    const heat::FaceFilmMatrix g = heat::element_face_film("DC3D4", t, 1, 3.0, 7.0);
    double sm = 0, sl = 0;
    for (double v : g.matrix) sm += v;
    for (double v : g.load) sl += v;
    EXPECT_NEAR(sm, 3.0 * 2.0, 1e-12);
    EXPECT_NEAR(sl, 3.0 * 7.0 * 2.0, 1e-12);
    // A tetrahedron has faces 1 to 4. Numbers outside that range, and element types the table does
    // not handle, give an empty list here instead of throwing.
    for (int bad : {0, -1, 5, 7}) EXPECT_TRUE(heat::element_face_local_nodes("DC3D4", bad).empty());
    EXPECT_TRUE(heat::element_face_local_nodes("DC3D4", 5).empty());
    EXPECT_TRUE(heat::element_face_local_nodes("DC3D10", 1).empty());
}

TEST(HeatSolver, BadFilmFacesAreRefused) {
    Model m = bar_model(2, 1.0, 1.0);
    fix_section(m, 1, 0, 10.0);
    // A hexahedron has six faces, so face 7 on the existing element 1 must be refused. The section
    // fixed above keeps the model solvable, so the film is the only fault in it.
    m.films.push_back({1, 7, {0.0, 1.0}});
    try {
        solve_heat_conduction(m);
        FAIL();
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.keyword, "*FILM");
        EXPECT_NE(e.diagnostic.detail.find("表面换热面号无效"), std::string::npos);
    }
    // A film on a missing element is skipped.
    m.films.back() = {99, 1, {0.0, 1.0}};
    // The refusal depends on the element being present: element 99 does not exist, and its film is
    // dropped without an error.
    EXPECT_NO_THROW(solve_heat_conduction(m));
}

TEST(HeatSolver, InvertedElementRefusedAsGeometry) {
    Model m = bar_model(2, 1.0, 1.0);
    fix_section(m, 1, 0, 10.0);
    auto& nodes = m.elements[2].nodes;
    // Exchanging the bottom and top quads reverses the third natural axis, which turns the
    // Jacobian determinant negative while the element keeps the same eight nodes and the same
    // shape.
    for (int i = 0; i < 4; ++i) std::swap(nodes[i], nodes[i + 4]);
    try {
        solve_heat_conduction(m);
        FAIL();
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_ELEMENT_GEOMETRY);
        EXPECT_NE(e.diagnostic.detail.find("eid=2"), std::string::npos);
    }
}

TEST(HeatSolver, Refusals) {
    Model m = bar_model(1, 1.0, 1.0);
    // The inner handler checks the text and rethrows, so that the outer macro still sees the
    // exception. If nothing were thrown, the text check would be skipped but EXPECT_THROW would
    // fail.
    EXPECT_THROW(
        {
            try {
                solve_heat_conduction(m);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "传热模型无温度边界或表面换热条件");
                throw;
            }
        },
        std::runtime_error);
    // From here on a temperature is prescribed, so the missing-boundary refusal can no longer hide
    // the ones tested below.
    fix_section(m, 1, 0, 1.0);
    m.materials["STEEL"].conductivity = 0.0;
    try {
        solve_heat_conduction(m);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "材料导热系数 k 必须 > 0: STEEL");
    }
    // The conductivity must be valid again, or its refusal would come up instead of the singular
    // system.
    m.materials["STEEL"].conductivity = 1.0;
    m.nodes[500] = {5, 5, 5};  // isolated node: singular on both paths
    EXPECT_THROW(solve_heat_conduction(m), SolutionValidationError);
    try {
        // The two paths report the same singular system differently: the dense one with
        // SolutionValidationError, the sparse one with this fixed message.
        solve_heat_conduction(m, true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "稀疏热传导方程求解失败");
    }
}

namespace {

// Two bars meeting at x = 1 with separate nodes there, tied at the interface.
Model tied_bars(int n_left, int n_right) {
    Model m = bar_model(n_left, 1.0, 2.0);
    // The right bar spans x = 1 to 2, with nodes from 10001 and elements from 5001, so its ids
    // cannot meet those of the left bar. Its first four nodes lie on the last four of the left bar
    // without being merged.
    add_bar(m, n_right, 1.0, 1.0 / n_right, 10001, 5001);
    SurfaceDef master{"M", {{n_left, 4}}, {1}, {}};
    SurfaceDef slave{"S", {{5001, 6}}, {1}, {}};
    m.surfaces["M"] = master;
    m.surfaces["S"] = slave;
    TieDef tie;
    tie.slave = "S";
    tie.master = "M";
    m.ties.push_back(tie);
    // The outer ends are held at 50 and 10 over a total length of 2, so a working tie gives a
    // slope of -20 and 30 at the interface.
    fix_section(m, 1, 0, 50.0);
    fix_section(m, 10001, n_right, 10.0);
    return m;
}

}  // namespace

TEST(HeatSolver, TiedBarsSameOnDenseAndSparse) {
    const Model m = tied_bars(3, 2);
    const auto dense = solve_heat_conduction(m);
    const auto sparse = solve_heat_conduction(m, true);
    for (const auto& [nid, x] : m.nodes) {
        EXPECT_NEAR(dense.at(nid), 50.0 - 40.0 * x[0] / 2.0, 1e-9) << nid;
        EXPECT_NEAR(sparse.at(nid), dense.at(nid), 1e-9) << nid;
    }
    // Above the dense limit the tie applies as well.
    const Model big = tied_bars(150, 60);
    // 151 sections on the left and 61 on the right make 848 nodes, so the default call goes sparse
    // here.
    const auto T = solve_heat_conduction(big);
    for (const auto& [nid, x] : big.nodes) EXPECT_NEAR(T.at(nid), 50.0 - 20.0 * x[0], 1e-7) << nid;
}

TEST(HeatSolver, TieCouplingRules) {
    Model m = tied_bars(1, 1);
    // Slave on the centre of a unit square master face: four quarters.
    m.nodes[10001] = {1.0, 0.5, 0.5};
    auto c = heat::build_heat_tie_couplings(m, {});
    ASSERT_EQ(c.at(10001).size(), 4u);
    // The weights are the bilinear shape functions of the master face at the slave's position, and
    // at the centre each is 1/4.
    for (const auto& [mid, w] : c.at(10001)) EXPECT_NEAR(w, 0.25, 1e-12);
    // A fixed slave keeps its fixed temperature.
    c = heat::build_heat_tie_couplings(m, {{10001, 7.0}});
    EXPECT_EQ(c.count(10001), 0u);
    // A slave that is a node of its own master face has no self term.
    Model s = tied_bars(1, 1);
    s.surfaces["S"].faces.clear();
    // Node 5 is a corner of the master face {1, 4}. A coupling to itself would say T5 = T5, so no
    // entry may remain.
    s.surfaces["S"].nodes = {5};
    c = heat::build_heat_tie_couplings(s, {});
    EXPECT_EQ(c.count(5), 0u);
    // Chains are closed: a master that is itself a slave is replaced by its masters.
    Model ch = tied_bars(1, 1);
    ch.nodes[10001] = {1.0, 0.5, 0.5};
    SurfaceDef third{"T", {}, {}, {20001}};
    ch.nodes[20001] = {1.0, 0.3, 0.4};  // on the slave face of the first tie
    ch.surfaces["T"] = third;
    SurfaceDef far{"F", {{5001, 6}}, {1}, {}};
    ch.surfaces["F"] = far;
    TieDef t2;
    t2.slave = "T";
    t2.master = "F";
    ch.ties.push_back(t2);
    // Node 20001 is tied to nodes 10001 to 10004, which are slaves of the first tie. Their weights
    // are multiplied through to the left bar's nodes, and since each level sums to 1, the total
    // stays 1.
    c = heat::build_heat_tie_couplings(ch, {});
    ASSERT_EQ(c.count(20001), 1u);
    double total = 0.0;
    for (const auto& [mid, w] : c.at(20001)) total += w;
    EXPECT_NEAR(total, 1.0, 1e-12);
    // No master in the finished table may be a slave itself, so a user can apply the table in one
    // pass and in any order.
    for (const auto& [slave, terms] : c)
        for (const auto& [mid, w] : terms) EXPECT_EQ(c.count(mid), 0u) << slave << "->" << mid;
}

TEST(HeatSolver, FixedSlaveKeepsItsValueAndCyclesAreRefused) {
    Model m = tied_bars(3, 2);
    // A prescribed temperature wins over the tie, and it is compared exactly because it must not
    // pass through the solve. The other slave nodes stay coupled.
    m.node_values_a[10002] = 33.0;  // a slave node of the tie
    const auto dense = solve_heat_conduction(m, false);
    const auto sparse = solve_heat_conduction(m, true);
    for (const auto& T : {dense, sparse}) {
        EXPECT_EQ(T.at(10002), 33.0);
        EXPECT_NEAR(T.at(10001), T.at(13), 1e-12);  // still tied to the coincident master
    }
    for (const auto& [nid, t] : dense) EXPECT_NEAR(sparse.at(nid), t, 1e-9) << nid;
    // Each interface tied to the other: 5 -> 10001 -> 5.
    Model c = tied_bars(1, 1);
    TieDef back;
    back.slave = "M";
    back.master = "S";
    c.ties.push_back(back);
    for (const bool sparse : {false, true}) {
        try {
            solve_heat_conduction(c, sparse);
            // ADD_FAILURE does not leave the test as FAIL would, so the sparse path is still tried
            // when the dense one fails to refuse.
            ADD_FAILURE() << sparse;
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.keyword, "*TIE");
            EXPECT_NE(e.diagnostic.detail.find("传热绑定链成环"), std::string::npos) << e.diagnostic.detail;
        }
    }
}

TEST(HeatSolver, TieFacesOfQuadraticElementsRefused) {
    Model m = tied_bars(1, 1);
    // Only the slave side is made quadratic; one such element is enough for the refusal.
    m.elements[5001].type = "DC3D20";
    try {
        heat::build_heat_tie_couplings(m, {});
        FAIL();
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.keyword, "*TIE");
    }
}

TEST(ThermalField, GradientsAndFluxes) {
    Model m = bar_model(2, 2.0, 2.0);
    std::map<std::int32_t, double> T;
    for (const auto& [nid, x] : m.nodes) T[nid] = 3.0 * x[0] + 1.0;
    // Added after T was filled, so this node has neither a temperature nor an element. It must
    // still get an entry, with a zero gradient.
    m.nodes[999] = {9, 9, 9};
    const ThermalFieldResult r = compute_thermal_field_result(m, T, 1.0, 1);
    EXPECT_EQ(r.increment, 1);
    EXPECT_EQ(r.time, 1.0);
    for (const auto& [key, g] : r.elnodal_gradient) {
        // Flux is -k times the gradient: -2 * 3 = -6.
        EXPECT_NEAR(g[0], 3.0, 1e-12);
        EXPECT_NEAR(r.elnodal_flux.at(key)[0], -6.0, 1e-12);
    }
    // Two elements with eight nodes each. Values are kept per element and node, so the four shared
    // nodes count twice.
    EXPECT_EQ(r.elnodal_gradient.size(), 16u);
    EXPECT_NEAR(r.nodal_gradient.at(5)[0], 3.0, 1e-12);  // shared by both elements
    EXPECT_EQ(r.nodal_gradient.at(999), (std::array<double, 3>{0, 0, 0}));
    T[1] = std::nan("");
    EXPECT_THROW(compute_thermal_field_result(m, T, 1.0, 1), SolutionValidationError);
}

TEST(ThermalField, QuadraticElementsGetTheirOwnGradients) {
    Model m;
    std::int32_t id = 1;
    Element e;
    e.type = "DC3D20";
    const std::array<std::array<double, 3>, 20> nat = {{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                                        {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
                                                        {0, -1, -1},  {1, 0, -1},  {0, 1, -1}, {-1, 0, -1},
                                                        {0, -1, 1},   {1, 0, 1},   {0, 1, 1},  {-1, 0, 1},
                                                        {-1, -1, 0},  {1, -1, 0},  {1, 1, 0},  {-1, 1, 0}}};
    std::map<std::int32_t, double> T;
    for (const auto& p : nat) {
        m.nodes[id] = {p[0], 2 * p[1], p[2]};
        // Since y = 2 p[1], the term p[1] is y/2 and its slope is 0.5. At the eight corners x^2 is
        // 1 throughout, so interpolation from the corners alone would give no x-gradient; the
        // mid-edge nodes are what make 2x come out.
        T[id] = p[0] * p[0] + p[1];  // T = x^2 + y/2
        e.nodes.push_back(id++);
    }
    m.elements[1] = e;
    Material mat;
    mat.name = "M";
    mat.conductivity = 1.0;
    m.materials["M"] = mat;
    const ThermalFieldResult r = compute_thermal_field_result(m, T, 1.0, 1);
    for (std::int32_t n = 1; n <= 20; ++n) {
        const auto& x = m.nodes.at(n);
        EXPECT_NEAR(r.nodal_gradient.at(n)[0], 2 * x[0], 1e-12);
        EXPECT_NEAR(r.nodal_gradient.at(n)[1], 0.5, 1e-12);
    }
}

TEST(HeatSolver, EightHundredNodesStayDenseOneMoreGoesSparse) {
    // Isolated nodes make the system singular; the message tells the path apart.
    Model m = bar_model(198, 1.0, 1.0);  // 796 nodes
    fix_section(m, 1, 0, 1.0);
    // Four loose nodes bring the count to exactly 800, the last size solved dense. One more, added
    // below, moves the same model to the sparse path.
    for (int i = 0; i < 4; ++i) m.nodes[9000 + i] = {5.0 + i, 5, 5};
    ASSERT_EQ(m.nodes.size(), 800u);
    try {
        solve_heat_conduction(m);
        FAIL();
    } catch (const SolutionValidationError& e) {
        // The failure must come from the pivot check during factorization, not from a later check
        // for non-finite results.
        EXPECT_EQ(std::string(e.what()).find("[NONFINITE_RESULT]"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("稠密刚度矩阵出现近零主元 pivot="), std::string::npos) << e.what();
    }
    m.nodes[9004] = {9, 5, 5};
    try {
        solve_heat_conduction(m);
        FAIL();
    } catch (const SolutionValidationError& e) {
        // This error type belongs to the dense path, so seeing it at 801 nodes means the limit has
        // moved.
        FAIL() << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "稀疏热传导方程求解失败");
    }
}
