// The multigrid module: the one part of the program that links PETSc. It is
// built as a shared module of its own and loaded on first use, so that a run
// on the direct backend never loads PETSc and Open MPI.
#include <petscksp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "solvers/multigrid_module.hpp"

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
//     this backend never calls; without it the setup is much slower.
// GAMG's own 0.0 threshold is kept: a higher one slows the setup. The figures
// are in docs/performance.md.

namespace quellarion {

static_assert(sizeof(PetscInt) == sizeof(MultigridIndex), "the seam's index type is PETSc's");

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void petsc_check(PetscErrorCode code, const char* what) {
    if (code != 0) {
        throw std::runtime_error(std::string("PETSc ") + what + " failed, error " + std::to_string(code));
    }
}

// The run's own folder for Open MPI's session files, empty when it has none.
std::string& private_session_base() {
    static std::string base;
    return base;
}

void petsc_finalize_at_exit() {
    PetscFinalize();
    if (!private_session_base().empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(private_session_base(), ignored);
    }
}

// Open MPI keeps one session folder per user and node under the temporary
// directory, made by whichever process starts first and removed by whichever
// ends last: a run starting while another ends could find it gone between its
// own mkdir and stat and abort. Each run therefore gets a folder of its own, and
// runs as a lone process without forking a daemon, unless the user chose
// otherwise.
void give_open_mpi_a_private_session() {
    if (std::getenv("OMPI_MCA_orte_tmpdir_base") == nullptr) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quellarion-mpi-XXXXXX";
        if (mkdtemp(templ.data()) != nullptr && setenv("OMPI_MCA_orte_tmpdir_base", templ.c_str(), 0) == 0) {
            private_session_base() = templ;
        }
    }
    setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
}

// PETSc starts once per process, when this backend is first used.
void petsc_start() {
    static bool started = false;
    if (started) return;
    give_open_mpi_a_private_session();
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

void run_block(const MultigridRunInput& in, MultigridRunOutput& out) {
    const auto t0 = Clock::now();
    const CsrMatrix& A = *in.matrix;
    const std::vector<double>& scale = *in.scale;
    const std::vector<double>& rhs = *in.rhs;
    const std::vector<double>& modes = *in.modes;
    const int n = A.rows;
    const int matrix_block = in.matrix_block;
    const int mode_count = in.mode_count;
    const double tol = in.tol;
    const std::int64_t maxiter = in.maxiter;
    const bool verbose = in.verbose;
    const bool damped_jacobi = in.damped_jacobi;
    std::vector<double>& x = out.x;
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
    out.setup_seconds = seconds_since(t0);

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
    out.solver_bytes = bytes;

    const std::string view = view_text(ksp.k);
    const std::size_t pc_at = view.find("PC Object");
    const std::string solver_part = view.substr(0, pc_at);
    const std::string pc_part = pc_at == std::string::npos ? std::string() : view.substr(pc_at);
    out.solver_report = "Solver\n======\n" + solver_part + "\nPreconditioner\n==============\n" + pc_part + "\n";

    const auto t1 = Clock::now();
    PetscVec bv, xv;
    std::vector<double> b = rhs;
    x.assign(static_cast<std::size_t>(n), 0.0);
    petsc_check(VecCreateSeqWithArray(PETSC_COMM_SELF, 1, n, b.data(), &bv.v), "vector");
    petsc_check(VecCreateSeqWithArray(PETSC_COMM_SELF, 1, n, x.data(), &xv.v), "vector");
    petsc_check(KSPSolve(ksp.k, bv.v, xv.v), "solve");
    out.iteration_seconds = seconds_since(t1);
    PetscInt its = 0;
    PetscReal rnorm = 0.0, bnorm = 0.0;
    petsc_check(KSPGetIterationNumber(ksp.k, &its), "solve");
    petsc_check(KSPGetResidualNorm(ksp.k, &rnorm), "solve");
    petsc_check(VecNorm(bv.v, NORM_2, &bnorm), "solve");
    out.iterations = static_cast<std::uint64_t>(its);
    out.estimate = bnorm > 0.0 ? rnorm / bnorm : (rnorm == 0.0 ? 0.0 : rnorm);
}

}  // namespace

}  // namespace quellarion

// Errors come back as text: nothing is thrown across the module boundary.
extern "C" __attribute__((visibility("default"))) void quellarion_multigrid_run(
    const quellarion::MultigridRunInput* in, quellarion::MultigridRunOutput* out) {
    try {
        quellarion::run_block(*in, *out);
    } catch (const std::exception& e) {
        out->error = e.what();
        if (out->error.empty()) out->error = "multigrid module failed";
    } catch (...) {
        out->error = "multigrid module failed";
    }
}
