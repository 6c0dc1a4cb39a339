/*
 * Decides which plane-stress element types a step may solve on the incremental path, and words the
 * refusal for the others. Each contact pair is tested for its options, its interaction and the
 * element kinds on both surfaces. The step-level exception needs every pair to pass, and its
 * result is handed to the per-type rule, so it has to be computed first.
 */
#include "model/plane_stress_contact.hpp"

#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

using K = ElementKind;

bool plain_hard_frictionless(const Model& model, const ContactPairDef& pair) {
    const auto it = model.interactions.find(pair.interaction);
    if (pair.interaction.empty() || it == model.interactions.end()) return false;
    const SurfaceInteractionDef& in = it->second;
    // The numeric fields are compared with exactly 0.0, so even a tiny friction or penalty value
    // disqualifies the pair.
    return in.pressure_overclosure == "HARD" && in.friction == 0.0 && in.penalty_stiffness == 0.0 &&
           in.exponential_clearance == 0.0 && in.exponential_pressure == 0.0 && in.tabular_first.empty() &&
           !in.augmented_lagrange && !in.penalty_given && !in.cohesive_given && !in.cohesive_flag &&
           !in.no_separation;
}

// Every face element of the surface exists and is of a kind; false for a
// missing surface or one without faces.
template <class Test>
bool faces_all(const Model& model, const std::string& name, Test test) {
    const auto s = model.surfaces.find(name);
    if (s == model.surfaces.end() || s->second.faces.empty()) return false;
    for (const auto& [id, face] : s->second.faces) {
        const auto e = model.elements.find(id);
        if (e == model.elements.end() || !test(traits_of(e->second))) return false;
    }
    return true;
}

}  // namespace

bool exact_plane_stress_contact_pair(const Model& model, const ContactPairDef& pair) {
    if (!pair.small_sliding || pair.adjust_given || pair.interference_given || pair.clearance_given ||
        pair.general_contact_pair || pair.method != "PENALTY")
        return false;
    if (!plain_hard_frictionless(model, pair)) return false;
    // Two separate passes, so a slave surface mixing CPS3 and CPS6 fails both. The master test
    // below is a single pass and accepts a mix of its rigid kinds.
    const bool slave = faces_all(model, pair.slave, [](const ElementTraits& t) { return t.is(K::CPS3); }) ||
                       faces_all(model, pair.slave, [](const ElementTraits& t) { return t.is(K::CPS6); });
    return slave &&
           faces_all(model, pair.master, [](const ElementTraits& t) { return t.is_one_of(K::R2D2, K::R3D3, K::R3D4); });
}

bool plane_stress_contact_exception(const Model& model, const PlaneStressStepFacts& step) {
    if (!step.contact || step.nlgeom || step.stabilize || step.nonlinear_connectors) return false;
    // Without this check the loop would run zero times and grant the exception to a model with no
    // pairs.
    if (model.contact_pairs.empty()) return false;
    for (const ContactPairDef& pair : model.contact_pairs)
        if (!exact_plane_stress_contact_pair(model, pair)) return false;
    return true;
}

PlaneStressRefusal plane_stress_incremental_refusal(const std::string& type, const PlaneStressStepFacts& step,
                                                    bool exception) {
    const ElementTraits& t = element_traits(type);
    // These types are refused before the step facts are read, so neither a step without contact
    // nor the exception lets them through.
    if (t.is_one_of(K::CPS8R, K::CPS6M, K::CPS4I, K::CPS4R)) return PlaneStressRefusal::integration;
    // Plastic elements alone leave the plane-stress return to the kernels.
    const bool structural = step.contact || step.nlgeom || step.stabilize || step.nonlinear_connectors;
    if (!structural) return PlaneStressRefusal::none;
    // Must stay ahead of the exception test, which would otherwise admit CPS8. For CPS6 the order
    // works the other way: with exact contact alone it is solved, but adding NLGEOM voids the
    // exception and it is refused for integration.
    if (t.is(K::CPS8)) return PlaneStressRefusal::integration;
    if (exception) return PlaneStressRefusal::none;
    if (t.is(K::CPS3)) return PlaneStressRefusal::combination;
    if (t.is(K::CPS6)) return PlaneStressRefusal::integration;
    return PlaneStressRefusal::none;
}

std::string plane_stress_refusal_text(const std::string& type, PlaneStressRefusal refusal) {
    // Any value other than integration gets the combination wording, including none, so call this
    // only after a real refusal.
    const char* reason = refusal == PlaneStressRefusal::integration
                             ? " 在增量（塑性材料/接触/稳定化/非线性连接器）路径按平面应变积分、未计厚度，"
                             : " 与接触、稳定化或非线性连接器的组合未对标，";
    return type + reason + "暂不支持（见 docs/feature_benchmarks/known_gaps.md KG-069）";
}

}  // namespace quellarion
