/*
 * Turns a pair's interaction, controls and surfaces into the constants its points are evaluated
 * with. resolve_pair_contact_settings works in layers: defaults, then what the interaction states,
 * then the controls, then a stiffness for whatever is still unset, and last the selectors that
 * depend on element types. The order matters, because the later steps test whether the earlier
 * ones left a value at zero. The helpers above it scan surface faces, either to check element
 * types or to measure a default stiffness.
 */
#include "contact/laws/pair_settings.hpp"

#include <algorithm>
#include <cmath>

#include "contact/geometry/facet_lengths.hpp"
#include "contact/laws/penalty_stiffness.hpp"
#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

bool is_rigid_type(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::R2D2, ElementKind::R3D3, ElementKind::R3D4);
}

// Every slave element is of one of the given types; false without faces or
// with a face of a missing element.
template <class Pred>
bool every_slave_element(const Model& model, const SurfaceDef& slave, Pred pred) {
    // Without this test the loop would accept a surface with no faces and so switch a smoothed law
    // on for it.
    if (slave.faces.empty()) return false;
    for (const auto& [eid, face] : slave.faces) {
        const auto it = model.elements.find(eid);
        if (it == model.elements.end() || !pred(it->second.type)) return false;
    }
    return true;
}

bool is_plane_strain_linear_quad(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE3, ElementKind::CPE4I, ElementKind::CPE4R);
}

bool surface_has_hyperelastic(const Model& model, const SurfaceDef& s) {
    for (const auto& [eid, face] : s.faces) {
        const Material* m = nullptr;
        // One hyperelastic face is enough; faces whose material cannot be found are skipped, not
        // counted against the surface.
        if (try_material_of_element(model, eid, m) && m != nullptr && m->hyperelastic) return true;
    }
    return false;
}

// The default penalty stiffness from the first slave face that measures; 0 when none does.
double default_face_stiffness(const Model& model, const SurfaceDef& slave) {
    for (const auto& [eid, face] : slave.faces) {
        if (!model.elements.count(eid)) continue;
        const Material* m = nullptr;
        if (!try_material_of_element(model, eid, m) || m == nullptr) continue;
        const double h = contact_face_normal_length(model, eid, face);
        // A face without a measurable normal length would make the stiffness meaningless through
        // the division by h, so the search moves to the next face.
        if (h == 0.0) continue;
        double young = m->youngs_modulus;
        double nu = m->poisson_ratio;
        double g = 0.0, k = 0.0;
        if (contact_moduli(*m, g, k)) {
            // Turns shear and bulk moduli back into Young's modulus and Poisson's ratio, the form
            // the stiffness formula takes. With g = 1 and k = 3 this gives young = 27 / 10 = 2.7
            // and nu = 7 / 20 = 0.35, and 2g(1 + nu) = 2.7 agrees.
            young = 9.0 * g * k / (3.0 * k + g);
            nu = (3.0 * k - 2.0 * g) / (2.0 * (3.0 * k + g));
        }
        return hard_linear_penalty_stiffness(young, nu, h);
    }
    return 0.0;
}

}  // namespace

bool master_surface_all_rigid(const Model& model, const SurfaceDef& master) {
    // An empty master must not count as rigid, or the smoothed laws below could be chosen without
    // any rigid face.
    if (master.faces.empty()) return false;
    for (const auto& [eid, face] : master.faces) {
        const auto it = model.elements.find(eid);
        if (it == model.elements.end() || !is_rigid_type(it->second.type)) return false;
    }
    return true;
}

PairContactSettings resolve_pair_contact_settings(const Model& model, const ContactPairDef& pair,
                                                  const PreparedContactPair& prepared, const SurfaceDef& slave,
                                                  const SurfaceDef& master,
                                                  double typical_modulus, double typical_length,
                                                  double fallback_modulus_factor, double penalty_scale,
                                                  const ContactStepTime& time,
                                                  const ContactTrackingState* committed) {
    PairContactSettings s;
    PressureLawSettings& law = s.law_settings;
    law.length_scale = typical_length;
    law.slave_surface = pair.slave;
    law.master_surface = pair.master;
    law.small_sliding = pair.small_sliding;
    // Only the pointer is kept, so the committed state has to outlive these settings; the
    // no-separation lookup reads through it.
    law.previous = committed;
    const SurfaceInteractionDef* interaction = nullptr;
    // A pair with no interaction name, or with a name the model lacks, keeps the default law
    // settings and a friction coefficient of zero.
    if (!pair.interaction.empty()) {
        const auto it = model.interactions.find(pair.interaction);
        if (it != model.interactions.end()) interaction = &it->second;
    }
    if (interaction != nullptr) {
        fill_pressure_law_from_interaction(*interaction, law);
        s.friction_coefficient = interaction->friction;
        s.elastic_slip = interaction->elastic_slip;
        law.pair_stiffness = interaction->penalty_stiffness;
        // A tolerance that is not given leaves the default 0.005 in place; the controls then scale
        // whichever value stands.
        if (interaction->slip_tolerance > 1e-16) s.slip_tolerance = interaction->slip_tolerance;
    }
    const ContactControlsResult controls = effective_contact_controls(model, pair);
    s.slip_tolerance *= controls.slip_tolerance_scale;
    s.friction_onset_delayed = controls.friction_onset_delayed;

    // Last resort when no slave face yields a stiffness. The length is held at 1e-4 or more so
    // that a tiny model does not end up with almost no stiffness.
    const double fallback = std::max(1e-4, typical_length) * typical_modulus * fallback_modulus_factor;
    if (law.exponential) {
        law.tabular = false;
        // A general contact pair without a stated maximum stiffness gets one here: the
        // interaction's own stiffness first, then that of a slave face, then the fallback value.
        // Any other exponential pair keeps a maximum of zero, which the law reads as no limit
        // given.
        if (!(law.exp_max_stiffness > 0.0) && pair.general_contact_pair) {
            if (law.pair_stiffness > 0.0) {
                law.exp_max_stiffness = law.pair_stiffness;
            } else {
                const double face = default_face_stiffness(model, slave);
                law.exp_max_stiffness = face > 0.0 ? face
                                                   : typical_modulus * fallback_modulus_factor *
                                                         std::max(typical_length, 1e-4);
            }
            // This overwrites the interaction's stiffness, so it must come after the maximum has
            // been taken from it.
            law.pair_stiffness = fallback;
        } else if (!(law.pair_stiffness > 0.0)) {
            law.pair_stiffness = fallback;
        }
    } else {
        // A stiffness stated by the interaction wins over the measured one, and the measured one
        // over the fallback.
        if (!(law.pair_stiffness > 0.0)) {
            const double face = default_face_stiffness(model, slave);
            law.pair_stiffness = face > 0.0 ? face : fallback;
        }
        const bool linear_given = law.law == "LINEAR" && law.stiffness_given;
        // The scale reaches stated stiffnesses too, except for a LINEAR law: 5e6 under a scale of
        // 0.1 becomes 5e5. Tables keep their own slopes, and a scale that is zero, negative or not
        // finite is ignored.
        if (!law.tabular && !linear_given && std::isfinite(penalty_scale) && penalty_scale > 0.0 &&
            std::abs(penalty_scale - 1.0) > 1e-15)
            law.pair_stiffness *= penalty_scale;
    }
    s.use_point_stiffness = !law.exponential && !law.stiffness_given;

    // The smoothed laws need a wholly rigid master; one deformable or missing master element
    // leaves the selectors below untouched.
    if (!law.exponential && master_surface_all_rigid(model, master)) {
        const bool node_to_surface = !prepared.surface_to_surface_type;
        if ((law.law == "HARD" || law.law == "PENALTY") && !law.stiffness_given) {
            // Finite sliding is smoothed only at slave nodes, so a surface-to-surface type falls
            // through both branches.
            if (!pair.small_sliding && node_to_surface) {
                law.smooth_plane_strain_hard =
                    every_slave_element(model, slave, is_plane_strain_linear_quad);
                law.smooth_axisymmetric_hard = every_slave_element(
                    model, slave, [](const std::string& t) { return element_traits(t).is(ElementKind::CAX4); });
            } else if (pair.small_sliding) {
                // Each call asks for one uniform element type. A slave surface mixing CPE4 and
                // CPS4 faces fails all three tests and is not smoothed.
                law.smooth_small_sliding_hard =
                    every_slave_element(model, slave,
                                        [](const std::string& t) { return element_traits(t).is(ElementKind::CPE4); }) ||
                    every_slave_element(model, slave,
                                        [](const std::string& t) { return element_traits(t).is(ElementKind::CPS3); }) ||
                    every_slave_element(model, slave,
                                        [](const std::string& t) { return element_traits(t).is(ElementKind::CPS4); });
            }
        }
        // Unlike the hard case above, a stated stiffness does not rule out smoothing here.
        if (law.law == "LINEAR" && !pair.small_sliding && node_to_surface)
            law.smooth_plane_strain_linear = every_slave_element(model, slave, is_plane_strain_linear_quad);
    }
    // Either side suffices; the pressure law uses this to raise the default stiffness of
    // finite-sliding hard contact.
    law.hyperelastic_surface = surface_has_hyperelastic(model, slave) || surface_has_hyperelastic(model, master);
    // The shift stays zero for small-sliding pairs and for shrink fits.
    if (!pair.small_sliding && pair.interference_given && !pair.interference_shrink)
        s.interference_shift = interference_at(model, time, pair, 0.0);
    return s;
}

}  // namespace quellarion
