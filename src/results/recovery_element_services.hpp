#pragma once
// Stand-ins for element services that field recovery calls but whose kernels
// are not built yet (the plane finite-strain state refresh; the uniform body load forwards
// to the body-load room). Each
// refuses with "not implemented: ..." rather than inventing a value; they move
// to the rooms that own them when those rooms provide the real operations.
// The refresh is a backstop: the refusal table (input/checks/refusal_table.hpp)
// refuses plane elements under NLGEOM, so no deck the reader accepts gets here.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct GaussPointState;

namespace recovery_services {

bool element_uniform_body_accel(const Model& model, std::int32_t element_id, double out[3]);

void cpe4_nlgeom_refresh_gp_states(const std::string& type,
                                   const std::vector<std::array<double, 3>>& coords,
                                   const std::vector<double>& ue, const std::array<double, 36>& D,
                                   double alpha, const std::vector<double>& nodal_dT,
                                   std::vector<GaussPointState>& states);

}  // namespace recovery_services
}  // namespace quellarion
