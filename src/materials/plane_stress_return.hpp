#pragma once
// Reduced elastic-plastic updates: plane-stress points (in-plane components
// 11, 22, 12) and uniaxial beam or truss fibres.
#include <array>

namespace quellarion {

struct Material;
struct GaussPointState;

using Vec3 = std::array<double, 3>;
using Mat3x3 = std::array<double, 9>;  // row-major, order 11, 22, 12

// D3 acts on engineering shear. Throws std::runtime_error when the return
// matrix is singular or yield cannot be bracketed.
void plane_stress_return_mapping(const Mat3x3& D3, const Vec3& de,
                                 const GaussPointState& old_state, const Material& m, double T,
                                 Vec3& s, GaussPointState& new_state, Mat3x3& C3);

void beam_fiber_return_mapping(double E, double de, const GaussPointState& old_state,
                               const Material& m, double T, double& s,
                               GaussPointState& new_state, double& Et);

}  // namespace quellarion
