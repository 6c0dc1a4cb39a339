#pragma once
// *SYSTEM frames and cylindrical/spherical node input, mapped to the global
// coordinates the model stores; and the small vector helpers they use.

#include <array>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct OrientDef;

struct NodalCoordinateSystem {
    bool defined = false;
    std::array<double, 3> origin{0.0, 0.0, 0.0};
    std::array<double, 3> axis1{1.0, 0.0, 0.0};
    std::array<double, 3> axis2{0.0, 1.0, 0.0};
    std::array<double, 3> axis3{0.0, 0.0, 1.0};
};

// 0, 3, 6 or 9 values. False with message set when the frame cannot be built.
bool build_nodal_coordinate_system(const std::vector<double>& values,
                                   NodalCoordinateSystem& system, std::string& message);

// "C": (r, theta deg, z); "S": (r, theta deg, phi deg from the 3-axis); any
// other letter leaves the triple.
std::array<double, 3> convert_node_system_coordinates(const std::string& letter, const std::array<double, 3>& triple);

std::array<double, 3> transform_nodal_coordinate(const NodalCoordinateSystem& system, const std::array<double, 3>& p);

// Counts the node and widens the model's box of transformed nodes.
void record_transformed_node(Model& model, const std::array<double, 3>& p);

// Axes e1, e2, e3 (three doubles each) rotated by angle_degrees about the
// axis local_axis (2: e2, 3: e3, any other value: e1), by Rodrigues' formula.
void rotate_orientation_axes(std::array<double, 9>& axes, int local_axis, double angle_degrees);

// The material-direction form of orientation axes: the 1-axis along e1 and
// the 1-2 plane through e2.
OrientDef orient_def_from_axes(const std::string& name, const std::array<double, 9>& axes);

// False (a unchanged) for a length that is not finite or not above 1e-14.
bool normalize_vec(std::array<double, 3>& a);

}  // namespace quellarion
