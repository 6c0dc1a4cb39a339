#include "results/recovery_element_services.hpp"

#include <stdexcept>

#include "assembly/body_loads.hpp"
#include "model/model.hpp"

namespace quellarion::recovery_services {

bool element_uniform_body_accel(const Model& model, std::int32_t element_id, double out[3]) {
    return quellarion::element_uniform_body_accel(model, element_id, out);
}

void cpe4_nlgeom_refresh_gp_states(const std::string&, const std::vector<std::array<double, 3>>&,
                                   const std::vector<double>&, const std::array<double, 36>&,
                                   double, const std::vector<double>&,
                                   std::vector<GaussPointState>&) {
    throw std::runtime_error("not implemented: cpe4_nlgeom_refresh_gp_states");
}

}  // namespace quellarion::recovery_services
