/*
 * Expresses the model's constraints as linear equations over global DOFs and collects them in one
 * AffineConstraints set. populate_affine_constraints drives the build: user equations and rigid
 * bodies are written here, then ties, couplings and embedded elements by their own builders. The
 * tie and coupling builders share one ConstraintBuildSets made for that build. An optional
 * displacement lets rigid arms follow the reference node's rotation in nonlinear geometry. The
 * equations written here have a zero right-hand side.
 */
#include "assembly/constraint_building.hpp"

#include <cmath>
#include <set>
#include <string>

#include "assembly/coupling_constraints.hpp"
#include "assembly/embedded_constraints.hpp"
#include "assembly/tie_constraints.hpp"
#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/kernel_context.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

void add_equation_section(AffineConstraints& c, const Model& model, const DofMap& map) {
    for (const EquationDef& eq : model.equations) {
        // One term holds its DOF at zero; a longer equation that lost a term
        // to the DOF map is no such equation.
        const std::size_t needed = eq.terms.size() == 1 ? 1 : 2;
        if (eq.terms.empty()) continue;
        std::vector<int> dofs;
        std::vector<double> coefs;
        for (const EquationTerm& t : eq.terms) {
            const int g = gdof(map, t.node, t.dof);
            if (g < 0) continue;
            dofs.push_back(g);
            coefs.push_back(t.coefficient);
        }
        // A three-term equation that loses one term still goes in with the other two, but a
        // two-term one that loses a term is dropped, as the rest would wrongly hold a DOF at zero.
        if (dofs.size() >= needed) c.add_equation(dofs, coefs, 0.0);
    }
}

// Ties the translations of each body node to the reference node by u_n = u_ref + t × a, with a the
// arm from the reference and t its rotation. The nodes' own rotations are not tied here, and
// without six DOFs per node the arm terms are left out.
void add_rigid_body_section(AffineConstraints& c, const Model& model, const DofMap& map,
                            const std::vector<double>* u) {
    const bool six = map.dofs_per_node >= 6;
    for (const RigidBodyDef& rb : model.rigid_bodies) {
        std::vector<std::int32_t> nodes;
        // Nodes from the node set and from the element set are pooled; a set name or element id
        // that is not found adds nothing.
        if (!rb.nset.empty()) {
            auto it = model.nsets.find(rb.nset);
            if (it != model.nsets.end()) nodes.insert(nodes.end(), it->second.begin(), it->second.end());
        }
        if (!rb.elset.empty()) {
            auto it = model.elsets.find(rb.elset);
            if (it != model.elsets.end()) {
                for (std::int32_t eid : it->second) {
                    auto e = model.elements.find(eid);
                    if (e != model.elements.end()) nodes.insert(nodes.end(), e->second.nodes.begin(), e->second.nodes.end());
                }
            }
        }
        const std::int32_t ref = rb.ref_node;
        if (ref == 0 || nodes.empty()) continue;
        std::array<double, 3> xr{0.0, 0.0, 0.0};
        if (auto it = model.nodes.find(ref); it != model.nodes.end()) xr = it->second;
        bool rotate = false;
        std::array<double, 3> theta{};
        // The arm is turned by the reference node's current rotation only with a displacement,
        // nonlinear geometry and rotational DOFs; otherwise it keeps its initial direction.
        if (u && model.nlgeom && six && gdof(map, ref, 4) >= 0) {
            const int g6 = gdof(map, ref, 6);
            if (g6 >= 0 && static_cast<std::size_t>(g6) < u->size()) {
                rotate = true;
                theta = {(*u)[static_cast<std::size_t>(gdof(map, ref, 4))],
                         (*u)[static_cast<std::size_t>(gdof(map, ref, 5))], (*u)[static_cast<std::size_t>(g6)]};
            }
        }
        std::set<std::int32_t> seen;
        for (std::int32_t n : nodes) {
            // Elements of a set share nodes, and a node may be in both sets, so repeats are
            // skipped to write its equations once. The reference node would only be tied to
            // itself.
            if (n == ref || !seen.insert(n).second) continue;
            auto xn = model.nodes.find(n);
            if (xn == model.nodes.end()) continue;
            std::array<double, 3> a{xn->second[0] - xr[0], xn->second[1] - xr[1], xn->second[2] - xr[2]};
            if (rotate) a = rodrigues_rotate(a, theta);
            for (int d = 1; d <= 3; ++d) {
                std::vector<std::pair<int, double>> terms = {{gdof(map, n, d), 1.0}, {gdof(map, ref, d), -1.0}};
                if (six) {
                    // These are the parts of -(t × a). For a = (2,0,0) the third line reads u_n -
                    // u_ref + 2 t_5 = 0, so a rotation of 0.01 on DOF 5 moves the node by -0.02
                    // along the third axis.
                    if (d == 1) terms.insert(terms.end(), {{gdof(map, ref, 5), -a[2]}, {gdof(map, ref, 6), a[1]}});
                    if (d == 2) terms.insert(terms.end(), {{gdof(map, ref, 6), -a[0]}, {gdof(map, ref, 4), a[2]}});
                    if (d == 3) terms.insert(terms.end(), {{gdof(map, ref, 4), -a[1]}, {gdof(map, ref, 5), a[0]}});
                }
                add_homogeneous_terms(c, terms);
            }
        }
    }
}

ConstraintBuildSets build_shared_sets(const KernelContext& ctx, const Model& model) {
    ConstraintBuildSets sets;
    sets.typical_length = typical_length(model);
    for (const auto& [id, e] : model.elements)
        if (is_shell(e.type) || is_beam(e.type) || traits_of(e).is(ElementKind::CONN3D2))
            sets.rotation_nodes.insert(e.nodes.begin(), e.nodes.end());
    sets.tie_debug = ctx.assembly->tie_debug;
    for (std::int32_t id : tie_debug_node_ids(ctx.assembly->tie_debug_extra_nodes)) sets.tie_debug_nodes.insert(id);
    sets.tie_gold_blocks_path = ctx.assembly->tie_gold_blocks_path;
    return sets;
}

}  // namespace

void add_homogeneous_terms(AffineConstraints& c, const std::vector<std::pair<int, double>>& terms) {
    std::vector<int> dofs;
    std::vector<double> coefs;
    for (const auto& [g, v] : terms) {
        if (g < 0) continue;
        dofs.push_back(g);
        coefs.push_back(v);
    }
    // A single remaining term would hold its DOF at zero instead of relating two DOFs, so it is
    // dropped.
    if (dofs.size() >= 2) c.add_equation(dofs, coefs, 0.0);
}

std::array<double, 3> rodrigues_rotate(const std::array<double, 3>& v, const std::array<double, 3>& th) {
    auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
    };
    const double phi2 = th[0] * th[0] + th[1] * th[1] + th[2] * th[2];
    // Avoids dividing by a vanishing angle. Below 1e-12 radians the neglected second-order part is
    // under 1e-24 of v, far beneath double precision.
    if (phi2 < 1e-24) {
        const auto tv = cross(th, v);
        return {v[0] + tv[0], v[1] + tv[1], v[2] + tv[2]};
    }
    const double phi = std::sqrt(phi2);
    const std::array<double, 3> k{th[0] / phi, th[1] / phi, th[2] / phi};
    const auto kv = cross(k, v);
    const double kd = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    const double c = std::cos(phi), s = std::sin(phi);
    // Rodrigues' formula: v cos(phi) + (k × v) sin(phi) + k (k·v)(1 - cos(phi)). A quarter turn
    // about the third axis takes (1,0,0) to (0,1,0).
    return {v[0] * c + kv[0] * s + k[0] * kd * (1 - c), v[1] * c + kv[1] * s + k[1] * kd * (1 - c),
            v[2] * c + kv[2] * s + k[2] * kd * (1 - c)};
}

void populate_affine_constraints(const KernelContext& ctx, AffineConstraints& constraints, const Model& model,
                                 const DofMap& dof_map, const std::vector<double>* displacement) {
    add_equation_section(constraints, model, dof_map);
    add_rigid_body_section(constraints, model, dof_map, displacement);
    // Leaving here spares the walk over all elements that build_shared_sets makes.
    if (model.ties.empty() && model.couplings.empty() && model.embeds.empty()) return;
    // Made afresh for each build, so tied_nodes starts empty and no node counts as tied from an
    // earlier one.
    ConstraintBuildSets sets = build_shared_sets(ctx, model);
    add_tie_constraints(constraints, model, dof_map, sets);
    add_coupling_constraints(constraints, model, dof_map, displacement, sets);
    add_embedded_constraints(constraints, model, dof_map);
}

}  // namespace quellarion
