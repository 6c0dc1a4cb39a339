/*
 * Assembles penalty contact pair by pair. For each pair it resolves the settings, prepares slave
 * and master geometry at the current displacements, bundles both with the output containers in a
 * PairEvaluation and hands that to the route of the pair's formulation. Node-to-surface
 * integration is done here; the other routes are called. Tangent entries may be held back in a
 * merge or in blocks, so the triplet list is complete only after the folding that follows the last
 * pair. The two public entries differ only in the history they pass in.
 */
#include "contact/assembly/penalty_assembly.hpp"

#include <omp.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "assembly/affine_constraints.hpp"
#include "base/vec3.hpp"
#include "contact/integration/anchor_contact.hpp"
#include "contact/geometry/facet_lengths.hpp"
#include "contact/geometry/master_search.hpp"
#include "contact/laws/penalty_stiffness.hpp"
#include "contact/geometry/surface_preparation.hpp"
#include "contact/integration/surface_to_surface.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

using V3 = std::array<double, 3>;

namespace {

// Both sides at the current positions, rebuilt for each pair in each assembly.
struct PairGeometry {
    SlaveSurfaceData slave;
    MasterSurfaceData master;
};

// Each slave node on its closest master face, with the node's tributary area.
void integrate_node_to_surface(PairEvaluation& pe, const SurfaceDef& slave, const PairGeometry& geo,
                               const MasterSearch& search, const CurrentPositions& position,
                               const std::vector<std::int32_t>& slave_nodes) {
    const Model& model = pe.model;
    const PairContactSettings& s = pe.settings;
    std::int32_t face_index = -1;
    double gap = 0.0;
    V3 normal{};
    std::vector<double> weights;
    // A node absent from this map keeps se = 0 below, which turns off the element-based stiffness
    // and slip length.
    const auto slave_faces = first_slave_faces_of_nodes(model, slave);
    for (const std::int32_t node : slave_nodes) {
        const auto area_it = geo.slave.nodal_area.find(node);
        // Only a surface defined by faces alone drops a node that has no tributary area. Other
        // surfaces keep it, with the area replaced below.
        if (!(slave.faces.empty() || !slave.nodes.empty() || area_it != geo.slave.nodal_area.end())) continue;
        const V3 x = position(node);
        std::optional<V3> direction;
        const auto normal_it = geo.slave.nodal_normal.find(node);
        // A near-zero normal is withheld, and the search then runs without a preferred direction.
        if (normal_it != geo.slave.nodal_normal.end() && vec3::norm(normal_it->second) > 0.5)
            direction = normal_it->second;
        if (!find_contact_master_face(search, x, face_index, gap, normal, weights, direction) || face_index < 0)
            continue;
        const MasterFaceData& face = geo.master.faces[static_cast<std::size_t>(face_index)];
        // A missing or vanishing area becomes 1.0, so the pressure law still yields a force at
        // this node.
        const double area =
            area_it != geo.slave.nodal_area.end() && area_it->second > 1e-12 ? area_it->second : 1.0;
        std::int32_t se = 0, sf = 0;
        if (const auto f = slave_faces.find(node); f != slave_faces.end()) std::tie(se, sf) = f->second;
        // The order is the slave element's stiffness, then the master element's, then the pair's
        // value. The master is asked only when the slave gives nothing positive. A slave stiffness
        // of 2000 gives kp = 20000.
        double kp = s.law_settings.pair_stiffness;
        if (s.use_point_stiffness) {
            const double own = se >= 1 ? element_contact_rep_stiffness(model, se, sf) : 0.0;
            const double other =
                own > 0.0 || face.element < 1 ? 0.0 : element_contact_rep_stiffness(model, face.element, face.face_no);
            if (own > 0.0)
                kp = 10.0 * own;
            else if (other > 0.0)
                kp = 10.0 * other;
        }
        // The shifted gap goes both into the law and into the recorded point, so the two stay
        // consistent.
        const double g = gap + s.interference_shift;
        double force = 0.0, d_force = 0.0;
        // A false return means this node adds no point, residual or tangent.
        if (!evaluate_pressure_overclosure(s.law_settings, g, area, force, d_force, kp, node)) continue;
        // The stick range scales with the slave facet: its edge in plane, the
        // square root of its area on 3- and 4-node faces (never an area).
        double slip = s.elastic_slip_length;
        if (s.elastic_slip > 1e-16) {
            slip = s.elastic_slip;
        } else if (se >= 1) {
            const auto& e = model.elements.at(se);
            const bool face_3d = e.nodes.size() != 2 && element_face_local_nodes(e.type, sf).size() >= 3;
            const double h = face_3d ? contact_facet_characteristic_length(model, se, sf)
                                     : plane_friction_characteristic_length(model, area, se, sf);
            if (h > 1e-16) slip = h * s.slip_tolerance;
        }
        // A single slave node of weight 1 faces the whole master face, whose nodes share the point
        // through the weights found by the search.
        ContactPointInput in;
        in.slave_nodes = {node};
        in.slave_weights = {1.0};
        in.master_element = face.element;
        in.master_face = face.face_no;
        in.master_nodes = face.node_ids;
        in.master_weights = weights;
        in.normal = normal;
        in.gap = g;
        in.force = force;
        in.d_force = d_force;
        in.area = area;
        in.elastic_slip_length = slip;
        in.friction_coefficient = s.friction_coefficient;
        add_contact_point_contribution(pe, in);
    }
}

// Common body of both entries, where null pointers select the mode. committed and next must be
// different objects, as must the two slip maps: the output is cleared before the input is read.
PenaltyContactSummary assemble_impl(const PenaltyContactCall& call, std::vector<ActiveContactPoint>& points,
                                    std::vector<double>& residual, TripletList& triplets,
                                    const ContactTrackingState* committed, ContactTrackingState* next,
                                    const ContactSlipMap* committed_slip, ContactSlipMap* next_slip) {
    const Model& model = call.model;
    // Friction records and slip start empty and are refilled by this assembly. Separation,
    // friction onset and damage start from the committed state, or empty without one, so that
    // history is not lost.
    if (next != nullptr) {
        next->plane_friction_by_node.clear();
        next->plane_friction_by_segment.clear();
        next->slip.clear();
        next->no_separation_points = committed ? committed->no_separation_points : decltype(next->no_separation_points){};
        next->friction_onset_points =
            committed ? committed->friction_onset_points : decltype(next->friction_onset_points){};
        next->cohesive_damage = committed ? committed->cohesive_damage : decltype(next->cohesive_damage){};
        next->displacement = call.u;
    }
    const bool slip_given = committed_slip != nullptr;
    // A slip map passed on its own takes precedence over the one inside the tracking state, for
    // reading and for writing alike.
    const ContactSlipMap* read_slip = committed_slip ? committed_slip : (committed ? &committed->slip : nullptr);
    ContactSlipMap* write_slip = next_slip ? next_slip : (next ? &next->slip : nullptr);
    if (write_slip != nullptr) write_slip->clear();
    PenaltyContactSummary summary;
    // Cleared before the early return, so a model without pairs leaves no old points behind. The
    // residual and triplets are not reset here; contributions are added to what the caller holds.
    points.clear();
    if (model.contact_pairs.empty()) return summary;

    // Owns the preparation when the caller supplies none. It must live to the end of the function,
    // because prepared and the references taken below point into it.
    std::optional<PreparedContact> own;
    const PreparedContact* prepared = call.prepared;
    if (prepared == nullptr) prepared = &own.emplace(prepare_contact(model));
    // Pairs and their preparation are matched by index below, so the counts must agree.
    if (prepared->pairs.size() != model.contact_pairs.size())
        throw std::logic_error("contact pairs prepared for another model");
    const double length = prepared->typical_length;
    const std::set<SolidFaceKey>& interior = prepared->interior_faces;
    const double radius = prepared->search_radius;
    const CurrentPositions position{model, call.dof_map, call.u};
    // Neighbouring points share most of their nodes: their tangent blocks
    // are summed as they come, a list a third as long at stacked blocks.
    // Without constraint lines every tangent entry passes as it stands: the
    // points' blocks are then kept and folded by the team at the end.
    const bool by_blocks = call.tangent && (call.constraints == nullptr || call.constraints->empty());
    TangentBlocks blocks;
    // The expected entry count goes to the merge only when tangent entries pass through it; with
    // blocks, fold_into receives it instead.
    TripletMerge merge(triplets, call.tangent && !by_blocks ? call.expected_entries : 0);

    for (std::size_t index = 0; index < model.contact_pairs.size(); ++index) {
        const ContactPairDef& pair = model.contact_pairs[index];
        const PreparedContactPair& prepared_pair = prepared->pairs[index];
        // These pairs get no penalty terms, and the jump also skips the cohesive route below.
        if (prepared_pair.formulation == ContactFormulation::exact_hard_rows) continue;
        const auto slave_it = model.surfaces.find(pair.slave);
        const auto master_it = model.surfaces.find(pair.master);
        // A pair that names an unknown surface is passed over without an error, as is one without
        // slave nodes.
        if (slave_it == model.surfaces.end() || master_it == model.surfaces.end()) continue;
        const SurfaceDef& slave = slave_it->second;
        const std::vector<std::int32_t> slave_nodes = surface_nodes(model, slave);
        if (slave_nodes.empty()) continue;
        PairContactSettings settings = resolve_pair_contact_settings(
            model, pair, prepared_pair, slave, master_it->second, prepared->typical_modulus, length,
            call.fallback_modulus_factor, call.penalty_scale, call.step_time, committed);
        PairGeometry geo;
        geo.slave = prepare_slave_surface(model, slave, position, interior, length);
        geo.master = prepare_master_surface(model, master_it->second, position, interior);
        // Pair-wide stick range: a slave length of 4.0 and a tolerance of 0.005 give 0.02. The
        // floor of 1e-12 keeps a zero length from giving zero slip at a positive tolerance.
        settings.elastic_slip_length = settings.elastic_slip > 1e-16
                                           ? settings.elastic_slip
                                           : std::max(geo.slave.slave_length, 1e-12) * settings.slip_tolerance;
        // pair_index is the position in model.contact_pairs, so skipped pairs leave gaps and the
        // numbering does not depend on which pairs were assembled.
        PairEvaluation pe{.model = model,
                          .dof_map = call.dof_map,
                          .u = call.u,
                          .residual = residual,
                          .triplets = triplets,
                          .points = points,
                          .summary = summary,
                          .pair = pair,
                          .prepared = prepared_pair,
                          .settings = settings,
                          .pair_index = static_cast<std::int32_t>(index),
                          .typical_length = length,
                          .previous = committed,
                          .next = next,
                          .committed_slip = read_slip,
                          .next_slip = write_slip,
                          .slip_given_separately = slip_given,
                          .plane_friction_force_slip = call.switches.plane_friction_force_slip,
                          .clamp_segments = call.switches.clamp_segments,
                          .tangent = call.tangent,
                          .constraints = call.constraints,
                          .merge = &merge,
                          .blocks = by_blocks ? &blocks : nullptr};
        // Runs in addition to the formulation's own route, not in place of it.
        if (prepared_pair.cohesive)
            run_cohesive_anchor_route(pe, slave, model.interactions.at(pair.interaction), call.step_time);
        switch (prepared_pair.formulation) {
        case ContactFormulation::small_sliding:
            run_small_sliding_route(pe, slave, call.step_time);
            break;
        case ContactFormulation::surface_to_surface: {
            const SurfaceToSurfaceGeometry g{position, interior, length, radius, !call.switches.quadrature_sub_cells};
            // geo.master is given away here and must not be read afterwards; the state test below
            // needs only geo.slave.
            integrate_surface_to_surface(pe, slave, std::move(geo.master), g, pair.general_contact_pair,
                                         call.switches.clamp_segments);
            // Must follow the integration, whose results in pe it judges.
            if (surface_pair_in_mixed_state(pe, geo.slave.nodal_area.size())) ++summary.mixed_state_pairs;
            break;
        }
        case ContactFormulation::node_to_surface: {
            // search keeps a pointer to grid, so grid has to be declared first and outlive the
            // integration call.
            const MasterFaceGrid grid = build_master_face_grid(geo.master, radius);
            const MasterSearch search{geo.master, radius, length, pair.general_contact_pair,
                                      call.switches.clamp_segments, &grid};
            integrate_node_to_surface(pe, slave, geo, search, position, slave_nodes);
            break;
        }
        // Already skipped at the top of the loop; listed so that the switch names this formulation
        // too.
        case ContactFormulation::exact_hard_rows:
            break;
        }
    }
    // Entries still held by the merge reach the triplets here; without this call they would be
    // missing from the tangent.
    merge.fold();
    // Blocks are used only with a null or an empty constraint set. An empty set still applies the
    // kNegligibleEntry threshold, while a null one passes 0.0.
    if (!blocks.empty())
        blocks.fold_into(triplets, call.dof_map.ndof, call.constraints != nullptr ? kNegligibleEntry : 0.0,
                         omp_get_max_threads(), call.expected_entries);
    return summary;
}

}  // namespace

// Reads history from committed and writes the new state to next, so a caller can drop next and
// repeat from the same committed state.
PenaltyContactSummary assemble_penalty_contact_tracked(const PenaltyContactCall& call,
                                                       std::vector<ActiveContactPoint>& points,
                                                       std::vector<double>& residual, TripletList& triplets,
                                                       const ContactTrackingState& committed,
                                                       ContactTrackingState& next) {
    return assemble_impl(call, points, residual, triplets, &committed, &next, nullptr, nullptr);
}

// Runs without a tracking state, so only slip can be carried over. Either map may be null: no
// history is then read, or none is written.
PenaltyContactSummary assemble_penalty_contact(const PenaltyContactCall& call,
                                               std::vector<ActiveContactPoint>& points,
                                               std::vector<double>& residual, TripletList& triplets,
                                               const ContactSlipMap* committed_slip, ContactSlipMap* next_slip) {
    return assemble_impl(call, points, residual, triplets, nullptr, nullptr, committed_slip, next_slip);
}

}  // namespace quellarion
