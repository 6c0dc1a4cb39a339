#pragma once
// One contact pair being evaluated: where its contributions go, the history it
// reads and writes, and the evaluation of one contact point (law, residual,
// tangent, friction, output record).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "contact/geometry/master_search.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "contact/laws/pair_settings.hpp"
#include "contact/laws/tangent_blocks.hpp"
#include "model/state_records.hpp"
#include "model/triplet_list.hpp"
#include "model/triplet_merge.hpp"

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;
struct ContactPairDef;

struct PenaltyContactSummary {
    std::int32_t active_points = 0;
    double max_penetration = 0.0;
    double total_normal_force = 0.0;
    std::int32_t mixed_state_pairs = 0;
};

using ContactSlipMap = std::unordered_map<std::uint64_t, std::array<double, 3>>;

// One contact point handed to the contribution.
struct ContactPointInput {
    std::vector<std::int32_t> slave_nodes;
    std::vector<double> slave_weights;
    std::int32_t master_element = 0;
    std::int32_t master_face = 0;
    std::vector<std::int32_t> master_nodes;
    std::vector<double> master_weights;
    std::array<double, 3> normal{};
    double gap = 0.0;
    double force = 0.0;
    double d_force = 0.0;
    std::array<double, 3> lever_arm{};
    double area = 0.0;
    double elastic_slip_length = -1.0;  // not above 1e-16: the pair's
    std::int32_t slave_element = 0;
    std::int32_t slave_face = 0;
    std::int32_t integration_point = -1;
    const std::vector<std::array<double, 3>>* slave_normals = nullptr;
    const std::vector<std::array<double, 3>>* master_normals = nullptr;
    // The friction coefficient of this point: the pair's, or 0 for a bonded anchor.
    double friction_coefficient = 0.0;
    std::int32_t output_node = -1;  // the node the point is filed under; -1: its first slave node
    std::uint64_t point_key = 0;    // the explicit key of its friction history; 0: from its nodes
};

struct FrictionAggregate {
    std::map<std::int32_t, double> slave;   // node -> sum of weight x area
    std::map<std::int32_t, double> master;
    double area = 0.0;
    double force = 0.0;
    double d_force = 0.0;
    double mu = 0.0;
    std::array<double, 3> area_normal{};
    std::vector<std::size_t> points;  // positions in the increment's point list
};

// One pair of one assembly call, named field by field (designated
// initialisers): where its contributions go, the pair with what was decided
// for it, the history it reads and writes, the switches of the evaluation, and
// what the pair's points gather.
struct PairEvaluation {
    const Model& model;
    const DofMap& dof_map;
    const std::vector<double>& u;
    std::vector<double>& residual;
    TripletList& triplets;
    std::vector<ActiveContactPoint>& points;
    PenaltyContactSummary& summary;
    const ContactPairDef& pair;
    const PreparedContactPair& prepared;
    const PairContactSettings& settings;
    std::int32_t pair_index = 0;
    double typical_length = 1.0;
    const ContactTrackingState* previous = nullptr;
    ContactTrackingState* next = nullptr;
    const ContactSlipMap* committed_slip = nullptr;
    ContactSlipMap* next_slip = nullptr;
    bool slip_given_separately = false;
    // A sticking plane point with slip, and a point without elastic range, slip
    // at the full Coulomb force.
    bool plane_friction_force_slip = false;
    bool clamp_segments = false;  // 2-D feet held at segment ends
    std::map<std::int32_t, FrictionAggregate> aggregation{};
    std::int32_t in_contact = 0;
    std::int32_t not_in_contact = 0;
    std::int32_t penetrating = 0;
    std::int32_t open = 0;
    std::int32_t hold_count = 0;
    // Off: forces and points only, no tangent triplets (a trial's check).
    bool tangent = true;
    // Set: every tangent entry passes through them into triplets, so that the
    // global tangent takes it without a list of the contact's own.
    const AffineConstraints* constraints = nullptr;
    // Set: the entries at one position are summed as they come, so that the
    // points' overlapping blocks do not each hold their own copy.
    TripletMerge* merge = nullptr;
    // Set (where constraints have no lines): the tangent entries are kept as
    // the points' blocks, to be folded into triplets on the team at the end of
    // the call, instead of going into triplets one by one.
    TangentBlocks* blocks = nullptr;
};

// A surface-to-surface point whose nodes, weights, normal, gap and area are
// known. Master weights and per-node directions are per unit area. The pair's
// counters take the point; g_min and g_max are the extremes of its sub-points.
struct WeightedContactPoint {
    std::vector<std::int32_t> slave_nodes;
    std::vector<double> slave_weights;
    std::int32_t master_element = 0;
    std::int32_t master_face = 0;
    std::int32_t slave_element = 0;
    std::int32_t slave_face = 0;
    std::vector<std::int32_t> master_nodes;
    std::vector<double> master_weights;
    std::array<double, 3> normal{};
    double gap = 0.0;
    double area = 0.0;
    std::array<double, 3> lever_arm{};
    std::int32_t output_node = -1;
    std::uint64_t point_key = 0;
    std::optional<std::vector<std::array<double, 3>>> slave_normals;
    std::optional<std::vector<std::array<double, 3>>> master_normals;
    double g_min = 0.0;
    double g_max = 0.0;
};
void evaluate_weighted_contact_point(PairEvaluation& pe, const WeightedContactPoint& point);

// The slave face an integration point of a 2-D segment lies on.
struct SlaveSegmentContext {
    const MasterSearch& search;
    std::optional<std::array<double, 3>> direction;
    std::int32_t slave_element = 0;
    std::int32_t slave_face = 0;
    std::vector<std::int32_t> slave_nodes;
    std::array<double, 3> lever_arm{};
};
// Searches the point's master segment, then evaluates it; nothing when none is found.
void evaluate_segment_contact_point(PairEvaluation& pe, const SlaveSegmentContext& face,
                                    const std::array<double, 3>& x, const std::vector<double>& segment_weights,
                                    double area, std::int32_t point_id);

// Output tangent basis of a contact normal.
void contact_output_basis(const std::array<double, 3>& n, std::array<double, 3>& t1,
                          std::array<double, 3>& t2);

void add_contact_point_contribution(PairEvaluation& pe, const ContactPointInput& point);

// One entry of the tangent, through the pair's constraints where it has them.
void add_tangent_entry(PairEvaluation& pe, std::int32_t row, std::int32_t col, double value);

// Spatial Coulomb friction with an elastic stick range for one point; point_key
// 0 keys its history by its slave nodes and weights.
void add_friction_contribution(PairEvaluation& pe, const std::vector<std::int32_t>& slave_nodes,
                               const std::vector<double>& slave_weights,
                               const std::vector<std::int32_t>& master_nodes,
                               const std::vector<double>& master_weights, const std::array<double, 3>& n,
                               double force, double d_force, double area, double mu,
                               double elastic_slip_length, std::uint64_t point_key, ActiveContactPoint& point);
// Friction of the points gathered per output node, then the gathering emptied.
void apply_aggregated_friction(PairEvaluation& pe);

// The 64-bit key of a spatial friction point.
std::uint64_t friction_point_key(std::int32_t pair_index, bool incremental, std::uint64_t explicit_key,
                                 const std::vector<std::int32_t>& slave_nodes,
                                 const std::vector<double>& slave_weights);

}  // namespace quellarion
