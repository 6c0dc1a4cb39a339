#pragma once
// What each element of an assembly looks up in the model: its section's
// material and orientation, its nodes' places in the DOF map, their
// coordinates and temperatures. Found for a list of elements at once, in
// walks along the model's ascending maps, instead of a tree descent or a set
// scan per node and element in every assembly; every answer is that of the
// lookup it replaces (material_of_element, orient_of_element, fill_edofs,
// fill_coords, step_node_temperatures, element_mean_temperature,
// get_element_constitutive_matrix).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/step_node_temperatures.hpp"

namespace quellarion {

struct Model;
struct Element;
struct DofMap;
struct Material;
struct OrientDef;
class ElementPropertyIndex;

using ElementEntry = std::pair<const std::int32_t, Element>;

class ElementTables {
public:
    // elements: entries of model.elements, in any order; k below is a
    // position in this list. The model, the DOF map and the list must outlive
    // the tables. properties: the model's index when one is in force, else
    // null (one is built).
    ElementTables(const Model& model, const DofMap& dof_map, const std::vector<const ElementEntry*>& elements,
                  const ElementPropertyIndex* properties = nullptr);

    // Null when the element's section names no material the model defines
    // (material_of_element refuses it).
    const Material* material(std::size_t k) const { return material_[k]; }
    // The section orientation, null without one.
    const OrientDef* orientation(std::size_t k) const { return orientation_[k]; }
    // Every node of the element has a place in the DOF map and coordinates;
    // the lookups below serve only such an element (the others are refused
    // by the lookups they replace).
    bool tabled(std::size_t k) const { return tabled_[k] != 0; }

    // As fill_edofs.
    void dofs(std::size_t k, int count, std::vector<int>& out) const;
    // d values per node from the global vector u (dofs_per_node per node), 0
    // where u is too short.
    void displacements(std::size_t k, int d, const std::vector<double>& u, std::vector<double>& ue) const;
    // As fill_coords.
    void coords(std::size_t k, NodeCoords& out) const;
    // The nodes' step temperatures, as step_node_temperatures gives them.
    const StepNodeTemperatures& node_temperatures(std::size_t k, std::size_t j) const {
        return temperatures_[node_place_[node_at_[k] + j]];
    }
    // As element_mean_temperature(model, element, false).
    double mean_temperature(std::size_t k) const;
    // As get_element_constitutive_matrix with the element's material.
    Mat6 constitutive_matrix(std::size_t k, const Material& material) const;
    // Whether the model has no temperatures at all (every one is then 0).
    bool without_temperatures() const { return without_temperatures_; }

private:
    const DofMap& dof_map_;
    const std::vector<const ElementEntry*>& elements_;
    std::vector<const Material*> material_;
    std::vector<const OrientDef*> orientation_;
    std::vector<unsigned char> tabled_;
    std::vector<std::size_t> node_at_;          // per element, into node_place_
    std::vector<std::int32_t> node_place_;      // DOF-map node index per element node
    std::vector<std::array<double, 3>> xyz_;   // per DOF-map node
    std::vector<StepNodeTemperatures> temperatures_;
    // The temperature element_mean_temperature takes, per DOF-map node; 0
    // where it has none (the sum starts at +0, which no +0 added changes).
    std::vector<double> mean_part_;
    bool without_temperatures_ = true;
};

}  // namespace quellarion
