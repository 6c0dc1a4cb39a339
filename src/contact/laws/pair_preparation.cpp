/*
 * Sorts the contact pairs of a model into formulations and collects the scales they share. Control
 * runs from prepare_contact, which measures the model and then walks its pairs, to
 * prepare_contact_pair, which joins route, type flag, cohesion and friction into one record.
 * Records keep the order of the model's pairs, so an index serves both lists. They are snapshots:
 * a later change to a pair or its interaction does not reach them.
 */
#include "contact/laws/pair_preparation.hpp"

#include <algorithm>
#include <string>

#include "contact/laws/hard_constraints.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

bool surface_to_surface_type(const ContactPairDef& pair) {
    return pair.type.find("SURFACE TO SURFACE") != std::string::npos;
}

ContactFormulation contact_formulation(const Model& model, const ContactPairDef& pair) {
    if (cpe4_cpe4_hard_n2s_direct_pair(model, pair) || cps6_ss_rigid_hard_collinear_pair(model, pair))
        return ContactFormulation::exact_hard_rows;
    // A small-sliding pair takes this route whatever its type says; its record still carries the
    // type flag separately.
    if (pair.small_sliding) return ContactFormulation::small_sliding;
    return surface_to_surface_type(pair) ? ContactFormulation::surface_to_surface
                                         : ContactFormulation::node_to_surface;
}

PairFriction pair_friction(const Model& model, const ContactPairDef& pair) {
    PairFriction f;
    const auto it = model.interactions.find(pair.interaction);
    if (it == model.interactions.end()) return f;
    // The two thresholds differ on purpose of use: a coefficient of 1e-17 sets given but not acts.
    f.given = it->second.friction > 0.0;
    f.acts = it->second.friction > 1e-16;
    return f;
}

PreparedContactPair prepare_contact_pair(const Model& model, const ContactPairDef& pair) {
    PreparedContactPair p;
    p.formulation = contact_formulation(model, pair);
    p.surface_to_surface_type = surface_to_surface_type(pair);
    const auto it = model.interactions.find(pair.interaction);
    p.cohesive = it != model.interactions.end() && (it->second.cohesive_given || it->second.cohesive_flag);
    p.friction = pair_friction(model, pair);
    return p;
}

PreparedContact prepare_contact(const Model& model) {
    PreparedContact prepared;
    if (model.contact_pairs.empty()) return prepared;
    prepared.typical_modulus = typical_modulus(model);
    prepared.typical_length = typical_length(model);
    prepared.interior_faces = build_interior_solid_faces(model);
    const double length = prepared.typical_length;
    // A typical length of 1 gives a radius of 8; one of 0.01 gives 0.08, which the floor lifts to
    // 0.2.
    prepared.search_radius = std::max(std::max(0.5 * length, 8.0 * length), 0.2);
    prepared.pairs.reserve(model.contact_pairs.size());
    for (const ContactPairDef& pair : model.contact_pairs) prepared.pairs.push_back(prepare_contact_pair(model, pair));
    return prepared;
}

}  // namespace quellarion
