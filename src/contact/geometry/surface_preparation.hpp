#pragma once
// Both surfaces of a contact pair in their current position: slave tributary
// areas and averaged normals per node, master faces with boxes, outward
// orientation and feature edges. Built once per pair and assembly call.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contact/geometry/facet_lengths.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct SurfaceDef;

// Coordinates plus the displacements of a node's first min(3, DOFs) DOFs.
struct CurrentPositions {
    const Model& model;
    const DofMap& dof_map;
    const std::vector<double>& u;
    std::array<double, 3> operator()(std::int32_t node) const;
};

struct MasterFaceData {
    std::int32_t element = 0;
    std::int32_t face_no = 0;
    std::string element_type;
    std::vector<std::int32_t> node_ids;
    std::vector<std::array<double, 3>> coords;
    std::int32_t side = 1;
    bool has_centroid = false;
    std::array<double, 3> centroid{};
    std::array<double, 3> bbox_min{1e30, 1e30, 1e30};
    std::array<double, 3> bbox_max{-1e30, -1e30, -1e30};
    std::vector<bool> feature_edges;  // edge i runs from node i to node i + 1 (cyclic)
};

struct SlaveSurfaceData {
    std::unordered_map<std::int32_t, double> nodal_area;
    std::unordered_map<std::int32_t, std::array<double, 3>> nodal_normal;
    double slave_length = 1.0;
};

struct MasterSurfaceData {
    std::vector<MasterFaceData> faces;
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::int32_t>> edge_faces;
    std::map<std::int32_t, std::vector<std::int32_t>> faces_by_element;
};

// Unit normal of a master face pointing away from its element.
std::array<double, 3> master_face_normal(const MasterFaceData& face);

// A slave surface without a measurable face takes the typical length as its length scale.
SlaveSurfaceData prepare_slave_surface(const Model& model, const SurfaceDef& slave,
                                       const CurrentPositions& position,
                                       const std::set<SolidFaceKey>& interior_faces, double typical_length);
MasterSurfaceData prepare_master_surface(const Model& model, const SurfaceDef& master,
                                         const CurrentPositions& position,
                                         const std::set<SolidFaceKey>& interior_faces);

}  // namespace quellarion
