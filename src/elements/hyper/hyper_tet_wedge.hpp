#pragma once
// Hyperfoam-type tetrahedra and wedges (C3D4, C3D6, C3D10 and their DC forms)
// under NLGEOM: point records set up once, a total-Lagrangian force of the
// foam's (or the hyperelastic law's) Kirchhoff stress after removing the
// thermal stretch, and the central-difference tangent of that force.
#include <array>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;
struct ElementState;

struct FoamTetWedgePoint {
    std::array<std::array<double, 3>, 10> grad{};
    std::array<double, 10> N{};
    double w = 0.0;
    std::array<double, 18> row{};
    int row_size = 0;
    Eigen::Matrix3d Fth_inv = Eigen::Matrix3d::Identity();
    double Jth = 1.0;
};

struct FoamTetWedgeSetup {
    const Material* material = nullptr;
    int nodes = 0;
    int points = 0;
    std::array<FoamTetWedgePoint, 4> p;
    const ElementState* mullins_old = nullptr;  // the committed Mullins history, if any
    // The first Piola-Kirchhoff stress from the mechanical gradient F_m
    // instead of the total F (the run's QLR_FOAM_TW_PKMECH).
    bool mechanical_piola = false;
};

// Node count, reference geometry, then complete temperatures when the material
// has thermal expansion: "泡沫/超弹四面体或楔形节点数无效", "泡沫 C3D4 参考体积无效",
// "泡沫 C3D6 参考积分点无效", "泡沫/超弹 C3D10 雅可比无效", "热泡沫需要完整节点温度与温度差".
void foam_tet_wedge_setup(const std::string& type, const NodeCoords& coords, const Material& m,
                          const std::vector<double>& T, const std::vector<double>& dT_total,
                          const Mat3* orientation, FoamTetWedgeSetup& s);
// Force (3n) at u; point states when given (with the committed Mullins
// history of s.mullins_old).
void foam_tet_wedge_force(const FoamTetWedgeSetup& s, const double* u,
                          std::vector<GaussPointState>* states, double* f);
// Largest magnitude of a gradient component (the difference step scale).
double foam_tet_wedge_max_gradient(const FoamTetWedgeSetup& s);

}  // namespace quellarion
