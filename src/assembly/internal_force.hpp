#pragma once
// Internal force, constrained tangent and trial inelastic state of the whole
// model for one trial displacement of a Newton iteration, and what is derived
// from the same element loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "model/kernel_context.hpp"
#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct Element;
struct DofMap;
struct PlasticState;
class AffineConstraints;
class ElementTables;

// What the element loop looks up once for a model and a DOF map: the
// elements that carry stiffness, their materials, nodes and temperatures
// (assembly/element_tables.hpp). Made once for assemblies of a model that
// does not change between them (a Newton attempt's), it spares each of them
// making it anew. The model and the DOF map must outlive the plan.
class AssemblyPlan {
public:
    AssemblyPlan(const Model& model, const DofMap& dof_map);
    ~AssemblyPlan();
    AssemblyPlan(const AssemblyPlan&) = delete;
    AssemblyPlan& operator=(const AssemblyPlan&) = delete;

    // Made for this very model (in its present generation) and DOF map.
    bool serves(const Model& model, const DofMap& dof_map) const;

    const Model* model = nullptr;
    const DofMap* dof_map = nullptr;
    std::uint64_t generation = 0;
    std::vector<const std::pair<const std::int32_t, Element>*> elements;  // ascending ids
    std::unique_ptr<ElementTables> tables;
    // Triplets of the tangents of all elements at 3 DOFs a node.
    std::size_t tangent_bound = 0;
    // Every element's tangent is a difference quotient of the force its
    // kernel gives alone (NLGEOM, elastic shells and beams): an assembly
    // gives the same force and states, to the bit, with the tangent or
    // without it, and a force alone costs one evaluation an element against
    // two a DOF.
    bool force_apart_from_tangent = false;
};

// One value per element node: X = Tp + lambda (Te - Tp) the temperatures at the
// load factor, Y = max(d_lambda, 0) (Te - Tp) their change over the increment,
// Z = X - T0 the change from the initial temperatures (Tp the step-start, Te the
// step-end temperature; see step_node_temperatures).
void element_iteration_temperatures(const Model& model, const Element& element, double lambda,
                                    double d_lambda, std::vector<double>& X,
                                    std::vector<double>& Y, std::vector<double>& Z);

// u_start, u: global displacements (nodal axes) at the increment start and now.
// f_int (length ndof) is the internal force, not mapped through the constraints;
// K is cleared and, with_tangent, receives the tangent with the constraints
// folded in, a small spring on every diagonal and 1.0 on every slave diagonal.
// trial may be the same object as committed. gamma, when given, receives the
// elements' path-parameter vectors. The element marker of the spring
// continuation (ctx.spring_continuation) is set while an element is
// evaluated, so this must not run concurrently with itself on one state. An element without a material is refused with
// "单元未找到材料截面: <id>"; kernels' errors pass on. plan: the lookups
// made for this model and DOF map, or null (or made for another one: they
// are then made here).
void assemble_internal_force_and_tangent_trips(
    const KernelContext& ctx, const Model& model, const DofMap& dof_map, const AffineConstraints& constraints,
    const std::vector<double>& u_start, const std::vector<double>& u,
    const PlasticState& committed, PlasticState& trial, std::vector<double>& f_int,
    TripletList& K, double lambda, double d_lambda, bool with_tangent, bool nlgeom,
    std::vector<double>* gamma = nullptr, const AssemblyPlan* plan = nullptr);

// Entries of at most this magnitude touch no DOF: a DOF whose row and column
// have none above it takes no part in the residual's maxima.
constexpr double kTouchedAbove = 1e-30;

// Whether the tangent of plan's assemblies touches every DOF whatever its
// values: a plan whose tangent is apart from the force, of shells (no beams,
// whose diagonal shift follows their stiffness), with a diagonal shift above
// kTouchedAbove on every DOF. The residual's maxima can then be taken before
// the tangent is made.
bool tangent_touches_every_dof(const AssemblyPlan& plan, const Model& model);

// K as assemble_internal_force_and_tangent_trips gives it with the tangent,
// to the bit, for a plan whose tangent is apart from the force
// (plan.force_apart_from_tangent, made for this model in its present
// generation): only the elements' differences are evaluated, no element's
// force at u and no state. A caller that has the force and the trial state at
// u from an assembly without the tangent so completes it.
void assemble_differenced_tangent_trips(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                        const AffineConstraints& constraints, const std::vector<double>& u_start,
                                        const std::vector<double>& u, const PlasticState& committed,
                                        TripletList& K, double lambda, double d_lambda, bool nlgeom,
                                        const AssemblyPlan& plan);

// d f_int / d gamma of the spring-softening path parameter by central
// differences; zero unless that continuation asks for it.
void assemble_internal_force_path_gamma_sensitivity(
    const KernelContext& ctx, const Model& model, const DofMap& dof_map, const AffineConstraints& constraints,
    const std::vector<double>& u_start, const std::vector<double>& u,
    const PlasticState& committed, std::vector<double>& out, double lambda, double d_lambda,
    bool nlgeom);

// Fills state with the element states at u (global axes, as field recovery
// sees it) evaluated from zeroed points over the whole step. Without nlgeom
// truss elements keep no entry.
void refresh_structural_plastic_state_for_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                                 const AffineConstraints& constraints,
                                                 const std::vector<double>& u,
                                                 PlasticState& state, bool nlgeom);

}  // namespace quellarion
