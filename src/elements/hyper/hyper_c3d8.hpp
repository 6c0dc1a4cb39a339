#pragma once
// C3D8 and C3D8H with a hyperfoam or hyperelastic material at finite strain:
// 2x2x2 points, volume-averaged dilatation (F-bar) with a dilatation-spread
// term; force only (the entry differences it for the tangent). The set-up that
// does not depend on the displacements is done once, so the 49 evaluations of
// a difference tangent allocate nothing.
#include <array>
#include <vector>

#include <Eigen/Dense>

#include "elements/shapes/hex8.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct ElementState;

struct C3D8HyperSetup {
    const Material* material = nullptr;
    bool hybrid = false;
    Hex8Grad dNdX[8]{};
    double detJ[8]{};
    Eigen::Matrix3d Fth_inv[8];
    double theta_v[8]{};
    std::array<double, 18> row[8]{};
    int row_size[8]{};
    double kappa = 0.0;  // dilatation-spread modulus of the foam path
    double mu0 = 0.0;    // initial shear modulus of the plain hyperelastic path
    const ElementState* mullins_old = nullptr;  // the committed Mullins history, if any
    // The hybrid path's deviatoric scaling and output choice (QLR_C3D8H_DEV, QLR_C3D8H_OUT).
    int hybrid_deviatoric_mode = 3;
    int hybrid_output_bits = 3;
};

// Throws "C3D8 泡沫参数布局无效", the layout and thermal-stretch errors, the
// Jacobian errors and "C3D8 泡沫参考积分点无效".
void c3d8_hyperfoam_setup(const NodeCoords& coords, const Material& m, std::size_t n_u,
                          bool thermal, const std::vector<double>& T,
                          const std::vector<double>& dT, const Mat3* orientation, bool hybrid,
                          C3D8HyperSetup& s);
// Force (24) at u and the 8 point states, with the committed Mullins history
// of s.mullins_old.
void c3d8_hyperfoam_evaluate(const C3D8HyperSetup& s, const double* u, ElementState& state,
                             double* f);
void c3d8_hyperfoam_force(const NodeCoords& coords, const Material& m,
                          const std::vector<double>& u, ElementState& state,
                          std::vector<double>& force, bool thermal, const std::vector<double>& T,
                          const std::vector<double>& dT, const Mat3* orientation, bool hybrid);

}  // namespace quellarion
