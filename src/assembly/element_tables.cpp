/*
 * Resolves, for a list of elements, the material, orientation, node places, coordinates and
 * temperatures into flat arrays, so that later queries by list position k are plain indexing. The
 * constructor does the model walks for all of this; the const methods then read what it stored. A
 * query goes from k through node_at_ to a run in node_place_, and from each place there to xyz_,
 * temperatures_ or mean_part_. A node that could not be resolved is stored as place 0, so
 * tabled(k) has to be checked before node data of element k is used.
 */
#include "assembly/element_tables.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "materials/material_eval.hpp"
#include "model/ascending_cursor.hpp"
#include "model/dense_id_table.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

// Ids to positions: a table when the ids are compact, else a map.
class IdPositions {
public:
    template <class Pairs>
    explicit IdPositions(const Pairs& pairs, std::int32_t lo, std::int32_t hi, std::size_t count) {
        // The filler -1 is also what find returns for an id missing from the map, so callers test
        // for a negative position whichever store is in use. An empty list skips the table and
        // leaves an empty map.
        if (count > 0 && table_.reset(lo, hi, count, -1)) {
            for (const auto& [id, at] : pairs) table_.set(id, at);
        } else {
            for (const auto& [id, at] : pairs) map_.emplace(id, at);
        }
    }
    std::int64_t find(std::int32_t id) const {
        if (table_.built()) return table_.get(id);
        const auto it = map_.find(id);
        return it == map_.end() ? -1 : it->second;
    }

private:
    DenseIdTable<std::int64_t> table_;
    std::map<std::int32_t, std::int64_t> map_;
};

}  // namespace

ElementTables::ElementTables(const Model& model, const DofMap& dof_map, const std::vector<const ElementEntry*>& elements,
                             const ElementPropertyIndex* properties)
    : dof_map_(dof_map), elements_(elements) {
    const std::size_t count = elements.size();
    material_.assign(count, nullptr);
    orientation_.assign(count, nullptr);
    tabled_.assign(count, 0);
    // One entry more than there are elements: the nodes of element k occupy node_at_[k] up to
    // node_at_[k + 1], and the last entry closes the final run.
    node_at_.assign(count + 1, 0);

    // Per DOF-map node, walking the node maps along the ascending ids.
    const auto& index = dof_map.node_index;
    std::size_t places = 0;
    // The arrays are sized by the highest place, not by the number of nodes: places 0, 1 and 4
    // give five slots. Negative places count as 0 here and are skipped in the walk below.
    for (const auto& [id, place] : index) places = std::max(places, static_cast<std::size_t>(std::max(place, 0)) + 1);
    xyz_.assign(places, {0.0, 0.0, 0.0});
    std::vector<unsigned char> has_xyz(places, 0);
    temperatures_.assign(places, StepNodeTemperatures{});
    mean_part_.assign(places, 0.0);
    without_temperatures_ =
        model.initial_temperatures.empty() && model.previous_temperatures.empty() && model.temperatures.empty();
    AscendingCursor<std::array<double, 3>> node_xyz(model.nodes);
    AscendingStepNodeTemperatures step_temperatures(model);
    AscendingCursor<double> end(model.temperatures), initial(model.initial_temperatures);
    for (const auto& [id, place] : index) {
        if (place < 0) continue;
        const std::size_t p = static_cast<std::size_t>(place);
        if (const std::array<double, 3>* xyz = node_xyz.find(id)) {
            xyz_[p] = *xyz;
            has_xyz[p] = 1;
        }
        // Without temperatures the default entries set above stay in force and both temperature
        // walks are spared.
        if (without_temperatures_) continue;
        temperatures_[p] = step_temperatures.at(id);
        const double* mean = end.find(id);
        const double* at_start = initial.find(id);
        // The end temperature wins and the initial one is the fallback: a node with initial 20 and
        // no end value counts as 20, one with neither stays at 0.
        if (mean == nullptr) mean = at_start;
        if (mean != nullptr) mean_part_[p] = *mean;
    }

    const IdPositions node_place(index, index.empty() ? 0 : index.begin()->first,
                                 index.empty() ? 0 : index.rbegin()->first, index.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < count; ++k) total += elements[k]->second.nodes.size();
    node_place_.assign(total, 0);
    // An index built here ends with the constructor; what is kept from it is the resolved material
    // pointer of each element, not its entries.
    std::optional<ElementPropertyIndex> own_properties;
    if (properties == nullptr) properties = &own_properties.emplace(model);
    std::vector<std::pair<std::int32_t, std::int64_t>> element_at;
    element_at.reserve(count);
    std::int32_t lowest = 0, highest = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t eid = elements[k]->first;
        const Element& e = elements[k]->second;
        node_at_[k] = at;
        bool known = true;
        for (const std::int32_t node : e.nodes) {
            const std::int64_t place = node_place.find(node);
            // The order of the tests matters: place must be known to be non-negative before it may
            // index has_xyz.
            known = known && place >= 0 && has_xyz[static_cast<std::size_t>(place)];
            // A slot is written even for an unknown node, so that the runs of the following
            // elements stay aligned with node_at_.
            node_place_[at++] = place >= 0 ? static_cast<std::int32_t>(place) : 0;
        }
        tabled_[k] = known ? 1 : 0;
        if (const ElementPropertyIndex::Entry* entry = properties->find(eid)) material_[k] = entry->resolved;
        element_at.emplace_back(eid, static_cast<std::int64_t>(k));
        // The list may come in any order, so both id bounds are tracked, starting from the first
        // element.
        lowest = k == 0 ? eid : std::min(lowest, eid);
        highest = k == 0 ? eid : std::max(highest, eid);
    }
    node_at_[count] = at;

    // The first section orientation, in the map's order, whose set lists the
    // element and whose orientation exists: the one orient_of_element finds.
    if (model.section_orientations.empty() || model.elsets.empty()) return;
    const IdPositions element_position(element_at, lowest, highest, count);
    for (const auto& [set_name, orient_name] : model.section_orientations) {
        const auto set = model.elsets.find(set_name);
        const auto o = model.orients.find(orient_name);
        if (set == model.elsets.end() || o == model.orients.end()) continue;
        for (const std::int32_t id : set->second) {
            const std::int64_t k = element_position.find(id);
            // Set members outside the element list give -1 and are passed over; the null test lets
            // an earlier section keep its element when a later one lists it too.
            if (k >= 0 && orientation_[static_cast<std::size_t>(k)] == nullptr)
                orientation_[static_cast<std::size_t>(k)] = &o->second;
        }
    }
}

// Node by node, count consecutive numbers from place * dofs_per_node: with 6 DOFs per node, count
// 3 and place 4 the node yields 24, 25, 26. A count above dofs_per_node would run into the next
// node's numbers; a negative one gives an empty list.
void ElementTables::dofs(std::size_t k, int count, std::vector<int>& out) const {
    const Element& e = elements_[k]->second;
    const std::size_t c = count > 0 ? static_cast<std::size_t>(count) : 0;
    out.resize(c * e.nodes.size());
    const int dpn = dof_map_.dofs_per_node;
    for (std::size_t j = 0; j < e.nodes.size(); ++j) {
        const int base = node_place_[node_at_[k] + j] * dpn;
        for (std::size_t i = 0; i < c; ++i) out[j * c + i] = base + static_cast<int>(i);
    }
}

// The result is packed with d values per node while u is strided by dofs_per_node: for d = 3, 6
// DOFs per node and place 2, entries 12 to 14 of u are taken. d must not be negative, since it is
// cast to an unsigned size.
void ElementTables::displacements(std::size_t k, int d, const std::vector<double>& u, std::vector<double>& ue) const {
    const Element& e = elements_[k]->second;
    const std::size_t dd = static_cast<std::size_t>(d);
    ue.assign(dd * e.nodes.size(), 0.0);
    const std::size_t dpn = static_cast<std::size_t>(dof_map_.dofs_per_node);
    for (std::size_t j = 0; j < e.nodes.size(); ++j) {
        const std::size_t base = static_cast<std::size_t>(node_place_[node_at_[k] + j]) * dpn;
        for (std::size_t c = 0; c < dd; ++c) {
            if (base + c < u.size()) ue[j * dd + c] = u[base + c];
        }
    }
}

void ElementTables::coords(std::size_t k, NodeCoords& out) const {
    const Element& e = elements_[k]->second;
    out.clear();
    out.reserve(e.nodes.size());
    for (std::size_t j = 0; j < e.nodes.size(); ++j) out.push_back(xyz_[static_cast<std::size_t>(node_place_[node_at_[k] + j])]);
}

// Divides by the full node count, so nodes without a temperature pull the mean towards 0: values
// 100, 100, 0, 0 give 50.
double ElementTables::mean_temperature(std::size_t k) const {
    const Element& e = elements_[k]->second;
    if (e.nodes.empty()) return 0.0;
    double sum = 0.0;
    for (std::size_t j = 0; j < e.nodes.size(); ++j) {
        sum += mean_part_[static_cast<std::size_t>(node_place_[node_at_[k] + j])];
    }
    return sum / static_cast<double>(e.nodes.size());
}

Mat6 ElementTables::constitutive_matrix(std::size_t k, const Material& material) const {
    Mat6 D = eval_elasticity_matrix(material, mean_temperature(k));
    // Without an orientation, or when no basis can be formed from it, the matrix stays in the axes
    // in which it was evaluated.
    if (const OrientDef* o = orientation_[k]) {
        Mat3 basis{};
        if (orientation_material_basis(*o, basis)) D = rotate_constitutive_matrix(D, basis);
    }
    return D;
}

}  // namespace quellarion
