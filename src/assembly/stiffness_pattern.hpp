#pragma once
// The pattern of the reduced stiffness matrix foreseen from the connectivity
// alone, before any element matrix is made: the factor's ordering, which
// depends on the pattern only, can then be found while the matrix is built.
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

// Whether the model's matrix is its continuum elements' alone (no
// constraints, springs, connectors, shells or beams), the matrix whose
// pattern is foreseen below.
bool stiffness_pattern_foreseeable(const Model& model, const AffineConstraints& constraints);

// The compressed columns (n + 1 starts, rows ascending) that the sparse
// assembly and its conversion give when every stiffness-bearing element
// couples all the DOFs of its list: each free column holds the free rows of
// the elements at its DOF and its own diagonal, a prescribed column its
// diagonal alone. False where the model is not of that kind (above): the
// matrix itself decides then. An entry that is exactly zero in every element
// at its place is left out of the real matrix, so a foreseen pattern serves
// only once found equal to it.
bool foresee_stiffness_pattern(const Model& model, const DofMap& dof_map, const AffineConstraints& constraints,
                               const std::vector<unsigned char>& prescribed_mask, std::vector<int>& starts,
                               std::vector<int>& rows);

}  // namespace quellarion
