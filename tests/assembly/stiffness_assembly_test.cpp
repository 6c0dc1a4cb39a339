/*
 * Assembles the global stiffness of small block models by two roads, a dense matrix and a triplet
 * list, and checks that both give the same numbers and refuse the same input. The dense road takes
 * two steps: assemble_stiffness sums the element matrices, then apply_constraints_and_transforms
 * folds in constraints and puts tiny springs on rows without stiffness. The triplet road does its
 * work in one call, so the two can be compared only after the second dense step. Some tests read
 * the dense matrix between the steps on purpose. The thread count is OpenMP's global setting,
 * changed for one scope at a time.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/dense_assembly.hpp"
#include "assembly/element_stiffness.hpp"
#include "model/dof_map.hpp"
#include "assembly/triplet_assembly.hpp"
#include "fixtures/block_model.hpp"

namespace quellarion {
namespace {

using test::make_block;

// Interior and boundary nodes moved off the grid so element matrices differ.
Model distorted_block() {
    // The grid spacing is 1 and the shifts stay within 0.08, so the elements are distorted but
    // keep their shape well. The shifts depend on the node id alone, so every run gets the same
    // mesh.
    Model m = make_block(3, 2, 2, 3.0, 2.0, 2.0);
    for (auto& [id, xyz] : m.nodes) {
        xyz[0] += 0.08 * std::sin(1.3 * id);
        xyz[1] += 0.06 * std::cos(0.7 * id);
        xyz[2] += 0.05 * std::sin(2.1 * id + 0.4);
    }
    return m;
}

// Triplets may repeat a position, and their values add up, stored row by row. An index outside the
// matrix is reported as a failure of the calling test.
std::vector<double> densify(const TripletList& trips, int n) {
    std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0);
    for (const Triplet& t : trips) {
        EXPECT_GE(t.row, 0);
        EXPECT_LT(t.row, n);
        EXPECT_GE(t.col, 0);
        EXPECT_LT(t.col, n);
        K[static_cast<std::size_t>(t.row) * n + t.col] += t.value;
    }
    return K;
}

double max_abs(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s = std::max(s, std::abs(x));
    return s;
}

// Sets the OpenMP thread count and puts the old one back at the end of the scope, also when an
// exception leaves it, as in the test with a missing section.
class ThreadCount {
public:
    explicit ThreadCount(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

TripletList trips_with_threads(const Model& m, const DofMap& map, int threads) {
    ThreadCount tc(threads);
    AffineConstraints none;
    TripletList trips;
    assemble_sparse_trips(KernelContext{}, m, map, none, trips);
    return trips;
}

TEST(StiffnessAssembly, DenseAndTripletRoadsGiveOneMatrixOnAnyThreadCount) {
    const Model m = distorted_block();
    const DofMap map = build_dof_map(m);
    Matrix K = assemble_stiffness(KernelContext{}, m, map, false);
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    apply_constraints_and_transforms(KernelContext{}, K, f, m, map);
    const double scale = max_abs(K.data);
    // The tolerance below is a fraction of the largest entry, so it has a meaning only if the
    // matrix is not all zero.
    ASSERT_GT(scale, 0.0);

    for (int threads : {1, 2, 4, 7}) {
        SCOPED_TRACE(threads);
        const std::vector<double> Kt = densify(trips_with_threads(m, map, threads), map.ndof);
        double diff = 0.0;
        for (std::size_t i = 0; i < Kt.size(); ++i) diff = std::max(diff, std::abs(Kt[i] - K.data[i]));
        EXPECT_LT(diff, 1e-12 * scale);
    }
    // The assembled matrix is symmetric.
    const int n = K.rows;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_NEAR(K.data[i * n + j], K.data[j * n + i], 1e-12 * scale);
}

TEST(StiffnessAssembly, RowsWithoutStiffnessGetATinySpring) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.rotations_needed = true;    // solid nodes in a 6-DOF map
    m.nodes[50] = {4, 4, 4};      // a node no element uses
    const DofMap map = build_dof_map(m);
    ASSERT_EQ(map.dofs_per_node, 6);
    const TripletList trips = trips_with_threads(m, map, 2);
    const std::vector<double> Kt = densify(trips, map.ndof);

    Matrix K = assemble_stiffness(KernelContext{}, m, map, false);
    // The floor of 1.0 keeps the spring from vanishing in a soft model: with a largest diagonal of
    // 0.2 it is still 1e-10. The maximum is taken before the next step changes the diagonal.
    double s = 1.0;
    for (int i = 0; i < K.rows; ++i) s = std::max(s, std::abs(K.data[i * K.cols + i]));
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    apply_constraints_and_transforms(KernelContext{}, K, f, m, map);

    const int idle = map.node_index.at(50);
    for (int i = 0; i < map.ndof; ++i) {
        // Positions 3 to 5 within a node are DOFs 4 to 6, to which solids give no stiffness.
        const bool rotation = i % 6 > 2;
        const bool unused = i / 6 == idle;
        const double kii = Kt[static_cast<std::size_t>(i) * map.ndof + i];
        // Both roads must use the same spring, 1e-10 times the largest diagonal, or their matrices
        // would differ on these rows.
        if (rotation || unused) {
            EXPECT_DOUBLE_EQ(kii, 1e-10 * s) << "dof " << i;
            EXPECT_DOUBLE_EQ(K.data[static_cast<std::size_t>(i) * K.cols + i], 1e-10 * s);
        } else {
            // A translation that elements hold stays far above the spring, so no real stiffness
            // was taken for an empty row.
            EXPECT_GT(kii, 1e-3 * s) << "dof " << i;
        }
    }
}

TEST(StiffnessAssembly, ElementWithoutSectionIsReportedByEveryRoad) {
    Model m = make_block(2, 2, 1, 2, 2, 1);
    // The set lists elements 1 to 4 in order, so index 2 is element 3.
    m.elsets["ALL"].erase(m.elsets["ALL"].begin() + 2);  // element 3 loses its section
    const DofMap map = build_dof_map(m);
    for (int threads : {1, 4}) {
        // Caught by hand because the text matters too: it must name element 3 on one thread and on
        // four. OpenMP does not let an exception leave a parallel region, so an error raised in
        // one has to be carried out to the caller.
        try {
            trips_with_threads(m, map, threads);
            ADD_FAILURE() << "accepted with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "单元未找到材料截面: 3");
        }
    }
    try {
        assemble_stiffness(KernelContext{}, m, map, false);
        ADD_FAILURE() << "dense road accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "单元未找到材料截面: 3");
    }
}

TEST(StiffnessAssembly, UnknownAndStructuralTypesAreRefused) {
    for (const char* type : {"DC3D8", "SAXA12"}) {
        SCOPED_TRACE(type);
        Model m = make_block(1, 1, 1, 1, 1, 1);
        // Nodes and section stay valid, so the type name is the sole cause of the refusal.
        m.elements.at(1).type = type;
        const DofMap map = build_dof_map(m);
        EXPECT_THROW(trips_with_threads(m, map, 2), std::runtime_error);
        EXPECT_THROW(assemble_stiffness(KernelContext{}, m, map, false), std::runtime_error);
    }
}

TEST(StiffnessAssembly, MatrixOfTheWrongSizeIsRefused) {
    Matrix K;
    K.rows = K.cols = 24;
    K.data.assign(576, 0.0);
    std::vector<int> edofs(24);
    for (int i = 0; i < 24; ++i) edofs[i] = i;
    // 24 DOFs need 24 * 24 = 576 values, and this has one too few. The zero matrix checked next
    // shows that the size is tested before anything is written.
    EXPECT_THROW(scatter_ke(K, edofs, std::vector<double>(575, 1.0)), std::runtime_error);
    EXPECT_EQ(max_abs(K.data), 0.0);
    scatter_ke(K, edofs, std::vector<double>(576, 1.0));
    scatter_ke(K, edofs, std::vector<double>(576, 1.0));
    EXPECT_EQ(K.data[5 * 24 + 7], 2.0);  // entries add up
}

// A MASS element has no section here, yet it raises no error and adds nothing to the stiffness.
TEST(StiffnessAssembly, SkippedElementsAndEmptyModel) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.nodes[20] = {3, 0, 0};
    Element mass;
    mass.type = "MASS";
    mass.nodes = {20};
    m.elements[2] = mass;
    const DofMap map = build_dof_map(m);
    Matrix K = assemble_stiffness(KernelContext{}, m, map, false);
    const int idle = map.node_index.at(20);
    // Stepping by cols + 1 walks down the diagonal. The values are exactly zero because the tiny
    // springs come with the later step, which is not called here.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(K.data[(idle * 3 + c) * (K.cols + 1)], 0.0);

    // Starts with a leftover entry to show that the call empties the list, even for a model
    // without elements.
    TripletList trips{{0, 0, 1.0}};
    assemble_sparse_trips(KernelContext{}, Model{}, build_dof_map(Model{}), AffineConstraints{}, trips);
    EXPECT_TRUE(trips.empty());
}

TEST(StiffnessAssembly, ConstraintSetsAreNotSilentlyIgnored) {
    // An equation is folded in: its slave row becomes an identity row and its
    // stiffness lands on the master.
    Model m = make_block(1, 1, 1, 1, 1, 1);
    EquationDef eq;
    // States u1(node 2) = u1(node 3). The DOF of the first term is the slave, and the second is
    // the master.
    eq.terms = {{2, 1, 1.0}, {3, 1, -1.0}};
    m.equations.push_back(eq);
    const DofMap map = build_dof_map(m);
    const int slave = 3 * map.node_index.at(2);
    const int master = 3 * map.node_index.at(3);
    Matrix K = assemble_stiffness(KernelContext{}, m, map, false);
    const int n = K.rows;
    // Kept from before the fold, which changes the matrix in place, so that the growth can be
    // measured.
    const double k_master = K.data[static_cast<std::size_t>(master) * n + master];
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    apply_constraints_and_transforms(KernelContext{}, K, f, m, map);
    EXPECT_EQ(K.data[static_cast<std::size_t>(slave) * n + slave], 1.0);
    for (int j = 0; j < n; ++j) {
        if (j != slave) {
            EXPECT_EQ(K.data[static_cast<std::size_t>(slave) * n + j], 0.0);
        }
    }
    EXPECT_GT(K.data[static_cast<std::size_t>(master) * n + master], k_master);

    // A tie whose surfaces the model lacks binds nothing and is no error.
    Model tied = make_block(1, 1, 1, 1, 1, 1);
    TieDef tie;
    tie.slave = "S";
    tie.master = "M";
    tied.ties.push_back(tie);
    // The map of the first model fits here as well, since both blocks have the same nodes.
    Matrix Kt = assemble_stiffness(KernelContext{}, tied, map, false);
    std::vector<double> ft(static_cast<std::size_t>(map.ndof), 0.0);
    EXPECT_NO_THROW(apply_constraints_and_transforms(KernelContext{}, Kt, ft, tied, map));
}

// A model is plastic only through the material of an element that bears
// stiffness: a plastic material that no such element uses does not count.
TEST(StiffnessAssembly, PlasticModelMeansAnElementWithAPlasticMaterial) {
    Material plastic;
    plastic.name = "SOFT";
    plastic.youngs_modulus = 1000.0;
    plastic.poisson_ratio = 0.3;
    plastic.inelastic = true;
    // Pairs of stress and plastic strain: yield starts at 250 and hardens to 300 at a strain of
    // 0.1.
    plastic.plastic_points = {{250.0, 0.0}, {300.0, 0.1}};
    struct Case {
        const char* what;
        bool add_material;
        const char* assigned_set;  // the set the plastic material's section covers, if any
        bool expected;
    };
    const Case cases[] = {
        {"no plastic material", false, nullptr, false},
        {"plastic material without a section", true, nullptr, false},
        {"plastic material on a spring only", true, "SPRINGS", false},
        {"plastic material on one element", true, "ONE", true},
    };
    for (const Case& c : cases) {
        Model m = make_block(3, 2, 2, 3.0, 2.0, 2.0);
        Element spring;
        spring.type = "SPRING1";
        spring.nodes = {1};
        // The block has 3 * 2 * 2 = 12 elements, so id 100 is free and id 5 exists.
        m.elements[100] = spring;
        m.elsets["SPRINGS"] = {100};
        m.elsets["ONE"] = {5};
        if (c.add_material) m.materials["SOFT"] = plastic;
        if (c.assigned_set) {
            // The first section that lists an element decides its material.
            auto& all = m.elsets["ALL"];
            // Element 5 has to leave ALL, or the block's own section could claim it first and the
            // plastic one would have no effect. The spring was never in ALL and needs no such
            // step.
            if (std::string(c.assigned_set) == "ONE") all.erase(std::find(all.begin(), all.end(), 5));
            m.section_materials[c.assigned_set] = "SOFT";
        }
        EXPECT_EQ(model_uses_plastic_elements(m), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quellarion
