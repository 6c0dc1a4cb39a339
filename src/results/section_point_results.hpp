#pragma once
// Shell section points: which stored face of a shell is its section point SNEG
// (number 1) or SPOS (number 5).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct Element;
struct Material;
struct FieldResult;
struct GaussPointState;
struct ElementNodalValues;

// True when a 4-node shell's diagonal normal points against the normal of its
// first three nodes; false for every other element. Throws std::out_of_range
// ("map::at") when one of the nodes used has no coordinates.
bool shell_element_section_flip(const Model& model, const Element& element);
// Section point 1 -> 0 (4 when flipped), 5 -> 4 (0 when flipped), others 0.
int shell_section_physical_layer(const Model& model, const Element& element, int section_point);


// Values of one through-thickness layer (0 bottom, 2 mid, 4 top) at the n nodes
// of a layered shell whose states are ordered 5k + layer over the in-plane
// points k. Layouts other than 4 nodes with 1 or 4 points and 3 nodes with 3
// points give zeros.
void shell_layer_values(int layer, std::size_t n, const std::vector<GaussPointState>& states,
                        ElementNodalValues& out);

// Rim section points of a circular, elastic, isothermal 2-node beam without
// NLGEOM: fills frame.beam_sections at both ends, replaces the element-nodal
// strain and stress with those of section point 3 and gives the element's
// largest-principal-strain contribution. False (nothing changed) when the
// element does not qualify. ue holds 6 DOFs per node.
bool circular_beam_section_points(const Model& model, std::int32_t element_id,
                                  const Element& element, const Material* material,
                                  const std::vector<std::array<double, 3>>& coords,
                                  const std::vector<double>& ue, const std::vector<double>& nodal_dT,
                                  FieldResult& frame, ElementNodalValues& nodal,
                                  double& max_principal_strain);

}  // namespace quellarion
