/*
 * Finds the displacement at which element forces and tabled spring forces balance the summed
 * loads, by Newton's method on a dense matrix. Each pass takes the residual at the current u, adds
 * the spring tangent to a fresh copy of the constant element stiffness, applies constraints and
 * transforms, and solves for an increment. The prescribed values are put into u before the first
 * pass, so the increments there are zero. The loop ends when an increment is small against u.
 */
#include "assembly/spring_equilibrium.hpp"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/dense_assembly.hpp"
#include "assembly/dense_solve.hpp"
#include "base/number_format.hpp"
#include "base/solution_error.hpp"
#include "model/dof_map.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

constexpr int kMaxIterations = 40;

double norm2(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

void hold_prescribed(std::vector<double>& u, const std::vector<int>& dofs, const std::vector<double>& values) {
    for (std::size_t i = 0; i < dofs.size(); ++i) {
        const int d = dofs[i];
        // Numbers outside u are passed over.
        if (d >= 0 && static_cast<std::size_t>(d) < u.size()) u[static_cast<std::size_t>(d)] = values[i];
    }
}

}  // namespace

std::vector<double> solve_linear_nonlinear_spring_equilibrium(
    const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& load1,
    const std::vector<double>& load2, const std::vector<double>& load3,
    const std::vector<int>& prescribed_dofs, const std::vector<double>& prescribed_values) {
    if (!model_has_nonlinear_springs(model)) {
        throw std::runtime_error("solve_linear_nonlinear_spring_equilibrium: no nonlinear springs");
    }
    const auto n = static_cast<std::size_t>(dof_map.ndof);
    if (load1.size() != n || load2.size() != n || load3.size() != n ||
        prescribed_dofs.size() != prescribed_values.size()) {
        throw std::invalid_argument("solve_linear_nonlinear_spring_equilibrium: load or prescribed lists of the wrong size");
    }
    const bool debug = ctx.assembly->debug_spring;
    if (debug) std::cerr << "spring_equilibrium enter\n";
    std::vector<double> F(n);
    for (std::size_t i = 0; i < n; ++i) F[i] = load2[i] + load1[i] + load3[i];
    // Kept unchanged through the iteration, since both the residual and each new tangent matrix
    // start from it.
    const Matrix K0 = assemble_stiffness(ctx, model, dof_map, true);
    std::vector<double> u(n, 0.0);
    hold_prescribed(u, prescribed_dofs, prescribed_values);
    AffineConstraints constraints;
    populate_affine_constraints(ctx, constraints, model, dof_map, nullptr);
    constraints.close();
    // The solve yields an increment, not a displacement, so the prescribed DOFs get zero here
    // rather than their values, which would otherwise be added again in every pass.
    const std::vector<double> zeros(prescribed_dofs.size(), 0.0);
    double last_rel = 0.0;
    for (int it = 0; it < kMaxIterations; ++it) {
        std::vector<double> fs(n, 0.0);
        add_spring_internal_force(ctx, fs, model, dof_map, u, false);
        std::vector<double> r = F;
        for (std::size_t i = 0; i < n; ++i) {
            double ku = 0.0;
            const double* row = K0.data.data() + i * n;
            for (std::size_t j = 0; j < n; ++j) ku += row[j] * u[j];
            // Residual r = F - K0 u - fs, with the spring force taken from the tables at the
            // current u rather than from the tangent.
            r[i] -= ku + fs[i];
        }
        // A copy per pass, or the tangents of earlier passes would pile up in the matrix.
        Matrix K = K0;
        TripletList tangent;
        add_spring_triplets(ctx, tangent, model, dof_map, constraints, &u, false);
        for (const Triplet& t : tangent) {
            if (t.row < 0 || t.col < 0 || t.row >= K.rows || t.col >= K.cols) continue;
            K.data[static_cast<std::size_t>(t.row) * n + static_cast<std::size_t>(t.col)] += t.value;
        }
        apply_constraints_and_transforms(ctx, K, r, model, dof_map, &constraints);
        const std::vector<double> du = solve_linear(K, r, prescribed_dofs, zeros);
        // Taken before the update. The floor of 1 makes the test absolute for small displacements:
        // a norm of 0.5 allows an increment of 1e-10, a norm of 200 allows 2e-8.
        const double scale = std::max(1.0, norm2(u));
        for (std::size_t i = 0; i < n; ++i) u[i] += du[i];
        // Put back exactly, so that rounding in the solve cannot make the prescribed values drift.
        hold_prescribed(u, prescribed_dofs, prescribed_values);
        const double ndu = norm2(du);
        last_rel = ndu / scale;
        if (debug) std::cerr << "spring_newton iter=" << it << " rel_du=" << last_rel << "\n";
        // A NaN increment fails this comparison, so a broken solve ends in the exception below and
        // is not returned as converged.
        if (ndu <= 1e-10 * scale) return u;
    }
    // A table iteration that did not settle is no solution.
    throw SolutionValidationError(
        SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
        "非线性弹簧平衡迭代 " + std::to_string(kMaxIterations) + " 次未收敛 rel_du=" + format_scientific(last_rel, 12));
}

}  // namespace quellarion
