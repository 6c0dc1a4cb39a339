// The spring tangent routed through the constraints; the kernel itself lies
// below the assembly and sees no constraint set.
#include "assembly/affine_constraints.hpp"
#include "structural/springs.hpp"

namespace quellarion {

void add_spring_triplets(const KernelContext& ctx, TripletList& trips, const Model& model, const DofMap& dof_map,
                         const AffineConstraints& constraints,
                         const std::vector<double>* displacement, bool nlgeom) {
    TripletList entries;
    add_spring_tangent_entries(ctx, entries, model, dof_map, displacement, nlgeom);
    for (const Triplet& t : entries) constraints.add_to_triplets(trips, t.row, t.col, t.value);
}

}  // namespace quellarion
