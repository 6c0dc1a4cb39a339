#pragma once
// The residual of a Newton iterate: internal force and tangent (with the
// Jacobian backtrack of an invalid configuration), follower pressures, the
// turning arms of rebuilt constraints, viscous stabilization, and the residual
// reduced through the constraints.
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "model/dof_map.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "model/triplet_list.hpp"
#include "static/newton/newton_dofs.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

// What every internal-force assembly of an attempt shares: the attempt's
// model, its DOFs and element look-up, its start and its load fractions.
struct AttemptAssembly {
    const KernelContext& kernels;
    const Model& model;
    const DofMap& map;
    const AssemblyPlan& plan;
    const std::vector<double>& u_start;
    const PlasticState& committed;
    double lam_end;
    double dlam;
    // Where set, the tangent's list is made with room for this many entries
    // past the elements': those added after the elements (contact) then
    // never copy the list to grow it. Room never written is address space,
    // not memory.
    const std::size_t* tangent_room = nullptr;
    // f_int (and the tangent into K when asked) at u; trial is stepped from
    // committed. An element that finds u invalid throws std::domain_error.
    void assemble(const AffineConstraints& C, const std::vector<double>& u, PlasticState& trial,
                  std::vector<double>& f_int, TripletList& K, bool with_tangent) const;
    // The tangent alone at u, as assemble gives it, for a plan whose tangent
    // is apart from the force (plan.force_apart_from_tangent).
    void tangent(const AffineConstraints& C, const std::vector<double>& u, TripletList& K) const;
};

// The forces of one iterate and its tangent.
struct IterateResidual {
    std::vector<double> f_int;  // internal force, less the contact force, plus the viscous force
    TripletList K;
    std::vector<double> f_load;      // the external load with the follower pressures
    bool unsymmetric = false;        // the follower pressures' stiffness is
    bool with_contact = false;
    std::vector<double> f_material;  // the internal force as assembled (with contact)
    std::vector<double> f_contact;   // with contact
    std::vector<double> residual;    // f_load - f_int
    std::vector<double> r_aff;       // the residual reduced through the constraints
    const std::vector<double>& material() const { return with_contact ? f_material : f_int; }
    const std::vector<double>* contact() const { return with_contact ? &f_contact : nullptr; }
};

// The iterate's internal force and tangent. An invalid configuration under
// NLGEOM, when backtrack_allowed, halves the attempt's increment once and
// assembles again; otherwise it fails the iteration (logged).
bool assemble_iterate(const AttemptAssembly& a, const AffineConstraints& C, const PrescribedDofs& prescribed,
                      const NewtonDofs& dofs, bool backtrack_allowed, std::vector<double>& u, PlasticState& trial,
                      std::vector<double>& f_int, TripletList& K, const RunLogger* log);

// The Jacobian backtrack: every free DOF halves its way from the attempt's
// start (not from the previous iterate), the trial state starts again from
// the committed one, and the outputs are emptied for the next assembly.
void backtrack_invalid_configuration(const AttemptAssembly& a, const AffineConstraints& C,
                                     const PrescribedDofs& prescribed, const NewtonDofs& dofs,
                                     std::vector<double>& u, PlasticState& trial, std::vector<double>& f_int,
                                     TripletList& K);

// Under NLGEOM pressures follow the faces: their load joins f_load and its
// stiffness the tangent, both taken at u. Returns whether that stiffness is
// unsymmetric.
bool add_follower_pressures(const Model& model, const DofMap& map, const AffineConstraints& C,
                            const std::vector<double>& u, std::vector<double>& f_load, TripletList& K);

// The stiffness of the turning arms of constraints rebuilt about u, from the
// force they pass.
void add_turning_arm_terms(const Model& model, const DofMap& map, const AffineConstraints& C,
                           const std::vector<double>& u, IterateResidual& r);

// The fallback stabilization of NLGEOM DIRECT steps after a cutback, where the
// constraints turn with the iterate or springs soften.
bool fallback_stabilization(int cutbacks, bool direct_step, const Model& model, bool constraints_turn,
                            bool has_springs);

// The viscous damping per DOF of one Newton iteration: c_d / dt on the DOFs
// whose tangent diagonal is positive, 0 elsewhere. Empty when no
// stabilization applies.
struct ViscousStabilization {
    std::vector<double> c_over_dt;
    bool empty() const { return c_over_dt.empty(); }
};

// Stabilization of the iteration: with STABILIZE the factor is scaled down so
// that the viscous force, measured from u_accepted, stays within ALLSDTOL times
// the load norm; in the fallback (no STABILIZE) the factor is 0.0002 unscaled.
// Adds c / dt (u - u_start) to f_int and c / dt to the tangent diagonal through
// the constraints. K must hold the iteration's whole tangent.
ViscousStabilization stabilize_residual(TripletList& K, std::vector<double>& f_int, const std::vector<double>& f_load,
                                        const std::vector<double>& u, const std::vector<double>& u_start,
                                        const std::vector<double>& u_accepted, const AffineConstraints& C,
                                        double dt, bool with_step_stabilize, double factor, double allsdtol);

// residual := f_load - f_int, then r_aff; the reduction's time is added to
// constraint_seconds.
void reduce_residual(const AffineConstraints& C, IterateResidual& r, double& constraint_seconds);

}  // namespace quellarion
