#pragma once
// C3D10M, the modified 10-node tetrahedron: four uniform-strain sub-hexahedra (one
// per corner) tied through condensed centre freedoms and four face points that
// follow fixed combinations of their face's nodes, with a penalty holding the
// centre to its interpolation from the ten nodes.
#include <array>
#include <cstdint>
#include <vector>

#include "elements/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

// Settings from the QV_C3D10M_* developer switches, read afresh by every kernel
// call into its own record (the kernels run on several threads at once).
struct C3D10MSettings {
    double corner_weight = -0.06666666666666667;  // face point = sum of these times nodes
    double midside_weight = 0.4;
    double c0 = 0.0155;          // centre penalty coefficient
    std::int32_t rec_mode = 5;   // 1 tet10, 2 corner, 3 hexn, 5 glin, 6 component, else 0
    bool one_point = false;      // sub-hexahedron gradients at its centre only
    bool mb_centre = true;       // centre placed with the fixed weights
    bool hg_volume = false;      // penalty scaled with V^(2/3) instead of pi r_in^2 / R
};
C3D10MSettings c3d10m_reload_env();

// The 10 nodes, the centre point 10 and the face points 11..14.
std::vector<std::array<double, 3>> c3d10m_place15(const NodeCoords& coords,
                                                  const C3D10MSettings& s);

// 30 x 30 row-major. Throws "C3D10M 需要 10 节点".
std::vector<double> stiff_c3d10m(const NodeCoords& coords, const Mat6& D);
// Restrained expansion force (30 values) through the same sub-hexahedra as the
// stiffness, so that a freely heated element stays stress-free.
std::vector<double> thermal_c3d10m(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                   const std::vector<double>& nodal_dT);
// Nodal strains and stresses by the recovery mode of the settings.
void recover_c3d10m(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                    const Vec6& alpha, const std::vector<double>& nodal_dT,
                    std::vector<Vec6>& strain, std::vector<Vec6>& stress);

}  // namespace quellarion
