/*
 * Brings CONN3D2 connectors into the global stiffness, damping, loads and internal force by
 * treating each relative-motion component as a row c of coefficients over global equations. The
 * component's motion is then s = c·u, a force F enters as c F and a stiffness k as c k c^T.
 * for_connector_components builds the row and the element's record, and the routines that fill a
 * system or report results give it a callback that chooses the scalar k or F. Linear stiffness,
 * reference loads and internal force come from separate routines, so a caller combines them.
 */
#include "assembly/connector_equations.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/node_transforms.hpp"
#include "materials/linalg.hpp"
#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "structural/connector_laws.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;

// Appends the terms of one node: its DOFs offset+1..offset+3 weighted by v,
// turned into the node's own axes when it has a transform.
void connector_component_terms(const DofMap& dof_map, const NodeTransforms& transforms, std::int32_t node,
                               int offset, const V3& v, std::vector<int>& eqs, std::vector<double>& coefs) {
    // A node outside the DOF map adds no terms, so the component then measures the other end's
    // motion alone, as if this end were fixed.
    if (!dof_map.node_index.count(node)) return;
    const V3 w = global_to_local_node_vector(transforms, node, v);
    for (int k = 0; k < 3; ++k) {
        const double c = w[static_cast<std::size_t>(k)];
        // Dropping zero weights keeps the pair loops small: an axis (1,0,0) at two nodes without
        // transforms leaves 2 terms and 4 pairs instead of 6 terms and 36 pairs.
        if (std::abs(c) <= 1e-15) continue;
        // A negative equation number is stored as it is, which is why the loops over these lists
        // test for it before indexing.
        eqs.push_back(gdof(dof_map, node, offset + k + 1));
        coefs.push_back(c);
    }
}

// Motion of one component at u. Terms without an equation count as zero displacement, and at()
// throws std::out_of_range when u is too short for an equation.
double dot_u(const std::vector<int>& eqs, const std::vector<double>& coefs, const std::vector<double>& u) {
    double s = 0.0;
    for (std::size_t a = 0; a < eqs.size(); ++a) {
        if (eqs[a] < 0) continue;
        s += coefs[a] * u.at(static_cast<std::size_t>(eqs[a]));
    }
    return s;
}

// A viscous force d (s - s_prev) / dt has the tangent d / dt, so damping acts as extra stiffness:
// stiffness 100, damping 2 and rate 10 give 120.
double effective_stiffness(const ConnectorElementData& d, int j, double rate) {
    const auto c = static_cast<std::size_t>(j);
    return d.component_stiffness[c] + d.damping[c] * rate;
}

// Adds c k c^T as triplets: coefficients {1, -1} with k = 5 give 5, -5, -5, 5. With constraints
// given, each entry passes through them; with null it is appended under its own equation numbers.
void add_pairs(TripletList& trips, const AffineConstraints* constraints, const std::vector<int>& eqs,
               const std::vector<double>& coefs, double k) {
    for (std::size_t a = 0; a < eqs.size(); ++a) {
        if (eqs[a] < 0) continue;
        for (std::size_t b = 0; b < eqs.size(); ++b) {
            if (eqs[b] < 0) continue;
            const double v = coefs[a] * k * coefs[b];
            if (constraints) constraints->add_to_triplets(trips, eqs[a], eqs[b], v);
            else trips.push_back(Triplet{eqs[a], eqs[b], v});
        }
    }
}

// Refuses a vector that is too short before anything is written to it; a longer one passes.
void require_vector(const std::vector<double>& f, const DofMap& dof_map, const char* what) {
    if (f.size() < static_cast<std::size_t>(dof_map.ndof))
        throw std::invalid_argument(std::string(what) + ": vector holds " + std::to_string(f.size()) +
                                    " entries, the model has " + std::to_string(dof_map.ndof) + " equations");
}

}  // namespace

void for_connector_components(const Model& model, const DofMap& dof_map, const ConnectorComponentVisit& visit) {
    // Leaves before the node transforms are built, so a model without connector definitions pays
    // almost nothing.
    if (model.connector_sections.empty() && model.connector_section_materials.empty() &&
        model.connector_behaviors.empty())
        return;
    const NodeTransforms transforms = build_node_transforms(model);
    // With fewer than six DOFs per node only the three translations are visited, and callbacks see
    // j = 0..2.
    const bool six = dof_map.dofs_per_node > 5;
    std::vector<int> eqs;
    std::vector<double> coefs;
    // Nine is the longest row: three terms from the second node, three from the first and three
    // from the arm.
    eqs.reserve(9);
    coefs.reserve(9);
    auto one = [&](std::int32_t id, const Element& e) {
        if (!traits_of(e).is(ElementKind::CONN3D2)) return;
        ConnectorElementData d;
        if (!get_connector_element_data(model, id, e, d)) return;
        for (int j = 0; j < (six ? 6 : 3); ++j) {
            eqs.clear();
            coefs.clear();
            // Translations and rotations share the three axes: j = 4 takes axis 1 with offset 3,
            // that is, DOFs 4 to 6.
            const V3& axis = d.axes[static_cast<std::size_t>(j % 3)];
            const int offset = j < 3 ? 0 : 3;
            // The signs make the motion axis·(u_second - u_first), positive when the second node
            // moves along the axis away from the first.
            connector_component_terms(dof_map, transforms, d.second_node, offset, axis, eqs, coefs);
            connector_component_terms(dof_map, transforms, d.first_node, offset, {-axis[0], -axis[1], -axis[2]},
                                      eqs, coefs);
            // A rotation t of the first node carries the arm's end by t × r, and axis·(t × r) =
            // t·(r × axis), which is subtracted like the first node's translation. With r =
            // (2,0,0) and axis (0,1,0) the coefficient on DOF 6 is -2, so a rotation of 0.01
            // changes the motion by -0.02.
            if (j < 3 && d.arm_coupling && six) {
                const V3& r = d.initial_vector;
                const V3 dxe{r[1] * axis[2] - r[2] * axis[1], r[2] * axis[0] - r[0] * axis[2],
                             r[0] * axis[1] - r[1] * axis[0]};
                connector_component_terms(dof_map, transforms, d.first_node, 3, {-dxe[0], -dxe[1], -dxe[2]}, eqs,
                                          coefs);
            }
            visit(j, d, id, eqs, coefs);
        }
    };
    // Once the element pass has run, its list of connectors spares a scan of all elements; a
    // listed id that is no longer in the model is skipped.
    if (model.element_pass_done) {
        for (std::int32_t id : model.wired_connector_elements) {
            auto it = model.elements.find(id);
            if (it != model.elements.end()) one(id, it->second);
        }
    } else {
        for (const auto& [id, e] : model.elements) one(id, e);
    }
}

// Row-major dense counterpart of add_pairs, without constraints. The indices are not checked here,
// so K must already span every equation in the list.
void add_penalty_eq(Matrix& K, const std::vector<int>& eqs, const std::vector<double>& coefs, double k) {
    for (std::size_t a = 0; a < eqs.size(); ++a) {
        if (eqs[a] < 0) continue;
        for (std::size_t b = 0; b < eqs.size(); ++b) {
            if (eqs[b] < 0) continue;
            K.data[static_cast<std::size_t>(eqs[a]) * static_cast<std::size_t>(K.cols) +
                   static_cast<std::size_t>(eqs[b])] += coefs[a] * k * coefs[b];
        }
    }
}

void add_connector_stiffness(Matrix& K, const Model& model, const DofMap& dof_map, double rate) {
    const auto n = static_cast<std::size_t>(dof_map.ndof);
    // Checked before the walk because add_penalty_eq indexes K.data directly.
    if (K.rows != dof_map.ndof || K.cols != dof_map.ndof || K.data.size() != n * n)
        throw std::invalid_argument("connector stiffness: the dense matrix is not square of the equation count " +
                                    std::to_string(dof_map.ndof));
    for_connector_components(model, dof_map,
                             [&](int j, const ConnectorElementData& d, std::int32_t, const std::vector<int>& eqs,
                                 const std::vector<double>& coefs) {
                                 add_penalty_eq(K, eqs, coefs, effective_stiffness(d, j, rate));
                             });
}

void add_connector_triplets(TripletList& trips, const Model& model, const DofMap& dof_map,
                            const AffineConstraints& constraints, double rate) {
    for_connector_components(model, dof_map,
                             [&](int j, const ConnectorElementData& d, std::int32_t, const std::vector<int>& eqs,
                                 const std::vector<double>& coefs) {
                                 const double k = effective_stiffness(d, j, rate);
                                 // Zero stiffness is left out to keep empty entries from the list,
                                 // while a NaN goes through and so stays visible in the matrix.
                                 if (k != 0.0 || std::isnan(k)) add_pairs(trips, &constraints, eqs, coefs, k);
                             });
}

TripletList connector_damping_triplets(const Model& model, const DofMap& dof_map) {
    TripletList trips;
    for_connector_components(model, dof_map,
                             [&](int j, const ConnectorElementData& d, std::int32_t, const std::vector<int>& eqs,
                                 const std::vector<double>& coefs) {
                                 const double c = d.damping[static_cast<std::size_t>(j)];
                                 // The bare coefficient goes in without a rate, and the null
                                 // pointer keeps the entries uncondensed.
                                 if (c != 0.0) add_pairs(trips, nullptr, eqs, coefs, c);
                             });
    return trips;
}

void add_connector_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map) {
    require_vector(f, dof_map, "connector loads");
    for_connector_components(model, dof_map,
                             [&](int j, const ConnectorElementData& d, std::int32_t, const std::vector<int>& eqs,
                                 const std::vector<double>& coefs) {
                                 const auto c = static_cast<std::size_t>(j);
                                 if (!d.has_reference || !d.reference_given[c]) return;
                                 // The elastic force k (s - (ref - g)) splits into k s, held by
                                 // the stiffness, and this constant on the load side. With k =
                                 // 100, reference 5 and initial value 3 the shift is 200, which
                                 // alone moves the component by s = 2, to its reference.
                                 const double shift =
                                     d.elastic_stiffness[c] * (d.reference[c] - connector_initial_value(d, j));
                                 for (std::size_t a = 0; a < eqs.size(); ++a)
                                     if (eqs[a] >= 0) f[static_cast<std::size_t>(eqs[a])] += coefs[a] * shift;
                             });
}

void add_connector_nonlinear_force_and_triplets(const KernelContext& ctx, std::vector<double>& f,
                                                TripletList* trips, const Model& model, const DofMap& dof_map,
                                                const AffineConstraints& constraints,
                                                const std::vector<double>& u) {
    const bool linear_off = ctx.assembly->connector_linear_residual_off;
    // With the linear part switched off, only stops and tables could add anything, so a model
    // without them returns before f is even checked.
    if (linear_off && !model_has_nonlinear_connectors(model)) return;
    require_vector(f, dof_map, "connector internal force");
    auto add_force = [&](const std::vector<int>& eqs, const std::vector<double>& coefs, double F) {
        for (std::size_t a = 0; a < eqs.size(); ++a)
            if (eqs[a] >= 0) f[static_cast<std::size_t>(eqs[a])] += coefs[a] * F;
    };
    for_connector_components(
        model, dof_map,
        [&](int j, const ConnectorElementData& d, std::int32_t, const std::vector<int>& eqs,
            const std::vector<double>& coefs) {
            const auto c = static_cast<std::size_t>(j);
            const double s = dot_u(eqs, coefs, u);
            const double g = connector_initial_value(d, j);
            // Stops are compared with the total value N, initial value plus motion, whereas tables
            // and linear stiffness work on motion.
            const double N = g + s;
            double violation = 0.0;
            if (d.lower_stop_given[c] && N < d.lower_stop[c]) {
                // The violation keeps its sign: a lower stop at 1 and N = 0.8 give -0.2, an upper
                // stop gives a positive value. If the stops cross and N breaks both, the upper one
                // decides.
                violation = (d.upper_stop_given[c] && N > d.upper_stop[c]) ? N - d.upper_stop[c] : N - d.lower_stop[c];
            } else if (d.upper_stop_given[c] && N > d.upper_stop[c]) {
                violation = N - d.upper_stop[c];
            }
            if (violation != 0.0) {
                add_force(eqs, coefs, d.stop_stiffness * violation);
                // The stop's tangent enters only while it is violated; at N exactly on the stop
                // both force and stiffness are zero.
                if (trips) add_pairs(*trips, &constraints, eqs, coefs, d.stop_stiffness);
            }
            if (d.elastic_table[c]) {
                double x = s;
                // This makes x = N - reference: reference 5, g = 3 and s = 2.5 give x = 0.5.
                if (d.has_reference && d.reference_given[c]) x -= d.reference[c] - g;
                double F = 0.0;
                double Kt = 0.0;
                connector_nonlinear_force(*d.elastic_table[c], d.table_extrapolate[c], x, F, Kt);
                add_force(eqs, coefs, F);
                if (trips && Kt != 0.0) add_pairs(*trips, &constraints, eqs, coefs, Kt);
            } else if (!linear_off) {
                // Only the force is added, even when trips is given, because
                // add_connector_triplets supplies this stiffness.
                const double k = d.component_stiffness[c];
                if (k != 0.0) add_force(eqs, coefs, k * s);
            }
        });
}

std::vector<ConnectorComponentResult> connector_component_results(const Model& model, const DofMap& dof_map,
                                                                  const std::vector<double>& u,
                                                                  const std::vector<double>& u_prev,
                                                                  double rate) {
    std::vector<ConnectorComponentResult> rows;
    for_connector_components(
        model, dof_map,
        [&](int j, const ConnectorElementData& d, std::int32_t id, const std::vector<int>& eqs,
            const std::vector<double>& coefs) {
            const auto c = static_cast<std::size_t>(j);
            const double s = dot_u(eqs, coefs, u);
            const double s_prev = dot_u(eqs, coefs, u_prev);
            double x = s;
            if (d.has_reference && d.reference_given[c]) x -= d.reference[c] - connector_initial_value(d, j);
            // The reported force follows the elastic law alone, measured from the reference; a
            // table replaces the linear value below, and stop forces are not included.
            double F = d.elastic_stiffness[c] * x;
            if (d.elastic_table[c]) {
                double Kt = 0.0;
                connector_nonlinear_force(*d.elastic_table[c], d.table_extrapolate[c], x, F, Kt);
            }
            // The damping force is the motion gained since u_prev times damping and rate: 0.01 × 2
            // × 10 = 0.2, and zero when rate is 0.
            rows.push_back({id, j + 1, s, F, (s - s_prev) * d.damping[c] * rate});
        });
    return rows;
}

}  // namespace quellarion
