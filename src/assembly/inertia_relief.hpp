#pragma once
// Inertia relief: a free-floating model carries unbalanced loads by the inertia
// of a rigid-body acceleration, done by projection on its rigid-body modes.
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;

// A step's inertia relief: rigid-body modes, M times the modes, the inverse of
// the modal mass row by row, and the reference displacement.
struct InertiaReliefModes {
    std::vector<std::vector<double>> modes;
    std::vector<std::vector<double>> mass_modes;
    std::vector<double> inverse;
    std::vector<double> reference;
};

// Builds into relief the model's rigid-body modes Phi (three translations,
// three rotations about the centre of mass), M Phi and the inverse of
// Phi^T M Phi, and returns their number. Throws std::runtime_error for fewer
// than two DOFs per node, a model without mass, or a singular modal mass
// (relief is then left without modes).
int setup_inertia_relief(const Model& model, const DofMap& dof_map, InertiaReliefModes& relief);

// f -= M Phi G Phi^T f: the load keeps no resultant on the rigid-body modes.
void inertia_relief_project_load(const InertiaReliefModes& relief, std::vector<double>& f);
// u -= Phi G (M Phi)^T (u - u_ref): the displacement keeps no rigid-body part in
// the mass metric; u_ref is the relief's reference when its length matches.
void inertia_relief_project_disp(const InertiaReliefModes& relief, std::vector<double>& u);
// v -= B G A^T (v - r); r is used only when its length equals v's. No change
// without modes or for a vector of another length than the modes.
void ir_apply(const InertiaReliefModes& relief, std::vector<double>& v, const std::vector<std::vector<double>>& B,
              const std::vector<std::vector<double>>& A, const std::vector<double>& r);

}  // namespace quellarion
