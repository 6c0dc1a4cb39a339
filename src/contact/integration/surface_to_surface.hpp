#pragma once
// Surface-to-surface contact integrated over the slave surface: every 3-D slave
// face is cut into one sub-cell per face node (its dual cell), each sub-cell is
// integrated against the master faces by clipping, or by quadrature where the
// clipping is not trusted, and condensed into one record; the records of a
// slave node are grouped by orientation and evaluated as contact points.
// Two-node slave faces (plane models) are integrated along the segment.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "contact/geometry/facet_lengths.hpp"
#include "contact/geometry/master_search.hpp"
#include "contact/laws/pair_evaluation.hpp"
#include "contact/geometry/surface_preparation.hpp"

namespace quellarion {

struct SurfaceDef;

// One slave sub-cell condensed from its integration points. Weighted sums are
// over the points' areas; the mean slave weights are per unit area.
struct FsDualSubCell {
    std::int32_t slave_node = 0;
    std::vector<std::int32_t> slave_face_nodes;
    std::vector<double> slave_weights;
    std::int32_t master_element = 0;
    std::int32_t master_face_no = 0;
    std::int32_t slave_element = 0;
    std::int32_t slave_face_no = 0;
    std::map<std::int32_t, double> master_node_weight;
    std::map<std::int32_t, std::array<double, 3>> slave_direction;
    std::map<std::int32_t, std::array<double, 3>> master_direction;
    std::array<double, 3> normal{};
    double mean_gap = 0.0;
    double min_gap = 0.0;
    double max_gap = 0.0;
    double area = 0.0;
    std::array<double, 3> shell_offset{};
    std::int64_t cell_key = 0;
};

// Barycentric weights of x projected onto the triangle's plane; (1, 0, 0) for
// a degenerate triangle.
std::array<double, 3> triangle_weights(const std::array<double, 3>& p0, const std::array<double, 3>& p1,
                                       const std::array<double, 3>& p2, const std::array<double, 3>& x);

struct SurfaceToSurfaceGeometry {
    const CurrentPositions& position;
    const std::set<SolidFaceKey>& interior_faces;
    double typical_length = 1.0;
    double search_radius = 0.2;
    // Off: every sub-cell goes to quadrature (a check of the clipped integration).
    bool clip_sub_cells = true;
};

// The sub-cells of every 3-D slave face, in slave face order. Slave segments
// are evaluated on the way, as their points need no condensation. The master
// faces are taken as given (shell faces already offset).
std::vector<FsDualSubCell> build_dual_sub_cells(PairEvaluation& pe, const SurfaceDef& slave,
                                                const MasterSearch& search, const SurfaceToSurfaceGeometry& geometry);

// Groups the sub-cells per slave node and evaluates them as contact points.
void evaluate_dual_sub_cells(PairEvaluation& pe, const std::vector<FsDualSubCell>& cells, double typical_length);

// The whole route for one pair: shell master faces moved to their surfaces,
// the sub-cells built and evaluated, then the aggregated friction. The
// counters of the pair start at zero.
void integrate_surface_to_surface(PairEvaluation& pe, const SurfaceDef& slave, MasterSurfaceData master,
                                  const SurfaceToSurfaceGeometry& geometry, bool general_contact_pair,
                                  bool clamp_segments);

// The mixed-state rule: a pair that partly separates needs the run's
// partial-separation handling unless its stiffness was given.
bool surface_pair_in_mixed_state(const PairEvaluation& pe, std::size_t nodal_count);

}  // namespace quellarion
