/*
 * Decides whether a contact pair falls into one of two narrow classes, testing options first and
 * geometry last. Both public tests reject on plain flags, then ask for the same bare HARD
 * interaction, and finally hand one face predicate per side to a shared walk over the two
 * surfaces. The model is only read, and a lookup that fails means the pair does not qualify.
 */
#include "contact/hard_constraints.hpp"

#include "base/vec3.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// The result points into model.interactions and is valid only as long as that entry. Null covers
// an unnamed interaction, an unknown name and one carrying an option listed below.
const SurfaceInteractionDef* plain_hard_interaction(const Model& model, const ContactPairDef& pair) {
    if (pair.interaction.empty()) return nullptr;
    const auto it = model.interactions.find(pair.interaction);
    if (it == model.interactions.end()) return nullptr;
    const SurfaceInteractionDef& in = it->second;
    if (in.pressure_overclosure != "HARD" || in.augmented_lagrange || in.penalty_given || in.no_separation ||
        in.cohesive_given || in.penalty_stiffness > 0.0 || in.friction > 0.0)
        return nullptr;
    return &in;
}

// Both surfaces exist with faces; every face of each passes its test.
template <class SlaveTest, class MasterTest>
bool surfaces_pass(const Model& model, const ContactPairDef& pair, SlaveTest slave_ok, MasterTest master_ok) {
    const auto s = model.surfaces.find(pair.slave);
    const auto m = model.surfaces.find(pair.master);
    if (s == model.surfaces.end() || m == model.surfaces.end()) return false;
    // An empty face list would pass the loops below without a single test, so it is refused here.
    if (s->second.faces.empty() || m->second.faces.empty()) return false;
    for (const auto& [eid, face] : s->second.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end() || !slave_ok(e->second, face)) return false;
    }
    for (const auto& [eid, face] : m->second.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end() || !master_ok(e->second, face)) return false;
    }
    return true;
}

}  // namespace

bool cpe4_cpe4_hard_n2s_direct_pair(const Model& model, const ContactPairDef& pair) {
    if (model.nlgeom) return false;
    if (pair.small_sliding || pair.general_contact_pair || pair.clearance_given || pair.interference_given)
        return false;
    if (pair.type.find("SURFACE TO SURFACE") != std::string::npos) return false;
    if (plain_hard_interaction(model, pair) == nullptr) return false;
    const auto cpe4 = [](const Element& e, std::int32_t) { return e.type == "CPE4"; };
    return surfaces_pass(model, pair, cpe4, cpe4);
}

bool cps6_ss_rigid_hard_collinear_pair(const Model& model, const ContactPairDef& pair) {
    if (model.nlgeom) return false;
    if (!pair.small_sliding || pair.general_contact_pair || pair.clearance_given || pair.interference_given ||
        pair.adjust_given)
        return false;
    if (pair.method != "PENALTY") return false;
    const SurfaceInteractionDef* in = plain_hard_interaction(model, pair);
    if (in == nullptr || !in->tabular_first.empty()) return false;
    // Written as negated equalities, so a NaN parameter is rejected along with nonzero ones.
    if (!(in->exponential_clearance == 0.0) || !(in->exponential_pressure == 0.0)) return false;
    const auto straight_cps6 = [&](const Element& e, std::int32_t face) {
        if (e.type != "CPS6") return false;
        const std::vector<std::int32_t> pos = element_face_local_nodes(e.type, face);
        if (pos.size() != 3) return false;
        std::array<std::array<double, 3>, 3> p{};
        for (std::size_t k = 0; k < 3; ++k) {
            if (pos[k] < 0 || pos[k] >= static_cast<std::int32_t>(e.nodes.size())) return false;
            const auto it = model.nodes.find(e.nodes[pos[k]]);
            if (it == model.nodes.end()) return false;
            p[k] = it->second;
        }
        const auto ac = vec3::sub(p[2], p[0]);
        const double ac2 = vec3::dot(ac, ac);
        // Coinciding end nodes must stop here: with a zero chord the test below would read 0 <= 0
        // and accept the face.
        if (!(ac2 > 0.0)) return false;
        // The cross product is the chord length times the distance of p[1] from the chord, so the
        // limit is relative to the chord. For a chord of length 2, ac2 is 4 and p[1] may lie up to
        // 2e-8 off the line.
        return vec3::norm(vec3::cross(vec3::sub(p[1], p[0]), ac)) <= 1e-8 * ac2;
    };
    const auto r2d2 = [](const Element& e, std::int32_t) { return e.type == "R2D2" && e.nodes.size() == 2; };
    return surfaces_pass(model, pair, straight_cps6, r2d2);
}

}  // namespace quellarion
