#pragma once
// The element types whose kernels exist. The reader refuses any other type at
// its *ELEMENT line, so that a check run tells the truth about a deck; each
// kernel that lands sets its capability in the type's row of the element
// traits table (model/element_traits.cpp), of which these are views.
#include <string>

#include "model/element_type_census.hpp"
#include "model/model.hpp"

namespace quellarion {

// Stored type (after the hybrid aliases) with stiffness, thermal force and
// nodal strain and stress recovery in a linear static run.
bool stress_kernel_built(const std::string& type);
// Stored type whose kernel takes the geometrically nonlinear (NLGEOM)
// increments: the finite-strain 3-D continua, the large-rotation beams and
// shells, and the trusses and membranes with Green-Lagrange strain.
bool nlgeom_kernel_built(const std::string& type);
// Stored type whose structural kernel carries the plastic history of a
// *PLASTIC material through the increments (layered shells, fibre beams,
// trusses); rate-dependent and hyperelastic behaviours are not among them.
bool plastic_structural_kernel_built(const std::string& type);
// Stored type whose mass the body loads and inertia relief distribute to its
// nodes (gravity, centrifugal and rotary loads, unit accelerations).
bool body_load_kernel_built(const std::string& type);
// Stored type that carries no distributed mass by design: springs,
// connectors, the coupling reference element and the point masses, which
// carry their own.
bool massless_by_design(const std::string& type);
// Stored type with a conduction kernel in a steady heat run.
bool conduction_kernel_built(const std::string& type);

// Whether the heat run solves the model (so its elements need conduction
// kernels): a heat procedure, a DC3D* element, or fixed temperatures without
// any displacement support.
bool heat_kernels_apply(const Model& model);
// The same answer for a model whose element types are those of the census.
bool heat_kernels_apply(const Model& model, const ElementTypeCensus& types);

}  // namespace quellarion
