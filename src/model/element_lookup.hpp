#pragma once
// Which material and which element set an element gets its section through.
// An ElementPropertyIndex answers in logarithmic time; without one (or for an
// element it does not know) the answer comes from scanning the section maps,
// and both give the same result. The index in force is the one the innermost
// open scope on the model published in the model's slot; every thread of a
// parallel loop over the model reads it there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/dense_id_table.hpp"

namespace quellarion {

struct Model;
struct Material;
struct KernelContext;

class ElementPropertyIndex {
public:
    struct Entry {
        std::int32_t element_id = 0;
        const std::string* material = nullptr;  // a value of section_materials
        const std::string* elset = nullptr;     // a key of a section map or of elsets
        // What material names at build time; null when no such material exists.
        // The deck reader adds every material before any index is built, and
        // the map's entries never move.
        const Material* resolved = nullptr;
    };

    explicit ElementPropertyIndex(const Model& model);

    // By position when the ids are compact, else a binary search; null when
    // the element was not in the model at build time.
    const Entry* find(std::int32_t element_id) const;

    const Model* model = nullptr;      // identity only
    std::uint64_t generation = 0;      // the model's generation at build time
    std::vector<Entry> entries;        // ascending element id

private:
    std::int32_t position_of(std::int32_t element_id) const;  // -1 when absent

    DenseIdTable<std::int32_t> position_;  // element id -> entry, when compact
};

// The model's active index when it was built from this very object in its
// present generation: a model assigned anew in place (same address, other
// contents) is never answered from an index of its former contents.
const ElementPropertyIndex* current_element_property_index(const Model& model);

// Opened by every element-looping routine, on the thread that runs the loop
// and outside any parallel region. enable reuses an active index of the same
// model or builds one; without enable every lookup in the scope scans. The
// model's former index is active again when the scope closes.
class ElementPropertyScope {
public:
    ElementPropertyScope(const Model& model, bool enable);
    ~ElementPropertyScope();
    ElementPropertyScope(const ElementPropertyScope&) = delete;
    ElementPropertyScope& operator=(const ElementPropertyScope&) = delete;

    // May be null.
    const ElementPropertyIndex* index() const { return active_; }

private:
    const Model& model_;
    const ElementPropertyIndex* previous_ = nullptr;
    std::unique_ptr<ElementPropertyIndex> owned_;
    const ElementPropertyIndex* active_ = nullptr;
};

// By the model room's element_lookup switch: "index" (also unset or empty)
// uses the index unless NLGEOM or a plastic material is in use; "scan" scans;
// a refused word throws std::invalid_argument here, where the choice is made.
bool use_element_property_index(const KernelContext& ctx, const Model& model);

// The element's section material. False (out untouched) when no section covers
// the element or its material name is not defined.
bool try_material_of_element(const Model& model, std::int32_t element_id,
                             const Material*& material);

}  // namespace quellarion
