/*
 * Checks the triplet to compressed-row conversion, the rigid-body near-nullspace vectors, the
 * triplet and CSR entry points of the multigrid solver, and the direct coloured assembly. Small
 * brick models and tridiagonal systems are built by helpers so that expected numbers can be worked
 * out by hand. A model passes through build_dof_map first, and the same DofMap then feeds both the
 * assembly and the rigid modes, which keeps their rows aligned. Most refusal tests compare the
 * full message text, so rewording a message in the solver breaks them. Developer switches are
 * passed in as a record, so no test here sets an environment variable.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/coloured_csr_assembly.hpp"
#include "assembly/rigid_mode_nodes.hpp"
#include "base/solution_error.hpp"
#include "driver/developer_switches.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "solvers/csr_from_trips.hpp"
#include "solvers/multigrid_nullspace.hpp"
#include "solvers/multigrid_solve.hpp"

using namespace quellarion;

namespace {

// A block of nx x ny x nz C3D8 bricks of unit size.
Model brick_block(int nx, int ny, int nz) {
    Model m;
    // Node numbers start at 1 and run fastest in x, then y, then z. In a 2 x 1 x 1 block, node (2,
    // 1, 1) is 1 + 2 + 3 * (1 + 2 * 1) = 12, a number that the corner test below relies on.
    auto nid = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                m.nodes[nid(i, j, k)] = {double(i), double(j), double(k)};
                m.nsets["ALL"].push_back(nid(i, j, k));
                // END is the face x = 0, which gives a test a subset of nodes that can take its
                // own axes while the rest keep the global ones.
                if (i == 0) m.nsets["END"].push_back(nid(i, j, k));
            }
    int e = 1;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                Element el;
                el.type = "C3D8";
                // The lower face is listed counter-clockwise seen from above, then the upper face
                // in the same order. C3D8 expects this order; swapping two nodes would turn the
                // brick inside out and spoil its Jacobian.
                el.nodes = {nid(i, j, k),     nid(i + 1, j, k),     nid(i + 1, j + 1, k),     nid(i, j + 1, k),
                            nid(i, j, k + 1), nid(i + 1, j, k + 1), nid(i + 1, j + 1, k + 1), nid(i, j + 1, k + 1)};
                m.elements[e] = el;
                // The increment comes after the element is stored, so the map key and the number
                // in the set are the same.
                m.elsets["BLOCK"].push_back(e++);
            }
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = 2.0e5;
    steel.poisson_ratio = 0.3;
    m.materials["STEEL"] = steel;
    // The section is tied to the element set, not to single elements, so every brick must be in
    // BLOCK to have a material.
    m.section_materials["BLOCK"] = "STEEL";
    return m;
}

std::vector<double> times(const CsrMatrix& A, const std::vector<double>& v) {
    // Rows accumulate into zeros, so a row without entries gives 0.
    std::vector<double> y(static_cast<std::size_t>(A.rows), 0.0);
    for (int i = 0; i < A.rows; ++i)
        for (auto k = A.row_offsets[i]; k < A.row_offsets[i + 1]; ++k) y[i] += A.values[k] * v[A.columns[k]];
    return y;
}

double inf_norm(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// K times each rigid mode vanishes on a free body (relative to |K| |v|).
void expect_rigid_modes(const Model& m) {
    const DofMap dofs = build_dof_map(m);
    AffineConstraints none;
    // No boundary conditions are applied and the constraint set is empty, so K is the stiffness of
    // a free body and its six rigid motions must produce no force.
    const CsrMatrix K = assemble_direct_csr(KernelContext{}, m, dofs, none);
    // The largest entry of K sets the scale of round-off. An absolute limit would depend on the
    // modulus of 2e5.
    double kinf = 0.0;
    for (double v : K.values) kinf = std::max(kinf, std::abs(v));
    const NearNullspace ns = build_rigid_near_nullspace(rigid_mode_nodes(m, dofs), dofs);
    ASSERT_EQ(ns.cols, 6);
    for (int j = 0; j < 6; ++j) {
        std::vector<double> v(static_cast<std::size_t>(dofs.ndof));
        // The candidates are stored by row, six values for each DOF, so mode j is read with a
        // stride of 6.
        for (int i = 0; i < dofs.ndof; ++i) v[i] = ns.vectors[static_cast<std::size_t>(i) * 6 + j];
        // A zero vector would pass the product test below without proving anything, so each mode
        // must first be nonzero.
        ASSERT_GT(inf_norm(v), 0.0);
        EXPECT_LT(inf_norm(times(K, v)), 1e-10 * kinf * inf_norm(v)) << "mode " << j;
    }
}

// The multigrid record of a run with the one switch set (unset for a null value).
MultigridSwitches switched(const char* name, const char* value) {
    return read_developer_switches([name, value](const char* asked) -> SwitchValue {
               // Only the one name is answered and all other switches read as unset. An empty
               // string still counts as set, unlike a null value, and the tests of empty switches
               // depend on that difference.
               if (value != nullptr && std::string(asked) == name) return std::string(value);
               return std::nullopt;
           })
        .multigrid;
}

// A 6 x 6 chain of springs fixed at DOF 0, well conditioned.
TripletList chain(int n) {
    TripletList t;
    for (int i = 0; i < n; ++i) {
        // With 4 on the diagonal and at most two neighbours of -1, every row is strictly
        // diagonally dominant. The eigenvalues lie between 2 and 6 for any n, so the iterative
        // solver meets no near-singular system.
        t.push_back({i, i, 4.0});
        if (i + 1 < n) {
            t.push_back({i, i + 1, -1.0});
            t.push_back({i + 1, i, -1.0});
        }
    }
    return t;
}

CsrMatrix csr_of(int n, const TripletList& t) {
    CsrMatrix A;
    A.rows = n;
    detail::csr_from_trips(n, t, A.row_offsets, A.columns, A.values);
    return A;
}

}  // namespace

// Row 0 ends up empty: 2 and -2 at column 1 cancel, and 1e-31 is dropped as negligible. Row 1
// arrives with column 1 before column 0 and must come out sorted, with 3 + 1 = 4 on the diagonal.
// The triplets at row 3 and column -1 lie outside the 3 x 3 matrix and are skipped, which gives
// the offsets 0, 0, 2, 3.
TEST(CsrFromTrips, SumsCancelsSkipsAndSortsColumns) {
    std::vector<std::int64_t> off;
    std::vector<std::int32_t> col;
    std::vector<double> val;
    detail::csr_from_trips(3, {{0, 1, 2.0}, {2, 0, 1.0}, {0, 1, -2.0}, {0, 2, 1e-31}, {1, 1, 3.0},
                               {1, 0, 5.0}, {1, 1, 1.0}, {3, 0, 9.0}, {0, -1, 9.0}},
                           off, col, val);
    EXPECT_EQ(off, (std::vector<std::int64_t>{0, 0, 2, 3}));
    EXPECT_EQ(col, (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_EQ(val, (std::vector<double>{5.0, 4.0, 1.0}));
}

// Sums whose rounding depends on the order of their terms: the compressed rows
// must be the same bits however the list is ordered and however many threads
// build them.
TEST(CsrFromTrips, SumsDoNotDependOnInputOrderOrThreads) {
    const int n = 3000;
    TripletList t;
    std::uint32_t seed = 7u;
    // Unsigned arithmetic wraps by definition, so this generator gives the same sequence on every
    // platform and a failure can be reproduced.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int k = 0; k < 60000; ++k) {
        const int row = static_cast<int>(next() % n);
        // Each row draws from only seven adjacent columns, while 60000 triplets over 3000 rows
        // give about 20 a row. Most positions therefore receive several terms, which is what makes
        // the order of summation matter.
        const int col = static_cast<int>(next() % 7) + row % 11;
        // In double precision (1e16 + 1) - 1e16 is 0, but (1e16 - 1e16) + 1 is 1. A sum taken in
        // input order would therefore differ between the two lists.
        const double magnitudes[] = {1e16, 1.0, -1e16, 0.1, 3.0};
        t.push_back({row, std::min(col, n - 1), magnitudes[next() % 5]});
    }
    const CsrMatrix ref = csr_of(n, t);
    TripletList shuffled = t;
    // A Fisher-Yates shuffle: it permutes the triplets without losing or repeating one, so both
    // lists describe the same matrix.
    for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[next() % i]);
    const int threads = omp_get_max_threads();
    for (const int use : {1, 4}) {
        omp_set_num_threads(use);
        for (const TripletList* list : {&t, &shuffled}) {
            const CsrMatrix A = csr_of(n, *list);
            EXPECT_EQ(A.row_offsets, ref.row_offsets) << use;
            EXPECT_EQ(A.columns, ref.columns) << use;
            ASSERT_EQ(A.values.size(), ref.values.size());
            // Bit patterns are compared because == treats 0.0 and -0.0 as equal and would hide a
            // difference in the sums.
            for (std::size_t i = 0; i < A.values.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(A.values[i]), std::bit_cast<std::uint64_t>(ref.values[i])) << i;
        }
    }
    // The OpenMP thread count outlives this test, so the earlier value is put back for the tests
    // that follow.
    omp_set_num_threads(threads);
    for (int r = 0; r < n; ++r)
        for (auto k = ref.row_offsets[r] + 1; k < ref.row_offsets[r + 1]; ++k)
            ASSERT_LT(ref.columns[k - 1], ref.columns[k]) << r;
}

TEST(CsrFromTrips, EmptyAndNegativeSizes) {
    // The outputs start with old contents to show that the conversion replaces them. A matrix of
    // no rows still has one offset, 0, and the triplet at (0, 0) is out of range for it.
    std::vector<std::int64_t> off{7};
    std::vector<std::int32_t> col{1};
    std::vector<double> val{1.0};
    detail::csr_from_trips(0, {{0, 0, 1.0}}, off, col, val);
    EXPECT_EQ(off, (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(col.empty());
    EXPECT_TRUE(val.empty());
    try {
        detail::csr_from_trips(-1, {}, off, col, val);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "CSR 行数不能为负数");
    }
}

TEST(RigidNearNullspace, BoxCornerRotatesAboutTheCentre) {
    Model m = brick_block(2, 1, 1);
    const DofMap dofs = build_dof_map(m);
    const NearNullspace ns = build_rigid_near_nullspace(rigid_mode_nodes(m, dofs), dofs);
    // Node (2, 1, 1): L = 2, centre (1, 0.5, 0.5); rotation about z gives w x r.
    const int k = dofs.node_index.at(12);
    // The corner lies at r = (1, 0.5, 0.5) from the centre. Turning about z gives (-0.5, 1, 0),
    // and division by L = 2 leaves (-0.25, 0.5, 0). Column 5 holds this rotation.
    EXPECT_DOUBLE_EQ(ns.vectors[(3 * k + 0) * 6 + 5], -0.25);
    EXPECT_DOUBLE_EQ(ns.vectors[(3 * k + 1) * 6 + 5], 0.5);
    EXPECT_DOUBLE_EQ(ns.vectors[(3 * k + 2) * 6 + 5], 0.0);
}

TEST(RigidNearNullspace, ModesAreRigidOnAFreeBody) { expect_rigid_modes(brick_block(3, 2, 2)); }

TEST(RigidNearNullspace, ModesStayRigidInNodalAxes) {
    Model m = brick_block(3, 2, 2);
    TransformDef t;
    t.nset = "END";
    // The axes are a 3-4-5 rotation in the x-y plane, orthonormal without rounding trouble. The
    // stiffness rows at END are then in turned axes, so the modes must be turned in the same way
    // or K times them would not vanish.
    t.a = {0.6, 0.8, 0.0};
    t.b = {-0.8, 0.6, 0.0};
    m.transforms.push_back(t);
    expect_rigid_modes(m);
}

TEST(RigidNearNullspace, RefusesPointModelsAndBadScales) {
    Model m;
    // A single node has no extent, so there is no length to divide the rotations by. The DofMap is
    // filled by hand because the model has no elements.
    m.nodes[1] = {1.0, 1.0, 1.0};
    DofMap dofs;
    dofs.node_ids = {1};
    dofs.node_index[1] = 0;
    dofs.ndof = 3;
    try {
        build_rigid_near_nullspace(rigid_mode_nodes(m, dofs), dofs);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "刚体候选几何尺度为零或非有限");
    }
    const Model b = brick_block(1, 1, 1);
    const DofMap b_dofs = build_dof_map(b);
    const NearNullspace ns = build_rigid_near_nullspace(rigid_mode_nodes(b, b_dofs), b_dofs);
    // One brick has 8 nodes and so 24 DOFs. The first scale vector has the wrong length; the
    // second has the right length but a zero at DOF 3.
    const struct { std::vector<double> scale; const char* message; } cases[] = {
        {std::vector<double>(5, 1.0), "近零空间候选维度非法"},
        {[] { std::vector<double> s(24, 1.0); s[3] = 0.0; return s; }(), "近零空间缩放必须正且有限"},
    };
    for (const auto& c : cases) {
        try {
            prepare_near_nullspace(ns, 24, c.scale);
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // An empty scale is accepted and means no scaling. Each of the six columns must come back with
    // unit length.
    const std::vector<double> v = prepare_near_nullspace(ns, 24, {});
    for (int j = 0; j < 6; ++j) {
        double sq = 0.0;
        for (int i = 0; i < 24; ++i) sq += v[i * 6 + j] * v[i * 6 + j];
        EXPECT_NEAR(sq, 1.0, 1e-14);
    }
}

TEST(MultigridSolve, CsrStructureChecks) {
    struct Case {
        std::vector<std::int64_t> offsets;
        std::vector<std::int32_t> columns;
        std::vector<double> values;
        std::vector<int> prescribed;
        const char* message;
        // Tells which exception is due: true for a non-finite value, reported as a
        // SolutionValidationError, and false for a malformed structure, reported as
        // std::invalid_argument.
        bool validation;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case breaks one rule of a 3 x 3 matrix, in this order: three offsets where four are
    // needed, a repeated column, descending columns, column 3 out of range, falling offsets, a NaN
    // value, and a prescribed DOF 1 whose row holds only column 0.
    const Case cases[] = {
        {{0, 1, 2}, {0, 1}, {1, 1}, {}, "CSR维度或存储长度不一致", false},
        {{0, 2, 3, 4}, {2, 2, 1, 2}, {1, 1, 1, 1}, {}, "CSR列编号或顺序非法", false},
        {{0, 2, 3, 4}, {2, 1, 1, 2}, {1, 1, 1, 1}, {}, "CSR列编号或顺序非法", false},
        {{0, 1, 2, 3}, {0, 3, 2}, {1, 1, 1}, {}, "CSR列编号或顺序非法", false},
        {{0, 2, 1, 3}, {0, 1, 2}, {1, 1, 1}, {}, "CSR行偏移非法", false},
        {{0, 1, 2, 3}, {0, 1, 2}, {1, nan, 1}, {}, "CSR刚度包含非有限数值", true},
        {{0, 1, 2, 3}, {0, 0, 2}, {1, 1, 1}, {1}, "CSR规定自由度缺少对角位置", false},
    };
    for (const Case& c : cases) {
        CsrMatrix A;
        A.rows = 3;
        A.row_offsets = c.offsets;
        A.columns = c.columns;
        A.values = c.values;
        // One value is supplied for each prescribed DOF, so the last case reaches the diagonal
        // check instead of being refused for a missing value.
        const std::vector<double> values(c.prescribed.size(), 0.0);
        try {
            solve_sparse_amgcl_csr(A, std::vector<double>(3, 1.0), c.prescribed, values, nullptr, nullptr, MultigridSwitches{});
            // A case that is not refused is recorded and the loop goes on, so one run shows all
            // failing cases.
            ADD_FAILURE() << c.message;
        } catch (const SolutionValidationError& e) {
            EXPECT_TRUE(c.validation);
            EXPECT_EQ(e.code, SolutionErrorCode::NONFINITE_RESULT);
            EXPECT_EQ(std::string(e.what()), std::string("[NONFINITE_RESULT] ") + c.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.validation);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MultigridSolve, SwitchValuesRefusedOrDefaulted) {
    // Switch text is matched exactly, not parsed: "03" and " 3" are refused although they read as
    // 3, and "Diagonal" fails on its capital.
    const struct { const char* name; const char* value; const char* message; } refused[] = {
        {"QLR_AMGCL_BLOCK_SIZE", "4", "QLR_AMGCL_BLOCK_SIZE只能为3或6"},
        {"QLR_AMGCL_BLOCK_SIZE", "03", "QLR_AMGCL_BLOCK_SIZE只能为3或6"},
        {"QLR_AMGCL_BLOCK_SIZE", " 3", "QLR_AMGCL_BLOCK_SIZE只能为3或6"},
        {"QLR_AMGCL_SCALING", "Diagonal", "QLR_AMGCL_SCALING只能为none或diagonal"},
    };
    for (const auto& r : refused) {
        try {
            solve_sparse_amgcl(6, chain(6), std::vector<double>(6, 1.0), {}, {}, nullptr, nullptr,
                               switched(r.name, r.value));
            ADD_FAILURE() << r.name << "=" << r.value;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
    {
        try {
            // Nine equations divide into blocks of 3 but not of 6, so the size passes the front
            // end's multiple-of-3 rule and the refusal comes from the chosen block size.
            solve_sparse_amgcl(9, chain(9), std::vector<double>(9, 1.0), {}, {}, nullptr, nullptr,
                               switched("QLR_AMGCL_BLOCK_SIZE", "6"));
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "AMGCL块大小与方程维度不匹配");
        }
    }
    // Values that fall back to the defaults still solve to the default tolerance.
    const struct { const char* name; const char* value; int block; } defaulted[] = {
        {"QLR_AMGCL_BLOCK_SIZE", "", 3},       {"QLR_AMGCL_BLOCK_SIZE", "6", 6},
        {"QLR_AMGCL_TOL", "0", 3},             {"QLR_AMGCL_TOL", "-1", 3},
        {"QLR_AMGCL_TOL", "abc", 3},           {"QLR_AMGCL_MAXITER", "-5", 3},
        {"QLR_AMGCL_RELAXATION", "jacobi", 3}, {"QLR_AMGCL_RELAXATION", "damped_jacobi", 3},
        {"QLR_AMGCL_SCALING", "diagonal", 3},  {"QLR_AMGCL_SCALING", "", 3},
    };
    for (const auto& d : defaulted) {
        SparseSolveDiagnostics diag;
        const std::vector<double> x = solve_sparse_amgcl(6, chain(6), std::vector<double>(6, 1.0), {}, {}, &diag,
                                                         nullptr, switched(d.name, d.value));
        EXPECT_EQ(diag.amgcl_block_size, d.block) << d.name << "=" << d.value;
        EXPECT_LE(diag.amgcl_estimated_residual, 1e-8) << d.name << "=" << d.value;
        EXPECT_LE(diag.relative_residual, 1e-8);
    }
}

TEST(MultigridSolve, TripletFrontEndRefusesOddSizesAndMissingValues) {
    try {
        solve_sparse_amgcl(7, chain(7), std::vector<double>(7, 1.0), {}, {}, nullptr, nullptr, MultigridSwitches{});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "AMGCL 当前仅支持每节点 3 个平移自由度的块系统 ndof=7");
    }
    // Two DOFs are prescribed but only one value is given. Both entry points must refuse this,
    // since going on would mean inventing a value for the second DOF.
    EXPECT_THROW(solve_sparse_amgcl(6, chain(6), std::vector<double>(6, 1.0), {0, 4}, {0.0}, nullptr, nullptr, MultigridSwitches{}),
                 MissingPrescribedValue);
    EXPECT_THROW(solve_sparse_amgcl_csr(csr_of(6, chain(6)), std::vector<double>(6, 1.0), {2}, {}, nullptr, nullptr, MultigridSwitches{}),
                 MissingPrescribedValue);
}

TEST(MultigridSolve, PrescribedEntriesAreExactOnBothFrontEnds) {
    TripletList t = chain(6);
    t.push_back({2, 2, 1.0});  // diagonal of the prescribed DOF becomes 5.0
    std::vector<double> rhs(6, 0.0);
    rhs[5] = 1.0;
    SparseSolveDiagnostics d1, d2;
    // The prescribed list is deliberately out of order. Values pair with DOFs by position, so DOF
    // 2 takes 0.3 and DOF 0 takes -0.1, and the results must equal them exactly, not just to the
    // solver's tolerance.
    const std::vector<double> a = solve_sparse_amgcl(6, t, rhs, {2, 0}, {0.3, -0.1}, &d1, nullptr, MultigridSwitches{});
    const std::vector<double> b = solve_sparse_amgcl_csr(csr_of(6, t), rhs, {2, 0}, {0.3, -0.1}, &d2, nullptr, MultigridSwitches{});
    EXPECT_EQ(a[2], 0.3);
    EXPECT_EQ(b[2], 0.3);
    EXPECT_EQ(a[0], -0.1);
    EXPECT_EQ(b[0], -0.1);
    // Row 1: 4 x1 - x2 = x0 - ... solved with x0, x2 lifted; both forms agree.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-10);
    // Row 1 carries no load, so 4 x1 = x0 + x2 = -0.1 + 0.3 and x1 is 0.05. This holds only if
    // both prescribed neighbours were moved to the right-hand side with the correct sign.
    EXPECT_NEAR(4 * a[1] - a[0] - a[2], 0.0, 1e-9);
    // The count is of triplets as passed in, 6 + 10 + 1 = 17, before duplicates are merged. The
    // CSR entry point receives none and reports 0.
    EXPECT_EQ(d1.triplets, t.size());
    EXPECT_EQ(d2.triplets, 0u);
    EXPECT_EQ(d1.csr_offset_bytes, 8u);
    EXPECT_FALSE(d1.solver_report.empty());
}

TEST(MultigridSolve, ScalingNeedsAPositiveDiagonal) {
    TripletList t = chain(6);
    // This cancels the 4 already at DOF 4 and leaves a diagonal of 0. Symmetric scaling divides by
    // the square root of the diagonal, so it must stop here and name the DOF.
    t.push_back({4, 4, -4.0});
    try {
        solve_sparse_amgcl(6, t, std::vector<double>(6, 1.0), {}, {}, nullptr, nullptr,
                           switched("QLR_AMGCL_SCALING", "diagonal"));
        FAIL();
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
        EXPECT_STREQ(e.what(), "[SINGULAR_OR_MECHANISM] 对称对角缩放要求正且有限的对角项 dof=4");
    }
}

TEST(MultigridSolve, NodeGroupingMustDivideTheSystem) {
    NearNullspace ns;
    // Nine equations suit the default blocks of 3 but cannot be grouped into nodes of 6. The
    // failure arises during the solver's set-up, so it arrives with the set-up prefix in its
    // message and as a SolutionValidationError.
    ns.dofs_per_node = 6;
    try {
        solve_sparse_amgcl(9, chain(9), std::vector<double>(9, 1.0), {}, {}, nullptr, &ns, MultigridSwitches{});
        FAIL();
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
        EXPECT_STREQ(e.what(), "[SINGULAR_OR_MECHANISM] AMGCL 建立或求解失败: 标量粗化节点分组维度非法");
    }
}

TEST(ColouredCsrAssembly, MatchesTripletsAndColoursNeighboursApart) {
    Model m = brick_block(3, 1, 1);
    const DofMap dofs = build_dof_map(m);
    AffineConstraints none;
    ASSERT_TRUE(can_assemble_direct_csr(m, none));
    const CsrMatrix A = assemble_direct_csr(KernelContext{}, m, dofs, none);
    // Bricks 1 and 3 share no node and can have the same colour, while brick 2 touches both and
    // needs another. Bricks of one colour write to separate rows.
    EXPECT_EQ(A.colours, 2);  // a chain of bricks alternates two colours
    // The assembled matrix is turned into triplets and compressed again. Equal offsets and columns
    // show that its rows are already sorted, free of duplicates and without entries so small that
    // the conversion drops them.
    TripletList t;
    for (int i = 0; i < A.rows; ++i)
        for (auto k = A.row_offsets[i]; k < A.row_offsets[i + 1]; ++k) t.push_back({i, A.columns[k], A.values[k]});
    const CsrMatrix B = csr_of(A.rows, t);
    EXPECT_EQ(A.row_offsets, B.row_offsets);
    EXPECT_EQ(A.columns, B.columns);
    // One element of another type is enough to rule out direct assembly for the whole model. The
    // assembly must refuse it as well, so a caller that skips can_assemble_direct_csr still gets
    // an error.
    m.elements[1].type = "C3D8R";
    EXPECT_FALSE(can_assemble_direct_csr(m, none));
    try {
        assemble_direct_csr(KernelContext{}, m, dofs, none);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "直接CSR仅支持无仿射/接触/刚体的已验证线弹性壳梁实体范围");
    }
}
