#pragma once
// Parts placed by instances, flattened into the one node and element map of
// the model, with instance-qualified sets, section data and surfaces.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input/resolution/element_faces.hpp"
#include "input/resolution/sets.hpp"
#include "model/mesh_records.hpp"

namespace quellarion {

struct Model;

struct InstanceDef {
    std::string name;
    std::string part;
    bool translate = false;
    std::array<double, 3> translation{};
    bool rotate = false;
    std::array<double, 3> axis_a{};
    std::array<double, 3> axis_b{};
    double angle = 0.0;  // degrees, right-handed about axis_a -> axis_b
};

struct PartMesh {
    std::map<std::int32_t, std::array<double, 3>> nodes;
    std::map<std::int32_t, Element> elements;
    RawSetMap raw_nsets;
    RawSetMap raw_elsets;
    std::map<std::string, std::string> section_materials;
    std::map<std::string, std::string> section_orientations;
    std::map<std::string, std::string> section_controls;
    std::vector<PendingSurf> surfaces;
};

// An assembly-level set block that lists members of one instance.
struct InstSet {
    std::string instance;
    std::vector<std::string> members;
};

using InstSetMap = std::map<std::string, std::vector<InstSet>>;

// Translation first, then the rotation about the untranslated axis points.
std::array<double, 3> apply_instance_xform(const std::array<double, 3>& p,
                                           const InstanceDef& instance);

// Does nothing without instances. Throws std::runtime_error for an undefined
// part, an element node the part lacks, an instance set naming an instance
// that was not flattened, and set expansion failures.
void flatten_assembly(Model& model, const std::map<std::string, PartMesh>& parts,
                      const std::vector<InstanceDef>& instances, const InstSetMap& inst_nsets,
                      const InstSetMap& inst_elsets, RawSetMap& raw_nsets, RawSetMap& raw_elsets,
                      InstanceIdMaps& instance_node_maps, InstanceIdMaps& instance_element_maps,
                      std::vector<PendingSurf>& pending_surfaces);

}  // namespace quellarion
