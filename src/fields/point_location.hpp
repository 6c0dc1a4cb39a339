#pragma once
// Locating a point in one solid element (tetrahedra, wedges, hexahedra, linear
// and quadratic) and interpolating a nodal scalar there. Pure functions: a point
// that cannot be placed is reported as not found, nothing throws.
#include <array>
#include <string>
#include <vector>

namespace quellarion {

// Accepts the point when b >= 0 and its distance from the element is at most
// b + 1e-15, or when b < 0 and its parent coordinates lie at most a + 1e-15
// outside the parent domain. The value (interpolated, or extrapolated for an
// accepted outside point) and the distance (0 inside) are written only when
// found. Types other than the C3D4/6/8/10/15/20 families are never found.
bool solid_interpolate_scalar(const std::string& type,
                              const std::vector<std::array<double, 3>>& coords,
                              const std::vector<double>& values,
                              const std::array<double, 3>& point, double parent_tol,
                              double& value_out, double distance_tol, double* distance_out);
bool solid_interpolate_scalar(const std::string& type,
                              const std::vector<std::array<double, 3>>& coords,
                              const std::vector<double>& values,
                              const std::array<double, 3>& point, double parent_tol,
                              double& value_out, double distance_tol);

// The 10-, 15- and 20-node families only; same contract as above.
bool interpolate_quadratic_solid(const std::string& type,
                                 const std::vector<std::array<double, 3>>& coords,
                                 const std::vector<double>& values,
                                 const std::array<double, 3>& point, double parent_tol,
                                 double& value_out, double distance_tol, double* distance_out);
bool interpolate_quadratic_solid(const std::string& type,
                                 const std::vector<std::array<double, 3>>& coords,
                                 const std::vector<double>& values,
                                 const std::array<double, 3>& point, double parent_tol,
                                 double& value_out, double distance_tol);

}  // namespace quellarion
