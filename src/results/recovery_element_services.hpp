#pragma once
// Element services that field recovery calls through a seam of its own: the
// uniform body load forwards to the body-load room.
#include <cstdint>

namespace quellarion {

struct Model;

namespace recovery_services {

bool element_uniform_body_accel(const Model& model, std::int32_t element_id, double out[3]);

}  // namespace recovery_services
}  // namespace quellarion
