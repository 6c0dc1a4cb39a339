#pragma once
// CONN3D2 connectors in the global systems: each of the six relative-motion
// components of a connector is a weighted sum of global equations.
#include <cstdint>
#include <functional>
#include <vector>

#include "model/kernel_context.hpp"
#include "model/triplet_list.hpp"
#include "structural/connector_data.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;
class AffineConstraints;

// Visits every component of every connector: component (0-based), the
// element's record, its id, and the equations and coefficients of the
// component's relative motion. The lists are reused between visits.
using ConnectorComponentVisit =
    std::function<void(int component, const ConnectorElementData& data, std::int32_t element_id,
                       const std::vector<int>& equations, const std::vector<double>& coefficients)>;
void for_connector_components(const Model& model, const DofMap& dof_map, const ConnectorComponentVisit& visit);

// K[a][b] += c_a k c_b for every pair of terms with both equations >= 0.
void add_penalty_eq(Matrix& K, const std::vector<int>& equations, const std::vector<double>& coefficients,
                    double k);

// Stiffness of each component: its elastic stiffness or rigid penalty, plus
// damping x rate, rate being the reciprocal of a viscous increment's time
// increment (0 outside one; StepKernelState::connector_inv_dt in a run).
void add_connector_stiffness(Matrix& K, const Model& model, const DofMap& dof_map, double rate);
void add_connector_triplets(TripletList& trips, const Model& model, const DofMap& dof_map,
                            const AffineConstraints& constraints, double rate);
// Damping matrix, not condensed; empty when no component carries damping.
TripletList connector_damping_triplets(const Model& model, const DofMap& dof_map);
// Loads that move linear components to their constitutive reference.
void add_connector_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map);

// f += the connector forces at u; the tangents of stops and tables go to trips when it is given.
void add_connector_nonlinear_force_and_triplets(const KernelContext& ctx, std::vector<double>& f,
                                                TripletList* trips, const Model& model, const DofMap& dof_map,
                                                const AffineConstraints& constraints,
                                                const std::vector<double>& u);

struct ConnectorComponentResult {
    std::int32_t element = 0;
    int component = 1;  // 1..6
    double motion = 0.0;
    double force = 0.0;
    double damping_force = 0.0;
};
// One row per visited component; rate is the reciprocal of the time increment.
std::vector<ConnectorComponentResult> connector_component_results(const Model& model, const DofMap& dof_map,
                                                                  const std::vector<double>& u,
                                                                  const std::vector<double>& u_prev,
                                                                  double rate);

}  // namespace quellarion
