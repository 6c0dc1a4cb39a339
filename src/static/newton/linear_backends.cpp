/*
 * Solves one linear system of a step by multigrid, dense elimination or a sparse direct factor,
 * and returns the displacements with the constraints distributed. Each backend assembles the
 * stiffness, maps the load through the constraints, tests the loaded mechanisms before solving and
 * raises the run's largest linear residual. Only the direct backend carries work from one call to
 * the next: it keeps its factor, mechanism scan and the inputs they depend on in the run, and
 * solves again with them while those inputs are unchanged. Timings and sizes go to the run's
 * summary, with memory guards and log lines after the phases of the sparse backends.
 */
#include "static/newton/linear_backends.hpp"

#include <omp.h>

#include <cstdlib>
#include <fstream>

#include "assembly/coloured_csr_assembly.hpp"
#include "assembly/dense_assembly.hpp"
#include "assembly/dense_solve.hpp"
#include "assembly/mechanism_check.hpp"
#include "assembly/rigid_mode_nodes.hpp"
#include "assembly/stiffness_pattern.hpp"
#include "assembly/triplet_assembly.hpp"
#include "base/input_diagnostics.hpp"
#include "base/path_util.hpp"
#include "model/step_kernel_state.hpp"
#include "results/postprocess.hpp"
#include "results/solution_validation.hpp"
#include "solvers/multigrid_solve.hpp"
#include "solvers/triplet_columns.hpp"

namespace quellarion {

namespace {

// Writes the system as the dense solver receives it, constraints already applied, one matrix row
// per line from row-major storage. Each call overwrites the files of the previous one, and a file
// that cannot be opened is skipped without stopping the run.
void dump_dense(const RunState& run, const Matrix& K, const std::vector<double>& F) {
    std::ofstream k(path_join(run.options.result_dir, "K_dense.txt"));
    if (k) {
        for (int r = 0; r < K.rows; ++r) {
            for (int c = 0; c < K.cols; ++c) k << K.data[static_cast<std::size_t>(r) * K.cols + c] << ' ';
            k << '\n';
        }
    }
    std::ofstream f(path_join(run.options.result_dir, "F_dense.txt"));
    if (f) {
        for (double v : F) f << v << '\n';
    }
}

// Writes the matrix as row, column, value entries. The load here is the one handed to the backend,
// before apply_affine_load, whereas the dense dump holds the transformed load.
void dump_sparse(const RunState& run, const TripletList& trips, const std::vector<double>& F) {
    std::ofstream t(path_join(run.options.result_dir, "trips.txt"));
    if (t) {
        for (const Triplet& e : trips) t << e.row << ' ' << e.col << ' ' << e.value << '\n';
    }
    std::ofstream f(path_join(run.options.result_dir, "rhs.txt"));
    if (f) {
        for (double v : F) f << v << '\n';
    }
}

// From this many equations the ordering of a one-off factor (0.9 s of the
// linear block at N = 20, 0.1 M equations) is found while the matrix is built.
constexpr int kForeseenFrom = 20000;

// The factor's analysis of the pattern foreseen from the connectivity, on a
// thread of its own while the team, one thread smaller, assembles, checks
// and converts the matrix: the team's share takes about as long as the
// analysis, so the smaller team costs nothing. Restores the team and drops
// an analysis the factor did not take (an exception on the way) when it ends.
class Foresight {
public:
    Foresight(SparseFactor& factor, const Model& model, const DofMap& map, const AffineConstraints& constraints,
              const std::vector<int>& prescribed)
        : factor_(factor), team_(omp_get_max_threads()) {
        // Below three threads the reduced team would be a single thread, so the foresight stays
        // off, as it does for small systems or patterns that cannot be foreseen. The factor then
        // analyses the pattern itself and the destructor has nothing to undo.
        if (team_ < 3 || map.ndof < kForeseenFrom || !stiffness_pattern_foreseeable(model, constraints)) return;
        // One byte per equation, 1 where the value is prescribed; numbers outside the system are
        // ignored.
        std::vector<unsigned char> mask(static_cast<std::size_t>(map.ndof), 0);
        for (const int p : prescribed) {
            if (p >= 0 && p < map.ndof) mask[static_cast<std::size_t>(p)] = 1;
        }
        // The mask moves into the closure because the analysis can outlast this constructor.
        // Model, map and constraints are held by reference, so they must stay alive and unchanged
        // until the factor takes the analysis or the destructor drops it.
        factor_.foresee_analysis([&model, &map, &constraints, mask = std::move(mask)](ColumnPattern& pattern) {
            return foresee_stiffness_pattern(model, map, constraints, mask, pattern.starts, pattern.rows);
        });
        // With a team of 8, assembly runs on 7 threads beside the analysis, while team() still
        // reports 8 for the factor.
        omp_set_num_threads(team_ - 1);
        active_ = true;
    }
    // The whole team, which the factor takes.
    int team() const { return team_; }
    // Runs on normal exit and on an exception alike, so later parallel regions never inherit the
    // smaller team.
    ~Foresight() {
        if (!active_) return;
        omp_set_num_threads(team_);
        factor_.drop_foresight();
    }
    Foresight(const Foresight&) = delete;
    Foresight& operator=(const Foresight&) = delete;

private:
    SparseFactor& factor_;
    int team_;
    bool active_ = false;
};

// Values pair with DOFs by index, so the first DOF without a value sits at values.size(): with
// three DOFs and two values, dofs[2] is reported. Surplus values pass.
void check_prescribed_values(const PrescribedDofs& prescribed) {
    if (prescribed.values.size() < prescribed.dofs.size()) {
        refuse_missing_prescribed_value(prescribed.dofs[prescribed.values.size()]);
    }
}

// Assembles and solves afresh on each call and leaves the reuse record's factor data alone. The
// load is transformed in a copy, so the caller's F stays as it was. The residual is checked
// against the transformed system with a limit of 1e-8.
std::vector<double> solve_dense_backend(RunState& run, const Model& model,
                                        AffineConstraints& constraints,
                                        const std::vector<double>& F,
                                        const PrescribedDofs& prescribed) {
    Matrix K = assemble_stiffness(run.kernels, model, run.dof_map, false);
    std::vector<double> Fc = F;
    apply_constraints_and_transforms(run.kernels, K, Fc, model, run.dof_map, &constraints);
    if (run.switches.results.debug_displacements) dump_dense(run, K, Fc);
    refuse_loaded_mechanisms(K, prescribed.dofs, constraints, Fc, run.dof_map);
    std::vector<double> U = solve_linear(K, Fc, prescribed.dofs, prescribed.values);
    const double r = validate_dense_linear_residual(K, Fc, U, prescribed.dofs, 1e-8);
    run.max_linear_residual = std::max(run.max_linear_residual, r);
    return U;
}

// True when the kept factor still fits this call's matrix. The prescribed DOFs must match, order
// included, but their values may differ because they enter only at the solve. Temperatures and the
// connector rate are compared exactly, so the smallest change forces a new factorization, as does
// any element set removed or added in the step.
bool can_reuse(const RunState& run, const Model& model, const StepDef& step,
               const PrescribedDofs& prescribed) {
    const FactorReuseState& s = run.reuse;
    return s.reusable && run.factor.valid() && s.prescribed == prescribed.dofs &&
           step.removed_elsets.empty() && step.added_elsets.empty() &&
           step_kernel_state_of(run.kernels).connector_inv_dt == s.previous_connector_rate &&
           model.temperatures == s.temperatures;
}

std::vector<double> solve_direct_backend(RunState& run, const Model& model, const StepDef& step,
                                         const AffineConstraints& constraints,
                                         const std::vector<double>& F,
                                         const PrescribedDofs& prescribed) {
    SolveSummary& sm = run.summary;
    const int ndof = run.dof_map.ndof;
    std::vector<double> Fm;
    // Needed on both paths: a reused factor still gets a new load.
    apply_affine_load(constraints, F, Fm);
    if (!can_reuse(run, model, step, prescribed)) {
        // Lives to the end of this block, so the full team is back before the solve.
        const Foresight foresight(run.factor, model, run.dof_map, constraints, prescribed.dofs);
        auto t0 = std::chrono::steady_clock::now();
        TripletList trips;
        assemble_sparse_trips(run.kernels, model, run.dof_map, constraints, trips);
        // Seconds add up over the run's factorizations, whereas the triplet count is that of the
        // latest matrix.
        sm.sparse_assembly_seconds += seconds_since(t0);
        sm.sparse_triplets = trips.size();
        if (run.switches.results.debug_displacements) dump_sparse(run, trips, F);
        run.guard("sparse_assembly");
        run.log(2, "phase=sparse_assembly seconds=" + format_fixed6(sm.sparse_assembly_seconds) +
                       " triplets=" + std::to_string(sm.sparse_triplets) +
                       " peak_working_set_bytes=" + std::to_string(sm.peak_working_set_bytes));
        const std::uint64_t limit = run.options.max_sparse_triplets;
        // Zero means no limit, and a count equal to the limit passes: with 1000 allowed, 1001
        // triplets are refused. The test follows assembly because the count is known only then.
        if (limit != 0 && sm.sparse_triplets > limit) {
            throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                          "phase=sparse_assembly triplets=" +
                                              std::to_string(sm.sparse_triplets) +
                                              " limit=" + std::to_string(limit));
        }
        t0 = std::chrono::steady_clock::now();
        // Must precede the factor, which consumes the triplets. The scan is kept so that a later
        // call reusing the factor can test its own load without a matrix.
        run.reuse.mechanisms = scan_mechanisms(trips, prescribed.dofs, constraints, run.dof_map);
        refuse_loaded_mechanisms(run.reuse.mechanisms, Fm, run.dof_map);
        // Stays off until the solve below has succeeded, so a factorization or first solve that
        // throws is not reused by the next call.
        run.reuse.reusable = false;
        run.log(2, "phase=mechanism_check seconds=" + format_fixed6(seconds_since(t0)) +
                       " peak_working_set_bytes=" + std::to_string(sm.peak_working_set_bytes));
        t0 = std::chrono::steady_clock::now();
        // The whole team, also while the foresight holds it one thread smaller.
        run.factor.set_threads(run.options.threads > 0 ? run.options.threads : foresight.team());
        // The triplets are moved away here; nothing after this line may read them.
        run.factor.factor(ndof, std::move(trips), prescribed.dofs, false);
        sm.sparse_factor_seconds += seconds_since(t0);
        const SparseSolveDiagnostics d = run.factor.diagnostics();
        sm.sparse_matrix_nonzeros = d.matrix_nonzeros;
        sm.sparse_factor_nonzeros = d.factor_nonzeros;
        run.guard("sparse_factor");
        run.log(2, "phase=sparse_factor seconds=" + format_fixed6(sm.sparse_factor_seconds) +
                       " matrix_nonzeros=" + std::to_string(sm.sparse_matrix_nonzeros) +
                       " factor_nonzeros=" + std::to_string(sm.sparse_factor_nonzeros) +
                       " analysis=" + (d.analysis_reused ? "kept" : d.analysis_foreseen ? "foreseen" : "own") +
                       " peak_working_set_bytes=" + std::to_string(sm.peak_working_set_bytes));
        // Recorded only once the factor exists, as the inputs can_reuse compares next time. The
        // connector rate, its other key, is recorded by solve_linear_system.
        run.reuse.prescribed = prescribed.dofs;
        run.reuse.temperatures = model.temperatures;
    } else {
        // The reused matrix was scanned when it was factored; the new load is tested against it.
        refuse_loaded_mechanisms(run.reuse.mechanisms, Fm, run.dof_map);
    }
    auto t0 = std::chrono::steady_clock::now();
    std::vector<double> U;
    try {
        U = run.factor.solve(Fm, prescribed.values);
    } catch (const MissingPrescribedValue& e) {
        refuse_missing_prescribed_value(e.dof);
    }
    sm.sparse_solve_seconds += seconds_since(t0);
    run.guard("sparse_solve");
    run.log(2, "phase=sparse_solve seconds=" + format_fixed6(sm.sparse_solve_seconds) +
                   " peak_working_set_bytes=" + std::to_string(sm.peak_working_set_bytes));
    const SparseSolveDiagnostics d = run.factor.diagnostics();
    run.max_linear_residual = std::max(run.max_linear_residual, d.relative_residual);
    // A pivot of zero or less is left out, since it would pull the run's minimum down to it;
    // pivot_recorded tells whether the minimum holds a measured value.
    if (d.min_sparse_relative_pivot > 0.0) {
        run.min_sparse_pivot = std::min(run.min_sparse_pivot, d.min_sparse_relative_pivot);
        run.pivot_recorded = true;
    }
    // Under a memory limit the matrix kept for diagnostics is released, after its figures were
    // read above, and reuse is turned off, so each solve factors again.
    if (run.options.max_working_set_mb > 0.0) {
        run.factor.release_diagnostics_matrix();
        run.reuse.reusable = false;
    } else {
        run.reuse.reusable = true;
    }
    return U;
}

// Multigrid: triplets or directly assembled CSR, conjugate gradients with
// algebraic multigrid.
std::vector<double> solve_multigrid_backend(RunState& run, const Model& model,
                                            const AffineConstraints& constraints,
                                            const std::vector<double>& F,
                                            const PrescribedDofs& prescribed) {
    SolveSummary& sm = run.summary;
    const MultigridSwitches& sw = run.switches.multigrid;
    const std::string assembly = sw.assembly.value();
    // Gates both the direct CSR assembly and the near-nullspace modes below.
    const bool scope = can_assemble_direct_csr(model, constraints);
    const std::string mode = sw.nullspace.value();
    NearNullspace ns;
    // The rigid mode builds vectors from the nodes, while the scalar mode sets only the number of
    // DOFs per node. With any other mode ns keeps its defaults.
    if (mode == "rigid" || mode == "scalar") {
        if (!scope) throw std::invalid_argument("刚体近零空间仅支持已验证线性无复杂约束范围");
        if (mode == "rigid") {
            ns = build_rigid_near_nullspace(rigid_mode_nodes(model, run.dof_map), run.dof_map);
        } else {
            ns.dofs_per_node = run.dof_map.dofs_per_node;
        }
    }
    const NearNullspace* nsp = ns.dofs_per_node != 0 ? &ns : nullptr;
    const std::uint64_t limit = run.options.max_sparse_triplets;
    bool direct = false;
    // An explicit csr request fails when it cannot be honoured, while auto falls back to triplets.
    // With a triplet limit of 5000000, csr throws and auto assembles triplets, because the direct
    // path has no triplets to count. Any other value means triplets.
    if (assembly == "csr") {
        if (!scope || limit != 0) {
            throw std::invalid_argument("显式CSR范围不支持，或设置了仅适用于三元组的容量限制");
        }
        direct = true;
    } else if (assembly == "auto") {
        direct = scope && limit == 0;
    }
    auto t0 = std::chrono::steady_clock::now();
    TripletList trips;
    CsrMatrix A;
    std::uint64_t count = 0;
    if (direct) {
        A = assemble_direct_csr(run.kernels, model, run.dof_map, constraints);
        sm.amgcl_assembly = "csr";
        sm.csr_assembly_colors = A.colours;
        sm.csr_graph_seconds += A.graph_seconds;
        sm.csr_numeric_assembly_seconds += A.numeric_seconds;
    } else {
        assemble_sparse_trips(run.kernels, model, run.dof_map, constraints, trips);
        sm.amgcl_assembly = "triplet";
        count = trips.size();
    }
    // Zero after a direct assembly, which builds no triplets.
    sm.sparse_triplets = count;
    sm.sparse_assembly_seconds += seconds_since(t0);
    run.guard("amgcl_sparse_assembly");
    if (limit != 0 && count > limit) {
        throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                      "phase=amgcl_sparse_assembly triplets=" + std::to_string(count) +
                                          " limit=" + std::to_string(limit));
    }
    std::vector<double> Fm;
    apply_affine_load(constraints, F, Fm);
    // Tested on whichever matrix form was built, and before the solver takes that matrix by move.
    if (direct) refuse_loaded_mechanisms(A, prescribed.dofs, constraints, Fm, run.dof_map);
    else refuse_loaded_mechanisms(trips, prescribed.dofs, constraints, Fm, run.dof_map);
    SparseSolveDiagnostics d;
    t0 = std::chrono::steady_clock::now();
    std::vector<double> U;
    try {
        U = direct ? solve_sparse_amgcl_csr(std::move(A), Fm, prescribed.dofs, prescribed.values, &d, nsp, sw)
                   : solve_sparse_amgcl(run.dof_map.ndof, std::move(trips), Fm, prescribed.dofs,
                                        prescribed.values, &d, nsp, sw);
    } catch (const MissingPrescribedValue& e) {
        refuse_missing_prescribed_value(e.dof);
    }
    sm.sparse_solve_seconds += seconds_since(t0);
    sm.sparse_matrix_nonzeros = d.matrix_nonzeros;
    sm.amgcl_iterations = d.amgcl_iterations;
    sm.amgcl_estimated_residual = d.amgcl_estimated_residual;
    sm.sparse_csr_conversion_seconds += d.csr_conversion_seconds;
    sm.amgcl_setup_seconds += d.amgcl_setup_seconds;
    sm.amgcl_iteration_seconds += d.amgcl_iteration_seconds;
    sm.amgcl_residual_check_seconds += d.amgcl_residual_check_seconds;
    sm.sparse_csr_offset_bytes = d.csr_offset_bytes;
    // The solver's memory is kept as the largest over the run and the phase seconds add up;
    // iterations, sizes and residual estimate describe the latest solve.
    sm.amgcl_solver_bytes = std::max(sm.amgcl_solver_bytes, d.amgcl_solver_bytes);
    sm.amgcl_block_size = d.amgcl_block_size;
    sm.amgcl_diagonal_scaling = d.amgcl_diagonal_scaling;
    sm.amgcl_nullspace_cols = d.amgcl_nullspace_cols;
    sm.amgcl_nullspace_mode = mode;
    sm.amgcl_nullspace_bytes = d.amgcl_nullspace_bytes;
    run.log(2, "AMG层级：\n" + d.solver_report);
    run.max_linear_residual = std::max(run.max_linear_residual, d.relative_residual);
    run.guard("amgcl_solve");
    run.log(2, "phase=amgcl_solve seconds=" + format_fixed6(sm.sparse_solve_seconds) +
                   " matrix_nonzeros=" + std::to_string(sm.sparse_matrix_nonzeros) +
                   " iterations=" + std::to_string(sm.amgcl_iterations) +
                   " estimated_residual=" + format_fixed6(sm.amgcl_estimated_residual) +
                   " peak_working_set_bytes=" + std::to_string(sm.peak_working_set_bytes));
    return U;
}

}  // namespace

// Checks the prescribed values before any assembly. The multigrid choice wins over run.dense, and
// the direct factor serves the rest.
std::vector<double> solve_linear_system(RunState& run, const Model& step_model,
                                        const StepDef& step, AffineConstraints& constraints,
                                        const std::vector<double>& F,
                                        const PrescribedDofs& prescribed) {
    check_prescribed_values(prescribed);
    std::vector<double> U;
    if (run.options.sparse_backend == SparseBackend::amgcl) {
        U = solve_multigrid_backend(run, step_model, constraints, F, prescribed);
    } else if (run.dense) {
        U = solve_dense_backend(run, step_model, constraints, F, prescribed);
    } else {
        U = solve_direct_backend(run, step_model, step, constraints, F, prescribed);
    }
    // Stored after a backend returns, so that the next can_reuse compares its rate with the one of
    // this solve; a backend that throws leaves the earlier rate.
    run.reuse.previous_connector_rate = step_kernel_state_of(run.kernels).connector_inv_dt;
    // The backends solve the system with the constraints applied; this step brings U into line
    // with them before the caller sees it.
    constraints.distribute(U);
    return U;
}

}  // namespace quellarion
