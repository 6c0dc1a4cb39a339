/*
 * Forwards the uniform body acceleration query to the body-load code; the other entry points raise
 * std::runtime_error with their own name in the text before reading or writing an argument, so the
 * caller's vectors keep their contents.
 */
#include "results/recovery_seams.hpp"

#include <stdexcept>

#include "assembly/body_loads.hpp"
#include "model/model.hpp"

namespace quellarion::recovery_seams {

void structural_nodal_strain_stress(const Model&, std::int32_t, const Element&,
                                    const std::vector<double>&, std::vector<V6>&,
                                    std::vector<V6>&, double) {
    throw std::runtime_error("not implemented: structural_nodal_strain_stress");
}

std::vector<double> beam_release_operator(const Model&, std::int32_t, const Element&,
                                          const std::vector<double>&, std::vector<double>&) {
    throw std::runtime_error("not implemented: beam_release_operator");
}

bool element_uniform_body_accel(const Model& model, std::int32_t element_id, double out[3]) {
    // The qualification is needed: an unqualified call would also find this function itself, since
    // both take the same arguments and Model lives in the outer namespace.
    return quellarion::element_uniform_body_accel(model, element_id, out);
}

void cpe4_nlgeom_refresh_gp_states(const std::string&, const std::vector<std::array<double, 3>>&,
                                   const std::vector<double>&, const std::array<double, 36>&,
                                   double, const std::vector<double>&,
                                   std::vector<GaussPointState>&) {
    throw std::runtime_error("not implemented: cpe4_nlgeom_refresh_gp_states");
}

}  // namespace quellarion::recovery_seams
