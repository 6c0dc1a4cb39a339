/*
 * Checks solve_linear and the assembly steps that feed it against answers worked out by hand. The
 * SolveLinear tests pass small matrices straight in and pin how prescribed DOFs, bad sizes and
 * singular systems are handled. The LinearStatic tests go the whole way: a block model is numbered
 * by build_dof_map, prescribed_dofs reads the supports, stiffness and load are assembled,
 * constraints are applied to both, and only then is the system solved. Boundary values and loads
 * must be in the model before that chain starts. Node k of the map owns entries 3k to 3k+2 of the
 * solution.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "assembly/affine_constraints.hpp"
#include "assembly/dense_assembly.hpp"
#include "assembly/dense_solve.hpp"
#include "model/kernel_context.hpp"
#include "model/dof_map.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "assembly/triplet_assembly.hpp"
#include "fixtures/block_model.hpp"
#include "results/solution_validation.hpp"
#include "solvers/sparse_solve.hpp"

namespace quellarion {
namespace {

using test::block_node;
using test::make_block;

// Takes the entries row by row, so entry (r, c) sits at data[r * n + c]. The length of data is not
// checked against n * n here.
Matrix matrix(int n, std::vector<double> data) {
    Matrix K;
    K.rows = K.cols = n;
    K.data = std::move(data);
    return K;
}

// The known u0 = 1 goes to the right-hand side of the free row: 2 u1 = 0 + 1 * 1, hence u1 = 0.5.
// Without that shift u1 would come out as 0.
TEST(SolveLinear, PrescribedValueMovesTheLoad) {
    const Matrix K = matrix(2, {2, -1, -1, 2});
    const std::vector<double> u = solve_linear(K, {0, 0}, {0}, {1.0});
    ASSERT_EQ(u.size(), 2u);
    EXPECT_DOUBLE_EQ(u[0], 1.0);
    EXPECT_DOUBLE_EQ(u[1], 0.5);
}

TEST(SolveLinear, EveryDofPrescribedNeedsNoFactorisation) {
    // A singular matrix is never factorised when nothing is free.
    const Matrix K = matrix(2, {0, 0, 0, 0});
    // The result is ordered by DOF, not by list position: value 3 belongs to DOF 1 and value 4 to
    // DOF 0, which gives {4, 3}.
    EXPECT_EQ(solve_linear(K, {1, 1}, {1, 0}, {3.0, 4.0}), (std::vector<double>{4.0, 3.0}));
    EXPECT_TRUE(solve_linear(Matrix{}, {}, {}, {}).empty());
}

// A values list longer than the DOF list is accepted: the 9.0 has no DOF to pair with and must not
// change a single bit of the result. A shorter one is refused, as a later test shows.
TEST(SolveLinear, ValuesBeyondThePrescribedListAreUnused) {
    const Matrix K = matrix(2, {2, -1, -1, 2});
    EXPECT_EQ(solve_linear(K, {0, 0}, {0}, {1.0, 9.0}), solve_linear(K, {0, 0}, {0}, {1.0}));
}

// Values travel with their DOFs when the list is reordered, and the results must match exactly,
// not just within a tolerance. Row 1, for example, reads 4 u1 = 2 + 0.5 - 0.25, so u1 = 0.5625.
TEST(SolveLinear, OrderOfThePrescribedListDoesNotMatter) {
    const Matrix K = matrix(4, {4, -1, 0, -1, -1, 4, -1, 0, 0, -1, 4, -1, -1, 0, -1, 4});
    const std::vector<double> f = {1, 2, 3, 4};
    const auto a = solve_linear(K, f, {0, 2}, {0.5, -0.25});
    const auto b = solve_linear(K, f, {2, 0}, {-0.25, 0.5});
    EXPECT_EQ(a, b);
    // Free rows satisfy K u = f.
    for (int r : {1, 3}) {
        double s = 0.0;
        for (int c = 0; c < 4; ++c) s += K.data[r * 4 + c] * a[c];
        EXPECT_NEAR(s, f[r], 1e-12);
    }
}

// The four cases are an index equal to n, a negative index, a DOF without a value, and two DOFs
// sharing one value. These throw std::runtime_error, while mismatched system sizes throw
// std::invalid_argument with the same text. Neither type derives from the other, so swapping them
// would escape the handler and fail the test.
TEST(SolveLinear, PrescribedListOutsideTheSystemIsRefused) {
    const Matrix K = matrix(2, {2, -1, -1, 2});
    for (const auto& [dofs, values] : std::vector<std::pair<std::vector<int>, std::vector<double>>>{
             {{2}, {1.0}}, {{-1}, {1.0}}, {{0}, {}}, {{0, 1}, {1.0}}}) {
        try {
            solve_linear(K, {0, 0}, dofs, values);
            ADD_FAILURE() << "accepted " << dofs.size() << " dofs with " << values.size() << " values";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "solve_linear: 维度不一致");
        }
    }
}

TEST(SolveLinear, SystemOfMismatchedSizesIsRefused) {
    struct Case {
        const char* name;
        Matrix K;
        std::vector<double> f;
    };
    // Each case breaks one size relation and keeps the others. The non-square matrix, for
    // instance, has its full 2 * 3 = 6 entries and an f as long as its row count, so only the
    // shape can cause the refusal.
    const std::vector<Case> cases = {
        {"f shorter than K", matrix(2, {2, -1, -1, 2}), {1}},
        {"f longer than K", matrix(2, {2, -1, -1, 2}), {1, 2, 3}},
        {"K not square", Matrix{2, 3, std::vector<double>(6, 1.0)}, {1, 2}},
        {"K data short", Matrix{2, 2, std::vector<double>(3, 1.0)}, {1, 2}},
    };
    for (const Case& c : cases) {
        try {
            solve_linear(c.K, c.f, {}, {});
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "solve_linear: 维度不一致") << c.name;
        }
    }
}

// A DOF named twice in the prescribed list: both roads keep the later value and
// move the load by it once.
TEST(SolveLinear, TwiceListedPrescribedDofAgreesOnBothRoads) {
    const Matrix K = matrix(3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
    const std::vector<double> f = {0, 1, 0};
    // DOF 0 comes first with 5.0 and again with 1.0. Keeping the later value gives 2 u1 = 1 + 1 +
    // 0, so u1 = 1; moving the load by both values would give 2 u1 = 1 + 5 + 1 and u1 = 3.5.
    const std::vector<int> dofs = {0, 2, 0};
    const std::vector<double> values = {5.0, 0.0, 1.0};
    const std::vector<double> dense = solve_linear(K, f, dofs, values);
    // Free row 1: 2 u1 - u0 - u2 = 1 with u0 = 1, u2 = 0.
    EXPECT_DOUBLE_EQ(dense[0], 1.0);
    EXPECT_DOUBLE_EQ(dense[1], 1.0);
    EXPECT_DOUBLE_EQ(dense[2], 0.0);
    EXPECT_EQ(dense, solve_linear(K, f, {2, 0}, {0.0, 1.0}));

    TripletList trips;
    // Only nonzero entries become triplets, so the sparse road sees the same matrix without its
    // two zero corners.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (K.data[static_cast<std::size_t>(r * 3 + c)] != 0.0)
                trips.push_back({r, c, K.data[static_cast<std::size_t>(r * 3 + c)]});
    SparseFactor factor;
    // The DOF list goes in at factorisation and the values only at the solve, so values has to
    // stay parallel to dofs, repeated entry included.
    ASSERT_TRUE(factor.factor(3, trips, dofs, false));
    const std::vector<double> sparse = factor.solve(f, values);
    ASSERT_EQ(sparse.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sparse[i], dense[i], 1e-14) << "dof " << i;
}

TEST(SolveLinear, MechanismIsReportedBySolveDense) {
    // Both rows vanish for u = (c, c), a free translation. The load {1, -1} is in balance, so
    // solutions exist but are not unique; the error must come from the matrix, not from an
    // inconsistent load.
    const Matrix K = matrix(2, {1, -1, -1, 1});
    try {
        solve_linear(K, {1, -1}, {}, {});
        ADD_FAILURE() << "singular system solved";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
    }
}

// A banded chain with prescribed DOFs at the ends, inside and listed out of
// order: the free block, gathered in the matrix's own storage, solves to the
// chosen u whichever overload is called.
TEST(SolveLinear, PrescribedDofsOfABandedSystemGiveTheChosenSolution) {
    constexpr int n = 10;
    Matrix K = matrix(n, std::vector<double>(n * n, 0.0));
    // Symmetric with two off-diagonals on each side and a deliberately small diagonal: K00 = 0.001
    // and K11 = 0.002 against K01 = 0.5. The leading 2 x 2 determinant is negative, so the matrix
    // is not positive definite, and a solver relying on that would fail here.
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 2); j <= std::min(n - 1, i + 2); ++j)
            K.data[static_cast<std::size_t>(i * n + j)] = i == j ? 1e-3 * (i + 1) : 1.0 / (1.0 + i + j);
    std::vector<double> chosen(n);
    for (int i = 0; i < n; ++i) chosen[static_cast<std::size_t>(i)] = std::sin(1.0 + i);
    // The lists run from nothing prescribed to all but DOF 8, which leaves a free block of size
    // one.
    const std::vector<std::vector<int>> lists = {{}, {0, 1}, {9, 4}, {3, 0, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 9}};
    for (const std::vector<int>& dofs : lists) {
        std::vector<double> values;
        for (int d : dofs) values.push_back(chosen[static_cast<std::size_t>(d)]);
        // The load is the full product K * chosen, so chosen satisfies every row and is the
        // expected answer whichever DOFs are prescribed.
        std::vector<double> f(n, 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                f[static_cast<std::size_t>(i)] +=
                    K.data[static_cast<std::size_t>(i * n + j)] * chosen[static_cast<std::size_t>(j)];
        const std::vector<double> u = solve_linear(K, f, dofs, values);
        ASSERT_EQ(u.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(u[static_cast<std::size_t>(i)], chosen[static_cast<std::size_t>(i)], 1e-10)
                << dofs.size() << " prescribed, dof " << i;
        // Prescribed entries must come back bit for bit, while free ones are allowed rounding.
        for (std::size_t k = 0; k < dofs.size(); ++k) EXPECT_EQ(u[static_cast<std::size_t>(dofs[k])], values[k]);
        // The rvalue overload may use up the matrix it is given, so it gets a copy; K is still
        // needed for the next list.
        Matrix consumed = K;
        EXPECT_EQ(solve_linear(std::move(consumed), f, dofs, values), u) << dofs.size() << " prescribed";
    }
}

// A bar along x of n C3D8 elements, 1 x 1 section, pulled by F on its end face.
struct Bar {
    static constexpr double E = 210000.0, nu = 0.3, L = 4.0, F = 1000.0;
    static constexpr int n = 4;
    Model model = make_block(n, 1, 1, L, 1.0, 1.0, E, nu);

    // The face x = 0 is held only along x, which leaves the section free to contract. Directions
    // in the keys count from 1. On a face of one element a uniform traction splits equally over
    // the four corners, hence F / 4 each.
    Bar() {
        for (int j = 0; j <= 1; ++j)
            for (int k = 0; k <= 1; ++k) {
                model.boundary_values[{block_node(0, j, k, n, 1), 1}] = 0.0;
                model.cload_values[{block_node(n, j, k, n, 1), 1}] = F / 4.0;
            }
        // Three more supports remove the remaining rigid motions: y and z at the origin stop the
        // translations, and z at the neighbouring corner stops rotation about x. They carry no
        // force under uniform stress, so the exact solution is undisturbed.
        model.boundary_values[{block_node(0, 0, 0, n, 1), 2}] = 0.0;
        model.boundary_values[{block_node(0, 0, 0, n, 1), 3}] = 0.0;
        model.boundary_values[{block_node(0, 1, 0, n, 1), 3}] = 0.0;
    }

    // Compares every node with u = (eps x, -nu eps y, -nu eps z), which is zero at the origin
    // because the supports hold it there. At x = 4 the axial value is 4 * 1000 / 210000, about
    // 0.01905.
    void expect_uniform_stress(const DofMap& map, const std::vector<double>& u) const {
        const double eps = F / E;  // sigma = F / A with A = 1
        for (const auto& [id, x] : model.nodes) {
            const int k = map.node_index.at(id);
            EXPECT_NEAR(u[3 * k + 0], eps * x[0], 1e-12) << "node " << id;
            EXPECT_NEAR(u[3 * k + 1], -nu * eps * x[1], 1e-12) << "node " << id;
            EXPECT_NEAR(u[3 * k + 2], -nu * eps * x[2], 1e-12) << "node " << id;
        }
    }
};

TEST(LinearStatic, BarUnderUniformStressOnBothRoads) {
    const Bar bar;
    const DofMap map = build_dof_map(bar.model);
    const PrescribedDofs p = prescribed_dofs(bar.model, map);
    // Four axial supports on the face plus the three single ones.
    EXPECT_EQ(p.dofs.size(), 7u);
    EXPECT_TRUE(p.auto_supports.empty());

    Matrix K = assemble_stiffness(KernelContext{}, bar.model, map, false);
    std::vector<double> f = assemble_mechanical_load(KernelContext{}, bar.model, map, true);
    AffineConstraints constraints;
    // Must run before the triplet road below, which reuses the constraints object handed over
    // here.
    apply_constraints_and_transforms(KernelContext{}, K, f, bar.model, map, &constraints);
    const std::vector<double> u_dense = solve_linear(K, f, p.dofs, p.values);
    bar.expect_uniform_stress(map, u_dense);

    TripletList trips;
    assemble_sparse_trips(KernelContext{}, bar.model, map, constraints, trips);
    Matrix Kt = matrix(map.ndof, std::vector<double>(static_cast<std::size_t>(map.ndof) * map.ndof));
    // Adding rather than assigning sums triplets that name the same entry; Kt starts at zero for
    // that reason.
    for (const Triplet& t : trips) Kt.data[static_cast<std::size_t>(t.row) * map.ndof + t.col] += t.value;
    std::vector<double> ft;
    // Starts from a newly assembled load, because f has already been through the constraint step.
    apply_affine_load(constraints, assemble_mechanical_load(KernelContext{}, bar.model, map, true), ft);
    const std::vector<double> u_trip = solve_linear(Kt, ft, p.dofs, p.values);
    bar.expect_uniform_stress(map, u_trip);
    for (std::size_t i = 0; i < u_dense.size(); ++i) EXPECT_NEAR(u_trip[i], u_dense[i], 1e-14);
}

TEST(LinearStatic, PrescribedEndDisplacement) {
    Bar bar;
    // Without loads the bar is driven by its end displacement alone: eps = 0.02 / 4 = 0.005.
    bar.model.cload_values.clear();
    const double delta = 0.02;
    for (int j = 0; j <= 1; ++j)
        for (int k = 0; k <= 1; ++k)
            bar.model.boundary_values[{block_node(Bar::n, j, k, Bar::n, 1), 1}] = delta;
    const DofMap map = build_dof_map(bar.model);
    const PrescribedDofs p = prescribed_dofs(bar.model, map);
    Matrix K = assemble_stiffness(KernelContext{}, bar.model, map, false);
    std::vector<double> f = assemble_mechanical_load(KernelContext{}, bar.model, map, true);
    apply_constraints_and_transforms(KernelContext{}, K, f, bar.model, map);
    const std::vector<double> u = solve_linear(K, f, p.dofs, p.values);
    const double eps = delta / Bar::L;
    for (const auto& [id, x] : bar.model.nodes) {
        const int k = map.node_index.at(id);
        EXPECT_NEAR(u[3 * k], eps * x[0], 1e-13);
        EXPECT_NEAR(u[3 * k + 1], -Bar::nu * eps * x[1], 1e-13);
    }
    // The reaction of the end face is E A eps.
    Matrix K0 = assemble_stiffness(KernelContext{}, bar.model, map, false);
    // Sums the axial rows of K0 * u over the end face, using a stiffness that has not been through
    // the constraint step. With A = 1 the expected force is 210000 * 0.005 = 1050, and the
    // tolerance scales with it.
    double reaction = 0.0;
    for (int j = 0; j <= 1; ++j)
        for (int k = 0; k <= 1; ++k) {
            const int r = 3 * map.node_index.at(block_node(Bar::n, j, k, Bar::n, 1));
            for (int c = 0; c < map.ndof; ++c) reaction += K0.data[static_cast<std::size_t>(r) * map.ndof + c] * u[c];
        }
    EXPECT_NEAR(reaction, Bar::E * eps, 1e-8 * Bar::E * eps);
}

TEST(LinearStatic, PatchTestOnADistortedMesh) {
    Model m = make_block(2, 2, 2, 2.0, 2.0, 2.0, 1000.0, 0.25);
    // Move the centre node and the face centres off the grid.
    for (auto& [id, x] : m.nodes) {
        const bool boundary = x[0] == 0 || x[0] == 2 || x[1] == 0 || x[1] == 2 || x[2] == 0 || x[2] == 2;
        if (!boundary) x = {1.13, 0.91, 1.07};
    }
    // Row c holds the three gradient terms and the constant shift of displacement component c. A
    // linear field has constant strain, so it needs no body load and elements of any valid shape
    // should reproduce it.
    const double A[3][4] = {{1e-3, 2e-4, -3e-4, 0.01}, {-1e-4, 5e-4, 2e-4, -0.02}, {3e-4, 1e-4, -6e-4, 0.005}};
    auto field = [&](const std::array<double, 3>& x, int c) {
        return A[c][0] * x[0] + A[c][1] * x[1] + A[c][2] * x[2] + A[c][3];
    };
    // Prescribes the field on the 26 outer nodes of the 27, leaving only the three DOFs of the
    // centre node to be solved for. Its x displacement should be 0.00113 + 0.000182 - 0.000321 +
    // 0.01 = 0.010991.
    for (const auto& [id, x] : m.nodes) {
        const bool boundary = x[0] == 0 || x[0] == 2 || x[1] == 0 || x[1] == 2 || x[2] == 0 || x[2] == 2;
        if (!boundary) continue;
        for (int c = 0; c < 3; ++c) m.boundary_values[{id, c + 1}] = field(x, c);
    }
    const DofMap map = build_dof_map(m);
    const PrescribedDofs p = prescribed_dofs(m, map);
    Matrix K = assemble_stiffness(KernelContext{}, m, map, false);
    std::vector<double> f = assemble_mechanical_load(KernelContext{}, m, map, true);
    apply_constraints_and_transforms(KernelContext{}, K, f, m, map);
    const std::vector<double> u = solve_linear(K, f, p.dofs, p.values);
    const int centre = map.node_index.at(block_node(1, 1, 1, 2, 2));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(u[3 * centre + c], field(m.nodes.at(block_node(1, 1, 1, 2, 2)), c), 1e-14);
    }
}

TEST(LinearStatic, FreeBodyHeldByAutomaticSupports) {
    // Self-equilibrated pull on a cube without any boundary value: the automatic
    // supports remove exactly the rigid motions and leave the strain unchanged.
    const double E = 500.0, nu = 0.2, sigma = 2.0;
    Model m = make_block(2, 2, 2, 1.0, 1.0, 1.0, E, nu);
    const double w[3] = {1.0, 2.0, 1.0};  // face weights of a 2 x 2 face mesh, times 1/16
    for (int j = 0; j <= 2; ++j)
        for (int k = 0; k <= 2; ++k) {
            // The products w[j] * w[k] sum to 16, so each face carries sigma * 1 in total: 0.125
            // at a corner, 0.25 at an edge midpoint and 0.5 at the centre.
            const double load = sigma * w[j] * w[k] / 16.0;
            m.cload_values[{block_node(2, j, k, 2, 2), 1}] = load;
            m.cload_values[{block_node(0, j, k, 2, 2), 1}] = -load;
        }
    const DofMap map = build_dof_map(m);
    const PrescribedDofs p = prescribed_dofs(m, map);
    // One entry for the single body, yet six DOFs, one for each rigid motion.
    ASSERT_EQ(p.auto_supports.size(), 1u);
    EXPECT_EQ(p.dofs.size(), 6u);
    Matrix K = assemble_stiffness(KernelContext{}, m, map, false);
    std::vector<double> f = assemble_mechanical_load(KernelContext{}, m, map, true);
    apply_constraints_and_transforms(KernelContext{}, K, f, m, map);
    const std::vector<double> u = solve_linear(K, f, p.dofs, p.values);
    // Differences between opposite faces are compared, so the test does not depend on where the
    // automatic supports hold the body. The stretch over unit length is 2 / 500 = 0.004.
    for (int j = 0; j <= 2; ++j)
        for (int k = 0; k <= 2; ++k) {
            const int a = map.node_index.at(block_node(0, j, k, 2, 2));
            const int b = map.node_index.at(block_node(2, j, k, 2, 2));
            EXPECT_NEAR(u[3 * b] - u[3 * a], sigma / E, 1e-12);
        }
    // Centres of the two faces normal to y; they approach each other by 0.2 * 0.004 = 0.0008.
    const int a = map.node_index.at(block_node(1, 0, 1, 2, 2));
    const int b = map.node_index.at(block_node(1, 2, 1, 2, 2));
    EXPECT_NEAR(u[3 * b + 1] - u[3 * a + 1], -nu * sigma / E, 1e-12);
}

}  // namespace
}  // namespace quellarion
