#pragma once
// In-plane strain of a 3- or 4-node shell at one height through its thickness
// (a face, for instance), small displacements, in the element's local axes
// (e1, e2, n) and delivered at each element node. Its membrane part takes the
// shell kernels' kinematics: the warp offset of S4, the reduced points of S4R
// and S3R, and the geometric membrane of S4R.
#include <array>
#include <cstdint>
#include <vector>

#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct Element;

// u: the element's global DOFs, six per node (only the first 6n are read);
// offset: the height as a fraction of the section thickness (0 the
// mid-surface, -0.5 and 0.5 the faces). out gets one (e11, e22, 0, g12, 0, 0)
// per node in connectivity order, g12 the engineering shear; it stays zero
// under NLGEOM, for another node count and for a short u. A missing node
// coordinate throws std::out_of_range.
void structural_shell_surface_strain_elnode(const KernelContext& ctx, const Model& model, std::int32_t element_id,
                                            const Element& element, const std::vector<double>& u, double offset,
                                            std::vector<std::array<double, 6>>& out);

}  // namespace quellarion
