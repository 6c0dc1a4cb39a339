#pragma once
// A contact pair prepared for the Newton iterations that share one model: the
// route that integrates it, what its interaction says of cohesion and
// friction, and the model-wide scales every pair reads. The pair's type is
// read for its formulation here and nowhere else.
#include <cstdint>
#include <set>
#include <vector>

#include "contact/geometry/facet_lengths.hpp"

namespace quellarion {

struct Model;
struct ContactPairDef;

// The route of a pair.
enum class ContactFormulation : std::uint8_t {
    // Exact equations of the step's constraints (cpe4_cpe4_hard_n2s_direct_pair,
    // cps6_ss_rigid_hard_collinear_pair); the penalty assembly passes it over.
    exact_hard_rows,
    small_sliding,       // the anchors built once from the undeformed surfaces
    node_to_surface,     // every slave node projected onto the master in each iterate
    surface_to_surface,  // the dual sub-cells of the slave faces
};

// The type's containment rule: a type holding "SURFACE TO SURFACE" integrates
// over the slave faces, any other at the slave nodes. Small-sliding anchors
// and the adjustment follow it too.
bool surface_to_surface_type(const ContactPairDef& pair);

// The exact rows first, then SMALL SLIDING, then the type.
ContactFormulation contact_formulation(const Model& model, const ContactPairDef& pair);

// Friction of the interaction stored under the pair's interaction name, as the
// step's controls ask it (an unnamed interaction is that of a pair naming none).
struct PairFriction {
    bool given = false;  // a coefficient above 0: the Newton factors its tangent as unsymmetric
    bool acts = false;   // above 1e-16: Coulomb friction acts on the pair's points
};
PairFriction pair_friction(const Model& model, const ContactPairDef& pair);

struct PreparedContactPair {
    ContactFormulation formulation = ContactFormulation::node_to_surface;
    bool surface_to_surface_type = false;
    // The interaction is cohesive: the traction of its bonded anchors runs
    // before the route, and a bonded small-sliding anchor slides without
    // friction until the bond has failed.
    bool cohesive = false;
    PairFriction friction;
};

// What holds while the model does: the scales every pair reads, and every
// pair of the model in its order.
struct PreparedContact {
    double typical_modulus = 1e6;
    double typical_length = 1.0;
    double search_radius = 0.2;  // master boxes are widened by it
    std::set<SolidFaceKey> interior_faces;
    std::vector<PreparedContactPair> pairs;
};

PreparedContactPair prepare_contact_pair(const Model& model, const ContactPairDef& pair);
// The scales are measured only when the model has contact pairs.
PreparedContact prepare_contact(const Model& model);

}  // namespace quellarion
