/*
 * Exercises two acceptance checks on solver output: one on field results (finite values,
 * displacements small against the model size) and one on the residual of a dense linear system.
 * The field tests build a two-node bar and hand-made frames, pass them to
 * validate_solution_results, and read either the returned measures or the text of the thrown
 * SolutionValidationError. Messages are compared whole, so error codes, locators and the Chinese
 * wording are part of the tested behaviour. The residual tests pass matrices of at most two rows
 * straight to validate_dense_linear_residual and need no model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "materials/linalg.hpp"
#include "model/model.hpp"
#include "results/solution_validation.hpp"

using namespace quellarion;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Unit bar of two nodes on x held by one element; characteristic length 1.
Model bar_model() {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {1, 0, 0};
    Element e;
    e.type = "T3D2";
    e.nodes = {1, 2};
    m.elements[1] = e;
    return m;
}

// Sets the displacements of nodes 1 and 2 and leaves the rest of the frame at its defaults, so a
// test adds just the entry it wants judged.
FieldResult frame_with(std::array<double, 3> u1, std::array<double, 3> u2) {
    FieldResult f;
    f.nodal_u[1] = u1;
    f.nodal_u[2] = u2;
    return f;
}

// Returns the refusal text, or an empty string when the frames are accepted. Exceptions of other
// types are not caught here and fail the calling test, so they cannot pass for a refusal.
std::string refusal(const Model& m, const std::vector<FieldResult>& frames) {
    try {
        validate_solution_results(m, frames, false, 0.1);
    } catch (const SolutionValidationError& e) {
        return e.what();
    }
    return "";
}

TEST(ResultValidation, MeasuresSpanPerFrameAndLargestDisplacement) {
    const Model m = bar_model();
    // Frame 1 spreads 0.03 along x and frame 2 spreads 0.04 along y. The larger single-frame span
    // is 0.04, while one box around both frames would have the diagonal sqrt(0.03^2 + 0.04^2) =
    // 0.05.
    std::vector<FieldResult> frames = {frame_with({0, 0, 0}, {0.03, 0, 0}),
                                       frame_with({0, 0.04, 0}, {0, 0, 0})};
    const auto r = validate_solution_results(m, frames, false, 0.25);
    EXPECT_DOUBLE_EQ(r.characteristic_length, 1.0);
    EXPECT_DOUBLE_EQ(r.displacement_span, 0.04);  // not a box across both frames
    EXPECT_DOUBLE_EQ(r.deformation_ratio, 0.04);
    EXPECT_DOUBLE_EQ(r.max_u, 0.04);
    EXPECT_DOUBLE_EQ(r.limit, 0.25);
}

TEST(ResultValidation, RigidTranslationHasNoSpanAndEmptyListOnlyChecksCoordinates) {
    const Model m = bar_model();
    // Both nodes move by (3, 4, 0): the differences between them vanish, so the span is 0, while
    // the largest displacement is the vector length sqrt(9 + 16) = 5.
    const auto r = validate_solution_results(m, {frame_with({3, 4, 0}, {3, 4, 0})}, false, 0.1);
    EXPECT_DOUBLE_EQ(r.displacement_span, 0.0);
    EXPECT_DOUBLE_EQ(r.max_u, 5.0);
    const auto e = validate_solution_results(m, {}, false, 0.1);
    EXPECT_EQ(e.max_u, 0.0);
    EXPECT_EQ(e.deformation_ratio, 0.0);
}

// Node 9 lies at x = 100, moves by 50 and belongs to element 2, so membership in an element alone
// would have it measured. The pretension entry must take it out: otherwise the length would be 100
// and the span 50 instead of 1 and 0.
TEST(ResultValidation, PretensionNodesAreNotMeasured) {
    Model m = bar_model();
    m.nodes[9] = {100, 0, 0};
    m.elements[2] = Element{};
    m.elements[2].nodes = {2, 9};
    PretensionDef p;
    p.node = 9;
    m.pretensions.push_back(p);
    FieldResult f = frame_with({0, 0, 0}, {0, 0, 0});
    f.nodal_u[9] = {50, 0, 0};
    const auto r = validate_solution_results(m, {f}, false, 0.1);
    EXPECT_DOUBLE_EQ(r.characteristic_length, 1.0);
    EXPECT_DOUBLE_EQ(r.displacement_span, 0.0);
    EXPECT_DOUBLE_EQ(r.max_u, 50.0);  // still counted for the largest displacement
}

// Only the nodes of elements are measured, however their ids are spread; a
// node of no element still counts for the largest displacement.
TEST(ResultValidation, ElementNodesAreMeasuredForCompactAndScatteredIds) {
    // The same geometry is run with a neighbouring id and a very distant one, and the results must
    // agree. Element nodes at (0,0,0), (1,0,0) and (0,2,0) give a 1 x 2 box with diagonal sqrt(5);
    // node 7 would enlarge it greatly if it were measured.
    for (const std::int32_t far : {3, 1000000}) {
        Model m = bar_model();
        m.nodes[far] = {0, 2, 0};
        m.nodes[7] = {50, 50, 50};
        Element e;
        e.type = "T3D2";
        e.nodes = {2, far};
        m.elements[2] = e;
        FieldResult f = frame_with({0, 0, 0}, {0.01, 0, 0});
        f.nodal_u[far] = {0, 0.02, 0};
        f.nodal_u[7] = {100, 0, 0};
        const auto r = validate_solution_results(m, {f}, false, 0.1);
        EXPECT_DOUBLE_EQ(r.characteristic_length, std::sqrt(5.0)) << far;
        EXPECT_DOUBLE_EQ(r.displacement_span, std::sqrt(0.01 * 0.01 + 0.02 * 0.02)) << far;
        EXPECT_DOUBLE_EQ(r.max_u, 100.0) << far;
    }
}

// Both nodes coincide, so there is no length to divide the span by. A common translation has span
// 0 and must yield ratio 0; any relative motion must be refused with an error code instead of
// producing an infinite ratio. The model has no elements, yet its nodes still count here.
TEST(ResultValidation, ZeroExtentModel) {
    Model m;
    m.nodes[1] = {2, 2, 2};
    m.nodes[2] = {2, 2, 2};
    EXPECT_EQ(validate_solution_results(m, {frame_with({1, 0, 0}, {1, 0, 0})}, false, 0.1)
                  .deformation_ratio,
              0.0);
    try {
        validate_solution_results(m, {frame_with({1, 0, 0}, {0, 0, 0})}, false, 0.1);
        // Reached when the call above did not throw; without it a missing refusal would pass
        // unnoticed.
        FAIL();
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SMALL_STRAIN_OUT_OF_RANGE);
        EXPECT_STREQ(e.what(), "[SMALL_STRAIN_OUT_OF_RANGE] 模型特征长度为零但位移场并非常量平移");
    }
}

TEST(ResultValidation, BadLimit) {
    // The frame list is empty and the bar is valid, so the limit is the sole possible cause of the
    // exception. Zero is refused along with negative and non-finite limits.
    for (double limit : {0.0, -1.0, kNaN, kInf}) {
        try {
            validate_solution_results(bar_model(), {}, false, limit);
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "small_deformation_limit 必须为有限正数");
        }
    }
}

TEST(ResultValidation, NonFiniteLocators) {
    const Model base = bar_model();
    // Pairs a message with the edit that must provoke it. The lambdas capture nothing, which lets
    // them convert to plain function pointers; kNaN and kInf are reachable because they live at
    // namespace scope.
    struct Case {
        const char* expected;
        void (*spoil)(Model&, std::vector<FieldResult>&);
    };
    // Locators count frames and components from 1 while the edits index from 0, so
    // f[1].nodal_u[2][2] is reported as frame=2 component=3. The first case spoils a coordinate
    // and a time together and expects the coordinate to be named. For the invariant cases, 1e200
    // squared is 1e400, beyond the double range of about 1.8e308; 1e150 survives squaring but its
    // cube, 1e450, does not.
    const Case cases[] = {
        {"[NONFINITE_RESULT] field=COORD node=2 component=3",
         [](Model& m, std::vector<FieldResult>& f) { m.nodes[2][2] = kNaN; f[0].time = kNaN; }},
        {"[NONFINITE_RESULT] field=TIME frame=1",
         [](Model&, std::vector<FieldResult>& f) { f[0].time = kNaN; }},
        {"[NONFINITE_RESULT] field=U node=2 frame=2 component=3",
         [](Model&, std::vector<FieldResult>& f) { f[1].nodal_u[2][2] = kInf; }},
        {"[NONFINITE_RESULT] field=E node=1 frame=1 component=6",
         [](Model&, std::vector<FieldResult>& f) { f[0].nodal_e[1][5] = kNaN; }},
        {"[NONFINITE_RESULT] field=S node=-4 frame=1 component=1",
         [](Model&, std::vector<FieldResult>& f) { f[0].nodal_s[-4][0] = kNaN; }},
        {"[NONFINITE_RESULT] field=E_ELNODE eid=1 node=2 frame=1 component=4",
         [](Model&, std::vector<FieldResult>& f) { f[0].elnodal_e[{1, 2}][3] = kNaN; }},
        {"[NONFINITE_RESULT] field=S_ELNODE eid=1 node=1 frame=2 component=2",
         [](Model&, std::vector<FieldResult>& f) { f[1].elnodal_s[{1, 1}][1] = -kInf; }},
        {"[NONFINITE_RESULT] field=PEEQ node=7 frame=1",
         [](Model&, std::vector<FieldResult>& f) { f[0].nodal_peeq[7] = kNaN; }},
        {"[NONFINITE_RESULT] field=PE node=1 frame=1 component=5",
         [](Model&, std::vector<FieldResult>& f) { f[0].nodal_plastic_strain[1][4] = kNaN; }},
        {"[NONFINITE_RESULT] field=PEEQ_ELNODE eid=1 node=2 frame=2",
         [](Model&, std::vector<FieldResult>& f) { f[1].elnodal_peeq[{1, 2}] = kNaN; }},
        {"[NONFINITE_RESULT] field=PE_ELNODE eid=1 node=1 frame=1 component=1",
         [](Model&, std::vector<FieldResult>& f) { f[0].elnodal_pe[{1, 1}][0] = kNaN; }},
        // The first failing frame is named, whatever a later frame holds.
        {"[NONFINITE_RESULT] field=PE_ELNODE eid=1 node=2 frame=1 component=6",
         [](Model&, std::vector<FieldResult>& f) {
             // An element-nodal field, checked late in frame 1, competes with a displacement in
             // frame 2. Frame 1 wins only if a frame is checked completely before the next one
             // starts.
             f[0].elnodal_pe[{1, 2}][5] = kInf;
             f[1].nodal_u[1][0] = kNaN;
         }},
        // Finite components whose printed invariants are not: the von Mises
        // value of 1e200, the third invariant of 1e150, a principal strain.
        {"[NONFINITE_RESULT] field=S node=1 frame=1 invariant=SvonMises",
         [](Model&, std::vector<FieldResult>& f) { f[0].nodal_s[1] = {1e200, -1e200, 0, 0, 0, 0}; }},
        {"[NONFINITE_RESULT] field=S_ELNODE eid=1 node=2 frame=2 invariant=SInv3",
         [](Model&, std::vector<FieldResult>& f) { f[1].elnodal_s[{1, 2}] = {1e150, 1e150, 1e150, 0, 0, 0}; }},
        {"[NONFINITE_RESULT] field=S_SECTION eid=1 node=1 frame=1 component=3",
         [](Model&, std::vector<FieldResult>& f) { f[0].section_tensors_1[{1, 1}][2] = kNaN; }},
        {"[NONFINITE_RESULT] field=CPRES node=2 frame=1",
         [](Model&, std::vector<FieldResult>& f) { f[0].contact_cpres[2] = kInf; }},
        // Displacements are checked before strains within a frame.
        {"[NONFINITE_RESULT] field=U node=1 frame=1 component=1",
         [](Model&, std::vector<FieldResult>& f) {
             f[0].nodal_e[1][0] = kNaN;
             f[0].nodal_u[1][0] = kNaN;
         }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case keep one case's bad value from masking the next.
        Model m = base;
        std::vector<FieldResult> frames = {frame_with({0, 0, 0}, {0.01, 0, 0}),
                                           frame_with({0, 0, 0}, {0.02, 0, 0})};
        c.spoil(m, frames);
        EXPECT_EQ(refusal(m, frames), c.expected);
    }
}

// Values are given row by row: in the refusal test the third of four entries is reported as row=1
// col=0.
Matrix dense(int n, std::vector<double> v) { return Matrix{n, n, std::move(v)}; }

// The list of excluded rows may hold numbers outside the matrix, such as 7 and -3 for two rows;
// they must have no effect.
TEST(DenseResidual, RelativeResidualAndExcludedRows) {
    const Matrix K = dense(2, {2, -1, -1, 2});
    // Exact solution of [2 -1; -1 2] x = (1, 1) is (1, 1).
    EXPECT_EQ(validate_dense_linear_residual(K, {1, 1}, {1, 1}, {}, 1e-8), 0.0);
    // Row 1 residual 0.5 is excluded; row 0 holds.
    EXPECT_EQ(validate_dense_linear_residual(K, {1, 99}, {1, 1}, {1, 7, -3}, 1e-8), 0.0);
    // Small magnitudes: denominator 1, relative = absolute residual.
    const Matrix small = dense(1, {0.5});
    // Here 0.5 * 0.4 = 0.2 against a right-hand side of 0.25 leaves 0.05. Since matrix, solution
    // and right-hand side are all below 1, the floor of 1 in the denominator applies.
    EXPECT_DOUBLE_EQ(validate_dense_linear_residual(small, {0.25}, {0.4}, {}, 1.0), 0.05);
    // Exactly at the limit passes.
    EXPECT_DOUBLE_EQ(validate_dense_linear_residual(small, {0.25}, {0.4}, {}, 0.05), 0.05);
    EXPECT_EQ(validate_dense_linear_residual(Matrix{}, {}, {}, {}, 1e-8), 0.0);
}

TEST(DenseResidual, Refusals) {
    const Matrix K = dense(2, {2, -1, -1, 2});
    // Catches std::exception because the dimension error and the numeric refusals need not share a
    // narrower type. An empty result means nothing was thrown.
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(message([&] { validate_dense_linear_residual(K, {1}, {1, 1}, {}, 1e-8); }),
              "稠密残差检查维度不一致");
    // Row 1 is excluded from the residual, yet its NaN must still be refused: exclusion does not
    // cover the finiteness check. Unlike the field components, dof, row and col count from 0.
    EXPECT_EQ(message([&] { validate_dense_linear_residual(K, {1, kNaN}, {1, 1}, {1}, 1e-8); }),
              "[NONFINITE_RESULT] field=LINEAR_RHS dof=1");
    EXPECT_EQ(message([&] { validate_dense_linear_residual(K, {1, 1}, {kInf, 1}, {}, 1e-8); }),
              "[NONFINITE_RESULT] field=LINEAR_SOLUTION dof=0");
    EXPECT_EQ(message([&] {
                  validate_dense_linear_residual(dense(2, {2, -1, kNaN, 2}), {1, 1}, {1, 1}, {}, 1e-8);
              }),
              "[NONFINITE_RESULT] field=LINEAR_MATRIX row=1 col=0");
    // Residual 1 on row 1; denominator max(1, 2, 3 * 1) = 3.
    EXPECT_EQ(message([&] { validate_dense_linear_residual(K, {1, 2}, {1, 1}, {}, 1e-8); }),
              "[RESIDUAL_OUT_OF_RANGE] 稠密线性方程残差超限 relative_residual=3.333333333333e-01 "
              "limit=1.000000000000e-08 residual_inf=1.000000000000e+00 "
              "denominator=3.000000000000e+00");
}

}  // namespace
