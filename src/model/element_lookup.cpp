#include "model/element_lookup.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "model/dense_id_table.hpp"
#include "model/has_plastic_material.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

bool set_lists(const std::vector<std::int32_t>& ids, std::int32_t element_id) {
    return std::find(ids.begin(), ids.end(), element_id) != ids.end();
}

// Upper-cases ASCII letters only, as the deck reader does.
std::string ascii_upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool resolve_material_name(const Model& model, const std::string& name,
                           const Material*& material) {
    auto it = model.materials.find(name);
    if (it == model.materials.end()) it = model.materials.find(ascii_upper(name));
    if (it == model.materials.end()) return false;
    material = &it->second;
    return true;
}

}  // namespace

ElementPropertyIndex::ElementPropertyIndex(const Model& m) : model(&m), generation(m.generation.value()) {
    entries.reserve(m.elements.size());
    for (const auto& [id, element] : m.elements) entries.push_back(Entry{id, nullptr, nullptr});

    // Set members and later lookups go by position when the ids are compact
    // (the usual numbering): the sets of a large model list every element.
    if (!entries.empty() &&
        position_.reset(entries.front().element_id, entries.back().element_id, entries.size(), -1)) {
        for (std::size_t k = 0; k < entries.size(); ++k)
            position_.set(entries[k].element_id, static_cast<std::int32_t>(k));
    }
    auto entry_of = [this](std::int32_t id) -> Entry* {
        const std::int32_t k = position_of(id);
        return k < 0 ? nullptr : &entries[static_cast<std::size_t>(k)];
    };
    // First claim wins, so walking the maps in key order gives the scan's answer.
    auto claim_sets = [&](const std::string& set_name, const std::string* material) {
        auto set = m.elsets.find(set_name);
        if (set == m.elsets.end()) return;
        // One resolution per section, not per element.
        const Material* resolved = nullptr;
        if (material) resolve_material_name(m, *material, resolved);
        for (std::int32_t id : set->second) {
            Entry* e = entry_of(id);
            if (!e) continue;
            if (material && !e->material) {
                e->material = material;
                e->resolved = resolved;
            }
            if (!e->elset) e->elset = &set->first;
        }
    };
    for (const auto& [set_name, material] : m.section_materials) claim_sets(set_name, &material);
    for (const auto& [set_name, value] : m.connector_section_materials) claim_sets(set_name, nullptr);
    for (const auto& [set_name, value] : m.connector_sections) claim_sets(set_name, nullptr);
    for (const auto& [set_name, ids] : m.elsets) claim_sets(set_name, nullptr);
    // An element that no set lists keeps no set: naming some unrelated first
    // set would hand it another set's section data.
}

std::int32_t ElementPropertyIndex::position_of(std::int32_t element_id) const {
    if (position_.built()) return position_.get(element_id);
    auto it = std::lower_bound(entries.begin(), entries.end(), element_id,
                               [](const Entry& e, std::int32_t v) { return e.element_id < v; });
    return (it != entries.end() && it->element_id == element_id) ? static_cast<std::int32_t>(it - entries.begin())
                                                                 : -1;
}

const ElementPropertyIndex::Entry* ElementPropertyIndex::find(std::int32_t element_id) const {
    const std::int32_t k = position_of(element_id);
    return k < 0 ? nullptr : &entries[static_cast<std::size_t>(k)];
}

const ElementPropertyIndex* current_element_property_index(const Model& model) {
    const ElementPropertyIndex* index = model.property_index.get();
    return (index && index->model == &model && index->generation == model.generation.value()) ? index
                                                                                              : nullptr;
}

ElementPropertyScope::ElementPropertyScope(const Model& model, bool enable)
    : model_(model), previous_(model.property_index.get()) {
    if (enable) {
        active_ = current_element_property_index(model);
        if (!active_) {
            owned_ = std::make_unique<ElementPropertyIndex>(model);
            active_ = owned_.get();
        }
    }
    model.property_index.set(active_);
}

// The slot lets go of the owned index before it is freed.
ElementPropertyScope::~ElementPropertyScope() { model_.property_index.set(previous_); }

bool use_element_property_index(const KernelContext& ctx, const Model& model) {
    if (ctx.model->element_lookup.value() == "scan") return false;
    return !model.nlgeom && !has_plastic_material(model);
}

bool try_material_of_element(const Model& model, std::int32_t element_id,
                             const Material*& material) {
    if (const ElementPropertyIndex* index = current_element_property_index(model)) {
        if (const ElementPropertyIndex::Entry* e = index->find(element_id)) {
            if (e->resolved == nullptr) return false;
            material = e->resolved;
            return true;
        }
    }
    for (const auto& [set_name, material_name] : model.section_materials) {
        auto set = model.elsets.find(set_name);
        if (set == model.elsets.end()) continue;
        if (set_lists(set->second, element_id)) {
            return resolve_material_name(model, material_name, material);
        }
    }
    // No section covers the element: it has no material (no fallback to some
    // other material, which would silently give it foreign properties).
    return false;
}

}  // namespace quellarion
