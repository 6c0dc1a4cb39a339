#pragma once
// The laws of CONN3D2 connectors: which models carry connectors, whether any of
// their behaviours is nonlinear, and the table law of one component.
#include "structural/connector_data.hpp"

namespace quellarion {

struct Model;

bool model_has_connectors(const Model& model);

// Table law of one component at relative motion x: F keeps its preset value
// when x matches no segment; K is the tangent.
void connector_nonlinear_force(const ConnectorElementData::Table& table, bool extrapolate, double x, double& F,
                               double& K);

// Any connector behaviour with an elasticity table or a stop on any component.
bool model_has_nonlinear_connectors(const Model& model);

}  // namespace quellarion
