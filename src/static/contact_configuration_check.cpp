/*
 * Walks the model's contact pairs and stops with an input error at the first one whose combination
 * of surfaces, sliding and contact behaviour is refused. Each pair goes through three checks in
 * turn, so a pair that fails several reports the earliest. The checks share no state and only read
 * the model; a return without an exception means that no pair was refused.
 */
#include "static/contact_configuration_check.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "assembly/rigid_bodies.hpp"
#include "base/input_diagnostics.hpp"
#include "contact/hard_constraints.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

[[noreturn]] void throw_contact_pair_unsupported(const Model& model, const std::string& parameter,
                                                 const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
    d.keyword = "*CONTACT PAIR";
    d.parameter = parameter;
    d.source = model.deck_path;
    d.line = 0;
    d.detail = detail;
    throw InputError(std::move(d));
}

using K = ElementKind;

bool is_shell_type(const Element& e) {
    return traits_of(e).is_one_of(K::S3, K::S4, K::S3R, K::S4R, K::S8R, K::S8R5, K::S9R5, K::SAX1, K::SAX2, K::STRI65,
                                  K::SAXA12, K::SAXA22);
}

bool is_rigid_face_element(const Model& model, std::int32_t id, const Element& e) {
    return traits_of(e).is_one_of(K::R3D4, K::R3D3) || is_rigid_body_element(model, id);
}

// Not the exact opposite of the rigid face test: an R2D2 element outside a rigid body is neither.
bool deformable(const Model& model, std::int32_t id, const Element& e) {
    return !is_rigid_body_element(model, id) && !traits_of(e).is_one_of(K::R3D4, K::R3D3, K::R2D2);
}

// Null for an unknown name; otherwise the pointer refers into the model's own map.
const SurfaceDef* surface(const Model& model, const std::string& name) {
    auto it = model.surfaces.find(name);
    return it == model.surfaces.end() ? nullptr : &it->second;
}

// One face that is not rigid, or whose element is unknown, makes the whole surface not rigid, and
// so does a missing or empty surface.
bool rigid_master(const Model& model, const SurfaceDef* s) {
    if (!s || s->faces.empty()) return false;
    for (const auto& [id, face] : s->faces) {
        auto e = model.elements.find(id);
        if (e == model.elements.end() || !is_rigid_face_element(model, id, e->second)) return false;
    }
    return true;
}

// Under finite sliding a shell face on either side is refused, save for S4 and S4R slaves that
// meet every condition of slave_ok. An S4R slave on an R3D4 master, surface to surface with
// friction 0, passes; with friction 0.1 its first face throws.
void finite_sliding_shells(const Model& model, const ContactPairDef& pair, const SurfaceInteractionDef* inter) {
    if (pair.small_sliding) return;
    const bool s2s = pair.type.find("SURFACE TO SURFACE") != std::string::npos;
    // A pair without a known interaction counts as frictionless and not cohesive.
    const bool plain = !inter || (inter->friction <= 0.0 && !inter->cohesive_given);
    const SurfaceDef* master = surface(model, pair.master);
    const bool slave_ok = s2s && plain && rigid_master(model, master);
    auto visit = [&](const std::string& name, bool is_slave) {
        const SurfaceDef* s = surface(model, name);
        if (!s) return;
        for (const auto& [id, face] : s->faces) {
            auto e = model.elements.find(id);
            if (e == model.elements.end() || !is_shell_type(e->second)) continue;
            const std::string& t = e->second.type;
            if (is_slave && traits_of(e->second).is_one_of(K::S4, K::S4R) && slave_ok) continue;
            throw_contact_pair_unsupported(model, "ELEMENT TYPE",
                                           "壳单元 " + t + " 的有限滑移接触面（面 " + name + "）尚未对标");
        }
    };
    visit(pair.slave, true);
    // The master gets no exemption: its shells are refused even where a rigid body holds them.
    visit(pair.master, false);
}

// Refuses only pairs with deformable elements on both sides and a nonzero Poisson's ratio on at
// least one.
void linear_overclosure(const Model& model, const ContactPairDef& pair, const SurfaceInteractionDef* inter) {
    if (!inter || inter->pressure_overclosure != "LINEAR") return;
    bool all_solid = true;
    bool poisson = false;
    for (const std::string& name : {pair.slave, pair.master}) {
        const SurfaceDef* s = surface(model, name);
        if (!s || s->faces.empty()) return;
        bool any_deformable = false;
        for (const auto& [id, face] : s->faces) {
            auto e = model.elements.find(id);
            // Rigid elements are passed over, so neither their type nor their material affects the
            // flags.
            if (e == model.elements.end() || !deformable(model, id, e->second)) continue;
            any_deformable = true;
            // Both flags gather over the two surfaces: ratios of 0.3 on one and 0 on the other
            // still set poisson.
            all_solid = all_solid && is_solid(e->second.type);
            const Material* m = nullptr;
            if (try_material_of_element(model, id, m) && m && std::abs(m->poisson_ratio) > 0.0) poisson = true;
        }
        if (!any_deformable) return;
    }
    if (!poisson) return;
    const bool s2s = pair.type.find("SURFACE TO SURFACE") != std::string::npos;
    if (all_solid && s2s && !inter->cohesive_given) return;
    throw_contact_pair_unsupported(model, "PRESSURE-OVERCLOSURE=LINEAR",
                                   "非三维实体面-面的两可变形体 LINEAR 压力-过盈接触且 ν>0 尚未对标");
}

// The exact rows of a plain HARD CPE4 pair hold the slave nodes closed at the
// start and no other: a node that closes later would pass through its master.
void open_exact_hard_slave(const Model& model, const ContactPairDef& pair) {
    const std::optional<std::int32_t> open = first_open_cpe4_hard_slave_node(model, pair);
    // An empty result lets the pair pass; otherwise the one node returned is named in the message.
    if (!open) return;
    throw_contact_pair_unsupported(
        model, "HARD",
        "精确硬接触对（从面 " + pair.slave + "，主面 " + pair.master + "）的从面节点 " + std::to_string(*open) +
            " 初始未闭合：精确约束只建在初始闭合的从面节点上，之后闭合的节点不受主面阻挡，结果错误；"
            "请在 *SURFACE BEHAVIOR 的数据行给出罚刚度，或用 ADJUST 使从面初始闭合");
}

}  // namespace

void reject_unvalidated_contact(const Model& model) {
    for (const ContactPairDef& pair : model.contact_pairs) {
        auto it = model.interactions.find(pair.interaction);
        // An unknown interaction name is no error here: the checks receive null.
        const SurfaceInteractionDef* inter = it == model.interactions.end() ? nullptr : &it->second;
        finite_sliding_shells(model, pair, inter);
        linear_overclosure(model, pair, inter);
        open_exact_hard_slave(model, pair);
    }
}

}  // namespace quellarion
