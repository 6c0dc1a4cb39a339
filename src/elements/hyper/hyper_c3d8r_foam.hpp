#pragma once
// C3D8R and C3D8RH with a hyperfoam-type material at finite strain: one point
// with a volume-averaged (F-bar) gradient, an optional thermal stretch, Mullins
// softening and one of three hourglass forces. Force only; the entry differences
// it with the hourglass force off and adds its own hourglass stiffness.
#include <array>
#include <vector>

#include <Eigen/Dense>

#include "elements/nonlinear/c3d8r_hourglass.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct ElementState;

struct C3D8RFoamSetup {
    const Material* material = nullptr;
    Hex8Coords X{};
    std::array<double, 18> row{};
    int row_size = 0;
    Eigen::Matrix3d Fth_inv;
    Eigen::Matrix3d eth;
    double J_th = 1.0;
    Hex8Grad b0{};
    double V0 = 0.0;
    std::array<std::array<double, 8>, 4> gamma0{};
    bool enhanced = false;
    bool thermal = false;
    double hg_factor = 1.0;
    const ElementState* mullins_old = nullptr;  // the committed Mullins history, if any
    // QLR_FOAM_HG_MODE: 0 takes the enhanced hourglass at the initial elasticity,
    // any other value at the current deformation.
    int hourglass_mode = 1;
};

// Throws "C3D8R 泡沫参数布局无效", "C3D8R 泡沫参考体积无效" and the layout and
// thermal-stretch errors.
void c3d8r_hyperfoam_setup(const NodeCoords& coords, const Material& m, std::size_t n_u,
                           bool enhanced, double hg_factor, bool thermal,
                           const std::vector<double>& T, const std::vector<double>& dT,
                           const Mat3* orientation, C3D8RFoamSetup& s);
// Force (24) and the one point state at u, with the committed Mullins history
// of s.mullins_old.
void c3d8r_hyperfoam_evaluate(const C3D8RFoamSetup& s, const double* u, ElementState& state,
                              double* f, bool skip_hourglass);
// The linear hourglass stiffness the entry starts the tangent from when the
// element is enhanced or thermal (D of the foam's initial elasticity at T_c).
void c3d8r_hyperfoam_linear_hourglass(const C3D8RFoamSetup& s, Hex8K& K);
void c3d8r_hyperfoam_force(const NodeCoords& coords, const Material& m,
                           const std::vector<double>& u, ElementState& state,
                           std::vector<double>& f, bool enhanced, double hg_factor, bool thermal,
                           const std::vector<double>& T, const std::vector<double>& dT,
                           const Mat3* orientation, bool skip_hourglass);

}  // namespace quellarion
