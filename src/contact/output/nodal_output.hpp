#pragma once
// The contact points of an increment reduced to the nine nodal contact maps of a frame.
#include <vector>

namespace quellarion {

struct Model;
struct ActiveContactPoint;
struct FieldResult;

void compute_contact_nodal_fields(const Model& model, const std::vector<ActiveContactPoint>& points,
                                  FieldResult& frame);

}  // namespace quellarion
