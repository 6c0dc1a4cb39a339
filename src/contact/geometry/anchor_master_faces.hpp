#pragma once
// The master faces a pair's small-sliding anchors are placed on, measured once
// from the undeformed mesh (shell faces moved to their outer surface), and the
// closest-face search every anchor point runs.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "contact/geometry/facet_lengths.hpp"
#include "contact/geometry/master_face_grid.hpp"
#include "contact/geometry/surface_preparation.hpp"

namespace quellarion {

struct Model;
struct SurfaceDef;

struct AnchorMasterFaces {
    MasterSurfaceData master;
    MasterFaceGrid grid;
    double box_tolerance = 0.2;
    double typical_length = 1.0;
    bool general_contact_pair = false;
    bool clamp_segments = false;  // 2-D feet held at segment ends
};

// The largest of 0.5 L, 8 L and 0.2.
double anchor_box_tolerance(double typical_length);

// Plane-strain quadrilaterals and triangles and plane-stress elements: their
// segments face away from the element and carry its section thickness.
bool anchor_plane_solid(const std::string& type);

AnchorMasterFaces build_anchor_master_faces(const Model& model, const SurfaceDef& master,
                                            bool general_contact_pair,
                                            const std::set<SolidFaceKey>& interior_faces);

// The most overclosed admissible face (the one of smallest absolute gap for a
// pair made by general contact); near ties go to the nearer foot, exact ties
// to the earlier face. face is -1 and gap 1e30 when none is found.
bool find_anchor_master_face(const AnchorMasterFaces& faces, const std::array<double, 3>& x,
                             std::int32_t& face, double& gap, std::array<double, 3>& normal,
                             std::vector<double>& weights,
                             const std::optional<std::array<double, 3>>& reference = std::nullopt);

}  // namespace quellarion
