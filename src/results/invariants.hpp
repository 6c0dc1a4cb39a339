#pragma once
// Scalar measures of stress and strain 6-vectors (11, 22, 33, 12, 13, 23) as the
// result files print them. Strain shears are engineering shears.
#include <array>
#include <string>

namespace quellarion {

// Eigenvalues of the tensor, largest first; strain=true halves the shears first.
std::array<double, 3> principal_values(const std::array<double, 6>& v, bool strain);
// Largest principal strain. The type and Poisson's ratio take no part: no
// plane-stress or thickness correction is applied.
double eprin1_from_strain(const std::array<double, 6>& strain, const std::string& type,
                          double nu);
double von_mises(const std::array<double, 6>& s);
// Largest minus smallest principal stress (the full difference).
double tresca(const std::array<double, 6>& s);
// Determinant of the stress tensor.
double inv3_stress(const std::array<double, 6>& s);
double pressure(const std::array<double, 6>& s);
// {larger, 0, smaller} principal values of a normal stress sigma with shear tau.
std::array<double, 3> circular_section_principals(double sigma, double tau);

}  // namespace quellarion
