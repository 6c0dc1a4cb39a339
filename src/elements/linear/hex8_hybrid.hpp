#pragma once
// Displacement-pressure hybrid C3D8RH / C3D8IH for nearly incompressible linear
// elasticity: one constant pressure per element, condensed out to 24 x 24.
#include <cstdint>
#include <string>
#include <vector>

#include "elements/shapes/hex8.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

struct Model;
struct Element;
struct Material;

// C3D8RH/C3D8IH of a non-hyper material with nu >= 0.49 (less 1e-9) at the
// element's property temperature.
bool element_uses_c3d8_hybrid_up(const Model& model, std::int32_t eid, const Element& e);
// The same test for a type and material at temperature T.
bool c3d8_hybrid_up_applies(const std::string& type, const Material& m, double T);

// Condensed 24 x 24 (576 values). Throws "C3D8 hybrid E 非正", "C3D8 hybrid Kpp 奇异",
// the Jacobian domain errors, and "C3D8 hybrid 需要 8 节点" for a list not of 8 nodes.
std::vector<double> c3d8_up_hybrid_stiffness(const Hex8Coords& X, double E, double nu);
std::vector<double> c3d8_up_hybrid_stiffness(const NodeCoords& coords, double E, double nu);

// G[3i+k] = integral of dN_i/dx_k, V = volume; throws "C3D8 hybrid 体积非正".
void c3d8_hybrid_g_volume(const Hex8Coords& X, Hex8Vec& G, double& V);
// force[i] += p G[i] over the 24 entries (force must hold at least 24).
void c3d8_hybrid_add_pressure_force(double p, const Hex8Vec& G, std::vector<double>& force);

}  // namespace quellarion
