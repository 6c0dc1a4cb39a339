#include "assembly/coupling_boundary.hpp"

#include <algorithm>
#include <cmath>

#include "assembly/affine_constraints.hpp"
#include "materials/linalg.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

bool coupling_boundary_held_by(const CouplingDef& c, std::int32_t node, std::int32_t dof) {
    return c.ref_node > 0 && c.ref_node == node && dof >= 1 && dof <= 8 && (c.dof_mask & (1u << (dof - 1)));
}

// A reference DOF that the coupling makes a slave cannot be prescribed
// directly, so its *BOUNDARY value is held by a stiff spring: k_t = E 1e5 L for
// translations, k_t L^2 for rotations. A reference DOF that no line makes a
// slave (a kinematic coupling's) is prescribed directly and needs no spring.
template <class Visit>
void for_each_held_reference_dof(const Model& model, const DofMap& map, Visit visit) {
    // The springs' sizes walk the elements: not for a model without couplings.
    if (model.couplings.empty()) return;
    const double E = typical_modulus(model);
    const double L = std::max(1e-6, typical_length(model));
    const double kt = E * 1e5 * L;
    const double kr = kt * L * L;
    for (const CouplingDef& c : model.couplings) {
        if (c.ref_node <= 0) continue;
        for (int i = 1; i <= map.dofs_per_node; ++i) {
            if (!coupling_boundary_held_by(c, c.ref_node, i)) continue;
            const auto bv = model.boundary_values.find({c.ref_node, i});
            if (bv == model.boundary_values.end()) continue;
            visit(gdof(map, c.ref_node, i), i > 3 ? kr : kt, bv->second);
        }
    }
}

}  // namespace

bool coupling_boundary_held(const Model& model, std::int32_t node, std::int32_t dof) {
    for (const CouplingDef& c : model.couplings)
        if (coupling_boundary_held_by(c, node, dof)) return true;
    return false;
}

void add_coupling_boundary_stiffness(Matrix& K, const Model& model, const DofMap& dof_map) {
    for_each_held_reference_dof(model, dof_map, [&](int f, double k, double) {
        if (f >= 0 && f < K.rows) K.data[static_cast<std::size_t>(f) * static_cast<std::size_t>(K.cols) + static_cast<std::size_t>(f)] += k;
    });
}

void add_coupling_boundary_triplets(TripletList& trips, const Model& model, const DofMap& dof_map,
                                    const AffineConstraints& constraints) {
    for_each_held_reference_dof(model, dof_map, [&](int f, double k, double) {
        if (f >= 0 && constraints.is_constrained(f)) constraints.add_to_triplets(trips, f, f, k);
    });
}

void add_coupling_boundary_internal_force(const KernelContext& ctx, std::vector<double>& f_int, const Model& model,
                                          const DofMap& dof_map, const AffineConstraints& constraints,
                                          const std::vector<double>& displacement) {
    if (ctx.assembly->coupling_boundary_residual_off) return;
    for_each_held_reference_dof(model, dof_map, [&](int f, double k, double) {
        if (f < 0 || static_cast<std::size_t>(f) >= f_int.size() || !constraints.is_constrained(f)) return;
        if (static_cast<std::size_t>(f) >= displacement.size()) return;
        f_int[static_cast<std::size_t>(f)] += k * displacement[static_cast<std::size_t>(f)];
    });
}

void add_coupling_boundary_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map) {
    for_each_held_reference_dof(model, dof_map, [&](int g, double k, double v) {
        if (std::abs(v) >= 1e-15 && g >= 0 && static_cast<std::size_t>(g) < f.size()) f[static_cast<std::size_t>(g)] += v * k;
    });
}

}  // namespace quellarion
