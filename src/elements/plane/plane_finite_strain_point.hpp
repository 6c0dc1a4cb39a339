#pragma once
// Integration-point pieces of the 4-node plane elements at finite strain:
// the midpoint kinematic increment with its Hughes-Winget rotation, the point
// force with its constitutive update, the force with parts of the kinematics
// frozen (to split and audit the tangent), the rotated plane-stress stress,
// the thickness log-stretch and the blend of a point state. All are free
// functions over an explicit point record; none reads a switch or prints.
#include <Eigen/Dense>
#include <array>
#include <functional>

#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"
#include "materials/plane_stress_return.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;

using PlaneGrad = std::array<std::array<double, 3>, 4>;  // dN/dX per node, third 0
using PlaneForce = std::array<double, 12>;

struct PlaneKinematicIncrement {
    Eigen::Matrix3d D;  // strain increment
    Eigen::Matrix3d W;  // spin increment
    Eigen::Matrix3d Q;  // (I - W/2)^-1 (I + W/2)
};

PlaneKinematicIncrement plane_kinematic_increment(const Eigen::Matrix3d& Fn, const Eigen::Matrix3d& F);

// Q and the in-plane strain increment (D11, D22, 2 D12) from F_n to F(u), less
// the thermal increment when |dT| > 1e-20. The flag does not change the result.
void cpe4_ps_hw_kinematics_at(const Eigen::Matrix3d& Fn, const PlaneGrad& grad, const double* u,
                              bool flag, const Material& m, double T, double dT, Eigen::Matrix3d& Q,
                              Vec3& de);

// -(nu / (1 - nu)) (ln s1 + ln s2) of the singular values of F's in-plane block.
double plane_stress_ln_h_from_F2(const Eigen::Matrix3d& F, double nu);

// The three stresses of the plane-stress return from the old state turned by Q.
void cpe4_ps_hw_rm_sigma3(const Mat3x3& Dps, const Material& m, double T,
                          const GaussPointState& old_state, const Eigen::Matrix3d& Q, const Vec3& de,
                          Vec3& s);

// What the point force reads of its element and point.
struct PlanePointRecord {
    KernelContext ctx;  // the run's switch records and creep clock
    Eigen::Matrix3d Fn = Eigen::Matrix3d::Identity();
    PlaneGrad grad{};
    const Material* material = nullptr;
    double T = 0.0;
    double dT = 0.0;
    bool plane_stress = false;
    bool plane_stress_return = false;  // the plane-stress return mapping, else the 3-D one
    Mat3x3 Dps{};
    Mat6 D{};
    bool thickness = false;            // thickness log-stretch h in use
    const Material* thickness_material = nullptr;  // supplies nu for h
    bool f33 = false;                  // F33 = exp(h) in the geometry
    double w = 0.0;                    // integration factor of the point
};

// Domain error "CPE4/CPS4: non-positive deformation Jacobian".
PlaneForce cpe4_nlgeom_gp_force(const PlanePointRecord& p, const double* u,
                                const GaussPointState& old_state, GaussPointState* new_state,
                                Mat3x3* tangent);

enum class Cps4HwTangentPart : int {
    full = 0,               // the whole point force
    frozen_stress = 1,      // stress frozen, geometry from u
    frozen_kinematics = 2,  // everything frozen
    frozen_rate = 3,        // strain rate and geometry frozen, rotation from u
    frozen_geometry = 4,    // geometry frozen, kinematics from u
    constitutive = 5,       // everything from u
};

struct Cps4HwFrozen {
    Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d D = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d Q = Eigen::Matrix3d::Identity();
    Vec6 stress{};
    double h = 0.0;  // the frozen state's thickness strain (33 of strain)
};

PlaneForce cps4_hw_part_force(const PlanePointRecord& p, const Cps4HwFrozen& frozen,
                              const GaussPointState& old_state, const double* u, Cps4HwTangentPart part);

// Largest |K2 + K3 - K4| / max(|K4|, 1e-12) of the difference tangents of
// parts 2, 3 and 4; the index does not change the result.
double cpe4_ps_hw_tangent_audit_mat_q_cross(
    int point, const PlaneGrad& grad, const std::array<double, 12>& u,
    const std::function<PlaneForce(const std::array<double, 12>&, Cps4HwTangentPart)>& part);

// A copy of a whose stress, strain and peeq are (1 - x) a + x b, x clamped to
// [0, 1] (not a number counts as 0).
GaussPointState blend_gp_state(const GaussPointState& a, const GaussPointState& b, double x);

}  // namespace quellarion
