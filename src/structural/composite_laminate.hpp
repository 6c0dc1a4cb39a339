#pragma once
// Composite shell sections: ply stiffness, ply rotation, the reference angle of
// the plies in an element's axes, and the laminate matrices A, B, D and the
// transverse shear stiffness H. The plies of a set are the model's
// shell_layers (thickness, angle in degrees, bottom first) with one material
// name per ply in shell_layer_materials.
#include <array>
#include <string>
#include <vector>

#include "model/kernel_switches.hpp"
#include "model/ply_stiffness.hpp"

namespace quellarion {

struct Model;
struct Material;

struct ShellLaminate {
    std::array<double, 9> A{};  // membrane, row-major over (e11, e22, g12)
    std::array<double, 9> B{};  // membrane-bending coupling
    std::array<double, 9> D{};  // bending
    std::array<double, 4> H{};  // transverse shear H11, H12, H21, H22
    double T = 0.0;             // total thickness
};

// Layered isotropic section (shell_layer_entries) for the recovery.
struct ShellLaminateMats {
    std::array<double, 9> A{};
    std::array<double, 9> D{};
    double Hs = 0.0;
    std::array<double, 9> Q{};  // plane-stress stiffness of the top layer
};

using Axis3 = std::array<double, 3>;

void rotate_Q(const std::array<double, 9>& Q, double theta, std::array<double, 9>& Qbar);
double composite_base_angle(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                            const Axis3& e2, const Axis3& e3);
bool composite_laminate(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                        const Axis3& e2, const Axis3& e3, ShellLaminate& laminate);
bool composite_section_ABD(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                           const Axis3& e2, const Axis3& e3, double A[9], double B[9], double D[9],
                           double H[4]);
bool composite_membrane_A(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                          const Axis3& e2, const Axis3& e3, double A[9]);
bool composite_membrane_nu(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                           const Axis3& e2, const Axis3& e3, double& nu);
// True when the set carries a ply list and a material list.
bool has_composite_section(const Model& model, const std::string& elset);

// Rotated stiffness of the ply that holds the height z (from the mid-surface).
bool composite_Qbar_at(const StructuralSwitches& sw, const Model& model, const std::string& elset, const Axis3& e1,
                       const Axis3& e2, const Axis3& e3, double z, std::array<double, 9>& Qbar);
// In-plane stress (11, 22, 0, 12, 0, 0) at height z of a composite element from a
// local strain 6-vector; zeros when the set has no usable plies.
std::array<double, 6> composite_plane_stress_from_strain(const StructuralSwitches& sw, const Model& model, const std::string& elset,
                                                         const std::vector<std::array<double, 3>>& coords,
                                                         const std::array<double, 6>& strain, double z);
bool shell_laminate_mats(const Model& model, const std::string& elset, double T,
                         ShellLaminateMats& out);

}  // namespace quellarion
