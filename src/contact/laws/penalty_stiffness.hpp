#pragma once
// Default penalty stiffness of contact from the elastic moduli of the bodies.
#include <cstdint>

namespace quellarion {

struct Model;
struct Element;
struct Material;

// Effective shear and bulk moduli where they differ from the plain elastic
// constants (hyperelastic initial moduli, long-term viscoelastic constants
// lifted to instantaneous); false otherwise.
bool contact_moduli(const Material& material, double& shear, double& bulk);
// A stiffness-like modulus of the element, at least 1.
double element_effective_modulus(const Model& model, std::int32_t element_id, const Element& element,
                                 const Material& material);
// Penalty stiffness per unit area of a body of modulus E, ratio nu, thickness h.
double hard_linear_penalty_stiffness(double young, double poisson, double thickness);
// One tenth of the default stiffness of the element's body over that face; 0
// when the element, its material or its normal size is missing.
double element_contact_rep_stiffness(const Model& model, std::int32_t element_id, std::int32_t face);
// Ten times the representative stiffness of the master face, else of the slave face, else 0.
double abaqus_default_penalty_k(const Model& model, std::int32_t slave_element, std::int32_t slave_face,
                                std::int32_t master_element, std::int32_t master_face);

}  // namespace quellarion
