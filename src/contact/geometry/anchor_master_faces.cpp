/*
 * Prepares the master side of small-sliding contact from the undeformed mesh and finds the master
 * face for an anchor point. The build step measures the surface at zero displacement, moves shell
 * faces to their outer surface, then renews what depends on the moved coordinates: boxes, the
 * element-to-face lists and the search grid. The search step only reads that result, so one build
 * serves many points. The build leaves clamp_segments at its default; a caller that wants held
 * feet sets it before searching.
 */
#include "contact/geometry/anchor_master_faces.hpp"

#include <algorithm>

#include "contact/geometry/master_search.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

double anchor_box_tolerance(double typical_length) {
    // For L = 0.01 the floor 0.2 wins; above L = 0.025 the 8 L term sets the tolerance, so L = 1
    // gives 8.
    return std::max({0.5 * typical_length, 8.0 * typical_length, 0.2});
}

bool anchor_plane_solid(const std::string& type) {
    return is_plane_stress(type) || element_traits(type).is_one_of(ElementKind::CPE4, ElementKind::CPE3,
                                                                   ElementKind::CPE4I, ElementKind::CPE4R);
}

AnchorMasterFaces build_anchor_master_faces(const Model& model, const SurfaceDef& master,
                                            bool general_contact_pair,
                                            const std::set<SolidFaceKey>& interior_faces) {
    AnchorMasterFaces out;
    out.typical_length = typical_length(model);
    out.box_tolerance = anchor_box_tolerance(out.typical_length);
    out.general_contact_pair = general_contact_pair;
    // The undeformed mesh: no node has a displacement.
    const DofMap none;
    const std::vector<double> zero;
    out.master = prepare_master_surface(model, master, CurrentPositions{model, none, zero}, interior_faces);
    MasterSurfaceData& data = out.master;
    for (MasterFaceData& f : data.faces) {
        const Element& e = model.elements.at(f.element);
        const std::string& t = e.type;
        // Only elements of more than three nodes orient their faces by their centre.
        if (f.has_centroid && e.nodes.size() <= 3) f.has_centroid = false;
        if (!is_shell(t)) continue;
        const auto thickness = model.section_thicknesses.find(elset_of_element(model, f.element));
        // A section without a thickness entry passes 0, which leaves the face on its mid-surface.
        offset_shell_surface_coords(f.coords, f.side,
                                    thickness == model.section_thicknesses.end() ? 0.0 : thickness->second);
        // The boxes from the preparation belong to the unshifted face. Starting inverted lets the
        // first point set both bounds.
        f.bbox_min = {1e30, 1e30, 1e30};
        f.bbox_max = {-1e30, -1e30, -1e30};
        for (const auto& p : f.coords)
            for (int d = 0; d < 3; ++d) {
                f.bbox_min[d] = std::min(f.bbox_min[d], p[d]);
                f.bbox_max[d] = std::max(f.bbox_max[d], p[d]);
            }
    }
    // Rebuilt because has_centroid may just have been cleared: a face without it must not stay
    // listed under its element.
    data.faces_by_element.clear();
    for (std::size_t i = 0; i < data.faces.size(); ++i)
        if (data.faces[i].has_centroid && data.faces[i].coords.size() >= 3)
            data.faces_by_element[data.faces[i].element].push_back(static_cast<std::int32_t>(i));
    // Built last, since it reads the final boxes. Its radius equals the search's box tolerance, so
    // the cell lists cover each face within that distance of a point.
    out.grid = build_master_face_grid(data, out.box_tolerance);
    return out;
}

bool find_anchor_master_face(const AnchorMasterFaces& faces, const std::array<double, 3>& x, std::int32_t& face,
                             double& gap, std::array<double, 3>& normal, std::vector<double>& weights,
                             const std::optional<std::array<double, 3>>& reference) {
    MasterSearch search{faces.master, faces.box_tolerance, faces.typical_length, faces.general_contact_pair,
                        faces.clamp_segments, &faces.grid};
    search.face_tests_need_centroid = true;
    return find_contact_master_face(search, x, face, gap, normal, weights, reference);
}

}  // namespace quellarion
