#pragma once
// Springs (SPRING1, SPRING2, SPRINGA) in the global systems: force laws, the
// linear stiffness, internal forces and tangents, and queries over the axial
// springs that follow force tables.
#include <vector>

#include "model/kernel_context.hpp"
#include "model/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;
struct SpringDef;
class AffineConstraints;

bool model_has_springs(const Model& model);
// True when any spring follows a force table.
bool model_has_nonlinear_springs(const Model& model);

// Scalar law at abscissa x: linear (F = k x, K = k; K must not be null) or the
// force table, flat beyond both ends (K may be null on the table path).
void spring_scalar_force(const SpringDef& spring, double x, double* F, double* K, bool use_table);
// Axial law of SPRINGA at finite deformation (current length l, reference L0),
// with the table extrapolation and its homotopy factor s behind their switches
// (ctx.springs; the continuation's cap-only flag keeps the table's end).
void springa_nlgeom_axial(const KernelContext& ctx, const SpringDef& spring, double l, double L0, double* F, double* K, double s);

// Every operation below refuses a DOF spring on a DOF the DOF map does not
// carry (InputError UNSUPPORTED_PARAMETER, "*SPRING").

// K must be square with the DOF map's equation count (std::invalid_argument).
void add_spring_stiffness(Matrix& K, const Model& model, const DofMap& dof_map,
                          bool skip_tabulated, bool add_nothing);
// Tangent entries at equation numbers before any constraint routing: the
// linear stiffness without u, the tangent at u otherwise.
void add_spring_tangent_entries(const KernelContext& ctx, TripletList& entries, const Model& model, const DofMap& dof_map,
                                const std::vector<double>* displacement, bool nlgeom);
// The same entries routed through the constraints (defined with the assembly).
void add_spring_triplets(const KernelContext& ctx, TripletList& trips, const Model& model, const DofMap& dof_map,
                         const AffineConstraints& constraints,
                         const std::vector<double>* displacement, bool nlgeom);
// f += the spring forces at the displacement u (force tables where given);
// f must have the DOF map's equation count (std::invalid_argument).
void add_spring_internal_force(const KernelContext& ctx, std::vector<double>& f, const Model& model, const DofMap& dof_map,
                               const std::vector<double>& u, bool nlgeom);

// Queries over the tabled axial springs; the maxima start from 0.
double max_springa_table_abscissa(const Model& model);
double max_springa_engineering_strain(const Model& model, const DofMap& dof_map,
                                      const std::vector<double>& u);
double max_springa_relative_displacement(const Model& model, const DofMap& dof_map,
                                         const std::vector<double>& u);
// Central differences of the largest engineering strain; `fixed` sorted ascending.
std::vector<double> springa_max_engineering_strain_gradient_fd(const Model& model,
                                                               const DofMap& dof_map,
                                                               const std::vector<double>& u,
                                                               const std::vector<int>& fixed);
// Sum of |F| of the tabled axial springs with their tables extrapolated past
// the last point; 0 unless the table extrapolation is switched on.
double total_extrap_spring_axial_force_sum(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                           const std::vector<double>& u);

}  // namespace quellarion
