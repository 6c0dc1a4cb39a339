#pragma once
// The state one static run shares between its phases: set up once, carried
// through the steps, read at completion.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/mechanism_check.hpp"
#include "model/dof_map.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "driver/developer_switches.hpp"
#include "driver/run_paths.hpp"
#include "driver/solver_options.hpp"
#include "model/model.hpp"
#include "model/step_kernel_state.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/state/run_log.hpp"
#include "results/postprocess.hpp"
#include "results/solution_validation.hpp"
#include "static/state/step_interference.hpp"
#include "structural/spring_continuation.hpp"
#include "results/solve_summary.hpp"

namespace quellarion {

class LiveResults;
struct IncrementTestHooks;

struct ActiveBoundary {
    double value = 0.0;
    std::string type = "DISPLACEMENT";
    std::string amplitude;
    double end_value = 0.0;
    bool fixed = false;
};

struct ActiveCload {
    double value = 0.0;
    std::string amplitude;
    double end_value = 0.0;
};

struct ActiveTemp {
    double value = 0.0;
    std::string amplitude;
    double end_value = 0.0;
};

struct ActiveBodyForce {
    BodyForce definition;
    BodyForce end_load;
};

struct ActiveFacePressure {
    FacePressure definition;
    FacePressure end_load;
};

// Prescribed values, loads and temperatures a step ends at.
struct StepTargets {
    std::map<NodeDofKey, double> prescribed;
    std::map<NodeDofKey, double> cloads;
    std::vector<BodyForce> body_forces;
    std::vector<FacePressure> face_pressures;
    std::map<std::int32_t, double> temperatures;
};

// What the direct factorisation was built for; a solve may reuse it only when
// nothing that shapes the matrix has changed since.
struct FactorReuseState {
    bool reusable = false;
    std::vector<int> prescribed;
    std::map<std::int32_t, double> temperatures;
    double previous_connector_rate = 0.0;
    // The factored matrix's mechanism scan, so that a reusing load is tested too.
    MechanismScan mechanisms;
};

// Seconds of the phases of incremental steps: every moment of the increment
// loop is counted in exactly one of them.
struct IncrementPhaseSeconds {
    double assembly = 0.0;       // internal force and tangent, follower loads
    double constraints = 0.0;    // constraint rebuilds and the reduced residual
    double factorisation = 0.0;
    double solve = 0.0;
    double line_search = 0.0;    // trial residuals and the accepted update
    double convergence = 0.0;    // the rest of the Newton iterations: tests, reports
    double loads = 0.0;          // the attempts' loads and prescribed values
    double state_update = 0.0;   // working copies and commits
    double screening = 0.0;      // the converged increment's screening and creep control
    double recovery = 0.0;       // frames
    double publication = 0.0;
    double other = 0.0;          // the loop's own bookkeeping and report lines
    std::uint64_t analyses = 0;  // symbolic analyses of the tangent factorisations

    void add(const IncrementPhaseSeconds& o) {
        assembly += o.assembly;
        constraints += o.constraints;
        factorisation += o.factorisation;
        solve += o.solve;
        line_search += o.line_search;
        convergence += o.convergence;
        loads += o.loads;
        state_update += o.state_update;
        screening += o.screening;
        recovery += o.recovery;
        publication += o.publication;
        other += o.other;
        analyses += o.analyses;
    }
};

struct SpoolWriter;

// What the run keeps of frames that left memory (static/frame_retirement).
struct RetiredFrames {
    static constexpr std::size_t whole = static_cast<std::size_t>(-1);
    std::vector<std::size_t> publication;  // per frame: its publication, or whole
    std::vector<char> bare;                // per frame: its fields are gone
    std::vector<std::string> u_tables;     // per frame: its spooled displacement table, or ""
    std::vector<std::string> spooled;      // files removed when the run ends
    std::unique_ptr<FrameChecks> checks;
    // The maps of the frame retired last, which the next recovery fills.
    FieldResult spare;
    // What completes the newest frame (its nodal principal strains) until it
    // is published or settled.
    DeferredNodalPrincipals newest;
    bool newest_published = false;  // the publishing thread completes it
    // The final ASC2 file joined as the frames are published, under its
    // temporary name; taken when every frame was published once and in order,
    // removed with the run otherwise. The committing thread of the publisher
    // joins: these three members are the run's only after it settled.
    std::string joined;         // its path once it holds the first two frames
    std::size_t joined_frames = 0;
    bool join_broken = false;   // a frame came out of order, or a copy failed

    // The thread that writes a small frame's spooled table while the run goes
    // on (static/frame_retirement).
    std::unique_ptr<SpoolWriter> spool_writer;

    RetiredFrames();
    RetiredFrames(RetiredFrames&&) noexcept;
    RetiredFrames& operator=(RetiredFrames&&) noexcept;
    ~RetiredFrames();
};

struct RunState {
    // Set up once.
    SolverOptions options;
    std::ostream* console = nullptr;
    LiveResults* publisher = nullptr;
    std::chrono::steady_clock::time_point run_start;
    std::chrono::steady_clock::time_point solve_clock;
    // The run's developer switches, read once at its start, and the kernels'
    // context that points into them.
    DeveloperSwitches switches;
    KernelContext kernels;
    // The tests' doubles of the increment loop, handed to every step; null in
    // a plain run.
    const IncrementTestHooks* increment_hooks = nullptr;
    // The increment being solved as the creep and viscoelastic updates see it;
    // kernels.creep_clock points here.
    CreepClock creep_clock;
    // The spring continuation's state, fresh for every run; kernels points at it.
    SpringContinuationState spring_continuation;
    // What the current step sets for the kernels (the viscous connector rate,
    // the spring extrapolation blend); every step starts from the defaults,
    // and kernels.step_state points here.
    StepKernelState step_kernel_state;
    SolveSummary summary;
    RunLogger logger;
    std::unique_ptr<std::ofstream> log_file;
    RunPaths paths;  // the run's files, from the options
    Model model;
    DofMap dof_map;
    PrescribedDofs initial_prescribed;
    AffineConstraints constraints;
    bool dense = true;
    SparseFactor factor;
    FactorReuseState reuse;

    // Run-wide accumulators.
    double max_linear_residual = 0.0;
    double min_sparse_pivot = std::numeric_limits<double>::infinity();
    bool pivot_recorded = false;
    double run_max_u = 0.0;
    double run_max_mises = 0.0;
    double run_max_peeq = 0.0;
    IncrementPhaseSeconds increment_phases;  // over the incremental steps so far

    // Carried from step to step.
    std::map<NodeDofKey, ActiveBoundary> active_boundary;
    std::map<NodeDofKey, ActiveCload> active_cload;
    std::map<std::int32_t, ActiveTemp> active_temp;
    std::vector<ActiveBodyForce> active_body_forces;
    std::vector<ActiveFacePressure> active_face_pressures;
    std::set<std::int32_t> active_elements;
    std::map<std::string, SurfaceInteractionDef> interactions;
    bool inertia_relief_active = false;
    std::vector<NodeDofKey> inertia_relief_pins;
    StepTargets previous_targets;
    std::vector<double> u;
    PlasticState plastic_state;
    // Committed contact state: pairings, friction history and the friction-onset
    // set; it changes only when an increment is accepted.
    ContactTrackingState contact_state;
    std::vector<InterferenceCarry> interference_carry;  // one per contact pair
    // Negated reduced residual of the last converged Newton iteration of an
    // incremental step; empty after a linear step.
    std::vector<double> reaction_forces;
    double ref_force_max = 0.0;   // largest Newton force reference of accepted increments
    double ref_moment_max = 0.0;  // and moment reference
    double step_start_time = 0.0;
    int step_index = 0;
    std::vector<FieldResult> frames;
    RetiredFrames retired;
    // Position in frames of each published frame, in publication order.
    std::vector<std::size_t> published_frames;
    std::unique_ptr<std::ofstream> connector_csv;
    std::set<std::string> reported_auto_supports;  // warnings already logged

    void log(int level, const std::string& text) const { logger.line(level, text); }
    bool logs(int level) const { return logger.writes(level); }
    void warn(const std::string& text) const { logger.warning(text); }
    void guard(const std::string& phase) {
        check_phase_limits(phase, summary, options, solve_clock);
    }
};

}  // namespace quellarion
