#pragma once
// C3D10M, the modified 10-node tetrahedron: four uniform-strain sub-hexahedra (one
// per corner) tied through condensed centre freedoms and four face points that
// follow fixed combinations of their face's nodes, with a penalty holding the
// centre to its interpolation from the ten nodes.
#include <array>
#include <cstdint>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_switches.hpp"

namespace quellarion {

// The variants come in C3D10MSettings (model/kernel_switches.hpp), the run's
// QV_C3D10M_* switches.

// The 10 nodes, the centre point 10 and the face points 11..14.
std::vector<std::array<double, 3>> c3d10m_place15(const NodeCoords& coords,
                                                  const C3D10MSettings& s);

// 30 x 30 row-major. Throws "C3D10M 需要 10 节点".
std::vector<double> stiff_c3d10m(const NodeCoords& coords, const Mat6& D, const C3D10MSettings& s);
// Restrained expansion force (30 values) through the same sub-hexahedra as the
// stiffness, so that a freely heated element stays stress-free.
std::vector<double> thermal_c3d10m(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                   const std::vector<double>& nodal_dT, const C3D10MSettings& s);
// Nodal strains and stresses by the recovery mode of the settings.
void recover_c3d10m(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                    const Vec6& alpha, const std::vector<double>& nodal_dT,
                    std::vector<Vec6>& strain, std::vector<Vec6>& stress, const C3D10MSettings& s);

}  // namespace quellarion
