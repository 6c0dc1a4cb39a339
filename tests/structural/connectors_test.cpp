// Connector elements built in code: the stiffness each connection type adds,
// the frame and the nodal transforms, reference loads, stops and tables, the
// viscous stiffness and the result rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/dense_assembly.hpp"
#include "assembly/node_transforms.hpp"
#include "assembly/triplet_assembly.hpp"
#include "materials/linalg.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/step_kernel_state.hpp"
#include "assembly/connector_equations.hpp"
#include "structural/connector_laws.hpp"

namespace quellarion {
namespace {

// Penalty of a model without materials: 1e6 x 1e5 x the typical length.
double penalty_of(double length) { return 1e6 * 1e5 * std::max(length, 1e-6); }

// Numbers the nodes in the order the model lists them, so an equation is node index times per_node
// plus component. The literal indices in the tests rely on node 1 coming first: node 2 starts at 3
// with three values per node and at 6 with six.
DofMap dofs(const Model& m, int per_node) {
    DofMap d;
    d.dofs_per_node = per_node;
    for (const auto& [id, x] : m.nodes) {
        d.node_index[id] = static_cast<std::int32_t>(d.node_ids.size());
        d.node_ids.push_back(id);
    }
    d.ndof = static_cast<std::int32_t>(d.node_ids.size()) * per_node;
    return d;
}

// One CONN3D2 element 1 from node 1 at the origin to node 2 at `x2`.
Model connector_model(const std::vector<std::string>& types, std::array<double, 3> x2 = {1.0, 0.0, 0.0}) {
    // The set name "C" serves both as the key of the section and as its elset, and tests reach the
    // section through it to add an orientation or a behaviour. No material is defined, which is
    // the case penalty_of covers.
    Model m;
    m.nodes[1] = {0.0, 0.0, 0.0};
    m.nodes[2] = x2;
    Element e;
    e.type = "CONN3D2";
    e.nodes = {1, 2};
    m.elements[1] = e;
    m.elsets["C"] = {1};
    ConnectorSectionDef s;
    s.elset = "C";
    s.connection_types = types;
    m.connector_sections["C"] = s;
    return m;
}

// Links the section to a behaviour named "B" and returns a reference into the model, so values set
// through it take effect in m. The reference must not outlive the model.
ConnectorElas& behaviour(Model& m) {
    m.connector_sections["C"].behavior = "B";
    ConnectorElas& b = m.connector_behaviors["B"];
    b.name = "B";
    return b;
}

// rate: 1/dt of a viscous increment, 0 outside one.
Matrix dense(const Model& m, const DofMap& d, double rate = 0.0) {
    // The connector routine adds to what the matrix holds and refuses one of the wrong size, so it
    // is sized to ndof and zeroed first.
    Matrix K;
    K.rows = K.cols = d.ndof;
    K.data.assign(static_cast<std::size_t>(d.ndof) * static_cast<std::size_t>(d.ndof), 0.0);
    add_connector_stiffness(K, m, d, rate);
    return K;
}

// Entries with the same row and column are summed, as an assembly may emit several for one
// position. The result is row-major, so entry (r, c) sits at r * n + c.
std::vector<double> from_triplets(const TripletList& t, int n) {
    std::vector<double> K(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    for (const Triplet& x : t) K[static_cast<std::size_t>(x.row) * static_cast<std::size_t>(n) +
                                 static_cast<std::size_t>(x.col)] += x.value;
    return K;
}

// Reads the row-major storage that dense() fills.
double at(const Matrix& K, int r, int c) {
    return K.data[static_cast<std::size_t>(r) * static_cast<std::size_t>(K.cols) + static_cast<std::size_t>(c)];
}

// Equal stiffness k on three orthonormal axes is k times the identity in any frame, so the turned
// orientation must not show in the matrix.
TEST(ConnectorStiffness, JoinIsThePenaltyOnEveryAxisInAnyFrame) {
    Model m = connector_model({"JOIN"}, {0.6, 0.8, 0.0});
    OrientationDef o;
    o.axes = {0.6, 0.8, 0.0, -0.8, 0.6, 0.0, 0.0, 0.0, 1.0};
    m.orientations["O"] = o;
    m.connector_sections["C"].orientation = "O";
    const DofMap d = dofs(m, 3);
    const Matrix K = dense(m, d);
    // The node distance is sqrt(0.36 + 0.64) = 1, hence k = 1e11.
    const double k = penalty_of(1.0);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            // r % 3 is the component and r / 3 the node: (0, 0) gives k, (0, 3) gives -k, and (0,
            // 1) gives zero.
            const double expect = (r % 3 == c % 3) ? (r / 3 == c / 3 ? k : -k) : 0.0;
            EXPECT_NEAR(at(K, r, c), expect, 1e-9 * k) << r << "," << c;
        }
}

// The element runs along global x, which is axis 1 here, so the free rotation is index 6 + 3 = 9
// and the held ones are 10 and 11.
TEST(ConnectorStiffness, HingeIsFreeAboutAxisOneAndStiffAboutTwo) {
    Model m = connector_model({"HINGE"});
    const DofMap d = dofs(m, 6);
    const Matrix K = dense(m, d);
    const double k = penalty_of(1.0);
    EXPECT_EQ(at(K, 9, 9), 0.0);   // node 2, rotation about x
    EXPECT_NEAR(at(K, 10, 10), k, 1e-9 * k);
    EXPECT_NEAR(at(K, 11, 11), k, 1e-9 * k);
    EXPECT_NEAR(at(K, 6, 6), k, 1e-9 * k);
    // The penalty acts on the relative rotation, so it also ties node 2 to the same rotation of
    // node 1, at index 4, with the opposite sign.
    EXPECT_NEAR(at(K, 10, 4), -k, 1e-9 * k);
    // Without rotations the rotational components are left out.
    const DofMap d3 = dofs(m, 3);
    EXPECT_NO_THROW(dense(m, d3));
}

// The stiffness of a spring is k n n^T with n the unit vector between the nodes. Here n = (0.7071,
// 0.7071, 0), so each x and y entry has size 300 * 0.5 = 150.
TEST(ConnectorStiffness, AxialEqualsASpringAlongTheElement) {
    const double s = std::sqrt(0.5);
    Model m = connector_model({"AXIAL"}, {2.0 * s, 2.0 * s, 0.0});
    behaviour(m).stiffness[0] = 300.0;
    const DofMap d = dofs(m, 6);
    const Matrix K = dense(m, d);
    const std::array<double, 3> n{s, s, 0.0};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double kk = 300.0 * n[static_cast<std::size_t>(a)] * n[static_cast<std::size_t>(b)];
            EXPECT_NEAR(at(K, 6 + a, 6 + b), kk, 1e-9);
            EXPECT_NEAR(at(K, a, 6 + b), -kk, 1e-9);
            EXPECT_NEAR(at(K, a, b), kk, 1e-9);
        }
    // Rows and columns of the rotations must stay exactly zero, since an axial connector acts on
    // translations alone.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c)
            if (r % 6 >= 3 || c % 6 >= 3) {
                EXPECT_EQ(at(K, r, c), 0.0);
            }
}

// The dense and the triplet assembly must give the same matrix. Different stiffnesses per
// component, damping with a nonzero rate and a turned frame make a swapped component or axis
// visible.
TEST(ConnectorStiffness, DenseEqualsTripletsForEveryConnectionType) {
    const char* types[] = {"AXIAL", "CARTESIAN", "SLOT", "JOIN", "CARDAN", "ROTATION", "REVOLUTE", "UNIVERSAL",
                           "HINGE", "UJOINT", "CYLINDRICAL", "TRANSLATOR", "BEAM", "WELD", "BUSHING"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        Model m = connector_model({type}, {1.0, 2.0, -0.5});
        ConnectorElas& b = behaviour(m);
        for (std::size_t c = 0; c < 6; ++c) {
            b.stiffness[c] = 10.0 * static_cast<double>(c + 1);
            b.damping[c] = 3.0;
        }
        OrientationDef o;
        // The three rows are orthonormal and right-handed, and none lies along the element.
        o.axes = {0.0, 0.6, 0.8, 0.0, -0.8, 0.6, 1.0, 0.0, 0.0};
        const std::string name(1, 'O');
        m.orientations[name] = o;
        m.connector_sections.at("C").orientation = name;
        const double rate = 4.0;
        for (int per_node : {3, 6}) {
            const DofMap d = dofs(m, per_node);
            const Matrix K = dense(m, d, rate);
            AffineConstraints none;
            none.close();
            TripletList t;
            add_connector_triplets(t, m, d, none, rate);
            const std::vector<double> Kt = from_triplets(t, d.ndof);
            double scale = 0.0;
            for (double v : K.data) scale = std::max(scale, std::abs(v));
            EXPECT_GT(scale, 0.0);
            // The tolerance follows the largest entry, because penalties near 1e11 and stiffnesses
            // of 10 to 60 occur in one matrix.
            for (std::size_t i = 0; i < Kt.size(); ++i) EXPECT_NEAR(K.data[i], Kt[i], 1e-12 * scale) << i;
        }
    }
}

TEST(ConnectorStiffness, ViscousIncrementAddsDampingOverDt) {
    Model m = connector_model({"CARTESIAN"});
    ConnectorElas& b = behaviour(m);
    b.stiffness[0] = 100.0;
    b.damping[0] = 20.0;
    const DofMap d = dofs(m, 3);
    // A rate of zero leaves the elastic 100; a rate of 10 adds 20 * 10 and gives 300.
    EXPECT_DOUBLE_EQ(at(dense(m, d), 3, 3), 100.0);
    EXPECT_DOUBLE_EQ(at(dense(m, d, 10.0), 3, 3), 300.0);
    const TripletList c = connector_damping_triplets(m, d);
    // The damping triplets hold the plain coefficient, without the rate. Row 3, column 0 couples
    // node 2 to node 1 along x, hence the minus sign.
    EXPECT_DOUBLE_EQ(from_triplets(c, d.ndof)[3 * 6 + 0], -20.0);
    // A constrained component keeps no damping.
    Model held = connector_model({"JOIN"});
    behaviour(held).damping = {5.0, 5.0, 5.0, 5.0, 5.0, 5.0};
    EXPECT_TRUE(connector_damping_triplets(held, dofs(held, 3)).empty());
}

// The assemblies take the viscous rate from the step state of their context;
// without one (a kernel called outside a run) no damping joins the stiffness.
TEST(ConnectorStiffness, AssembliesTakeTheRateFromTheStepState) {
    // The context keeps only a pointer to the step state, so the state has to live as long as the
    // context is used.
    Model m = connector_model({"CARTESIAN"});
    ConnectorElas& b = behaviour(m);
    b.stiffness[0] = 100.0;
    b.damping[0] = 20.0;
    const DofMap d = dofs(m, 3);
    AffineConstraints none;
    none.close();
    StepKernelState viscous;
    // This is 1 / dt, so 10 stands for an increment of 0.1 and the diagonal becomes 100 + 20 * 10
    // = 300.
    viscous.connector_inv_dt = 10.0;
    KernelContext in_increment;
    in_increment.step_state = &viscous;
    struct Case {
        const char* name;
        const KernelContext* ctx;
        double k;
    };
    const KernelContext outside;
    const Case cases[] = {{"no step state", &outside, 100.0}, {"viscous increment", &in_increment, 300.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(at(assemble_stiffness(*c.ctx, m, d, false), 3, 3), c.k);
        TripletList t;
        assemble_sparse_trips(*c.ctx, m, d, none, t);
        // Entry (3, 3) of the 6 x 6 matrix, the x translation of node 2, as in the dense check
        // above.
        EXPECT_DOUBLE_EQ(from_triplets(t, d.ndof)[3 * 6 + 3], c.k);
    }
}

// A transform on node 2 alone must change the coefficients on that node's equations. The
// transformed x axis is global y and the second axis is global -x.
TEST(ConnectorStiffness, NodalTransformGivesTransposedAxes) {
    Model m = connector_model({"CARTESIAN"});
    TransformDef t;
    t.nset = "N2";
    t.a = {0.0, 1.0, 0.0};
    t.b = {-1.0, 0.0, 0.0};
    m.nsets["N2"] = {2};
    m.transforms.push_back(t);
    const NodeTransforms T = build_node_transforms(m);
    ASSERT_TRUE(T.count(2));
    const auto& R = T.at(2);
    const DofMap d = dofs(m, 3);
    // Counts the calls, since the checks inside the callback would pass unnoticed if it were never
    // called.
    int seen = 0;
    for_connector_components(m, d, [&](int j, const ConnectorElementData&, std::int32_t, const std::vector<int>& eqs,
                                       const std::vector<double>& coefs) {
        std::array<double, 3> e{};
        e[static_cast<std::size_t>(j)] = 1.0;
        std::array<double, 3> expect{};  // T^T e
        // With e the unit vector of component j this picks three stored values in a row: for j = 1
        // they are R[3], R[4] and R[5].
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t r = 0; r < 3; ++r) expect[k] += R[3 * r + k] * e[r];
        std::array<double, 3> got{};
        // Equations from 3 on belong to node 2. Summing the coefficients makes the check
        // independent of their order.
        for (std::size_t a = 0; a < eqs.size(); ++a)
            if (eqs[a] >= 3) got[static_cast<std::size_t>(eqs[a] - 3)] += coefs[a];
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expect[k], 1e-14);
        ++seen;
    });
    EXPECT_EQ(seen, 3);
}

TEST(ConnectorStiffness, ArmCouplingTiesTranslationsToTheFirstNodeRotations) {
    // The arm from node 1 to node 2 is (0, 2, 0). Six values per node are needed, as the coupling
    // falls on rotations of node 1.
    Model m = connector_model({"CARTESIAN"}, {0.0, 2.0, 0.0});
    const DofMap d = dofs(m, 6);
    bool coupled = false;
    for_connector_components(m, d, [&](int j, const ConnectorElementData&, std::int32_t, const std::vector<int>& eqs,
                                       const std::vector<double>& coefs) {
        if (j != 0) return;
        // u along x measured against a rigid arm of length 2 along y: -(d x e) = (0, 0, 2) on theta1.
        for (std::size_t a = 0; a < eqs.size(); ++a)
            if (eqs[a] == 5) coupled = std::abs(coefs[a] - 2.0) < 1e-14;
    });
    EXPECT_TRUE(coupled);
}

TEST(ConnectorLoads, AReferenceSettlesItsComponent) {
    // The current length is 2 and the reference 2.5, so the load is 50 * 0.5 = 25 on node 2 and
    // -25 on node 1.
    Model m = connector_model({"AXIAL"}, {2.0, 0.0, 0.0});
    ConnectorElas& b = behaviour(m);
    b.stiffness[0] = 50.0;
    b.constitutive_reference = true;
    b.reference_given[0] = true;
    b.reference[0] = 2.5;
    const DofMap d = dofs(m, 3);
    std::vector<double> f(6, 0.0);
    add_connector_loads(f, m, d);
    // Node 1 held: 50 u = 50 (2.5 - 2) puts the length at its reference.
    EXPECT_DOUBLE_EQ(f[3] / at(dense(m, d), 3, 3), 0.5);
    EXPECT_DOUBLE_EQ(f[0], -25.0);
    // Two nodes with three values each need six entries; a vector of five must be refused, and so
    // must a 5 x 5 matrix.
    std::vector<double> small(5, 0.0);
    EXPECT_THROW(add_connector_loads(small, m, d), std::invalid_argument);
    Matrix wrong;
    wrong.rows = wrong.cols = 5;
    wrong.data.assign(25, 0.0);
    EXPECT_THROW(add_connector_stiffness(wrong, m, d, 0.0), std::invalid_argument);
}

// The element lies along y, so index 4 is the motion of node 2 along it. The length falls to 0.8,
// below the stop at 0.9, and the force is 1e11 * (0.8 - 0.9) = -1e10, with the opposite sign on
// node 1.
TEST(ConnectorForces, AStopPushesBackByItsStiffnessTimesTheViolation) {
    Model m = connector_model({"AXIAL"}, {0.0, 1.0, 0.0});
    ConnectorElas& b = behaviour(m);
    b.lower_given[0] = true;
    b.stop_lower[0] = 0.9;
    // A stop alone makes the connector nonlinear, although no stiffness is given.
    ASSERT_TRUE(model_has_nonlinear_connectors(m));
    const DofMap d = dofs(m, 3);
    std::vector<double> u(6, 0.0);
    u[4] = -0.2;  // 20 % shorter
    std::vector<double> f(6, 0.0);
    AffineConstraints none;
    none.close();
    TripletList t;
    add_connector_nonlinear_force_and_triplets(KernelContext{}, f, &t, m, d, none, u);
    const double ks = penalty_of(1.0);
    EXPECT_NEAR(f[4], ks * (0.8 - 0.9), 1e-6 * ks);
    EXPECT_NEAR(f[1], -ks * (0.8 - 0.9), 1e-6 * ks);
    EXPECT_NEAR(from_triplets(t, 6)[4 * 6 + 4], ks, 1e-6 * ks);
    // Inside the stop nothing acts.
    u[4] = -0.05;
    // The routine adds to f, so the earlier force has to be cleared. The length is now 0.95, above
    // the stop, and the null pointer asks for the force without triplets.
    f.assign(6, 0.0);
    add_connector_nonlinear_force_and_triplets(KernelContext{}, f, nullptr, m, d, none, u);
    EXPECT_EQ(f[4], 0.0);
}

TEST(ConnectorForces, TableLawAtBetweenAndBeyondItsPoints) {
    // Each pair is force first, then motion. The slopes are 10 below zero and 30 above it.
    const ConnectorElementData::Table t = {{-10.0, -1.0}, {0.0, 0.0}, {30.0, 1.0}};
    struct Case {
        bool extrapolate;
        double x, F, K;
    };
    // Without extrapolation the end force is held and the stiffness is zero, already at the last
    // point x = 1. With it the end slope goes on: at x = 3 the force is 30 + 30 * 2 = 90, and at x
    // = -2 it is -10 - 10 = -20.
    const Case cases[] = {{false, -2.0, -10.0, 0.0}, {true, -2.0, -20.0, 10.0}, {false, 0.5, 15.0, 30.0},
                          {false, 1.0, 30.0, 0.0},   {false, 3.0, 30.0, 0.0},   {true, 3.0, 90.0, 30.0},
                          {false, -0.5, -5.0, 10.0}};
    for (const Case& c : cases) {
        double F = 0.0, K = 0.0;
        connector_nonlinear_force(t, c.extrapolate, c.x, F, K);
        EXPECT_DOUBLE_EQ(F, c.F) << c.x;
        EXPECT_DOUBLE_EQ(K, c.K) << c.x;
    }
    double F = 7.0, K = 1.0;
    // One point has no slope to extend, so its force holds everywhere with zero stiffness even
    // when extrapolation is on.
    connector_nonlinear_force({{4.0, 1.0}}, true, 9.0, F, K);
    EXPECT_EQ(F, 4.0);
    EXPECT_EQ(K, 0.0);
    // A marker value: a motion that is not a number must leave F as the caller set it.
    F = 7.0;
    connector_nonlinear_force(t, false, std::nan(""), F, K);
    EXPECT_EQ(F, 7.0);
}

TEST(ConnectorResults, RowsCarryMotionForceAndDampingForce) {
    // The two types together fill all six components, translations 1 to 3 from the first and
    // rotations 4 to 6 from the second, so six rows are expected.
    Model m = connector_model({"CARTESIAN", "CARDAN"});
    ConnectorElas& b = behaviour(m);
    b.stiffness[0] = 100.0;
    b.damping[0] = 4.0;
    const DofMap d = dofs(m, 6);
    std::vector<double> u(12, 0.0), u0(12, 0.0);
    u[6] = 0.3;
    u0[6] = 0.1;
    const auto rows = connector_component_results(m, d, u, u0, 10.0);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].component, 1);
    EXPECT_EQ(rows[0].element, 1);
    // Motion counts from the starting position, so the initial distance of 1 is not in it. The
    // force 100 * 0.3 = 30 leaves out damping, which has its own field: 4 * (0.3 - 0.1) * 10 = 8.
    EXPECT_DOUBLE_EQ(rows[0].motion, 0.3);
    EXPECT_DOUBLE_EQ(rows[0].force, 30.0);
    EXPECT_NEAR(rows[0].damping_force, 0.2 * 4.0 * 10.0, 1e-12);
    EXPECT_EQ(rows[5].component, 6);
    // A displacement vector shorter than the 12 equations must throw and not be read past its end.
    std::vector<double> short_u(3, 0.0);
    EXPECT_THROW(connector_component_results(m, d, short_u, u0, 1.0), std::out_of_range);
}

TEST(ConnectorData, FramesAndKindsOfTheSection) {
    Model m = connector_model({"AXIAL"}, {0.0, 3.0, 0.0});
    ConnectorElementData data;
    ASSERT_TRUE(get_connector_element_data(m, 1, m.elements.at(1), data));
    // The first axis follows the element, here global y. The second is global x, and the third is
    // their cross product, (0, 0, -1), which keeps the frame right-handed.
    const std::array<std::array<double, 3>, 3> expect{{{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}}};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(data.axes[r][c], expect[r][c], 1e-15);
    Model beam = connector_model({"CARTESIAN", "BEAM"});
    ConnectorElementData bd;
    ASSERT_TRUE(get_connector_element_data(beam, 1, beam.elements.at(1), bd));
    // BEAM holds all six components, so the penalty must stand on each of them even though
    // CARTESIAN is named first.
    for (double k : bd.component_stiffness) EXPECT_DOUBLE_EQ(k, penalty_of(1.0));
    // An orientation named in quotes with an instance prefix.
    Model q = connector_model({"CARTESIAN"});
    OrientationDef o;
    o.axes = {0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    q.orientations["ORI"] = o;
    // The lookup must drop the blanks, the quotes and the prefix up to the dot, and ignore case,
    // to reach "ORI".
    q.connector_sections["C"].orientation = " 'Part-1.ori' ";
    ConnectorElementData qd;
    ASSERT_TRUE(get_connector_element_data(q, 1, q.elements.at(1), qd));
    // The element runs along x, so a first axis along y can only come from the orientation.
    EXPECT_EQ(qd.axes[0][1], 1.0);
    Element one;
    one.type = "CONN3D2";
    one.nodes = {1};
    // An element with one node is answered with false and not with an exception, so callers have
    // to check the result before using the data.
    EXPECT_FALSE(get_connector_element_data(m, 1, one, data));
}

}  // namespace
}  // namespace quellarion
