#include "solvers/multigrid_solve.hpp"

#include <omp.h>
#include <petscksp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/env_switches.hpp"
#include "base/solution_error.hpp"
#include "solvers/csr_from_trips.hpp"

// The multigrid method is PETSc's: KSPCG preconditioned by PCGAMG (smoothed
// aggregation), one process, no launcher. What is set here, all else being
// PETSc 3.18's defaults:
//   KSPCG, unpreconditioned residual norm, rtol = QLR_AMGCL_TOL, atol = DBL_MIN,
//     max_it = QLR_AMGCL_MAXITER, zero initial guess;
//   PCGAMG of type agg, block size 3 or 6 (or the near-nullspace's DOFs per node),
//     the rigid modes orthonormalised as MatSetNearNullSpace;
//   every level but the coarsest smoothed by one Richardson sweep before and one
//     after, preconditioned either by the SPAI-0 diagonal a_ii / sum_j a_ij^2
//     (scaled by min(1, 1.2 / lambda)) or by point Jacobi damped with
//     1 / (1.2 lambda), lambda a power-iteration estimate of the largest
//     eigenvalue of M A (M the diagonal) on that level;
//   -no_signal_handler, and errors returned, never printed.
//   one level of aggressive coarsening (squared graph), which is GAMG's
//     documented default but is applied only by its options reader, which
//     this backend never calls: without it the Galerkin products made the setup
//     about three times slower (0.1 M DOF: 9-12 s against 3.5-5 s, for 23
//     against 36 iterations of 1.4 s in all).
// GAMG's own 0.0 threshold is kept: the 0.08 of other multigrid codes made the
// setup seven times slower at 1 M DOF here.

namespace quellarion {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string sci6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6e", v);
    return buf;
}

void petsc_check(PetscErrorCode code, const char* what) {
    if (code != 0) {
        throw std::runtime_error(std::string("PETSc ") + what + " failed, error " + std::to_string(code));
    }
}

void petsc_finalize_at_exit() { PetscFinalize(); }

// PETSc starts once per process, when this backend is first used.
void petsc_start() {
    static bool started = false;
    if (started) return;
    petsc_check(PetscOptionsSetValue(nullptr, "-no_signal_handler", nullptr), "options");
    petsc_check(PetscInitializeNoArguments(), "initialisation");
    PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
    std::atexit(petsc_finalize_at_exit);
    started = true;
}

struct PetscMat {
    Mat m = nullptr;
    ~PetscMat() { if (m) MatDestroy(&m); }
};
struct PetscVec {
    Vec v = nullptr;
    ~PetscVec() { if (v) VecDestroy(&v); }
};
struct PetscKsp {
    KSP k = nullptr;
    ~PetscKsp() { if (k) KSPDestroy(&k); }
};
struct PetscNullSpace {
    MatNullSpace s = nullptr;
    ~PetscNullSpace() { if (s) MatNullSpaceDestroy(&s); }
};

// Per-row diagonal of a level operator, used by the level smoothers.
std::vector<double> level_diagonal(Mat A, bool spai0) {
    PetscInt lo = 0, hi = 0;
    petsc_check(MatGetOwnershipRange(A, &lo, &hi), "level rows");
    std::vector<double> m(static_cast<std::size_t>(hi - lo), 0.0);
    for (PetscInt i = lo; i < hi; ++i) {
        PetscInt len = 0;
        const PetscInt* cols = nullptr;
        const PetscScalar* vals = nullptr;
        petsc_check(MatGetRow(A, i, &len, &cols, &vals), "level row");
        double diag = 0.0, sq = 0.0;
        for (PetscInt k = 0; k < len; ++k) {
            if (cols[k] == i) diag = vals[k];
            sq += vals[k] * vals[k];
        }
        petsc_check(MatRestoreRow(A, i, &len, &cols, &vals), "level row");
        double w = 0.0;
        if (spai0) {
            w = sq > 0.0 ? diag / sq : 0.0;
        } else {
            w = diag != 0.0 ? 1.0 / diag : 0.0;
        }
        m[static_cast<std::size_t>(i - lo)] = w;
    }
    return m;
}

struct ShellDiagonal {
    Vec d = nullptr;
};

PetscErrorCode shell_apply(PC pc, Vec x, Vec y) {
    void* ctx = nullptr;
    PetscErrorCode e = PCShellGetContext(pc, &ctx);
    if (e) return e;
    return VecPointwiseMult(y, static_cast<ShellDiagonal*>(ctx)->d, x);
}

PetscErrorCode shell_destroy(PC pc) {
    void* ctx = nullptr;
    PetscErrorCode e = PCShellGetContext(pc, &ctx);
    if (e) return e;
    auto* s = static_cast<ShellDiagonal*>(ctx);
    if (s->d) VecDestroy(&s->d);
    delete s;
    return 0;
}

// Largest eigenvalue of M A (M diagonal) by a few power steps (an estimate from below).
double jacobi_spectral_estimate(Mat A, Vec dinv) {
    PetscVec x, y;
    petsc_check(VecDuplicate(dinv, &x.v), "vector");
    petsc_check(VecDuplicate(dinv, &y.v), "vector");
    PetscInt lo = 0, hi = 0;
    petsc_check(VecGetOwnershipRange(x.v, &lo, &hi), "vector");
    PetscScalar* px = nullptr;
    petsc_check(VecGetArray(x.v, &px), "vector");
    std::uint32_t seed = 12345u;
    for (PetscInt i = 0; i < hi - lo; ++i) {
        seed = seed * 1664525u + 1013904223u;
        px[i] = 0.5 + static_cast<double>(seed >> 8) / 16777216.0;
    }
    petsc_check(VecRestoreArray(x.v, &px), "vector");
    double lambda = 1.0;
    for (int it = 0; it < 12; ++it) {
        PetscReal nx = 0.0, ny = 0.0;
        petsc_check(VecNorm(x.v, NORM_2, &nx), "vector");
        if (!(nx > 0.0)) break;
        petsc_check(VecScale(x.v, 1.0 / nx), "vector");
        petsc_check(MatMult(A, x.v, y.v), "level product");
        petsc_check(VecPointwiseMult(y.v, dinv, y.v), "vector");
        petsc_check(VecNorm(y.v, NORM_2, &ny), "vector");
        lambda = ny;
        std::swap(x.v, y.v);
    }
    return std::isfinite(lambda) && lambda > 0.0 ? lambda : 1.0;
}

void set_level_smoothers(PC pc, bool damped_jacobi) {
    PetscInt levels = 0;
    petsc_check(PCMGGetLevels(pc, &levels), "levels");
    for (PetscInt l = 1; l < levels; ++l) {
        KSP sk = nullptr;
        petsc_check(PCMGGetSmoother(pc, l, &sk), "smoother");
        Mat Al = nullptr;
        petsc_check(KSPGetOperators(sk, &Al, nullptr), "level operator");
        const std::vector<double> m = level_diagonal(Al, !damped_jacobi);
        auto* shell = new ShellDiagonal;
        PetscErrorCode e = MatCreateVecs(Al, &shell->d, nullptr);
        if (e == 0) {
            PetscScalar* p = nullptr;
            e = VecGetArray(shell->d, &p);
            if (e == 0) {
                std::copy(m.begin(), m.end(), p);
                e = VecRestoreArray(shell->d, &p);
            }
        }
        if (e != 0) {
            if (shell->d) VecDestroy(&shell->d);
            delete shell;
            petsc_check(e, "smoother diagonal");
        }
        // Richardson diverges once scale * lambda(M A) reaches 2; on hex8
        // elasticity the SPAI-0 diagonal alone reached 2.2 on the finest level.
        const double lambda = jacobi_spectral_estimate(Al, shell->d);
        const double scale = damped_jacobi ? 1.0 / (1.2 * lambda) : std::min(1.0, 1.2 / lambda);
        PC sp = nullptr;
        petsc_check(KSPGetPC(sk, &sp), "smoother");
        e = PCSetType(sp, PCSHELL);
        if (e == 0) e = PCShellSetContext(sp, shell);
        if (e != 0) {
            VecDestroy(&shell->d);
            delete shell;
            petsc_check(e, "smoother");
        }
        petsc_check(PCShellSetApply(sp, shell_apply), "smoother");
        petsc_check(PCShellSetDestroy(sp, shell_destroy), "smoother");
        petsc_check(KSPSetType(sk, KSPRICHARDSON), "smoother");
        petsc_check(KSPRichardsonSetScale(sk, scale), "smoother");
        petsc_check(KSPSetTolerances(sk, PETSC_DEFAULT, PETSC_DEFAULT, PETSC_DEFAULT, 1), "smoother");
        petsc_check(KSPSetNormType(sk, KSP_NORM_NONE), "smoother");
        petsc_check(KSPSetConvergenceTest(sk, KSPConvergedSkip, nullptr, nullptr), "smoother");
    }
}

std::uint64_t matrix_bytes(Mat M) {
    if (M == nullptr) return 0;
    MatInfo info;
    if (MatGetInfo(M, MAT_LOCAL, &info) != 0) return 0;
    PetscInt rows = 0, cols = 0;
    if (MatGetSize(M, &rows, &cols) != 0) return 0;
    return static_cast<std::uint64_t>(info.nz_allocated) * (sizeof(PetscScalar) + sizeof(PetscInt)) +
           static_cast<std::uint64_t>(rows + 1) * sizeof(PetscInt);
}

std::string view_text(KSP ksp) {
    std::vector<char> buf(1 << 17, '\0');
    PetscViewer v = nullptr;
    petsc_check(PetscViewerStringOpen(PETSC_COMM_SELF, buf.data(), buf.size(), &v), "view");
    const PetscErrorCode e = KSPView(ksp, v);
    PetscViewerDestroy(&v);
    petsc_check(e, "view");
    return std::string(buf.data());
}

struct BlockRun {
    std::uint64_t iterations = 0;
    double estimate = 0.0;
};

// Builds the hierarchy of the scaled matrix and runs CG from x = 0.
BlockRun run_amgcl_block(const CsrMatrix& A, const std::vector<double>& scale,
                         const std::vector<double>& rhs, std::vector<double>& x, double tol,
                         std::int64_t maxiter, bool verbose, bool damped_jacobi, int block,
                         SparseSolveDiagnostics& d, const NearNullspace* ns) {
    const auto t0 = Clock::now();
    const int n = A.rows;
    std::vector<double> modes;
    int matrix_block = block;
    int mode_count = 0;
    if (ns != nullptr) {
        if (ns->cols == 0 && !ns->vectors.empty()) throw std::invalid_argument("零候选列的粗化描述不能包含向量");
        if ((ns->dofs_per_node != 3 && ns->dofs_per_node != 6) || rhs.size() % static_cast<std::size_t>(ns->dofs_per_node) != 0) {
            throw std::invalid_argument("标量粗化节点分组维度非法");
        }
        matrix_block = ns->dofs_per_node;
        if (ns->cols != 0) {
            modes = prepare_near_nullspace(*ns, n, scale);
            mode_count = ns->cols;
        }
        d.amgcl_nullspace_cols = ns->cols;
        d.amgcl_nullspace_bytes = ns->vectors.size() * sizeof(double);
    }
    petsc_start();

    PetscMat mat;
    petsc_check(MatCreate(PETSC_COMM_SELF, &mat.m), "matrix");
    petsc_check(MatSetSizes(mat.m, n, n, n, n), "matrix");
    petsc_check(MatSetType(mat.m, MATSEQAIJ), "matrix");
    petsc_check(MatSetBlockSize(mat.m, matrix_block), "matrix block size");
    {
        std::vector<PetscInt> counts(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            counts[static_cast<std::size_t>(i)] = static_cast<PetscInt>(
                A.row_offsets[static_cast<std::size_t>(i) + 1] - A.row_offsets[static_cast<std::size_t>(i)]);
        }
        petsc_check(MatSeqAIJSetPreallocation(mat.m, 0, counts.data()), "matrix preallocation");
    }
    {
        // The scaling is applied row by row while PETSc copies the values.
        std::vector<PetscScalar> row;
        for (int i = 0; i < n; ++i) {
            const auto b = static_cast<std::size_t>(A.row_offsets[static_cast<std::size_t>(i)]);
            const auto e = static_cast<std::size_t>(A.row_offsets[static_cast<std::size_t>(i) + 1]);
            row.assign(A.values.begin() + static_cast<std::ptrdiff_t>(b), A.values.begin() + static_cast<std::ptrdiff_t>(e));
            if (!scale.empty()) {
                const double si = scale[static_cast<std::size_t>(i)];
                for (std::size_t k = b; k < e; ++k) row[k - b] *= si * scale[static_cast<std::size_t>(A.columns[k])];
            }
            const PetscInt r = i;
            petsc_check(MatSetValues(mat.m, 1, &r, static_cast<PetscInt>(e - b),
                                     reinterpret_cast<const PetscInt*>(A.columns.data() + b), row.data(),
                                     INSERT_VALUES),
                        "matrix values");
        }
    }
    petsc_check(MatAssemblyBegin(mat.m, MAT_FINAL_ASSEMBLY), "matrix assembly");
    petsc_check(MatAssemblyEnd(mat.m, MAT_FINAL_ASSEMBLY), "matrix assembly");

    PetscNullSpace nullspace;
    if (mode_count > 0) {
        // PETSc wants an orthonormal basis; the span is what the coarsening uses.
        const auto un = static_cast<std::size_t>(n);
        const auto uc = static_cast<std::size_t>(mode_count);
        std::vector<std::vector<double>> basis;
        for (std::size_t j = 0; j < uc; ++j) {
            std::vector<double> v(un);
            for (std::size_t i = 0; i < un; ++i) v[i] = modes[i * uc + j];
            for (int pass = 0; pass < 2; ++pass) {
                for (const auto& q : basis) {
                    double dot = 0.0;
                    for (std::size_t i = 0; i < un; ++i) dot += q[i] * v[i];
                    for (std::size_t i = 0; i < un; ++i) v[i] -= dot * q[i];
                }
            }
            double norm = 0.0;
            for (double e : v) norm += e * e;
            norm = std::sqrt(norm);
            if (!(norm > 1e-10)) continue;  // a mode already spanned by the others
            for (double& e : v) e /= norm;
            basis.push_back(std::move(v));
        }
        std::vector<PetscVec> holders(basis.size());
        std::vector<Vec> vecs;
        for (std::size_t j = 0; j < basis.size(); ++j) {
            petsc_check(VecCreateSeq(PETSC_COMM_SELF, n, &holders[j].v), "near-nullspace");
            PetscScalar* p = nullptr;
            petsc_check(VecGetArray(holders[j].v, &p), "near-nullspace");
            std::copy(basis[j].begin(), basis[j].end(), p);
            petsc_check(VecRestoreArray(holders[j].v, &p), "near-nullspace");
            vecs.push_back(holders[j].v);
        }
        petsc_check(MatNullSpaceCreate(PETSC_COMM_SELF, PETSC_FALSE, static_cast<PetscInt>(vecs.size()),
                                       vecs.data(), &nullspace.s),
                    "near-nullspace");
        petsc_check(MatSetNearNullSpace(mat.m, nullspace.s), "near-nullspace");
    }

    PetscKsp ksp;
    petsc_check(KSPCreate(PETSC_COMM_SELF, &ksp.k), "solver");
    petsc_check(KSPSetOperators(ksp.k, mat.m, mat.m), "solver");
    petsc_check(KSPSetType(ksp.k, KSPCG), "solver");
    petsc_check(KSPSetNormType(ksp.k, KSP_NORM_UNPRECONDITIONED), "solver");
    petsc_check(KSPSetTolerances(ksp.k, tol, std::numeric_limits<double>::min(), PETSC_DEFAULT,
                                 static_cast<PetscInt>(maxiter)),
                "solver");
    petsc_check(KSPSetInitialGuessNonzero(ksp.k, PETSC_FALSE), "solver");
    PC pc = nullptr;
    petsc_check(KSPGetPC(ksp.k, &pc), "preconditioner");
    petsc_check(PCSetType(pc, PCGAMG), "preconditioner");
    petsc_check(PCGAMGSetType(pc, PCGAMGAGG), "preconditioner");
    petsc_check(PCGAMGSetAggressiveLevels(pc, 1), "preconditioner");
    if (verbose) {
        PetscViewerAndFormat* vf = nullptr;
        petsc_check(PetscViewerAndFormatCreate(PETSC_VIEWER_STDOUT_SELF, PETSC_VIEWER_DEFAULT, &vf), "monitor");
        petsc_check(KSPMonitorSet(ksp.k,
                                  reinterpret_cast<PetscErrorCode (*)(KSP, PetscInt, PetscReal, void*)>(KSPMonitorResidual),
                                  vf, reinterpret_cast<PetscErrorCode (*)(void**)>(PetscViewerAndFormatDestroy)),
                    "monitor");
    }
    petsc_check(KSPSetUp(ksp.k), "multigrid setup");
    set_level_smoothers(pc, damped_jacobi);
    d.amgcl_setup_seconds += seconds_since(t0);

    std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(n) * sizeof(double);
    PetscInt levels = 0;
    petsc_check(PCMGGetLevels(pc, &levels), "levels");
    for (PetscInt l = 0; l < levels; ++l) {
        KSP sk = nullptr;
        petsc_check(PCMGGetSmoother(pc, l, &sk), "smoother");
        Mat Al = nullptr;
        petsc_check(KSPGetOperators(sk, &Al, nullptr), "level operator");
        bytes += matrix_bytes(Al);
        if (l > 0) {
            Mat P = nullptr;
            petsc_check(PCMGGetInterpolation(pc, l, &P), "interpolation");
            bytes += matrix_bytes(P);
        }
    }
    d.amgcl_solver_bytes = bytes;

    const std::string view = view_text(ksp.k);
    const std::size_t pc_at = view.find("PC Object");
    const std::string solver_part = view.substr(0, pc_at);
    const std::string pc_part = pc_at == std::string::npos ? std::string() : view.substr(pc_at);
    d.solver_report = "Solver\n======\n" + solver_part + "\nPreconditioner\n==============\n" + pc_part + "\n";

    const auto t1 = Clock::now();
    PetscVec bv, xv;
    std::vector<double> b = rhs;
    x.assign(static_cast<std::size_t>(n), 0.0);
    petsc_check(VecCreateSeqWithArray(PETSC_COMM_SELF, 1, n, b.data(), &bv.v), "vector");
    petsc_check(VecCreateSeqWithArray(PETSC_COMM_SELF, 1, n, x.data(), &xv.v), "vector");
    petsc_check(KSPSolve(ksp.k, bv.v, xv.v), "solve");
    d.amgcl_iteration_seconds = seconds_since(t1);
    PetscInt its = 0;
    PetscReal rnorm = 0.0, bnorm = 0.0;
    petsc_check(KSPGetIterationNumber(ksp.k, &its), "solve");
    petsc_check(KSPGetResidualNorm(ksp.k, &rnorm), "solve");
    petsc_check(VecNorm(bv.v, NORM_2, &bnorm), "solve");
    BlockRun r;
    r.iterations = static_cast<std::uint64_t>(its);
    r.estimate = bnorm > 0.0 ? rnorm / bnorm : (rnorm == 0.0 ? 0.0 : rnorm);
    return r;
}

struct Masked {
    std::vector<unsigned char> mask;
    std::vector<double> g;
};

Masked build_mask(int n, const std::vector<int>& prescribed, const std::vector<double>& values) {
    Masked m;
    m.mask.assign(static_cast<std::size_t>(n), 0);
    m.g.assign(static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < prescribed.size(); ++i) {
        const int dof = prescribed[i];
        if (dof < 0 || dof >= n) continue;
        // A fixed DOF solved as free would give a wrong answer: refuse it.
        if (i >= values.size()) throw MissingPrescribedValue(dof);
        m.mask[static_cast<std::size_t>(dof)] = 1;
        m.g[static_cast<std::size_t>(dof)] = values[i];
    }
    return m;
}

// Contiguous block of rows [lo, hi) of thread t of T.
std::pair<std::int64_t, std::int64_t> row_block(std::int64_t n, int t, int T) {
    const std::int64_t base = n / T, extra = n % T;
    const std::int64_t lo = t * base + std::min<std::int64_t>(t, extra);
    return {lo, lo + base + (t < extra ? 1 : 0)};
}

std::vector<double> solve_amgcl_prepared(CsrMatrix A, std::vector<double> b, std::vector<unsigned char> mask,
                                         std::vector<double> g, SparseSolveDiagnostics d,
                                         SparseSolveDiagnostics* out, const NearNullspace* ns) {
    const int n = A.rows;
    d.matrix_nonzeros = A.values.size();
    const int block = env_word("QLR_AMGCL_BLOCK_SIZE", {"3", "6"}, "3", "QLR_AMGCL_BLOCK_SIZE只能为3或6") == "6" ? 6 : 3;
    if (n % block != 0) throw std::invalid_argument("AMGCL块大小与方程维度不匹配");
    d.amgcl_block_size = block;
    const bool scaling =
        env_word("QLR_AMGCL_SCALING", {"none", "diagonal"}, "none", "QLR_AMGCL_SCALING只能为none或diagonal") == "diagonal";
    d.amgcl_diagonal_scaling = scaling;
    // PETSc indexes rows and entries with 32-bit integers.
    if (A.values.size() > static_cast<std::size_t>(std::numeric_limits<PetscInt>::max())) {
        throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                      "AMGCL 系统超出32位索引范围 ndof=" + std::to_string(n) +
                                          " nonzeros=" + std::to_string(A.values.size()));
    }

    const auto t0 = Clock::now();
    std::vector<double> s;
    std::vector<double> y;
    if (scaling) {
        s.resize(static_cast<std::size_t>(n));
        y.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            double aii = 0.0;
            for (auto k = A.row_offsets[static_cast<std::size_t>(i)]; k < A.row_offsets[static_cast<std::size_t>(i) + 1]; ++k) {
                if (A.columns[static_cast<std::size_t>(k)] == i) aii = A.values[static_cast<std::size_t>(k)];
            }
            if (!std::isfinite(aii) || !(aii > 0.0)) {
                throw SolutionValidationError(SolutionErrorCode::SINGULAR_OR_MECHANISM,
                                              "对称对角缩放要求正且有限的对角项 dof=" + std::to_string(i));
            }
            s[static_cast<std::size_t>(i)] = 1.0 / std::sqrt(aii);
            y[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
        }
    }
    d.amgcl_setup_seconds = seconds_since(t0);

    const double tol = env_leading_positive_number("QLR_AMGCL_TOL", 1e-8);
    const std::int64_t fallback_cap = std::min<std::int64_t>(std::max<std::int64_t>(2 * static_cast<std::int64_t>(n), 1000), 10000);
    const std::int64_t maxiter = std::min<std::int64_t>(env_leading_positive_integer("QLR_AMGCL_MAXITER", fallback_cap),
                                                        std::numeric_limits<PetscInt>::max());
    const bool verbose = env_flag_set("QLR_AMGCL_VERBOSE");
    const bool damped_jacobi = env_value("QLR_AMGCL_RELAXATION").value_or("") == "damped_jacobi";

    std::vector<double> x;
    BlockRun run;
    try {
        run = run_amgcl_block(A, s, scaling ? y : b, x, tol, maxiter, verbose, damped_jacobi, block, d, ns);
    } catch (const std::exception& e) {
        throw SolutionValidationError(SolutionErrorCode::SINGULAR_OR_MECHANISM,
                                      std::string("AMGCL 建立或求解失败: ") + e.what());
    }
    if (scaling) {
        for (std::size_t i = 0; i < x.size(); ++i) x[i] *= s[i];
    }
    d.amgcl_iterations = run.iterations;
    d.amgcl_estimated_residual = run.estimate;
    if (!std::isfinite(run.estimate) ||
        (run.iterations >= static_cast<std::uint64_t>(maxiter) && run.estimate > tol)) {
        throw SolutionValidationError(SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
                                      "AMGCL 未在迭代上限内收敛 iterations=" + std::to_string(run.iterations) +
                                          " estimated_residual=" + sci6(run.estimate) + " limit=" + sci6(tol));
    }
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (!std::isfinite(x[j])) {
            throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                          "AMGCL 解向量含非有限值 dof=" + std::to_string(j));
        }
    }

    const auto t2 = Clock::now();
    std::vector<double> Ax(static_cast<std::size_t>(n), 0.0);
    double ainf = 0.0, binf = 0.0, rinf = 0.0, xinf = 0.0;
#pragma omp parallel
    {
        const auto [lo, hi] = row_block(n, omp_get_thread_num(), omp_get_num_threads());
        for (std::int64_t i = lo; i < hi; ++i) {
            double sum = 0.0;
            for (auto k = A.row_offsets[static_cast<std::size_t>(i)]; k < A.row_offsets[static_cast<std::size_t>(i) + 1]; ++k) {
                sum += A.values[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(A.columns[static_cast<std::size_t>(k)])];
            }
            Ax[static_cast<std::size_t>(i)] = sum;
        }
    }
#pragma omp parallel
    {
        const auto [lo, hi] = row_block(n, omp_get_thread_num(), omp_get_num_threads());
        double a = 0.0, bb = 0.0, r = 0.0, xx = 0.0;
        for (std::int64_t i = lo; i < hi; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            double rowsum = 0.0;
            for (auto k = A.row_offsets[ui]; k < A.row_offsets[ui + 1]; ++k) rowsum += std::abs(A.values[static_cast<std::size_t>(k)]);
            a = std::max(a, rowsum);
            bb = std::max(bb, std::abs(b[ui]));
            r = std::max(r, std::abs(Ax[ui] - b[ui]));
            xx = std::max(xx, std::abs(x[ui]));
        }
#pragma omp critical(qlr_amgcl_residual)
        {
            ainf = std::max(ainf, a);
            binf = std::max(binf, bb);
            rinf = std::max(rinf, r);
            xinf = std::max(xinf, xx);
        }
    }
    const double denominator = std::max(ainf * xinf, std::max(binf, 1.0));
    const double rel = rinf / denominator;
    d.relative_residual = rel;
    d.amgcl_residual_check_seconds = seconds_since(t2);
    if (!(std::isfinite(rel) && rel <= 1e-8)) {
        throw SolutionValidationError(SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
                                      "AMGCL 实际残差超限 relative_residual=" + sci6(rel) +
                                          " limit=1e-8 iterations=" + std::to_string(run.iterations));
    }
    for (std::size_t p = 0; p < x.size(); ++p) {
        if (mask[p]) x[p] = g[p];
    }
    if (out != nullptr) *out = std::move(d);
    return x;
}

}  // namespace

std::vector<double> solve_sparse_amgcl(int n, TripletList triplets, const std::vector<double>& rhs,
                                       const std::vector<int>& prescribed,
                                       const std::vector<double>& values,
                                       SparseSolveDiagnostics* out, const NearNullspace* ns) {
    if (n <= 0 || rhs.size() != static_cast<std::size_t>(n)) throw std::invalid_argument("AMGCL 线性方程维度不一致");
    if (n % 3 != 0) {
        throw std::invalid_argument("AMGCL 当前仅支持每节点 3 个平移自由度的块系统 ndof=" + std::to_string(n));
    }
    SparseSolveDiagnostics d;
    d.triplets = triplets.size();
    Masked m = build_mask(n, prescribed, values);
    std::vector<double> b = rhs;
    std::size_t kept = 0;
    for (const Triplet& t : triplets) {
        if (t.row < 0 || t.col < 0 || t.row >= n || t.col >= n) continue;
        if (!std::isfinite(t.value)) {
            throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                          "AMGCL 稀疏刚度矩阵含非有限项 row=" + std::to_string(t.row) +
                                              " col=" + std::to_string(t.col));
        }
        const bool row_fixed = m.mask[static_cast<std::size_t>(t.row)] != 0;
        const bool col_fixed = m.mask[static_cast<std::size_t>(t.col)] != 0;
        if (row_fixed) continue;
        if (col_fixed) {
            b[static_cast<std::size_t>(t.row)] -= t.value * m.g[static_cast<std::size_t>(t.col)];
            continue;
        }
        triplets[kept++] = t;
    }
    triplets.resize(kept);
    for (int p = 0; p < n; ++p) {
        if (!m.mask[static_cast<std::size_t>(p)]) continue;
        triplets.push_back({p, p, 1.0});
        b[static_cast<std::size_t>(p)] = m.g[static_cast<std::size_t>(p)];
    }
    CsrMatrix A;
    A.rows = n;
    const auto t0 = Clock::now();
    detail::csr_from_trips(n, std::move(triplets), A.row_offsets, A.columns, A.values);
    d.csr_conversion_seconds = seconds_since(t0);
    d.csr_offset_bytes = 8;
    return solve_amgcl_prepared(std::move(A), std::move(b), std::move(m.mask), std::move(m.g), std::move(d), out, ns);
}

std::vector<double> solve_sparse_amgcl_csr(CsrMatrix A, const std::vector<double>& rhs,
                                           const std::vector<int>& prescribed,
                                           const std::vector<double>& values,
                                           SparseSolveDiagnostics* out, const NearNullspace* ns) {
    const int n = A.rows;
    if (n < 1 || n % 3 != 0 || rhs.size() != static_cast<std::size_t>(n) ||
        A.row_offsets.size() != static_cast<std::size_t>(n) + 1 || A.row_offsets.front() != 0 ||
        A.columns.size() != A.values.size() ||
        A.row_offsets.back() != static_cast<std::int64_t>(A.values.size())) {
        throw std::invalid_argument("CSR维度或存储长度不一致");
    }
    const auto t0 = Clock::now();
    Masked m = build_mask(n, prescribed, values);
    std::vector<double> b = rhs;
    for (int i = 0; i < n; ++i) {
        const std::int64_t lo = A.row_offsets[static_cast<std::size_t>(i)];
        const std::int64_t hi = A.row_offsets[static_cast<std::size_t>(i) + 1];
        if (lo < 0 || hi < lo || static_cast<std::int64_t>(A.values.size()) < hi) throw std::invalid_argument("CSR行偏移非法");
        bool has_diagonal = false;
        for (std::int64_t k = lo; k < hi; ++k) {
            const std::int32_t c = A.columns[static_cast<std::size_t>(k)];
            if (c < 0 || c >= n || (k > lo && c <= A.columns[static_cast<std::size_t>(k) - 1])) {
                throw std::invalid_argument("CSR列编号或顺序非法");
            }
            if (!std::isfinite(A.values[static_cast<std::size_t>(k)])) {
                throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT, "CSR刚度包含非有限数值");
            }
            if (c == i) has_diagonal = true;
        }
        if (m.mask[static_cast<std::size_t>(i)] && !has_diagonal) throw std::invalid_argument("CSR规定自由度缺少对角位置");
    }
#pragma omp parallel
    {
        const auto [lo, hi] = row_block(n, omp_get_thread_num(), omp_get_num_threads());
        for (std::int64_t i = lo; i < hi; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            const bool fixed = m.mask[ui] != 0;
            for (auto k = A.row_offsets[ui]; k < A.row_offsets[ui + 1]; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                const auto c = static_cast<std::size_t>(A.columns[uk]);
                if (fixed) {
                    A.values[uk] = c == ui ? 1.0 : 0.0;
                } else if (m.mask[c]) {
                    b[ui] -= m.g[c] * A.values[uk];
                    A.values[uk] = 0.0;
                }
            }
            if (fixed) b[ui] = m.g[ui];
        }
    }
    std::size_t kept = 0;
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        const auto end = static_cast<std::size_t>(A.row_offsets[static_cast<std::size_t>(i) + 1]);
        for (std::size_t k = start; k < end; ++k) {
            if (std::abs(A.values[k]) >= 1e-30) {
                A.columns[kept] = A.columns[k];
                A.values[kept] = A.values[k];
                ++kept;
            }
        }
        start = end;
        A.row_offsets[static_cast<std::size_t>(i) + 1] = static_cast<std::int64_t>(kept);
    }
    A.columns.resize(kept);
    A.values.resize(kept);
    if (A.values.capacity() - kept > kept / 8) {
        A.columns.shrink_to_fit();
        A.values.shrink_to_fit();
    }
    SparseSolveDiagnostics d;
    d.csr_conversion_seconds = seconds_since(t0);
    d.csr_offset_bytes = 8;
    return solve_amgcl_prepared(std::move(A), std::move(b), std::move(m.mask), std::move(m.g), std::move(d), out, ns);
}

}  // namespace quellarion
