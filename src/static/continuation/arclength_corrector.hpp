#pragma once
// Brings a trial state of the load-fraction continuation to equilibrium:
// Newton with the load fraction held, and the bordered corrector that solves
// equilibrium and the arc-length constraint together.
#include <functional>
#include <string>
#include <vector>

#include "assembly/prescribed_dofs.hpp"
#include "driver/run_switches.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "model/result_records.hpp"
#include "model/state_records.hpp"
#include "model/triplet_list.hpp"

namespace quellarion {

class AffineConstraints;
class ContinuationPhases;
class SparseFactor;
struct DofMap;
struct SolverOptions;

// What one continued step knows of the static run: its models and
// constraints, and three callbacks of the run (loads at a fraction, the frame
// of an accepted state, the logger).
struct StaticArcLengthStepContext {
    const StepDef* step = nullptr;
    Model* model = nullptr;  // the step's working model; the load rebuild starts from it
    const DofMap* dofs = nullptr;
    const AffineConstraints* constraints = nullptr;  // the step's, closed
    const Model* deck_model = nullptr;
    double step_period = 1.0;
    const SolverOptions* options = nullptr;
    const KernelContext* kernels = nullptr;  // never null while continuing
    // Sets the model to load fraction lambda: its load vector and prescribed DOFs.
    std::function<void(double lambda, Model& model, std::vector<double>& f, PrescribedDofs& prescribed)>
        rebuild_loads;
    // Records the frame of an accepted state.
    std::function<void(double lambda, const Model& model, const std::vector<double>& u, const PlasticState& state,
                       FieldResult& frame)>
        output_frame;
    std::function<void(int level, const std::string& line)> log;
    // Called before every attempt (the run's cancel, time and memory limits); may throw.
    std::function<void()> between_attempts;
    // The step's tangent factor, keeping its analysis: the tangents of all
    // attempts share one pattern. Null: every factorisation has its own.
    SparseFactor* tangent_factor = nullptr;
    // Where the continuation's seconds go, phase by phase; null: not timed.
    ContinuationPhases* phases = nullptr;
};

// Sum of a[i] b[i] over the indices of a that are not in the ascending list.
double dot_free(const std::vector<double>& a, const std::vector<double>& b, const std::vector<int>& prescribed);

// The state (u, trial) in equilibrium at lambda, iterated from the given u;
// (u_ref, ps_ref) is the last accepted state. f and prescribed receive the
// loads of lambda; r_out the largest free residual of the last evaluation.
// Convergence: r_out <= 0.005 max(1, ref) or r_out <= 1e-6. Invalid
// configurations return false (after one halving of the step per iteration
// when the NLGEOM backtrack switch is on); factor and solve failures throw.
bool newton_at_lam(const StaticArcLengthStepContext& ctx, const ArcLengthSwitches& settings, double lambda,
                   double lambda_ref, const std::vector<double>& u_ref, const PlasticState& ps_ref,
                   std::vector<double>& u, PlasticState& trial, Model& model, std::vector<double>& f,
                   PrescribedDofs& prescribed, double& r_out, double ref);

// (u, lambda, trial) in equilibrium and on the sphere of radius ds about
// (u_ref, lambda_ref) in the metric |du|^2 + psi^2 dlambda^2; df the step's
// reference load vector (loads at 1 minus loads at 0).
bool bordered_arc_equilibrate(const StaticArcLengthStepContext& ctx, const ArcLengthSwitches& settings, double ds,
                              const std::vector<double>& u_ref, double lambda_ref, const PlasticState& ps_ref,
                              const std::vector<double>& df, std::vector<double>& u, double& lambda,
                              PlasticState& trial, Model& model, std::vector<double>& f, PrescribedDofs& prescribed,
                              double& r_out, double ref);

// The context's tangent factor when it has one, else own.
SparseFactor& continuation_factor(const StaticArcLengthStepContext& ctx, SparseFactor& own);
// SparseFactor::factor of the tangent K (emptied: its entries move into the
// factor) and its solve, each timed as its phase.
bool factor_continuation_tangent(const StaticArcLengthStepContext& ctx, SparseFactor& factor, int ndof,
                                 TripletList& K, const std::vector<int>& prescribed, bool general);
std::vector<double> solve_continuation_tangent(const StaticArcLengthStepContext& ctx, const SparseFactor& factor,
                                               const std::vector<double>& rhs,
                                               const std::vector<double>& prescribed_values);

// Prescribed values set, the constraints' slaves distributed and, under
// NLGEOM, the finite rotation of coupled nodes applied.
void close_continuation_iterate(const StaticArcLengthStepContext& ctx, const AffineConstraints& constraints,
                                const Model& model, const PrescribedDofs& prescribed, std::vector<double>& u);

}  // namespace quellarion
