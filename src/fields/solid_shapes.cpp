/*
 * Copies the hex8 shape values and natural derivatives into the caller's vectors, giving hex8 the
 * same callable signature as the other solid shapes.
 */
#include "fields/solid_shapes.hpp"

#include <cmath>
#include <stdexcept>

#include "elements/shapes/hex8.hpp"

namespace quellarion::heat {

void hex8_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN) {
    const auto n = shape_functions(xi, eta, zeta);
    const Hex8Grad d = shape_derivatives_natural(xi, eta, zeta);
    N.assign(n.begin(), n.end());
    dN.assign(d.begin(), d.end());
}

}  // namespace quellarion::heat
