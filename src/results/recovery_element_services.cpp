/*
 * Hands the body-acceleration query to the routine of the same name in quellarion, whose qualified
 * name avoids self-reference.
 */
#include "results/recovery_element_services.hpp"

#include "assembly/body_loads.hpp"
#include "model/model.hpp"

namespace quellarion::recovery_services {

bool element_uniform_body_accel(const Model& model, std::int32_t element_id, double out[3]) {
    return quellarion::element_uniform_body_accel(model, element_id, out);
}

}  // namespace quellarion::recovery_services
