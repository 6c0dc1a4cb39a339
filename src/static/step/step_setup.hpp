#pragma once
// The head of every step: the run-level boundary, load and temperature state
// merged with the step's definitions, the step's working copy of the model,
// its prescribed DOFs and its constant load vectors.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assembly/inertia_relief.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/node_transforms.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "model/element_lookup.hpp"
#include "static/state/analysis_features.hpp"
#include "static/state/run_state.hpp"

namespace quellarion {

// The run model's large containers (nodes, elements, sets, surfaces, steps,
// initial temperatures, ...), lent to a step's working model so that a step
// with every element active does not copy them, and given back when the step
// ends, by an exception too. The step leaves them unchanged, so each step
// still starts from the run model's state.
class SharedModelContainers {
public:
    SharedModelContainers() = default;
    SharedModelContainers(const SharedModelContainers&) = delete;
    SharedModelContainers& operator=(const SharedModelContainers&) = delete;
    ~SharedModelContainers() { give_back(); }

    // borrower's own containers of these kinds must be empty.
    void lend(Model& owner, Model& borrower) noexcept;
    void give_back() noexcept;
    bool lent() const { return owner_ != nullptr; }

private:
    Model* owner_ = nullptr;
    Model* borrower_ = nullptr;
};

// Exchanges exactly the containers SharedModelContainers lends.
void swap_shared_model_containers(Model& a, Model& b) noexcept;

struct StepContext {
    const StepDef* step = nullptr;
    // The tests' doubles of the increment loop (increment_loop.hpp); null in a
    // plain run.
    const IncrementTestHooks* test_hooks = nullptr;
    int index = 0;
    std::chrono::steady_clock::time_point start_clock;
    Model model;  // the step's working model
    // Declared after model: given back before model goes, after the scopes below.
    SharedModelContainers shared_containers;
    std::unique_ptr<AffineConstraints> own_constraints;  // set when elements are removed
    AffineConstraints* constraints = nullptr;            // own or the run's
    StepTargets targets;
    std::map<std::int32_t, double> start_temperatures;
    bool temperatures_unchanged = true;
    PrescribedDofs prescribed;
    std::vector<double> f_mech;
    std::vector<double> f_init;
    std::vector<double> f_therm;
    double t_eff = 1.0;
    double umax = 0.0;
    std::unique_ptr<ElementPropertyScope> property_scope;
    AnalysisFeatures features;  // of the working model, once it is complete
    // The contact pairs' formulations, friction facts and scales: what a step's
    // attempts and iterates do not change, decided once for the step.
    PreparedContact contact;
    // The *TRANSFORM axes of the step's nodes: the deck's nodes, sets and
    // transforms do not change during the run, so they are built once here.
    NodeTransforms node_transforms;
    InertiaReliefModes inertia_relief;  // empty without inertia relief

    // Where the step reads the run model's nodes, elements, sets and steps:
    // while they are lent, run.model lacks them and the working model holds
    // them unchanged.
    const Model& run_mesh(const RunState& run) const { return shared_containers.lent() ? model : run.model; }
    // What the load assembly takes of the step beside its model.
    StepLoadContext load_context() const { return StepLoadContext{&node_transforms, &inertia_relief}; }
};

// Seeds the run-level state before the first step (boundary values given
// outside the steps, initial temperatures, all elements active).
void seed_run_step_state(RunState& run);

// Logs one "[WARN]" line per automatically supported group not reported before
// in this run, and adds it to the summary's warnings.
void report_run_auto_supports(RunState& run, const PrescribedDofs& prescribed);

// Element loads come in global components, but a transformed node is solved
// in its own axes, as its stiffness rows are.
void rotate_into_node_axes(std::vector<double>& f, const NodeTransforms& transforms, const DofMap& map);

// Runs the step head of step `index` into ctx.
void setup_step(RunState& run, int index, StepContext& ctx);

// Element set by name: the exact upper-cased key, else the first key ending in
// "." + name (an instance-qualified set).
const std::vector<std::int32_t>* find_elset_by_name(const Model& model, const std::string& name);

// Fixes nodes and drops equations and pre-tension sections that only removed
// elements used, and builds the step's own closed constraints.
void reduce_step_for_removed_elements(const KernelContext& kernels, const Model& run_model, Model& working,
                                      const std::set<std::int32_t>& active_elements,
                                      StepTargets& targets, const DofMap& dof_map,
                                      AffineConstraints& step_constraints);

}  // namespace quellarion
